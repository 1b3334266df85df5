// libFuzzer target for the settings file and its instance records: any text must read or be
// refused with a message, and what reads must write and read back to the same settings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/app/settings/instance_config.h"
#include "core/app/settings/settings.h"
#include "core/common/json_strict.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = qv::parse_json_strict(text);
    if (parsed) {
        (void)qv::instance_config_from_json(*parsed, "instancia");
        (void)qv::follow_settings_from_json(*parsed, "seguimiento");
    }
    // Keeping repeated keys changes nothing for a text that has none.
    auto kept = qv::parse_json_keeping_repeats(text);
    if (parsed && (!kept || *kept != *parsed)) std::abort();
    auto settings = qv::parse_settings(text);
    if (!settings) return 0;
    auto written = qv::write_settings(*settings);
    if (!written) std::abort();
    auto again = qv::parse_settings(*written);
    if (!again || !(*again == *settings)) std::abort();
    return 0;
}
