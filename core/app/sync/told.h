// The words the desktop's notifications give an action that no page heard the end of: what it
// was, and why it was not done, written from its error's code (as a page writes it), never from
// the log's text. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "core/common/result.h"

namespace qv {

// The user's name for an action or a queued op ("done", "rsvp_no", "timer_stop", "undo"...); the
// name itself for one it does not know.
std::string_view action_words(std::string_view action, bool english);

// Why it was not done, from the error's code; Odoo's own words follow where it gave them.
std::string reason_words(const Error& error, bool english);

}  // namespace qv
