/*
 * Keeps the held requests, the op ids already gone out, the count of lost pages and the current
 * draft behind one mutex. An op id is recorded when sent reports it or when take_held empties the
 * hold, and nothing removes it later. The draft carries the number of the capture it was written
 * in and is given back only while that number is current.
 */
#include "core/app/commands/kept.h"

#include <algorithm>
#include <utility>

namespace qv::commands {

void KeptWork::hold(std::vector<Json> requests) {
    std::lock_guard lock(mutex_);
    held_ = std::move(requests);
}

void KeptWork::sent(std::string_view op_id) {
    std::lock_guard lock(mutex_);
    // A request without `opId` reads as having an empty one; empty ids are not recorded as gone
    // out.
    std::erase_if(held_, [op_id](const Json& r) { return r.value("opId", "") == op_id; });
    if (!op_id.empty()) gone_out_.emplace(op_id);
}

std::vector<Json> KeptWork::take_held() {
    std::lock_guard lock(mutex_);
    for (const Json& r : held_)
        if (auto op = r.value("opId", std::string()); !op.empty()) gone_out_.insert(std::move(op));
    return std::exchange(held_, {});
}

bool KeptWork::went_out(std::string_view op_id) const {
    std::lock_guard lock(mutex_);
    return gone_out_.contains(op_id);
}

void KeptWork::pages_lost() {
    std::lock_guard lock(mutex_);
    ++pages_generation_;
}

unsigned long KeptWork::pages_generation() const {
    std::lock_guard lock(mutex_);
    return pages_generation_;
}

void KeptWork::keep_draft(Json draft) {
    std::lock_guard lock(mutex_);
    draft_ = std::move(draft);
    draft_capture_ = capture_;
}

Json KeptWork::draft() const {
    std::lock_guard lock(mutex_);
    return draft_capture_ == capture_ ? draft_ : Json();
}

void KeptWork::new_capture() {
    std::lock_guard lock(mutex_);
    ++capture_;
    draft_ = Json();
}

void KeptWork::drop_draft() {
    std::lock_guard lock(mutex_);
    draft_ = Json();
}

}  // namespace qv::commands
