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
    std::erase_if(held_, [op_id](const Json& r) { return r.value("opId", "") == op_id; });
}

std::vector<Json> KeptWork::take_held() {
    std::lock_guard lock(mutex_);
    return std::exchange(held_, {});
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
