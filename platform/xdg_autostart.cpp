/*
 * Turns starting at login on and off through one desktop entry in the user's autostart folder, and
 * reads that entry back to tell which it is. Writing and reading both pass the program's path
 * through desktop_exec_value, so the comparison in enabled() holds only while the two share that
 * function. Turning off has two forms: the user's entry is removed, or, when a system folder has
 * an entry of the same name, overwritten with one that hides it. The last two functions derive the
 * user's and the system's folders from the environment.
 */
#include <fmt/format.h>

#include <string>
#include <system_error>

#include "core/common/app_id.h"
#include "core/common/files.h"
#include "platform/autostart.h"
#include "platform/environment.h"

namespace qv::platform {

namespace {

// Characters that the desktop entry rules want quoted in an argument.
constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";

// The general escapes of a string value.
std::string escape_string_value(std::string_view value) {
    std::string out;
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// The [Desktop Entry] group's value of `key`; none when the key is absent.
std::optional<std::string> entry_value(std::string_view text, std::string_view key) {
    bool in_group = false;
    std::size_t pos = 0;
    // "<=" is enough for a last line without a newline: end becomes text.size(), pos goes one past
    // it and the loop stops. A text ending in a newline gives one more, empty line, which has no
    // "=" and is passed over.
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        pos = end + 1;
        if (line.starts_with('[')) {
            // Each header decides anew, so a key of the same name in a later group, such as a
            // desktop action's Exec, is not taken for the entry's own.
            in_group = line == "[Desktop Entry]";
            continue;
        }
        if (!in_group || line.starts_with('#')) continue;
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) continue;
        std::string_view k = line.substr(0, eq);
        while (!k.empty() && k.back() == ' ') k.remove_suffix(1);
        if (k != key) continue;
        std::string_view v = line.substr(eq + 1);
        while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
        return std::string(v);
    }
    return std::nullopt;
}

std::string entry_file_name() {
    return fmt::format("{}.desktop", APP_ID);
}

std::string entry_text(std::string_view executable, bool hidden) {
    // TryExec lets the desktop pass over the entry once the program is gone (a package purge
    // leaves the user's folder alone). Not on an entry that hides the system's: ignored, it
    // would let that one start the program again.
    const std::string try_exec =
        hidden ? std::string() : fmt::format("TryExec={}\n", escape_string_value(executable));
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name={}\n"
        "{}"
        "Exec={}\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled={}\n"
        "Hidden={}\n",
        APP_NAME, try_exec, desktop_exec_value(executable), hidden ? "false" : "true",
        hidden ? "true" : "false");
}

}  // namespace

// Three layers, innermost first: "%" is doubled because Exec reads it as a field code, then the
// argument is quoted, then the whole is escaped as a string value. A reader undoes them in the
// opposite order, so they cannot be swapped. For a\b the quoting gives "a\\b" and the last step
// "a\\\\b"; a plain /usr/bin/x comes out unchanged.
std::string desktop_exec_value(std::string_view executable) {
    std::string arg;
    for (char c : executable) {
        if (c == '%')
            arg += "%%";
        else
            arg += c;
    }
    // An empty path becomes a pair of quotes, which still counts as one argument.
    if (arg.empty() || arg.find_first_of(RESERVED) != std::string::npos) {
        std::string quoted = "\"";
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
            quoted += c;
        }
        quoted += '"';
        arg = std::move(quoted);
    }
    return escape_string_value(arg);
}

XdgAutostart::XdgAutostart(std::filesystem::path config_home, std::vector<std::filesystem::path> system_dirs,
                           std::string executable)
    : config_home_(std::move(config_home)),
      system_dirs_(std::move(system_dirs)),
      executable_(std::move(executable)) {}

std::filesystem::path XdgAutostart::entry_path() const {
    return config_home_ / "autostart" / entry_file_name();
}

Result<bool> XdgAutostart::enabled() const {
    auto text = read_whole_file(entry_path());
    if (!text) return std::unexpected(text.error());
    // No entry in the user's folder means off; a failed read is an error instead. The system
    // folders are not consulted.
    if (!*text) return false;
    // An absent key compares unequal to any text, so an entry without these two keys is judged by
    // its Exec alone.
    if (entry_value(**text, "Hidden") == "true") return false;
    if (entry_value(**text, "X-GNOME-Autostart-enabled") == "false") return false;
    // An entry that runs another path (the program moved) starts nothing of ours.
    return entry_value(**text, "Exec") == desktop_exec_value(executable_);
}

Status<> XdgAutostart::set_enabled(bool on) {
    const auto path = entry_path();
    std::error_code ec;
    if (on) {
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec)
            return fail(fmt::format("no se pudo crear {}: {}", path.parent_path().string(), ec.message()));
        return write_file_atomically(path, entry_text(executable_, false));
    }
    bool system_entry = false;
    for (const auto& dir : system_dirs_) {
        if (std::filesystem::exists(dir / "autostart" / entry_file_name(), ec)) system_entry = true;
    }
    if (system_entry) {
        // Removing ours would let the system's entry start the program: hide it instead.
        std::filesystem::create_directories(path.parent_path(), ec);
        if (ec)
            return fail(fmt::format("no se pudo crear {}: {}", path.parent_path().string(), ec.message()));
        return write_file_atomically(path, entry_text(executable_, true));
    }
    // A file that is not there is no error for remove, so turning off twice succeeds.
    std::filesystem::remove(path, ec);
    if (ec) return fail(fmt::format("no se pudo borrar {}: {}", path.string(), ec.message()));
    return {};
}

std::optional<std::filesystem::path> xdg_config_home(const Environment& env) {
    // A relative XDG_CONFIG_HOME is treated as unset, and HOME decides.
    if (auto v = env.variable("XDG_CONFIG_HOME"); v && !v->empty() && v->front() == '/') return *v;
    if (auto home = env.variable("HOME"); home && !home->empty())
        return std::filesystem::path(*home) / ".config";
    return std::nullopt;
}

std::vector<std::filesystem::path> xdg_config_dirs(const Environment& env) {
    std::vector<std::filesystem::path> dirs;
    if (auto v = env.variable("XDG_CONFIG_DIRS"); v && !v->empty()) {
        std::size_t pos = 0;
        while (pos <= v->size()) {
            std::size_t end = v->find(':', pos);
            if (end == std::string::npos) end = v->size();
            std::string dir = v->substr(pos, end - pos);
            if (!dir.empty() && dir.front() == '/') dirs.emplace_back(dir);
            pos = end + 1;
        }
    }
    // Also reached when every listed folder was dropped: "rel:" gives /etc/xdg, while
    // "rel:/opt/xdg" gives /opt/xdg alone.
    if (dirs.empty()) dirs.emplace_back("/etc/xdg");
    return dirs;
}

}  // namespace qv::platform
