// Opens web links in the user's browser. Any thread may call.
#pragma once

#include <string_view>

#include "core/common/result.h"

namespace qv::platform {

// Only http and https links may leave the application.
bool is_web_url(std::string_view url);

class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    // Refuses anything is_web_url rejects.
    virtual Status<> open_url(std::string_view url) = 0;
};

}  // namespace qv::platform
