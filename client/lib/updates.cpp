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
    // A new program that cannot start would leave the user with none: it replaces this one only
    // once it has shown that it starts, and otherwise this one keeps running and says so (the
    // page that asked for the install, and the desktop for a panel hidden meanwhile).
    ctx_.check_start = [&app](const std::filesystem::path& download) {
        return update::check_new_program(download, PROGRAM_START_WAIT, [&app](const Error&) {
            const bool english = language_is_english(app);
            const std::string body =
                english
                    ? "The update was not installed: the new version does not start. This version keeps "
                      "running."
                    : "La actualización no se instaló: la nueva versión no arranca. Esta versión sigue en "
                      "marcha.";
            if (auto shown = app.sv.notifier.notify(APP_NAME, body); !shown)
                logf("[actualizar] no se pudo avisar en el escritorio: {}", shown.error().text());
        });
    };
    ctx_.restart = [this, &app]() -> Status<> {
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
