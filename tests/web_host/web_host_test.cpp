// The test host as the browser suites use it: started, then stopped with SIGTERM.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

extern char** environ;

namespace {

using namespace std::chrono_literals;

#ifdef QV_WEB_HOST

// Starts the host on a fresh folder; answers its pid once it has printed its address, or -1.
pid_t start_host() {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char program[] = QV_WEB_HOST;
    char* argv[] = {program, nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, QV_WEB_HOST, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
        ::close(out[0]);
        return -1;
    }
    std::string text;
    char chunk[512];
    while (text.find('\n') == std::string::npos) {
        const ssize_t n = ::read(out[0], chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    if (!text.starts_with("web_host: http://")) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

// The exit status once the process has ended, or nothing after `limit` (then it is killed).
std::optional<int> wait_for_end(pid_t pid, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= until) break;
        std::this_thread::sleep_for(10ms);
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    return std::nullopt;
}

// A SIGTERM that comes as the host has just printed its address, before its listener may have
// started: each start ends, and in order.
TEST(WebHost, EndsOnASigtermRightAfterItStarts) {
    constexpr int STARTS = 10;
    for (int run = 0; run < STARTS; ++run) {
        const pid_t pid = start_host();
        ASSERT_GT(pid, 0) << "start " << run << " did not print its address";
        ASSERT_EQ(::kill(pid, SIGTERM), 0) << std::strerror(errno);
        const auto status = wait_for_end(pid, 10s);
        ASSERT_TRUE(status.has_value()) << "start " << run << " still ran 10 s after its SIGTERM";
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << "start " << run << " ended with status " << *status;
    }
}

#else

TEST(WebHost, EndsOnASigtermRightAfterItStarts) {
    GTEST_SKIP() << "built without the page's assets";
}

#endif

}  // namespace
