// Item sources: the interface every source implements, the records it works with (families,
// actions, the parsed item), the contexts a sync or follow-up round hands to it, and the registry.
//
// Everything here is a plain value or an immutable object: safe to share and use from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/json.h"
#include "core/common/kind.h"
#include "core/odoo/datetime.h"
#include "core/odoo/error.h"
#include "core/odoo/readers.h"

namespace qv {

enum class ItemState : std::uint8_t { open, done, cancelled };

std::string_view item_state_name(ItemState state);

// The actions a source offers; the code is the position, the name is what the cache stores.
enum class ActionKind : std::uint8_t {
    done,
    snooze,
    stage,
    priority,
    assign,
    rsvp,
    note,
    timer_start,
    timer_stop,
    close,
    escalate,
    open,
    approve,
    refuse,
    won,
    lost,
    start,
};

inline constexpr std::size_t ACTION_KIND_COUNT = 17;

std::string_view action_kind_name(ActionKind action);
// The names of `actions`, in order.
std::vector<std::string> action_names(std::span<const ActionKind> actions);

// What selects the user's own records.
struct ScopeContext {
    std::int64_t uid = 0;
    std::int64_t partner_id = 0;
};

// What selects followed colleagues' records.
struct FollowScope {
    std::vector<std::int64_t> ids;  // ascending, unique, > 0, never the user's own uid
    std::int64_t uid = 0;
    bool delegado = false;
    bool sin_responsable = false;
};

// The scope of the followed colleagues `ids`: positive ids other than `own_uid`, ascending,
// each once.
FollowScope dedup_user_ids(std::int64_t own_uid, std::vector<std::int64_t> ids, bool delegado);

// What a row parser needs besides the row. One per instance and round.
struct RowContext {
    std::string instance;
    std::string base_url;
    TimeZone zone;                // the user's zone from the bootstrap
    std::optional<int> series{};  // the server's series, when known
};

// One Odoo row as an item of the cache. Date-times are RFC 3339 texts with the offset of the
// user's zone at that instant ("2025-03-11T01:30:00+02:00").
struct SourceItem {
    std::string uid;
    std::string instance;
    std::int64_t record_id = 0;
    Kind kind = Kind::task;
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<std::string> ref;
    std::optional<std::string> url;
    std::optional<std::chrono::year_month_day> due;  // already in the user's zone
    std::optional<std::string> starts_at;
    std::optional<std::string> ends_at;
    bool all_day = false;
    std::uint8_t priority = 0;
    ItemState state = ItemState::open;
    bool timer_running = false;
    std::optional<std::string> created_at;
    std::optional<std::string> last_activity;
    std::optional<std::string> write_date;  // as Odoo sent it (UTC): the delta cursor
    std::vector<ActionKind> actions;
    Json meta = Json::object();       // keys keep the order in which they are set
    std::optional<Many2one> company;  // filled by the read step
};

SourceItem new_item(std::string_view instance, std::string_view model, std::int64_t record_id, Kind kind,
                    std::string title);

// One source of items: an Odoo model, which of its records to read and how a row becomes an
// item. Implementations are immutable and shared through SourceHandle by the rounds that use
// them; any thread may call them.
class Source {
  public:
    virtual ~Source() = default;

    virtual Kind kind() const = 0;
    // The text stored in the `source` column of items and sync_state.
    virtual std::string_view key() const = 0;
    // XML id of the group the user must hold for the source to be read.
    virtual std::optional<std::string_view> required_group() const = 0;
    // A field the model must have for this source to apply (the server's series decides which of
    // two sources reads a kind of document).
    virtual std::optional<std::string_view> required_field() const { return std::nullopt; }
    virtual std::string_view model() const = 0;
    // The user's own records.
    virtual Domain scope_domain(const ScopeContext& scope) const = 0;
    // Followed colleagues' records; none when the source takes no part in that scope.
    virtual std::optional<Domain> follow_domain(const FollowScope& scope) const = 0;
    // True when the follow-up round reads in ascending id order instead of newest first.
    virtual bool follow_flag() const = 0;
    // Terms that keep only open records. `fields` is the model's field set, when known.
    virtual Domain open_domain(const FieldSet* fields) const = 0;
    virtual std::span<const std::string_view> base_fields() const = 0;
    virtual std::span<const std::string_view> optional_fields() const = 0;
    virtual std::optional<std::string_view> company_field() const = 0;
    // The item's company is that of the record the row refers to (res_model, res_id).
    virtual bool company_via_related() const = 0;
    virtual std::vector<std::string> read_fields(const FieldSet* fields) const;
    virtual std::span<const ActionKind> source_actions() const = 0;
    // (limit, order) of the read.
    virtual std::optional<std::pair<std::uint32_t, std::string_view>> order_and_limit() const = 0;
    // True when the read step does not look up the last chatter message of each record.
    virtual bool skips_last_activity() const = 0;
    // Fails only for a row without an integer "id".
    virtual OdooResult<SourceItem> parse_row(const Json& row, const RowContext& ctx) const = 0;

    // No source is an extra one; the follow-up feed asks.
    bool is_extra() const { return false; }
};

using SourceHandle = std::shared_ptr<const Source>;

// task, ticket, event, activity.
std::vector<SourceHandle> builtin_sources();

// Puts `source` in place of the one with the same key (same position), or appends it.
void register_source(std::vector<SourceHandle>& list, SourceHandle source);

// Every row parsed; a row the source refuses is kept aside and the others go on.
struct ParsedRows {
    std::vector<SourceItem> items;
    std::vector<OdooError> row_errors;  // in row order
};
ParsedRows parse_rows(const Source& source, std::span<const Json> rows, const RowContext& ctx);

// The base fields, then the optional ones the field set has (none without a field set).
std::vector<std::string> base_and_present_fields(std::span<const std::string_view> base,
                                                 std::span<const std::string_view> optional,
                                                 const FieldSet* fields);

// "{base}/odoo/..." links need the base URL without trailing "/".
std::string_view trim_base_url(std::string_view base_url);

// The link to a record in Odoo's web client. Odoo 17 serves only "/web#..." (its "/odoo/..."
// paths answer 404); 18 and later the "/odoo/..." path, `odoo_path` after "/odoo/". `base` is
// trimmed already.
std::string record_url(const RowContext& ctx, std::string_view base, std::string_view model, std::int64_t id,
                       std::string_view odoo_path);
// "{base}/web#id={id}&model={model}&view_type=form": the record's form view on every series.
std::string form_url(std::string_view base, std::int64_t id, std::string_view model);

// ---- pieces shared by the row parsers ----

// "fila de {model} sin id" (upstream_error).
OdooError row_without_id(std::string_view model, bool transient);

// The Odoo UTC date-time in `field`, in the user's zone as RFC 3339.
std::optional<std::string> row_local_datetime(const Json& row, std::string_view field, const TimeZone& zone);

// created_at and last_activity from create_date and write_date in the user's zone; write_date
// as Odoo sent it.
void set_row_dates(SourceItem& item, const Json& row, const TimeZone& zone);

}  // namespace qv
