#include "client/lib/updates.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "client/lib/app.h"
#include "client/lib/language.h"
#include "core/common/app_id.h"
#include "core/common/log.h"

extern char** environ;

namespace qv::client {

namespace {

// Waits for `pid` at most `bound`; a pidfd gives the wait its bound without a clock of our own.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds bound) {
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd watched{pidfd, POLLIN, 0};
        int ready = 0;
        do {
            ready = ::poll(&watched, 1, static_cast<int>(bound.count()));
        } while (ready < 0 && errno == EINTR);
        ::close(pidfd);
        if (ready == 0) {
            ::kill(pid, SIGKILL);
            (void)::waitpid(pid, nullptr, 0);
            return std::nullopt;
        }
    }
    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    if (waited != pid) return std::nullopt;
    return status;
}

}  // namespace

Status<> program_starts(const std::filesystem::path& program, std::chrono::milliseconds bound) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::string path = program.string();
    std::string help = "--help";
    char* argv[] = {path.data(), help.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return fail(std::strerror(spawned));
    const auto status = wait_exit(pid, bound);
    if (!status) return fail(fmt::format("no terminó en {} s", bound.count() / 1000));
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
    // posix_spawn reports an exec that failed in the child as its status 127.
    if (WIFEXITED(*status)) return fail(fmt::format("terminó con el estado {}", WEXITSTATUS(*status)));
    return fail(fmt::format("terminó por la señal {}", WTERMSIG(*status)));
}

std::filesystem::path running_program() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

Updates::Updates(App& app, std::filesystem::path program, std::function<void(update::UpdaterConfig&)> adjust)
    : program_(std::move(program)) {
    utsname names{};
    const std::string arch = ::uname(&names) == 0 ? names.machine : "x86_64";
    ctx_.config = [arch, adjust = std::move(adjust)] {
        update::UpdaterConfig config;
        config.current_version = std::string(APP_VERSION);
        config.arch = arch;
        if (adjust) adjust(config);
        return config;
    };
    ctx_.install_target = [this] { return update::replaceable_target(program_); };
    ctx_.restart = [this, &app]() -> Status<> {
        // A new program that cannot start would leave the user with none: this one ends only
        // once the new one has shown it starts, and otherwise keeps running and says so (the
        // page that asked for the install, and the desktop for a panel hidden meanwhile).
        if (auto starts = program_starts(program_, PROGRAM_START_WAIT); !starts) {
            logf("[actualizar] la nueva versión no arranca ({}); sigue esta", starts.error().text());
            const bool english = language_is_english(app);
            const std::string body =
                english ? "The update was installed, but the new version does not start. This version keeps "
                          "running; if Quorvalen for Odoo does not start next time, install it again."
                        : "La actualización se instaló, pero la nueva versión no arranca. Esta versión sigue "
                          "en marcha; si Quorvalen for Odoo no arranca la próxima vez, vuelve a instalarlo.";
            if (auto shown = app.sv.notifier.notify(APP_NAME, body); !shown)
                logf("[actualizar] no se pudo avisar en el escritorio: {}", shown.error().text());
            return fail(ErrorCode::update_no_start,
                        fmt::format("la nueva versión no arranca: {}", starts.error().text()));
        }
        restart_ = true;
        (void)app.sv.shell.post([&app] { app.sv.shell.exit(0); });
        return {};
    };
    ctx_.events = &app.sv.events;
    ctx_.clock = &app.clock;
    ctx_.quitting = &quitting_;
    ctx_.history = &history_;
}

std::optional<std::filesystem::path> Updates::restart_target() const {
    if (!restart_) return std::nullopt;
    return program_;
}

}  // namespace qv::client
