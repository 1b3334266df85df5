// What a page has in hand that must outlive its web process: the panel's held action (its
// run_action requests, sent once the hold ends) and the capture line being typed. Kept in memory
// only; any thread.
#pragma once

#include <mutex>
#include <string_view>
#include <vector>

#include "core/common/json.h"

namespace qv::commands {

class KeptWork {
  public:
    // Replaces the held requests (the `req` objects of run_action); none cancels the hold.
    void hold(std::vector<Json> requests);
    // The request with this op id went out through run_action: it is no longer held.
    void sent(std::string_view op_id);
    // Whatever is still held, which is then no longer held.
    std::vector<Json> take_held();

    // The capture's draft as the page last wrote it; null before it wrote one.
    void keep_draft(Json draft);
    Json draft() const;

  private:
    mutable std::mutex mutex_;
    std::vector<Json> held_;
    Json draft_;
};

}  // namespace qv::commands
