// The application in the real WebKitGTK shell for an end-to-end run: the data folder, the App over
// the shell's services, the command dispatcher behind the bridge, and a run that opens the cache
// and shows one window. Main thread only.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/lib/app.h"
#include "client/lib/commands.h"
#include "client/lib/sync_loops.h"
#include "core/app/cache/db.h"
#include "core/app/commands/dispatcher.h"
#include "core/app/settings/folder_identity.h"
#include "core/app/settings/mudanza.h"
#include "core/common/result.h"
#include "core/common/runtime.h"
#include "core/odoo/transport.h"
#include "platform/linux/gtk_shell.h"
#include "tests/e2e/page_support.h"

namespace qv::test {

// The desktop's environment with a data folder of the test's own.
class FolderEnvironment final : public platform::Environment {
  public:
    FolderEnvironment(const platform::Environment& desktop, std::filesystem::path dir)
        : desktop_(desktop), dir_(std::move(dir)) {}
    Result<std::filesystem::path> data_dir() const override { return dir_; }
    std::optional<std::string> variable(std::string_view name) const override {
        return desktop_.variable(name);
    }
    std::vector<std::string> preferred_languages() const override { return desktop_.preferred_languages(); }

  private:
    const platform::Environment& desktop_;
    std::filesystem::path dir_;
};

class AppInShell {
  public:
    // `data_folder` stands in for the desktop's data folder when given.
    explicit AppInShell(std::optional<std::filesystem::path> data_folder = std::nullopt)
        : own_environment(data_folder ? std::make_unique<FolderEnvironment>(shell.environment(), *data_folder)
                                      : nullptr),
          app(client::Services{shell, shell, shell, shell.tray(), shell.shortcuts(), shell.notifier(),
                               shell.opener(), environment()},
              system_clock(), loops),
          ctx(client::command_context(app, loops, runtime, nullptr)) {
        resume_odoo_calls();  // an earlier run in this process ended by cutting them
    }

    AppInShell(const AppInShell&) = delete;
    AppInShell& operator=(const AppInShell&) = delete;

    platform::Environment& environment() {
        return own_environment ? static_cast<platform::Environment&>(*own_environment) : shell.environment();
    }

    // The data folder, created as the application creates it, its keys the folder's own.
    Result<std::filesystem::path> data_folder() {
        auto dir = environment().data_dir();
        if (!dir) return dir;
        if (auto made = create_data_folder(*dir); !made) return std::unexpected(made.error());
        use_data_folder_keys(config_path(dir), credentials::keychain());
        return dir;
    }

    // The application's dispatcher answers the pages' commands.
    void serve_commands() {
        shell.bridge().set_handler(commands::command_handler(ctx));
        shell.bridge().set_pages_lost([this] { commands::pages_lost(ctx); });
    }

    // Runs the shell as `name`: once it is up, the cache opens, `at_setup` runs and `window` shows.
    // It ends through the program's own end (client::end_program), within `bound` for what the
    // pages held. Answers its exit code.
    int run(std::string name, std::string_view window, std::function<void()> at_setup = {},
            std::chrono::milliseconds bound = client::HELD_QUIT_WAIT) {
        platform::desktop::ShellHooks hooks{
            .setup = [&]() -> Status<> {
                auto dir = environment().data_dir();
                if (!dir) return std::unexpected(dir.error());
                auto conn = db::open_cache(*dir);
                if (!conn) return fail(conn.error().text());
                app.cache = std::make_unique<Cache>(std::move(*conn));
                if (at_setup) at_setup();
                if (auto* shown = shell.find(window)) return shown->show();
                return fail("sin ventana");
            },
        };
        char* argv[] = {name.data(), nullptr};
        const int code = shell.run(1, argv, std::move(hooks));
        cancel_exits(shell);
        const client::MainLoopTurns turns{
            .once = [] { return g_main_context_iteration(nullptr, FALSE) != 0; },
            .waiting = [] { g_main_context_iteration(nullptr, TRUE); },
            .wake = [] { g_main_context_wakeup(nullptr); },
        };
        client::end_program(
            app, ctx, shell.bridge(), loops, turns, [this] { runtime.shutdown(); }, bound);
        return code;
    }

    // In this order: each is built from the ones above it.
    platform::desktop::GtkShell shell;
    std::unique_ptr<FolderEnvironment> own_environment;
    client::SyncLoops loops;
    client::App app;
    Runtime runtime{2, 1};
    commands::CommandContext ctx;
};

}  // namespace qv::test
