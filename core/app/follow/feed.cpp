/*
 * Builds the JSON body of the follow-up view from the open items of followed colleagues.
 * follow_feed_body copies the settings under the config lock, then reads what it needs under one
 * hold of the cache lock, and does the scoring, filtering, grouping and writing after letting it
 * go. Names, pictures and other side lookups shrink to less or nothing on an error; only a failure
 * to read the items fails the answer. Scoring inputs, entries and the uid index all refer to an
 * item by its position in `rows`, so that vector must not change once they are built.
 */
#include "core/app/follow/feed.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "core/app/cache/catalogs.h"
#include "core/app/feed/feed_json.h"
#include "core/app/feed/group.h"
#include "core/app/feed/inputs.h"
#include "core/app/feed/meta.h"
#include "core/app/follow/cache.h"
#include "core/app/follow/purge.h"
#include "core/common/error_code.h"
#include "core/common/json_bounded.h"
#include "core/common/json_write.h"
#include "core/odoo/readers.h"

namespace qv {

namespace {

// The river's 18 columns, then the row's responsible people.
constexpr std::string_view kFollowRows =
    "SELECT s.uid, s.kind, s.title, s.subtitle, s.ref, ins.monogram, s.due, s.starts_at, s.ends_at,\n"
    "       s.priority, s.last_activity, s.created_at, s.timer_running, s.meta, ins.color, s.instance,\n"
    "       s.company_id, s.company_name, s.actions, s.responsables\n"
    "  FROM seguimiento_items s JOIN instances ins ON ins.id = s.instance\n"
    " WHERE s.state = 'open'";

// A copy of the settings the feed needs, so that the config lock can be released before the cache
// lock is taken.
struct Connection {
    std::string instance;
    FollowSettings ajuste;
};

using PersonKey = std::pair<std::string, std::int64_t>;

struct FollowRow {
    FeedRowRecord row;
    std::vector<std::int64_t> responsables;  // empty: nobody is responsible
};

// A JSON array of integers; anything else reads as nobody.
std::vector<std::int64_t> responsables_of(const std::optional<std::string>& text) {
    if (!text) return {};
    auto parsed = parse_json_bounded(*text);
    if (!parsed || !parsed->is_array()) return {};
    const Json& value = *parsed;
    std::vector<std::int64_t> out;
    for (const Json& v : value) {
        // An integer above INT64_MAX is still an integer to the JSON library, and reading it as
        // signed would turn 9223372036854775808 into a negative id. One such element, or one that
        // is no integer, empties the whole list.
        if (!v.is_number_integer() ||
            (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
            return {};
        out.push_back(v.get<std::int64_t>());
    }
    return out;
}

sql::SqlResult<FollowRow> follow_row(const sql::Statement& stmt) {
    std::optional<std::string_view> meta_text;
    // The raw meta text comes back through the second argument, so that it can be filtered here
    // before it becomes part of the record.
    auto view = feed_item_view(stmt, meta_text);
    if (!view) return std::unexpected(view.error());
    // Amounts of a colleague's documents never reach the panel, whatever an older round stored.
    if (meta_text) {
        // Bounded: writing a deeper value back out recurses once per level. A text that does not
        // read shows no meta, so no amount slips through either.
        if (auto meta = parse_json_bounded(*meta_text)) {
            // The amounts go before the conversion, so the feed's meta is made from JSON that no
            // longer holds them.
            strip_amounts(*meta);
            view->meta = feed_meta_of(*meta);
        } else {
            view->meta = FeedMeta{};
        }
    }
    // Columns count from 0: 0 to 17 are the feed's, 18 is actions and 19 is responsables. A column
    // added to kFollowRows ahead of it moves this number.
    auto responsables = stmt.opt_text(19);
    if (!responsables) return std::unexpected(responsables.error());
    FollowRow out;
    out.row = feed_row_record(std::move(*view));
    out.responsables = responsables_of(*responsables);
    return out;
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// One connection with a successful round is enough for true; the others are not looked at. Errors
// read as false.
bool follow_synced(sql::Connection& conn) {
    auto stmt =
        conn.prepare("SELECT EXISTS(SELECT 1 FROM sync_state WHERE source = ?1 AND last_ok_at IS NOT NULL)");
    if (!stmt || !stmt->bind(1, FOLLOW_ROUND_SOURCE)) return false;
    auto row = stmt->step();
    if (!row || !*row) return false;
    return stmt->int64(0).value_or(0) == 1;
}

// An error gives an empty map, and the people list then shows "#" and the id in place of names.
std::map<PersonKey, std::string> people_names(sql::Connection& conn) {
    std::map<PersonKey, std::string> out;
    auto people = people_query(conn);
    if (!people) return out;
    for (PersonRecord& p : *people) out.try_emplace({p.instance, p.user_id}, std::move(p.name));
    return out;
}

std::map<PersonKey, std::string> avatars(sql::Connection& conn) {
    std::map<PersonKey, std::string> out;
    auto stmt = conn.prepare("SELECT instance FROM catalogs WHERE name = ?1");
    if (!stmt || !stmt->bind(1, CATALOG_FOLLOW_AVATARS)) return out;
    // The connections are collected first, and catalog_fresh then runs a statement of its own for
    // each. The age it returns is ignored here, so old pictures are still shown.
    std::vector<std::string> instances;
    for (;;) {
        auto row = stmt->step();
        if (!row || !*row) break;
        if (auto instance = stmt->text(0)) instances.push_back(std::move(*instance));
    }
    for (const std::string& instance : instances) {
        auto fresh = catalog_fresh(conn, instance);
        if (!fresh) continue;
        // People stored without a picture stay out of the map and get a null avatar in the answer.
        for (auto& [id, avatar] : fresh->first)
            if (avatar) out.try_emplace({instance, id}, std::move(*avatar));
    }
    return out;
}

std::map<std::string, std::string> monograms(sql::Connection& conn) {
    std::map<std::string, std::string> out;
    auto stmt = conn.prepare("SELECT id, monogram FROM instances");
    if (!stmt) return out;
    for (;;) {
        auto row = stmt->step();
        // An error while stepping ends the loop like the last row does, and what was gathered so
        // far is returned.
        if (!row || !*row) break;
        auto id = stmt->text(0);
        auto monogram = stmt->text(1);
        if (id && monogram) out.try_emplace(std::move(*id), std::move(*monogram));
    }
    return out;
}

// The kinds whose download was cut at its cap, of the connections the instance filter keeps.
std::vector<std::string> truncated_kinds(sql::Connection& conn,
                                         const std::vector<std::string>& instance_filter) {
    std::vector<std::string> out;
    auto stmt = conn.prepare("SELECT instance, payload FROM catalogs WHERE name = ?1");
    if (!stmt || !stmt->bind(1, CATALOG_FOLLOW_TRUNCATED)) return out;
    for (;;) {
        auto row = stmt->step();
        if (!row || !*row) break;
        auto instance = stmt->text(0);
        auto payload = stmt->text(1);
        if (!instance || !payload) continue;
        // An empty filter means no restriction, here as in the other instance filter tests.
        if (!instance_filter.empty() && !contains(instance_filter, *instance)) continue;
        auto parsed = parse_json_bounded(*payload);
        if (!parsed) continue;
        const Json& kinds = *parsed;
        // One element that is not a string discards this connection's whole list; the other
        // connections still count.
        if (!kinds.is_array() ||
            !std::all_of(kinds.begin(), kinds.end(), [](const Json& k) { return k.is_string(); }))
            continue;
        // A kind cut in two connections is named once, in the order first met.
        for (const Json& k : kinds)
            if (!contains(out, k.get_ref<const std::string&>())) out.push_back(k.get<std::string>());
    }
    return out;
}

// Why the follow-up is not up to date: the code of the latest round or source of an active
// connection that failed since it last went through, or nothing. A failure of a connection the
// instance filter leaves out is not this view's.
std::optional<std::string> follow_failure(sql::Connection& conn,
                                          const std::vector<std::string>& instance_filter,
                                          const std::function<bool(std::string_view)>& is_active) {
    // The pattern takes in the round marker as well as the sources. The newest attempt comes
    // first, and the source name settles ties so that equal times give the same answer on each
    // call.
    auto stmt = conn.prepare(
        "SELECT instance, last_error_code FROM sync_state WHERE source LIKE 'follow:%' AND failure_count > 0 "
        "ORDER BY last_attempt_at DESC, source");
    if (!stmt) return std::nullopt;
    for (;;) {
        auto row = stmt->step();
        if (!row || !*row) break;
        auto instance = stmt->text(0);
        // Passes over failures left by a connection that is now switched off or no longer
        // configured.
        if (!instance || !is_active(*instance)) continue;
        if (!instance_filter.empty() && !contains(instance_filter, *instance)) continue;
        auto code = stmt->opt_text(1);
        // A code the page cannot word is said as a plain failure.
        if (code && *code && error_code_from_name(**code)) return **code;
        return std::string(error_code_name(ErrorCode::failed));
    }
    return std::nullopt;
}

// One choice in the page's list of people: a followed person or, with `unassigned` set, the entry
// for items nobody is responsible for, which has user id 0 and an empty name.
struct Persona {
    std::string instance;
    std::int64_t user_id = 0;
    std::string name;
    std::string monogram;
    std::optional<std::string> avatar;
    bool unassigned = false;
};

void put_text_list(std::string& out, const std::vector<std::string>& list) {
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) out += ',';
        append_json_string(out, list[i]);
    }
    out += ']';
}

// The avatar key is written even without a picture, as null, whereas unassigned appears only when
// true.
void put_personas(std::string& out, const std::vector<Persona>& personas) {
    out += '[';
    for (std::size_t i = 0; i < personas.size(); ++i) {
        const Persona& p = personas[i];
        if (i) out += ',';
        out += "{\"instance\":";
        append_json_string(out, p.instance);
        out += ",\"userId\":";
        append_json_integer(out, p.user_id);
        out += ",\"name\":";
        append_json_string(out, p.name);
        out += ",\"monogram\":";
        append_json_string(out, p.monogram);
        out += ",\"avatar\":";
        if (p.avatar) {
            append_json_string(out, *p.avatar);
        } else {
            out += "null";
        }
        if (p.unassigned) out += ",\"unassigned\":true";
        out += '}';
    }
    out += ']';
}

// The defaults are a valid answer by themselves: with no active connection, only `synced` is
// filled in before it is sent as "apagado".
struct Answer {
    bool active = false;
    feed::GroupedFeed grouped;
    std::vector<Persona> personas;
    std::vector<std::string> truncated;
    std::vector<feed::Company> companies;
    bool synced = false;
    std::optional<std::string> failure;
};

std::string respond(const Answer& a) {
    std::string out;
    out += "{\"estado\":";
    append_json_string(out, a.active ? "activo" : "apagado");
    out += ",\"groups\":";
    feed::serialize_groups(out, a.grouped.groups);
    out += ",\"dormant\":";
    feed::serialize_dormant(out, a.grouped.dormant);
    out += ",\"horizon_days\":";
    append_json_integer(out, a.grouped.horizon_days);
    out += ",\"personas\":";
    put_personas(out, a.personas);
    out += ",\"truncated\":";
    put_text_list(out, a.truncated);
    out += ",\"companies\":";
    feed::serialize_companies(out, a.companies);
    out += ",\"models\":";
    feed::serialize_models(out, a.grouped.models);
    out += ",\"synced\":";
    out += a.synced ? "true" : "false";
    // The key is left out when nothing failed, so its presence alone tells the page that there is
    // a problem.
    if (a.failure) {
        out += ",\"failure\":{\"code\":";
        append_json_string(out, *a.failure);
        out += ",\"params\":{}}";
    }
    out += '}';
    return out;
}

// Whether a row passes the instance, company and person filters.
bool row_passes(const FollowRow& r, const std::vector<std::string>& instance_filter,
                const std::vector<feed::FiltroCompania>& company_filter,
                const std::vector<FiltroPersona>& people) {
    const std::string& instance = r.row.instance;
    if (!instance_filter.empty() && !contains(instance_filter, instance)) return false;
    // Stays empty for a row without company, which pasa_companias judges by its connection alone.
    std::optional<std::int64_t> company_id;
    if (r.row.company) company_id = r.row.company->id;
    if (!feed::pasa_companias(company_filter, instance, company_id)) return false;
    if (people.empty()) return true;
    // The connection is part of the match, since the same user id can belong to different people
    // in two Odoo databases.
    auto named = [&](std::int64_t id) {
        return std::find(people.begin(), people.end(), FiltroPersona{instance, id}) != people.end();
    };
    // User id 0 in the filter asks for items without a responsible person; it is the id that the
    // unassigned entry of the people list carries.
    if (r.responsables.empty()) return named(0);
    return std::any_of(r.responsables.begin(), r.responsables.end(), named);
}

// Adds the responsible people to rows that grouping has already placed, going down into folded
// rows as well. `at` leads from a row's uid to its position in `follow`; a row whose uid is not
// there stays unchanged.
void mark_rows(std::vector<feed::FeedRow>& rows, const std::unordered_map<std::string_view, std::size_t>& at,
               const std::vector<FollowRow>& follow, const std::map<PersonKey, std::string>& names) {
    for (feed::FeedRow& row : rows) {
        mark_rows(row.folded, at, follow, names);
        auto it = at.find(row.item->uid);
        if (it == at.end()) continue;
        const FollowRow& r = follow[it->second];
        row.responsables.clear();
        // Only people with a cached name are added, so the list can be empty although somebody is
        // responsible. `unassigned` is therefore taken from the ids and not from this list.
        for (std::int64_t id : r.responsables)
            if (auto name = names.find({r.row.instance, id}); name != names.end())
                row.responsables.push_back({r.row.instance, id, name->second});
        row.unassigned = r.responsables.empty();
    }
}

}  // namespace

Result<std::string> follow_feed_body(Cache& cache, ConfigState& config, const FollowFeedArgs& args,
                                     const Clock& clock) {
    std::vector<Connection> connections;
    {
        auto settings = config.lock();
        for (const InstanceConfig& c : settings->instances)
            connections.push_back({c.instance, c.seguimiento});
    }
    // Counts all configured connections, including those whose follow-up is off.
    const bool multi = connections.size() >= 2;
    auto is_active = [&](std::string_view instance) {
        return std::any_of(connections.begin(), connections.end(), [&](const Connection& c) {
            return c.instance == instance && c.ajuste.is_active();
        });
    };
    std::vector<std::string> requested_instances;
    // Ids that match no configured connection are dropped before they can reach the instance
    // filter.
    if (args.instances)
        for (const std::string& id : *args.instances)
            if (std::any_of(connections.begin(), connections.end(),
                            [&](const Connection& c) { return c.instance == id; }))
                requested_instances.push_back(id);
    const feed::FeedClock now = feed::unix_now_secs(args.tz_offset_secs, clock);
    const bool date_order = orden_rio_value(&config) == OrdenRio::fecha;

    Answer answer;
    std::vector<FollowRow> rows;
    std::map<PersonKey, std::string> names;
    std::map<PersonKey, std::string> avatar_of;
    std::map<std::string, std::string> monogram_of;
    std::vector<std::string> offering_nobody;
    std::vector<std::string> instance_filter;
    std::vector<feed::FiltroCompania> company_filter;
    TimerlessModels timerless;
    {
        auto locked = cache.lock();
        sql::Connection& conn = locked.conn();
        // Switching the follow-up off leaves nothing behind, even before the next round.
        for (const Connection& c : connections)
            if (!c.ajuste.is_active()) (void)follow_purge_instance(conn, c.instance);
        answer.synced = follow_synced(conn);
        if (std::none_of(connections.begin(), connections.end(),
                         [](const Connection& c) { return c.ajuste.is_active(); }))
            return respond(answer);
        answer.active = true;

        names = people_names(conn);
        avatar_of = avatars(conn);
        monogram_of = monograms(conn);

        auto stmt = conn.prepare(kFollowRows);
        // From here on an error goes back to the caller: without the items there is no view to
        // show, while a missing name or picture only makes it poorer.
        if (!stmt) return std::unexpected(to_error(stmt.error()));
        auto read = collect_rows(*stmt, follow_row);
        if (!read) return std::unexpected(to_error(read.error()));
        // Needed besides the purge above, whose result is ignored and which covers configured
        // connections only: rows of a connection that is gone from the settings are held back
        // here.
        for (FollowRow& r : *read)
            if (is_active(r.row.instance)) rows.push_back(std::move(r));

        // The set drops repeats and puts the companies in order. It is built before any filter
        // applies, so choosing one company does not take the others off the list.
        std::set<feed::Company> companies;
        for (const FollowRow& r : rows)
            if (r.row.company) companies.insert({r.row.company->label, r.row.instance, r.row.company->id});
        answer.companies.assign(companies.begin(), companies.end());
        company_filter = feed::effective_company_filter(
            args.companies.value_or(std::vector<feed::FiltroCompania>{}), answer.companies);
        // Takes the company filter as input, so it has to come after it; the lookups below then
        // depend on the result.
        instance_filter = feed::effective_instance_filter(requested_instances, company_filter);

        answer.truncated = truncated_kinds(conn, instance_filter);
        answer.failure = follow_failure(conn, instance_filter, is_active);
        timerless = db::read_timerless_models(conn);
        // offers_unassigned needs the cache connection, so its answers are kept for the people
        // list, which is built after the lock is released.
        for (const Connection& c : connections)
            if (db::offers_unassigned(conn, c.instance, c.ajuste)) offering_nobody.push_back(c.instance);
    }

    // With a single connection there is nothing to tell apart, so the monogram stays empty.
    auto monogram = [&](const std::string& instance) {
        if (!multi) return std::string();
        auto it = monogram_of.find(instance);
        return it == monogram_of.end() ? std::string() : it->second;
    };
    // The list comes from the settings and not from the rows, so a followed person without open
    // items appears too. The person filter is not applied to it, which keeps the other people
    // available to choose.
    for (const Connection& c : connections) {
        if (!c.ajuste.is_active()) continue;
        if (!instance_filter.empty() && !contains(instance_filter, c.instance)) continue;
        for (std::int64_t id : c.ajuste.personas) {
            Persona p{c.instance, id, {}, monogram(c.instance), std::nullopt, false};
            auto name = names.find({c.instance, id});
            // Without a cached name, user 17 is shown as "#17".
            p.name = name != names.end() ? name->second : fmt::format("#{}", id);
            if (auto avatar = avatar_of.find({c.instance, id}); avatar != avatar_of.end())
                p.avatar = avatar->second;
            answer.personas.push_back(std::move(p));
        }
        if (contains(offering_nobody, c.instance))
            answer.personas.push_back({c.instance, 0, {}, monogram(c.instance), std::nullopt, true});
    }

    // Choices that belong to a hidden connection are dropped. If only connection A is shown and
    // the one person chosen is from B, keeping that choice would reject all of A's rows; with the
    // list empty, row_passes lets them through.
    std::vector<FiltroPersona> people;
    for (const FiltroPersona& f : args.filtro)
        if (instance_filter.empty() || contains(instance_filter, f.instance)) people.push_back(f);

    // The people, the truncated kinds and the failure are already filled in, so a view without
    // items still tells who is followed and why it may be out of date.
    if (rows.empty()) {
        answer.companies.clear();
        return respond(answer);
    }

    // Colleagues' work is scored on its own terms: neither the user's marks nor the river's
    // amount weighting apply to it.
    std::vector<scoring::ScoringInput> inputs;
    std::vector<feed::FeedItem> entries;
    inputs.reserve(rows.size());
    entries.reserve(rows.size());
    // The keys are views into the uids of the shared entries, so `entries` must outlive this map.
    // Growth of that vector does no harm, because the entries themselves stay where they are.
    std::unordered_map<std::string_view, std::size_t> at;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        FeedEntry built = serialize_feed_item(rows[i].row, now.now, now.tz_offset);
        // Has to be set now, as the entry becomes const once it is shared.
        built.no_timer = lacks_timer(timerless, rows[i].row.instance, rows[i].row.uid);
        auto entry = std::make_shared<const FeedEntry>(std::move(built));
        scoring::ScoringInput input = feed::item_kind_and_reasons(rows[i].row);
        input.uid = entry->uid;
        at.emplace(entry->uid, i);
        inputs.push_back(std::move(input));
        // Moved last, because the lines above still read the uid through this pointer.
        entries.push_back(std::move(entry));
    }
    scoring::ScoreResult scored =
        scoring::score_items(inputs, now.now, now.tz_offset, scoring::default_scoring_params(), date_order);
    // Filtering comes after scoring, so choosing a person leaves the remaining items with the
    // scores they have in the full view. Only the scored list shrinks; input_index still points
    // into the complete `rows`.
    if (!people.empty() || !instance_filter.empty())
        std::erase_if(scored.items, [&](const scoring::ScoredItem& item) {
            return !row_passes(rows[item.input_index], instance_filter, company_filter, people);
        });

    answer.grouped = feed::group_feed(scored, entries, {}, {}, args.kinds, multi);
    // The rows to mark exist only once grouping has made them. Dormant rows are kept apart from
    // the groups and need a pass of their own.
    for (feed::FeedGroup& g : answer.grouped.groups) mark_rows(g.rows, at, rows, names);
    if (answer.grouped.dormant) mark_rows(answer.grouped.dormant->rows, at, rows, names);
    return respond(answer);
}

}  // namespace qv
