// The panel, capture and planner windows over the window doubles: when they show and hide, where
// they go, what they remember, and the window commands that reach them.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "client/lib/app.h"
#include "client/lib/capture.h"
#include "client/lib/commands.h"
#include "client/lib/panel.h"
#include "client/lib/setup.h"
#include "client/lib/sync_loops.h"
#include "tests/client/fake_services.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace qv::client {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Monitor;
using platform::WindowEvent;

const Monitor PRIMARY{{0, 0, 1920, 1080}, {0, 32, 1920, 1048}, 1.0};
const Monitor SECONDARY{{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}, 1.0};

class WindowsTest : public ::testing::Test, protected FakeServices {
  protected:
    WindowsTest() {
        env.dir = data_dir();
        fs::create_directories(data_dir());
        windows.add("panel");
        windows.add("capture").size = {560, 168};
        windows.add("planner").size = {1040, 700};
        windows.monitor_list = {PRIMARY, SECONDARY};
        windows.primary = PRIMARY;
        windows.pointer = platform::PixelPoint{100, 100};
        // Only the handlers that setup registers, without the rest of start-up.
        windows.on_window_event(
            [this](std::string_view label, WindowEvent event) { on_window_event(app, label, event); });
    }

    fs::path data_dir() const { return root_.path() / "data"; }
    Json settings_file() const { return Json::parse(test::read_file(data_dir() / "instances.json")); }
    void write_settings(std::string_view text) {
        test::write_file(data_dir() / "instances.json", text);
        app.config.replace(load_settings_at_startup(config_path(data_dir())));
    }
    std::vector<std::string> lines_with(std::string_view prefix) const {
        std::vector<std::string> found;
        for (const auto& l : log_.lines())
            if (l.starts_with(prefix)) found.push_back(l);
        return found;
    }
    // A window command's answer; they all answer at once.
    Json answer(const std::string& command, Json args = Json::object()) {
        Json got;
        platform::Reply reply(Json(1), command, [&got](const Json& envelope) { got = envelope; });
        EXPECT_TRUE(commands::invoke_handler(ctx, command, args, reply));
        got.erase("id");
        return got;
    }
    platform::FakeWindow& panel() { return *windows.fake("panel"); }
    platform::FakeWindow& capture() { return *windows.fake("capture"); }
    platform::FakeWindow& planner() { return *windows.fake("planner"); }

    test::TempDir root_;
    test::LogCapture log_;
    ManualClock clock{std::chrono::system_clock::time_point(1'800'000'000s)};
    SyncLoops loops;
    App app{services(), clock, loops};
    Runtime runtime{1, 1};
    commands::CommandContext ctx = command_context(app, loops, runtime, nullptr);
};

TEST_F(WindowsTest, FocusLossHidesThePanelAndTheClickThatCausedItDoesNotReopenIt) {
    toggle_panel(app);
    ASSERT_TRUE(panel().visible);
    windows.send("panel", WindowEvent::focus_lost);
    EXPECT_FALSE(panel().visible);
    clock.advance(100ms);
    toggle_panel(app);  // the tray click that took the focus
    EXPECT_FALSE(panel().visible);
    toggle_panel(app);
    EXPECT_TRUE(panel().visible);

    // A hidden panel that loses the focus leaves no hide behind: the next toggle shows it at once.
    windows.send("panel", WindowEvent::close_requested);
    windows.send("panel", WindowEvent::focus_lost);
    toggle_panel(app);
    EXPECT_TRUE(panel().visible);

    // When visibility cannot be read, nothing happens.
    panel().fail_queries = true;
    windows.send("panel", WindowEvent::focus_lost);
    EXPECT_TRUE(panel().visible);
}

TEST_F(WindowsTest, ACloseRequestHidesEachWindowWhichThenShowsAgain) {
    toggle_panel(app);
    windows.send("panel", WindowEvent::close_requested);
    EXPECT_FALSE(panel().visible);
    toggle_panel(app);  // a close request is no focus-loss hide: no 250 ms wait
    EXPECT_TRUE(panel().visible);

    // Alt+F4 on the capture overlay, then the shortcut.
    show_capture(app);
    ASSERT_TRUE(capture().visible);
    windows.send("capture", WindowEvent::close_requested);
    EXPECT_FALSE(capture().visible);
    ASSERT_EQ(windows.find("capture"), &capture());
    show_capture(app);
    EXPECT_TRUE(capture().visible);

    // The planner stores its geometry as it hides.
    show_planner(app);
    windows.send("planner", WindowEvent::close_requested);
    EXPECT_FALSE(planner().visible);
    EXPECT_EQ(settings_file().at("planner_size"), Json::array({1040.0, 700.0}));
}

TEST_F(WindowsTest, TheSavedPanelPositionIsUsedWhileSomeMonitorShowsIt) {
    write_settings(R"({"panel_position": [1880, 500]})");
    show_panel_at_saved_position(app);
    EXPECT_EQ(panel().calls.front(), "move_logical 1880 500");
    EXPECT_TRUE(panel().visible);
    EXPECT_TRUE(panel().always_on_top);
    EXPECT_EQ(events.emitted_names(), std::vector<std::string>{"panel:shown"});
    EXPECT_TRUE(lines_with("[panel]").empty());

    // Half a pixel further right is off the only monitor: forgotten, in the file too, and the
    // panel goes beside the top bar.
    windows.monitor_list = {PRIMARY};
    write_settings(R"({"panel_position": [1880.5, 500]})");
    panel().calls.clear();
    show_panel_at_saved_position(app);
    EXPECT_EQ(
        lines_with("[panel]"),
        std::vector<std::string>{"[panel] la posicion guardada quedo fuera de pantalla; vuelvo al icono"});
    EXPECT_TRUE(settings_file().at("panel_position").is_null());
    EXPECT_EQ(panel().calls.front(), "move 1530 40");
}

TEST_F(WindowsTest, ThePanelPositionCommandsStoreForgetAndAnswer) {
    panel().scale = 2.0;
    panel().position = {2000, 601};
    EXPECT_EQ(answer("panel_movido"), (Json{{"ok", false}}));
    EXPECT_EQ(answer("recordar_posicion_panel"), (Json{{"ok", nullptr}}));
    EXPECT_EQ(answer("panel_movido"), (Json{{"ok", true}}));
    EXPECT_EQ(settings_file().at("panel_position"), Json::array({1000.0, 300.5}));
    EXPECT_FALSE(panel().visible);

    EXPECT_EQ(answer("devolver_panel_al_icono"), (Json{{"ok", nullptr}}));
    EXPECT_EQ(answer("panel_movido"), (Json{{"ok", false}}));
    EXPECT_TRUE(settings_file().at("panel_position").is_null());
    EXPECT_EQ(panel().calls.back(), "move 1530 40");  // anchored, neither shown nor hidden
    EXPECT_FALSE(panel().visible);

    // A save that fails is answered and memory keeps what the file holds: no position, so a
    // later save of anything else cannot write this one.
    env.dir = fail("sin carpeta");
    const Json failed = answer("recordar_posicion_panel");
    ASSERT_TRUE(failed.contains("error")) << failed;
    EXPECT_EQ(failed["error"].value("code", ""), "settings_not_saved") << failed;
    EXPECT_EQ(answer("panel_movido"), (Json{{"ok", false}}));
    EXPECT_FALSE(app.config.lock()->panel_position);

    panel().fail_queries = true;
    EXPECT_EQ(
        answer("recordar_posicion_panel"),
        (Json{
            {"error",
             {{"code", "failed"}, {"params", Json::object()}, {"text", "la ventana 'panel' no responde"}}}}));
}

TEST_F(WindowsTest, PinningStoresTheFlagShowsThePanelAndRedrawsTheTray) {
    EXPECT_EQ(answer("panel_pinned"), (Json{{"ok", false}}));
    EXPECT_EQ(answer("set_panel_pinned", {{"pinned", false}}), (Json{{"ok", nullptr}}));
    EXPECT_FALSE(panel().visible);
    EXPECT_EQ(shell.run_posted(), 1);  // the tray's check mark

    EXPECT_EQ(answer("set_panel_pinned", {{"pinned", true}}), (Json{{"ok", nullptr}}));
    EXPECT_TRUE(panel().visible);
    EXPECT_EQ(answer("panel_pinned"), (Json{{"ok", true}}));
    EXPECT_EQ(settings_file().at("panel_pinned"), true);
    EXPECT_EQ(shell.run_posted(), 1);

    EXPECT_TRUE(answer("set_panel_pinned", {{"pinned", "sí"}}).contains("error"));

    // A failed save is answered and puts the flag back, in memory and on the tray's check mark.
    env.dir = fail("sin carpeta");
    EXPECT_TRUE(answer("set_panel_pinned", {{"pinned", false}}).contains("error"));
    EXPECT_EQ(answer("panel_pinned"), (Json{{"ok", true}}));
}

TEST_F(WindowsTest, TheCaptureOpensCentredOnThePointersMonitorAndFollowsThePage) {
    windows.pointer = platform::PixelPoint{2500, 900};
    EXPECT_EQ(answer("open_capture"), (Json{{"ok", nullptr}}));
    EXPECT_TRUE(capture().visible);
    EXPECT_EQ(capture().calls.front(), "move_logical 2280 428");
    EXPECT_EQ(events.emitted_names(), std::vector<std::string>{"capture:shown"});

    const std::pair<Json, std::string> sizes[] = {
        {{{"extra", 300}}, "size_logical 560 468"},    {{{"extra", -50}}, "size_logical 560 168"},
        {{{"extra", "300"}}, "size_logical 560 168"},  {Json::object(), "size_logical 560 168"},
        {{{"extra", 1e308}}, "size_logical 560 1168"},
    };
    for (const auto& [args, call] : sizes) {
        EXPECT_EQ(answer("resize_capture", args), (Json{{"ok", nullptr}}));
        EXPECT_EQ(capture().calls.back(), call) << args;
    }

    // The page's draft is its capture's: hiding keeps it for the same capture, and the next
    // opening starts another.
    const Json draft{{"line", "Comprar pilas"}, {"choices", Json::object()}, {"describing", false}};
    EXPECT_EQ(answer("keep_capture_draft", {{"draft", draft}}), (Json{{"ok", nullptr}}));
    EXPECT_EQ(answer("open_capture"), (Json{{"ok", nullptr}}));  // toggles
    EXPECT_FALSE(capture().visible);
    EXPECT_EQ(answer("capture_draft"), (Json{{"ok", draft}}));
    show_capture(app);
    EXPECT_EQ(answer("capture_draft"), (Json{{"ok", nullptr}}));
    EXPECT_EQ(answer("close_capture"), (Json{{"ok", nullptr}}));
    EXPECT_EQ(answer("close_capture"), (Json{{"ok", nullptr}}));  // always hides, never shows
    EXPECT_FALSE(capture().visible);

    // With no monitor known at all, the desktop centres it.
    windows.monitor_list.clear();
    windows.primary.reset();
    capture().calls.clear();
    show_capture(app);
    EXPECT_EQ(capture().calls.front(), "center_by_shell");
}

TEST_F(WindowsTest, ThePlannerReturnsAtItsStoredSizeAndPlace) {
    write_settings(R"({"planner_size": [900, 600], "planner_pos": [2000, 100]})");
    EXPECT_EQ(answer("open_planner"), (Json{{"ok", nullptr}}));
    EXPECT_EQ(planner().calls,
              (std::vector<std::string>{"size_logical 900 600", "move_logical 2000 100", "show", "focus"}));
    EXPECT_FALSE(planner().always_on_top);
    EXPECT_EQ(events.emitted_names(), std::vector<std::string>{"planner:shown"});

    // Made smaller than 320 wide, it keeps the size it had.
    planner().size = {319, 600};
    windows.send("planner", WindowEvent::resized);
    EXPECT_EQ(answer("close_planner"), (Json{{"ok", nullptr}}));
    EXPECT_EQ(settings_file().at("planner_size"), Json::array({900.0, 600.0}));

    // Hidden, the window answers the last position asked of it: its late focus-out and
    // configure events store nothing.
    const Json stored_pos = settings_file().at("planner_pos");
    planner().position = {7, 9};
    planner().size = {1200, 800};
    windows.send("planner", WindowEvent::moved);
    windows.send("planner", WindowEvent::focus_lost);
    EXPECT_EQ(answer("close_planner"), (Json{{"ok", nullptr}}));
    EXPECT_EQ(settings_file().at("planner_size"), Json::array({900.0, 600.0}));
    EXPECT_EQ(settings_file().at("planner_pos"), stored_pos);

    // Shown: resized and moved are noted in memory, written on focus loss.
    show_planner(app);
    planner().size = {1000, 650};
    planner().position = {30, 40};
    windows.send("planner", WindowEvent::resized);
    EXPECT_EQ(settings_file().at("planner_size"), Json::array({900.0, 600.0}));
    windows.send("planner", WindowEvent::focus_lost);
    EXPECT_EQ(settings_file().at("planner_size"), Json::array({1000.0, 650.0}));
    EXPECT_EQ(settings_file().at("planner_pos"), Json::array({30.0, 40.0}));
}

TEST_F(WindowsTest, APlannerStoredOffEveryMonitorOpensCentredUnderThePointer) {
    write_settings(R"({"planner_size": [900, 600], "planner_pos": [5000, 100]})");
    planner().size = {900, 600};  // what the resize gives
    show_planner(app);
    EXPECT_EQ(planner().calls,
              (std::vector<std::string>{"size_logical 900 600", "move_logical 510 256", "show", "focus"}));
}

TEST_F(WindowsTest, NoSettingsLockIsHeldWhileThePlannerMoves) {
    write_settings(R"({"planner_size": [900, 600], "planner_pos": [20, 30]})");
    // The window manager reports each move and resize at once, on this thread.
    bool lock_was_free = true;
    planner().on_geometry = [&](WindowEvent event) {
        // Detached, so that a held lock fails the test instead of hanging it; it ends once the
        // lock is let go.
        auto done = std::make_shared<std::promise<void>>();
        auto probe = done->get_future();
        std::thread([done, config = &app.config] {
            (void)config->copy();
            done->set_value();
        }).detach();
        if (probe.wait_for(10s) != std::future_status::ready) {
            lock_was_free = false;
            return;  // noting now would wait for ourselves
        }
        windows.send("planner", event);
    };
    show_planner(app);
    EXPECT_TRUE(lock_was_free);
    EXPECT_TRUE(planner().visible);
}

// A language chosen in Settings renames the windows at once.
TEST_F(WindowsTest, ALanguageChangeRenamesTheWindows) {
    for (const auto& [preference, capture_title, planner_title] :
         std::vector<std::tuple<std::string, std::string, std::string>>{
             {"en", "Quick capture", "Quorvalen for Odoo — Plan"},
             {"es", "Captura rápida", "Quorvalen for Odoo — Planificar"}}) {
        ASSERT_EQ(answer("set_language", {{"preference", preference}}), (Json{{"ok", preference}}));
        // The tray's worker posts the renaming once it has redrawn the tray.
        for (int i = 0; i < 2000 && capture().title != capture_title; ++i) {
            shell.run_posted();
            std::this_thread::sleep_for(10ms);
        }
        EXPECT_EQ(capture().title, capture_title);
        EXPECT_EQ(planner().title, planner_title);
    }
}

TEST_F(WindowsTest, OpenSettingsShowsThePanelOnceAndAsksForTheSection) {
    EXPECT_EQ(answer("open_settings"), (Json{{"ok", nullptr}}));
    EXPECT_TRUE(panel().visible);
    EXPECT_EQ(events.emitted_names(), (std::vector<std::string>{"panel:shown", "panel:settings"}));

    events.emitted.clear();
    panel().calls.clear();
    EXPECT_EQ(answer("open_settings"), (Json{{"ok", nullptr}}));
    EXPECT_TRUE(panel().visible);
    EXPECT_EQ(panel().calls, std::vector<std::string>{"focus"});
    EXPECT_EQ(events.emitted_names(), std::vector<std::string>{"panel:settings"});

    platform::FakeWindows none;
    App bare{Services{shell, none, events, tray, shortcuts, notifier, opener, env}, clock, loops};
    events.emitted.clear();
    open_settings(bare);
    EXPECT_EQ(events.emitted_names(), std::vector<std::string>{"panel:settings"});
}

}  // namespace
}  // namespace qv::client
