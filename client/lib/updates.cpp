#include "client/lib/updates.h"

#include <sys/utsname.h>

#include <system_error>

#include <fmt/format.h>

#include "client/lib/app.h"
#include "client/lib/language.h"
#include "core/app/update/restart.h"
#include "core/common/app_id.h"
#include "core/common/log.h"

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
    ctx_.restart = [this, &app]() -> Status<> {
        // A new program that cannot start would leave the user with none: this one ends only
        // once the new one has shown it starts, and otherwise keeps running and says so (the
        // page that asked for the install, and the desktop for a panel hidden meanwhile).
        return update::restart_into(
            program_, PROGRAM_START_WAIT,
            [&app](const Error&) {
                const bool english = language_is_english(app);
                const std::string body =
                    english
                        ? "The update was installed, but the new version does not start. This version keeps "
                          "running; if Quorvalen for Odoo does not start next time, install it again."
                        : "La actualización se instaló, pero la nueva versión no arranca. Esta versión sigue "
                          "en marcha; si Quorvalen for Odoo no arranca la próxima vez, vuelve a instalarlo.";
                if (auto shown = app.sv.notifier.notify(APP_NAME, body); !shown)
                    logf("[actualizar] no se pudo avisar en el escritorio: {}", shown.error().text());
            },
            [this, &app] {
                restart_ = true;
                (void)app.sv.shell.post([&app] { app.sv.shell.exit(0); });
            });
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
