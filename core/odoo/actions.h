// The Odoo action performer: carries one item action out in Odoo with an authenticated client,
// and the small helpers the write path shares (uid split, descriptor lookups, note bodies,
// priorities). It touches no local state.
//
// Pure functions and blocking calls on the client given; any thread, as the client allows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/json.h"
#include "core/common/kind.h"
#include "core/odoo/api.h"
#include "core/odoo/business.h"
#include "core/odoo/datetime.h"
#include "core/odoo/error.h"
#include "core/odoo/source.h"

namespace qv {

// One record of Odoo: its model and id.
struct RecordRef {
    std::string model;
    std::int64_t id = 0;
    friend bool operator==(const RecordRef&, const RecordRef&) = default;
};

struct OdooActionRequest {
    std::string op_id;
    std::string uid;
    ActionKind kind = ActionKind::done;
    Json params = Json::object();
    // For a note on an activity: where it goes if the activity is gone (done meanwhile).
    std::optional<RecordRef> note_document{};
    // The user's Odoo zone: a due day is written as noon of that day there.
    TimeZone zone;
    // Given the values a plain write is about to overwrite, before the write is sent.
    std::function<void(const Json& previous)> before_write{};
};

enum class ActionStatus : std::uint8_t { applied, already_done, gone };

struct ActionResult {
    std::string op_id;
    std::string uid;
    std::optional<Json> previous;  // written back on the record, restores it
    ActionStatus status = ActionStatus::applied;
    // The values the action wrote, when it was a plain write: an undo first checks they still hold.
    std::optional<Json> written{};
};

std::string_view action_status_name(ActionStatus status);

// The kind an action name stands for ("timer" is timer_start, "reply" is note, rsvp_* are rsvp).
std::optional<ActionKind> action_kind_from_name(std::string_view name);

// The one choice of a dialog: a stage, a priority or a lost reason.
struct OptionChoice {
    Json id;
    std::string label;
    bool current = false;
    friend bool operator==(const OptionChoice&, const OptionChoice&) = default;
};
Json option_choice_json(const OptionChoice& choice);

OdooResult<ActionResult> odoo_action(OdooApi& client, const OdooActionRequest& request);
Status<OdooError> restore_action(OdooApi& client, std::string_view uid, const Json& previous);
Status<OdooError> odoo_write_fields(OdooApi& client, std::string_view model, std::int64_t id,
                                    const Json& values);

const BusinessDescriptor* descriptor_by_model(std::string_view model);
const BusinessDescriptor* descriptor_with_action(std::string_view model, ActionKind kind);
const BusinessDescriptor* decision_descriptor(std::string_view model);
std::optional<Kind> model_kind(std::string_view model);
// Whether some descriptor or built-in source reads records of this model.
bool known_item_model(std::string_view model);

std::optional<bool> row_bool(const Json& row, std::string_view field);
OdooResult<std::pair<std::string, std::int64_t>> activity_related_record(OdooApi& client,
                                                                         std::int64_t activity_id);
// The record whose chatter a note on (model, id) goes to: the record itself, or the one an activity
// is on; an activity gone meanwhile (done) sends it to `document`, the record it was on, when known.
OdooResult<std::pair<std::string, std::int64_t>> note_record(OdooApi& client, std::string_view model,
                                                             std::int64_t id,
                                                             const std::optional<RecordRef>& document);
std::optional<std::int64_t> timesheet_stop_wizard(const Json& answer);

std::string note_html(std::string_view text);
std::optional<std::string> optional_note_html(std::optional<std::string_view> text);
// Whether a body Odoo stored is the note sent: the same text once tags are dropped, spaces folded
// and character references read on both sides, as Odoo's sanitizer re-serialises what it takes.
bool same_note_body(std::string_view stored, std::string_view sent);

// True for "YYYY-MM-DD" naming a real calendar day of a year from 1000 to 9999.
bool valid_snooze_date(std::string_view date);

// The priority choices of a model (empty when it declares none), `current` marked.
OdooResult<std::vector<OptionChoice>> priority_selection(OdooApi& client, std::string_view model,
                                                         std::string_view current);

// The methods that only read; every other call may change the record.
bool is_read_only_method(std::string_view method);

}  // namespace qv
