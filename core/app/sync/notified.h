// The shared state `Notified`: the keys of the desktop notifications already raised in this run
// of the program. Lives in memory only (the day's summary and a meeting's notice are also kept in
// the cache, so that a restart does not repeat them). Any thread.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace qv {

class Notified {
  public:
    // Adds `key`; true when it was not there yet.
    bool insert(std::string_view key) {
        std::lock_guard lock(mutex_);
        return keys_.emplace(key).second;
    }
    bool contains(std::string_view key) const {
        std::lock_guard lock(mutex_);
        return keys_.contains(std::string(key));
    }

  private:
    mutable std::mutex mutex_;
    std::set<std::string> keys_;
};

}  // namespace qv
