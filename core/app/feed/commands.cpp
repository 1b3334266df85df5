/*
 * Answers the pages' requests for the river and the planner as response bodies. Each request first
 * copies what it needs from the settings, releases that lock, and only then reads the cache.
 * RiverAhead lets one river be built before it is asked for: build prepares it, and answer hands
 * it out once if it still matches the request, the clock and the cache, or else returns false so
 * that the caller builds a fresh one. The planner scores the same rows but takes no filters and
 * answers a flat list in which each row carries its group and quadrant.
 */
#include "core/app/feed/commands.h"

#include <algorithm>
#include <memory>
#include <set>
#include <utility>

#include <sqlite3.h>

#include "core/app/feed/feed_json.h"
#include "core/app/feed/inputs.h"
#include "core/app/feed/meta.h"

namespace qv::feed {

namespace {

// What the feeds read of the settings, copied so that the settings lock is released before
// the cache lock is taken.
struct Connections {
    std::vector<std::string> ids;  // in the settings' order
    bool date_order = false;
};

Connections read_connections(ConfigState& config) {
    auto settings = config.lock();
    Connections out;
    out.ids.reserve(settings->instances.size());
    for (const InstanceConfig& c : settings->instances) out.ids.push_back(c.instance);
    out.date_order = settings->orden_rio == OrdenRio::fecha;
    return out;
}

// The requested ids that name a configured connection, in the request's order: a panel may
// still ask for a connection removed since.
std::vector<std::string> configured_instances_only(const std::vector<std::string>& requested,
                                                   const std::vector<std::string>& configured) {
    // Asking for b, x, a with a and b configured gives b, a. If nothing remains, the list is
    // empty, which rio_feed_query treats like a request without an instance filter.
    std::vector<std::string> out;
    for (const std::string& id : requested)
        if (std::find(configured.begin(), configured.end(), id) != configured.end()) out.push_back(id);
    return out;
}

// The map holds a yes or a no per uid, and a uid it lacks is a third case: unmarked is kept apart
// from marked as not urgent.
scoring::Urgency urgency_of(const UrgencyMap& urgency, std::string_view uid) {
    auto it = urgency.find(uid);
    if (it == urgency.end()) return scoring::Urgency::unmarked;
    return it->second ? scoring::Urgency::urgent : scoring::Urgency::not_urgent;
}

scoring::Importance importance_of(const ImportanceMap& importance, std::string_view uid) {
    auto it = importance.find(uid);
    return it == importance.end() ? scoring::Importance::unset : it->second;
}

}  // namespace

// Joins the page's arguments with the settings into all that rio_feed_query needs, so the query
// does not touch the settings. An absent filter leaves its list empty. first_rows is not carried
// over, because it cuts the finished response and has no part in building it.
static RiverRequest river_request(ConfigState& config, const RioFeedArgs& args, const Clock& clock) {
    const Connections connections = read_connections(config);
    RiverRequest request;
    request.kinds = args.kinds;
    if (args.instances) request.instance_filter = configured_instances_only(*args.instances, connections.ids);
    if (args.companies) request.company_filter = *args.companies;
    request.clock = unix_now_secs(args.tz_offset_secs, clock);
    request.date_order = connections.date_order;
    request.configured = !connections.ids.empty();
    // With a single connection there is nothing to tell apart; from two on, rows are shown as
    // belonging to several.
    request.multi = connections.ids.size() >= 2;
    return request;
}

// A group of two rows or more always carries its count, so a cut group still says how many it has.
static void keep_first_rows(FeedResponse& response, std::uint32_t first_rows) {
    for (FeedGroup& g : response.groups) {
        // A group of exactly first_rows rows stays whole: with a limit of 5, five rows are
        // untouched, while six become five and mark the response as partial.
        if (g.rows.size() <= first_rows) continue;
        g.rows.resize(first_rows);
        response.partial = true;
    }
    if (response.dormant && response.dormant->rows.size() > first_rows) {
        response.dormant->rows.resize(first_rows);
        response.partial = true;
    }
}

// Answers while the river's rows still stand: they are freed after `answer` returns.
static void answer_river(Cache& cache, ConfigState& config, const RioFeedArgs& args, const Clock& clock,
                         const EnvLookup& env, const std::function<void(Result<std::string>)>& answer) {
    // Success and failure both go through `answer`, called once per path and before this function
    // returns.
    const RiverRequest request = river_request(config, args, clock);
    auto response = rio_feed_query(cache, request, env);
    if (!response) return answer(std::unexpected(response.error()));
    if (args.first_rows) keep_first_rows(*response, *args.first_rows);
    answer(respond_feed(*response));
}

void rio_feed_answer(Cache& cache, ConfigState& config, const RioFeedArgs& args, const Clock& clock,
                     const std::function<void(Result<std::string>)>& answer) {
    answer_river(cache, config, args, clock, process_env(), answer);
}

// The rows the cache's one connection has inserted, changed or deleted since it was opened.
static std::int64_t cache_changes(Cache& cache) {
    // Takes the cache lock itself, so it is called with that lock free.
    auto locked = cache.lock();
    return sqlite3_total_changes64(locked->handle());
}

// The same river but for the time it is built at.
static bool same_river(const RiverRequest& a, const RiverRequest& b) {
    // Compares each input of the query apart from clock.now, whose age RiverAhead::answer judges
    // separately. A field added to RiverRequest belongs here too, or a prepared river could answer
    // a request that differs in it.
    return a.kinds == b.kinds && a.instance_filter == b.instance_filter &&
           a.company_filter == b.company_filter && a.clock.tz_offset == b.clock.tz_offset &&
           a.date_order == b.date_order && a.configured == b.configured && a.multi == b.multi;
}

// Runs once: the state goes from waiting to building, and then to built, or to over if it failed.
// The river is built with mutex_ released, so a request that arrives meanwhile can wait on done_
// instead of starting a second build.
void RiverAhead::build(Cache& cache, ConfigState& config, std::int32_t tz_offset_secs, const Clock& clock,
                       const EnvLookup& env) {
    {
        std::lock_guard lock(mutex_);
        // A second build stops here, and so does one that starts after answer has already set the
        // state to over.
        if (state_ != State::waiting) return;
        state_ = State::building;
    }
    // Just the time offset is set, so the river is prepared without filters or a row limit. A
    // request with a connection or company filter will not match it.
    RioFeedArgs args;
    args.tz_offset_secs = tz_offset_secs;
    RiverRequest request;
    std::int64_t changes = 0;
    std::optional<FeedResponse> response;
    // An exception must not escape with the state still at building, because answer would then
    // wait forever.
    try {
        request = river_request(config, args, clock);
        // Counted before the read: a write between the two makes the river look older, never newer.
        changes = cache_changes(cache);
        if (auto built = rio_feed_query(cache, request, env)) response = std::move(*built);
    } catch (...) {
        response.reset();  // the request builds the river itself, and says what fails
    }
    std::lock_guard lock(mutex_);
    // State, request, count and response change under one lock, so whoever wakes sees all of them
    // or none.
    state_ = response ? State::built : State::over;
    request_ = std::move(request);
    cache_changes_ = changes;
    response_ = std::move(response);
    done_.notify_all();
}

// Returns true only after `reply` has been called. On false it has not been called, and the caller
// must build the river itself.
bool RiverAhead::answer(Cache& cache, ConfigState& config, const RioFeedArgs& args, const Clock& clock,
                        const std::function<void(Result<std::string>)>& reply) {
    std::unique_lock lock(mutex_);
    // Waits for a build in progress, but not for one that has not started: in the waiting state it
    // goes straight on.
    done_.wait(lock, [this] { return state_ != State::building; });
    const bool built = state_ == State::built;
    // Set whatever comes next, so a prepared river serves one request at most and a build that has
    // not begun will no longer start.
    state_ = State::over;
    if (!built) return false;
    // Moved out so that mutex_ can be released before the settings and the cache are locked below.
    FeedResponse response = std::move(*response_);
    response_.reset();
    const RiverRequest ahead = std::move(request_);
    const std::int64_t changes = cache_changes_;
    lock.unlock();

    const RiverRequest wanted = river_request(config, args, clock);
    const std::int64_t age = wanted.clock.now - ahead.clock.now;
    // An age equal to RIVER_AHEAD_FRESH still passes. A negative age means the clock went back.
    // The local day is compared as well, because a river built just before midnight is seconds old
    // yet has yesterday's idea of what is overdue. The cache's count is read last, after the
    // checks that need no lock.
    if (!same_river(wanted, ahead) || age < 0 || age > RIVER_AHEAD_FRESH ||
        scoring::local_day(wanted.clock.now, wanted.clock.tz_offset) !=
            scoring::local_day(ahead.clock.now, ahead.clock.tz_offset) ||
        cache_changes(cache) != changes)
        return false;
    // The limit is applied here because it is no part of the comparison: the same prepared river
    // serves a request with a limit or without.
    if (args.first_rows) keep_first_rows(response, *args.first_rows);
    reply(respond_feed(response));
    return true;
}

Result<std::string> rio_feed_body(Cache& cache, ConfigState& config, const RioFeedArgs& args,
                                  const Clock& clock, const EnvLookup& env) {
    std::optional<Result<std::string>> body;  // answer_river always answers
    // Capturing `body` by reference works because the callback runs before answer_river returns.
    answer_river(cache, config, args, clock, env,
                 [&body](Result<std::string> answered) { body = std::move(answered); });
    return std::move(*body);
}

Result<std::string> rio_feed_body(Cache& cache, ConfigState& config, const RioFeedArgs& args,
                                  const Clock& clock) {
    return rio_feed_body(cache, config, args, clock, process_env());
}

// Lists every row that has an entry, in the order scoring gives. It passes false for the order by
// date, so the river's order setting has no effect on the planner.
Result<std::string> planner_feed_body(Cache& cache, ConfigState& config, std::int32_t tz_offset_secs,
                                      const Clock& clock, const EnvLookup& env) {
    // The settings are read and unlocked before the cache is locked further down, the same order
    // the river follows.
    const bool multi = read_connections(config).ids.size() >= 2;
    const FeedClock now = unix_now_secs(tz_offset_secs, clock);

    std::vector<FeedRowRecord> rows;
    ImportanceMap importance;
    UrgencyMap urgency;
    {
        auto locked = cache.lock();
        auto read = feed_items_query(locked.conn());
        if (!read) return std::unexpected(to_error(read.error()));
        rows = std::move(*read);
        importance = classification_important(locked.conn()).value_or(ImportanceMap{});
        urgency = classification_urgent(locked.conn()).value_or(UrgencyMap{});
    }

    // inputs[i] and entries[i] stand for rows[i], or for the i-th demonstration item.
    std::vector<scoring::ScoringInput> inputs;
    std::vector<FeedItem> entries;
    // Also remembered for the loop below: demonstration items have no row behind them.
    const bool demo = rows.empty() && env("QUORVALEN_MOCK") == "1";
    if (demo) {
        for (DemoItem& d : demo_feed(now.now, now.tz_offset)) {
            inputs.push_back(std::move(d.input));
            entries.push_back(std::move(d.entry));
        }
    } else {
        inputs.reserve(rows.size());
        entries.reserve(rows.size());
        for (const FeedRowRecord& row : rows) inputs.push_back(scoring_input_of(row, importance));
        relative_weights(rows, inputs);
        // Copies from the rows where the river moves, because their instance and company are still
        // read further down.
        for (const FeedRowRecord& row : rows)
            entries.push_back(
                std::make_shared<const FeedEntry>(serialize_feed_item(row, now.now, now.tz_offset)));
    }
    const scoring::ScoreResult scored =
        scoring::score_items(inputs, now.now, now.tz_offset, scoring::default_scoring_params(), false);

    PlannerFeed feed;
    std::set<std::string> monograms;
    feed.rows.reserve(scored.items.size());
    for (const scoring::ScoredItem& item : scored.items) {
        const FeedItem& entry = entries[item.input_index];
        if (!entry) continue;
        // Each kind is added where it first turns up, so the list follows the scored order without
        // repeats.
        const std::string_view kind = kind_name(item.family);
        if (std::find(feed.kinds.begin(), feed.kinds.end(), kind) == feed.kinds.end())
            feed.kinds.push_back(kind);
        // Gathered only when there are several connections; with one, the list stays empty. The
        // set sorts them and drops repeats.
        if (multi) monograms.insert(entry->monogram);
        const scoring::Importance imp = importance_of(importance, item.uid);
        // Made with an empty group and no company; the quadrant, group, instance and company are
        // filled in by the lines below.
        PlannerRow row{feed_row_of(item, entry, imp, multi), {}, std::nullopt};
        row.row.quadrant = scoring::quadrant_of(item.bucket, imp, urgency_of(urgency, item.uid));
        // An ended event is still work to classify; it has no bucket of its own.
        row.group = item.bucket == scoring::Bucket::hidden ? scoring::bucket_name(scoring::Bucket::undated)
                                                           : scoring::bucket_name(item.bucket);
        // With demonstration items `rows` is empty, and indexing it by input_index would read out
        // of bounds.
        if (!demo) {
            const FeedRowRecord& source = rows[item.input_index];
            row.row.instance = source.instance;
            if (source.company) row.company_id = source.company->id;
        }
        feed.rows.push_back(std::move(row));
    }
    feed.monograms.assign(monograms.begin(), monograms.end());

    // Taken from the rows and not from the listed items, so the demonstration offers no companies.
    std::set<Company> companies;
    for (const FeedRowRecord& row : rows)
        if (row.company) companies.insert(Company{row.company->label, row.instance, row.company->id});
    feed.companies.assign(companies.begin(), companies.end());
    return respond_planner(feed);
}

Result<std::string> planner_feed_body(Cache& cache, ConfigState& config, std::int32_t tz_offset_secs,
                                      const Clock& clock) {
    return planner_feed_body(cache, config, tz_offset_secs, clock, process_env());
}

}  // namespace qv::feed
