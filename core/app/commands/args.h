// Typed reading of a command's named arguments.
//
// Every reader answers the value or the argument error that names the key and the command; an
// optional argument may be missing or null. A command reads all its arguments at once with
// read_args over the readers of namespace `arg`, in order, and is answered the first error.
// Values only; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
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
    // Absent or null: false.
    Result<bool> opt_boolean(std::string_view key) const;
    Result<std::vector<std::string>> text_list(std::string_view key) const;
    Result<std::optional<std::vector<std::string>>> opt_text_list(std::string_view key) const;
    // One of `names`, as "name" or as an object with exactly that one key.
    Result<EnumArg> enumeration(std::string_view key, std::initializer_list<std::string_view> names) const;
    Result<EnumArg> enumeration(std::string_view key, std::span<const std::string_view> names) const;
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

// One argument of a command: its key, and how it is read. `Reader` is called with the arguments
// and the key and answers Result<T>; a member of Args is one.
template <class Reader>
struct Arg {
    std::string_view key;
    Reader reader;

    auto read(const Args& args) const { return std::invoke(reader, args, key); }
    using value_type =
        typename std::invoke_result_t<const Reader&, const Args&, std::string_view>::value_type;

    // The same argument, refused with `why` when its value fails `valid`.
    template <class Valid>
    auto valid_if(Valid valid, std::string_view why) const {
        auto checked = [reader = reader, valid = std::move(valid), why](
                           const Args& args, std::string_view key) -> Result<value_type> {
            auto value = std::invoke(reader, args, key);
            if (value && !valid(*value)) return std::unexpected(args.error(key, why));
            return value;
        };
        return Arg<decltype(checked)>{key, std::move(checked)};
    }
};
template <class Reader>
Arg(std::string_view, Reader) -> Arg<Reader>;

// Every argument's value in order, or the error of the first one that fails; those after it are
// not read.
template <class Reader, class... Rest>
Result<std::tuple<typename Arg<Reader>::value_type, typename Arg<Rest>::value_type...>> read_args(
    const Args& args, const Arg<Reader>& first, const Arg<Rest>&... rest) {
    using First = typename Arg<Reader>::value_type;
    auto value = first.read(args);
    if (!value) return std::unexpected(std::move(value.error()));
    if constexpr (sizeof...(Rest) == 0) {
        return std::tuple<First>(std::move(*value));
    } else {
        auto others = read_args(args, rest...);
        if (!others) return std::unexpected(std::move(others.error()));
        return std::tuple_cat(std::tuple<First>(std::move(*value)), std::move(*others));
    }
}

// The readers of the argument types the commands take.
namespace arg {

inline auto text(std::string_view key) {
    return Arg{key, &Args::text};
}
inline auto opt_text(std::string_view key) {
    return Arg{key, &Args::opt_text};
}
inline auto opt_i64(std::string_view key) {
    return Arg{key, &Args::opt_i64};
}
inline auto i32(std::string_view key) {
    return Arg{key, &Args::i32};
}
inline auto boolean(std::string_view key) {
    return Arg{key, &Args::boolean};
}
inline auto opt_boolean(std::string_view key) {
    return Arg{key, &Args::opt_boolean};
}
inline auto text_list(std::string_view key) {
    return Arg{key, &Args::text_list};
}
inline auto opt_text_list(std::string_view key) {
    return Arg{key, &Args::opt_text_list};
}
inline auto record(std::string_view key) {
    return Arg{key, &Args::record};
}
// One of `names`, whose texts must outlive the reader (string literals do).
template <std::size_t N>
auto enumeration(std::string_view key, const std::string_view (&names)[N]) {
    return Arg{key, [names = std::to_array(names)](const Args& args, std::string_view k) {
                   return args.enumeration(k, names);
               }};
}

// An optional integer that, when given, lies in [lo, hi].
inline auto absent_or_within(std::int64_t lo, std::int64_t hi) {
    return [lo, hi](const std::optional<std::int64_t>& v) { return !v || (*v >= lo && *v <= hi); };
}

}  // namespace arg

}  // namespace qv::commands
