/*
 * Runs the program's start-up, setup(app), against doubles for the desktop services and checks
 * what it leaves behind: the windows, the tray, the capture shortcut, the log lines, the
 * background loops, or the error that stopped it. A test first arranges the doubles and the data
 * folder, since setup reads them as it runs, and afterwards drives the result with tray clicks,
 * page events, window events and second starts. The loops are replaced by a recorder whose journal
 * shows how far start-up got. Time moves only when a test advances the clock, and work posted to
 * the main thread is run by shell.run_posted(), after the helper threads that may post it are
 * joined.
 */
#include "client/lib/setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/lib/app.h"
#include "client/lib/capture.h"
#include "client/lib/language.h"
#include "client/lib/panel.h"
#include "core/app/cache/db.h"
#include "core/common/files.h"
#include "platform/doubles.h"
#include "tests/client/fake_services.h"
#include "tests/support/log_capture.h"
#include "tests/support/small_fs.h"
#include "tests/support/temp_dir.h"

namespace qv::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Stands in for the background loops without starting a thread: a start only adds its name to the
// journal. The order of names tells where start-up stopped: an empty journal means before the sync
// loop, "sync_loop" alone means between the two, and both names mean it reached the update loop.
class RecordingLoops final : public BackgroundLoops {
  public:
    explicit RecordingLoops(std::vector<std::string>& journal) : journal_(journal) {}
    void start_sync_loop(App&) override { journal_.push_back("sync_loop"); }
    void start_update_loop(App&) override { journal_.push_back("update_loop"); }

  private:
    // A reference, so the journal must outlive this object; the fixture declares the journal first
    // for that reason.
    std::vector<std::string>& journal_;
};

// One App is shared by all the steps of a test. Some tests call setup several times on it, so what
// an earlier call left in the log, the journal, the tray or the cache stays until the test clears
// it or counts past it.
class SetupTest : public ::testing::Test, protected FakeServices {
  protected:
    // The three windows have to exist before setup, which looks them up to title and arrange them.
    // The data folder is only named here, not created, so that a first start has to make it
    // itself.
    void SetUp() override {
        env.dir = data_dir();
        windows.add("panel");
        windows.add("capture");
        windows.add("planner");
    }
    // Helper threads log nothing, and every test joins them before reading the log.
    void TearDown() override { app.join_helper_threads(); }

    // Two levels below the temporary root, neither of which exists at the beginning; a test that
    // writes settings before setup creates them first.
    fs::path data_dir() const { return root_.path() / "data" / "io.example.app"; }
    fs::path settings_path() const { return data_dir() / "instances.json"; }
    // Searches the whole log since the test began and keeps its order. Lines add up over repeated
    // setups, so a loop must remember the earlier count before it looks at new ones.
    std::vector<std::string> lines_with(std::string_view prefix) {
        std::vector<std::string> found;
        for (const auto& l : log_.lines()) {
            if (l.starts_with(prefix)) found.push_back(l);
        }
        return found;
    }
    // Dereferences the lookup without a check: valid because SetUp added the window under this
    // name.
    platform::FakeWindow& panel() { return *windows.fake("panel"); }
    platform::FakeWindow& capture() { return *windows.fake("capture"); }

    test::TempDir root_;
    test::LogCapture log_;
    // A fixed instant that stays still until advance() is called, so the 250 ms rule between a
    // hide and the next toggle is tested without sleeping.
    ManualClock clock{std::chrono::system_clock::time_point(1'800'000'000s)};
    std::vector<std::string> journal;
    RecordingLoops loops{journal};
    // Declared last, so it is destroyed first, while the loops, the clock and the log capture it
    // may still use are alive.
    App app{services(), clock, loops};
};

TEST_F(SetupTest, AFirstStartCreatesTheCacheAndBuildsEverything) {
    ASSERT_TRUE(setup(app));

    // Comparing the whole list also proves that a missing settings file gives one line, with no
    // second line about a copy as an unreadable file does.
    EXPECT_EQ(lines_with("[config]"),
              std::vector<std::string>{"[config] sin configuración previa en " + settings_path().string()});
    EXPECT_TRUE(app.config.copy().instances.empty());
    ASSERT_TRUE(app.cache);
    EXPECT_TRUE(fs::exists(data_dir() / "quorvalen.db"));
    // The mask leaves just the nine read, write and execute bits; they must equal 0700, so group
    // and others have no access to the cache and settings.
    EXPECT_EQ(fs::status(data_dir()).permissions() & fs::perms::all, fs::perms::owner_all);

    EXPECT_FALSE(capture().decorated);
    EXPECT_TRUE(capture().always_on_top && capture().skip_taskbar);
    EXPECT_FALSE(panel().decorated);
    EXPECT_FALSE(panel().visible);

    EXPECT_EQ(lines_with("[captura]"),
              std::vector<std::string>{"[captura] atajo global: Ctrl+Mayús+Espacio"});
    // The order matters as well as the names: the sync loop starts before the update loop.
    EXPECT_EQ(journal, (std::vector<std::string>{"sync_loop", "update_loop"}));

    // No language preference and no system language: English; nothing configured yet.
    ASSERT_TRUE(tray.created);
    EXPECT_EQ(tray.created->id, "quorvalen.tray");
    EXPECT_EQ(tray.created->text, "Connect");
    EXPECT_EQ(tray.created->tooltip, "Connect — Quorvalen for Odoo");
    EXPECT_EQ(tray.created->icon.width, 44);
    ASSERT_FALSE(tray.created->menu.empty());
    EXPECT_EQ(tray.created->menu.front().id, "hdr.next");
    // The entry a middle click on the icon opens toggles the panel.
    const auto primary = std::ranges::find_if(tray.created->menu, [](const auto& e) { return e.primary; });
    // Stops the test when no entry is primary, because the next line dereferences the iterator.
    ASSERT_NE(primary, tray.created->menu.end());
    EXPECT_EQ(primary->id, "panel.toggle");
    // The second entry carries the state line: an invitation to connect here, "Nothing pending"
    // once a connection is saved.
    EXPECT_EQ(tray.created->menu[1].label, "Connect your Odoo…");
    EXPECT_EQ(tray.created->menu.back().id, "app.quit");
    EXPECT_EQ(tray.created->menu.back().label, "Quit Quorvalen");
    EXPECT_EQ(shell.run_posted(), 0);  // no deferred panel without the switches
}

// The tray is drawn before the first read of the cache fills in its line: with a connection
// saved it must not ask for one meanwhile.
TEST_F(SetupTest, WithAConnectionSavedTheFirstTrayNeverAsksToConnect) {
    fs::create_directories(data_dir());
    // A separate ConfigState writes the file, so app.config knows nothing of the connection until
    // setup loads it from disk, as in a real start.
    ConfigState saved{[this]() -> Result<fs::path> { return data_dir(); }};
    StoredSettings settings;
    InstanceConfig connection;
    connection.instance = "i1";
    connection.base_url = "https://odoo.example.com";
    connection.db = "prod";
    connection.login = "ana";
    connection.monogram = "EX";
    settings.instances.push_back(connection);
    saved.replace(settings);
    ASSERT_TRUE(save_config(saved));

    ASSERT_TRUE(setup(app));
    ASSERT_TRUE(tray.created);
    EXPECT_EQ(tray.created->text, "");  // the counter, with nothing counted yet
    EXPECT_EQ(tray.created->tooltip, "Quorvalen for Odoo");
    EXPECT_EQ(tray.created->menu[1].label, "Nothing pending");
}

// Two ways for the settings to be unreadable: a text cut off in the middle, which can still be
// copied aside, and a folder in the file's place, which can be neither read nor copied. Both must
// end with default settings, an open cache and both loops started.
TEST_F(SetupTest, AnUnreadableSettingsFileGivesTheDefaultsAndStartUpGoesOn) {
    const std::string bad_json = R"({"instances": [], "language": )";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string expected_prefix;
        // The second line: where the unreadable file was copied, or why it could not be.
        std::string copy_prefix;
    };
    const std::vector<Case> cases = {
        {"bad json", [&](const fs::path& p) { test::write_file(p, bad_json); },
         "[config] " + settings_path().string() + " ilegible (",
         "[config] " + settings_path().string() +
             " no se pudo leer entero al arrancar; se guarda una copia en "},
        {"a folder", [](const fs::path& p) { fs::create_directories(p); },
         "[config] no se pudo leer " + settings_path().string() + ": ",
         "[config] no se pudo guardar una copia de " + settings_path().string() + ": "},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, including its settings path, which may be a file in
        // one case and a folder in the next.
        fs::remove_all(data_dir());
        fs::create_directories(data_dir());
        c.make(settings_path());
        const auto before = lines_with("[config]").size();
        journal.clear();
        // Without this the cache of the previous case would still be set, and the check after
        // setup would pass even if this start had opened none.
        app.cache.reset();

        ASSERT_TRUE(setup(app)) << c.name;
        auto config_lines = lines_with("[config]");
        ASSERT_EQ(config_lines.size(), before + 2)
            << c.name << ": " << ::testing::PrintToString(config_lines);
        EXPECT_TRUE(config_lines[before].starts_with(c.expected_prefix))
            << c.name << ": " << config_lines[before];
        EXPECT_TRUE(config_lines[before + 1].starts_with(c.copy_prefix))
            << c.name << ": " << config_lines[before + 1];
        if (std::string_view(c.name) == "bad json") {
            // What follows the prefix in the log line is the path of the copy; reading it back
            // proves that the broken text was kept unchanged, so the user can recover it.
            const auto copy = config_lines[before + 1].substr(c.copy_prefix.size());
            EXPECT_EQ(test::read_file(copy), bad_json) << c.name;
        }
        EXPECT_EQ(app.config.copy(), StoredSettings{}) << c.name;
        EXPECT_TRUE(app.cache) << c.name;
        EXPECT_EQ(journal, (std::vector<std::string>{"sync_loop", "update_loop"})) << c.name;
        tray.created.reset();
    }
}

// The cache cannot be opened: start-up stops before anything else starts, and a window of the
// program's own says so in the user's language, naming the file and what to do, also on a desktop
// without a notification service.
TEST_F(SetupTest, ACacheThatCannotBeOpenedStopsStartUpBeforeTheSyncLoop) {
    // A directory under the database's name makes opening it fail whatever the user's permissions
    // are.
    fs::create_directories(data_dir() / "quorvalen.db");  // a folder where the database should be
    struct Case {
        const char* language;
        bool notifications;
        const char* title;
        const char* advice;
    };
    // The second case also makes notifications fail, which proves that the window with the error
    // does not depend on them.
    const Case cases[] = {
        {"en_US", true, "Quorvalen for Odoo cannot start", "move it elsewhere and start again"},
        {"es_ES", false, "Quorvalen for Odoo no puede arrancar", "muévelo a otro sitio y vuelve a arrancar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.language);
        env.languages = {c.language};
        // The doubles keep what they recorded in the previous case; without clearing them, the
        // count of one fatal error and the comparison with the notification would include old
        // entries.
        notifier.shown.clear();
        notifier.fail_with.reset();
        if (!c.notifications) notifier.fail_with = "no hay servicio de notificaciones";
        shell.fatal_errors.clear();

        auto result = setup(app);

        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().text().starts_with("no se pudo abrir el cache: "))
            << result.error().text();
        ASSERT_EQ(shell.fatal_errors.size(), 1u);
        const auto& [title, body] = shell.fatal_errors[0];
        EXPECT_EQ(title, c.title);
        EXPECT_NE(body.find((data_dir() / "quorvalen.db").string()), std::string::npos) << body;
        EXPECT_NE(body.find(c.advice), std::string::npos) << body;
        // With a working service the notification repeats the window's title and body exactly.
        // Without one, only the window is checked.
        if (c.notifications)
            EXPECT_EQ(notifier.shown, (std::vector<std::pair<std::string, std::string>>{{title, body}}));
        // Opening the cache comes before the loops, the tray, the capture window and the
        // shortcuts, so a failure there must leave all of them untouched.
        EXPECT_FALSE(app.cache);
        EXPECT_TRUE(journal.empty());
        EXPECT_FALSE(tray.created);
        EXPECT_TRUE(capture().calls.empty());
        EXPECT_TRUE(shortcuts.registered.empty());
    }
}

// Nothing is on screen yet when the cache cannot open: the reason goes to the desktop, and the
// start still stops as before.
TEST_F(SetupTest, AFullDiskAtStartIsToldOnTheDesktop) {
    // This variable hides the namespace alias of the same name only in plain use. Before "::" C++
    // looks up only namespaces and types, so fs::path below still means the filesystem one.
    test::SmallFs fs(true);
    // Skipped, not failed, where the machine does not let the test mount a small file system.
    if (!fs.mounted()) GTEST_SKIP() << fs.why();
    const fs::path data = fs.dir() / "data";
    env.dir = data;
    {
        // A cache of an earlier run, then the disk fills.
        fs::create_directories(data);
        // The connection closes at the end of this block, so the database already exists and this
        // test no longer holds it open when the disk fills.
        auto conn = db::open_cache(data);
        ASSERT_TRUE(conn) << conn.error().text();
    }
    fs.fill();

    auto result = setup(app);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), fmt::format("no se pudo abrir el cache: {}", DISK_FULL_TEXT));
    ASSERT_EQ(notifier.shown.size(), 1u);
    // The same title and body pair must have gone to the notification and to the error window.
    EXPECT_EQ(notifier.shown, shell.fatal_errors);
    EXPECT_NE(notifier.shown[0].second.find("disco está lleno"), std::string::npos)
        << notifier.shown[0].second;
    EXPECT_FALSE(app.cache);
    EXPECT_TRUE(journal.empty());
    EXPECT_FALSE(tray.created);
    fs.drain();
}

// A failure to find the data folder comes back with a prefix that says what was missing, followed
// by the original reason, and no loop is started.
TEST_F(SetupTest, NoDataFolderStopsStartUp) {
    env.dir = fail("HOME sin definir");
    auto result = setup(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "sin directorio de datos: HOME sin definir");
    EXPECT_TRUE(journal.empty());
}

TEST_F(SetupTest, WithEveryShortcutTakenStartUpCompletesWithoutOne) {
    // Takes the whole list of candidates. The log then shows three busy shortcuts in order of
    // preference and a last line saying that none is left, yet setup still succeeds.
    for (const auto& s : CAPTURE_SHORTCUTS) shortcuts.taken.emplace_back(s, "otra aplicación");

    ASSERT_TRUE(setup(app));

    EXPECT_EQ(lines_with("[captura]"),
              (std::vector<std::string>{
                  "[captura] Ctrl+Mayús+Espacio ocupado (otra aplicación), probando el siguiente",
                  "[captura] Mayús+Alt+C ocupado (otra aplicación), probando el siguiente",
                  "[captura] Ctrl+Mayús+C ocupado (otra aplicación), probando el siguiente",
                  "[captura] ningún atajo disponible; se abre solo desde el menú",
              }));
    EXPECT_TRUE(tray.created);
}

TEST_F(SetupTest, WithoutGlobalShortcutsOnlyTheMenuOpensCapture) {
    // Unlike the case where all are taken, no busy lines are expected: the shortcuts are not tried
    // one by one, and the only line is the final one.
    shortcuts.is_supported = false;
    ASSERT_TRUE(setup(app));
    EXPECT_EQ(lines_with("[captura]"),
              std::vector<std::string>{"[captura] ningún atajo disponible; se abre solo desde el menú"});
}

TEST_F(SetupTest, TheSecondFreeShortcutIsTakenWhenTheFirstIsBusy) {
    shortcuts.taken.emplace_back(CAPTURE_SHORTCUTS[0], "ocupada");
    ASSERT_TRUE(setup(app));
    // The longer prefix leaves out the line about the busy first choice, which also begins with
    // "[captura]".
    EXPECT_EQ(lines_with("[captura] atajo global"),
              std::vector<std::string>{"[captura] atajo global: Mayús+Alt+C"});

    // The shortcut toggles the capture window.
    ASSERT_TRUE(shortcuts.press(CAPTURE_SHORTCUTS[1]));
    EXPECT_TRUE(capture().visible);
    EXPECT_EQ(events.emitted_names(), std::vector<std::string>{"capture:shown"});
    // The clock has not moved since the first press, so the second one hides the window at once.
    ASSERT_TRUE(shortcuts.press(CAPTURE_SHORTCUTS[1]));
    EXPECT_FALSE(capture().visible);
}

// The tray is created between the two loops: when it fails, the sync loop is already in the
// journal and the update loop is not. Its error is returned as it came, without a prefix.
TEST_F(SetupTest, ATrayThatCannotBeCreatedStopsStartUpAfterTheSyncLoopStarted) {
    tray.fail_create = "sin D-Bus";
    auto result = setup(app);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "sin D-Bus");
    EXPECT_EQ(journal, std::vector<std::string>{"sync_loop"});
}

TEST_F(SetupTest, OnlyTheExactSwitchOpensThePanelAtStart) {
    // Near misses on purpose: a trailing space, a leading zero and an empty value must all count
    // as off, as must the words.
    for (const char* value : {"true", "yes", "1 ", "01", ""}) {
        env.variables["QUORVALEN_AUTO_PANEL"] = value;
        ASSERT_TRUE(setup(app));
        // A helper thread may post the opening of the panel, so it is joined first; otherwise a
        // count of zero could just mean that the post had not arrived yet.
        app.join_helper_threads();
        EXPECT_EQ(shell.run_posted(), 0) << value;
        EXPECT_FALSE(panel().visible) << value;
        tray.created.reset();
    }
    env.variables["QUORVALEN_AUTO_PANEL"] = "1";
    ASSERT_TRUE(setup(app));
    app.join_helper_threads();
    // The panel becomes visible only when the posted work runs here, not inside setup.
    EXPECT_EQ(shell.run_posted(), 1);
    EXPECT_TRUE(panel().visible);
    EXPECT_EQ(events.emitted_names(), std::vector<std::string>{"panel:shown"});
}

TEST_F(SetupTest, APinnedPanelAndTheSwitchBothReachTheMainThread) {
    fs::create_directories(data_dir());
    test::write_file(settings_path(), R"({"panel_pinned": true})");
    env.variables["QUORVALEN_AUTO_PANEL"] = "1";

    ASSERT_TRUE(setup(app));
    app.join_helper_threads();
    // Either order: the pinned show and the toggle may cancel each other out.
    EXPECT_EQ(shell.run_posted(), 2);
}

TEST_F(SetupTest, WithoutATrayHostThePanelIsAnOrdinaryWindowOpenAtStart) {
    tray.host = false;
    ASSERT_TRUE(setup(app));
    EXPECT_TRUE(panel().decorated);
    EXPECT_FALSE(panel().skip_taskbar);
    // Shown during setup itself: no posted work has been run at this point. With a tray host the
    // same start leaves the panel hidden and undecorated.
    EXPECT_TRUE(panel().visible);
    EXPECT_EQ(lines_with("[bandeja]").size(), 1u);
}

TEST_F(SetupTest, ThePanelFollowsTheTrayHostComingAndGoing) {
    tray.host = false;
    ASSERT_TRUE(setup(app));
    ASSERT_TRUE(panel().visible);
    EXPECT_FALSE(panel().always_on_top);
    // An ordinary window stays when another takes the focus.
    windows.send("panel", platform::WindowEvent::focus_lost);
    EXPECT_TRUE(panel().visible);

    // The host appears while the program runs, and the panel already on screen changes from a
    // window into a popup without a new setup; the checks below cover its looks and then its
    // behaviour on losing focus.
    tray.set_host(true);
    EXPECT_FALSE(panel().decorated);
    EXPECT_TRUE(panel().always_on_top);
    EXPECT_TRUE(panel().skip_taskbar);
    windows.send("panel", platform::WindowEvent::focus_lost);
    EXPECT_FALSE(panel().visible);
    windows.send("panel", platform::WindowEvent::close_requested);
    // With a host, a close request does not end the program, because the tray can bring the panel
    // back. An absent exit code means that no exit was asked for, unlike the 0 at the end.
    EXPECT_FALSE(shell.exit_code);

    // The host goes: the panel comes back as a window, and closing it quits.
    tray.set_host(false);
    EXPECT_TRUE(panel().visible);
    EXPECT_TRUE(panel().decorated);
    EXPECT_FALSE(panel().skip_taskbar);
    EXPECT_FALSE(panel().always_on_top);
    windows.send("panel", platform::WindowEvent::close_requested);
    EXPECT_EQ(shell.exit_code, 0);
}

TEST_F(SetupTest, WithoutATrayHostNeitherEscNorASecondStartHidesThePanel) {
    tray.host = false;
    ASSERT_TRUE(setup(app));
    ASSERT_TRUE(panel().visible);

    // The same page event hides the panel when there is a tray host; without one it is ignored,
    // since the user would have no icon to reopen it from.
    events.from_page("panel:close", Json());
    EXPECT_TRUE(panel().visible);

    // Forgets the calls made by setup, so the single focus counted below can only come from the
    // second start.
    panel().calls.clear();
    // The flag chooses the surface a second start asks for: false for the panel, true for the
    // quick capture.
    single_instance_callback(app, false);
    EXPECT_TRUE(panel().visible);
    EXPECT_EQ(std::ranges::count(panel().calls, std::string("focus")), 1);

    // Closed by the window manager's close it quits instead; a start before that brings it back.
    (void)panel().hide();
    single_instance_callback(app, false);
    EXPECT_TRUE(panel().visible);
}

// Always visible is where the panel opens at start; a click elsewhere still hides it.
TEST_F(SetupTest, APinnedPanelStillHidesOnFocusLoss) {
    fs::create_directories(data_dir());
    test::write_file(settings_path(), R"({"panel_pinned": true})");
    ASSERT_TRUE(setup(app));
    app.join_helper_threads();
    // A pinned panel is also opened through posted work, and it must have run before the focus
    // loss can be tested.
    ASSERT_EQ(shell.run_posted(), 1);
    ASSERT_TRUE(panel().visible);
    windows.send("panel", platform::WindowEvent::focus_lost);
    EXPECT_FALSE(panel().visible);
}

// The windows' titles and --help speak the user's language: the settings file's choice, else the
// system's, read before anything else is (--help comes before the settings are loaded).
TEST_F(SetupTest, TheWindowTitlesAndTheHelpSpeakTheUsersLanguage) {
    struct Case {
        std::optional<std::string> settings;  // the file's text; none: no file
        std::vector<std::string> system;
        bool english;
    };
    // The order of precedence: a language in the file beats the system's, while "system", a
    // missing file and broken JSON all fall back to it. For example, "es" with en-US gives
    // Spanish.
    const std::vector<Case> cases = {
        {R"({"language": "en"})", {"es-ES"}, true},
        {R"({"language": "es"})", {"en-US"}, false},
        {R"({"language": "system"})", {"en-GB"}, true},
        {std::nullopt, {"en-US"}, true},
        {std::nullopt, {"es-ES"}, false},
        {"{ not json", {"en-US"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings.value_or("no file") + " / " + c.system.front());
        fs::remove_all(data_dir());
        fs::create_directories(data_dir());
        if (c.settings) test::write_file(settings_path(), *c.settings);
        env.languages = c.system;
        // Called before setup on purpose: it receives only the environment and must reach its
        // answer without the loaded configuration.
        EXPECT_EQ(start_language_is_english(env), c.english);
        // Compares two truth values: the text must begin in English when English is expected, and
        // must not when it is not.
        EXPECT_EQ(capture_option_text(c.english).starts_with("Open or close"), c.english);

        ASSERT_TRUE(setup(app));
        app.join_helper_threads();
        EXPECT_EQ(capture().title, c.english ? "Quick capture" : "Captura rápida");
        EXPECT_EQ(windows.fake("planner")->title,
                  c.english ? "Quorvalen for Odoo — Plan" : "Quorvalen for Odoo — Planificar");
        EXPECT_EQ(panel().title, "Quorvalen for Odoo");
        tray.created.reset();
    }
}

TEST_F(SetupTest, ThePanelEventsAndTheTrayMenuAct) {
    ASSERT_TRUE(setup(app));

    tray.click("panel.toggle");
    EXPECT_TRUE(panel().visible);

    events.from_page("panel:key", "Escape");
    EXPECT_EQ(lines_with("[panel] tecla"), std::vector<std::string>{"[panel] tecla en el webview: Escape"});

    // A press on the header hands the window to the window manager's move.
    events.from_page("panel:drag", Json());
    EXPECT_EQ(std::ranges::count(panel().calls, std::string("begin_move_drag")), 1);

    events.from_page("panel:close", Json());
    EXPECT_FALSE(panel().visible);
    EXPECT_EQ(lines_with("[panel] Esc").size(), 1u);

    // The click that follows a hide within 250 ms leaves the panel hidden, once.
    clock.advance(100ms);
    single_instance_callback(app, false);
    EXPECT_FALSE(panel().visible);
    // Still 100 ms after the hide, since the clock has not moved. The call before it was ignored
    // and used up that one exemption, so this one shows the panel.
    single_instance_callback(app, false);
    EXPECT_TRUE(panel().visible);

    single_instance_callback(app, true);
    EXPECT_TRUE(capture().visible);

    EXPECT_FALSE(shell.exit_code);
    tray.click("app.quit");
    EXPECT_EQ(shell.exit_code, 0);
}

// What a page could no longer say itself (its capture hidden, its dialog closed while Odoo was
// answering) reaches the desktop when no panel is on screen to say it.
TEST_F(SetupTest, AnOutcomeWhoseSurfaceWentIsOnTheDesktopWithoutThePanel) {
    ASSERT_TRUE(setup(app));
    const Json lost{{"id", "1"}, {"text", "Not created in Odoo: “Order chairs”. Access refused."}};
    tray.click("panel.toggle");
    ASSERT_TRUE(panel().visible);
    events.from_page("action:lost", lost);
    // The event is the same one that notifies further down; only the visibility of the panel
    // differs.
    EXPECT_TRUE(notifier.shown.empty());  // the panel's action line says it
    events.from_page("panel:close", Json());
    ASSERT_FALSE(panel().visible);
    events.from_page("action:lost", lost);
    // Three events are sent in all, and one notification is expected: the first had the panel on
    // screen and this one carries no text.
    events.from_page("action:lost", Json{{"id", "2"}});  // nothing to say
    ASSERT_EQ(notifier.shown.size(), 1u);
    EXPECT_EQ(notifier.shown[0].second, lost["text"]);
}

TEST_F(SetupTest, AToggleWellAfterAHideShowsThePanel) {
    ASSERT_TRUE(setup(app));
    toggle_panel(app);
    // The second toggle hides the panel at the current instant, from which the 250 ms are counted.
    toggle_panel(app);
    EXPECT_FALSE(panel().visible);
    // Exactly 250 ms, the edge of the interval: at this point the toggle is no longer ignored.
    clock.advance(250ms);
    toggle_panel(app);
    EXPECT_TRUE(panel().visible);
}

TEST_F(SetupTest, AMissingPanelWindowIsLogged) {
    platform::FakeWindows empty;
    // A second App with an empty set of windows and the fixture's other doubles. setup is not run
    // on it; the functions are called directly to see how they cope with a missing window.
    App bare{Services{shell, empty, events, tray, shortcuts, notifier, opener, env}, clock, loops};
    toggle_panel(bare);
    EXPECT_EQ(lines_with("[panel]"), std::vector<std::string>{"[panel] no existe la ventana 'panel'"});
    // Reports the missing window through its result, so a caller can tell that nothing was
    // prepared.
    EXPECT_FALSE(preparar_overlay(bare, "capture"));
}

}  // namespace
}  // namespace qv::client
