// A mutual-exclusion lock for tasks: waiters are served in arrival order and waiting never blocks
// a thread. lock() hands over a continuation, which runs (through the executor) once the lock is
// its own; the holder calls unlock() when done. Any thread may call either.
#pragma once

#include <deque>
#include <functional>
#include <mutex>

namespace qv {

// Runs a piece of work later, on some thread of the executor's choosing.
using Post = std::function<void(std::function<void()>)>;

class AsyncFifoLock {
  public:
    explicit AsyncFifoLock(Post post) : post_(std::move(post)) {}
    AsyncFifoLock(const AsyncFifoLock&) = delete;
    AsyncFifoLock& operator=(const AsyncFifoLock&) = delete;

    void lock(std::function<void()> on_acquired) {
        {
            std::lock_guard guard(mutex_);
            if (held_) {
                waiters_.push_back(std::move(on_acquired));
                return;
            }
            held_ = true;
        }
        post_(std::move(on_acquired));
    }

    // Hands the lock to the oldest waiter, or frees it.
    void unlock() {
        std::function<void()> next;
        {
            std::lock_guard guard(mutex_);
            if (waiters_.empty()) {
                held_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        post_(std::move(next));
    }

  private:
    Post post_;
    std::mutex mutex_;
    bool held_ = false;
    std::deque<std::function<void()>> waiters_;
};

}  // namespace qv
