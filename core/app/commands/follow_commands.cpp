// The follow-up's commands: the colleagues' feed, each connection's follow-up setting, its
// refresh, and the people to follow.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/cache/cache.h"
#include "core/app/commands/call.h"
#include "core/app/commands/shared_args.h"
#include "core/app/follow/cache.h"
#include "core/app/follow/feed.h"
#include "core/app/follow/refresh.h"
#include "core/app/follow/settings.h"
#include "core/app/settings/instance_config.h"

namespace qv::commands {

namespace {

using platform::Reply;

// A list of {instance, userId} (other keys ignored) or [instance, userId] pairs.
Result<std::vector<FiltroPersona>> read_filtro(const Args& args, std::string_view key) {
    auto list = args.value(key);
    if (!list) return std::unexpected(list.error());
    if (!(*list)->is_array()) return std::unexpected(args.error(key, "se esperaba una lista"));
    // The range test comes before the conversion because a large unsigned number would turn
    // negative as a signed one: 9223372036854775807 passes, 9223372036854775808 gives nullopt. A
    // number written as 5.0 is a float and is refused too.
    auto user_id = [](const Json& v) -> std::optional<std::int64_t> {
        if (!v.is_number_integer() ||
            (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
            return std::nullopt;
        return v.get<std::int64_t>();
    };
    std::vector<FiltroPersona> out;
    for (const Json& item : **list) {
        // Both accepted shapes end up in these two pointers, so the type checks below are written
        // once. They point into `item`, and null means the object had no such key.
        const Json* instance = nullptr;
        const Json* id = nullptr;
        if (item.is_object()) {
            auto i = item.find("instance");
            auto u = item.find("userId");
            if (i != item.end()) instance = &*i;
            if (u != item.end()) id = &*u;
        } else if (item.is_array() && item.size() == 2) {
            // A pair is read by position, instance first. An array of one or three elements falls
            // to the error below instead of being cut or padded.
            instance = &item[0];
            id = &item[1];
        } else {
            return std::unexpected(
                args.error(key, "cada persona es {instance, userId} o [instance, userId]"));
        }
        if (!instance || !instance->is_string())
            return std::unexpected(args.error(key, "cada persona necesita `instance` (texto)"));
        // A missing id and an id of the wrong type both end as nullopt, so they share one error.
        auto uid = id ? user_id(*id) : std::nullopt;
        if (!uid) return std::unexpected(args.error(key, "cada persona necesita `userId` (entero)"));
        out.push_back({instance->get<std::string>(), *uid});
    }
    return out;
}

// A follow-up setting: an object or the positional array of the four values.
Result<FollowSettings> read_ajuste(const Args& args, std::string_view key) {
    auto record = args.value(key);
    if (!record) return std::unexpected(record.error());
    auto ajuste = follow_settings_from_json(**record, key);
    // Only the text of the parser's error is kept; args.error rebuilds it so that it is tied to
    // the argument `key`.
    if (!ajuste) return std::unexpected(args.error(key, ajuste.error().text()));
    return ajuste;
}

void follow_feed(Call& call) {
    auto read = call.read(arg::i32("tzOffsetSecs"), Arg{"filtro", &read_filtro}, arg::text_list("kinds"),
                          instances_filter_arg(), companies_filter_arg());
    if (!read) return;
    // The names are bound by position, so their order has to match the arguments given to
    // call.read above.
    auto& [tz, filtro, kinds, instances, companies] = *read;
    FollowFeedArgs a;
    a.tz_offset_secs = tz;
    a.filtro = std::move(filtro);
    a.kinds = std::move(kinds);
    a.instances = std::move(instances);
    a.companies = std::move(companies);
    ConfigState* config = call.config();
    // Each getter is called only if the one before it gave something, so the first missing piece
    // of state ends the chain and the later ones are not asked for.
    Cache* cache = config ? call.cache() : nullptr;
    const Clock* clock = cache ? call.clock() : nullptr;
    if (!config || !cache || !clock) return;
    // The lambda runs after this function may have returned: the arguments are moved into it,
    // while cache, config and clock go as plain pointers and must outlive the work.
    call.off_thread([cache, config, clock, a = std::move(a)](Reply& reply) {
        auto body = follow_feed_body(*cache, *config, a, *clock);
        if (!body) return reply.error(body.error());
        reply.ok_text(std::move(*body));  // written once, never read back
    });
}

void follow_state_command(Call& call) {
    ConfigState* config = call.config();
    Cache* cache = config ? call.cache() : nullptr;
    if (!config || !cache) return;
    call.off_thread([config, cache](Reply& reply) { answer(reply, follow_state(*config, *cache)); });
}

// The settings change and the refresh that may follow it are separate: set_follow gets
// `start_refresh` as a callback and the answer carries only its own result.
void set_follow_command(Call& call) {
    auto read = call.read(arg::text("instance"), Arg{"ajuste", &read_ajuste});
    if (!read) return;
    auto& [instance, ajuste] = *read;
    ConfigState* config = call.config();
    Cache* cache = config ? call.cache() : nullptr;
    platform::Events* events = cache ? call.events() : nullptr;
    FollowContext* follow = events ? call.follow() : nullptr;
    if (!config || !cache || !events || !follow) return;
    // The refresh outlives the answer: it goes to the pool on its own.
    auto start_refresh = [spawn = call.remote_spawn(), follow, events] {
        // The spawner is taken from the call beforehand, since this runs later, away from the
        // call. When it is empty the setting is still stored by set_follow and no refresh is
        // started.
        if (spawn) spawn([follow, events] { follow_done_task(*follow, *events); });
    };
    call.off_thread([config, cache, events, start_refresh, instance = std::move(instance),
                     ajuste = std::move(ajuste)](Reply& reply) {
        answer(reply, set_follow(*config, *cache, *events, instance, ajuste, start_refresh));
    });
}

void sync_follow_command(Call& call) {
    platform::Events* events = call.events();
    FollowContext* follow = events ? call.follow() : nullptr;
    if (!events || !follow) return;
    // The work names no single connection, so it goes under ANY_CONNECTION instead of an instance
    // id.
    call.odoo(std::string(ANY_CONNECTION), [follow, events](Reply& reply) {
        // Answered by whichever refresh covers it: never waits here for one already running.
        auto shared = std::make_shared<Reply>(std::move(reply));
        // The callback holds a share of the reply, so the reply stays alive after this lambda
        // returns and until the refresh reports.
        sync_follow(*follow, *events, [shared](const Json& reports) { shared->ok(reports); });
    });
}

// Reads from the connection it is given and takes no lock itself; the caller must hold the cache's
// lock for the whole call.
sql::SqlResult<Json> people_rows(sql::Connection& conn) {
    auto people = people_query(conn);
    if (!people) return std::unexpected(people.error());
    Json out = Json::array();
    // Taken by reference and not const, so that the strings can be moved out of the records, which
    // are not used again.
    for (PersonRecord& p : *people) {
        Json row = Json::object();
        row["instance"] = std::move(p.instance);
        row["user_id"] = p.user_id;
        row["name"] = std::move(p.name);
        // The key is written even without a login, so every row has the same five keys.
        row["login"] = p.login ? Json(std::move(*p.login)) : Json(nullptr);
        row["monogram"] = std::move(p.monogram);
        out.push_back(std::move(row));
    }
    return out;
}

void list_people(Call& call) {
    Cache* cache = call.cache();
    if (!cache) return;
    call.off_thread([cache](Reply& reply) {
        // The lock lives to the end of the lambda, so it covers the query, the building of the
        // rows and the answer.
        auto locked = cache->lock();
        answer(reply, people_rows(locked.conn()));
    });
}

// Ties each command's name to its function. The entry made with `task` is the one that goes
// through call.odoo; those made with `now` hand their work to off_thread.
constexpr std::array COMMANDS = {
    now("follow_feed", follow_feed),       now("follow_state", follow_state_command),
    now("set_follow", set_follow_command), task("sync_follow", sync_follow_command),
    now("list_people", list_people),
};

}  // namespace

// The span points at an array with static storage, so it stays valid for the whole run.
std::span<const Entry> follow_commands() {
    return COMMANDS;
}

}  // namespace qv::commands
