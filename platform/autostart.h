// Starting the application when the user logs in. Any thread may call.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/result.h"

namespace qv::platform {

class Environment;

class Autostart {
  public:
    virtual ~Autostart() = default;
    // Whether the application starts at login.
    virtual Result<bool> enabled() const = 0;
    virtual Status<> set_enabled(bool on) = 0;
};

// An XDG autostart entry "<config home>/autostart/<id>.desktop" that runs `executable`.
// On: (re)writes the entry, so that a stale path is replaced; its TryExec names `executable`.
// Off: removes our entry; when the system's folders hold an entry of the same name, writes one
// that hides it instead.
class XdgAutostart final : public Autostart {
  public:
    XdgAutostart(std::filesystem::path config_home, std::vector<std::filesystem::path> system_dirs,
                 std::string executable);

    Result<bool> enabled() const override;
    Status<> set_enabled(bool on) override;

    std::filesystem::path entry_path() const;

  private:
    std::filesystem::path config_home_;
    std::vector<std::filesystem::path> system_dirs_;
    std::string executable_;
};

// $XDG_CONFIG_HOME, else $HOME/.config; none when neither is set.
std::optional<std::filesystem::path> xdg_config_home(const Environment& env);
// The folders of $XDG_CONFIG_DIRS, else /etc/xdg.
std::vector<std::filesystem::path> xdg_config_dirs(const Environment& env);

// The Exec value that runs `executable` with no arguments, quoted and escaped as the desktop
// entry rules ask ("%" doubled, reserved characters quoted, backslashes escaped).
std::string desktop_exec_value(std::string_view executable);

}  // namespace qv::platform
