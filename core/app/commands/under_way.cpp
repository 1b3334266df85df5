/*
 * Keeps accepted work in a map by rising id, behind one mutex. begin and take_unstarted compete
 * for an entry under that lock: whichever comes first gets it, and the other finds it gone or
 * already begun.
 */
#include "core/app/commands/under_way.h"

#include <utility>

namespace qv::commands {

std::uint64_t UnderWay::accepted(Work work) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_++;
    entries_.emplace(id, Entry{std::move(work)});
    return id;
}

bool UnderWay::begin(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(id);
    if (it == entries_.end()) return false;
    it->second.begun = true;
    return true;
}

void UnderWay::ended(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    // Erasing an id that take_unstarted already removed does nothing, so a worker may report the
    // end either way.
    entries_.erase(id);
}

std::size_t UnderWay::count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

std::vector<UnderWay::Work> UnderWay::take_unstarted() {
    std::lock_guard lock(mutex_);
    std::vector<Work> out;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.begun) {
            ++it;
            continue;
        }
        // Moved out before the entry is erased. The map runs in id order, so the result keeps the
        // order of acceptance.
        out.push_back(std::move(it->second.work));
        it = entries_.erase(it);
    }
    return out;
}

void UnderWay::set_ending() {
    std::lock_guard lock(mutex_);
    ending_ = true;
}

bool UnderWay::ending() const {
    std::lock_guard lock(mutex_);
    return ending_;
}

}  // namespace qv::commands
