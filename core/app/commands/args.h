// Typed reading of a command's named arguments.
//
// Every reader answers the value or the argument error that names the key and the command; an
// optional argument may be missing or null. Values only; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/common/result.h"

namespace qv::commands {

// An enumeration argument: the member's name, and what it carries when it came in the one-key
// object form ({"name": payload}); null for the plain "name" form.
struct EnumArg {
    std::string name;
    Json payload;
};

class Args {
  public:
    Args(std::string_view command, const Json& args) : command_(command), args_(args) {}

    Result<std::string> text(std::string_view key) const;
    Result<std::optional<std::string>> opt_text(std::string_view key) const;
    Result<std::int64_t> i64(std::string_view key) const;
    Result<std::optional<std::int64_t>> opt_i64(std::string_view key) const;
    // A JSON integer that fits 32 bits, signed; never wrapped.
    Result<std::int32_t> i32(std::string_view key) const;
    Result<double> f64(std::string_view key) const;
    Result<bool> boolean(std::string_view key) const;
    Result<std::vector<std::string>> text_list(std::string_view key) const;
    Result<std::optional<std::vector<std::string>>> opt_text_list(std::string_view key) const;
    // One of `names`, as "name" or as an object with exactly that one key.
    Result<EnumArg> enumeration(std::string_view key, std::initializer_list<std::string_view> names) const;
    // A JSON object, read afterwards by its named fields.
    Result<const Json*> record(std::string_view key) const;
    // Any value but null, for a reader that takes more than one form.
    Result<const Json*> value(std::string_view key) const;
    Result<std::optional<const Json*>> opt_list(std::string_view key) const;

    // The argument error for `key`, with the reason.
    Error error(std::string_view key, std::string_view why) const;
    std::string_view command() const { return command_; }

  private:
    // The value under `key`; null when missing.
    const Json* find(std::string_view key) const;

    std::string_view command_;
    const Json& args_;
};

}  // namespace qv::commands
