// The command create_item: a task, ticket or activity created in Odoo from a quick-capture line.
// create_item blocks for the Odoo exchange: call it on a worker thread. It takes the ConfigState
// lock only to choose the connection and to update last_instance, never across a network call or
// the settings file's write. Several may run at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/app/actions/actions.h"
#include "core/app/settings/settings.h"
#include "core/common/json.h"
#include "core/common/result.h"

namespace qv::capture {

struct NewItemRequest {
    std::string kind;
    std::string title;
    std::optional<std::string> due_date;  // "%Y-%m-%d", local, a real day of a year 1000..9999
    std::optional<std::int64_t> due_time_minutes;
    std::optional<std::int64_t> user_id;
    std::optional<std::int64_t> project_id;  // task: project; ticket: team; activity: res.partner record
    std::optional<std::string> descripcion;
    std::optional<std::string> instance;  // a monogram
};

// The argument `req`: an object with kind and title (texts) and the optional dueDate,
// dueTimeMinutes, userId, projectId, descripcion and instance (null or absent when not given).
// Other keys are ignored. The error names the key that could not be read; a dueDate that is not
// exactly a real "YYYY-MM-DD" day is such an error.
Result<NewItemRequest> parse_new_item_request(const Json& req);

// Creates the record and answers "creado {id}", or the error text. On success the connection is
// remembered as last_instance (the settings saved only when it changed) and a sync is requested
// through host.request_sync; a create whose answer was lost requests one too, so that a record
// Odoo did make shows up. Uses host.api_key, host.request_sync and host.clock; takes the Cache
// lock only to look up the connection's projects and teams.
Result<std::string> create_item(const NewItemRequest& req, ConfigState& config, Cache& cache,
                                const ActionHost& host);

}  // namespace qv::capture
