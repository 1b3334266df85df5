// The settings file instances.json and the shared state ConfigState that holds it in memory.
//
// The file is read once at start-up (load_settings_at_startup) and from then on only written,
// whole, by save_config after each change. Writers change ConfigState under its lock, release the
// lock and then call save_config, which writes the settings as they are when its turn comes.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/app/settings/instance_config.h"
#include "core/common/clock.h"
#include "core/common/json.h"
#include "core/common/result.h"

namespace qv {

class Cache;

inline constexpr std::string_view SETTINGS_FILE_NAME = "instances.json";

enum class LanguagePreference : std::uint8_t { system = 0, es = 1, en = 2 };
enum class OrdenRio : std::uint8_t { urgencia = 0, fecha = 1 };

// The JSON names ("system", "es", "en"; "urgencia", "fecha"), compared exactly when read.
std::string_view language_preference_name(LanguagePreference value);
std::optional<LanguagePreference> parse_language_preference(std::string_view name);
std::string_view orden_rio_name(OrdenRio value);
std::optional<OrdenRio> parse_orden_rio(std::string_view name);
// `Json j = value;` gives the name, never the number.
void to_json(Json& j, LanguagePreference value);
void to_json(Json& j, OrdenRio value);

// Two floating-point numbers: a position [x, y] or a size [width, height] in logical pixels.
using Pair = std::array<double, 2>;

// What the file held that this version could not read, kept as it was found so that every save
// writes it back: an account record this version cannot read keeps its place in the list (and its
// key in the keyring), and a value keeps its text while the setting stays at its default. A key the
// file gives twice keeps its second value too (`repeat`; the first stands).
struct LeftOut {
    struct Record {
        std::size_t index;  // its place in the file's list
        Json value;
        friend bool operator==(const Record&, const Record&) = default;
    };
    struct Value {
        std::string key;
        Json value;
        bool repeat = false;
        friend bool operator==(const Value&, const Value&) = default;
    };
    std::vector<Record> records;
    std::vector<Value> values;

    // Every account the left-out text names ("instance" of any object in an "instances" value),
    // and whether it could tell them all (a record with no such name could be anyone's).
    struct Accounts {
        std::vector<std::string> names;
        bool all_known = true;
    };
    Accounts accounts() const;

    friend bool operator==(const LeftOut&, const LeftOut&) = default;
};

struct StoredSettings {
    std::vector<InstanceConfig> instances;
    LanguagePreference language = LanguagePreference::system;
    bool panel_pinned = false;
    std::optional<Pair> panel_position;
    std::optional<Pair> planner_size;
    std::optional<Pair> planner_pos;
    std::optional<std::string> last_instance;
    OrdenRio orden_rio = OrdenRio::urgencia;
    LeftOut left_out;

    InstanceConfig* find_instance(std::string_view instance);
    const InstanceConfig* find_instance(std::string_view instance) const;

    friend bool operator==(const StoredSettings&, const StoredSettings&) = default;
};

// Drops every record whose `instance` equals `instance`, keeping the order of the rest; a left-out
// record that names it goes too.
void remove_instance_record(StoredSettings& settings, std::string_view instance);

// The settings file's text read strictly: one JSON object, keys in any order and each optional,
// unknown keys skipped, a repeated key, a wrong type, a null where none is allowed or an unknown
// enum name refused. The error is the reader's message.
Result<StoredSettings> parse_settings(std::string_view text);

// A value of the file this version could not read, left at its default: a setting ("language"),
// or one account's record ("instances" with its index, and the record's initials or label when
// they read).
struct SetAside {
    std::string key;
    std::optional<std::size_t> index;
    std::optional<std::string> name;
    friend bool operator==(const SetAside&, const SetAside&) = default;
};

// The settings file's text read as far as it reads: a value that does not read (an unknown enum
// name, a wrong type, a repeated key) keeps its default, a record that does not read leaves out
// that record alone; each is in `set_aside`, and its text in the settings' `left_out`. The error:
// the text is no JSON object at all.
struct SettingsRead {
    StoredSettings settings;
    std::vector<SetAside> set_aside;
};
// `log`: one "[config] ..." line per record left out.
Result<SettingsRead> read_settings_leniently(std::string_view text, bool log = true);

// The file's text: two-space pretty JSON, keys in file order, no final newline; what was left out
// goes back as it was read. The error is
// "no se pudo serializar la configuración: {}".
Result<std::string> write_settings(const StoredSettings& settings);

// The shared state ConfigState: the settings under one lock, and where and how they are saved.
// Any thread may call it. Hold the lock only to read or change the settings, never while the
// file is written or across a network call.
class ConfigState {
  public:
    // Finds the application's data folder (asked again at every save).
    using DataDirFn = std::function<Result<std::filesystem::path>()>;

    explicit ConfigState(DataDirFn data_dir = {}, const Clock& clock = system_clock());
    ConfigState(const ConfigState&) = delete;
    ConfigState& operator=(const ConfigState&) = delete;

    class Locked {
      public:
        explicit Locked(ConfigState& state) : lock_(state.mutex_), settings_(&state.settings_) {}
        StoredSettings& operator*() { return *settings_; }
        StoredSettings* operator->() { return settings_; }

      private:
        std::unique_lock<std::mutex> lock_;
        StoredSettings* settings_;
    };

    Locked lock() { return Locked(*this); }
    StoredSettings copy();
    void replace(StoredSettings settings);

    Result<std::filesystem::path> data_dir() const;
    const Clock& clock() const { return *clock_; }

  private:
    friend Status<> save_config(ConfigState& state);

    std::mutex mutex_;
    StoredSettings settings_;
    DataDirFn data_dir_;
    const Clock* clock_;
    std::mutex save_mutex_;  // one save at a time
};

// The stored list order; urgencia when there is no ConfigState.
OrdenRio orden_rio_value(ConfigState* state);

// The path of instances.json in `data_dir`, creating the folder (mode 0700) when missing.
// Errors: "sin directorio de configuración: {}" (the data-folder error), "no se pudo crear {}: {}".
Result<std::filesystem::path> config_path(const Result<std::filesystem::path>& data_dir);

// Start-up reading of the settings file, logging one "[config] ..." line (none when `path` is an
// error). What cannot be read keeps its defaults (read_settings_leniently); a file that cannot be
// read at all gives the defaults. A file that exists but could not be read whole is copied at once
// beside it as instances.json.unreadable-<time> (or, should that fail, at the first save), and
// what was set aside is kept for the pages (settings_set_aside).
StoredSettings load_settings_at_startup(const Result<std::filesystem::path>& path,
                                        const Clock& clock = system_clock());
// Whether the start-up read found `path` present but could not read it at all: what it holds is
// unknown. (What a file read in part could not read is in the settings' `left_out`.)
bool settings_unreadable(const std::filesystem::path& path);

// What the last start-up read could not read, for the pages: the whole file (`whole`), or the
// values in `what`; `copy` is where the file as it was is kept (none when no copy could be made).
struct SettingsNotice {
    bool whole = false;
    std::vector<SetAside> what;
    std::optional<std::filesystem::path> copy;
};
std::optional<SettingsNotice> settings_set_aside();
// {"whole", "what": [{"key", "index", "name"}], "copy"}.
Json settings_notice_json(const SettingsNotice& notice);
// Removes the "<file>.tmp-*" files that interrupted saves of `path` left beside it; answers how
// many went. Call it before anything saves the file again.
std::size_t remove_settings_leftovers(const std::filesystem::path& path);
// The copies of `path` kept beside it (instances.json.unreadable-<time>), oldest name first.
std::vector<std::filesystem::path> settings_copies(const std::filesystem::path& path);

// Writes the settings held in `state` as the whole file, atomically. Saves take turns, and each
// copies the settings only once its turn has come: a save never writes an older copy over a
// newer one, so the file ends as memory was at the last save. Errors: those of config_path,
// "no se pudo serializar la configuración: {}", "no se pudo escribir {}: {}". Never changes
// the settings held in `state`. Call it without holding the ConfigState lock.
Status<> save_config(ConfigState& state);

// Sets one setting in `state` and saves. When the save fails memory goes back to what the file
// holds, unless a later change replaced the value meanwhile; the error is save_config's.
template <class T>
Status<> set_and_save(ConfigState& state, T StoredSettings::*field, std::type_identity_t<T> value) {
    T before = std::exchange((*state.lock()).*field, value);
    if (auto saved = save_config(state); !saved) {
        auto settings = state.lock();
        if ((*settings).*field == value) (*settings).*field = std::move(before);
        return saved;
    }
    return {};
}

// The body of the command update_instance: new monogram, colour and label of one record, saved
// and mirrored into the cache's instances row. Takes ConfigState, then the cache, never both.
Status<> apply_instance_update(ConfigState& state, Cache& cache, std::string_view instance,
                               std::string_view monogram, std::optional<std::uint8_t> color,
                               const std::optional<std::string>& label);

}  // namespace qv
