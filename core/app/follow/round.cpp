/*
 * Reads from Odoo the open work of the colleagues one connection follows and brings its
 * seguimiento_items rows in line. A round signs in, settles the user's roles and the counts of
 * unassigned work, then takes the sources one by one: probe the model, list the records, read
 * them, and keep the outcome in memory. The cache lock is not held during those reads, so the
 * settings may change meanwhile; the round checks them again before it stores anything and drops
 * itself when they differ. Only the last step, under one hold of the lock, records the failures,
 * clears the sources that dropped out and writes the results.
 */
#include "core/app/follow/round.h"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app/cache/catalogs.h"
#include "core/app/cache/db.h"
#include "core/app/follow/avatars.h"
#include "core/app/follow/cache.h"
#include "core/app/follow/purge.h"
#include "core/app/sync/activity_dues.h"
#include "core/app/sync/apply_round.h"
#include "core/app/sync/state.h"
#include "core/common/log.h"
#include "core/odoo/bootstrap.h"
#include "core/odoo/business.h"
#include "core/odoo/capabilities.h"
#include "core/odoo/read_source.h"
#include "core/odoo/roles.h"

namespace qv {

namespace {

// Together they bound a paged listing: at most 20 calls and 10,000 rows, before the manifest cap
// cuts it.
constexpr std::size_t ACTIVITY_PAGES = 20;
constexpr std::int64_t ACTIVITY_PAGE = 500;

// A round whose settings changed under it: neither done nor failed, and nothing written.
FollowReport dropped_round(const InstanceConfig& config) {
    logf("[seguimiento] {} · {}", config.monogram, FOLLOW_SETTINGS_CHANGED);
    FollowReport report;
    report.instance = config.instance;
    report.estado = SourceOutcome::saltada;
    return report;
}

// What one source gave in this round, held until write_results stores it. A source that failed,
// was cleared or was not due has none.
struct FollowResult {
    std::string key;  // the follow key
    SourceRead read;
    bool truncated = false;
};

// The rows of one manifest before any record is read; calls counts the searches that were
// answered, for the report.
struct Listing {
    std::vector<Json> rows;
    bool truncated = false;
    std::uint64_t calls = 0;
};

// Odoo answers false for an unset date, so anything but a text counts as empty, which sorts behind
// every real date in newest-first order.
std::string write_date_of(const Json& row) {
    auto it = row.find("write_date");
    return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::int64_t id_of(const Json& row) {
    return row_id(row).value_or(0);
}

// The followed records of one source as (id, write_date), newest first, capped.
OdooResult<Listing> list_manifest(OdooApi& api, const Source& source, const Domain& domain) {
    Listing out;
    const std::vector<std::string> fields = {"id", "write_date"};
    // These sources are paged by growing id, not by offset, so rows that come or go between calls
    // cannot shift a page. If the first page ends at id 700, the second asks for id > 700.
    if (source.follow_flag()) {
        std::int64_t last = 0;
        for (std::size_t page = 0; page < ACTIVITY_PAGES; ++page) {
            Domain paged = domain;
            push_term_int(paged, "id", ">", last);
            auto rows = api.search_read(source.model(), paged, fields,
                                        Json{{"order", "id asc"}, {"limit", ACTIVITY_PAGE}});
            if (!rows) return std::unexpected(rows.error());
            ++out.calls;
            // A short page does not end the walk, only an empty one does: 620 rows take three
            // calls, with 500, 120 and no rows.
            if (rows->empty()) break;
            std::optional<std::int64_t> largest;
            for (const Json& row : *rows)
                if (auto id = row.is_object() ? row_id(row) : std::nullopt)
                    largest = std::max(largest.value_or(*id), *id);
            // Without a readable id the lower bound cannot move, and the next call would bring the
            // same page again.
            if (!largest) break;
            last = *largest;
            for (Json& row : *rows) out.rows.push_back(std::move(row));
        }
    } else {
        // One row more than the cap is asked for: getting it is what shows that the list was cut.
        auto rows = api.search_read(
            source.model(), domain, fields,
            Json{{"order", "write_date desc, id desc"}, {"limit", std::int64_t{FOLLOW_MANIFEST_CAP + 1}}});
        if (!rows) return std::unexpected(rows.error());
        ++out.calls;
        out.rows = std::move(*rows);
    }
    // The paged rows arrive by id, so they need sorting before the cut. Comparing the dates as
    // text works because Odoo writes them year first at a fixed width; equal dates fall back to
    // the higher id, and rows that are not objects go last.
    std::stable_sort(out.rows.begin(), out.rows.end(), [](const Json& a, const Json& b) {
        const std::string wa = a.is_object() ? write_date_of(a) : "";
        const std::string wb = b.is_object() ? write_date_of(b) : "";
        if (wa != wb) return wa > wb;
        return (a.is_object() ? id_of(a) : 0) > (b.is_object() ? id_of(b) : 0);
    });
    // Cutting after the sort keeps the most recently written records, whichever way the rows were
    // fetched.
    out.truncated = out.rows.size() > FOLLOW_MANIFEST_CAP;
    if (out.truncated) out.rows.resize(FOLLOW_MANIFEST_CAP);
    return out;
}

// What the cache holds of one follow key: record id -> write_date. A record the manifest lists
// and the cache lacks (cleared with its source, or out of reach for a while) is read again
// whatever the cursor says; it may have come back unchanged.
sql::SqlResult<CachedWriteDates> followed_write_dates(sql::Connection& conn, std::string_view instance,
                                                      std::string_view key) {
    return read_write_dates(
        conn,
        "SELECT record_id, write_date, state FROM seguimiento_items WHERE instance = ?1 AND source = ?2",
        instance, key, false);
}

// Whether the roles let the user follow a source of this family.
bool family_allowed(Kind kind, const FollowGroups& roles) {
    // A project manager without other roles gets tasks and the default families but no tickets; a
    // helpdesk manager gets the reverse. Events are refused to everyone, administrators included,
    // and a refused family has its cached rows cleared by the round.
    switch (kind) {
        case Kind::task:
            return roles.project_manager || roles.system;
        case Kind::ticket:
            return roles.helpdesk_manager || roles.system;
        case Kind::event:
            return false;
        default:
            return roles.project_manager || roles.helpdesk_manager || roles.system;
    }
}

// The set drops duplicates and gives a stable ascending order. The user's own id is left out, as
// are zero and negative ones: personas 7, 3, 7, 0 with own id 3 give just 7. The answer may be
// empty.
std::vector<std::int64_t> followed_people(const FollowSettings& settings, std::int64_t own_uid) {
    std::set<std::int64_t> ids;
    for (std::int64_t id : settings.personas)
        if (id > 0 && id != own_uid) ids.insert(id);
    return {ids.begin(), ids.end()};
}

// The built-in sources go first and the order matters: changed_records looks for the activities'
// result when a business source comes up, and must find it already read. Business descriptors
// marked optional are not followed.
std::vector<SourceHandle> follow_sources(const Clock& clock) {
    std::vector<SourceHandle> out = builtin_sources();
    for (const auto& d : business_descriptors())
        if (d.follow_spec.mode != FollowMode::no_follow && !d.optional)
            out.push_back(wrap_business_descriptor(d, true, clock));
    return out;
}

// A row already there keeps its uid, instance, source, kind and record_id; the other twenty
// columns are replaced, also by null, so a due date removed in Odoo goes from the cache too.
constexpr std::string_view kUpsertFollowed = R"sql(INSERT INTO seguimiento_items (
             uid, instance, source, kind, record_id, title, subtitle, ref,
             due, starts_at, ends_at, all_day, priority, state, last_activity, created_at,
             actions, timer_running, url, meta, write_date, manifest_seen_at, responsables,
             company_id, company_name
         ) VALUES (
             ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16,
             ?17, ?18, ?19, ?20, ?21, ?22, ?23, ?24, ?25
         )
         ON CONFLICT(uid) DO UPDATE SET
             title = excluded.title, subtitle = excluded.subtitle, ref = excluded.ref,
             due = excluded.due, starts_at = excluded.starts_at, ends_at = excluded.ends_at,
             all_day = excluded.all_day, priority = excluded.priority, state = excluded.state,
             last_activity = excluded.last_activity, created_at = excluded.created_at,
             actions = excluded.actions, timer_running = excluded.timer_running, url = excluded.url,
             meta = excluded.meta, write_date = excluded.write_date,
             manifest_seen_at = excluded.manifest_seen_at, responsables = excluded.responsables,
             company_id = excluded.company_id, company_name = excluded.company_name)sql";

sql::SqlStatus write_followed(sql::Statement& upsert, const SourceItem& item, std::string_view instance,
                              std::string_view key, std::string_view stamp) {
    // One prepared statement serves every item, and SQLite refuses new values on a statement that
    // has run until it is reset.
    upsert.reset();
    std::optional<std::string> due;
    if (item.due) due = format_odoo_date(*item.due);
    std::optional<std::string> write_date;
    if (item.write_date) write_date = normalize_write_date(*item.write_date);
    std::optional<std::int64_t> company_id;
    std::optional<std::string> company_name;
    if (item.company) {
        company_id = item.company->id;
        company_name = item.company->name;
    }
    // The item is const and stays as read; the amounts are stripped from this copy before it is
    // stored.
    Json meta = item.meta;
    strip_amounts(meta);
    // The assignees get a column of their own beside meta. An item without the list stores an
    // empty one, never null.
    std::string responsables = "[]";
    if (auto it = meta.find("assignee_ids"); it != meta.end()) responsables = dump_or(*it, "[]");
    // The arguments follow ?1 to ?25 of kUpsertFollowed by position, so a column added there needs
    // its value at the same place here. The flags and the priority go in as integers.
    auto bound = upsert.bind_all(
        item.uid, instance, key, kind_name(item.kind), item.record_id, item.title, item.subtitle, item.ref,
        due, item.starts_at, item.ends_at, std::int64_t{item.all_day}, std::int64_t{item.priority},
        item_state_name(item.state), item.last_activity, item.created_at, actions_json(item.actions),
        std::int64_t{item.timer_running}, item.url, dump_or(meta, "{}"), write_date, stamp, responsables,
        company_id, company_name);
    if (!bound) return bound;
    return upsert.run();
}

// Bound parameters per statement, well under SQLite's limit.
constexpr std::size_t MANIFEST_CHUNK = 400;

// Stamps the listed records, including those that were not read again, so that the delete in
// write_results spares them. An id with no row changes nothing. With 900 ids it runs three
// updates, of 400, 400 and 100.
sql::SqlStatus mark_followed(sql::Connection& conn, std::string_view instance, std::string_view key,
                             std::string_view stamp, const std::vector<std::int64_t>& ids) {
    for (std::size_t start = 0; start < ids.size(); start += MANIFEST_CHUNK) {
        const std::size_t n = std::min(MANIFEST_CHUNK, ids.size() - start);
        std::string placeholders;
        for (std::size_t i = 0; i < n; ++i) placeholders += i ? ",?" : "?";
        auto stmt =
            conn.prepare(fmt::format("UPDATE seguimiento_items SET manifest_seen_at = ?1 "
                                     "WHERE instance = ?2 AND source = ?3 AND record_id IN ({})",
                                     placeholders));
        if (!stmt) return std::unexpected(stmt.error());
        if (auto b = stmt->bind_all(stamp, instance, key); !b) return b;
        // A bare ? takes the number after the highest one used before it in the text. As ?1 to ?3
        // come first, the ids begin at 4, and a full chunk ends at 403.
        for (std::size_t i = 0; i < n; ++i)
            if (auto b = stmt->bind(static_cast<int>(4 + i), ids[start + i]); !b) return b;
        if (auto r = stmt->run(); !r) return r;
    }
    return {};
}

// Everything the round read, in one transaction, with the records a later round must read again.
// Answers the rows deleted.
sql::SqlResult<std::uint64_t> write_results(sql::Connection& conn, const Clock& clock,
                                            std::string_view instance,
                                            const std::vector<FollowResult>& results,
                                            const std::vector<RereadMark>& rereads) {
    auto tx = sql::Transaction::begin(conn);
    if (!tx) return std::unexpected(tx.error());
    // Several sources can share a family, which is listed once. The catalog is written even when
    // nothing was cut, so an empty list replaces what an earlier round left.
    Json truncated = Json::array();
    for (const FollowResult& r : results) {
        const std::string family(kind_name(r.read.kind));
        if (r.truncated && std::find(truncated.begin(), truncated.end(), Json(family)) == truncated.end())
            truncated.push_back(family);
    }
    if (auto s = db::upsert_catalog(conn, instance, CATALOG_FOLLOW_TRUNCATED, dump_or(truncated, "[]")); !s)
        return std::unexpected(s.error());
    auto upsert = conn.prepare(kUpsertFollowed);
    if (!upsert) return std::unexpected(upsert.error());
    auto remove = conn.prepare(
        "DELETE FROM seguimiento_items WHERE instance = ?1 AND source = ?2 AND manifest_seen_at <> ?3");
    if (!remove) return std::unexpected(remove.error());
    auto source_ok = prepare_source_ok(conn);
    if (!source_ok) return std::unexpected(source_ok.error());

    std::uint64_t removed = 0;
    for (const FollowResult& r : results) {
        // The stamp tells this round's rows from older ones, so it must differ from those already
        // stored. Say 10, 11 and 12 are cached, the manifest lists 11 and 12, and only 12 was
        // read: the upsert stamps 12, mark_followed stamps 11, and the delete removes 10. Running
        // the delete before either step would remove rows that are still followed.
        const std::string stamp = next_write_stamp(clock);
        for (const SourceItem& item : r.read.items)
            if (auto w = write_followed(*upsert, item, instance, r.key, stamp); !w)
                return std::unexpected(w.error());
        if (auto m = mark_followed(conn, instance, r.key, stamp, r.read.manifest_ids); !m)
            return std::unexpected(m.error());
        remove->reset();
        if (auto b = remove->bind_all(instance, r.key, stamp); !b) return std::unexpected(b.error());
        if (auto d = remove->run(); !d) return std::unexpected(d.error());
        // changes() tells of the last statement that wrote, so it is read before record_source_ok
        // runs another.
        removed += static_cast<std::uint64_t>(conn.changes());
        // The cursor is saved in the same transaction as the rows; saved apart, it could move past
        // records that were never stored.
        if (auto ok = record_source_ok(*source_ok, instance, r.key, r.read.cursor, stamp); !ok)
            return std::unexpected(ok.error());
    }
    // These marks belong to sources that failed in this round, so the loop above has not touched
    // their rows.
    for (const RereadMark& mark : rereads)
        if (auto m = mark_for_reread(conn, "seguimiento_items", instance, mark.source, mark.ids); !m)
            return std::unexpected(m.error());
    if (auto c = tx->commit(); !c) return std::unexpected(c.error());
    return removed;
}

}  // namespace

// A source counts as a business one when a descriptor has its key. The round reads these only when
// they are due or have changed records, the others every time.
bool is_business_source(const Source& source) {
    return descriptor_by_key(source.key()) != nullptr;
}

// Decides from the settings and the cached roles alone, without calling Odoo. Unknown roles and
// roles that allow nothing both answer nullopt, so a caller that must tell them apart has to read
// the roles itself. The last two flags of the scope are false whatever the settings say; the round
// builds its own scope for each source.
std::optional<FollowScope> follow_round_scope(const InstanceConfig& config, std::int64_t own_uid,
                                              Cache& cache) {
    if (!config.seguimiento.is_active()) return std::nullopt;
    std::optional<FollowGroups> roles;
    {
        auto locked = cache.lock();
        roles = db::read_roles(locked.conn(), config.instance);
    }
    // The same rights as the round's: an administrator follows every family too.
    if (!roles || !(roles->project_manager || roles->helpdesk_manager || roles->system)) return std::nullopt;
    return FollowScope{followed_people(config.seguimiento, own_uid), own_uid, false, false};
}

// Builds the client from the connection's settings and its key and leaves the round to
// follow_sync_instance_with_client. When no client can be built, it fails before the cache is
// touched.
Result<FollowReport> follow_sync_instance(Cache& cache, const InstanceConfig& config,
                                          const KeyFetcher& fetch_key, const FollowRoundHooks& hooks,
                                          const Clock& clock) {
    auto client =
        connection_client(config.instance, config.base_url, config.db, config.login, fetch_key, clock);
    if (!client) {
        // The follow-up's failures carry no credential mark: they never stop the sync loop.
        Error e = client.error();
        if (std::string_view(e.message).starts_with(CREDENTIAL_PREFIX))
            e.message.erase(0, CREDENTIAL_PREFIX.size());
        return std::unexpected(std::move(e));
    }
    return follow_sync_instance_with_client(cache, config, **client, hooks, clock);
}

namespace {

// One pass from sign-in to report. Trouble with the sign-in, the roles or the cache fails the
// whole round, while trouble with one source is noted in the report and the next one goes on.
// sign_in asks for a new sign-in instead of the kept one.
Result<FollowReport> follow_round_once(Cache& cache, const InstanceConfig& config, OdooClient& client,
                                       const FollowRoundHooks& hooks, const Clock& clock, bool sign_in) {
    const std::string& instance = config.instance;
    const FollowSettings& ajuste = config.seguimiento;
    FollowReport report;
    report.instance = instance;

    auto boot = connection_bootstrap(client, clock, sign_in);
    // The code goes with the text: the follow-up view says why (a refused key, an Odoo out of reach).
    if (!boot) return std::unexpected(to_error(boot.error()));
    // Another database answering at this address must not have its colleagues' work filed here.
    if (!same_database(boot->db, config.db))
        return std::unexpected(other_database_error(boot->base_url, boot->db, config.db, "no se sigue"));
    // The id comes from the session that answered, not from config.uid.
    const std::int64_t own_uid = boot->uid;

    std::optional<FollowGroups> roles;
    {
        auto locked = cache.lock();
        roles = db::read_roles(locked.conn(), instance);
    }
    if (!roles) {
        // A check that failed is not a "no": nothing is stored and the round fails.
        auto asked = manager_groups(client, own_uid);
        if (!asked) return std::unexpected(to_error(asked.error()));
        report.calls += 3;
        roles = *asked;
        auto locked = cache.lock();
        // The answer belongs to the login the round signed in with, which may have been replaced.
        if (hooks.still_current && !hooks.still_current(ajuste)) return dropped_round(config);
        (void)db::catalog_upsert(locked.conn(), instance, *roles);
    }
    // Having no manager role is an answer, not a failure: the instance's follow-up data goes and
    // the round ends as sin_permiso. The settings are checked with the cache lock already held, so
    // no other holder of it can write between the check and the purge.
    if (!roles->project_manager && !roles->helpdesk_manager && !roles->system) {
        auto locked = cache.lock();
        if (hooks.still_current && !hooks.still_current(ajuste)) return dropped_round(config);
        (void)follow_purge_instance(locked.conn(), instance);
        report.estado = SourceOutcome::sin_permiso;
        return report;
    }

    const std::vector<std::int64_t> people = followed_people(ajuste, own_uid);
    UnassignedCounts unassigned;
    // Without this setting the map stays empty and no source is asked for unassigned work.
    if (ajuste.sin_responsable) {
        std::optional<UnassignedCounts> stored;
        {
            auto locked = cache.lock();
            stored = db::read_unassigned_counts(locked.conn(), instance);
        }
        // Counts already stored are used as they are. Otherwise they are asked of Odoo with the
        // lock released, which is why the settings are checked again before saving.
        if (stored) {
            unassigned = std::move(*stored);
        } else {
            auto [counts, calls] = count_unassigned(client, clock);
            report.calls += calls;
            unassigned = std::move(counts);
            auto locked = cache.lock();
            if (hooks.still_current && !hooks.still_current(ajuste)) return dropped_round(config);
            (void)db::save_follow_unassigned(locked.conn(), instance, unassigned);
        }
    }

    std::map<std::string, std::string> cursors;
    std::set<std::string, std::less<>> settled;
    std::map<std::string, CachedWriteDates> cached;
    ActivityRecords activity_records;  // of the followed activities the cache holds
    const std::vector<SourceHandle> sources = follow_sources(clock);
    {
        // One snapshot of the cache before the first source is read, so that later comparisons see
        // the state the round began with. Cursors, settled sources or activity records that cannot
        // be read count as none.
        auto locked = cache.lock();
        activity_records =
            cached_activity_records(locked.conn(), "seguimiento_items", instance, follow_key("activity"))
                .value_or(ActivityRecords{});
        cursors = db::sync_cursors(locked.conn(), instance).value_or(std::map<std::string, std::string>{});
        settled = sources_settled(locked.conn(), instance).value_or(std::set<std::string, std::less<>>{});
        for (const SourceHandle& source : sources) {
            if (source->is_extra()) continue;
            const std::string fkey = follow_key(source->key());
            // Unlike the reads above, an error here ends the round: an empty map would pass for a
            // source with nothing cached.
            auto rows = followed_write_dates(locked.conn(), instance, fkey);
            if (!rows) return std::unexpected(to_error(rows.error()));
            cached.insert_or_assign(fkey, std::move(*rows));
        }
    }

    const RowContext ctx{instance, boot->base_url, boot->zone, client.server_series()};
    const ReadSettings settings;
    // Each source ends in one of four ways. In cleared, its rows are deleted; in results, they are
    // brought up to date; in failed, they stay and the error is recorded; one that is not due is
    // in none of them, and its rows and cursor stay as they are.
    std::vector<std::string> cleared;
    std::vector<FollowResult> results;
    std::vector<std::pair<std::string, std::string>> failed;  // (follow key, error kind)
    ReadRights rights(client);                                // asked only after a refusal
    // The records whose followed activities changed in this round: the activities are read before
    // the business sources whose due Odoo computes from them.
    std::optional<RecordsByModel> touched;
    // Answers the record ids of a business source to be read whatever its cursor or schedule says.
    // If this round's activities changed on record 42 and an earlier round left 57 marked, it
    // answers 42 and 57. Other sources, and those whose due does not depend on activities, get an
    // empty set.
    const auto changed_records = [&](const Source& source) -> std::set<std::int64_t> {
        const BusinessDescriptor* d = descriptor_by_key(source.key());
        if (!d || !due_follows_activities(*d, true)) return {};
        // Worked out once, at the first source that needs it, and shared by the rest. When the
        // activities gave no result in this round, it stays empty and only the stored marks count.
        if (!touched) {
            touched.emplace();
            const std::string akey = follow_key("activity");
            for (const FollowResult& r : results)
                if (r.key == akey)
                    *touched = records_with_changed_activities(r.read, cached[akey], activity_records);
        }
        // The changes are grouped by model, not by source, so descriptors over the same model get
        // the same ids.
        std::set<std::int64_t> ids;
        if (const auto it = touched->find(d->model); it != touched->end()) ids = it->second;
        // Those a round could not read since their activities changed are read with them.
        auto locked = cache.lock();
        auto marked =
            marked_for_reread(locked.conn(), "seguimiento_items", instance, follow_key(source.key()));
        if (marked) ids.insert(marked->begin(), marked->end());
        return ids;
    };
    // Records of a source not read this round whose due moved: read by a later round.
    std::vector<RereadMark> rereads;
    for (const SourceHandle& source : sources) {
        if (source->is_extra()) continue;
        const std::string fkey = follow_key(source->key());
        if (!family_allowed(source->kind(), *roles)) {
            cleared.push_back(fkey);
            continue;
        }
        // Unassigned work is asked for only when the setting is on and the counts hold something
        // for this source; a source absent from them is read for the followed people alone.
        const auto count = unassigned.find(std::string(source->key()));
        const bool with_unassigned = ajuste.sin_responsable && count != unassigned.end() && count->second;
        const FollowScope scope{people, own_uid, ajuste.delegado, with_unassigned};
        auto follow_domain = source->follow_domain(scope);
        if (!follow_domain) {
            cleared.push_back(fkey);
            continue;
        }
        // A record whose activities changed is read now, due or not, as the user's own round does.
        std::set<std::int64_t> reread = changed_records(*source);
        // The lock lasts for this block only and is free again before the probe calls Odoo.
        if (is_business_source(*source) && reread.empty()) {
            auto locked = cache.lock();
            if (!db::source_due(locked.conn(), instance, fkey, clock.now())) continue;
        }
        ModelProbe probe = probe_source_model(own_uid, client, *source);
        report.calls += 1;
        if (probe.status == ProbeStatus::unavailable) {
            cleared.push_back(fkey);
            continue;
        }
        // A probe that got no answer says nothing about the model: the rows stay until it does.
        if (probe.status == ProbeStatus::failed) {
            // The activities' new state is stored by this same round, so the next comparison would
            // no longer show these records as changed. The mark is what carries them over.
            if (!reread.empty()) rereads.push_back(RereadMark{fkey, std::move(reread)});
            const OdooError error =
                probe.error.value_or(odoo_error(ErrorKind::upstream_error, "sondeo sin respuesta"));
            failed.emplace_back(fkey, std::string(error_kind_name(error.kind)));
            report.failures.push_back(fmt::format("{}: {}", source->key(), error_kind_name(error.kind)));
            continue;
        }
        // The follow terms say whose work it is, the added ones that it is still open. Those are
        // built from the probed fields, so the probe has to come before the listing.
        Domain domain = std::move(*follow_domain);
        extend_domain(domain, source->open_domain(&probe.fields));
        auto listing = list_manifest(client, *source, domain);
        // A listing error is carried into read, so that a failed listing and a failed read take
        // the same path below.
        OdooResult<SourceRead> read = listing ? OdooResult<SourceRead>() : std::unexpected(listing.error());
        if (listing) {
            ReadInput input;
            // The ids are collected first because the rows are moved into the input right after. A
            // row without a readable id is left out of them.
            for (const Json& row : listing->rows)
                if (auto id = row.is_object() ? row_id(row) : std::nullopt) input.manifest_ids.push_back(*id);
            input.manifest_rows = std::move(listing->rows);
            input.fields = &probe.fields;
            if (auto c = cursors.find(fkey); c != cursors.end()) input.cursor = c->second;
            input.calls = listing->calls;
            input.cached = &cached[fkey];
            input.closes_second = settled.contains(fkey);
            // Copied, not moved: if the read fails, the same ids are still needed for the reread
            // mark.
            input.reread = reread;
            read = read_source(client, *source, ctx, settings, std::move(input));
        }
        if (!read) {
            note_answer(client, read.error(), source->model());
            // The model went away since its fields were learned, as a probe would have found it.
            if (read.error().kind == ErrorKind::model_missing) {
                cleared.push_back(fkey);
                continue;
            }
            // Refused: a model out of reach clears as a missing one does; records a rule or a lost
            // company keep away are a failure to retry (a lost company drops the sign-in too).
            if (read.error().kind == ErrorKind::access_error &&
                rights.out_of_reach(source->model(), report.calls)) {
                cleared.push_back(fkey);
                continue;
            }
            // The source goes into failed and not into cleared, so its cached rows stay for a
            // later round to renew.
            failed.emplace_back(fkey, std::string(error_kind_name(read.error().kind)));
            report.failures.push_back(
                fmt::format("{}: {}", source->key(), error_kind_name(read.error().kind)));
            if (!reread.empty()) rereads.push_back(RereadMark{fkey, std::move(reread)});
            continue;
        }
        report.calls += read->calls;
        // The rows of the listing were moved away, but its truncated flag is still valid.
        results.push_back({fkey, std::move(*read), listing->truncated});
    }

    {
        auto locked = cache.lock();
        // Settings changed while the round read: what it read follows the old ones, and even its
        // failures would leave rows behind for a connection that may just have been switched off.
        if (hooks.still_current && !hooks.still_current(ajuste)) return dropped_round(config);
        // Recorded per follow key, so one failing source does not mark the others. An error in
        // recording it is ignored, and the results are still written.
        for (const auto& [fkey, kind] : failed)
            (void)record_sync_failure(locked.conn(), clock, instance, fkey, kind);
        // These deletes run before write_results opens its transaction, so they stand even if that
        // fails. A cleared source also loses its recorded failures, which would otherwise outlast
        // the rows they speak of.
        auto remove = locked->prepare("DELETE FROM seguimiento_items WHERE instance = ?1 AND source = ?2");
        if (!remove) return std::unexpected(to_error(remove.error()));
        for (const std::string& fkey : cleared) {
            remove->reset();
            if (auto b = remove->bind_all(instance, fkey); !b) return std::unexpected(to_error(b.error()));
            if (auto r = remove->run(); !r) return std::unexpected(to_error(r.error()));
            report.removed += static_cast<std::uint64_t>(locked->changes());
            if (auto r = clear_source_failures(locked.conn(), instance, fkey); !r)
                return std::unexpected(to_error(r.error()));
        }
        auto removed = write_results(locked.conn(), clock, instance, results, rereads);
        if (!removed) return std::unexpected(to_error(removed.error()));
        report.removed += *removed;
        // Comes last, so a round that could not store its results is not marked as completed. A
        // round in which single sources failed still is: their errors are kept under their own
        // keys.
        if (auto r = record_round_ok(locked.conn(), instance, FOLLOW_ROUND_SOURCE); !r)
            return std::unexpected(to_error(r.error()));
    }

    report.estado = SourceOutcome::hecha;
    // Counts the items read in this round, not the rows the cache holds; records that were only
    // listed are not among them.
    for (const FollowResult& r : results) report.items += r.read.items.size();
    // Runs once the work is stored and the lock released. A failure is added to the report but
    // leaves estado at hecha. A round given no still_current hook counts as current throughout.
    AvatarOutcome avatars = avatar_step(cache, client, instance, config.monogram, ajuste.personas,
                                        [&] { return !hooks.still_current || hooks.still_current(ajuste); });
    report.calls += avatars.calls;
    if (avatars.failure) report.failures.push_back(std::move(*avatars.failure));
    logf("[seguimiento] {} · {} ítems · {} borrados · {} llamadas{}", config.monogram, report.items,
         report.removed, report.calls,
         report.failures.empty() ? std::string()
                                 : fmt::format(" · fallos: {}", fmt::join(report.failures, ", ")));
    return report;
}

}  // namespace

Result<FollowReport> follow_sync_instance_with_client(Cache& cache, const InstanceConfig& config,
                                                      OdooClient& client, const FollowRoundHooks& hooks,
                                                      const Clock& clock) {
    // The sign-in the sync rounds keep for this connection; a round whose answers showed it stale
    // runs again on a new one.
    const bool kept = has_kept_session(client);
    auto report = follow_round_once(cache, config, client, hooks, clock, false);
    // Only a sign-in that was kept before the round and is gone after it leads to a second run, so
    // there are never more than two. The second report, or its error, replaces the first; what the
    // first run stored stays until the second writes over it.
    if (kept && !has_kept_session(client))
        report = follow_round_once(cache, config, client, hooks, clock, true);
    return report;
}

}  // namespace qv
