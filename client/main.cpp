// The program's entry: main calls run, which assembles the application and runs its event loop.
#include <pthread.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include "client/context.h"
#include "client/lib/app.h"
#include "client/lib/commands.h"
#include "client/lib/language.h"
#include "client/lib/panel.h"
#include "client/lib/setup.h"
#include "client/lib/sync_loops.h"
#include "client/lib/updates.h"
#include "core/app/settings/credentials.h"
#include "core/common/env.h"
#include "core/common/log.h"
#include "core/common/runtime.h"
#include "platform/autostart.h"
#include "platform/linux/gtk_shell.h"
#include "platform/linux/libsecret_store.h"

namespace qv::client {

namespace {

constexpr std::size_t CONTEXT_STACK = 8 * 1024 * 1024;

#ifdef QV_TEST_HOOKS
// The test build's version lives in its own bytes, so that a test makes a newer program by
// rewriting them in a copy (same length). Volatile keeps the bytes in the file as written.
volatile char test_version_mark[] = "quorvalen-test-version:0.1.0";
constexpr std::string_view TEST_VERSION_PREFIX = "quorvalen-test-version:";

std::string test_version() {
    std::string out;
    for (std::size_t i = TEST_VERSION_PREFIX.size(); test_version_mark[i] != '\0'; ++i)
        out += test_version_mark[i];
    return out;
}

// The test build reads its feed, the feed's key and the authority of its https server from
// QV_TEST_UPDATE_ENDPOINT, QV_TEST_UPDATE_KEY and QV_TEST_UPDATE_CA, and reports the version
// above; the shipped program is built without any of this.
void adjust_for_tests(update::UpdaterConfig& config) {
    config.current_version = test_version();
    const auto& env = process_env();
    if (auto endpoint = env("QV_TEST_UPDATE_ENDPOINT"); endpoint && !endpoint->empty())
        config.endpoint = *endpoint;
    if (auto key = env("QV_TEST_UPDATE_KEY"); key && !key->empty()) config.public_key = *key;
    if (auto ca = env("QV_TEST_UPDATE_CA"); ca && !ca->empty()) config.https.ca_file = *ca;
}
#endif

// The context (the front end's files, decompressed) is built on its own thread with an 8 MiB
// stack, while the display opens; take() waits for it.
class ContextBuild {
  public:
    ContextBuild() {
        pthread_attr_t attr;
        pthread_attr_init(&attr);
        pthread_attr_setstacksize(&attr, CONTEXT_STACK);
        const int created = pthread_create(
            &thread_, &attr,
            +[](void* p) -> void* {
                static_cast<ContextBuild*>(p)->result_ = build_app_context();
                return nullptr;
            },
            this);
        pthread_attr_destroy(&attr);
        if (created != 0) {
            log_line("unable to create thread with 8MiB stack");
            std::exit(101);
        }
    }
    ContextBuild(const ContextBuild&) = delete;
    ContextBuild& operator=(const ContextBuild&) = delete;
    ~ContextBuild() { join(); }

    platform::desktop::ShellContext take() {
        join();
        if (!result_ || !*result_) {
            if (result_) logf("{}", result_->error().text());
            std::exit(101);
        }
        return std::move(**result_);
    }

  private:
    void join() {
        if (joined_) return;
        pthread_join(thread_, nullptr);
        joined_ = true;
    }

    pthread_t thread_{};
    bool joined_ = false;
    std::optional<Result<platform::desktop::ShellContext>> result_;
};

int run(int argc, char** argv) {
    // Everything the application creates (data folder, settings, cache, web storage, icons) is
    // the user's alone.
    umask(077);

    credentials::instalar_llavero(std::make_shared<LibsecretStore>());

    // Single instance, shortcuts, notifications and the opener come with the shell. The updater,
    // restart and autostart plug in with their own work.
    platform::desktop::GtkShell shell;
    // After the shell, which sets WebKit's variables before any thread starts.
    ContextBuild context;

    SyncLoops loops;
    App app(Services{shell, shell, shell, shell.tray(), shell.shortcuts(), shell.notifier(), shell.opener(),
                     shell.environment()},
            system_clock(), loops);

    // The commands' work that waits for Odoo or the credential store runs here; the cache and
    // settings work has a pool of its own in the command context.
    Runtime command_runtime{4, 1};
    // The program that is running, where it is installed.
    const auto executable = running_program();
    std::optional<platform::XdgAutostart> autostart;
    if (auto home = platform::xdg_config_home(shell.environment()); home && !executable.empty()) {
        autostart.emplace(*home, platform::xdg_config_dirs(shell.environment()), executable.string());
    }
    // Before the commands' context, whose pool may still run an update command as it ends.
#ifdef QV_TEST_HOOKS
    Updates updates(app, executable, adjust_for_tests);
#else
    Updates updates(app, executable);
#endif
    commands::CommandContext command_ctx =
        command_context(app, loops, command_runtime, autostart ? &*autostart : nullptr);
    command_ctx.updates = [&updates] { return updates.context(); };
    loops.set_update_loop(
        [&updates](std::stop_token stop) { update::update_loop(*updates.context(), stop); });
    shell.bridge().set_handler(commands::command_handler(command_ctx));
    shell.bridge().set_pages_lost([&command_ctx] { commands::pages_lost(command_ctx); });
#ifdef QV_TEST_HOOKS
    shell.forward_commands(commands::command_handler(command_ctx));
    shell.accept_tray_menu_items();
#endif

    platform::desktop::ShellHooks hooks{
        .setup =
            [&app, &command_ctx] {
                auto status = setup(app);
                // The panel's page loads next: its first river is built meanwhile.
                if (status) commands::build_river_ahead(command_ctx);
                return status;
            },
        .second_start = [&app](bool capture) { single_instance_callback(app, capture); },
    };

    if (auto built =
            shell.build(std::string(capture_option_text(start_language_is_english(shell.environment()))));
        !built) {
        logf("error al arrancar Quorvalen for Odoo: {}", built.error().text());
        return 1;
    }
    shell.set_context(context.take());
    const int code = shell.run(argc, argv, std::move(hooks));
    // Quit, SIGTERM or SIGINT: what the pages still hold (a done in its 5 s undo window) goes
    // before anything stops, while the loops and the cache are still there. The loop, the passes
    // and the commands' work use the application's state: they end before it does.
    const MainLoopTurns turns{
        .once = [] { return g_main_context_iteration(nullptr, FALSE) != 0; },
        .waiting = [] { g_main_context_iteration(nullptr, TRUE); },
        .wake = [] { g_main_context_wakeup(nullptr); },
    };
    end_program(app, command_ctx, shell.bridge(), loops, turns, [&] {
        // A quit in the middle of an install ends its download and leaves the program as it was;
        // an install that finished first has asked for the restart below.
        updates.quit();
        command_runtime.shutdown();
    });
    if (auto target = updates.restart_target()) {
        // The new program must find the single-instance name free, or it would hand its start
        // to this process and end.
        shell.release_single_instance_name();
        logf("[actualizar] arrancando {}", target->string());
        ::execl(target->c_str(), target->c_str(), static_cast<char*>(nullptr));
        logf("[actualizar] no se pudo arrancar {}: {}", target->string(), std::strerror(errno));
    }
    return code;
}

}  // namespace

}  // namespace qv::client

int main(int argc, char** argv) {
    return qv::client::run(argc, argv);
}
