// The headless driver run as a child process: its phase lines read as they come, its standard
// input written line by line, its end waited for. The test's thread only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

extern char** environ;

namespace qv::test {

inline constexpr std::string_view CRASH_KEY = "k-crash-ana";

class DriverProcess {
  public:
    // Starts the driver on `data`, its log lines appended to `log`.
    DriverProcess(const std::filesystem::path& data, const std::filesystem::path& log,
                  std::vector<std::string> args) {
        int out[2], in[2];
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                         0600);
        args.insert(args.begin(), {QV_CRASH_DRIVER, "--data", data.string()});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The key reaches the child in its environment only; leak reports would only slow kills.
        std::vector<std::string> env_text{"QV_CRASH_KEY=" + std::string(CRASH_KEY),
                                          "ASAN_OPTIONS=detect_leaks=0"};
        for (char** e = environ; *e; ++e) {
            const std::string_view v(*e);
            if (!v.starts_with("QV_CRASH_KEY=") && !v.starts_with("ASAN_OPTIONS=")) env_text.emplace_back(v);
        }
        std::vector<char*> envp;
        for (auto& e : env_text) envp.push_back(e.data());
        envp.push_back(nullptr);
        start_ = std::chrono::steady_clock::now();
        const int spawned = posix_spawn(&pid_, QV_CRASH_DRIVER, &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(in[0]);
        out_ = out[0];
        in_ = in[1];
        if (spawned != 0) {
            ADD_FAILURE() << "posix_spawn: " << std::strerror(spawned);
            pid_ = 0;
        }
    }
    ~DriverProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        if (out_ >= 0) ::close(out_);
        if (in_ >= 0) ::close(in_);
    }
    DriverProcess(const DriverProcess&) = delete;
    DriverProcess& operator=(const DriverProcess&) = delete;

    // Reads lines until one starts with `line` (true) or the output ends (false).
    bool read_until(std::string_view line) {
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                lines.push_back(buffer_.substr(0, end));
                buffer_.erase(0, end + 1);
                if (lines.back().starts_with(line)) return true;
                continue;
            }
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // SIGKILL now, as a crash would; wait() then reaps it.
    void kill() {
        if (pid_ > 0) ::kill(pid_, SIGKILL);
    }

    void send(std::string_view line) {
        const std::string text = std::string(line) + "\n";
        (void)!::write(in_, text.data(), text.size());
    }

    // Reads to the end and waits for the process.
    void wait() {
        if (pid_ <= 0) return;
        if (in_ >= 0) {
            ::close(in_);
            in_ = -1;
        }
        read_until("\x01");
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // The phases in order, each with its start in microseconds after main began.
    std::vector<std::pair<std::string, long>> phases() const {
        std::vector<std::pair<std::string, long>> out;
        for (const auto& l : lines) {
            if (!l.starts_with("phase ")) continue;
            const auto space = l.find(' ', 6);
            out.emplace_back(l.substr(6, space - 6),
                             space == std::string::npos ? 0 : std::atol(l.c_str() + space + 1));
        }
        return out;
    }
    std::string last_phase() const {
        const auto all = phases();
        return all.empty() ? "exec" : all.back().first;
    }
    bool reached(std::string_view phase) const {
        for (const auto& [name, at] : phases())
            if (name == phase) return true;
        return false;
    }
    std::string text() const {
        std::string out;
        for (const auto& l : lines) out += l + "\n";
        return out;
    }

    std::vector<std::string> lines;
    bool killed = false;
    int exit_code = -1;
    double seconds = 0;

  private:
    pid_t pid_ = 0;
    int out_ = -1;
    int in_ = -1;
    std::string buffer_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace qv::test
