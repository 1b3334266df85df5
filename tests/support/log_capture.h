// Collects the log lines written while it lives (tests only).
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/common/log.h"

namespace qv::testing {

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

    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
};

}  // namespace qv::testing
