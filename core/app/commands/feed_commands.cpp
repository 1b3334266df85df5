// The feeds' commands: the panel's river, the planner's list and the marks that place an item
// in them.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "core/app/cache/db.h"
#include "core/app/commands/call.h"
#include "core/app/commands/shared_args.h"
#include "core/app/feed/commands.h"
#include "core/app/settings/settings.h"

namespace qv::commands {

namespace {

using platform::Reply;

void rio_feed(Call& call) {
    // The order of the readers is the order of the names bound below. A missing or null firstRows
    // passes the check; 0 is refused, and the upper limit of 4294967295 keeps the later cast to 32
    // bits exact.
    auto read = call.read(arg::i32("tzOffsetSecs"), arg::text_list("kinds"), instances_filter_arg(),
                          companies_filter_arg(),
                          arg::opt_i64("firstRows")
                              .valid_if(arg::absent_or_within(1, UINT32_MAX), "debe ser un entero positivo"));
    if (!read) return;
    auto& [tz, kinds, instances, companies, first_rows] = *read;
    feed::RioFeedArgs a;
    a.tz_offset_secs = tz;
    a.kinds = std::move(kinds);
    a.instances = std::move(instances);
    a.companies = std::move(companies);
    if (first_rows) a.first_rows = static_cast<std::uint32_t>(*first_rows);
    Cache* cache = call.cache();
    // The settings are asked for only once the cache is there, so that two missing states do not
    // answer the same call twice.
    ConfigState* config = cache ? call.config() : nullptr;
    if (!cache || !config || !call.ctx.clock) return;
    const Clock* clock = call.ctx.clock;
    // The closure takes pointers and moved values, never the call itself, which ends when the
    // handler returns. The copied shared pointer keeps the river built ahead alive while this work
    // runs; the cache, settings and clock must outlive it on their own.
    call.off_thread([cache, config, clock, ahead = call.ctx.river_ahead, a = std::move(a)](Reply& reply) {
        const auto answer = [&reply](Result<std::string> body) {
            if (!body) return reply.error(body.error());
            reply.ok_text(std::move(*body));  // written once, never read back
        };
        // Null when build_river_ahead has not made one. True ends the work here; false builds the
        // river afresh from the same arguments, with the same callback.
        if (ahead && ahead->answer(*cache, *config, a, *clock, answer)) return;
        feed::rio_feed_answer(*cache, *config, a, *clock, answer);
    });
}

void planner_feed(Call& call) {
    auto read = call.read(arg::i32("tzOffsetSecs"));
    if (!read) return;
    // One reader still gives a tuple, of a single element, hence the binding with one name.
    auto [tz] = *read;
    Cache* cache = call.cache();
    ConfigState* config = cache ? call.config() : nullptr;
    if (!cache || !config || !call.ctx.clock) return;
    const Clock* clock = call.ctx.clock;
    call.off_thread([cache, config, clock, tz](Reply& reply) {
        auto body = feed::planner_feed_body(*cache, *config, tz, *clock);
        if (!body) return reply.error(body.error());
        reply.ok_text(std::move(*body));  // written once, never read back
    });
}

// Must know each name that set_importance lets through: that caller dereferences the result
// unchecked, so a name added only to its list would read an empty optional.
std::optional<scoring::Importance> importance_of(std::string_view name) {
    if (name == "important") return scoring::Importance::important;
    if (name == "notimportant") return scoring::Importance::notimportant;
    if (name == "unset") return scoring::Importance::unset;
    return std::nullopt;
}

// Marks are stored only for the items of a configured connection; false when the call was answered.
bool marks_connection_exists(Call& call, std::string_view uid) {
    ConfigState* config = call.config();
    if (!config) return false;
    // What lock() gives is a temporary that ends with this condition, so it is gone before the
    // error below is answered.
    if (config->lock()->find_instance(uid_connection(uid))) return true;
    call.reply.error(Error{"esa instancia ya no está conectada", ErrorCode::connection_gone});
    return false;
}

void set_importance(Call& call) {
    // Both "important" and {"important": payload} are accepted; the payload is ignored.
    auto read = call.read(uid_arg(), arg::enumeration("importance", {"unset", "important", "notimportant"}));
    if (!read) return;
    auto& [uid, importance] = *read;
    if (!marks_connection_exists(call, uid)) return;
    Cache* cache = call.cache();
    if (!cache) return;
    // The uid is moved out of the tuple, which ends with this function, and the name is turned
    // into its mark here, before the work is queued.
    call.off_thread([cache, uid = std::move(uid), mark = *importance_of(importance.name)](Reply& reply) {
        // Kept in a named variable so that the lock lasts through the write; the connection is
        // used only under it.
        auto locked = cache->lock();
        auto set = db::set_important(locked.conn(), uid, mark);
        if (!set) return reply.error(to_error(set.error()));
        reply.ok(nullptr);
    });
}

// A quadrant is written as two marks, importance and urgency. An empty urgent is distinct from
// false: "drop" passes false, "unclassified" passes no value.
struct QuadrantMarks {
    std::string_view name;
    scoring::Importance importance;
    std::optional<bool> urgent;
};
constexpr std::array<QuadrantMarks, 5> QUADRANTS = {{
    {"do", scoring::Importance::important, true},
    {"schedule", scoring::Importance::important, false},
    {"delegate", scoring::Importance::notimportant, true},
    {"drop", scoring::Importance::notimportant, false},
    {"unclassified", scoring::Importance::unset, std::nullopt},
}};

// A quadrant's name, as the marks it stands for.
Result<QuadrantMarks> read_quadrant(const Args& args, std::string_view key) {
    // A missing or non-text argument fails here with the reader's own error; a text outside the
    // table gets the error below, which quotes it.
    auto quadrant = args.text(key);
    if (!quadrant) return std::unexpected(quadrant.error());
    auto marks = std::ranges::find(QUADRANTS, std::string_view(*quadrant), &QuadrantMarks::name);
    if (marks == QUADRANTS.end())
        return std::unexpected(args.error(key, fmt::format("cuadrante desconocido: {}", *quadrant)));
    // Answers a copy, whose name still views a string literal and so stays valid.
    return *marks;
}

void set_quadrant(Call& call) {
    // read_quadrant takes the arguments and the key, like a member of Args, so Arg can call it as
    // a reader. For "delegate" the value bound below is notimportant with urgent true.
    auto read = call.read(uid_arg(), Arg{"quadrant", &read_quadrant});
    if (!read) return;
    auto& [uid, marks] = *read;
    if (!marks_connection_exists(call, uid)) return;
    Cache* cache = call.cache();
    if (!cache) return;
    call.off_thread([cache, uid = std::move(uid), marks = marks](Reply& reply) {
        auto locked = cache->lock();
        // Both marks go in one call under one lock, so another holder of the cache lock cannot
        // come between them.
        auto set = db::set_quadrant_marks(locked.conn(), uid, marks.importance, marks.urgent);
        if (!set) return reply.error(to_error(set.error()));
        reply.ok(nullptr);
    });
}

// The order here is free, since the dispatcher sorts all slices by name. A name must be unique
// across the slices: the lookup answers only the first match.
constexpr std::array COMMANDS = {
    now("rio_feed", rio_feed),
    now("planner_feed", planner_feed),
    now("set_importance", set_importance),
    now("set_quadrant", set_quadrant),
};

}  // namespace

// The span views a constant array of static storage, so it stays valid for the whole program.
std::span<const Entry> feed_commands() {
    return COMMANDS;
}

}  // namespace qv::commands
