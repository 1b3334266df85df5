// libFuzzer target for the reader of an item's meta column as the cache holds it (JSON written by
// the sync, but read back from a file anything may have touched): the one-pass reader must read
// every text as the parsed value says, and so must a value read back from its own text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/app/feed/rows.h"
#include "tests/support/feed_meta_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const qv::FeedMeta read = qv::read_feed_meta(text);
    if (!qv::test::same_feed_meta(read, qv::test::feed_meta_reference(text))) std::abort();
    if (auto meta = qv::parse_meta_column(std::optional<std::string>(text)))
        if (!qv::test::same_feed_meta(qv::feed_meta_of(*meta),
                                      qv::test::feed_meta_reference(
                                          meta->dump(-1, ' ', false, qv::Json::error_handler_t::replace))))
            std::abort();
    return 0;
}
