/*
 * Builds the river from the cached rows. rio_feed_query copies the rows and the user's marks out
 * under the cache lock, scores every row with the lock released, and then turns just the rows that
 * pass the filters into entries for grouping. Inputs, entries and rows share one index, and the
 * scored items refer back through it, so none of the three may be reordered or compacted on the
 * way. With an empty cache, an environment variable can put a fixed set of demonstration items
 * through the same scoring.
 */
#include "core/app/feed.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/odoo/business.h"

namespace qv::feed {

namespace {

using scoring::Kind;
using scoring::ScoringInput;

// Tells whether at least one source has ever finished a sync. A statement that fails to prepare,
// step or read counts as "no", so a failure here does not stop the feed.
bool synced_any(sql::Connection& conn) {
    auto stmt = conn.prepare("SELECT EXISTS(SELECT 1 FROM sync_state WHERE last_ok_at IS NOT NULL)");
    if (!stmt) return false;
    auto row = stmt->step();
    if (!row || !*row) return false;
    auto value = stmt->int64(0);
    return value && *value == 1;
}

// The pairs of the filter that name a company some row has, in the filter's order.
std::vector<FiltroCompania> effective_company_filter(const std::vector<FiltroCompania>& filter,
                                                     const std::vector<Company>& companies) {
    // Holds views into `companies`, which must outlive the set. With rows of companies (a, 1) and
    // (a, 2), a filter of (a, 2), (b, 9) comes out as (a, 2): the pair that no row has is dropped.
    std::set<std::pair<std::string_view, std::int64_t>> present;
    for (const Company& c : companies) present.emplace(c.instance, c.id);
    std::vector<FiltroCompania> out;
    for (const FiltroCompania& f : filter)
        if (present.contains({f.instance, f.company_id})) out.push_back(f);
    return out;
}

// Sources read up to their limit by some connection, in the descriptors' order.
std::vector<CappedSource> capped_sources(const std::vector<FeedRowRecord>& rows,
                                         const std::vector<std::string>& instance_filter) {
    // The keys are views into the rows' own texts, so this has to run before those texts are moved
    // elsewhere.
    std::map<std::pair<std::string_view, std::string_view>, std::uint64_t> counts;
    for (const FeedRowRecord& row : rows) {
        // An empty filter lets rows of each connection count.
        if (!instance_filter.empty() &&
            std::find(instance_filter.begin(), instance_filter.end(), row.instance) == instance_filter.end())
            continue;
        if (row.meta.source) ++counts[{row.instance, *row.meta.source}];
    }
    std::vector<CappedSource> out;
    for (const BusinessDescriptor& d : business_descriptors()) {
        // A source without a limit cannot be cut short, so it is not reported.
        if (!d.limit) continue;
        for (const auto& [key, count] : counts) {
            // Each connection is held against the limit by itself, not the sum: with a limit of
            // 100, two connections with 60 rows each are not capped, but one with 100 is. The
            // break below keeps a source from being listed once per connection.
            if (key.second == d.key && count >= *d.limit) {
                out.push_back({std::string(d.key), *d.limit});
                break;
            }
        }
    }
    return out;
}

}  // namespace

std::vector<Company> companies_of(const std::vector<FeedRowRecord>& rows) {
    // The set removes repeats and leaves the companies in Company's own order, whatever order the
    // rows came in.
    std::set<Company> set;
    for (const FeedRowRecord& row : rows)
        if (row.company) set.insert({row.company->label, row.instance, row.company->id});
    return {set.begin(), set.end()};
}

std::vector<std::string> effective_instance_filter(const std::vector<std::string>& instance_filter,
                                                   const std::vector<FiltroCompania>& company_filter) {
    // Connections chosen explicitly win. Otherwise the companies imply them: a filter of (a, 1),
    // (a, 2), (b, 5) gives {a, b}. With both filters empty the result is empty, which later means
    // no restriction.
    if (!instance_filter.empty()) return instance_filter;
    std::set<std::string> instances;
    for (const FiltroCompania& f : company_filter) instances.insert(f.instance);
    return {instances.begin(), instances.end()};
}

// Fails only if the rows themselves cannot be read. The company filter is reduced to companies
// that exist before the instance filter is derived from it, so a pair that no row has cannot
// restrict the river to its connection.
Result<FeedResponse> rio_feed_query(Cache& cache, const RiverRequest& request, const EnvLookup& env) {
    std::vector<FeedRowRecord> rows;
    std::vector<Company> companies;
    std::vector<FiltroCompania> company_filter;
    std::vector<std::string> instance_filter;
    ImportanceMap importance;
    UrgencyMap urgency;
    FeedResponse out;
    out.configured = request.configured;
    {
        // Everything the river needs from the database is read under this one lock, so rows and
        // marks belong together; scoring and building the texts happen after it is released.
        auto locked = cache.lock();
        auto read = feed_items_query(locked.conn());
        if (!read) return fail(read.error().text());
        rows = std::move(*read);
        // Taken from all rows before filtering, so the response still offers the companies that
        // the current filter hides.
        companies = companies_of(rows);
        company_filter = effective_company_filter(request.company_filter, companies);
        instance_filter = effective_instance_filter(request.instance_filter, company_filter);
        // Marks that cannot be read become an empty map: the river is then shown as if nothing had
        // been classified, instead of failing.
        importance = classification_important(locked.conn()).value_or(ImportanceMap{});
        urgency = classification_urgent(locked.conn()).value_or(UrgencyMap{});
        out.synced = synced_any(locked.conn());
    }

    const FeedClock& clock = request.clock;
    // An empty cache is a valid answer with no groups. `configured` and `synced` are already set
    // by now, so the page can tell a missing connection or a first sync still to come from a river
    // with nothing in it.
    if (rows.empty()) {
        if (env("QUORVALEN_MOCK") == "1") {
            GroupedFeed demo = demo_rio(clock.now, clock.tz_offset, scoring::default_scoring_params());
            out.groups = std::move(demo.groups);
            out.dormant = std::move(demo.dormant);
            out.models = std::move(demo.models);
            out.horizon_days = demo.horizon_days;
        }
        return out;
    }

    // inputs[i] describes rows[i]. Each row is scored, including those the filters will hide, and
    // relative_weights needs both lists still lined up and the rows intact.
    std::vector<ScoringInput> inputs;
    inputs.reserve(rows.size());
    for (const FeedRowRecord& row : rows) inputs.push_back(scoring_input_of(row, importance));
    relative_weights(rows, inputs);
    scoring::ScoreResult scored = scoring::score_items(inputs, clock.now, clock.tz_offset,
                                                       scoring::default_scoring_params(), request.date_order);

    // The horizon stays the one of all rows; the filters only choose what is shown. Entries are
    // built for shown rows only, in row order; each is its own allocation, which rows share.
    // The rows are not read after this: their texts move into the entries.
    out.capped = capped_sources(rows, instance_filter);
    // One slot per row, empty at first. A slot left empty marks a hidden row, which keeps each
    // index valid without a second list.
    std::vector<FeedItem> entries(rows.size());
    // Views into instance_filter, which lives until the function returns.
    std::unordered_set<std::string_view> instances(instance_filter.begin(), instance_filter.end());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        FeedRowRecord& row = rows[i];
        // Decided before the row is moved, since it reads the instance and the company. Both
        // filters must agree: a row of a chosen connection is still hidden if its company does not
        // pass.
        bool kept = (instances.empty() || instances.contains(row.instance)) &&
                    pasa_companias(company_filter, row.instance,
                                   row.company ? std::optional(row.company->id) : std::nullopt);
        if (kept)
            entries[i] = std::make_shared<const FeedEntry>(
                serialize_feed_item(std::move(row), clock.now, clock.tz_offset));
    }
    // Drops the scored items whose row was hidden. Items may go from this list, but `entries`
    // keeps its full length because input_index still points into it.
    std::erase_if(scored.items, [&](const scoring::ScoredItem& item) { return !entries[item.input_index]; });

    GroupedFeed grouped = group_feed(scored, entries, importance, urgency, request.kinds, request.multi);
    out.groups = std::move(grouped.groups);
    out.dormant = std::move(grouped.dormant);
    out.models = std::move(grouped.models);
    out.horizon_days = grouped.horizon_days;
    out.companies = std::move(companies);
    return out;
}

// Builds ten invented items with times relative to `now`, so they look current whenever they are
// shown. Each item pairs what scoring reads (`input`) with what the page shows (`entry`). The two
// are filled separately, and a change to one does not reach the other.
std::vector<DemoItem> demo_feed(std::int64_t now, std::int32_t tz_offset) {
    const std::int64_t today = scoring::local_day(now, tz_offset);
    constexpr std::int64_t kHour = 3600;
    constexpr std::int64_t kDay = 86400;
    struct Spec {
        Kind family;
        const char* uid;
        const char* monogram;
        const char* title;
        std::vector<std::string> meta;
        std::int64_t due_days;  // from today
        std::int64_t idle_secs;
        // Shown as given, not computed from due_days, so the two are kept in step by hand: an item
        // due at -2 says 2 here.
        std::optional<std::int64_t> days_overdue;
        std::optional<std::int64_t> time_minutes;
    };
    const std::vector<Spec> specs = {
        {Kind::ticket,
         "demo-norte:helpdesk.ticket:1042",
         "NOR",
         "La factura de marzo no cuadra",
         {"SUP-1042", "Ferretería Ruiz"},
         -2,
         2 * kDay,
         2,
         std::nullopt},
        {Kind::task,
         "demo-norte:project.task:311",
         "NOR",
         "Preparar la propuesta de renovación",
         {"Renovaciones"},
         -1,
         kDay,
         1,
         std::nullopt},
        {Kind::event,
         "demo-norte:calendar.event:88",
         "NOR",
         "Reunión diaria del equipo",
         {"Sala Jacarandá"},
         0,
         kHour,
         std::nullopt,
         570},
        {Kind::activity,
         "demo-sur:mail.activity:207",
         "SUR",
         "Llamar a Marta por el presupuesto",
         {"P0087", "Llamada"},
         0,
         5 * kDay,
         std::nullopt,
         std::nullopt},
        {Kind::ticket,
         "demo-sur:helpdesk.ticket:2210",
         "SUR",
         "No llegan los correos de confirmación",
         {"SUP-2210", "Urgente"},
         0,
         kHour,
         std::nullopt,
         std::nullopt},
        {Kind::event,
         "demo-norte:calendar.event:91",
         "NOR",
         "Revisión trimestral con dirección",
         {"Videollamada"},
         0,
         3 * kHour,
         std::nullopt,
         840},
        {Kind::task,
         "demo-sur:project.task:512",
         "SUR",
         "Migrar los informes al nuevo tablero",
         {"Datos"},
         0,
         kDay,
         std::nullopt,
         std::nullopt},
        {Kind::task,
         "demo-norte:project.task:318",
         "NOR",
         "Actualizar la política de devoluciones",
         {"Calidad"},
         2,
         10 * kDay,
         std::nullopt,
         std::nullopt},
        {Kind::ticket,
         "demo-sur:helpdesk.ticket:1877",
         "SUR",
         "Consulta sobre la garantía ampliada",
         {"SUP-1877"},
         -45,
         45 * kDay,
         45,
         std::nullopt},
        {Kind::ticket,
         "demo-norte:helpdesk.ticket:955",
         "NOR",
         "Reclamación del envío de diciembre",
         {"SUP-0955", "Textiles Lara"},
         -200,
         kDay,
         200,
         std::nullopt},
    };

    std::vector<DemoItem> out;
    out.reserve(specs.size());
    for (const Spec& s : specs) {
        DemoItem item;
        item.input.uid = s.uid;
        item.input.family = s.family;
        // The common value; the adjustments after the loop raise it to 3 for the first and fifth
        // items.
        item.input.priority = 1;
        item.input.due_day = today + s.due_days;
        // Counted back from now: 2 * kDay puts the last activity 172800 seconds ago.
        item.input.last_activity = now - s.idle_secs;
        FeedEntry entry;
        entry.uid = s.uid;
        entry.title = s.title;
        entry.monogram = s.monogram;
        entry.meta = s.meta;
        entry.daysOverdue = s.days_overdue;
        entry.timeMinutes = s.time_minutes;
        item.entry = std::make_shared<const FeedEntry>(std::move(entry));
        out.push_back(std::move(item));
    }
    // Counts from one, so in(1) is the first spec. The adjustments below go by position: inserting
    // or moving a spec shifts them onto other items. They touch the scoring input only, as the
    // entries are already built and constant.
    auto in = [&](std::size_t n) -> ScoringInput& { return out[n - 1].input; };
    in(1).external_customer = true;
    in(1).sla = scoring::Sla::breached;
    in(1).priority = 3;
    // The third item is an event that starts 300 seconds after `now` and ends at 1200, so it is
    // about to begin whenever the demonstration is shown.
    in(3).starts_at = now + 5 * 60;
    in(3).ends_at = now + 20 * 60;
    in(5).external_customer = true;
    in(5).sla = scoring::Sla::at_risk;
    in(5).priority = 3;
    in(6).starts_at = now + 5 * kHour;
    in(6).ends_at = now + 6 * kHour;
    in(7).assignee_count = 3;
    in(8).importance = scoring::Importance::important;
    in(10).external_customer = true;
    return out;
}

// Splits the pairs into two lists with the same index, as the scoring and grouping expect, and
// scores them without the order by date. No filters or user marks apply here.
GroupedFeed demo_rio(std::int64_t now, std::int32_t tz_offset, const scoring::ScoringParams& params) {
    std::vector<DemoItem> demo = demo_feed(now, tz_offset);
    std::vector<ScoringInput> inputs;
    std::vector<FeedItem> entries;
    for (DemoItem& d : demo) {
        // Both halves are moved out, which leaves `demo` as empty shells that are not read again.
        inputs.push_back(std::move(d.input));
        entries.push_back(std::move(d.entry));
    }
    return group_feed_default(scoring::score_items(inputs, now, tz_offset, params, false), entries);
}

}  // namespace qv::feed
