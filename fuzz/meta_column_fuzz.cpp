// libFuzzer target for the reader of an item's meta column as the cache holds it (JSON written by
// the sync, but read back from a file anything may have touched).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/feed/rows.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)qv::read_feed_meta(text);
    if (auto meta = qv::parse_meta_column(std::optional<std::string>(text))) (void)qv::feed_meta_of(*meta);
    return 0;
}
