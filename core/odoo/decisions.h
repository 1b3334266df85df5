// Decisions on documents in Odoo: approving or refusing an approval with its confirmation token,
// marking an opportunity won or lost, starting a manufacturing order; and the follow-up note left
// on a followed colleague's record.
//
// Pure functions and blocking calls on the client given; any thread, as the client allows. None
// of them touches local state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/common/kind.h"
#include "core/odoo/actions.h"
#include "core/odoo/api.h"
#include "core/odoo/business.h"
#include "core/odoo/error.h"

namespace qv {

// ---- approvals ----

struct DecisionPlan {
    std::string model;
    std::int64_t id = 0;
    const BusinessDescriptor* descriptor = nullptr;
    std::string method;  // the approve or the refuse method
};

OdooResult<DecisionPlan> decision_preflight(std::string_view uid, ActionKind kind);
// The document's row with the fields a decision reads; none when Odoo no longer has it.
OdooResult<std::optional<Json>> approval_detail(OdooApi& client, const DecisionPlan& plan);

// 64-bit FNV-1a of "uid|action|state|amount|write_date", 16 lower-case hex digits. It tells a
// stale sheet from a current one; it proves nothing about who may decide.
std::string fnv1a64_hex(std::string_view text);
std::string decision_token(std::string_view uid, ActionKind kind, const BusinessDescriptor& descriptor,
                           const Json& row);

// Where the document stands for this decision. A state that is both pending and approved
// (a leave's first validation) is pending.
struct DecisionState {
    std::string state;
    bool pending = false;
    bool done = false;
};
DecisionState decision_state(const BusinessDescriptor& descriptor, ActionKind kind, const Json& row);
// The title fields in order: a text, else a many2one's name; "#<id>" when none.
std::string decision_title(const BusinessDescriptor& descriptor, const Json& row, std::int64_t id);

// approve or refuse, with the token the user confirmed as params["confirmacion"].
OdooResult<ActionResult> decide_approval(OdooApi& client, const OdooActionRequest& request);

// ---- won, lost, start ----

OdooResult<ActionResult> mark_won_lost(OdooApi& client, const OdooActionRequest& request);
OdooResult<ActionResult> start_production(OdooApi& client, const OdooActionRequest& request);

// ---- follow-up note ----

struct FollowNote {
    std::string html;
    std::vector<std::int64_t> partner_ids;
    friend bool operator==(const FollowNote&, const FollowNote&) = default;
};

// The label of an action in the note; `params` gives a snooze its date.
std::string follow_note_label(std::string_view action, const Json& params, bool english);
OdooResult<FollowNote> follow_note_text(OdooApi& client, std::int64_t signer,
                                        const std::vector<std::int64_t>& responsables,
                                        std::string_view language, std::string_view action,
                                        const Json& params);
// Where a note about (model, id) goes: the record itself, or for an activity the record it belongs
// to, since an activity has no chatter. Read it before acting on an activity: marking one done may
// delete it.
OdooResult<std::pair<std::string, std::int64_t>> follow_note_target(OdooApi& client, std::string_view model,
                                                                    std::int64_t id);
// Posts the note as an internal note on follow_note_target(model, id).
Status<OdooError> post_follow_note(OdooApi& client, std::string_view model, std::int64_t id,
                                   const FollowNote& note);

}  // namespace qv
