/*
 * Runs a candidate program once with --help and reports whether it ended well within a time limit.
 * program_starts spawns the child with its standard streams on /dev/null and hands its pid to
 * wait_exit, which reaps it and gives back the wait status. check_new_program wraps that answer
 * for an install: it logs the cause, tells the caller's callback and returns an error code of its
 * own.
 */
#include "core/app/update/restart.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/common/log.h"

extern char** environ;

namespace qv::update {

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
        // A pidfd turns readable when its process ends, so 0 means the time ran out. The child is
        // killed and then reaped, so that no zombie stays behind.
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
    // argv wants writable char pointers, so both arguments live in local strings that outlast the
    // spawn.
    std::string path = program.string();
    std::string help = "--help";
    char* argv[] = {path.data(), help.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns the error number itself, so errno is not consulted.
    if (spawned != 0) return fail(std::strerror(spawned));
    const auto status = wait_exit(pid, bound);
    if (!status) return fail(fmt::format("no terminó en {} s", bound.count() / 1000));
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
    // posix_spawn reports an exec that failed in the child as its status 127.
    if (WIFEXITED(*status)) return fail(fmt::format("terminó con el estado {}", WEXITSTATUS(*status)));
    // waitpid was called without flags for stopped children, so a status that is not an exit means
    // death by a signal.
    return fail(fmt::format("terminó por la señal {}", WTERMSIG(*status)));
}

Status<> check_new_program(const std::filesystem::path& program, std::chrono::milliseconds bound,
                           const std::function<void(const Error& why)>& not_starting) {
    if (auto starts = program_starts(program, bound); !starts) {
        logf("[actualizar] la nueva versión no arranca ({}); no se instala y sigue esta",
             starts.error().text());
        // The callback is optional and runs before the error is returned.
        if (not_starting) not_starting(starts.error());
        return fail(ErrorCode::update_no_start,
                    fmt::format("la nueva versión no arranca: {}", starts.error().text()));
    }
    return {};
}

}  // namespace qv::update
