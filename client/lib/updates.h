// The updater's place in the running program: its configuration, the file an install replaces
// and the restart. The context may be used from any thread; the restart is posted to the main
// thread, which ends the event loop; main then starts the new program in this process's place.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/app/update/updater.h"
#include "core/common/result.h"

namespace qv::client {

class App;

class Updates {
  public:
    // `program` is the running program's file (running_program() at start). `adjust`, when
    // given, amends each configuration: the test build's own feed, key, authority and version.
    Updates(App& app, std::filesystem::path program, std::function<void(update::UpdaterConfig&)> adjust = {});
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    const update::UpdateContext* context() const { return &ctx_; }
    // The program is quitting: downloads under way end and replace nothing. Returns once no
    // update command runs, within about a second. Any thread; main calls it from the thread that
    // stops the commands, while the main loop keeps turning.
    void quit() { quitting_.quit(); }
    // Set once an install has replaced the program; read after quit().
    std::optional<std::filesystem::path> restart_target() const;

  private:
    update::Quitting quitting_;
    update::CheckHistory history_;
    update::UpdateContext ctx_;
    std::filesystem::path program_;
    std::atomic<bool> restart_{false};
};

// How long the new program may take to answer --help before it counts as not starting.
inline constexpr std::chrono::milliseconds PROGRAM_START_WAIT{30'000};

// The running program's file, from /proc/self/exe: the environment (an AppImage's $APPIMAGE,
// inherited by whatever it starts) never decides which file an install replaces.
std::filesystem::path running_program();

}  // namespace qv::client
