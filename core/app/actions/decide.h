// The panel's decision and conversation commands: the approval sheet with its confirmation
// token, undo of the last action, and the recent chatter of an item.
//
// Each blocks its caller for the length of the Odoo exchange: call them on a worker thread. They
// take the Cache lock only around their own statements, never across a network call.
#pragma once

#include <string_view>

#include "core/app/actions/actions.h"
#include "core/app/cache/cache.h"
#include "core/common/json.h"
#include "core/common/result.h"

namespace qv {

// The sheet of one approval as Odoo has it now: uid, action, token, source, icon, title,
// approval, irreversible, alreadyDone. The error is the text to show.
Result<Json> prepare_decision(std::string_view uid, std::string_view action, const ActionHost& host,
                              Cache& cache);

// Reverts the newest action of the last 15 minutes. The undo row stays until the revert is done
// or can never be done, so that a passing failure can be tried again. One undo runs at a time.
ActionOutcome undo_last(const ActionHost& host, Cache& cache);

// The newest messages of the item's record (an activity's: of its document) as plain text, newest
// first, notifications left out.
Result<Json> item_chatter(std::string_view uid, const ActionHost& host, Cache& cache);

}  // namespace qv
