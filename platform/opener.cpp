/*
 * Tests a link by its scheme and the start of what follows, without parsing the rest, and builds
 * the error for one that is refused.
 */
#include "platform/opener.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>

namespace qv::platform {

bool is_web_url(std::string_view url) {
    auto colon = url.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "http" && scheme != "https") return false;
    // A host must follow: "https:foo" or "https:///x" opens nothing sensible.
    auto rest = url.substr(colon + 1);
    return rest.size() > 2 && rest.starts_with("//") && rest[2] != '/';
}

Error link_refused(std::string_view url) {
    return Error{fmt::format("solo se abren enlaces http y https: {}", url), ErrorCode::bad_link};
}

}  // namespace qv::platform
