#include "client/lib/updates.h"

#include <sys/utsname.h>

#include <system_error>

#include "client/lib/app.h"
#include "core/common/app_id.h"

namespace qv::client {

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
    ctx_.restart = [this, &app] {
        restart_ = true;
        (void)app.sv.shell.post([&app] { app.sv.shell.exit(0); });
    };
    ctx_.events = &app.sv.events;
    ctx_.clock = &app.clock;
    ctx_.quitting = &quitting_;
}

std::optional<std::filesystem::path> Updates::restart_target() const {
    if (!restart_) return std::nullopt;
    return program_;
}

}  // namespace qv::client
