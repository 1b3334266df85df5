// libFuzzer target for the quick-capture parser: any bytes must parse, and the answer must keep
// its bounds.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/app/capture/parse.h"
#include "core/common/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace std::chrono;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qv::capture::CaptureParse p =
        qv::capture::parse_capture(text, year_month_day{year{2025}, March, day{30}});
    if (p.due_time_minutes && (*p.due_time_minutes < 0 || *p.due_time_minutes > 1439)) std::abort();
    if (!qv::utf8::is_valid(p.title)) std::abort();
    if (qv::utf8::trim(p.title) != p.title) std::abort();
    (void)qv::capture::capture_parse_json(p).dump();
    (void)qv::capture::fold_for_match(text);
    return 0;
}
