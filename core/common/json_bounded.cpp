/*
 * Parses JSON text while counting the arrays and objects open at each moment. The builder stands
 * between the library's parser and its DOM builder: a false answer to a start event ends the
 * parse, and the flag left behind tells excess depth from bad syntax.
 */
#include "core/common/json_bounded.h"

namespace qv {

namespace {

// The library's DOM builder, stopped at the first array or object past the bound.
class BoundedDomBuilder : public nlohmann::detail::json_sax_dom_parser<Json> {
    using Base = nlohmann::detail::json_sax_dom_parser<Json>;

  public:
    // The false makes the base report a syntax error by its return value instead of throwing.
    BoundedDomBuilder(Json& root, std::size_t max_depth) : Base(root, false), max_depth_(max_depth) {}

    bool start_object(std::size_t n) { return enter() && Base::start_object(n); }
    bool end_object() {
        --depth_;
        return Base::end_object();
    }
    bool start_array(std::size_t n) { return enter() && Base::start_array(n); }
    bool end_array() {
        --depth_;
        return Base::end_array();
    }

    bool too_deep() const { return too_deep_; }

  private:
    bool enter() {
        // With a bound of 2, "[[1]]" reaches depth 2 and passes, while "[[[" reaches 3 and stops.
        if (++depth_ <= max_depth_) return true;
        too_deep_ = true;
        return false;
    }

    std::size_t max_depth_;
    std::size_t depth_ = 0;
    bool too_deep_ = false;
};

}  // namespace

Result<Json, JsonReadError> parse_json_bounded(std::string_view text, std::size_t max_depth) {
    Json root;
    BoundedDomBuilder builder(root, max_depth);
    const bool ok =
        Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                        /*strict=*/true, /*ignore_comments=*/false);
    // Asked first, because stopping for depth also makes `ok` false.
    if (builder.too_deep()) return std::unexpected(JsonReadError::too_deep);
    if (!ok || root.is_discarded()) return std::unexpected(JsonReadError::syntax);
    return root;
}

}  // namespace qv
