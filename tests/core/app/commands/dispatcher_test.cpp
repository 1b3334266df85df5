/*
 * Checks the command dispatcher from the page's side: a test sends a command name with JSON
 * arguments, compares the reply, and looks at what changed in the cache, the settings, the emitted
 * events or a fake Odoo. `call` leaves the work queued, so a test can see the state before it
 * runs; `answer` runs it and returns the single reply without its id. The fixtures derived from
 * `Dispatcher` connect to a fake server before each test. Work runs on the test's own thread,
 * except in the two tests that replace the queues with real thread pools.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <future>
#include <set>

#include "core/app/feed/inputs.h"
#include "core/app/sync/pass.h"
#include "tests/core/app/commands/dispatch_fixture.h"
#include "tests/support/log_capture.h"

namespace qv {
namespace {

using commands::command_table;
using commands::find_command;
using commands::Runs;
using ::testing::HasSubstr;
using ::testing::Not;

class Dispatcher : public test::DispatchTest {};

// ---- the table ----

// The table is every subsystem's slice together: a name two slices both gave would route to
// one of them only.
TEST_F(Dispatcher, TheTableHoldsTheSixtyFourNamesOnceEach) {
    std::set<std::string> names;
    for (const auto& info : command_table()) {
        names.insert(std::string(info.name));
        // Addresses are compared, not names: if two entries shared a name, the lookup could return
        // only one of them and this would fail for the other.
        EXPECT_EQ(find_command(info.name), &info) << info.name;
    }
    EXPECT_EQ(names.size(), 64u);
    // The set drops duplicates, so equal sizes mean that no name is repeated.
    EXPECT_EQ(command_table().size(), names.size());
    // The comparison below works both ways: a command marked as a task but not listed here fails,
    // and so does a listed one that is no longer a task.
    const std::set<std::string> tasks = {"run_action",         "undo_last",
                                         "prepare_decision",   "item_options",
                                         "item_chatter",       "toggle_timer",
                                         "create_item",        "sync_follow",
                                         "sync_now",           "explorar_odoo",
                                         "connect_instance",   "check_instance",
                                         "reconnect_instance", "abrir_renovacion_key",
                                         "check_update",       "install_update"};
    for (const auto& info : command_table())
        EXPECT_EQ(info.runs == Runs::task, tasks.contains(std::string(info.name))) << info.name;
}

TEST_F(Dispatcher, EveryNameRoutesAndIsAnsweredExactlyOnce) {
    for (const auto& info : command_table()) {
        const std::string name(info.name);
        auto out = call(name);  // no arguments: an argument error, a state answer or the work
        drain();
        EXPECT_TRUE(out->handled) << name;
        // Counted after the drain, so an answer given inside the call and one given by its work
        // add up; a command that did both would show 2.
        EXPECT_EQ(out->replies.size(), 1u) << name;
    }
}

TEST_F(Dispatcher, ANameOneCharacterOffIsUnknown) {
    for (const auto& info : command_table()) {
        const std::string name(info.name);
        std::string changed = name;
        // A first letter that is already `x` becomes `y`, so the changed name differs from the
        // real one whatever it starts with.
        changed[0] = static_cast<char>(changed[0] == 'x' ? 'y' : 'x');
        // For `rio_feed` these are `rio_fee`, `rio_feeds`, `rio_feed_` and `xio_feed`: a lookup by
        // prefix or by similarity would accept some of them.
        for (const std::string& off : {name.substr(0, name.size() - 1), name + "s", name + "_", changed}) {
            EXPECT_FALSE(call(off)->handled) << off;  // the reply is left to the bridge
        }
    }
    EXPECT_FALSE(call("")->handled);
    // Names are matched by exact case.
    EXPECT_FALSE(call("RIO_FEED")->handled);
    EXPECT_TRUE(jobs.empty());
}

// Each case misses or mistypes one argument; the call is refused naming the key and the
// command, and nothing runs: no work is queued and the settings and the cache stay as they were.
TEST_F(Dispatcher, AMissingOrIllTypedArgumentIsRefusedAndRunsNothing) {
    struct Case {
        const char* command;
        Json args;
        // The argument the error has to name. It is `args` when the arguments as a whole are not
        // an object.
        const char* key;
    };
    const Json ok_config = {{"instance", "abc"},
                            {"base_url", "https://a.example"},
                            {"db", "a"},
                            {"login", "ana"},
                            {"monogram", "AC"}};
    // The numbers sit just outside their ranges: 2147483648 and -2147483649 are one step beyond a
    // signed 32-bit integer, 4294967296 is one beyond an unsigned one, and 256 and -1 lie on
    // either side of a colour. 18446744073709551615 is the largest unsigned 64-bit value, which
    // would turn into -1 if it were read as signed. `abrir_renovacion_key` expects `instancia`, so
    // passing `instance` counts as leaving the argument out.
    const std::vector<Case> cases = {
        {"rio_feed", Json::object(), "tzOffsetSecs"},
        {"rio_feed", {{"tzOffsetSecs", 2147483648LL}, {"kinds", Json::array()}}, "tzOffsetSecs"},
        {"rio_feed", {{"tzOffsetSecs", -2147483649LL}, {"kinds", Json::array()}}, "tzOffsetSecs"},
        {"rio_feed", {{"tzOffsetSecs", 1.5}, {"kinds", Json::array()}}, "tzOffsetSecs"},
        {"rio_feed", {{"tzOffsetSecs", 0}}, "kinds"},
        {"rio_feed", {{"tzOffsetSecs", 0}, {"kinds", {"task", 3}}}, "kinds"},
        {"rio_feed", {{"tzOffsetSecs", 0}, {"kinds", Json::array()}, {"instances", "abc"}}, "instances"},
        {"rio_feed",
         {{"tzOffsetSecs", 0}, {"kinds", Json::array()}, {"companies", {{{"instance", "abc"}}}}},
         "companies"},
        {"rio_feed",
         {{"tzOffsetSecs", 0},
          {"kinds", Json::array()},
          {"companies", {{{"instance", "abc"}, {"companyId", "1"}}}}},
         "companies"},
        {"rio_feed", {{"tzOffsetSecs", 0}, {"kinds", Json::array()}, {"firstRows", 0}}, "firstRows"},
        {"rio_feed", {{"tzOffsetSecs", 0}, {"kinds", Json::array()}, {"firstRows", -5}}, "firstRows"},
        {"rio_feed",
         {{"tzOffsetSecs", 0}, {"kinds", Json::array()}, {"firstRows", 4294967296LL}},
         "firstRows"},
        {"rio_feed", {{"tzOffsetSecs", 0}, {"kinds", Json::array()}, {"firstRows", "50"}}, "firstRows"},
        {"planner_feed", {{"tzOffsetSecs", "0"}}, "tzOffsetSecs"},
        {"set_importance", {{"uid", "a:m:1"}, {"importance", "very"}}, "importance"},
        {"set_importance",
         {{"uid", "a:m:1"}, {"importance", {{"important", nullptr}, {"unset", nullptr}}}},
         "importance"},
        {"set_importance", {{"uid", 1}, {"importance", "important"}}, "uid"},
        {"set_quadrant", {{"uid", "a:m:1"}}, "quadrant"},
        {"set_quadrant", {{"uid", "a:m:1"}, {"quadrant", 2}}, "quadrant"},
        {"explorar_odoo", Json::object(), "url"},
        {"connect_instance", {{"url", "u"}, {"db", "d"}, {"login", "l"}}, "apiKey"},
        {"check_instance", {{"config", "abc"}}, "config"},
        {"check_instance", {{"config", {{"instance", "abc"}}}}, "config"},
        {"reconnect_instance",
         {{"instance", "i"}, {"url", "u"}, {"db", "d"}, {"login", "l"}, {"apiKey", 5}},
         "apiKey"},
        {"reconnect_instance", {{"instance", "i"}, {"url", "u"}, {"login", "l"}}, "db"},
        {"abrir_renovacion_key", {{"instance", "i"}}, "instancia"},
        {"save_instance", {{"config", nullptr}}, "config"},
        {"update_instance", {{"instance", "i"}, {"monogram", "AC"}, {"color", 256}}, "color"},
        {"update_instance", {{"instance", "i"}, {"monogram", "AC"}, {"color", -1}}, "color"},
        {"update_instance", {{"instance", "i"}, {"monogram", "AC"}, {"color", "3"}}, "color"},
        {"update_instance",
         {{"instance", "i"}, {"monogram", "AC"}, {"color", 18446744073709551615ULL}},
         "color"},
        {"update_instance", {{"instance", "i"}, {"monogram", "AC"}, {"label", 3}}, "label"},
        // The first argument that fails is answered, also when it was read and then refused.
        {"update_instance", {{"instance", "i"}, {"monogram", "AC"}, {"color", 256}, {"label", 3}}, "color"},
        {"update_instance", {{"instance", "i"}}, "monogram"},
        {"remove_instance", Json::object(), "instance"},
        {"set_fuente_opcional", {{"instance", "i"}, {"fuente", "f"}, {"encendida", "true"}}, "encendida"},
        {"set_language", {{"preference", "fr"}}, "preference"},
        {"set_language", {{"preference", "ES"}}, "preference"},
        {"set_orden_rio", {{"orden", "Fecha"}}, "orden"},
        {"set_orden_rio", {{"orden", 1}}, "orden"},
        {"abrir_en_odoo", {{"baseUrl", "https://a.example"}, {"destino", "otro"}}, "destino"},
        {"abrir_en_odoo",
         {{"baseUrl", "https://a.example"}, {"destino", {{"preferencias", Json::object()}}}},
         "destino"},
        {"abrir_en_odoo", {{"destino", "seguridad"}}, "baseUrl"},
        {"set_arranque", {{"activo", 1}}, "activo"},
        {"set_tray_preset", {{"preset", "big"}}, "preset"},
        {"run_action", Json::object(), "req"},
        {"run_action", {{"req", {{"uid", "a:m:1"}, {"action", "done"}}}}, "req"},
        {"run_action", {{"req", {"op", "a:m:1"}}}, "req"},
        {"item_options", {{"uid", 7}}, "uid"},
        {"prepare_decision", {{"uid", "a:m:1"}}, "action"},
        {"prepare_decision", {{"uid", 1}, {"action", "approve"}}, "uid"},
        {"item_chatter", Json::object(), "uid"},
        {"toggle_timer", {{"uid", "a:m:1"}}, "title"},
        {"toggle_timer", {{"title", "T"}}, "uid"},
        {"parse_capture", {{"text", 3}}, "text"},
        {"create_item", {{"req", "tarea"}}, "req"},
        {"create_item", {{"req", {{"title", "x"}}}}, "req"},
        {"create_item", {{"req", {{"kind", "task"}, {"title", "x"}, {"projectId", "7"}}}}, "req"},
        {"create_item", {{"req", {{"kind", "task"}, {"title", "x"}, {"dueDate", "0000-03-14"}}}}, "req"},
        {"follow_feed", {{"tzOffsetSecs", 0}, {"kinds", Json::array()}}, "filtro"},
        {"follow_feed",
         {{"tzOffsetSecs", 0}, {"kinds", Json::array()}, {"filtro", Json::array({{{"instance", "i1"}}})}},
         "filtro"},
        {"follow_feed",
         {{"tzOffsetSecs", 0},
          {"kinds", Json::array()},
          {"filtro", Json::array({Json::array({"i1", 5, 6})})}},
         "filtro"},
        {"follow_feed", {{"filtro", Json::array()}, {"kinds", Json::array()}}, "tzOffsetSecs"},
        {"set_follow", {{"instance", "i1"}}, "ajuste"},
        {"set_follow", {{"instance", "i1"}, {"ajuste", {{"activo", "si"}}}}, "ajuste"},
        {"set_follow", {{"instance", "i1"}, {"ajuste", Json::array({true, {5}, false, true, 1})}}, "ajuste"},
        {"set_follow", {{"instance", "i1"}, {"ajuste", "activo"}}, "ajuste"},
        {"set_follow", {{"ajuste", {{"activo", true}}}}, "instance"},
        // Arguments that are no object: never read as none.
        {"purge_cache", Json::array({1}), "args"},
        {"list_people", "todo", "args"},
        {"rio_feed", 0, "args"},
        {"sync_now", true, "args"},
        // A malformed or oversized uid is the page's fault, not the server's.
        {"set_importance", {{"uid", "sin-dos-puntos"}, {"importance", "important"}}, "uid"},
        {"set_quadrant", {{"uid", ":m:1"}, {"quadrant", "do"}}, "uid"},
        {"set_quadrant", {{"uid", "i1::1"}, {"quadrant", "do"}}, "uid"},
        {"set_importance", {{"uid", "i1:m:" + std::string(300, '7')}, {"importance", "important"}}, "uid"},
        {"set_importance",
         {{"uid", "i1:" + std::string(2 << 20, 'm') + ":1"}, {"importance", "important"}},
         "uid"},
        {"item_chatter", {{"uid", "i1:m:x"}}, "uid"},
        {"item_options", {{"uid", "i1:m"}}, "uid"},
        {"prepare_decision", {{"uid", "i1:m:"}, {"action", "approve"}}, "uid"},
        {"toggle_timer", {{"uid", "i1"}, {"title", "T"}}, "uid"},
        {"run_action", {{"req", {"o1", "i1:m:uno", "done"}}}, "req"},
    };
    // A configured connection with one cached item gives a command something to change if it ran
    // despite its bad argument.
    add_instance_row("i1", "AC");
    configure("i1");
    exec(
        "INSERT INTO items (uid, instance, source, kind, record_id, title) VALUES "
        "('i1:m:1','i1','task','task',1,'T')");
    // Compared as a whole after the loop, so a change to any setting by any case is noticed.
    const StoredSettings settings_before = config.copy();
    for (const auto& c : cases) {
        // `call` and not `answer`: the queues are left as the command left them, which is what the
        // checks on `jobs` and `remote_jobs` need.
        auto out = call(c.command, c.args);
        ASSERT_TRUE(out->handled) << c.command;
        // The arguments are cut to 200 characters in the messages because one case carries a uid
        // with 2,097,152 letters in it.
        ASSERT_EQ(out->replies.size(), 1u) << c.command << " " << c.args.dump().substr(0, 200);
        ASSERT_TRUE(out->replies[0].contains("error")) << c.command << " " << c.args.dump().substr(0, 200);
        const Json& error = out->replies[0].at("error");
        EXPECT_EQ(error.value("code", ""), "bad_request") << c.command << " " << c.args.dump().substr(0, 200);
        // The params are compared whole: they hold the command and the key and nothing more, so
        // the rejected value cannot travel in them.
        EXPECT_EQ(error.value("params", Json()), (Json{{"command", c.command}, {"key", c.key}}))
            << c.command << " " << c.args.dump().substr(0, 200);
        const std::string text = error.value("text", "");
        EXPECT_THAT(text, HasSubstr(std::string("`") + c.key + "`"))
            << c.command << " " << c.args.dump().substr(0, 200);
        EXPECT_THAT(text, HasSubstr(std::string("`") + c.command + "`")) << c.args.dump().substr(0, 200);
        // The mistake is in the call, so the text must not carry the tag that marks a failure of
        // the server.
        EXPECT_THAT(text, Not(HasSubstr("[upstream_error]"))) << c.command;
        // An oversized value is not echoed back, in the text or the params.
        EXPECT_LT(error.dump().size(), 1000u) << c.command;
        EXPECT_TRUE(jobs.empty()) << c.command;
        EXPECT_TRUE(remote_jobs.empty()) << c.command;
        // Emptied so that one case that queued work by mistake does not make the later ones fail
        // too.
        jobs.clear();
        remote_jobs.clear();
    }
    // The single item is still there, so `purge_cache` called with an array did not go ahead as if
    // it had no arguments.
    EXPECT_EQ(count("SELECT COUNT(*) FROM items"), 1);
    EXPECT_EQ(config.copy(), settings_before);
    EXPECT_EQ(preset, "counter");
    // `set_arranque` was sent the number 1, which must not be taken for true.
    EXPECT_FALSE(autostart.on);
    EXPECT_TRUE(events.emitted.empty());
    EXPECT_TRUE(opener.opened.empty());
    // The marks sent with a malformed uid left no row, and neither did those with an unknown
    // importance or quadrant.
    EXPECT_EQ(count("SELECT COUNT(*) FROM classification"), 0);
}

TEST_F(Dispatcher, AListOrderWhoseSaveFailedIsNotKept) {
    // With no data directory the settings cannot be written, so the command fails at the save,
    // after its argument was accepted.
    no_data_dir = true;
    EXPECT_TRUE(answer("set_orden_rio", {{"orden", "fecha"}}).contains("error"));
    // The order in memory is still the default: it may not run ahead of the file, or it would
    // change back at the next start.
    EXPECT_EQ(answer("orden_rio"), ok("urgencia"));
    // No `sync:hint` either: the page is told to read again only after a change that was kept.
    EXPECT_TRUE(events.emitted.empty());
}

TEST_F(Dispatcher, EnumerationsComeAsANameOrAsAOneKeyObject) {
    // The object form has the name as its only key, with null as its value; it means the same as
    // the bare string used below.
    EXPECT_EQ(answer("set_orden_rio", {{"orden", {{"fecha", nullptr}}}}), ok(nullptr));
    EXPECT_EQ(answer("orden_rio"), ok("fecha"));
    EXPECT_EQ(answer("set_orden_rio", {{"orden", "urgencia"}}), ok(nullptr));
    EXPECT_EQ(answer("orden_rio"), ok("urgencia"));
    // One hint for each of the two saved orders; the reads in between emit nothing.
    EXPECT_EQ(events.emitted_names(), (std::vector<std::string>{"sync:hint", "sync:hint"}));
    EXPECT_EQ(tray_posts, 2);
    // Loaded again from disk, which shows that the second order reached the file and not just
    // memory.
    EXPECT_EQ(load_settings_at_startup(config_path(dir.path())).orden_rio, OrdenRio::urgencia);
}

TEST_F(Dispatcher, AnOptionalArgumentMayBeMissingOrNull) {
    add_instance_row("abc", "AC");
    {
        // The handle keeps the settings locked until this block ends, so the lock is free again
        // before the command needs it.
        auto s = config.lock();
        s->instances.push_back(
            InstanceConfig{.instance = "abc", .base_url = "https://a.example", .monogram = "AC"});
    }
    // A null colour is read as no colour given, so the call succeeds and only the monogram
    // changes.
    EXPECT_EQ(answer("update_instance", {{"instance", "abc"}, {"monogram", "xy"}, {"color", nullptr}}),
              ok(nullptr));
    // 300 does not fit 0 to 255, so it is refused while the arguments are read. The 12 in the next
    // call fits that range but is not in the palette, which a later check reports under a code of
    // its own.
    EXPECT_EQ(answer("update_instance", {{"instance", "abc"}, {"monogram", "xy"}, {"color", 300}}),
              bad_request("update_instance", "color",
                          "argumento inválido `color` en el comando `update_instance`: el color es "
                          "un entero de 0 a 255"));
    EXPECT_EQ(answer("update_instance", {{"instance", "abc"}, {"monogram", "xy"}, {"color", 12}}),
              error("colour_unknown", "color fuera de la paleta: 12", {{"colour", 12}}));
    // Only the first call was accepted; its `xy` is stored in capitals.
    EXPECT_EQ(config.copy().instances.at(0).monogram, "XY");
}

// ---- how calls are answered ----

TEST_F(Dispatcher, WorkOffTheMainThreadAnswersAfterTheDispatcherReturned) {
    for (const char* command :
         {"list_people", "purge_cache", "undoable", "list_projects", "instance_health"}) {
        auto out = call(command);
        EXPECT_TRUE(out->replies.empty()) << command;
        // Exactly one job: the drain of the previous round left the queue empty, so this one
        // belongs to the command just called.
        ASSERT_EQ(jobs.size(), 1u) << command;
        drain();
        EXPECT_EQ(out->replies.size(), 1u) << command;
    }
    // The key is left out, which this command accepts. That the connection is missing is found by
    // the work, so even this error arrives after the call has returned.
    auto reconnect =
        call("reconnect_instance", {{"instance", "gone"}, {"url", "u"}, {"db", "d"}, {"login", "l"}});
    EXPECT_TRUE(reconnect->replies.empty());
    drain();
    ASSERT_EQ(reconnect->replies.size(), 1u);
    // The envelope carries the id of the call; it is dropped, as `answer` does, so that only the
    // error is compared.
    reconnect->replies[0].erase("id");
    EXPECT_EQ(reconnect->replies[0], error("connection_gone", "Esa conexión ya no está."));
}

TEST_F(Dispatcher, AThrowAnswersOnceWhereverItHappens) {
    // The exception comes from a callback the shell supplied. It must end as an error reply for
    // this call and not escape from the dispatcher.
    dctx.timer_payload = []() -> Json { throw std::runtime_error("roto"); };
    EXPECT_EQ(answer("timer_state"),
              error("command_failed", "el comando `timer_state` falló: roto", {{"command", "timer_state"}}));

    // On a worker: the client factory throws inside the task.
    ctx.make_client = [](ConnectionSettings) -> Result<std::unique_ptr<OdooClient>> {
        // The same kind of failure from inside queued work, where an escaping exception would end
        // up in the pool's thread and the page would get no answer.
        throw std::runtime_error("sin red");
    };
    // The reply has the same shape as the one above, with the command's name and the exception's
    // own text, so the page need not know where it was thrown.
    EXPECT_EQ(
        answer("explorar_odoo", {{"url", "https://a.example"}}),
        error("command_failed", "el comando `explorar_odoo` falló: sin red", {{"command", "explorar_odoo"}}));
}

TEST_F(Dispatcher, WorkThePoolDropsStillAnswersOnce) {
    // The work is destroyed here without being run, and the call's reply goes with it.
    dctx.spawn = [](std::function<void()>) {};  // a pool shutting down
    auto out = call("list_people");
    // Nothing is drained, since no queue holds the work: the answer has to come from the reply
    // being let go.
    ASSERT_EQ(out->replies.size(), 1u);
    out->replies[0].erase("id");
    EXPECT_EQ(out->replies[0], error("no_answer", "el comando 'list_people' terminó sin respuesta",
                                     {{"command", "list_people"}}));
}

TEST_F(Dispatcher, AStateNotRegisteredYetIsNamed) {
    // Here the accessor is still set but returns null. For `sync_now` below the accessor itself is
    // empty. Both have to end in `not_ready` with the name of the state.
    cache.reset();
    EXPECT_EQ(answer("list_people"),
              error("not_ready", "el comando `list_people` necesita `Cache`, que aún no está registrado",
                    {{"command", "list_people"}}));
    dctx.coalescer = nullptr;
    EXPECT_EQ(answer("sync_now"),
              error("not_ready", "el comando `sync_now` necesita `SyncCoalescer`, que aún no está registrado",
                    {{"command", "sync_now"}}));
    // The state is looked up before any work is queued, so a missing one leaves no job behind.
    EXPECT_TRUE(jobs.empty());
}

// ---- commands answered here ----

TEST_F(Dispatcher, PurgeKeepsMarksUndoAndQueuedActionsAndLeavesNoTransaction) {
    add_instance_row("i1", "AC");
    exec(
        "INSERT INTO items (uid, instance, source, kind, record_id, title) VALUES "
        "('i1:m:1','i1','task','task',1,'T')");
    // One row in each table that matters: `items` and `people` can be fetched from Odoo again,
    // while a waiting action, a mark and an undo entry would be lost for good.
    exec("INSERT INTO people (instance, user_id, name) VALUES ('i1', 2, 'Ana')");
    exec("INSERT INTO pending_ops (op_id, instance, op) VALUES ('op1','i1','done')");
    exec("INSERT INTO classification (uid, instance, sync_key, important) VALUES ('i1:m:1','i1','k1',1)");
    exec(
        "INSERT INTO undo_log (op_id, uid, action, title, previous) VALUES ('op0','i1:m:1','done','T','{}')");
    EXPECT_EQ(answer("purge_cache"), ok(nullptr));
    // A sum of two counts that cannot be negative is 0 only when both tables are empty.
    EXPECT_EQ(count("SELECT COUNT(*) FROM items") + count("SELECT COUNT(*) FROM people"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM pending_ops"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM classification"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM undo_log"), 1);

    // A row to lose, and then a missing table, so that the purge fails on one of its statements.
    exec("INSERT INTO people (instance, user_id, name) VALUES ('i1', 2, 'Ana')");
    exec("DROP TABLE seguimiento_items");
    // The text is SQLite's own message, passed on under the code `cache_failed`.
    EXPECT_EQ(answer("purge_cache"), error("cache_failed", "no such table: seguimiento_items"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM people"), 1);  // rolled back
    // A transaction left open would take in the writes that follow on this connection, and they
    // would be lost with it.
    EXPECT_FALSE(cache->lock()->in_transaction());
}

TEST_F(Dispatcher, ListPeopleGivesEveryConnectionsPeopleByName) {
    // The monogram in the answer comes from these rows, since `people` holds only the connection's
    // name.
    add_instance_row("i1", "AC");
    add_instance_row("i2", "BE");
    exec(
        "INSERT INTO people (instance, user_id, name, login) VALUES ('i1', 2, 'Zoe', 'zoe'), ('i2', 7, "
        "'Ana', NULL)");
    // Zoe was inserted first and Ana comes first: the list is sorted by name across connections,
    // not grouped by them. A missing login is null and not an empty string. The dump is compared
    // as text, so the order of the keys counts too.
    EXPECT_EQ(answer("list_people").dump(),
              R"({"ok":[{"instance":"i2","user_id":7,"name":"Ana","login":null,"monogram":"BE"},)"
              R"({"instance":"i1","user_id":2,"name":"Zoe","login":"zoe","monogram":"AC"}]})");
}

TEST_F(Dispatcher, UndoableAnswersTheLatestEntryOfTheLastQuarterHour) {
    // With nothing to undo the answer is null, not an error.
    EXPECT_EQ(answer("undoable"), ok(nullptr));
    // `op1` is 16 minutes old, just outside the quarter hour; `op2` is one minute old and is the
    // one offered.
    exec(
        "INSERT INTO undo_log (op_id, uid, action, title, previous, at) VALUES "
        "('op1','i1:m:1','done','T','{}', datetime('now', '-16 minutes')),"
        "('op2','i1:m:2','snooze','U','{}', datetime('now', '-1 minutes'))");
    EXPECT_EQ(answer("undoable").dump(),
              R"({"ok":{"op_id":"op2","uid":"i1:m:2","action":"snooze","title":"U"}})");
}

TEST_F(Dispatcher, ShellStateCommands) {
    EXPECT_EQ(answer("timer_state").dump(),
              R"({"ok":{"uid":null,"title":null,"elapsed_secs":0,"needs_review":false}})");
    EXPECT_EQ(answer("tray_preset"), ok("counter"));
    // The answer is the title the tray now shows, as `apply_tray_preset` returned it, so the page
    // needs no second call to display it.
    EXPECT_EQ(answer("set_tray_preset", {{"preset", "glyph"}}), ok("texto glyph"));
    EXPECT_EQ(answer("tray_preset"), ok("glyph"));
    EXPECT_EQ(answer("tray_rendered_title"), ok("texto glyph"));
}

// ---- feeds ----

// The river built while the panel's page loads gives way to a mark set through the dispatcher
// before the page asked: the page's first river shows the mark.
TEST_F(Dispatcher, TheFirstRiverBuiltAheadShowsWhatChangedBeforeThePageAsked) {
    add_instance_row("i1", "AC");
    configure("i1");
    // Two items, so that the mark has to land on the right one; it is set on the second.
    exec(
        "INSERT INTO items (uid, instance, source, kind, record_id, title, due) VALUES "
        "('i1:project.task:1','i1','task','task',1,'Uno','2026-01-01'),"
        "('i1:project.task:2','i1','task','task',2,'Dos','2026-01-02')");
    // Only queued at this point; the drain below builds the river while neither item has a mark.
    commands::build_river_ahead(dctx);
    ASSERT_EQ(jobs.size(), 1u);
    drain();
    // This comes between the building and the first request, which makes the river built ahead out
    // of date.
    EXPECT_EQ(answer("set_importance", {{"uid", "i1:project.task:2"}, {"importance", "important"}}),
              ok(nullptr));
    // The offset is taken from the test's clock, so it is the local one for that instant in
    // whatever zone the machine runs.
    const Json args = {
        {"tzOffsetSecs", feed::local_utc_offset(clock.now())}, {"kinds", Json::array()}, {"firstRows", 50}};
    const Json first = answer("rio_feed", args);
    ASSERT_TRUE(first.contains("ok")) << first.dump();
    EXPECT_THAT(first.dump(), HasSubstr("important"));
    // Equality covers the whole answer: a river taken from the early build must not differ in any
    // field from one built on request.
    EXPECT_EQ(first, answer("rio_feed", args));  // the second is always built afresh
}

// ---- importance and quadrants ----

TEST_F(Dispatcher, UnsetImportanceBesideAnUrgencyReadsAsUnmarked) {
    configure("i1");
    // Both marks are set, so that clearing the importance leaves an urgency for the row to keep.
    exec(
        "INSERT INTO classification (uid, instance, sync_key, important, urgent) VALUES "
        "('i1:m:1','i1','k1',1,0)");
    EXPECT_EQ(answer("set_importance", {{"uid", "i1:m:1"}, {"importance", "unset"}}), ok(nullptr));
    // The row stays because `urgent` = 0 is still a choice the user made; null means not chosen, 0
    // means not urgent.
    EXPECT_EQ(count("SELECT COUNT(*) FROM classification WHERE important IS NULL AND urgent = 0"), 1);
    // The lock is held until the test ends, because the query below runs on the connection it
    // gives out.
    auto locked = cache->lock();
    auto marks = feed::classification_important(locked.conn());
    ASSERT_TRUE(marks);
    EXPECT_FALSE(marks->contains("i1:m:1"));  // unset, not "not important"
}

TEST_F(Dispatcher, SetQuadrantWritesBothMarksAndRefusesUnknownNames) {
    configure("i1");
    // `do` is the quadrant that is both important and urgent, so one call sets both columns. The
    // empty `synced_at` shows the mark as not yet synced.
    EXPECT_EQ(answer("set_quadrant", {{"uid", "i1:m:1"}, {"quadrant", "do"}}), ok(nullptr));
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM classification WHERE important = 1 AND urgent = 1 AND synced_at IS NULL"),
        1);
    // Quadrant names are case-sensitive, and the unknown name is quoted in the error.
    EXPECT_EQ(
        answer("set_quadrant", {{"uid", "i1:m:2"}, {"quadrant", "Do"}}),
        bad_request("set_quadrant", "quadrant",
                    "argumento inválido `quadrant` en el comando `set_quadrant`: cuadrante desconocido: Do"));
    // Clearing both marks removes the row instead of leaving one with two nulls.
    EXPECT_EQ(answer("set_quadrant", {{"uid", "i1:m:1"}, {"quadrant", "unclassified"}}), ok(nullptr));
    EXPECT_EQ(count("SELECT COUNT(*) FROM classification"), 0);
}

TEST_F(Dispatcher, AMalformedUidIsAnErrorTextAndWritesNothing) {
    // In turn: no colon at all, an id that is not a number, an id of twenty digits, which is more
    // than 64 bits can hold, and an empty id.
    for (const char* uid : {"sin-dos-puntos", "i1:m:x", "i1:m:99999999999999999999", "i1:m:"}) {
        for (const char* command : {"set_importance", "set_quadrant"}) {
            // One object serves both commands: each reads its own keys and pays no attention to
            // the other's.
            const Json args = {{"uid", uid}, {"importance", "important"}, {"quadrant", "do"}};
            const Json got = answer(command, args);
            ASSERT_TRUE(got.contains("error")) << command << " " << uid;
            EXPECT_EQ(got.at("error").value("code", ""), "bad_request") << command << " " << uid;
            EXPECT_EQ(got.at("error").value("params", Json()), (Json{{"command", command}, {"key", "uid"}}))
                << command << " " << uid;
            // A uid of ordinary length is quoted in the text, so the log shows which one was
            // wrong.
            EXPECT_THAT(got.at("error").value("text", ""), HasSubstr(uid));
        }
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM classification"), 0);
}

// A mark outlives its item, so only the items of a configured connection may leave one.
TEST_F(Dispatcher, AMarkIsStoredOnlyForAConfiguredConnection) {
    configure("i1");
    for (const char* command : {"set_importance", "set_quadrant"}) {
        // The uid is well formed and only its connection is unknown, so the error is
        // `connection_gone` and not `bad_request`.
        const Json args = {{"uid", "otra:project.task:1"}, {"importance", "important"}, {"quadrant", "do"}};
        EXPECT_EQ(answer(command, args), error("connection_gone", "esa instancia ya no está conectada"))
            << command;
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM classification"), 0);
    // No such item is in the cache. The mark is stored all the same, because only the connection
    // is checked.
    EXPECT_EQ(answer("set_importance", {{"uid", "i1:project.task:1"}, {"importance", "important"}}),
              ok(nullptr));
    EXPECT_EQ(count("SELECT COUNT(*) FROM classification WHERE instance = 'i1'"), 1);
}

// ---- instance commands ----

TEST_F(Dispatcher, CheckInstanceSignsInAtTheStoredAddressWhateverThePageSends) {
    // Two servers run at once, so a request that went to the wrong one shows up in its log.
    fake::FakeOdoo home(server_options());
    seed(home);
    const InstanceConfig saved = connect_and_save(home);
    fake::FakeOdoo elsewhere(server_options());
    seed(elsewhere);

    // The page sends back the whole connection. The address and database in it are changed here,
    // while the connection's name still matches the stored one.
    Json sent = saved;
    sent["base_url"] = elsewhere.base_url();
    sent["db"] = "otra";
    // The answer holds the uid known from the saved connection: the sign-in used the stored
    // address and database and succeeded.
    EXPECT_EQ(answer("check_instance", {{"config", sent}}),
              ok("Conectado como uid " + std::to_string(*saved.uid)));
    // Not one request arrived there, so the stored key was not sent to an address that came from
    // the page.
    EXPECT_TRUE(elsewhere.requests().empty());

    // A name that is not configured has no stored address to use, and the one in the call must not
    // take its place.
    sent["instance"] = "no-configurada";
    EXPECT_EQ(answer("check_instance", {{"config", sent}}),
              error("connection_gone", "Esa conexión ya no está."));
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(Dispatcher, SaveInstanceCannotMoveAStoredConnectionToAnotherAddress) {
    fake::FakeOdoo home(server_options());
    seed(home);
    const InstanceConfig saved = connect_and_save(home);
    // Everything is as saved except the address, so that is the one reason left for the refusal.
    Json moved = saved;
    moved["base_url"] = "https://evil.example";
    EXPECT_EQ(answer("save_instance", {{"config", moved}}),
              error("address_is_fixed",
                    "La dirección, la base o el usuario de una conexión se cambian al reconectarla."));
    // The refusal comes before anything is stored: the connection still has the address it signed
    // in at.
    EXPECT_EQ(config.copy().instances.at(0).base_url, saved.base_url);

    // The same record with only its label changed is accepted, so it is the address that is fixed
    // and not the connection as a whole.
    Json relabelled = saved;
    relabelled["label"] = "Casa";
    EXPECT_EQ(answer("save_instance", {{"config", relabelled}}), ok(nullptr));
    EXPECT_EQ(config.copy().instances.at(0).label, "Casa");
}

TEST_F(Dispatcher, SyncNowAnswersOnceAPassRan) {
    // A third queue, beside the fixture's two, for the work of the sync itself. The context's
    // callback holds a reference to it, so it has to be declared first and outlive the context.
    std::vector<std::function<void()>> posted;
    Notified notified;
    platform::FakeNotifier notifier;
    SyncContext sync(config, *cache, notified, events, notifier, clock,
                     [&](std::function<void()> work) { posted.push_back(std::move(work)); });
    // The hooks are replaced by stubs that do nothing, which lets the pass run to its end without
    // Odoo, a key store or a notification.
    sync.run_round = [](const InstanceConfig&, bool) -> Result<RoundSummary> { return RoundSummary{}; };
    sync.credential_probe = [](const InstanceConfig&) -> Status<> { return {}; };
    sync.execute_action = [](const ActionRequest& r) {
        // `qv::Outcome` is written in full because the fixture has a struct `Outcome` of its own,
        // which hides it in the tests.
        return ActionOutcome{r.op_id, r.uid, qv::Outcome::queued, {}};
    };
    sync.refresh_tray_line = [] {};
    sync.notification_texts = [] { return NotificationTexts{}; };
    sync.follow_refresh = [] { return std::vector<RefreshReport>{}; };
    SyncCoalescer coalescer(sync);
    dctx.coalescer = [&] { return &coalescer; };

    auto out = call("sync_now");
    EXPECT_TRUE(out->replies.empty());
    // This runs only the command's own work, which hands the request to the coalescer. The pass
    // itself is waiting in `posted`.
    drain();
    EXPECT_TRUE(out->replies.empty());  // requested; the pass has not run yet
    // Each piece is taken out before it runs, since it may post more and so move what the vector
    // holds; the loop goes on until nothing new appears.
    while (!posted.empty()) {
        auto work = std::move(posted.front());
        posted.erase(posted.begin());
        work();
    }
    ASSERT_EQ(out->replies.size(), 1u);
    // No connection is configured, so each list is empty and `no_accounts` tells the page why
    // nothing was synced.
    EXPECT_EQ(
        out->replies[0].at("ok"),
        Json::parse(
            R"({"unreached":[],"key_refused":[],"credential_blocked":[],"identity_unreadable":[],)"
            R"("identity_file":null,"disk_full":[],"other_database":[],"sources_failed":[],"no_accounts":true})"));
}

// ---- links ----

TEST_F(Dispatcher, AbrirEnOdooOpensOnlyUnderAConfiguredAddress) {
    {
        auto s = config.lock();
        s->instances.push_back(
            InstanceConfig{.instance = "abc", .base_url = "https://acme.example.com", .monogram = "AC"});
    }
    test::LogCapture logs;
    // The two slashes at the end do not stop the address from matching the configured one, and the
    // link opened below has a single slash there.
    EXPECT_EQ(answer("abrir_en_odoo", {{"baseUrl", "https://acme.example.com//"}, {"destino", "seguridad"}}),
              ok(nullptr));
    // This destination carries a value: the uid 7 becomes the record at the end of the second
    // link.
    EXPECT_EQ(answer("abrir_en_odoo", {{"baseUrl", "https://acme.example.com"},
                                       {"destino", {{"preferencias", {{"uid", 7}}}}}}),
              ok(nullptr));
    EXPECT_EQ(opener.opened, (std::vector<std::string>{
                                 "https://acme.example.com/odoo?debug=1",
                                 "https://acme.example.com/odoo/action-base.action_res_users_my/7?debug=1"}));
    // The log holds the link exactly as it was handed to the opener.
    EXPECT_EQ(logs.lines().at(0), "[odoo] abriendo https://acme.example.com/odoo?debug=1");

    // The last address begins with the configured one letter for letter but belongs to another
    // host, so a plain comparison of prefixes would let it through. The second and third are not
    // web addresses at all.
    for (const char* base : {"https://evil.example", "javascript:alert(1)//", "file:///etc/passwd",
                             "https://acme.example.com.evil.example"}) {
        const Json got = answer("abrir_en_odoo", {{"baseUrl", base}, {"destino", "modo_desarrollador"}});
        EXPECT_TRUE(got.contains("error")) << base;
    }
    // Still the two links from before: each of the four was refused before it reached the opener.
    EXPECT_EQ(opener.opened.size(), 2u);
}

TEST_F(Dispatcher, AbrirEnOdooOpensTheLatestProbedAddressBeforeItIsAConnection) {
    fake::FakeOdoo odoo(server_options());
    seed(odoo);
    // The address is taken from the answer, as the page would take it, because the probe may
    // return it in another form than it was typed. No connection is saved, so the settings alone
    // would not allow the link.
    const std::string probed = answer("explorar_odoo", {{"url", odoo.base_url()}}).at("ok").at("base_url");
    EXPECT_EQ(answer("abrir_en_odoo", {{"baseUrl", probed}, {"destino", "seguridad"}}), ok(nullptr));
    ASSERT_EQ(opener.opened.size(), 1u);
    EXPECT_TRUE(opener.opened[0].starts_with(probed)) << opener.opened[0];

    // A later probe that answers nothing takes the earlier address back.
    EXPECT_TRUE(answer("explorar_odoo", {{"url", "http://127.0.0.1:1"}}).contains("error"));
    // This is the same call that succeeded a moment ago. Only the latest probe counts, and that
    // one failed.
    EXPECT_TRUE(answer("abrir_en_odoo", {{"baseUrl", probed}, {"destino", "seguridad"}}).contains("error"));
    EXPECT_EQ(opener.opened.size(), 1u);
}

// ---- settings ----

TEST_F(Dispatcher, AutostartAnswersAndReportsFailures) {
    EXPECT_EQ(answer("arranque_activo"), ok(false));
    EXPECT_EQ(answer("set_arranque", {{"activo", true}}), ok(nullptr));
    EXPECT_EQ(answer("arranque_activo"), ok(true));
    // The double now fails on reading and on writing, so both commands can be tried with one
    // cause.
    autostart.fail_with = "disco lleno";
    // The platform's error is wrapped: the outer code says which operation failed, `cause` keeps
    // the inner code and params, and the platform's text follows the colon.
    EXPECT_EQ(answer("arranque_activo"),
              error("autostart_unreadable", "no se pudo leer el arranque automático: disco lleno",
                    {{"cause", {{"code", "failed"}, {"params", Json::object()}}}}));
    EXPECT_EQ(answer("set_arranque", {{"activo", false}}),
              error("autostart_failed", "no se pudo cambiar el arranque automático: disco lleno",
                    {{"cause", {{"code", "failed"}, {"params", Json::object()}}}}));
}

TEST_F(Dispatcher, LanguageCommands) {
    // The system's languages are tried in order. There is no French, so `en_GB` decides and the
    // language resolves to `en`; `system_supported` is true because one of them could be used.
    languages = {"fr_FR", "en_GB"};
    EXPECT_EQ(
        answer("language_state").dump(),
        R"({"ok":{"preference":"system","resolved":"en","system_supported":true,"available":["es","en"]}})");
    EXPECT_EQ(answer("set_language", {{"preference", "es"}}), ok("es"));
    // The tray's texts depend on the language, so a saved change asks for one refresh.
    EXPECT_EQ(tray_posts, 1);
    EXPECT_EQ(answer("language_state").at("ok").at("preference"), "es");
    EXPECT_EQ(load_settings_at_startup(config_path(dir.path())).language, LanguagePreference::es);

    no_data_dir = true;  // the save fails: the error is answered, memory keeps what the file holds
    const Json refused = answer("set_language", {{"preference", "en"}});
    ASSERT_TRUE(refused.contains("error")) << refused.dump();
    EXPECT_EQ(refused.at("error").value("code", ""), "settings_not_saved");
    EXPECT_FALSE(refused.at("error").value("text", "").empty());
    EXPECT_EQ(config.copy().language, LanguagePreference::es);
    // Still one: the refused change did not post another refresh.
    EXPECT_EQ(tray_posts, 1);
}

// ---- write path, capture, timer and follow-up ----

class Wired : public Dispatcher {
  protected:
    // The server needs its user before `connect_and_save` can sign in. The saved connection, with
    // the name it was given, is kept because the uids in the tests start with that name.
    Wired() {
        seed(odoo);
        fake::install_project(odoo);
        fake::install_timesheet_timer(odoo);
        saved = connect_and_save(odoo);
    }
    std::string task_uid(fake::Id task) { return saved.instance + ":project.task:" + std::to_string(task); }

    // A call whose work runs on the pools `spawn` and `spawn_remote` were given; its answer comes
    // through the future.
    std::future<Json> answer_of(const std::string& command, Json args) {
        // Held through a shared pointer because a promise cannot be copied along with the callback
        // that fulfils it.
        auto got = std::make_shared<std::promise<Json>>();
        auto future = got->get_future();
        // A promise takes one value, so a second answer to the same call would throw here instead
        // of going unnoticed.
        platform::Reply reply(Json(1), command, [got](const Json& envelope) { got->set_value(envelope); });
        EXPECT_TRUE(commands::invoke_handler(dctx, command, args, reply));
        return future;
    }

    fake::FakeOdoo odoo{server_options()};
    InstanceConfig saved;
};

TEST_F(Wired, RunActionWritesToOdooAndAnswersTheOutcome) {
    const fake::Id task = odoo.create("project.task", {{"name", "T"}, {"priority", "0"}});
    const std::string uid = task_uid(task);
    // This form names its fields; the array further down gives the same four by position:
    // operation id, uid, action and params.
    const Json req = {{"opId", "o1"}, {"uid", uid}, {"action", "priority"}, {"params", {{"priority", "1"}}}};
    auto out = call("run_action", {{"req", req}});
    EXPECT_TRUE(out->replies.empty());  // the write waits for Odoo on the pool
    drain();
    ASSERT_EQ(out->replies.size(), 1u);
    // The outcome is compared as text, so the detail has to be present and null and not left out.
    EXPECT_EQ(out->replies[0].at("ok").dump(),
              R"({"op_id":"o1","uid":")" + uid + R"(","outcome":"applied","detail":null})");
    EXPECT_EQ(odoo.value("project.task", task, "priority"), "1");
    // The applied write asks for one sync, which brings the changed record into the cache.
    EXPECT_EQ(action_syncs.load(), 1);
    EXPECT_EQ(follow_refreshes, 0);  // not a followed colleague's item
    // The array form is the same request.
    EXPECT_EQ(
        answer("run_action", {{"req", {"o2", uid, "priority", {{"priority", "0"}}}}}).at("ok").at("outcome"),
        "applied");
    EXPECT_EQ(odoo.value("project.task", task, "priority"), "0");
}

TEST_F(Wired, UndoLastPutsBackTheLastActionAndChatterAndDecisionsAnswer) {
    const fake::Id task = odoo.create("project.task", {{"name", "T"}, {"priority", "0"}});
    const std::string uid = task_uid(task);
    ASSERT_EQ(
        answer("run_action", {{"req", {"o1", uid, "priority", {{"priority", "1"}}}}}).at("ok").at("outcome"),
        "applied");
    ASSERT_EQ(odoo.value("project.task", task, "priority"), "1");
    // The command takes no uid: it finds the last action in the undo log by itself.
    const Json undone = answer("undo_last", Json::object());
    ASSERT_TRUE(undone.contains("ok")) << undone.dump();
    EXPECT_EQ(undone["ok"]["uid"], uid);
    // Back to the value that was stored before the action, read on the server and not in the
    // cache.
    EXPECT_EQ(odoo.value("project.task", task, "priority"), "0");
    // A task is no decision; its chatter is read from Odoo.
    EXPECT_TRUE(answer("prepare_decision", {{"uid", uid}, {"action", "approve"}}).contains("error"));
    EXPECT_TRUE(answer("item_chatter", {{"uid", "sin-uid"}}).contains("error"));
}

// Odoo answers without "result" when a method returns None (a lost lead, an approved expense
// report, a started timer on 17): each is done in Odoo and told so, and Undo takes back the last.
class WiredDecisions : public Dispatcher {
  protected:
    // The version is a parameter so that a derived fixture can run against another series of Odoo.
    explicit WiredDecisions(std::string version = "17.0+e") : odoo{server_options(std::move(version))} {
        seed(odoo);
        fake::install_crm(odoo);
        fake::install_expenses(odoo);
        saved = connect_and_save(odoo);
    }
    // A uid is the connection, the model and the record id joined by colons.
    std::string uid_of(const char* model, fake::Id id) {
        return saved.instance + ":" + model + ":" + std::to_string(id);
    }
    // A submitted expense report of `employee` waiting for the user, and its confirmation token.
    std::pair<std::string, Json> report_to_approve(fake::Id employee) {
        // `user_id` is the signed-in user, which makes this report one that waits for their
        // approval.
        const fake::Id sheet = odoo.create("hr.expense.sheet", {{"name", "Viaje"},
                                                                {"employee_id", employee},
                                                                {"user_id", saved.uid.value_or(0)},
                                                                {"total_amount", 80.0}});
        const std::string report = uid_of("hr.expense.sheet", sheet);
        // An approval needs the token this call returns; the tests send it back as `confirmacion`.
        // A report made here is therefore ready to be approved by `run`.
        const Json prepared = answer("prepare_decision", {{"uid", report}, {"action", "approve"}});
        EXPECT_TRUE(prepared.contains("ok")) << prepared.dump();
        return {report, prepared["ok"]["token"]};
    }
    // Sends one decision in the named form and runs its work before it returns. The caller picks
    // the operation id and gives each decision in a test its own.
    Json run(const std::string& op, const std::string& uid, const char* action,
             Json params = Json::object()) {
        return answer(
            "run_action",
            {{"req", {{"opId", op}, {"uid", uid}, {"action", action}, {"params", std::move(params)}}}});
    }
    fake::FakeOdoo odoo;
    InstanceConfig saved;
};

TEST_F(WiredDecisions, ALostLeadAndAnApprovedReportAreToldDoneAndUndoTakesBackTheLost) {
    // Marking a lead as won moves it to a stage flagged `is_won`, so one has to exist.
    odoo.create("crm.stage", {{"name", "Ganado"}, {"is_won", true}});
    const fake::Id price = odoo.create("crm.lost.reason", {{"name", "Precio"}});
    // The two leads start at different probabilities, 30 and 40, so a value put back on the wrong
    // one would show.
    const fake::Id a = odoo.create("crm.lead", {{"name", "A"}, {"probability", 30.0}});
    const fake::Id b = odoo.create("crm.lead", {{"name", "B"}, {"probability", 40.0}});
    ASSERT_EQ(run("o1", uid_of("crm.lead", a), "won")["ok"]["outcome"], "applied");
    const Json lost = run("o2", uid_of("crm.lead", b), "lost", {{"lost_reason_id", price}});
    ASSERT_EQ(lost["ok"]["outcome"], "applied") << lost.dump();
    EXPECT_EQ(odoo.value("crm.lead", b, "active"), false);
    // Odoo returns a link to one record as a pair of id and name; the id comes first.
    EXPECT_EQ(odoo.value("crm.lead", b, "lost_reason_id")[0], price);

    // Two decisions can be undone here, and `o2` is the later one, so the lost lead comes back and
    // the won one is left alone.
    const Json undone = answer("undo_last", Json::object());
    ASSERT_TRUE(undone.contains("ok")) << undone.dump();
    EXPECT_EQ(undone["ok"]["uid"], uid_of("crm.lead", b));
    EXPECT_EQ(odoo.value("crm.lead", b, "active"), true);
    // The probability returns to the lead's own 40, not to a default.
    EXPECT_EQ(odoo.value("crm.lead", b, "probability"), 40.0);
    // Odoo reads an empty link as false, so the reason was cleared and not just hidden by making
    // the lead active again.
    EXPECT_EQ(odoo.value("crm.lead", b, "lost_reason_id"), false);
    // The won before it stays won.
    EXPECT_EQ(odoo.value("crm.lead", a, "probability"), 100.0);
    EXPECT_EQ(odoo.value("crm.lead", a, "active"), true);

    const auto [report, token] = report_to_approve(odoo.create("hr.employee", {{"name", "Marta Gil"}}));
    const Json approved = run("o3", report, "approve", {{"confirmacion", token}});
    EXPECT_EQ(approved["ok"]["outcome"], "applied") << approved.dump();
    // The record id is what follows the last colon of the uid: from `x:hr.expense.sheet:5` the 5
    // is read.
    EXPECT_EQ(odoo.value("hr.expense.sheet", std::stoll(report.substr(report.rfind(':') + 1)), "state"),
              "approve");
    // One request: an answer without a result is not taken for a failure and the approval is not
    // sent twice.
    EXPECT_EQ(odoo.requests({.method = "action_approve_expense_sheets"}).size(), 1u);
}

// Odoo carried out a won, a lost or an approval and its answer was cut on the way back: the record
// read again says so, and the page hears it done, not "try it again". One Odoo never took is
// still the failure it was.
TEST_F(WiredDecisions, ADecisionWhoseAnswerWasLostIsToldAsOdooHasIt) {
    const fake::Id price = odoo.create("crm.lost.reason", {{"name", "Precio"}});
    struct Case {
        const char* action;
        const char* method;
        fake::Fault fault;
        const char* outcome;
    };
    // `won` appears twice with different faults: a cut answer leaves the decision made in Odoo,
    // while a dropped request never gets there. Only reading the record again can tell the two
    // apart.
    const Case cases[] = {
        {"won", "action_set_won", fake::Fault::cut(5), "applied"},
        {"lost", "action_set_lost", fake::Fault::cut(5), "applied"},
        {"approve", "action_approve_expense_sheets", fake::Fault::cut(5), "applied"},
        {"won", "action_set_won", fake::Fault::drop(), "failed"},
    };
    // Gives the cases the operation ids `o1` to `o4`, so that none is mistaken for a repeat of an
    // earlier one.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) +
                     (c.fault.kind == fake::Fault::Kind::cut ? ", answer cut" : ", never taken"));
        std::string uid;
        Json params = Json::object();
        // Compared as a string view, because comparing two `const char*` would compare addresses
        // and not text.
        if (std::string_view(c.action) == "approve") {
            const auto [report, token] =
                report_to_approve(odoo.create("hr.employee", {{"name", "Marta Gil"}}));
            uid = report;
            params["confirmacion"] = token;
        } else {
            // A new lead for each case: one already won by an earlier case would make a lost
            // request look like a success.
            uid = uid_of("crm.lead", odoo.create("crm.lead", {{"name", "L"}, {"probability", 30.0}}));
            if (std::string_view(c.action) == "lost") params["lost_reason_id"] = price;
        }
        // Injected after the token was obtained and matched by the decision's own method, so the
        // preparation and the read afterwards get through.
        odoo.inject({.method = c.method}, c.fault);
        const Json got = run("o" + std::to_string(++n), uid, c.action, params);
        ASSERT_TRUE(got.contains("ok")) << got.dump();
        EXPECT_EQ(got["ok"]["outcome"], c.outcome) << got.dump();
        if (std::string_view(c.outcome) == "failed") {
            // The decision is reported as failed with the code `offline` and not as queued, unlike
            // the priority changes in `KeptActionsCountsWhatDisconnectingDrops`, which are kept
            // for later.
            EXPECT_EQ(got["ok"]["error"]["code"], "offline") << got.dump();
        }
    }
}

class WiredDecisionsOn18 : public WiredDecisions {
  protected:
    WiredDecisionsOn18() : WiredDecisions("18.0") {}
};

// 18 refuses a report whose employee has no bank account with a RedirectWarning, whose arguments
// are its message, a window and a button: the answer holds the message alone, as Odoo's client
// shows it.
TEST_F(WiredDecisionsOn18, AWarningThatCarriesAWindowIsToldByItsMessage) {
    const auto [report, token] = report_to_approve(odoo.create("hr.employee", {{"name", "Keith Byrd"}}));
    const Json refused = run("o1", report, "approve", {{"confirmacion", token}});
    // The call itself is answered with `ok`; the refusal by Odoo is the outcome inside it.
    ASSERT_EQ(refused["ok"]["outcome"], "failed") << refused.dump();
    EXPECT_EQ(refused["ok"]["error"]["params"]["odoo"], "Employee(s) should have a bank account set.")
        << refused.dump();
    // Searched in the whole answer, so the window's description cannot slip through in the detail
    // or any other field.
    EXPECT_EQ(refused.dump().find("ir.actions.act_window"), std::string::npos) << refused.dump();
    // The report is still submitted, so the failure the page was told about is also what Odoo
    // holds.
    EXPECT_EQ(odoo.value("hr.expense.sheet", std::stoll(report.substr(report.rfind(':') + 1)), "state"),
              "submit");
}

// Disconnecting drops what the account kept for Odoo: the question counts it first.
TEST_F(Wired, KeptActionsCountsWhatDisconnectingDrops) {
    // With nothing kept the answer is the number 0, not null.
    EXPECT_EQ(answer("kept_actions", {{"instance", saved.instance}}), ok(0));
    {
        // As a first sync leaves it: the queue's rows belong to the connection's row.
        auto locked = cache->lock();
        ASSERT_TRUE(db::upsert_instance_row(locked.conn(), {saved.instance, "ana", saved.base_url, "acme",
                                                            "ana", "AC", std::nullopt, "UTC"}));
    }
    const fake::Id a = odoo.create("project.task", {{"name", "A"}});
    const fake::Id b = odoo.create("project.task", {{"name", "B"}});
    // An empty match fits every request, so from here on nothing reaches Odoo and the two priority
    // changes below have to be queued.
    odoo.inject({}, fake::Fault::http(502), fake::Times::always);
    for (const auto& [op, task] : {std::pair{"o1", a}, std::pair{"o2", b}})
        ASSERT_EQ(answer("run_action", {{"req", {op, task_uid(task), "priority", {{"priority", "1"}}}}})
                      .at("ok")
                      .at("outcome"),
                  "queued");
    EXPECT_EQ(answer("kept_actions", {{"instance", saved.instance}}), ok(2));
    // A connection that is not known has nothing kept; the question is answered with 0 and not
    // refused.
    EXPECT_EQ(answer("kept_actions", {{"instance", "otra"}}), ok(0));
}

// Reconnecting the account as another user never sends what the first one kept for Odoo: it is
// refused with the count and whose they are, before anything reaches Odoo, and dropped (with the
// undo log) only once the user says so.
TEST_F(Wired, ReconnectingAsAnotherUserDropsTheKeptActionsOnlyWhenAsked) {
    // The second login exists on the same server and database, so reconnecting as it would work if
    // nothing had been kept.
    odoo.add_user({.login = "bea", .api_key = "k-bea"});
    {
        auto locked = cache->lock();
        ASSERT_TRUE(db::upsert_instance_row(locked.conn(), {saved.instance, "ana", saved.base_url, "acme",
                                                            "ana", "AC", std::nullopt, "UTC"}));
    }
    const fake::Id task = odoo.create("project.task", {{"name", "A"}, {"priority", "0"}});
    // One of ana's actions done in Odoo: undoing it would be another person's write too.
    const fake::Id done = odoo.create("project.task", {{"name", "B"}, {"priority", "0"}});
    ASSERT_EQ(answer("run_action", {{"req", {"o0", task_uid(done), "priority", {{"priority", "1"}}}}})
                  .at("ok")
                  .at("outcome"),
              "applied");
    // Makes sure there is something to undo; otherwise the check at the end that it is gone would
    // prove nothing.
    ASSERT_NE(answer("undoable"), ok(nullptr));
    // Odoo is out of reach for one action only, which puts exactly one operation in the queue.
    odoo.inject({}, fake::Fault::http(502), fake::Times::always);
    ASSERT_EQ(answer("run_action", {{"req", {"o1", task_uid(task), "priority", {{"priority", "1"}}}}})
                  .at("ok")
                  .at("outcome"),
              "queued");
    odoo.clear_faults();
    // The log is emptied as well, so that what it shows later was sent by the reconnecting and not
    // by the preparation.
    odoo.clear_requests();
    const Json as_bea = {{"instance", saved.instance},
                         {"url", odoo.base_url()},
                         {"db", "acme"},
                         {"login", "bea"},
                         {"apiKey", "k-bea"}};

    // The count is 1 because `o0` was applied and only `o1` is still waiting. The params give the
    // page what it needs to ask the user.
    EXPECT_EQ(answer("reconnect_instance", as_bea),
              error("reconnect_drops_kept", "1 acción(es) guardada(s) como ana: otro usuario las descarta",
                    {{"count", 1}, {"login", "ana"}}));
    EXPECT_TRUE(odoo.requests().empty()) << "the new key went to Odoo before the user was asked";
    EXPECT_EQ(config.copy().instances.at(0).login, "ana");
    // Refusing costs nothing: the waiting action is still there under the first login.
    EXPECT_EQ(answer("kept_actions", {{"instance", saved.instance}}), ok(1));

    Json dropping = as_bea;
    // This is the user's consent; the rest of the call is the same as the one refused above.
    dropping["dropKept"] = true;
    const Json reconnected = answer("reconnect_instance", dropping);
    ASSERT_TRUE(reconnected.contains("ok")) << reconnected.dump();
    EXPECT_EQ(reconnected["ok"]["kept_dropped"], 1);
    EXPECT_EQ(config.copy().instances.at(0).login, "bea");
    EXPECT_EQ(answer("kept_actions", {{"instance", saved.instance}}), ok(0));
    // The undo entry of the first user is gone too, so the new login cannot take back that
    // person's change.
    EXPECT_EQ(answer("undoable"), ok(nullptr));
    // No write has been sent since the log was emptied: the kept action was dropped and not
    // carried out under the new login.
    EXPECT_TRUE(odoo.requests({.method = "write"}).empty());
    // Odoo still has the old priority, which confirms it on the record itself.
    EXPECT_EQ(odoo.value("project.task", task, "priority"), "0");
    // The same login again asks nothing.
    const Json again =
        answer("reconnect_instance",
               {{"instance", saved.instance}, {"url", odoo.base_url()}, {"db", "acme"}, {"login", "bea"}});
    // The call leaves out the key and `dropKept`: with the same login and nothing kept neither is
    // needed.
    EXPECT_TRUE(again.contains("ok")) << again.dump();
}

TEST_F(Wired, ItemOptionsAsksOdooForTheItemsChoices) {
    const fake::Id task = odoo.create("project.task", {{"name", "Suelta"}, {"priority", "1"}});
    const Json got = answer("item_options", {{"uid", task_uid(task)}});
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    // The task belongs to no project, so there are no stages to offer; the answer is an empty list
    // and not null.
    EXPECT_EQ(got["ok"]["stages"], Json::array());
    EXPECT_EQ(got["ok"]["priorities"].size(), 2u);
    EXPECT_EQ(answer("item_options", {{"uid", "sin-uid"}}).contains("error"), true);
}

TEST_F(Wired, ToggleTimerStartsAndStopsTheTimerInOdoo) {
    const fake::Id task = odoo.create("project.task", {{"name", "T"}});
    const std::string uid = task_uid(task);
    const Json started = answer("toggle_timer", {{"uid", uid}, {"title", "Informe"}});
    // No time passes on the test's clock during the call, so the elapsed seconds are exactly 0.
    EXPECT_EQ(started.dump(),
              R"({"ok":{"uid":")" + uid + R"(","title":"Informe","elapsed_secs":0,"needs_review":false}})");
    EXPECT_EQ(odoo.value("project.task", task, "is_timer_running"), true);
    // The tray line shows the running timer, so one toggle redraws it once.
    EXPECT_EQ(tray_refreshes.load(), 1);
    EXPECT_EQ(answer("toggle_timer", {{"uid", uid}, {"title", "Informe"}}).dump(),
              R"({"ok":{"uid":null,"title":null,"elapsed_secs":0,"needs_review":false}})");
    EXPECT_EQ(odoo.value("project.task", task, "is_timer_running"), false);
    // The record in memory is cleared together with the flag in Odoo, so the next toggle would be
    // a start again.
    EXPECT_FALSE(timer.current.has_value());
}

// ---- pools ----

// Work that reads only the cache or the settings goes to its own pool; work that waits for Odoo
// or the credential store to the other.
TEST_F(Wired, EachCommandsWorkGoesToThePoolOfWhatItWaitsFor) {
    const std::string uid = task_uid(odoo.create("project.task", {{"name", "T"}}));
    const Json feed = {{"tzOffsetSecs", 0}, {"kinds", Json::array()}};
    struct Case {
        const char* command;
        Json args;
        // True when the work has to wait in `remote_jobs`, false when it belongs in `jobs`.
        bool remote;
    };
    // `remove_instance` names a connection that does not exist and still goes to the remote pool:
    // the command decides the pool, before its work has looked at anything. A command put on the
    // wrong pool would let a slow server hold up reads from the cache.
    const std::vector<Case> cases = {
        {"rio_feed", feed, false},
        {"planner_feed", {{"tzOffsetSecs", 0}}, false},
        {"follow_feed", {{"tzOffsetSecs", 0}, {"kinds", Json::array()}, {"filtro", Json::array()}}, false},
        {"follow_state", Json::object(), false},
        {"undoable", Json::object(), false},
        {"list_people", Json::object(), false},
        {"list_projects", Json::object(), false},
        {"instance_health", Json::object(), false},
        {"set_importance", {{"uid", uid}, {"importance", "important"}}, false},
        {"set_quadrant", {{"uid", uid}, {"quadrant", "do"}}, false},
        {"update_instance", {{"instance", saved.instance}, {"monogram", "ZZ"}}, false},
        {"run_action", {{"req", {"o1", uid, "priority", {{"priority", "1"}}}}}, true},
        {"item_options", {{"uid", uid}}, true},
        {"item_chatter", {{"uid", uid}}, true},
        {"prepare_decision", {{"uid", uid}, {"action", "approve"}}, true},
        {"toggle_timer", {{"uid", uid}, {"title", "T"}}, true},
        {"undo_last", Json::object(), true},
        {"create_item", {{"req", {{"kind", "task"}, {"title", "x"}}}}, true},
        {"sync_follow", Json::object(), true},
        {"explorar_odoo", {{"url", odoo.base_url()}}, true},
        {"abrir_renovacion_key", {{"instancia", saved.instance}}, true},
        {"remove_instance", {{"instance", "otra"}}, true},
    };
    for (const auto& c : cases) {
        auto out = call(c.command, c.args);
        EXPECT_TRUE(out->replies.empty()) << c.command;
        // Both queues are checked, so a job that landed in the two of them at once would fail as
        // well.
        EXPECT_EQ(jobs.size(), c.remote ? 0u : 1u) << c.command;
        EXPECT_EQ(remote_jobs.size(), c.remote ? 1u : 0u) << c.command;
        // Also runs whatever the job itself added, so the queues are empty again when the next
        // command is counted.
        drain();
        EXPECT_EQ(out->replies.size(), 1u) << c.command;
    }
}

// At most a few calls of one connection reach Odoo at a time; the others wait their turn without
// a thread, and another connection's calls do not wait behind them.
TEST_F(Wired, OdooWorkIsBoundedPerConnectionAndTheRestWaitsItsTurn) {
    // The test is written in terms of the constant, so it goes on holding when the limit is
    // changed.
    const std::size_t bound = commands::ODOO_CALLS_PER_CONNECTION;
    std::vector<std::shared_ptr<Outcome>> outs;
    std::vector<fake::Id> tasks;
    // Two calls more than the limit, on different tasks, so they have in common only the
    // connection they share.
    for (std::size_t i = 0; i < bound + 2; ++i) {
        tasks.push_back(odoo.create("project.task", {{"name", "T"}, {"priority", "0"}}));
        outs.push_back(call(
            "run_action",
            {{"req", {"o" + std::to_string(i), task_uid(tasks.back()), "priority", {{"priority", "1"}}}}}));
    }
    // The two extra calls have no job in the pool: they wait at the gate and take up no thread.
    EXPECT_EQ(remote_jobs.size(), bound);
    // This connection is not configured; the gate goes by the name in the uid and gives it a place
    // of its own.
    call("item_chatter", {{"uid", "otra:project.task:1"}});
    EXPECT_EQ(remote_jobs.size(), bound + 1);  // another connection
    // Each call that ends lets the next of its connection start.
    auto first = std::move(remote_jobs.front());
    // One job is taken by hand, since a drain would run them all and hide the handover.
    remote_jobs.erase(remote_jobs.begin());
    first();
    EXPECT_EQ(outs[0]->replies.size(), 1u);
    // The number is unchanged: one job left the queue, and the call it made room for entered it.
    EXPECT_EQ(remote_jobs.size(), bound + 1);
    drain();
    for (std::size_t i = 0; i < outs.size(); ++i) {
        ASSERT_EQ(outs[i]->replies.size(), 1u) << i;
        EXPECT_EQ(outs[i]->replies[0].at("ok").at("outcome"), "applied") << i;
        EXPECT_EQ(odoo.value("project.task", tasks[i], "priority"), "1") << i;
    }
    // Each place was given back. One that was not would lower the limit for this connection from
    // then on.
    EXPECT_EQ(dctx.odoo_gate->running(saved.instance), 0u);
}

// Eight actions against a server that answers nothing: the river, read from the cache, still
// answers, and only the bound of them reach the server.
TEST_F(Wired, TheRiverAnswersWhileActionsWaitOnASilentServer) {
    // One thread is enough to show that the river is not held up. The remote pool has a thread for
    // each of the eight actions, so it is the gate and not a lack of threads that holds some back.
    asio::thread_pool local(1);
    asio::thread_pool remote(8);
    dctx.spawn = [&local](std::function<void()> work) { asio::post(local, std::move(work)); };
    dctx.spawn_remote = [&remote](std::function<void()> work) { asio::post(remote, std::move(work)); };

    std::vector<fake::Id> tasks;
    for (int i = 0; i < 8; ++i)
        tasks.push_back(odoo.create("project.task", {{"name", "T"}, {"priority", "0"}}));
    // Holds every request until it is released: the server accepts them and stays silent.
    auto silent = odoo.hold(fake::Match{}, fake::Times::always);
    std::vector<std::future<Json>> actions;
    for (int i = 0; i < 8; ++i)
        actions.push_back(answer_of(
            "run_action",
            {{"req", {"o" + std::to_string(i), task_uid(tasks[i]), "priority", {{"priority", "1"}}}}}));
    // Waits until the actions are really stuck at the server; before that an answered river would
    // prove nothing.
    ASSERT_TRUE(silent->wait_held(static_cast<int>(commands::ODOO_CALLS_PER_CONNECTION)));

    auto river = answer_of("rio_feed", {{"tzOffsetSecs", 0}, {"kinds", Json::array()}});
    // The 20 seconds are only a limit for a broken run; normally the answer is there at once.
    ASSERT_EQ(river.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(river.get().contains("ok"));
    // Gives one more request 300 milliseconds to turn up, and none may: the remaining actions have
    // not been sent.
    EXPECT_FALSE(silent->wait_held(static_cast<int>(commands::ODOO_CALLS_PER_CONNECTION) + 1,
                                   std::chrono::milliseconds(300)));
    // A wait of zero seconds only asks for the present state. None of the eight may be finished,
    // including those that were never sent.
    for (auto& a : actions) EXPECT_NE(a.wait_for(std::chrono::seconds(0)), std::future_status::ready);

    // Has to come before the futures are read, since the actions cannot finish while their
    // requests are held.
    silent->release();
    for (int i = 0; i < 8; ++i) {
        const Json got = actions[i].get();
        EXPECT_EQ(got.at("ok").at("outcome"), "applied") << got.dump();
        EXPECT_EQ(odoo.value("project.task", tasks[i], "priority"), "1") << i;
    }
    // The pools' threads use the fixture and the pools are local to this test, so both finish
    // their work before it returns.
    local.join();
    remote.join();
}

// An item's options (the stage and lost dialogs) and its conversation wait on their own
// connection: a silent Odoo holds back that connection's other calls, never another's.
TEST_F(Wired, AnItemsDialogsWaitOnTheirOwnConnection) {
    // A second server with another database gives the test two connections that can be told apart.
    fake::FakeOdoo other{server_options("17.0+e", "beta")};
    seed(other, "Beta S.L.");
    fake::install_project(other);
    const InstanceConfig second = connect_and_save(other, "beta");
    // The gate counts by the connection's name, so two equal names would share one limit and the
    // test would mean nothing.
    ASSERT_NE(second.instance, saved.instance);
    const fake::Id there = other.create("project.task", {{"name", "Allí"}});
    const fake::Id task = odoo.create("project.task", {{"name", "T"}, {"priority", "0"}});

    asio::thread_pool local(1);
    asio::thread_pool remote(8);
    dctx.spawn = [&local](std::function<void()> work) { asio::post(local, std::move(work)); };
    dctx.spawn_remote = [&remote](std::function<void()> work) { asio::post(remote, std::move(work)); };

    auto silent = odoo.hold(fake::Match{}, fake::Times::always);
    auto options = answer_of("item_options", {{"uid", task_uid(task)}});
    auto chatter = answer_of("item_chatter", {{"uid", task_uid(task)}});
    // Both dialogs are now held at the server and fill the places of this connection. The test
    // relies on the limit being two: with another value of `ODOO_CALLS_PER_CONNECTION` its numbers
    // have to change.
    ASSERT_TRUE(silent->wait_held(2));

    // A third call on the busy connection, which has to wait at the gate.
    auto same = answer_of("run_action", {{"req", {"o1", task_uid(task), "priority", {{"priority", "1"}}}}});
    auto elsewhere =
        answer_of("item_chatter", {{"uid", second.instance + ":project.task:" + std::to_string(there)}});
    // The other connection's server answers as usual, so this call ends while the first server is
    // still silent.
    ASSERT_EQ(elsewhere.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_TRUE(elsewhere.get().contains("ok"));
    // A third held request would mean that the action had passed the gate while both places were
    // taken.
    EXPECT_FALSE(silent->wait_held(3, std::chrono::milliseconds(300)));
    EXPECT_NE(same.wait_for(std::chrono::seconds(0)), std::future_status::ready);

    // The two dialogs end first, and that makes room for the action that was waiting behind them.
    silent->release();
    EXPECT_TRUE(options.get().contains("ok"));
    EXPECT_TRUE(chatter.get().contains("ok"));
    EXPECT_EQ(same.get().at("ok").at("outcome"), "applied");
    EXPECT_EQ(odoo.value("project.task", task, "priority"), "1");
    local.join();
    remote.join();
}

TEST_F(Dispatcher, ParseCaptureAnswersAtOnce) {
    // `@XY` is taken out of the text and returned as the hint for the connection, so the title is
    // left without it and without the space before it.
    auto out = call("parse_capture", {{"text", "Informe mensual @XY"}});
    // The answer is there without a drain, as the parsing was done inside the call.
    ASSERT_EQ(out->replies.size(), 1u);  // no work on the pool
    EXPECT_TRUE(jobs.empty());
    const Json& parse = out->replies[0].at("ok");
    EXPECT_EQ(parse.at("title"), "Informe mensual");
    EXPECT_EQ(parse.at("instance_hint"), "XY");
}

TEST_F(Wired, CreateItemCreatesTheTaskAndRemembersTheConnection) {
    // The request names no connection; the only one configured is used.
    const Json got = answer("create_item", {{"req", {{"kind", "task"}, {"title", "Informe"}}}});
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    const std::string text = got["ok"].get<std::string>();
    ASSERT_TRUE(text.starts_with("creado ")) << text;
    // `creado ` is seven characters long and the id follows it: `creado 12` gives 12.
    const fake::Id id = std::stoll(text.substr(7));
    EXPECT_EQ(odoo.value("project.task", id, "name"), "Informe");
    // Remembered in the settings, so it is still known for the next item to be created.
    EXPECT_EQ(config.copy().last_instance, saved.instance);
    EXPECT_EQ(action_syncs.load(), 1);
}

TEST_F(Wired, FollowSettingsAreStoredAndAnActiveOneStartsARefreshOnThePool) {
    const Json state = answer("follow_state");
    ASSERT_TRUE(state.contains("ok")) << state.dump();
    // One entry for each connection, even though following has not been switched on for it.
    ASSERT_EQ(state["ok"].size(), 1u);
    EXPECT_EQ(state["ok"][0]["instance"], saved.instance);

    auto out = call("set_follow",
                    {{"instance", saved.instance}, {"ajuste", {{"activo", true}, {"delegado", true}}}});
    EXPECT_TRUE(out->replies.empty());
    ASSERT_EQ(jobs.size(), 1u);
    // Run by hand instead of drained, so the refresh that follows can still be seen waiting in its
    // own queue.
    jobs.front()();
    jobs.erase(jobs.begin());
    ASSERT_EQ(out->replies.size(), 1u);
    EXPECT_EQ(out->replies[0].at("ok").at("delegado"), true);
    EXPECT_TRUE(config.copy().instances.at(0).seguimiento.delegado);
    // The answer does not wait for the refresh: it is the next job on the pool.
    EXPECT_TRUE(follow_rounds.empty());
    EXPECT_TRUE(jobs.empty());
    ASSERT_EQ(remote_jobs.size(), 1u);  // it reaches Odoo
    drain();
    EXPECT_EQ(follow_rounds, std::vector<std::string>{saved.instance});
    // The hint comes from the saved setting and `follow:done` from the refresh. The fixture's
    // round answers with an error, so the end is announced for a failed round too.
    EXPECT_EQ(events.emitted_names(), (std::vector<std::string>{"sync:hint", "follow:done"}));

    EXPECT_TRUE(
        answer("set_follow", {{"instance", "otra"}, {"ajuste", {{"activo", true}}}}).contains("error"));
}

TEST_F(Wired, SetFollowTakesThePositionalFormWithTrailingDefaults) {
    // Set beforehand, so that a missing position can be told apart from one that keeps the old
    // value.
    config.lock()->instances.at(0).seguimiento.delegado = true;
    // By position the array gives `activo` as false and `personas` as the list with 7; the
    // settings after them are left out.
    const Json got =
        answer("set_follow", {{"instance", saved.instance}, {"ajuste", Json::array({false, {7}})}});
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    EXPECT_EQ(got["ok"]["personas"], Json::array({7}));
    EXPECT_EQ(config.copy().instances.at(0).seguimiento.personas, std::vector<std::int64_t>{7});
    EXPECT_FALSE(
        config.copy().instances.at(0).seguimiento.delegado);  // missing: the default, not the old value
}

TEST_F(Wired, FollowFeedTakesPeopleAsObjectsOrPairs) {
    // Following is active for person 5 only, who is the one expected in the answer.
    config.lock()->instances.at(0).seguimiento = {.activo = true, .personas = {5}};
    // The first person is a pair and the second an object with a key the command does not know,
    // which is ignored.
    const Json filtro = Json::array(
        {Json::array({saved.instance, 5}), {{"instance", saved.instance}, {"userId", 0}, {"otra", 1}}});
    // Null `instances` and `companies` count as left out, so they narrow nothing down.
    const Json got = answer("follow_feed", {{"tzOffsetSecs", 3600},
                                            {"filtro", filtro},
                                            {"kinds", Json::array()},
                                            {"instances", nullptr},
                                            {"companies", nullptr}});
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    EXPECT_EQ(got["ok"]["estado"], "activo");
    EXPECT_EQ(got["ok"]["personas"][0]["userId"], 5);
}

TEST_F(Wired, SetFollowRefusesAKeyGivenTwiceAndStoresNothing) {
    // A record built in memory, not read from a page's text, can carry a key twice: the
    // command's own reader must refuse it rather than keep either value.
    Json ajuste = {{"activo", false}, {"personas", {5}}};
    // Appends straight to the object's storage. Ordinary assignment by key would replace the first
    // `activo` instead of adding a second.
    ajuste.get_ref<Json::object_t&>().push_back({"activo", true});
    // Confirms that the duplicate is really there: `activo`, `personas` and `activo` again.
    ASSERT_EQ(ajuste.size(), 3u);
    const auto file = dir.path() / SETTINGS_FILE_NAME;
    // The raw text of the file is kept, so even a rewrite that changed only its layout would be
    // noticed.
    const std::string file_before = test::read_file(file);
    const StoredSettings before = config.copy();

    const Json got = answer("set_follow", {{"instance", saved.instance}, {"ajuste", ajuste}});
    EXPECT_EQ(
        got, bad_request(
                 "set_follow", "ajuste",
                 "argumento inválido `ajuste` en el comando `set_follow`: ajuste: duplicate field `activo`"));
    EXPECT_EQ(config.copy(), before);
    // Neither the memory nor the file was touched: the argument is refused before anything is
    // stored.
    EXPECT_EQ(test::read_file(file), file_before);
    EXPECT_TRUE(events.emitted.empty());
    EXPECT_TRUE(follow_rounds.empty());
}

TEST_F(Wired, SyncFollowRunsAForcedRoundOfEveryConnection) {
    // Set in the settings directly and not through `set_follow`, which would start a refresh of
    // its own and add its events.
    config.lock()->instances.at(0).seguimiento = {.activo = true, .delegado = true};
    const Json got = answer("sync_follow");
    ASSERT_TRUE(got.contains("ok")) << got.dump();
    EXPECT_EQ(follow_rounds, std::vector<std::string>{saved.instance});
    // No `sync:hint` this time, because no setting was saved.
    EXPECT_EQ(events.emitted_names(), std::vector<std::string>{"follow:done"});
}

TEST_F(Dispatcher, TheNewCommandsNameTheStateTheyMiss) {
    // Both accessors are emptied, as they are before the shell has registered these parts.
    dctx.action_host = nullptr;
    dctx.follow = nullptr;
    // The request is well formed, so the missing state is the only reason left for the error.
    EXPECT_EQ(answer("run_action", {{"req", {"o", "a:m:1", "done"}}}),
              error("not_ready", "el comando `run_action` necesita `ActionHost`, que aún no está registrado",
                    {{"command", "run_action"}}));
    EXPECT_EQ(
        answer("sync_follow"),
        error("not_ready", "el comando `sync_follow` necesita `FollowContext`, que aún no está registrado",
              {{"command", "sync_follow"}}));
}

}  // namespace
}  // namespace qv
