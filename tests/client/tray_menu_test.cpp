/*
 * Checks the tray menu from its plain model up to clicks on it. tray_menu_model turns a state and
 * a language into a list of entries, build_tray_menu makes such a menu from an App, and
 * on_tray_menu acts on an entry's id. A click changes settings or the preset at once but posts the
 * redraw to the shell, so tests call shell.run_posted() before they look at the menu the fake tray
 * was given. The line is guarded by line_mutex, and the next entry's label is stored beside it, so
 * building the menu doesn't need the cache.
 */
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include <string>
#include <vector>

#include "client/lib/app.h"
#include "client/lib/tray.h"
#include "tests/client/fake_services.h"
#include "tests/support/cache_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace qv::client {
namespace {

using namespace std::chrono_literals;
using Kind = platform::MenuEntry::Kind;

// Separators appear as "--", so that their places are compared along with the labels.
std::vector<std::string> labels(const platform::TrayMenu& menu) {
    std::vector<std::string> out;
    for (const auto& e : menu) out.push_back(e.kind == Kind::separator ? "--" : e.label);
    return out;
}

TEST(TrayMenuModel, SeventeenEntriesInEachLanguage) {
    const std::vector<std::string> spanish{"LO SIGUIENTE",
                                           "Informe trimestral",
                                           "--",
                                           "Abrir panel",
                                           "Mantener visible",
                                           "Volver junto al icono",
                                           "Nueva tarea…",
                                           "Iniciar temporizador",
                                           "--",
                                           "Planificar…",
                                           "Sincronizar ahora",
                                           "Texto vivo (en el tooltip)",
                                           "Contador",
                                           "Glifo",
                                           "Ajustes…",
                                           "--",
                                           "Salir de Quorvalen"};
    const std::vector<std::string> english{"UP NEXT",
                                           "Informe trimestral",
                                           "--",
                                           "Open panel",
                                           "Keep visible",
                                           "Move back to the icon",
                                           "New task…",
                                           "Start timer",
                                           "--",
                                           "Plan…",
                                           "Sync now",
                                           "Live text (in the tooltip)",
                                           "Counter",
                                           "Glyph",
                                           "Settings…",
                                           "--",
                                           "Quit Quorvalen"};
    // Pinned, position and preset keep their defaults here; a later test varies them.
    const TrayMenuState state{.next_label = "Informe trimestral", .configured = true};
    EXPECT_EQ(labels(tray_menu_model(state, false)), spanish);
    EXPECT_EQ(labels(tray_menu_model(state, true)), english);

    const auto menu = tray_menu_model(state, true);
    // Id, kind and accelerator in menu order. The ids are what on_tray_menu receives, and the
    // positions matter too: later tests reach entries by index, such as 4 for panel.pin, 5 for
    // panel.home and 11 to 13 for the presets.
    const std::vector<std::tuple<std::string, Kind, std::string>> fixed{
        {"hdr.next", Kind::text, ""},
        {"item.open", Kind::text, ""},
        {"", Kind::separator, ""},
        {"panel.toggle", Kind::text, "CmdOrCtrl+1"},
        {"panel.pin", Kind::check, ""},
        {"panel.home", Kind::text, ""},
        {"item.create", Kind::text, "CmdOrCtrl+N"},
        {"timer.toggle", Kind::text, "CmdOrCtrl+T"},
        {"", Kind::separator, ""},
        {"planner.open", Kind::text, "CmdOrCtrl+P"},
        {"sync.now", Kind::text, "CmdOrCtrl+R"},
        {"preset.live", Kind::check, ""},
        {"preset.counter", Kind::check, ""},
        {"preset.glyph", Kind::check, ""},
        {"app.settings", Kind::text, "CmdOrCtrl+,"},
        {"", Kind::separator, ""},
        {"app.quit", Kind::text, "CmdOrCtrl+Q"}};
    // Fatal, because the loop runs over the menu's size and would read past the end of a shorter
    // table.
    ASSERT_EQ(menu.size(), fixed.size());
    for (std::size_t i = 0; i < menu.size(); ++i) {
        EXPECT_EQ(menu[i].id, std::get<0>(fixed[i])) << i;
        EXPECT_EQ(menu[i].kind, std::get<1>(fixed[i])) << i;
        EXPECT_EQ(menu[i].accelerator, std::get<2>(fixed[i])) << i;
    }
    // A middle click on the icon opens the panel, not the header above it.
    for (const auto& e : menu) EXPECT_EQ(e.primary, e.id == "panel.toggle") << e.id;
    EXPECT_FALSE(menu[0].enabled);  // the header is never clickable
    EXPECT_TRUE(menu[1].enabled);
}

// A known title wins, even with no connection; without a title, the connection decides between the
// two stock texts.
TEST(TrayMenuModel, TheNextEntryNeverShowsADemonstrationItem) {
    struct Case {
        std::optional<std::string> next;
        bool configured;
        bool english;
        std::string label;
        bool enabled;
    };
    // "Nothing pending" is disabled, as there is nothing to open, while the invitation to connect
    // stays clickable.
    const Case cases[] = {
        {std::nullopt, true, true, "Nothing pending", false},
        {std::nullopt, true, false, "Nada pendiente", false},
        {std::nullopt, false, true, "Connect your Odoo…", true},
        {std::nullopt, false, false, "Conecta tu Odoo…", true},
        {"Llamar a Marta", false, false, "Llamar a Marta", true},
    };
    for (const Case& c : cases) {
        const auto menu = tray_menu_model({.next_label = c.next, .configured = c.configured}, c.english);
        EXPECT_EQ(menu[1].label, c.label);
        EXPECT_EQ(menu[1].enabled, c.enabled) << c.label;
    }
}

TEST(TrayMenuModel, ChecksAndEnabledStatesFollowTheState) {
    for (TrayPreset preset : {TrayPreset::live, TrayPreset::counter, TrayPreset::glyph}) {
        for (bool flag : {false, true}) {
            // has_position is set to the opposite of pinned, so a mix-up between the two fields
            // can't go unnoticed.
            const auto menu = tray_menu_model({.next_label = std::nullopt,
                                               .configured = true,
                                               .pinned = flag,
                                               .has_position = !flag,
                                               .preset = preset},
                                              true);
            EXPECT_EQ(menu[4].checked, flag);
            EXPECT_EQ(menu[5].enabled, !flag);
            // The presets act as one choice: whichever is set, its own entry is checked and the
            // other two are not.
            EXPECT_EQ(menu[11].checked, preset == TrayPreset::live);
            EXPECT_EQ(menu[12].checked, preset == TrayPreset::counter);
            EXPECT_EQ(menu[13].checked, preset == TrayPreset::glyph);
        }
    }
}

// Two Apps on the same fake services: app for what is drawn, sync_app for clicks whose sync
// requests are counted. setup() isn't called; the constructor opens a cache with an instance and
// creates the tray itself, so that tray.created exists before the first refresh.
class TrayMenuTest : public ::testing::Test, protected FakeServices {
  protected:
    TrayMenuTest() {
        env.dir = root.path();
        // English labels such as "Nothing pending" are expected below, and no test here sets a
        // language in the settings.
        env.languages = {"en_GB"};
        windows.add("panel");
        windows.add("planner");
        auto conn = test::open_cache_with_instance(root, clock);
        // Given to app alone; sync_app gets no cache here.
        app.cache = std::make_unique<Cache>(std::move(conn));
        (void)tray.create({});
    }

    // Adds an open task of instance i1. uid and title go between SQL quotes as they are, so they
    // must not contain a single quote. due is placed unquoted, as an SQL expression such as
    // date('now', '-2 day'), which the database works out by its own clock and not by ManualClock.
    // A failed insert marks the test as failed but ends just this helper, not its caller.
    void add_item(std::string_view uid, std::string_view title, std::string_view due) {
        auto locked = app.cache->lock();
        ASSERT_TRUE(locked.conn().exec(fmt::format(
            "INSERT INTO items (uid, instance, source, kind, record_id, title, state, due, priority, meta) "
            "VALUES ('{}', 'i1', 'task', 'task', 1, '{}', 'open', {}, 1, '{{}}')",
            uid, title, due)));
    }
    // Marks the line as connected without adding an instance to the settings. Otherwise an empty
    // cache would give the invitation to connect in place of "Nothing pending".
    void configure() {
        std::lock_guard lock(app.tray_state.line_mutex);
        app.tray_state.line.configured = true;
    }
    // The menu last handed to the fake tray; a redraw that is still waiting in the shell doesn't
    // show in it yet.
    const platform::TrayMenu& shown_menu() { return tray.created->menu; }

    test::TempDir root;
    test::LogCapture log;
    ManualClock clock{std::chrono::system_clock::time_point(1'800'000'000s)};
    NoBackgroundLoops loops;
    App app{services(), clock, loops};
    // Starts no loops and counts the requests, so a test can tell whether a click asked for a
    // sync.
    struct CountingLoops final : BackgroundLoops {
        void start_sync_loop(App&) override {}
        void start_update_loop(App&) override {}
        void request_sync() override { ++syncs; }
        int syncs = 0;
    } sync_loops;
    App sync_app{services(), clock, sync_loops};
};

TEST_F(TrayMenuTest, AnEmptyCacheSaysNothingPending) {
    configure();
    auto menu = build_tray_menu(app, TrayPreset::counter);
    ASSERT_TRUE(menu);
    EXPECT_EQ((*menu)[1].label, "Nothing pending");
    EXPECT_FALSE((*menu)[1].enabled);
}

TEST_F(TrayMenuTest, TheNextEntryIsTheRiversFirstTitleAlone) {
    // The task due later is added first, so the expected order can't come from the order of
    // insertion.
    add_item("i1:project.task:1", "Revisar presupuesto", "date('now', '+5 day')");
    add_item("i1:project.task:2", "Informe trimestral", "date('now', '-2 day')");
    // Brings the first title from the cache into the stored state, where build_tray_menu finds it.
    refresh_tray_line(app);
    configure();
    auto menu = build_tray_menu(app, TrayPreset::counter);
    ASSERT_TRUE(menu);
    // The overdue task leads the river; its label is the title, never " · " and a title.
    EXPECT_EQ((*menu)[1].label, "Informe trimestral");
    EXPECT_TRUE((*menu)[1].enabled);
}

// The menu is built on the main thread, at start-up before anything else is drawn: it takes the
// next entry from the stored line and never waits for the cache, which a pass may hold for long.
TEST_F(TrayMenuTest, TheMenuIsBuiltFromTheLineWithoutWaitingForTheCache) {
    add_item("i1:project.task:1", "Informe trimestral", "date('now', '-2 day')");
    {
        std::lock_guard lock(app.tray_state.line_mutex);
        app.tray_state.line.configured = true;
        // A title the cache doesn't have, so the label proves where it was read.
        app.tray_state.next_label = "Cierre de mes";
    }
    // Declared outside the block that holds the cache: the destructor of a future from std::async
    // waits for its task, and would wait for ever if the task needed a lock still held there.
    std::future<Result<platform::TrayMenu>> menu;
    {
        auto busy = app.cache->lock();
        // launch::async forces a thread of its own; a deferred task would not start before get().
        menu = std::async(std::launch::async, [this] { return build_tray_menu(app, TrayPreset::counter); });
        // If the task did wait for the cache, this fails after 20 s, the end of the block frees
        // the cache, and get() can still return.
        EXPECT_EQ(menu.wait_for(20s), std::future_status::ready);
    }
    const auto built = menu.get();
    ASSERT_TRUE(built);
    EXPECT_EQ((*built)[1].label, "Cierre de mes");
}

TEST_F(TrayMenuTest, LongTitlesAreCutToFortyFourCharacters) {
    // Code points, not bytes: "ó" is two bytes.
    const std::string fifty = "Revisión " + std::string(41, 'x');
    add_item("i1:project.task:1", fifty, "date('now', '-1 day')");
    auto label = next_item_label(*app.cache, clock, OrdenRio::urgencia);
    ASSERT_TRUE(label);
    EXPECT_EQ(*label, "Revisión " + std::string(34, 'x') + "…");
    // 9 and 35 make exactly 44 characters but 45 bytes, so a count by bytes would wrongly cut this
    // one.
    const std::string forty_four = "Revisión " + std::string(35, 'x');
    {
        auto locked = app.cache->lock();
        ASSERT_TRUE(locked.conn().exec(fmt::format("UPDATE items SET title = '{}'", forty_four)));
    }
    EXPECT_EQ(next_item_label(*app.cache, clock, OrdenRio::urgencia), forty_four);
}

TEST_F(TrayMenuTest, ClicksChangeWhatTheNextMenuShows) {
    // Without this the tray text checked below would ask for a connection and not be empty.
    configure();
    on_tray_menu(app, "preset.glyph");
    // The preset changes within the call, while the menu waits for the posted redraw.
    EXPECT_EQ(app.tray_state.preset_copy(), TrayPreset::glyph);
    shell.run_posted();
    EXPECT_TRUE(shown_menu()[13].checked);
    EXPECT_FALSE(shown_menu()[12].checked);
    EXPECT_EQ(tray.created->text, "");

    EXPECT_FALSE(shown_menu()[4].checked);
    on_tray_menu(app, "panel.pin");
    shell.run_posted();
    EXPECT_TRUE(app.config.lock()->panel_pinned);
    EXPECT_TRUE(shown_menu()[4].checked);

    // Set by hand, so that panel.home has a position to clear. With none left, its entry is
    // disabled.
    app.config.lock()->panel_position = Pair{100, 200};
    on_tray_menu(app, "panel.home");
    shell.run_posted();
    EXPECT_FALSE(app.config.lock()->panel_position);
    EXPECT_FALSE(shown_menu()[5].enabled);
    EXPECT_TRUE(windows.fake("panel")->visible);

    on_tray_menu(app, "planner.open");
    EXPECT_TRUE(windows.fake("planner")->visible);

    EXPECT_FALSE(shell.exit_code);
    // A click on the header must not end the program: the exit code stays unset until app.quit
    // sets it to 0.
    on_tray_menu(app, "hdr.next");
    EXPECT_FALSE(shell.exit_code);
    on_tray_menu(app, "app.quit");
    EXPECT_EQ(shell.exit_code, 0);
}

// Each entry does what it says, with the panel open or not: none of them closes the panel.
TEST_F(TrayMenuTest, EachEntryOpensItsOwnPlace) {
    windows.add("capture");
    struct Case {
        std::string id;
        bool panel_open_before;
        bool panel_after, capture_after;
        int syncs;
        std::vector<std::string> events;
    };
    // panel:shown is expected just where a closed panel gets opened. app.settings emits
    // panel:settings after that, and also when the panel was open already.
    const std::vector<Case> cases = {
        {"sync.now", false, false, false, 1, {}},
        {"sync.now", true, true, false, 1, {}},
        {"item.create", false, false, true, 0, {"capture:shown"}},
        {"item.open", false, true, false, 0, {"panel:shown"}},
        {"item.open", true, true, false, 0, {}},
        {"timer.toggle", true, true, false, 0, {}},
        {"app.settings", false, true, false, 0, {"panel:shown", "panel:settings"}},
        {"app.settings", true, true, false, 0, {"panel:settings"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id + (c.panel_open_before ? " with the panel open" : ""));
        // The fakes keep their state between cases, so the windows, the sync count and the events
        // are reset before the click.
        windows.fake("panel")->visible = c.panel_open_before;
        windows.fake("capture")->visible = false;
        sync_loops.syncs = 0;
        events.emitted.clear();
        // Time moves on, so that no two clicks in the loop share an instant.
        clock.advance(1s);
        on_tray_menu(sync_app, c.id);
        EXPECT_EQ(windows.fake("panel")->visible, c.panel_after);
        EXPECT_EQ(windows.fake("capture")->visible, c.capture_after);
        EXPECT_EQ(sync_loops.syncs, c.syncs);
        EXPECT_EQ(events.emitted_names(), c.events);
    }
    // "New task…" with the capture already open keeps it open.
    on_tray_menu(sync_app, "item.create");
    EXPECT_TRUE(windows.fake("capture")->visible);
}

TEST_F(TrayMenuTest, TheRefreshLogsWhatItDraws) {
    {
        std::lock_guard lock(app.tray_state.line_mutex);
        // The title has 12 characters and " · 8 min" adds 8, which makes 20. The first 15 end in a
        // space, a dot and a space; with those dropped, the title and an ellipsis remain.
        app.tray_state.line = TrayLine{std::pair("Cierre \"mes\"", 8), std::nullopt, 2, true};
    }
    (void)apply_tray_preset(app, TrayPreset::live);
    shell.run_posted();
    const auto lines = log.lines();
    // The whole line must match, with the quotes inside the title escaped by backslashes; raw
    // strings spare a second layer of escapes.
    EXPECT_NE(std::ranges::find(lines, R"([bandeja] preset=Live configurado=true vencidos=2 )"
                                       R"(próximo=Some("Cierre \"mes\"") → título="Cierre \"mes\"…")"),
              lines.end())
        << fmt::format("{}", fmt::join(lines, "\n"));
    EXPECT_EQ(tray.created->tooltip, "Cierre \"mes\"… — Quorvalen for Odoo");
}

// A light application theme says nothing of the bar: the outline follows the bar the tray sits on.
TEST_F(TrayMenuTest, TheRefreshTintsTheIconForTheBar) {
    const std::pair<platform::BarTheme, std::uint8_t> cases[] = {{platform::BarTheme::dark, 255},
                                                                 {platform::BarTheme::light, 32}};
    for (const auto& [bar, c] : cases) {
        tray.bar = bar;
        // This draws within the call, so no run_posted() is needed before the pixels are read.
        refresh_tray(app);
        const auto& pixels = tray.created->icon.pixels;
        ASSERT_EQ(pixels.size(), 44u * 44u * 4u);
        // Row 22, column 7: (968 + 7) × 4 = 3900, the red byte of that pixel and well inside the
        // 7744 bytes checked above.
        const std::size_t outline = (22 * 44 + 7) * 4;  // on the left side of the outline
        EXPECT_EQ(pixels[outline + 3], 255);
        EXPECT_EQ(pixels[outline], c);
    }
}

}  // namespace
}  // namespace qv::client
