// Opens web links in the user's browser. Any thread may call.
#pragma once

#include <string_view>

#include "core/common/result.h"

namespace qv::platform {

// Only http and https links may leave the application.
bool is_web_url(std::string_view url);
// The refusal of a link is_web_url rejects.
Error link_refused(std::string_view url);

class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    // Refuses anything is_web_url rejects (bad_link); a browser that cannot be started fails
    // with the code browser and the desktop's own words as "system".
    virtual Status<> open_url(std::string_view url) = 0;
};

}  // namespace qv::platform
