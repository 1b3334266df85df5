#include "core/app/commands/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <memory>

#include "core/app/actions/actions.h"
#include "core/app/actions/decide.h"
#include "core/app/cache/cache.h"
#include "core/app/cache/db.h"
#include "core/app/capture/create.h"
#include "core/app/capture/parse.h"
#include "core/app/capture/timer.h"
#include "core/app/commands/args.h"
#include "core/app/commands/kept.h"
#include "core/app/commands/language.h"
#include "core/app/feed/commands.h"
#include "core/app/follow/feed.h"
#include "core/app/follow/refresh.h"
#include "core/app/follow/settings.h"
#include "core/app/instances/instances.h"
#include "core/app/phone/phone.h"
#include "core/app/settings/settings.h"
#include "core/app/sync/pass.h"
#include "core/app/update/updater.h"
#include "core/common/log.h"
#include "core/odoo/capabilities.h"
#include "core/odoo/readers.h"
#include "platform/autostart.h"
#include "platform/events.h"
#include "platform/opener.h"

namespace qv::commands {

namespace {

using platform::Reply;
using ReplyPtr = std::shared_ptr<Reply>;

// The error as a page reads it.
const Error& page_error(const Error& e) {
    return e;
}
Error page_error(const sql::SqlError& e) {
    return to_error(e);
}

// Answers a command's result: its value, or its error.
template <class T, class E>
void answer(Reply& reply, std::expected<T, E> result) {
    if (!result) return reply.error(page_error(result.error()));
    reply.ok(Json(std::move(*result)));
}

Error command_failure(std::string_view command, std::string_view what) {
    return Error{what.empty() ? fmt::format("el comando `{}` falló", command)
                              : fmt::format("el comando `{}` falló: {}", command, what),
                 ErrorCode::command_failed, Json{{"command", std::string(command)}}};
}

// ---- the table ----

struct Call;
using Body = void (*)(Call&);

struct Entry {
    CommandInfo info;
    Body body;
};

// One call on its way: the context, its arguments and its answer.
struct Call {
    CommandContext& ctx;
    Args args;
    Reply& reply;

    std::string_view name() const { return args.command(); }

    void argument_error(Error e) {
        e.code = ErrorCode::bad_request;
        if (!e.params.contains("command")) e.params["command"] = std::string(name());
        reply.error(e);
    }

    void missing_state(std::string_view state) {
        reply.error(
            Error{fmt::format("el comando `{}` necesita `{}`, que aún no está registrado", name(), state),
                  ErrorCode::not_ready, Json{{"command", std::string(name())}}});
    }

    // Moves the call onto the pool of cache and settings work; `work` answers through the reply
    // it is given. A throw answers an error; work the pool drops unrun answers through the
    // reply's destructor.
    void off_thread(std::function<void(Reply&)> work) {
        if (!ctx.spawn) return missing_state("run time");
        ctx.spawn(guarded(std::move(work)));
    }

    // Work that waits for the credential store: on the pool of outside calls.
    void remote(std::function<void(Reply&)> work) {
        if (!remote_spawn()) return missing_state("run time");
        remote_spawn()(guarded(std::move(work)));
    }

    // Work that waits for the Odoo of `connection` (an instance id, or the address of one not
    // saved yet): on the pool of outside calls, a few of one connection at a time.
    void odoo(const std::string& connection, std::function<void(Reply&)> work) {
        if (!remote_spawn()) return missing_state("run time");
        if (!ctx.odoo_gate) return remote_spawn()(guarded(std::move(work)));
        ctx.odoo_gate->run(connection, remote_spawn(), guarded(std::move(work)));
    }

    // The updater's command: apart from the cache's and Odoo's work, one of each command at a time.
    void updater(std::function<void(Reply&)> work) {
        const auto& spawn = ctx.spawn_update ? ctx.spawn_update : remote_spawn();
        if (!spawn) return missing_state("run time");
        if (!ctx.update_gate) return spawn(guarded(std::move(work)));
        ctx.update_gate->run(std::string(name()), spawn, guarded(std::move(work)));
    }

    const std::function<void(std::function<void()>)>& remote_spawn() const {
        return ctx.spawn_remote ? ctx.spawn_remote : ctx.spawn;
    }

    std::function<void()> guarded(std::function<void(Reply&)> work) {
        auto moved = std::make_shared<Reply>(std::move(reply));
        return [moved, command = std::string(name()), work = std::move(work)] {
            try {
                work(*moved);
            } catch (const std::exception& e) {
                moved->error(command_failure(command, e.what()));
            } catch (...) {
                moved->error(command_failure(command, ""));
            }
        };
    }

    Cache* cache() {
        Cache* c = ctx.cache ? ctx.cache() : nullptr;
        if (!c) missing_state("Cache");
        return c;
    }
    ConfigState* config() {
        if (!ctx.config) missing_state("ConfigState");
        return ctx.config;
    }
    InstanceContext* instances() {
        InstanceContext* i = ctx.instances ? ctx.instances() : nullptr;
        if (!i) missing_state("InstanceContext");
        return i;
    }
    const ActionHost* action_host() {
        const ActionHost* h = ctx.action_host ? ctx.action_host() : nullptr;
        if (!h) missing_state("ActionHost");
        return h;
    }
    FollowContext* follow() {
        FollowContext* f = ctx.follow ? ctx.follow() : nullptr;
        if (!f) missing_state("FollowContext");
        return f;
    }
    platform::Events* events() {
        if (!ctx.events) missing_state("Events");
        return ctx.events;
    }
    WindowHost* windows() {
        WindowHost* w = ctx.windows ? ctx.windows() : nullptr;
        if (!w) missing_state("WindowHost");
        return w;
    }
    const Clock* clock() {
        if (!ctx.clock) missing_state("Clock");
        return ctx.clock;
    }
};

// ---- argument readers shared by several commands ----

// `instances`: absent or null gives none, otherwise a list of instance ids.
Result<std::optional<std::vector<std::string>>> instances_filter_arg(const Args& args) {
    return args.opt_text_list("instances");
}

// `companies`: absent or null gives none, otherwise a list of {instance, companyId}; other keys
// are ignored and a missing key is an error.
Result<std::optional<std::vector<feed::FiltroCompania>>> companies_filter_arg(const Args& args) {
    auto list = args.opt_list("companies");
    if (!list) return std::unexpected(list.error());
    if (!*list) return std::optional<std::vector<feed::FiltroCompania>>{};
    std::vector<feed::FiltroCompania> out;
    for (const Json& item : ***list) {
        if (!item.is_object())
            return std::unexpected(args.error("companies", "se esperaba una lista de objetos"));
        auto instance = item.find("instance");
        auto company = item.find("companyId");
        if (instance == item.end() || !instance->is_string())
            return std::unexpected(args.error("companies", "cada compañía necesita `instance` (texto)"));
        if (company == item.end() || !company->is_number_integer() ||
            (company->is_number_unsigned() &&
             company->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
            return std::unexpected(args.error("companies", "cada compañía necesita `companyId` (entero)"));
        out.push_back(feed::FiltroCompania{instance->get<std::string>(), company->get<std::int64_t>()});
    }
    return std::optional<std::vector<feed::FiltroCompania>>(std::move(out));
}

// Longer than any instance id, model name and record id together: what a page sends past it is
// no uid, and it is never stored.
constexpr std::size_t UID_MAX_BYTES = 256;

// An item uid, as `key` or inside it: an instance, a model and an integer id, of a bounded length.
Status<> check_uid(const Args& args, std::string_view key, std::string_view uid) {
    if (uid.size() > UID_MAX_BYTES)
        return std::unexpected(args.error(key, fmt::format("el uid pasa de {} bytes", UID_MAX_BYTES)));
    auto parsed = parse_item_uid(uid);
    if (!parsed) return std::unexpected(args.error(key, parsed.error().message));
    if (uid.starts_with(':') || parsed->first.empty())
        return std::unexpected(args.error(key, fmt::format("uid sin instancia o sin modelo: {}", uid)));
    return {};
}

Result<std::string> uid_arg(const Args& args, std::string_view key = "uid") {
    auto uid = args.text(key);
    if (!uid) return uid;
    if (auto valid = check_uid(args, key, *uid); !valid) return std::unexpected(valid.error());
    return uid;
}

// The instance id of a uid that passed check_uid.
std::string uid_connection(std::string_view uid) {
    return std::string(uid.substr(0, uid.find(':')));
}

// The gate's key of the Odoo-bound work that reaches every connection, or one known only once it
// runs.
constexpr std::string_view ANY_CONNECTION = "*";

Result<InstanceConfig> config_arg(const Args& args) {
    auto record = args.record("config");
    if (!record) return std::unexpected(record.error());
    auto config = instance_config_from_json(**record, "config");
    if (!config) return std::unexpected(args.error("config", config.error().text()));
    return config;
}

std::string without_trailing_slashes(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return std::string(url);
}

// ---- feeds ----

void rio_feed(Call& call) {
    feed::RioFeedArgs a;
    auto tz = call.args.i32("tzOffsetSecs");
    if (!tz) return call.argument_error(tz.error());
    auto kinds = call.args.text_list("kinds");
    if (!kinds) return call.argument_error(kinds.error());
    auto instances = instances_filter_arg(call.args);
    if (!instances) return call.argument_error(instances.error());
    auto companies = companies_filter_arg(call.args);
    if (!companies) return call.argument_error(companies.error());
    auto first_rows = call.args.opt_i64("firstRows");
    if (!first_rows) return call.argument_error(first_rows.error());
    if (*first_rows && (**first_rows < 1 || **first_rows > UINT32_MAX))
        return call.argument_error(call.args.error("firstRows", "debe ser un entero positivo"));
    a.tz_offset_secs = *tz;
    a.kinds = std::move(*kinds);
    a.instances = std::move(*instances);
    a.companies = std::move(*companies);
    if (*first_rows) a.first_rows = static_cast<std::uint32_t>(**first_rows);
    Cache* cache = call.cache();
    ConfigState* config = cache ? call.config() : nullptr;
    if (!cache || !config || !call.ctx.clock) return;
    const Clock* clock = call.ctx.clock;
    call.off_thread([cache, config, clock, ahead = call.ctx.river_ahead, a = std::move(a)](Reply& reply) {
        const auto answer = [&reply](Result<std::string> body) {
            if (!body) return reply.error(body.error());
            reply.ok_text(std::move(*body));  // written once, never read back
        };
        if (ahead && ahead->answer(*cache, *config, a, *clock, answer)) return;
        feed::rio_feed_answer(*cache, *config, a, *clock, answer);
    });
}

void planner_feed(Call& call) {
    auto tz = call.args.i32("tzOffsetSecs");
    if (!tz) return call.argument_error(tz.error());
    Cache* cache = call.cache();
    ConfigState* config = cache ? call.config() : nullptr;
    if (!cache || !config || !call.ctx.clock) return;
    const Clock* clock = call.ctx.clock;
    call.off_thread([cache, config, clock, tz = *tz](Reply& reply) {
        auto body = feed::planner_feed_body(*cache, *config, tz, *clock);
        if (!body) return reply.error(body.error());
        reply.ok_text(std::move(*body));  // written once, never read back
    });
}

// ---- cache commands ----

void undoable(Call& call) {
    Cache* cache = call.cache();
    if (!cache) return;
    call.off_thread([cache](Reply& reply) {
        auto locked = cache->lock();
        auto entry = db::latest_undoable(locked.conn());
        if (!entry || !*entry) return reply.ok(nullptr);
        Json out = Json::object();
        out["op_id"] = (*entry)->op_id;
        out["uid"] = (*entry)->uid;
        out["action"] = (*entry)->action;
        out["title"] = (*entry)->title;
        reply.ok(std::move(out));
    });
}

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
    if (config->lock()->find_instance(uid_connection(uid))) return true;
    call.reply.error(Error{"esa instancia ya no está conectada", ErrorCode::connection_gone});
    return false;
}

void set_importance(Call& call) {
    auto uid = uid_arg(call.args);
    if (!uid) return call.argument_error(uid.error());
    auto importance = call.args.enumeration("importance", {"unset", "important", "notimportant"});
    if (!importance) return call.argument_error(importance.error());
    if (!marks_connection_exists(call, *uid)) return;
    Cache* cache = call.cache();
    if (!cache) return;
    call.off_thread([cache, uid = std::move(*uid), mark = *importance_of(importance->name)](Reply& reply) {
        auto locked = cache->lock();
        auto set = db::set_important(locked.conn(), uid, mark);
        if (!set) return reply.error(to_error(set.error()));
        reply.ok(nullptr);
    });
}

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

void set_quadrant(Call& call) {
    auto uid = uid_arg(call.args);
    if (!uid) return call.argument_error(uid.error());
    auto quadrant = call.args.text("quadrant");
    if (!quadrant) return call.argument_error(quadrant.error());
    auto marks = std::ranges::find(QUADRANTS, std::string_view(*quadrant), &QuadrantMarks::name);
    if (marks == QUADRANTS.end())
        return call.argument_error(
            call.args.error("quadrant", fmt::format("cuadrante desconocido: {}", *quadrant)));
    if (!marks_connection_exists(call, *uid)) return;
    Cache* cache = call.cache();
    if (!cache) return;
    call.off_thread([cache, uid = std::move(*uid), marks = *marks](Reply& reply) {
        auto locked = cache->lock();
        auto set = db::set_quadrant_marks(locked.conn(), uid, marks.importance, marks.urgent);
        if (!set) return reply.error(to_error(set.error()));
        reply.ok(nullptr);
    });
}

sql::SqlResult<Json> people_rows(sql::Connection& conn) {
    auto people = people_query(conn);
    if (!people) return std::unexpected(people.error());
    Json out = Json::array();
    for (PersonRecord& p : *people) {
        Json row = Json::object();
        row["instance"] = std::move(p.instance);
        row["user_id"] = p.user_id;
        row["name"] = std::move(p.name);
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
        auto locked = cache->lock();
        answer(reply, people_rows(locked.conn()));
    });
}

void purge_cache(Call& call) {
    Cache* cache = call.cache();
    if (!cache) return;
    call.off_thread([cache](Reply& reply) {
        auto locked = cache->lock();
        // One transaction; a failed statement rolls it back and leaves no transaction open.
        auto purged = db::purge(locked.conn());
        if (!purged) return reply.error(to_error(purged.error()));
        reply.ok(nullptr);
    });
}

// ---- write path ----

void run_action_command(Call& call) {
    auto req = call.args.value("req");
    if (!req) return call.argument_error(req.error());
    auto request = parse_action_request(**req);
    if (!request) return call.argument_error(call.args.error("req", request.error().text()));
    if (auto valid = check_uid(call.args, "req", request->uid); !valid)
        return call.argument_error(valid.error());
    Cache* cache = call.cache();
    const ActionHost* host = cache ? call.action_host() : nullptr;
    if (!cache || !host) return;
    // Sent now: a page that dies from here on has nothing of it left to send.
    if (call.ctx.kept) call.ctx.kept->sent(request->op_id);
    const std::string connection = uid_connection(request->uid);
    call.odoo(connection, [cache, host, request = std::move(*request)](Reply& reply) {
        reply.ok(run_action(request, *host, *cache));
    });
}

void hold_action_command(Call& call) {
    auto reqs = call.args.value("reqs");
    if (!reqs) return call.argument_error(reqs.error());
    if (!(*reqs)->is_array()) return call.argument_error(call.args.error("reqs", "se esperaba una lista"));
    std::vector<Json> held;
    for (const Json& req : **reqs) {
        auto request = parse_action_request(req);
        if (!request) return call.argument_error(call.args.error("reqs", request.error().text()));
        if (auto valid = check_uid(call.args, "reqs", request->uid); !valid)
            return call.argument_error(valid.error());
        held.push_back(req);
    }
    if (!call.ctx.kept) return call.missing_state("kept");
    call.ctx.kept->hold(std::move(held));
    call.reply.ok(nullptr);
}

void keep_capture_draft_command(Call& call) {
    auto draft = call.args.record("draft");
    if (!draft) return call.argument_error(draft.error());
    if (!call.ctx.kept) return call.missing_state("kept");
    call.ctx.kept->keep_draft(**draft);
    call.reply.ok(nullptr);
}

void capture_draft_command(Call& call) {
    if (!call.ctx.kept) return call.missing_state("kept");
    call.reply.ok(call.ctx.kept->draft());
}

void item_options_command(Call& call) {
    auto uid = uid_arg(call.args);
    if (!uid) return call.argument_error(uid.error());
    Cache* cache = call.cache();
    const ActionHost* host = cache ? call.action_host() : nullptr;
    if (!cache || !host) return;
    call.odoo(uid_connection(*uid), [cache, host, uid = std::move(*uid)](Reply& reply) {
        auto options = item_options_query(uid, *host, *cache);
        if (!options) return reply.error(options.error());
        reply.ok(item_options_json(*options));
    });
}

void undo_last_command(Call& call) {
    Cache* cache = call.cache();
    const ActionHost* host = cache ? call.action_host() : nullptr;
    if (!cache || !host) return;
    call.odoo(std::string(ANY_CONNECTION),
              [cache, host](Reply& reply) { reply.ok(action_outcome_json(undo_last(*host, *cache))); });
}

void prepare_decision_command(Call& call) {
    auto uid = uid_arg(call.args);
    if (!uid) return call.argument_error(uid.error());
    auto action = call.args.text("action");
    if (!action) return call.argument_error(action.error());
    Cache* cache = call.cache();
    const ActionHost* host = cache ? call.action_host() : nullptr;
    if (!cache || !host) return;
    const std::string connection = uid_connection(*uid);
    call.odoo(connection, [cache, host, uid = std::move(*uid), action = std::move(*action)](Reply& reply) {
        answer(reply, prepare_decision(uid, action, *host, *cache));
    });
}

void item_chatter_command(Call& call) {
    auto uid = uid_arg(call.args);
    if (!uid) return call.argument_error(uid.error());
    Cache* cache = call.cache();
    const ActionHost* host = cache ? call.action_host() : nullptr;
    if (!cache || !host) return;
    call.odoo(uid_connection(*uid), [cache, host, uid = std::move(*uid)](Reply& reply) {
        answer(reply, item_chatter(uid, *host, *cache));
    });
}

// ---- capture and timer ----

void toggle_timer_command(Call& call) {
    auto uid = uid_arg(call.args);
    if (!uid) return call.argument_error(uid.error());
    auto title = call.args.text("title");
    if (!title) return call.argument_error(title.error());
    if (!call.ctx.timer) return call.missing_state("RunningTimer");
    Cache* cache = call.cache();
    const ActionHost* host = cache ? call.action_host() : nullptr;
    const Clock* clock = host ? call.clock() : nullptr;
    if (!cache || !host || !clock) return;
    const std::string connection = uid_connection(*uid);
    // The pages poll the timer only while one runs: the end of a toggle tells them.
    std::function<void()> done = [refresh = call.ctx.refresh_tray_line, events = call.ctx.events] {
        if (refresh) refresh();
        if (events) (void)events->emit("timer:changed", Json());
    };
    call.odoo(connection, [timer = call.ctx.timer, cache, host, clock, refresh = std::move(done),
                           uid = std::move(*uid), title = std::move(*title)](Reply& reply) {
        const ActionExecutor execute = [cache, host](const ActionRequest& request) {
            return execute_action(request, *host, *cache);
        };
        answer(reply, toggle_timer(
                          *timer, execute, *clock, uid, title, refresh ? refresh : [] {}));
    });
}

void parse_capture_command(Call& call) {
    auto text = call.args.text("text");
    if (!text) return call.argument_error(text.error());
    const Clock* clock = call.clock();
    if (!clock) return;
    call.reply.ok(capture::capture_parse_json(capture::parse_capture(*text, *clock)));
}

void create_item_command(Call& call) {
    auto req = call.args.record("req");
    if (!req) return call.argument_error(req.error());
    auto request = capture::parse_new_item_request(**req);
    if (!request) return call.argument_error(call.args.error("req", request.error().text()));
    ConfigState* config = call.config();
    Cache* cache = config ? call.cache() : nullptr;
    const ActionHost* host = cache ? call.action_host() : nullptr;
    if (!config || !cache || !host) return;
    std::string connection(ANY_CONNECTION);
    if (request->instance) {
        auto settings = config->lock();
        for (const InstanceConfig& c : settings->instances)
            if (c.monogram == *request->instance) connection = c.instance;
    }
    call.odoo(connection,
              [config, cache, host, kept = call.ctx.kept, request = std::move(*request)](Reply& reply) {
                  auto created = capture::create_item(request, *config, *cache, *host);
                  if (created && kept) kept->drop_draft();
                  answer(reply, std::move(created));
              });
}

// ---- follow-up ----

void follow_state_command(Call& call) {
    ConfigState* config = call.config();
    Cache* cache = config ? call.cache() : nullptr;
    if (!config || !cache) return;
    call.off_thread([config, cache](Reply& reply) { answer(reply, follow_state(*config, *cache)); });
}

// `filtro`: a list of {instance, userId} (other keys ignored) or [instance, userId] pairs.
Result<std::vector<FiltroPersona>> filtro_arg(const Args& args) {
    auto list = args.value("filtro");
    if (!list) return std::unexpected(list.error());
    if (!(*list)->is_array()) return std::unexpected(args.error("filtro", "se esperaba una lista"));
    auto user_id = [](const Json& v) -> std::optional<std::int64_t> {
        if (!v.is_number_integer() ||
            (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
            return std::nullopt;
        return v.get<std::int64_t>();
    };
    std::vector<FiltroPersona> out;
    for (const Json& item : **list) {
        const Json* instance = nullptr;
        const Json* id = nullptr;
        if (item.is_object()) {
            auto i = item.find("instance");
            auto u = item.find("userId");
            if (i != item.end()) instance = &*i;
            if (u != item.end()) id = &*u;
        } else if (item.is_array() && item.size() == 2) {
            instance = &item[0];
            id = &item[1];
        } else {
            return std::unexpected(
                args.error("filtro", "cada persona es {instance, userId} o [instance, userId]"));
        }
        if (!instance || !instance->is_string())
            return std::unexpected(args.error("filtro", "cada persona necesita `instance` (texto)"));
        auto uid = id ? user_id(*id) : std::nullopt;
        if (!uid) return std::unexpected(args.error("filtro", "cada persona necesita `userId` (entero)"));
        out.push_back({instance->get<std::string>(), *uid});
    }
    return out;
}

void follow_feed(Call& call) {
    FollowFeedArgs a;
    auto tz = call.args.i32("tzOffsetSecs");
    if (!tz) return call.argument_error(tz.error());
    auto filtro = filtro_arg(call.args);
    if (!filtro) return call.argument_error(filtro.error());
    auto kinds = call.args.text_list("kinds");
    if (!kinds) return call.argument_error(kinds.error());
    auto instances = instances_filter_arg(call.args);
    if (!instances) return call.argument_error(instances.error());
    auto companies = companies_filter_arg(call.args);
    if (!companies) return call.argument_error(companies.error());
    a.tz_offset_secs = *tz;
    a.filtro = std::move(*filtro);
    a.kinds = std::move(*kinds);
    a.instances = std::move(*instances);
    a.companies = std::move(*companies);
    ConfigState* config = call.config();
    Cache* cache = config ? call.cache() : nullptr;
    const Clock* clock = cache ? call.clock() : nullptr;
    if (!config || !cache || !clock) return;
    call.off_thread([cache, config, clock, a = std::move(a)](Reply& reply) {
        auto body = follow_feed_body(*cache, *config, a, *clock);
        if (!body) return reply.error(body.error());
        reply.ok_text(std::move(*body));  // written once, never read back
    });
}

void set_follow_command(Call& call) {
    auto instance = call.args.text("instance");
    if (!instance) return call.argument_error(instance.error());
    // An object or the positional array of the four values.
    auto record = call.args.value("ajuste");
    if (!record) return call.argument_error(record.error());
    auto ajuste = follow_settings_from_json(**record, "ajuste");
    if (!ajuste) return call.argument_error(call.args.error("ajuste", ajuste.error().text()));
    ConfigState* config = call.config();
    Cache* cache = config ? call.cache() : nullptr;
    platform::Events* events = cache ? call.events() : nullptr;
    FollowContext* follow = events ? call.follow() : nullptr;
    if (!config || !cache || !events || !follow) return;
    // The refresh outlives the answer: it goes to the pool on its own.
    auto start_refresh = [spawn = call.remote_spawn(), follow, events] {
        if (spawn) spawn([follow, events] { follow_done_task(*follow, *events); });
    };
    call.off_thread([config, cache, events, start_refresh, instance = std::move(*instance),
                     ajuste = std::move(*ajuste)](Reply& reply) {
        answer(reply, set_follow(*config, *cache, *events, instance, ajuste, start_refresh));
    });
}

void sync_follow_command(Call& call) {
    platform::Events* events = call.events();
    FollowContext* follow = events ? call.follow() : nullptr;
    if (!events || !follow) return;
    call.odoo(std::string(ANY_CONNECTION), [follow, events](Reply& reply) {
        // Answered by whichever refresh covers it: never waits here for one already running.
        auto shared = std::make_shared<Reply>(std::move(reply));
        sync_follow(*follow, *events, [shared](const Json& reports) { shared->ok(reports); });
    });
}

// ---- sync ----

void sync_now_command(Call& call) {
    SyncCoalescer* coalescer = call.ctx.coalescer ? call.ctx.coalescer() : nullptr;
    if (!coalescer) return call.missing_state("SyncCoalescer");
    call.off_thread([coalescer](Reply& reply) {
        auto shared = std::make_shared<Reply>(std::move(reply));
        sync_now(*coalescer, [shared](const Json& value) { shared->ok(value); });
    });
}

// ---- instance commands ----

void explorar_odoo_command(Call& call) {
    auto url = call.args.text("url");
    if (!url) return call.argument_error(url.error());
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    const std::string connection = without_trailing_slashes(*url);
    call.odoo(connection, [ictx, latest = call.ctx.latest_probe, url = std::move(*url)](Reply& reply) {
        auto probe = explorar_odoo(*ictx, url);
        {
            std::lock_guard lock(latest->mutex);
            latest->base_url.reset();
            latest->series.reset();
            if (probe && probe->contains("base_url") && (*probe)["base_url"].is_string()) {
                latest->base_url = (*probe)["base_url"].get<std::string>();
                if (auto v = probe->find("server_version"); v != probe->end() && v->is_string())
                    latest->series = odoo_major_version(Json{{"server_version", *v}});
            }
        }
        answer(reply, std::move(probe));
    });
}

void connect_instance_command(Call& call) {
    auto url = call.args.text("url");
    if (!url) return call.argument_error(url.error());
    auto db_name = call.args.text("db");
    if (!db_name) return call.argument_error(db_name.error());
    auto login = call.args.text("login");
    if (!login) return call.argument_error(login.error());
    auto key = call.args.text("apiKey");
    if (!key) return call.argument_error(key.error());
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    const std::string connection = without_trailing_slashes(*url);
    call.odoo(connection, [ictx, url = std::move(*url), db_name = std::move(*db_name),
                           login = std::move(*login), key = std::move(*key)](Reply& reply) {
        answer(reply, connect_instance(*ictx, url, db_name, login, key));
    });
}

void check_instance_command(Call& call) {
    auto config = config_arg(call.args);
    if (!config) return call.argument_error(config.error());
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    call.odoo(config->instance, [ictx, id = config->instance](Reply& reply) {
        // The stored record, never the page's: its address is where the stored key may go.
        std::optional<InstanceConfig> stored;
        {
            auto settings = ictx->config.lock();
            if (const InstanceConfig* found = settings->find_instance(id)) stored = *found;
        }
        if (!stored) return reply.error(Error{"Esa conexión ya no está.", ErrorCode::connection_gone});
        answer(reply, check_instance(*ictx, *stored));
    });
}

void reconnect_instance_command(Call& call) {
    auto instance = call.args.text("instance");
    if (!instance) return call.argument_error(instance.error());
    auto url = call.args.text("url");
    if (!url) return call.argument_error(url.error());
    auto db_name = call.args.text("db");
    if (!db_name) return call.argument_error(db_name.error());
    auto login = call.args.text("login");
    if (!login) return call.argument_error(login.error());
    auto key = call.args.opt_text("apiKey");
    if (!key) return call.argument_error(key.error());
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    const std::string connection = *instance;
    call.odoo(connection,
              [ictx, instance = std::move(*instance), url = std::move(*url), db_name = std::move(*db_name),
               login = std::move(*login), key = std::move(*key)](Reply& reply) {
                  answer(reply, reconnect_instance(*ictx, instance, url, db_name, login, key));
              });
}

void abrir_renovacion_key_command(Call& call) {
    auto instancia = call.args.text("instancia");
    if (!instancia) return call.argument_error(instancia.error());
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    const std::string connection = *instancia;
    call.odoo(connection, [ictx, instancia = std::move(*instancia)](Reply& reply) {
        auto opened = abrir_renovacion_key(*ictx, instancia);
        if (!opened) return reply.error(opened.error());
        reply.ok(nullptr);
    });
}

void save_instance_command(Call& call) {
    auto config = config_arg(call.args);
    if (!config) return call.argument_error(config.error());
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    // The key goes to the credential store.
    call.remote([ictx, config = std::move(*config)](Reply& reply) mutable {
        {
            // A page may not move a connection's stored key to another address: that is what
            // reconnecting is for, with its checks.
            auto settings = ictx->config.lock();
            if (const InstanceConfig* stored = settings->find_instance(config.instance);
                stored &&
                (without_trailing_slashes(stored->base_url) != without_trailing_slashes(config.base_url) ||
                 stored->db != config.db || stored->login != config.login))
                return reply.error(
                    Error{"La dirección, la base o el usuario de una conexión se cambian al reconectarla.",
                          ErrorCode::address_is_fixed});
        }
        auto saved = save_instance(*ictx, std::move(config));
        if (!saved) return reply.error(saved.error());
        reply.ok(nullptr);
    });
}

void update_instance_command(Call& call) {
    auto instance = call.args.text("instance");
    if (!instance) return call.argument_error(instance.error());
    auto monogram = call.args.text("monogram");
    if (!monogram) return call.argument_error(monogram.error());
    auto color = call.args.opt_i64("color");
    if (!color) return call.argument_error(color.error());
    if (*color && (**color < 0 || **color > 255))
        return call.argument_error(call.args.error("color", "el color es un entero de 0 a 255"));
    auto label = call.args.opt_text("label");
    if (!label) return call.argument_error(label.error());
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    std::optional<std::uint8_t> byte;
    if (*color) byte = static_cast<std::uint8_t>(**color);
    call.off_thread([ictx, instance = std::move(*instance), monogram = std::move(*monogram), byte,
                     label = std::move(*label)](Reply& reply) {
        auto updated = update_instance(*ictx, instance, monogram, byte, label);
        if (!updated) return reply.error(updated.error());
        reply.ok(nullptr);
    });
}

void remove_instance_command(Call& call) {
    auto instance = call.args.text("instance");
    if (!instance) return call.argument_error(instance.error());
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    // The key leaves the credential store.
    call.remote([ictx, instance = std::move(*instance)](Reply& reply) {
        answer(reply, remove_instance(*ictx, instance));
    });
}

void list_instances_command(Call& call) {
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    call.reply.ok(list_instances(*ictx));
}

void default_instance_command(Call& call) {
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    call.reply.ok(default_instance(*ictx));
}

void set_fuente_opcional_command(Call& call) {
    auto instance = call.args.text("instance");
    if (!instance) return call.argument_error(instance.error());
    auto fuente = call.args.text("fuente");
    if (!fuente) return call.argument_error(fuente.error());
    auto encendida = call.args.boolean("encendida");
    if (!encendida) return call.argument_error(encendida.error());
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    call.off_thread(
        [ictx, instance = std::move(*instance), fuente = std::move(*fuente), on = *encendida](Reply& reply) {
            auto sources = toggle_optional_source(*ictx, instance, fuente, on);
            if (!sources) return reply.error(sources.error());
            reply.ok(Json(*sources));
        });
}

void instance_health_command(Call& call) {
    InstanceContext* ictx = call.instances();
    if (!ictx) return;
    call.off_thread([ictx](Reply& reply) { reply.ok(instance_health(*ictx)); });
}

void list_projects_command(Call& call) {
    Cache* cache = call.cache();
    if (!cache) return;
    call.off_thread([cache](Reply& reply) { answer(reply, list_projects(*cache)); });
}

// ---- language ----

std::vector<std::string> system_languages(Call& call) {
    return call.ctx.system_languages ? call.ctx.system_languages() : std::vector<std::string>{};
}

void language_state_command(Call& call) {
    ConfigState* config = call.config();
    if (!config) return;
    call.reply.ok(language_state(*config, system_languages(call)));
}

void set_language_command(Call& call) {
    auto preference = call.args.enumeration("preference", {"system", "es", "en"});
    if (!preference) return call.argument_error(preference.error());
    ConfigState* config = call.config();
    if (!config) return;
    auto resolved =
        set_language(*config, *parse_language_preference(preference->name), system_languages(call));
    if (!resolved) return call.reply.error(resolved.error());
    // The tray's texts and menu change language at once.
    if (call.ctx.post_tray_refresh) call.ctx.post_tray_refresh();
    call.reply.ok(language_name(*resolved));
}

// ---- small settings ----

void orden_rio_command(Call& call) {
    ConfigState* config = call.ctx.config;
    const OrdenRio orden = config ? config->lock()->orden_rio : OrdenRio::urgencia;
    call.reply.ok(orden_rio_name(orden));
}

void set_orden_rio_command(Call& call) {
    auto orden = call.args.enumeration("orden", {"urgencia", "fecha"});
    if (!orden) return call.argument_error(orden.error());
    ConfigState* config = call.config();
    if (!config) return;
    if (auto saved = set_and_save(*config, &StoredSettings::orden_rio, *parse_orden_rio(orden->name)); !saved)
        return call.reply.error(saved.error());
    if (call.ctx.events) (void)call.ctx.events->emit("sync:hint", Json());
    if (call.ctx.post_tray_refresh) call.ctx.post_tray_refresh();
    call.reply.ok(nullptr);
}

void abrir_en_odoo_command(Call& call) {
    auto base = call.args.text("baseUrl");
    if (!base) return call.argument_error(base.error());
    auto destino = call.args.enumeration("destino", {"modo_desarrollador", "preferencias", "seguridad"});
    if (!destino) return call.argument_error(destino.error());
    std::optional<std::int64_t> uid;
    if (destino->name == "preferencias") {
        const Json& p = destino->payload;
        auto it = p.is_object() ? p.find("uid") : p.end();
        if (!p.is_object() || it == p.end() || !it->is_number_integer() ||
            (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)))
            return call.argument_error(call.args.error("destino", "«preferencias» lleva un `uid` entero"));
        uid = it->get<std::int64_t>();
    }
    ConfigState* config = call.config();
    if (!config) return;
    // Only pages of a configured connection or of the latest probe open, whatever address the
    // page sent.
    std::optional<std::string> known;
    std::optional<std::string> instance;
    {
        const std::string wanted = without_trailing_slashes(*base);
        auto settings = config->lock();
        for (const auto& c : settings->instances) {
            if (without_trailing_slashes(c.base_url) == wanted) {
                known = c.base_url;
                instance = c.instance;
            }
        }
    }
    std::optional<int> series;
    if (!known) {
        std::lock_guard lock(call.ctx.latest_probe->mutex);
        const auto& probed = call.ctx.latest_probe->base_url;
        if (probed && without_trailing_slashes(*probed) == without_trailing_slashes(*base)) {
            known = probed;
            series = call.ctx.latest_probe->series;
        }
    }
    if (!known || !platform::is_web_url(*known))
        return call.reply.error(
            Error{fmt::format("no se pudo abrir el navegador: {} no es de ninguna conexión", *base),
                  ErrorCode::browser});
    // Odoo 17 serves its pages only under /web.
    if (instance) series = cached_server_series(call.ctx.cache ? call.ctx.cache() : nullptr, *instance);
    auto opened = open_key_renewal_page(call.ctx.opener, *known, uid, series);
    if (!opened) return call.reply.error(opened.error());
    call.reply.ok(nullptr);
}

void arranque_activo_command(Call& call) {
    if (!call.ctx.autostart) return call.reply.ok(false);
    call.reply.ok(call.ctx.autostart->enabled().value_or(false));
}

void set_arranque_command(Call& call) {
    auto activo = call.args.boolean("activo");
    if (!activo) return call.argument_error(activo.error());
    if (!call.ctx.autostart) return call.missing_state("Autostart");
    if (auto set = call.ctx.autostart->set_enabled(*activo); !set)
        return call.reply.error(caused(
            ErrorCode::autostart_failed,
            fmt::format("no se pudo cambiar el arranque automático: {}", set.error().text()), set.error()));
    call.reply.ok(nullptr);
}

// ---- shell state ----

void timer_state_command(Call& call) {
    if (!call.ctx.timer_payload) return call.missing_state("RunningTimer");
    call.reply.ok(call.ctx.timer_payload());
}

void tray_preset_command(Call& call) {
    if (!call.ctx.tray_preset) return call.missing_state("TrayState");
    call.reply.ok(call.ctx.tray_preset());
}

void set_tray_preset_command(Call& call) {
    auto preset = call.args.enumeration("preset", {"live", "counter", "glyph"});
    if (!preset) return call.argument_error(preset.error());
    if (!call.ctx.apply_tray_preset) return call.missing_state("TrayState");
    call.reply.ok(call.ctx.apply_tray_preset(preset->name));
}

void tray_rendered_title_command(Call& call) {
    if (!call.ctx.tray_rendered_title) return call.missing_state("TrayState");
    call.reply.ok(call.ctx.tray_rendered_title());
}

// ---- windows ----

template <void (WindowHost::*action)()>
void window_action(Call& call) {
    WindowHost* windows = call.windows();
    if (!windows) return;
    (windows->*action)();
    call.reply.ok(nullptr);
}

template <Status<> (WindowHost::*action)()>
void window_status(Call& call) {
    WindowHost* windows = call.windows();
    if (!windows) return;
    if (auto done = (windows->*action)(); !done) return call.reply.error(done.error());
    call.reply.ok(nullptr);
}

void resize_capture_command(Call& call) {
    // Anything but a number asks for no extra room.
    const double extra = call.args.f64("extra").value_or(0.0);
    WindowHost* windows = call.windows();
    if (!windows) return;
    windows->resize_capture(extra);
    call.reply.ok(nullptr);
}

void panel_pinned_command(Call& call) {
    ConfigState* config = call.ctx.config;
    call.reply.ok(config ? config->lock()->panel_pinned : false);
}

void set_panel_pinned_command(Call& call) {
    auto pinned = call.args.boolean("pinned");
    if (!pinned) return call.argument_error(pinned.error());
    WindowHost* windows = call.windows();
    if (!windows) return;
    if (auto set = windows->set_panel_pinned(*pinned); !set) return call.reply.error(set.error());
    call.reply.ok(nullptr);
}

void panel_movido_command(Call& call) {
    ConfigState* config = call.ctx.config;
    call.reply.ok(config ? config->lock()->panel_position.has_value() : false);
}

// ---- updater and phone code ----

const update::UpdateContext* update_context(Call& call) {
    const update::UpdateContext* u = call.ctx.updates ? call.ctx.updates() : nullptr;
    if (!u) call.missing_state("UpdateContext");
    return u;
}

void check_update_command(Call& call) {
    const update::UpdateContext* u = update_context(call);
    if (!u) return;
    call.updater([u](Reply& reply) { answer(reply, update::check_update(*u)); });
}

void install_update_command(Call& call) {
    const update::UpdateContext* u = update_context(call);
    if (!u) return;
    call.updater([u](Reply& reply) {
        if (auto done = update::install_update(*u); !done) return reply.error(done.error());
        reply.ok(nullptr);
    });
}

void ajustes_para_telefono_command(Call& call) {
    auto tema = call.args.text("tema");
    if (!tema) return call.argument_error(tema.error());
    ConfigState* config = call.config();
    const Clock* clock = config ? call.clock() : nullptr;
    if (!clock) return;
    answer(call.reply, phone::ajustes_para_telefono(*config, *tema, *clock));
}

// ---- the table ----

constexpr Entry task(std::string_view name, Body body) {
    return {{name, Runs::task, true}, body};
}
constexpr Entry now(std::string_view name, Body body) {
    return {{name, Runs::at_once, true}, body};
}
constexpr std::array<Entry, 61> TABLE = {{
    now("rio_feed", rio_feed),
    now("planner_feed", planner_feed),
    task("run_action", run_action_command),
    now("hold_action", hold_action_command),
    task("undo_last", undo_last_command),
    now("undoable", undoable),
    task("prepare_decision", prepare_decision_command),
    task("item_options", item_options_command),
    task("item_chatter", item_chatter_command),
    task("toggle_timer", toggle_timer_command),
    now("timer_state", timer_state_command),
    now("parse_capture", parse_capture_command),
    now("keep_capture_draft", keep_capture_draft_command),
    now("capture_draft", capture_draft_command),
    task("create_item", create_item_command),
    now("set_importance", set_importance),
    now("set_quadrant", set_quadrant),
    now("follow_feed", follow_feed),
    now("follow_state", follow_state_command),
    now("set_follow", set_follow_command),
    task("sync_follow", sync_follow_command),
    now("list_people", list_people),
    task("sync_now", sync_now_command),
    now("purge_cache", purge_cache),
    task("explorar_odoo", explorar_odoo_command),
    task("connect_instance", connect_instance_command),
    task("check_instance", check_instance_command),
    task("reconnect_instance", reconnect_instance_command),
    task("abrir_renovacion_key", abrir_renovacion_key_command),
    now("save_instance", save_instance_command),
    now("update_instance", update_instance_command),
    now("remove_instance", remove_instance_command),
    now("list_instances", list_instances_command),
    now("default_instance", default_instance_command),
    now("set_fuente_opcional", set_fuente_opcional_command),
    now("instance_health", instance_health_command),
    now("list_projects", list_projects_command),
    now("open_capture", window_action<&WindowHost::open_capture>),
    now("close_capture", window_action<&WindowHost::close_capture>),
    now("resize_capture", resize_capture_command),
    now("open_planner", window_action<&WindowHost::open_planner>),
    now("close_planner", window_action<&WindowHost::close_planner>),
    now("open_settings", window_action<&WindowHost::open_settings>),
    now("panel_pinned", panel_pinned_command),
    now("set_panel_pinned", set_panel_pinned_command),
    now("devolver_panel_al_icono", window_status<&WindowHost::return_panel_to_icon>),
    now("recordar_posicion_panel", window_status<&WindowHost::remember_panel_position>),
    now("panel_movido", panel_movido_command),
    now("language_state", language_state_command),
    now("set_language", set_language_command),
    now("orden_rio", orden_rio_command),
    now("set_orden_rio", set_orden_rio_command),
    now("abrir_en_odoo", abrir_en_odoo_command),
    now("arranque_activo", arranque_activo_command),
    now("set_arranque", set_arranque_command),
    now("tray_preset", tray_preset_command),
    now("set_tray_preset", set_tray_preset_command),
    now("tray_rendered_title", tray_rendered_title_command),
    task("check_update", check_update_command),
    task("install_update", install_update_command),
    now("ajustes_para_telefono", ajustes_para_telefono_command),
}};

// The table ordered by name length, so that a lookup compares only names of the caller's length.
constexpr std::array<std::size_t, 61> BY_LENGTH = [] {
    std::array<std::size_t, 61> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::ranges::sort(order, [](std::size_t a, std::size_t b) {
        const auto la = TABLE[a].info.name.size();
        const auto lb = TABLE[b].info.name.size();
        return la != lb ? la < lb : a < b;
    });
    return order;
}();

constexpr std::size_t SHORTEST = 8;
constexpr std::size_t LONGEST = 23;

// Where the names of each length start in BY_LENGTH.
constexpr std::array<std::size_t, LONGEST + 2> LENGTH_START = [] {
    std::array<std::size_t, LONGEST + 2> start{};
    std::size_t k = 0;
    for (std::size_t len = 0; len <= LONGEST + 1; ++len) {
        while (k < BY_LENGTH.size() && TABLE[BY_LENGTH[k]].info.name.size() < len) ++k;
        start[len] = k;
    }
    return start;
}();

static_assert(std::ranges::all_of(TABLE, [](const Entry& e) {
    return e.info.name.size() >= SHORTEST && e.info.name.size() <= LONGEST;
}));

const Entry* find_entry(std::string_view name) {
    const std::size_t n = name.size();
    if (n < SHORTEST || n > LONGEST) return nullptr;
    for (std::size_t k = LENGTH_START[n]; k < LENGTH_START[n + 1]; ++k) {
        const Entry& e = TABLE[BY_LENGTH[k]];
        if (e.info.name == name) return &e;
    }
    return nullptr;
}

constexpr std::array<CommandInfo, 61> INFOS = [] {
    std::array<CommandInfo, 61> out{};
    for (std::size_t i = 0; i < TABLE.size(); ++i) out[i] = TABLE[i].info;
    return out;
}();

}  // namespace

std::span<const CommandInfo> command_table() {
    return INFOS;
}

const CommandInfo* find_command(std::string_view name) {
    const Entry* e = find_entry(name);
    return e ? &INFOS[static_cast<std::size_t>(e - TABLE.data())] : nullptr;
}

bool invoke_handler(CommandContext& ctx, const std::string& command, const Json& args,
                    platform::Reply& reply) {
    const Entry* entry = find_entry(command);
    if (!entry) return false;
    static const Json no_args = Json::object();
    Call call{ctx, Args(entry->info.name, args.is_null() ? no_args : args), reply};
    try {
        // Read as no arguments at all, a list would let a command run with none of its own.
        if (!args.is_object() && !args.is_null())
            call.argument_error(call.args.error("args", "se esperaba un objeto"));
        else
            entry->body(call);
    } catch (const std::exception& e) {
        reply.error(command_failure(command, e.what()));
    } catch (...) {
        reply.error(command_failure(command, ""));
    }
    return true;
}

void send_held_actions(CommandContext& ctx) {
    if (!ctx.kept) return;
    for (Json& req : ctx.kept->take_held()) {
        const std::string op_id = req.value("opId", "");
        Reply reply(Json(op_id), "run_action", [op_id](const platform::Envelope& envelope) {
            const Json answer = envelope.json();
            const Json* ok = answer.contains("ok") ? &answer["ok"] : nullptr;
            logf("[acciones] acción retenida {} enviada sin su página: {}", op_id,
                 ok && ok->is_object()      ? ok->value("outcome", "?")
                 : answer.contains("error") ? answer["error"].value("text", "?")
                                            : std::string("?"));
        });
        (void)invoke_handler(ctx, "run_action", Json{{"req", std::move(req)}}, reply);
    }
}

void build_river_ahead(CommandContext& ctx) {
    Cache* cache = ctx.cache ? ctx.cache() : nullptr;
    if (!cache || !ctx.config || !ctx.clock || !ctx.spawn) return;
    if (!ctx.river_ahead) ctx.river_ahead = std::make_shared<feed::RiverAhead>();
    // The page sends the offset its own clock has now; a different one only builds afresh.
    const std::int32_t tz = feed::local_utc_offset(ctx.clock->now());
    ctx.spawn([ahead = ctx.river_ahead, cache, config = ctx.config, clock = ctx.clock, tz] {
        ahead->build(*cache, *config, tz, *clock);
    });
}

platform::CommandHandler command_handler(CommandContext& ctx) {
    return [&ctx](const std::string& command, const Json& args, platform::Reply& reply) {
        return invoke_handler(ctx, command, args, reply);
    };
}

}  // namespace qv::commands
