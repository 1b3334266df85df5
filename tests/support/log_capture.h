// Collects the log lines written while it lives (for tests; one at a time).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/common/log.h"

namespace qv::test {

class LogCapture {
  public:
    LogCapture() {
        previous_ = set_log_sink([this](std::string_view line) { lines_.emplace_back(line); });
    }
    ~LogCapture() { set_log_sink(std::move(previous_)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return lines_; }

  private:
    LogSink previous_;
    std::vector<std::string> lines_;
};

}  // namespace qv::test
