// The updater's place in the running program: its configuration, the file an install replaces
// and the restart. The context may be used from any thread; the restart is posted to the main
// thread, which ends the event loop; main then starts the new program in this process's place.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/app/update/updater.h"

namespace qv::client {

class App;

class Updates {
  public:
    // `adjust`, when given, amends each configuration (a test build's own authority and version).
    explicit Updates(App& app, std::function<void(update::UpdaterConfig&)> adjust = {});
    Updates(const Updates&) = delete;
    Updates& operator=(const Updates&) = delete;

    const update::UpdateContext* context() const { return &ctx_; }
    // Set once an install has replaced the program; read after the event loop ends.
    std::optional<std::filesystem::path> restart_target() const;

  private:
    update::UpdateContext ctx_;
    std::filesystem::path target_;
    std::atomic<bool> restart_{false};
};

// The running program's file: $APPIMAGE when it runs as one, else /proc/self/exe.
std::filesystem::path running_program();

}  // namespace qv::client
