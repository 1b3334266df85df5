#include "core/common/json_strict.h"

#include <fmt/format.h>

#include "core/common/json_bounded.h"

#include <set>
#include <string>
#include <vector>

namespace qv {

namespace {

// The library's DOM builder, with the keys of each open object remembered so that a repeated
// one stops the parse, and no deeper than the bound of any JSON read from outside.
class StrictDomBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;

  public:
    explicit StrictDomBuilder(Json& root) : Base(root, false) {}

    bool start_object(std::size_t n) {
        if (!enter()) return false;
        keys_.emplace_back();
        return Base::start_object(n);
    }
    bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }
    bool key(Json::string_t& k) {
        if (!keys_.back().insert(k).second) {
            error_ = fmt::format("duplicate field `{}`", k);
            return false;
        }
        return Base::key(k);
    }
    bool end_object() {
        --depth_;
        keys_.pop_back();
        return Base::end_object();
    }
    template <class Exception>
    bool parse_error(std::size_t position, const std::string& token, const Exception& ex) {
        // The library prefixes its messages with "[json.exception.parse_error.N] ".
        std::string text = ex.what();
        if (auto pos = text.find("] "); text.starts_with("[json.exception.") && pos != std::string::npos) {
            text.erase(0, pos + 2);
        }
        error_ = std::move(text);
        return Base::parse_error(position, token, ex);
    }

    const std::string& error() const { return error_; }

  private:
    bool enter() {
        if (++depth_ <= kMaxJsonDepth) return true;
        error_ = fmt::format("nested deeper than {} levels", kMaxJsonDepth);
        return false;
    }

    std::size_t depth_ = 0;
    std::vector<std::set<Json::string_t, std::less<>>> keys_;
    std::string error_;
};

}  // namespace

Result<Json> parse_json_strict(std::string_view text) {
    Json root;
    StrictDomBuilder builder(root);
    const bool ok =
        Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false);
    if (!ok || root.is_discarded()) {
        return fail(builder.error().empty() ? std::string("invalid JSON") : builder.error());
    }
    return root;
}

}  // namespace qv
