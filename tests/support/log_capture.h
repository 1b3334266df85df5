// Collects the log lines written while it lives (tests only; one at a time).
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/log.h"

namespace qv::test {

class LogCapture {
  public:
    LogCapture() {
        previous_ = set_log_sink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    ~LogCapture() { set_log_sink(std::move(previous_)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // A copy: lines may arrive from other threads while the test reads.
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
};

}  // namespace qv::test
