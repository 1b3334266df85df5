/*
 * Finds, verifies and installs new versions of the program, and offers this to the page as
 * commands and as a background loop. Updater::check fetches the feed and its detached signature
 * and yields an offer only for a signed, newer version. Updater::install downloads the package
 * beside the target, verifies it, tries it and renames it into place. The commands hold a Turn
 * while they work, so that Quitting::quit can stop their transfers and wait for them. Outcomes of
 * check_update and of the loop go to CheckHistory, which the page reads through
 * update_check_state.
 */
#include "core/app/update/updater.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "core/app/update/unique_fd.h"
#include "core/common/log.h"
#include "core/common/stop_sleep.h"
#include "platform/events.h"

namespace qv::update {

namespace {

namespace fs = std::filesystem;

// The causes an install is refused for, as the page says them.
std::unexpected<Error> unverified(std::string message) {
    return fail(ErrorCode::update_unverified, std::move(message));
}
std::unexpected<Error> not_written(std::string message) {
    return fail(ErrorCode::update_not_written, std::move(message));
}

// Each piece between dots must be all digits and fit an unsigned long: "1.10.2" gives {1, 10, 2},
// while "", "1..2", "v1.2" and "1.2-beta" give nothing.
std::optional<std::vector<unsigned long>> version_parts(std::string_view v) {
    std::vector<unsigned long> parts;
    std::size_t pos = 0;
    while (true) {
        const std::size_t dot = v.find('.', pos);
        const std::string_view piece = v.substr(pos, dot == std::string_view::npos ? v.npos : dot - pos);
        unsigned long n = 0;
        const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), n);
        if (piece.empty() || ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
        parts.push_back(n);
        if (dot == std::string_view::npos) break;
        pos = dot + 1;
    }
    return parts;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    // The search resumes after the inserted text, so a value that contains `from` is not expanded
    // again. `from` must not be empty: it would match for ever.
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

// The three keys are present in every answer; without an offer `hay` is false and the others are
// null.
Json info(const std::optional<Offer>& offer) {
    Json j = Json::object();
    j["hay"] = offer.has_value();
    j["version"] = offer ? Json(offer->version) : Json(nullptr);
    j["notas"] = offer && offer->notes ? Json(*offer->notes) : Json(nullptr);
    return j;
}

Result<Offer> parse_feed(std::string_view body) {
    Json feed;
    try {
        feed = Json::parse(body);
    } catch (const Json::exception&) {
        return fail("el anuncio de versiones no es JSON");
    }
    if (!feed.is_object()) return fail("el anuncio de versiones no es un objeto");
    // A missing key and a value that is not a string both count as absent.
    auto text = [&](const char* key) -> std::optional<std::string> {
        auto it = feed.find(key);
        if (it == feed.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    Offer offer;
    auto version = text("version");
    auto url = text("url");
    auto signature = text("signature");
    if (!version || !url || !signature)
        return fail("al anuncio de versiones le falta `version`, `url` o `signature`");
    offer.version = *version;
    offer.url = *url;
    offer.signature = *signature;
    offer.notes = text("notes");
    // Empty notes count as none, so the page gets null instead of a blank text.
    if (offer.notes && offer.notes->empty()) offer.notes.reset();
    return offer;
}

}  // namespace

// Numbers are compared piece by piece, so "1.10" is newer than "1.9". The shorter one is padded
// with zeros, which makes "1.2" equal to "1.2.0". No answer if either does not parse.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
    auto pa = version_parts(a);
    auto pb = version_parts(b);
    if (!pa || !pb) return std::nullopt;
    const std::size_t n = std::max(pa->size(), pb->size());
    pa->resize(n, 0);
    pb->resize(n, 0);
    if (*pa < *pb) return -1;
    if (*pa > *pb) return 1;
    return 0;
}

// The first token with the prefix wins: "timestamp:5 version:1.4.2" gives "1.4.2". Doubled spaces
// yield empty tokens, which are passed over. Empty if there is no such token.
std::string trusted_version(std::string_view comment) {
    std::size_t pos = 0;
    while (pos < comment.size()) {
        const std::size_t end = comment.find_first_of(" \t", pos);
        const std::string_view token =
            comment.substr(pos, end == std::string_view::npos ? comment.npos : end - pos);
        if (token.starts_with("version:")) return std::string(token.substr(8));
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return {};
}

// A bad address or key is refused here, before any request, so the other methods work with an
// https endpoint and a parsed key.
Result<Updater> Updater::build(UpdaterConfig config) {
    if (!config.endpoint.starts_with("https://"))
        return fail(fmt::format("la dirección de actualizaciones no es https: {}", config.endpoint));
    auto key = parse_public_key(config.public_key);
    if (!key) return fail(fmt::format("la clave de actualizaciones no es válida: {}", key.error().text()));
    return Updater(std::move(config), *key);
}

std::string Updater::feed_url() const {
    std::string url = config_.endpoint;
    replace_all(url, "{{target}}", config_.target);
    replace_all(url, "{{arch}}", config_.arch);
    replace_all(url, "{{current_version}}", config_.current_version);
    return url;
}

Result<std::optional<Offer>> Updater::check() const {
    const std::string url = feed_url();
    auto answer = https_get(url, config_.max_feed_bytes, config_.https);
    if (!answer) return std::unexpected(answer.error());
    // 204 is the server's way to say there is nothing new; it has no body, so no signature is
    // asked for.
    if (answer->status == 204) return std::optional<Offer>{};
    if (answer->status != 200)
        return fail(ErrorCode::update_server,
                    fmt::format("{}: el servidor respondió {}", url, answer->status),
                    Json{{"status", answer->status}});
    // The signature sits at the same address plus ".minisig". It is a few short lines, so 4096
    // bytes are enough.
    auto sig_answer = https_get(url + ".minisig", 4096, config_.https);
    if (!sig_answer) return std::unexpected(sig_answer.error());
    if (sig_answer->status != 200)
        return fail(ErrorCode::update_server,
                    fmt::format("{}.minisig: el servidor respondió {}", url, sig_answer->status),
                    Json{{"status", sig_answer->status}});
    auto sig = parse_signature(sig_answer->body);
    if (!sig) return unverified(fmt::format("la firma del anuncio no vale: {}", sig.error().text()));
    // The signature covers the body exactly as received, so it is checked before the JSON is
    // parsed and nothing unsigned is interpreted.
    auto comment = verify(key_, *sig, answer->body);
    if (!comment) return unverified(fmt::format("la firma del anuncio no vale: {}", comment.error().text()));
    auto offer = parse_feed(answer->body);
    if (!offer) return std::unexpected(offer.error());
    // The version must also stand in the signed comment, which ties the signature to this release.
    if (trusted_version(*comment) != offer->version)
        return unverified("la versión del anuncio no coincide con la firmada");
    const auto order = compare_versions(offer->version, config_.current_version);
    if (!order) return fail(fmt::format("versión no válida: {}", offer->version));
    // A feed that is still correctly signed but names the current or an older version is no offer,
    // so there is no downgrade.
    if (*order <= 0) return std::optional<Offer>{};
    if (!offer->url.starts_with("https://"))
        return fail(fmt::format("el paquete no se sirve por https: {}", offer->url));
    return std::optional<Offer>(std::move(*offer));
}

Status<> Updater::install(const Offer& offer, const fs::path& target,
                          const std::function<Status<>(const fs::path&)>& starts) const {
    // Asked again here because the offer comes from the caller; a version that cannot be compared
    // is refused too.
    if (auto order = compare_versions(offer.version, config_.current_version); !order || *order <= 0)
        return fail(
            fmt::format("la versión {} no es más nueva que {}", offer.version, config_.current_version));
    // Parsed before the download, so a malformed signature costs no transfer.
    auto sig = parse_signature(offer.signature);
    if (!sig) return unverified(fmt::format("la firma del paquete no vale: {}", sig.error().text()));

    // Beside the target, so that the rename stays on one file system; mkstemp makes it 0600.
    std::string tmpl = (target.parent_path() / fmt::format("{}XXXXXX", DOWNLOAD_PREFIX)).string();
    UniqueFd fd(::mkostemp(tmpl.data(), O_CLOEXEC));
    if (!fd)
        return not_written(fmt::format("no se pudo crear el archivo temporal: {}", std::strerror(errno)));
    // mkostemp has written the real name over the X's in `tmpl`, so the path is taken only now.
    const fs::path tmp = tmpl;
    // Held until the descriptor closes: a start that finds the file unlocked knows it is stale.
    (void)::flock(fd.get(), LOCK_EX | LOCK_NB);
    // Removes the download on each early return below. It is declared after `fd` and `tmp` and so
    // destroyed before them: the path is still valid and the descriptor still open when the file
    // is unlinked.
    struct Remove {
        const fs::path* path;
        bool keep = false;
        ~Remove() {
            if (!keep) ::unlink(path->c_str());
        }
    } cleanup{&tmp};

    if (auto got = https_download(offer.url, config_.max_package_bytes, fd.get(), config_.https); !got)
        return got;
    if (::fsync(fd.get()) != 0)
        return not_written(fmt::format("no se pudo guardar la descarga: {}", std::strerror(errno)));
    auto comment = verify_file(key_, *sig, fd.get());
    if (!comment) return unverified(fmt::format("la firma del paquete no vale: {}", comment.error().text()));
    // Without this, an older package with a valid signature could be served under a newer version
    // number.
    if (trusted_version(*comment) != offer.version)
        return unverified("la versión del paquete no coincide con la firmada");
    // mkostemp left the file without execute permission. The second fsync puts the new mode on
    // disk before the rename makes the file the program.
    if (::fchmod(fd.get(), 0755) != 0 || ::fsync(fd.get()) != 0)
        return not_written(fmt::format("no se pudo preparar el programa: {}", std::strerror(errno)));
    if (starts) {
        // A file open for writing cannot be started: the lock moves to a read-only descriptor.
        UniqueFd reading(::open(tmp.c_str(), O_RDONLY | O_CLOEXEC));
        // Closed before the new lock is asked for: the two descriptors come from separate opens,
        // so flock would refuse the second while the first holds it.
        fd.reset();
        if (reading) (void)::flock(reading.get(), LOCK_EX | LOCK_NB);
        fd = std::move(reading);
        if (config_.https.stop.stop_requested()) return fail("instalación cancelada: el programa se cierra");
        // The program in place stays until the new one has shown that it starts.
        if (auto started = starts(tmp); !started) return started;
    }
    // A quit that came during the download leaves the program as it was.
    if (config_.https.stop.stop_requested()) return fail("instalación cancelada: el programa se cierra");
    // On one file system the rename swaps the name in one step: the target is either the old
    // program or the complete new one. A running process keeps the old file it was started from.
    if (::rename(tmp.c_str(), target.c_str()) != 0)
        return not_written(fmt::format("no se pudo reemplazar el programa: {}", std::strerror(errno)));
    // The temporary name is gone now, so there is nothing left to unlink.
    cleanup.keep = true;
    // The rename itself reaches the disk with the folder.
    if (UniqueFd dir(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir)
        ::fsync(dir.get());
    return {};
}

// Each refusal gives the same SYSTEM_PACKAGE text, which install_update compares to choose its
// error code.
Result<fs::path> replaceable_target(const fs::path& executable) {
    // The system's folders are the package manager's, even for root.
    static constexpr std::string_view SYSTEM_DIRS[] = {"/usr/", "/bin/",  "/sbin/", "/lib",
                                                       "/opt/", "/snap/", "/nix/"};
    // Normalised so that "/home/../usr/bin/x" is seen as "/usr/bin/x". This works on the text
    // alone and does not resolve symbolic links.
    const std::string path = executable.lexically_normal().string();
    if (!executable.is_absolute() ||
        std::ranges::any_of(SYSTEM_DIRS, [&](std::string_view dir) { return path.starts_with(dir); }))
        return fail(std::string(SYSTEM_PACKAGE));
    // The file must be a regular one owned by the effective user. The folder must be writable
    // because the rename changes the folder's entries, not the old file.
    struct stat st {};
    if (::stat(executable.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
        ::access(executable.parent_path().c_str(), W_OK | X_OK) != 0)
        return fail(std::string(SYSTEM_PACKAGE));
    return executable;
}

void remove_stale_downloads(const fs::path& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir) return;
    // fdopendir takes the descriptor over; a copy keeps ours for the *at calls.
    DIR* listing = ::fdopendir(::dup(dir.get()));
    if (!listing) return;
    // Names are collected first and deleted afterwards, so the listing is not read while its
    // folder changes.
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        // The 6 is the length of the X's that mkostemp filled in.
        if (name.starts_with(DOWNLOAD_PREFIX) && name.size() == DOWNLOAD_PREFIX.size() + 6)
            names.emplace_back(name);
    }
    ::closedir(listing);
    for (const auto& name : names) {
        // O_NOFOLLOW refuses a symbolic link with this name, and O_NONBLOCK keeps a FIFO from
        // blocking the open. The checks then look at the opened file, not at the name.
        UniqueFd file(::openat(dir.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!file || ::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
            continue;
        // Locked: an install under way (another session's copy of this program).
        if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) continue;
        if (::unlinkat(dir.get(), name.c_str(), 0) == 0)
            logf("[actualizar] borrada una descarga a medias: {}", (folder / name).string());
    }
}

// The stop is tested and the count raised under the mutex that quit() also takes, so no command
// can slip in once quit() has asked for the stop. Each true answer needs one leave().
bool Quitting::enter() {
    std::lock_guard lock(mutex_);
    if (stop_.stop_requested()) return false;
    ++running_;
    return true;
}

void Quitting::leave() {
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
}

// Asks for the stop first, so running transfers end early, then waits for the count to reach 0;
// the wait releases the mutex so that leave() can take it. A thread that is inside a turn must not
// call this: it would wait for itself.
void Quitting::quit() {
    std::unique_lock lock(mutex_);
    stop_.request_stop();
    idle_.wait(lock, [this] { return running_ == 0; });
}

namespace {

// A command's turn: none once the program quits. Its configuration's transfers end with the quit.
class Turn {
  public:
    explicit Turn(const UpdateContext& ctx) : quitting_(ctx.quitting) {
        // Without a Quitting in the context there is nothing to count, and the turn is granted.
        entered_ = !quitting_ || quitting_->enter();
    }
    ~Turn() {
        // A refused turn was not counted, so leaving would take away another command's place.
        if (quitting_ && entered_) quitting_->leave();
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    explicit operator bool() const { return entered_; }
    UpdaterConfig config(const UpdateContext& ctx) const {
        UpdaterConfig config = ctx.config();
        // Replaces whatever token the configuration came with.
        if (quitting_) config.https.stop = quitting_->token();
        return config;
    }

  private:
    Quitting* quitting_;
    bool entered_ = false;
};

}  // namespace

void CheckHistory::failed(std::chrono::system_clock::time_point at, Error error) {
    std::lock_guard lock(mutex_);
    // One failure is kept, the latest; went_through() clears it.
    failure_ = Failure{at, std::move(error)};
}

void CheckHistory::went_through() {
    std::lock_guard lock(mutex_);
    failure_.reset();
}

std::optional<CheckHistory::Failure> CheckHistory::last_failure() const {
    std::lock_guard lock(mutex_);
    // A copy made under the lock, so the caller can read it while other checks go on.
    return failure_;
}

namespace {

// Keeps a check's outcome for Settings; a check cut short by the quit says nothing.
template <class Offer>
void note_check(const UpdateContext& ctx, const Result<Offer>& offer) {
    if (!ctx.history) return;
    // A check that found nothing new also went through, and clears an earlier failure.
    if (offer) return ctx.history->went_through();
    if (ctx.quitting && ctx.quitting->token().stop_requested()) return;
    ctx.history->failed(ctx.clock ? ctx.clock->now() : std::chrono::system_clock::now(), offer.error());
}

}  // namespace

// A failed check is logged and kept in the history, but the page is answered "no offer", not an
// error. A configuration that does not build is the one case answered with an error.
Result<Json> check_update(const UpdateContext& ctx) {
    const Turn turn(ctx);
    if (!turn) return info(std::nullopt);
    auto updater = Updater::build(turn.config(ctx));
    if (!updater) return fail(ErrorCode::update_failed, updater.error().message);
    auto offer = updater->check();
    note_check(ctx, offer);
    if (!offer) {
        logf("[actualizar] no se pudo comprobar: {}", offer.error().text());
        return info(std::nullopt);
    }
    return info(*offer);
}

Json update_check_state(const UpdateContext& ctx) {
    Json out{{"last_failure", nullptr}};
    if (!ctx.history) return out;
    // The time is UTC cut down to whole seconds: 90.7 s after the epoch reads
    // 1970-01-01T00:01:30Z.
    if (auto failure = ctx.history->last_failure())
        out["last_failure"] = Json{{"at", fmt::format("{:%Y-%m-%dT%H:%M:%SZ}",
                                                      std::chrono::floor<std::chrono::seconds>(failure->at))},
                                   {"error", error_json(failure->error)}};
    return out;
}

Status<> install_update(const UpdateContext& ctx) {
    // The refusal keeps its cause for the page when the cause has words of its own.
    const auto not_installed = [](std::string message, const Error* cause = nullptr) {
        // The plain `failed` code says nothing more than the message, so only a cause with another
        // code is attached.
        if (cause && cause->code != ErrorCode::failed)
            return std::unexpected(caused(ErrorCode::update_failed, std::move(message), *cause));
        return fail(ErrorCode::update_failed, std::move(message));
    };
    const Turn turn(ctx);
    if (!turn) {
        logf("[actualizar] no se pudo instalar: el programa se cierra");
        return not_installed("no_se_pudo_instalar");
    }
    auto updater = Updater::build(turn.config(ctx));
    if (!updater) return not_installed(updater.error().message);
    // The offer is fetched and verified afresh instead of being taken from the page. The outcome
    // is not noted in the history.
    auto offer = updater->check();
    if (!offer) return not_installed(offer.error().message, &offer.error());
    if (!*offer) return fail(ErrorCode::update_none, "sin_actualizacion");
    // A system package is the package manager's to update: say so before downloading anything.
    auto target = ctx.install_target();
    if (!target) {
        if (target.error().message == SYSTEM_PACKAGE)
            return fail(ErrorCode::update_system_package, std::string(SYSTEM_PACKAGE));
        return not_installed(target.error().message);
    }
    if (auto done = updater->install(**offer, *target, ctx.check_start); !done) {
        // Passed on unwrapped, so the page can tell a program that does not start from other
        // failures.
        if (done.error().code == ErrorCode::update_no_start) return done;
        logf("[actualizar] no se pudo instalar: {}", done.error().text());
        return not_installed("no_se_pudo_instalar", &done.error());
    }
    logf("[actualizar] instalada la versión {}; reiniciando", (*offer)->version);
    // The new program is already in place here, so a failed restart is reported but nothing is
    // rolled back. The turn is still held: `restart` must not wait for Quitting::quit on this
    // thread.
    if (ctx.restart)
        if (auto restarted = ctx.restart(); !restarted) return std::unexpected(restarted.error());
    return {};
}

void update_loop(const UpdateContext& ctx, std::stop_token stop) {
    // A stop ends the wait at once.
    auto wait = [&](std::chrono::seconds total) { return sleep_unless_stopped(*ctx.clock, total, stop); };
    // A download the process was killed in the middle of stays beside the program for ever.
    if (ctx.install_target) {
        // Runs once, before the first check, and only when the target may be replaced.
        if (auto target = ctx.install_target()) remove_stale_downloads(target->parent_path());
    }
    // The first check waits a minute and a half after the start; a stop during the wait ends the
    // loop.
    if (!wait(std::chrono::seconds(90))) return;
    while (true) {
        // Read again in each round, so a changed configuration applies from the next check. One
        // that does not build skips the round and is tried again later.
        UpdaterConfig config = ctx.config();
        config.https.stop = stop;
        if (auto updater = Updater::build(std::move(config)); updater) {
            auto offer = updater->check();
            // An error caused by the stop itself is not kept as a failed check.
            if (!stop.stop_requested()) note_check(ctx, offer);
            if (!offer) logf("[actualizar] no se pudo comprobar: {}", offer.error().text());
            // Sent again in each round for as long as a newer version is on offer, so listeners
            // must expect repeats.
            if (offer && *offer && ctx.events) (void)ctx.events->emit("update:available", info(*offer));
        }
        // 21600 s is six hours; a failed check waits just as long as one that went through.
        if (!wait(std::chrono::seconds(21600))) return;
    }
}

}  // namespace qv::update
