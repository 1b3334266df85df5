// What a page has in hand that must outlive its web process: the panel's held action (its
// run_action requests, sent once the hold ends) and the capture line being typed. Kept in memory
// only; any thread.
#pragma once

#include <mutex>
#include <set>
#include <string>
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
    // Whatever is still held, which is then no longer held (and counts as gone out).
    std::vector<Json> take_held();
    // Whether the action of this op id went out in this run (sent, or taken from the hold): a page
    // that sends it again is not to have it done twice.
    bool went_out(std::string_view op_id) const;

    // The pages' web process ended: a call a page made before it has nobody left to hear it.
    void pages_lost();
    // How many times that happened in this run: a call that saw another count is a dead page's.
    unsigned long pages_generation() const;

    // The capture's draft as the page last wrote it, for the capture it was written in: null
    // before it wrote one, once another capture was opened, and once its line was saved.
    void keep_draft(Json draft);
    Json draft() const;
    // The capture window was opened afresh: what was typed before belongs to an earlier capture.
    void new_capture();
    // The line was created in Odoo: giving it back would invite a duplicate.
    void drop_draft();

  private:
    mutable std::mutex mutex_;
    std::vector<Json> held_;
    std::set<std::string, std::less<>> gone_out_;
    unsigned long pages_generation_ = 0;
    Json draft_;
    unsigned long capture_ = 0;        // the capture open now, counted from the start
    unsigned long draft_capture_ = 0;  // the one the draft was typed in
};

}  // namespace qv::commands
