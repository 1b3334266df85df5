// Desktop notifications. Any thread may call.
#pragma once

#include <string_view>

#include "core/common/result.h"

namespace qv::platform {

class Notifier {
  public:
    virtual ~Notifier() = default;
    // Both texts are plain text, never markup.
    virtual Status<> notify(std::string_view title, std::string_view body) = 0;
};

}  // namespace qv::platform
