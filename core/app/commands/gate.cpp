/*
 * Counts the running work of each key and queues what goes over the limit. A call to run either
 * takes a place in the key's lane or parks a start function there. When a piece of work ends, its
 * Turn guard calls finished, which passes the place to the oldest one waiting or gives it up. The
 * mutex guards the lanes alone: spawning happens outside it.
 */
#include "core/app/commands/gate.h"

#include <utility>

namespace qv::commands {

std::function<void()> CallGate::starter(const std::string& key, Spawn spawn, std::function<void()> work) {
    return [self = shared_from_this(), key, spawn = std::move(spawn), work = std::move(work)]() mutable {
        // Moves `work` out, so a starter is good for one call.
        spawn([self, key, work = std::move(work)] {
            // Ends the turn also when the work throws.
            struct Turn {
                CallGate& gate;
                const std::string& key;
                ~Turn() { gate.finished(key); }
            } turn{*self, key};
            work();
        });
    };
}

void CallGate::run(const std::string& key, Spawn spawn, std::function<void()> work) {
    auto start = starter(key, std::move(spawn), std::move(work));
    {
        std::lock_guard lock(mutex_);
        Lane& lane = lanes_[key];
        if (lane.running >= limit_) {
            lane.waiting.push_back(std::move(start));
            return;
        }
        ++lane.running;
    }
    // Called without the lock: a spawn that ran the work at once would reach finished, which takes
    // the same mutex.
    start();
}

void CallGate::finished(const std::string& key) {
    std::function<void()> next;
    {
        std::lock_guard lock(mutex_);
        auto it = lanes_.find(key);
        if (it == lanes_.end()) return;
        Lane& lane = it->second;
        if (lane.waiting.empty()) {
            // A key with nothing running leaves the map, so idle keys do not pile up.
            if (--lane.running == 0) lanes_.erase(it);
            return;
        }
        // The turn passes on: the count stays.
        next = std::move(lane.waiting.front());
        lane.waiting.pop_front();
    }
    next();
}

std::size_t CallGate::running(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = lanes_.find(key);
    return it == lanes_.end() ? 0 : it->second.running;
}

}  // namespace qv::commands
