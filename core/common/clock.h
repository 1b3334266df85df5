// The one way core code reads the time. Production uses SystemClock; tests use ManualClock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace qv {

class Clock {
  public:
    virtual ~Clock() = default;
    // Wall-clock time (UTC). Thread-safe.
    virtual std::chrono::system_clock::time_point now() const = 0;
    // Blocks the calling thread for `d` (a ManualClock only moves its time forward).
    virtual void sleep_for(std::chrono::nanoseconds d) const = 0;
    // Blocks for `d` unless `stop` is requested first; false when it was. The default sleeps the
    // whole `d`; a clock that really waits ends the wait at the request.
    virtual bool sleep_unless_stopped(std::chrono::nanoseconds d, std::stop_token stop) const {
        if (stop.stop_requested()) return false;
        sleep_for(d);
        return !stop.stop_requested();
    }
};

class SystemClock final : public Clock {
  public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
    void sleep_for(std::chrono::nanoseconds d) const override { std::this_thread::sleep_for(d); }
    // One timed wait that the stop request wakes: an idle loop wakes only when it has work.
    bool sleep_unless_stopped(std::chrono::nanoseconds d, std::stop_token stop) const override {
        if (stop.stop_requested()) return false;
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        (void)wake.wait_for(lock, stop, d, [] { return false; });
        return !stop.stop_requested();
    }
};

// The process-wide system clock.
const Clock& system_clock();

// A clock that only moves when told. Thread-safe.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(std::chrono::system_clock::time_point start)
        : now_(start.time_since_epoch().count()) {}

    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::time_point(std::chrono::system_clock::duration(now_.load()));
    }
    void sleep_for(std::chrono::nanoseconds d) const override {
        now_.fetch_add(std::chrono::duration_cast<std::chrono::system_clock::duration>(d).count());
    }
    void set(std::chrono::system_clock::time_point t) { now_.store(t.time_since_epoch().count()); }
    void advance(std::chrono::system_clock::duration d) { now_.fetch_add(d.count()); }

  private:
    mutable std::atomic<std::chrono::system_clock::rep> now_;
};

}  // namespace qv
