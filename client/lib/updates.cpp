#include "client/lib/updates.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <system_error>

#include "client/lib/app.h"
#include "core/common/app_id.h"

namespace qv::client {

std::filesystem::path running_program() {
    if (const char* image = std::getenv("APPIMAGE"); image && *image) return image;
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : exe;
}

Updates::Updates(App& app, std::function<void(update::UpdaterConfig&)> adjust) {
    utsname names{};
    const std::string arch = ::uname(&names) == 0 ? names.machine : "x86_64";
    ctx_.config = [&app, arch, adjust = std::move(adjust)] {
        update::UpdaterConfig base;
        base.current_version = std::string(APP_VERSION);
        base.arch = arch;
        auto config = update::config_from_settings(app.config, std::move(base));
        if (adjust) adjust(config);
        return config;
    };
    ctx_.install_target = [this]() -> Result<std::filesystem::path> {
        auto target = update::replaceable_target(running_program());
        if (target) target_ = *target;
        return target;
    };
    ctx_.restart = [this, &app] {
        restart_ = true;
        (void)app.sv.shell.post([&app] { app.sv.shell.exit(0); });
    };
    ctx_.events = &app.sv.events;
    ctx_.clock = &app.clock;
}

std::optional<std::filesystem::path> Updates::restart_target() const {
    if (!restart_) return std::nullopt;
    return target_;
}

}  // namespace qv::client
