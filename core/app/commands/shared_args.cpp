/*
 * Turns raw command arguments into checked values, answering an argument error that names the key
 * when one does not fit. read_uid fetches a text and passes it through check_uid; uid_connection
 * then takes the instance out of a uid that has been checked. The company filter is read item by
 * item, and the first bad item fails the whole list.
 */
#include "core/app/commands/shared_args.h"

#include <fmt/format.h>

#include <cstdint>

#include "core/odoo/item_uid.h"
#include "core/odoo/readers.h"

namespace qv::commands {

Status<> check_uid(const Args& args, std::string_view key, std::string_view uid) {
    // Measured in bytes and before parsing: 256 bytes pass and 257 do not. The message leaves the
    // uid out, so an overlong text is not copied into it.
    if (uid.size() > UID_MAX_BYTES)
        return std::unexpected(args.error(key, fmt::format("el uid pasa de {} bytes", UID_MAX_BYTES)));
    auto parsed = parse_item_uid(uid);
    if (!parsed) return std::unexpected(args.error(key, parsed.error().message));
    // Parsing alone does not settle this: in ":res.partner:7" the instance is missing, which the
    // leading colon shows. "acme:res.partner:7" has all three parts.
    if (uid.starts_with(':') || parsed->first.empty())
        return std::unexpected(args.error(key, fmt::format("uid sin instancia o sin modelo: {}", uid)));
    return {};
}

Result<std::string> read_uid(const Args& args, std::string_view key) {
    auto uid = args.text(key);
    if (!uid) return uid;
    if (auto valid = check_uid(args, key, *uid); !valid) return std::unexpected(valid.error());
    return uid;
}

// Answers a copy, so the result does not depend on the text behind the view.
std::string uid_connection(std::string_view uid) {
    return std::string(ItemUid::split(uid).instance);
}

Result<std::optional<std::vector<feed::FiltroCompania>>> read_companies_filter(const Args& args,
                                                                               std::string_view key) {
    auto list = args.opt_list(key);
    if (!list) return std::unexpected(list.error());
    // An absent list and an empty one stay distinct: absent gives nullopt, while [] gives a vector
    // with no elements.
    if (!*list) return std::optional<std::vector<feed::FiltroCompania>>{};
    std::vector<feed::FiltroCompania> out;
    // The stars open, in turn, the Result, the optional and the handle it holds; both checks above
    // must come first.
    for (const Json& item : ***list) {
        if (!item.is_object()) return std::unexpected(args.error(key, "se esperaba una lista de objetos"));
        auto instance = item.find("instance");
        auto company = item.find("companyId");
        if (instance == item.end() || !instance->is_string())
            return std::unexpected(args.error(key, "cada compañía necesita `instance` (texto)"));
        // The second half refuses unsigned values above INT64_MAX, which the cast to std::int64_t
        // would make negative.
        if (company == item.end() || !company->is_number_integer() ||
            (company->is_number_unsigned() &&
             company->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
            return std::unexpected(args.error(key, "cada compañía necesita `companyId` (entero)"));
        out.push_back(feed::FiltroCompania{instance->get<std::string>(), company->get<std::int64_t>()});
    }
    return std::optional<std::vector<feed::FiltroCompania>>(std::move(out));
}

}  // namespace qv::commands
