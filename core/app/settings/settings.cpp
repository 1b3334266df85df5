#include "core/app/settings/settings.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <set>
#include <system_error>
#include <tuple>

#include "core/app/cache/cache.h"
#include "core/app/cache/db.h"
#include "core/app/settings/json_read.h"
#include "core/common/files.h"
#include "core/common/json_strict.h"
#include "core/common/log.h"
#include "core/common/utf8.h"

namespace qv {

namespace jr = json_read;
namespace fs = std::filesystem;

// ---- enumerations ----

std::string_view language_preference_name(LanguagePreference value) {
    switch (value) {
        case LanguagePreference::es:
            return "es";
        case LanguagePreference::en:
            return "en";
        default:
            return "system";
    }
}

std::optional<LanguagePreference> parse_language_preference(std::string_view name) {
    if (name == "system") return LanguagePreference::system;
    if (name == "es") return LanguagePreference::es;
    if (name == "en") return LanguagePreference::en;
    return std::nullopt;
}

std::string_view orden_rio_name(OrdenRio value) {
    return value == OrdenRio::fecha ? "fecha" : "urgencia";
}

std::optional<OrdenRio> parse_orden_rio(std::string_view name) {
    if (name == "urgencia") return OrdenRio::urgencia;
    if (name == "fecha") return OrdenRio::fecha;
    return std::nullopt;
}

void to_json(Json& j, LanguagePreference value) {
    j = language_preference_name(value);
}
void to_json(Json& j, OrdenRio value) {
    j = orden_rio_name(value);
}

// ---- the record ----

InstanceConfig* StoredSettings::find_instance(std::string_view instance) {
    auto it = std::find_if(instances.begin(), instances.end(),
                           [&](const auto& c) { return c.instance == instance; });
    return it == instances.end() ? nullptr : &*it;
}

const InstanceConfig* StoredSettings::find_instance(std::string_view instance) const {
    return const_cast<StoredSettings*>(this)->find_instance(instance);
}

namespace {

// The "instance" names of every object in `value`, at any depth of arrays; false when an element
// names none.
bool collect_accounts(const Json& value, std::vector<std::string>& names) {
    if (value.is_array()) {
        bool all = true;
        for (const Json& element : value) all = collect_accounts(element, names) && all;
        return all;
    }
    if (value.is_object())
        if (auto it = value.find("instance"); it != value.end() && it->is_string()) {
            names.push_back(it->get<std::string>());
            return true;
        }
    return false;
}

}  // namespace

LeftOut::Accounts LeftOut::accounts() const {
    Accounts out;
    for (const Record& r : records) out.all_known = collect_accounts(r.value, out.names) && out.all_known;
    for (const Value& v : values)
        if (v.key == "instances") out.all_known = collect_accounts(v.value, out.names) && out.all_known;
    return out;
}

void remove_instance_record(StoredSettings& settings, std::string_view instance) {
    std::erase_if(settings.instances, [&](const InstanceConfig& c) { return c.instance == instance; });
    std::erase_if(settings.left_out.records, [&](const LeftOut::Record& r) {
        std::vector<std::string> names;
        return collect_accounts(r.value, names) && names.size() == 1 && names[0] == instance;
    });
}

// ---- reading ----

namespace {

using jr::assign;

template <class Enum>
Result<Enum> read_enum(const Json& value, std::string_view where,
                       std::optional<Enum> (*parse)(std::string_view), std::string_view expected) {
    auto name = jr::text(value, where);
    if (!name) return std::unexpected(name.error());
    if (auto parsed = parse(*name)) return *parsed;
    return fail(fmt::format("{}unknown variant `{}`, expected {}", jr::prefix(where), *name, expected));
}

Result<std::optional<Pair>> read_pair(const Json& value, std::string_view where) {
    if (value.is_null()) return std::nullopt;
    if (!value.is_array()) return jr::invalid_type(where, value, "an array of two numbers or null");
    if (value.size() != 2) {
        return fail(fmt::format("{}invalid length {}, expected an array of two numbers", jr::prefix(where),
                                value.size()));
    }
    Pair pair{};
    for (std::size_t i = 0; i < 2; ++i) {
        auto n = jr::number(value[i], jr::element(where, i));
        if (!n) return std::unexpected(n.error());
        pair[i] = *n;
    }
    return pair;
}

Result<std::vector<InstanceConfig>> read_instances(const Json& value, std::string_view where) {
    return jr::sequence<InstanceConfig>(
        value, where, "a sequence of instances",
        [](const Json& v, std::string_view w) { return instance_config_from_json(v, w); });
}

Status<> read_setting(StoredSettings& out, std::string_view key, const Json& value) {
    if (key == "instances") return assign(out.instances, read_instances(value, key));
    if (key == "language") {
        return assign(out.language,
                      read_enum(value, key, parse_language_preference, "one of `system`, `es`, `en`"));
    }
    if (key == "panel_pinned") return assign(out.panel_pinned, jr::boolean(value, key));
    if (key == "panel_position") return assign(out.panel_position, read_pair(value, key));
    if (key == "planner_size") return assign(out.planner_size, read_pair(value, key));
    if (key == "planner_pos") return assign(out.planner_pos, read_pair(value, key));
    if (key == "last_instance") return assign(out.last_instance, jr::optional_text(value, key));
    if (key == "orden_rio") {
        return assign(out.orden_rio, read_enum(value, key, parse_orden_rio, "one of `urgencia`, `fecha`"));
    }
    // Older files may still name the updater's feed and key ("update_endpoint",
    // "update_public_key"); those are the program's own now, and skipped like any other.
    return {};  // a key of no use to this version is skipped
}

bool known_key(std::string_view key) {
    static constexpr std::string_view KEYS[] = {"instances",      "language",     "panel_pinned",
                                                "panel_position", "planner_size", "planner_pos",
                                                "last_instance",  "orden_rio"};
    return std::ranges::find(KEYS, key) != std::end(KEYS);
}

// Whether the setting `key` still holds what a read that could not read it left there.
bool at_default(const StoredSettings& s, std::string_view key) {
    static const StoredSettings defaults;
    if (key == "instances") return s.instances.empty() && s.left_out.records.empty();
    if (key == "language") return s.language == defaults.language;
    if (key == "panel_pinned") return s.panel_pinned == defaults.panel_pinned;
    if (key == "panel_position") return s.panel_position == defaults.panel_position;
    if (key == "planner_size") return s.planner_size == defaults.planner_size;
    if (key == "planner_pos") return s.planner_pos == defaults.planner_pos;
    if (key == "last_instance") return s.last_instance == defaults.last_instance;
    if (key == "orden_rio") return s.orden_rio == defaults.orden_rio;
    return false;
}

}  // namespace

Result<StoredSettings> parse_settings(std::string_view text) {
    // A key given twice is refused only in an object read here (this one, a record, its
    // follow-up settings): inside a skipped value it is skipped with the rest.
    auto json = parse_json_keeping_repeats(text);
    if (!json) return std::unexpected(json.error());
    if (!json->is_object()) return jr::invalid_type({}, *json, "struct StoredSettings");
    StoredSettings out;
    std::set<std::string_view> seen;
    for (const auto& [key, value] : json->items()) {
        if (!seen.insert(key).second) return fail(fmt::format("duplicate field `{}`", key));
        if (auto ok = read_setting(out, key, value); !ok) return std::unexpected(ok.error());
    }
    return out;
}

Result<SettingsRead> read_settings_leniently(std::string_view text, bool log) {
    auto json = parse_json_keeping_repeats(text);
    if (!json) return std::unexpected(json.error());
    if (!json->is_object()) return jr::invalid_type({}, *json, "struct StoredSettings");
    SettingsRead out;
    std::set<std::string_view> seen;
    for (const auto& [key, value] : json->items()) {
        // The first of a repeated key stands, as the strict reader's message names it first.
        LeftOut& left_out = out.settings.left_out;
        if (!seen.insert(key).second) {
            out.set_aside.push_back(SetAside{key});
            if (known_key(key)) left_out.values.push_back({key, value, true});
            continue;
        }
        if (key != "instances") {
            if (!read_setting(out.settings, key, value)) {
                out.set_aside.push_back(SetAside{key});
                left_out.values.push_back({key, value});
            }
            continue;
        }
        if (!value.is_array()) {
            out.set_aside.push_back(SetAside{key});
            left_out.values.push_back({key, value});
            continue;
        }
        for (std::size_t i = 0; i < value.size(); ++i) {
            auto record = instance_config_from_json(value[i], jr::element(key, i));
            if (record) {
                out.settings.instances.push_back(std::move(*record));
                continue;
            }
            // Named as the user knows it, when that much reads.
            std::optional<std::string> name;
            if (value[i].is_object())
                for (const char* field : {"monogram", "label"})
                    if (auto it = value[i].find(field); !name && it != value[i].end() && it->is_string())
                        name = it->get<std::string>();
            if (log) logf("[config] {}: se deja aparte ({})", jr::element(key, i), record.error().text());
            out.set_aside.push_back(SetAside{key, i, std::move(name)});
            left_out.records.push_back({i, value[i]});
        }
    }
    return out;
}

// ---- writing ----

namespace {

// A pair that holds a number which is not finite would be written with a null inside and make
// the whole file unreadable; such a pair is written as absent instead.
Json pair_value(const std::optional<Pair>& pair) {
    if (!pair || !std::isfinite((*pair)[0]) || !std::isfinite((*pair)[1])) return nullptr;
    return Json::array({(*pair)[0], (*pair)[1]});
}

}  // namespace

Result<std::string> write_settings(const StoredSettings& s) {
    Json j = Json::object();
    j["instances"] = Json::array();
    for (const auto& config : s.instances) j["instances"].push_back(config);
    // A record this version could not read goes back where it was: its account's key stays with it.
    Json& list = j["instances"];
    for (const LeftOut::Record& r : s.left_out.records)
        list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(r.index, list.size())), r.value);
    j["language"] = s.language;
    j["panel_pinned"] = s.panel_pinned;
    j["panel_position"] = pair_value(s.panel_position);
    j["planner_size"] = pair_value(s.planner_size);
    j["planner_pos"] = pair_value(s.planner_pos);
    j["last_instance"] = s.last_instance ? Json(*s.last_instance) : Json(nullptr);
    j["orden_rio"] = s.orden_rio;
    // A value set aside is written as it was found until the setting is given one of its own.
    for (const LeftOut::Value& v : s.left_out.values)
        if (!v.repeat && at_default(s, v.key)) j[v.key] = v.value;
    for (const LeftOut::Value& v : s.left_out.values)
        if (v.repeat) j.get_ref<Json::object_t&>().emplace_back(v.key, v.value);
    try {
        return j.dump(2);
    } catch (const Json::exception& e) {  // a text that is not valid UTF-8
        return fail(fmt::format("no se pudo serializar la configuración: {}", e.what()));
    }
}

// ---- ConfigState ----

ConfigState::ConfigState(DataDirFn data_dir, const Clock& clock)
    : data_dir_(std::move(data_dir)), clock_(&clock) {}

StoredSettings ConfigState::copy() {
    std::lock_guard lock(mutex_);
    return settings_;
}

void ConfigState::replace(StoredSettings settings) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
}

Result<fs::path> ConfigState::data_dir() const {
    if (!data_dir_) return fail("no hay carpeta de datos");
    return data_dir_();
}

// ---- the file ----

Result<fs::path> config_path(const Result<fs::path>& data_dir) {
    if (!data_dir) return fail(fmt::format("sin directorio de configuración: {}", data_dir.error().text()));
    std::error_code ec;
    if (fs::create_directories(*data_dir, ec)) {
        fs::permissions(*data_dir, fs::perms::owner_all, ec);
        ec.clear();
    }
    if (ec) return fail(fmt::format("no se pudo crear {}: {}", data_dir->string(), ec.message()));
    return *data_dir / SETTINGS_FILE_NAME;
}

namespace {

// Settings files that existed at start-up but could not be read or parsed. The first save over
// one keeps a copy of it first, so the user's connections can still be recovered by hand.
std::mutex g_unreadable_mutex;
// With what a file read in part left out (none for a file not read at all).
std::map<fs::path, std::optional<LeftOut>> g_unreadable;

std::string file_stamp(std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    const auto secs = floor<seconds>(t);
    const auto day = floor<days>(secs);
    const year_month_day ymd(day);
    const hh_mm_ss hms(secs - day);
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       hms.hours().count(), hms.minutes().count(), hms.seconds().count());
}

// What the last start-up read set aside, for the pages.
std::optional<SettingsNotice> g_notice;
// Files the start-up read could not read at all: what they hold is unknown, copied or not.
std::set<fs::path> g_unknown;

// A copy beside `path` that keeps what `text` holds already, if any: the same text, or for a file
// read in part the same left out (the file as a save wrote it back keeps what its copy keeps).
std::optional<fs::path> copy_holding(const fs::path& path, std::string_view text,
                                     const std::optional<LeftOut>& left_out) {
    for (const fs::path& copy : settings_copies(path)) {
        auto held = read_whole_file(copy);
        if (!held || !*held) continue;
        if (**held == text) return copy;
        if (!left_out || (left_out->records.empty() && left_out->values.empty())) continue;
        if (auto read = read_settings_leniently(**held, false); read && read->settings.left_out == *left_out)
            return copy;
    }
    return std::nullopt;
}

// Copies `path` beside it, if it is remembered as unreadable; answers the copy's path. One copy per
// content: a file that stays as it was, start after start, keeps the one copy made of it. The copy
// is written as the settings file is, flushed before it counts as made.
Result<std::optional<fs::path>> copy_unreadable(const fs::path& path, const Clock& clock) {
    const auto remembered = g_unreadable.find(path);
    if (remembered == g_unreadable.end()) return std::nullopt;
    auto text = read_whole_file(path);
    if (!text) return std::unexpected(text.error());
    if (!*text) {
        g_unreadable.erase(path);
        return std::nullopt;
    }
    const auto made = [&](const fs::path& copy) {
        g_unreadable.erase(path);
        if (g_notice) g_notice->copy = copy;
        return std::optional<fs::path>(copy);
    };
    if (auto same = copy_holding(path, **text, remembered->second)) {
        logf("[config] {} no se pudo leer entero al arrancar; su copia sigue en {}", path.string(),
             same->string());
        return made(*same);
    }
    const std::string base = fmt::format("{}.unreadable-{}", path.string(), file_stamp(clock.now()));
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const fs::path backup = attempt == 1 ? fs::path(base) : fs::path(fmt::format("{}-{}", base, attempt));
        std::error_code ec;
        if (fs::symlink_status(backup, ec).type() != fs::file_type::not_found) continue;
        if (auto written = write_file_atomically(backup, **text); !written)
            return std::unexpected(written.error());
        logf("[config] {} no se pudo leer entero al arrancar; se guarda una copia en {}", path.string(),
             backup.string());
        return made(backup);
    }
    return fail("ya hay cien copias con ese nombre");
}

Status<> keep_unreadable_aside(const fs::path& path, const Clock& clock) {
    std::lock_guard lock(g_unreadable_mutex);
    auto copied = copy_unreadable(path, clock);
    if (!copied) return std::unexpected(copied.error());
    return {};
}

// The file could not be read whole: it is copied beside now, so that the pages can say where.
void set_aside_at_start(const fs::path& path, SettingsNotice notice, const Clock& clock,
                        std::optional<LeftOut> left_out = std::nullopt) {
    std::lock_guard lock(g_unreadable_mutex);
    g_unreadable.insert_or_assign(path, std::move(left_out));
    if (notice.whole) g_unknown.insert(path);
    g_notice = std::move(notice);
    // Not copied now (a folder, a file it may not read): the first save tries again.
    if (auto copied = copy_unreadable(path, clock); !copied)
        logf("[config] no se pudo guardar una copia de {}: {}", path.string(), copied.error().text());
}

}  // namespace

OrdenRio orden_rio_value(ConfigState* state) {
    if (!state) return OrdenRio::urgencia;
    return state->lock()->orden_rio;
}

StoredSettings load_settings_at_startup(const Result<fs::path>& path, const Clock& clock) {
    {
        std::lock_guard lock(g_unreadable_mutex);
        g_notice.reset();
    }
    if (!path) return {};
    auto text = read_whole_file(*path);
    if (text && !*text) {
        logf("[config] sin configuración previa en {}", path->string());
        return {};
    }
    if (text && !utf8::is_valid(**text)) text = fail("stream did not contain valid UTF-8");
    if (!text) {
        logf("[config] no se pudo leer {}: {}", path->string(), text.error().text());
        set_aside_at_start(*path, SettingsNotice{.whole = true}, clock);
        return {};
    }
    auto read = read_settings_leniently(**text);
    if (!read) {
        logf("[config] {} ilegible ({}); se arranca sin instancias", path->string(), read.error().text());
        set_aside_at_start(*path, SettingsNotice{.whole = true}, clock);
        return {};
    }
    if (read->set_aside.empty()) {
        logf("[config] {} instancia(s) cargada(s)", read->settings.instances.size());
    } else {
        std::vector<std::string> names;
        for (const SetAside& a : read->set_aside)
            names.push_back(a.index ? jr::element(a.key, *a.index) : a.key);
        logf("[config] {} instancia(s) cargada(s); se deja aparte lo que no se pudo leer: {}",
             read->settings.instances.size(), fmt::join(names, ", "));
        set_aside_at_start(*path, SettingsNotice{.what = read->set_aside}, clock, read->settings.left_out);
    }
    return std::move(read->settings);
}

std::optional<SettingsNotice> settings_set_aside() {
    std::lock_guard lock(g_unreadable_mutex);
    return g_notice;
}

Json settings_notice_json(const SettingsNotice& notice) {
    Json what = Json::array();
    for (const SetAside& a : notice.what)
        what.push_back(Json{{"key", a.key},
                            {"index", a.index ? Json(*a.index) : Json(nullptr)},
                            {"name", a.name ? Json(*a.name) : Json(nullptr)}});
    return Json{{"whole", notice.whole},
                {"what", std::move(what)},
                {"copy", notice.copy ? Json(notice.copy->string()) : Json(nullptr)}};
}

bool settings_unreadable(const fs::path& path) {
    std::lock_guard lock(g_unreadable_mutex);
    return g_unknown.contains(path);
}

std::vector<fs::path> settings_copies(const fs::path& path) {
    const std::string prefix = path.filename().string() + ".unreadable-";
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with(prefix) && it->is_regular_file(ec))
            out.push_back(it->path());
    std::ranges::sort(out);
    return out;
}

std::size_t remove_settings_leftovers(const fs::path& path) {
    const std::string prefix = path.filename().string() + ".tmp-";
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.starts_with(prefix) || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
        std::error_code gone;
        if (fs::remove(it->path(), gone))
            ++removed;
        else if (gone)
            logf("[config] no se pudo borrar {}: {}", it->path().string(), gone.message());
    }
    if (removed) logf("[config] {} fichero(s) temporal(es) de escrituras interrumpidas borrado(s)", removed);
    return removed;
}

Status<> save_config(ConfigState& state) {
    const auto not_saved = [](std::string message) {
        return fail(ErrorCode::settings_not_saved, std::move(message));
    };
    auto path = config_path(state.data_dir());
    if (!path) return not_saved(path.error().message);

    // The copy is taken in turn: one taken before the wait could be older than what a save
    // that went first has already written.
    std::lock_guard lock(state.save_mutex_);
    auto text = write_settings(state.copy());
    if (!text) return not_saved(text.error().message);
    auto written = keep_unreadable_aside(*path, state.clock());
    if (written) written = write_file_atomically(*path, *text);
    if (!written)
        return not_saved(fmt::format("no se pudo escribir {}: {}", path->string(), written.error().text()));
    return {};
}

// ---- update_instance ----

Status<> apply_instance_update(ConfigState& state, Cache& cache, std::string_view instance,
                               std::string_view monogram_arg, std::optional<std::uint8_t> color,
                               const std::optional<std::string>& label_arg) {
    const std::string monogram = utf8::to_upper(utf8::trim(monogram_arg));
    const auto letters = utf8::length(monogram);
    if (letters == 0) return fail(ErrorCode::monogram_empty, "Las siglas no pueden quedar vacías.");
    if (letters > 3) return fail(ErrorCode::monogram_too_long, "Las siglas son de tres letras como mucho.");
    if (color && *color > 11)
        return fail(ErrorCode::colour_unknown, fmt::format("color fuera de la paleta: {}", *color),
                    Json{{"colour", *color}});
    if (color == 0) color.reset();
    std::optional<std::string> label;
    if (label_arg) {
        if (auto trimmed = utf8::trim(*label_arg); !trimmed.empty()) label = std::move(trimmed);
    }

    std::tuple<std::string, std::optional<std::uint8_t>, std::optional<std::string>> previous;
    {
        auto settings = state.lock();
        for (const auto& other : settings->instances) {
            if (other.instance != instance && other.monogram == monogram) {
                return fail(ErrorCode::monogram_taken,
                            fmt::format("«{}» ya son las siglas de {}.", monogram, other.display_name()),
                            Json{{"monogram", monogram}, {"name", other.display_name()}});
            }
        }
        InstanceConfig* config = settings->find_instance(instance);
        if (!config) return fail(ErrorCode::connection_gone, "Esa conexión ya no está.");
        previous = {config->monogram, config->color, config->label};
        config->monogram = monogram;
        config->color = color;
        config->label = label;
    }
    if (auto saved = save_config(state); !saved) {
        // Memory must not claim what the file does not hold; a later change stays as it is.
        auto settings = state.lock();
        InstanceConfig* config = settings->find_instance(instance);
        if (config && config->monogram == monogram && config->color == color && config->label == label) {
            config->monogram = std::get<0>(previous);
            config->color = std::get<1>(previous);
            config->label = std::get<2>(previous);
        }
        return saved;
    }

    auto locked = cache.lock();
    const std::optional<std::int64_t> row_color = color ? std::optional<std::int64_t>(*color) : std::nullopt;
    if (auto updated = db::update_instance_row(locked.conn(), instance, monogram, row_color); !updated) {
        return std::unexpected(to_error(updated.error()));
    }
    return {};
}

}  // namespace qv
