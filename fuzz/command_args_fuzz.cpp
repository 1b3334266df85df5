// libFuzzer target for the readers of a page command's arguments: any JSON object must give each
// typed value or an argument error, never a crash or a wrapped number.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/app/commands/args.h"
#include "core/common/json_bounded.h"
#include "core/odoo/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = qv::parse_json_bounded(text);
    if (!parsed) return 0;
    const qv::commands::Args args("fuzz", *parsed);
    for (std::string_view key : {"uid", "id", "text", "when", "minutes", "ids", "kind", "record", "x"}) {
        (void)args.text(key);
        (void)args.opt_text(key);
        (void)args.i64(key);
        (void)args.opt_i64(key);
        if (auto v = args.i32(key); v && parsed->is_object()) {
            const auto& raw = (*parsed)[std::string(key)];
            if (!raw.is_number_integer() || raw.get<std::int64_t>() != *v) std::abort();
        }
        (void)args.f64(key);
        (void)args.boolean(key);
        (void)args.text_list(key);
        (void)args.opt_text_list(key);
        (void)args.enumeration(key, {"hoy", "manana", "semana"});
        (void)args.record(key);
        (void)args.value(key);
        (void)args.opt_list(key);
        if (auto uid = args.text(key)) (void)qv::parse_item_uid(*uid);
    }
    return 0;
}
