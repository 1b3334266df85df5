#include "core/common/json_strict.h"

#include <fmt/format.h>

#include "core/common/json_bounded.h"

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qv {

namespace {

// Builds the value from the library's reading events, no deeper than the bound of any JSON read
// from outside. Each member is appended to its object as read: a repeated key either stops the
// parse or stays as a second member (the library's own builder would overwrite the first).
class DomBuilder {
  public:
    DomBuilder(Json& root, bool keep_repeats) : root_(root), keep_repeats_(keep_repeats) {}

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
    bool string(Json::string_t& value) { return put(std::move(value)); }
    bool binary(Json::binary_t& value) { return put(std::move(value)); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(Json::string_t& k) {
        Open& object = open_.back();
        if (!keep_repeats_ && !object.keys.insert(k).second) {
            error_ = fmt::format("duplicate field `{}`", k);
            return false;
        }
        // The member list itself: the object's own insertion would find the first member.
        auto& members = static_cast<Json::object_t::Container&>(object.value->get_ref<Json::object_t&>());
        members.emplace_back(std::move(k), nullptr);
        member_ = &members.back().second;
        return true;
    }

    template <class Exception>
    bool parse_error(std::size_t, const std::string&, const Exception& ex) {
        // The library prefixes its messages with "[json.exception.parse_error.N] ".
        std::string text = ex.what();
        if (auto pos = text.find("] "); text.starts_with("[json.exception.") && pos != std::string::npos) {
            text.erase(0, pos + 2);
        }
        error_ = std::move(text);
        return false;
    }

    const std::string& error() const { return error_; }

  private:
    struct Open {
        Json* value;
        std::set<Json::string_t, std::less<>> keys;  // only when repeats are refused
    };

    // Places a value where the text has it: the root, the next element of the open array, or
    // the member whose key came last. Answers where it went.
    template <class Value>
    Json* place(Value&& value) {
        if (open_.empty()) {
            root_ = Json(std::forward<Value>(value));
            return &root_;
        }
        Json& parent = *open_.back().value;
        if (parent.is_array()) {
            auto& elements = parent.get_ref<Json::array_t&>();
            elements.emplace_back(std::forward<Value>(value));
            return &elements.back();
        }
        *member_ = Json(std::forward<Value>(value));
        return member_;
    }

    template <class Value>
    bool put(Value&& value) {
        place(std::forward<Value>(value));
        return true;
    }

    // A container's place stays put while it is open: only its own elements are added meanwhile.
    bool open(Json::value_t kind) {
        if (open_.size() >= kMaxJsonDepth) {
            error_ = fmt::format("nested deeper than {} levels", kMaxJsonDepth);
            return false;
        }
        open_.push_back({place(kind), {}});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    Json& root_;
    bool keep_repeats_;
    std::vector<Open> open_;
    Json* member_ = nullptr;
    std::string error_;
};

Result<Json> parse(std::string_view text, bool keep_repeats) {
    Json root;
    DomBuilder builder(root, keep_repeats);
    const bool ok =
        Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false);
    if (!ok) return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    return root;
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
    return parse(text, false);
}

Result<Json> parse_json_keeping_repeats(std::string_view text) {
    return parse(text, true);
}

}  // namespace qv
