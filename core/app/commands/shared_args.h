// The arguments that commands of several subsystems take: item uids and the feeds' filters.
// Values only; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/commands/args.h"
#include "core/app/feed/river.h"
#include "core/common/result.h"
#include "core/odoo/text.h"

namespace qv::commands {

// Longer than any instance id, model name and record id together: what a page sends past it is
// no uid, and it is never stored.
inline constexpr std::size_t UID_MAX_BYTES = 256;

// An item uid, as `key` or inside it: an instance, a model and an integer id, of a bounded length.
Status<> check_uid(const Args& args, std::string_view key, std::string_view uid);

Result<std::string> read_uid(const Args& args, std::string_view key);
inline auto uid_arg(std::string_view key = "uid") {
    return Arg{key, &read_uid};
}

// The instance id of a uid that passed check_uid.
std::string uid_connection(std::string_view uid);

// The gate's key of the Odoo-bound work that reaches every connection, or one known only once it
// runs.
inline constexpr std::string_view ANY_CONNECTION = "*";

// `instances`: absent or null gives none, otherwise a list of instance ids.
inline auto instances_filter_arg() {
    return arg::opt_text_list("instances");
}

// `companies`: absent or null gives none, otherwise a list of {instance, companyId}; other keys
// are ignored and a missing key is an error.
Result<std::optional<std::vector<feed::FiltroCompania>>> read_companies_filter(const Args& args,
                                                                               std::string_view key);
inline auto companies_filter_arg() {
    return Arg{"companies", &read_companies_filter};
}

}  // namespace qv::commands
