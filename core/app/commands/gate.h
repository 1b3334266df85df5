// A bound on the work in flight per key: at most `limit` pieces of work of one key run at a time;
// the others wait their turn, in the order they came, without holding a thread. The commands use
// it per connection, so that a silent server holds a few workers, never the whole pool.
//
// Thread-safe. Keep it in a shared_ptr: the work it starts keeps it alive.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace qv::commands {

class CallGate : public std::enable_shared_from_this<CallGate> {
  public:
    using Spawn = std::function<void(std::function<void()>)>;

    explicit CallGate(std::size_t limit) : limit_(limit == 0 ? 1 : limit) {}

    // Starts `work` through `spawn` now, or once an earlier piece of work of `key` has ended.
    // Work the pool drops unrun keeps its place taken: the pool is stopping.
    void run(const std::string& key, Spawn spawn, std::function<void()> work);

    // The work of `key` started and not ended yet.
    std::size_t running(const std::string& key) const;
    std::size_t limit() const { return limit_; }

  private:
    struct Lane {
        std::size_t running = 0;
        std::deque<std::function<void()>> waiting;  // each starts its work on the pool
    };

    // Wraps `work` so that its end lets the next one of `key` start.
    std::function<void()> starter(const std::string& key, Spawn spawn, std::function<void()> work);
    void finished(const std::string& key);

    const std::size_t limit_;
    mutable std::mutex mutex_;
    std::map<std::string, Lane> lanes_;
};

}  // namespace qv::commands
