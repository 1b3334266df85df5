// The updater: a signed feed says whether a newer version exists; on an install the program
// file is downloaded beside the running one, its signature checked, shown to start, and renamed
// over it.
//
// Each command and each pass of the loop builds a fresh Updater (no shared state); the
// commands run on the worker pool and the loop on a thread of its own, never the main thread.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app/update/https.h"
#include "core/app/update/minisign.h"
#include "core/common/clock.h"
#include "core/common/json.h"
#include "core/common/result.h"

namespace qv {

namespace platform {
class Events;
}

namespace update {

// The feed and the key that signs it are the shipped program's own, fixed when it is built: no
// file of the user's may choose who signs the program that replaces this one.
inline constexpr std::string_view DEFAULT_ENDPOINT =
    "https://updates.quorvalen.io/updates/{{target}}/{{arch}}/{{current_version}}";
inline constexpr std::string_view DEFAULT_PUBLIC_KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkRGNzdEREUzMEUyQ0RBNgpSV1NtemVJdzNuMzN2Yk9lSkRiTm44"
    "QVN6dFlS"
    "eDJLQldvMnBFSHRHV044NVJXSkpjNEk3T1ZxNQo=";

// The error of `install_update` when the program belongs to the system's package manager.
inline constexpr std::string_view SYSTEM_PACKAGE = "actualizar_con_el_sistema";

// The name of an install's download beside the program, before mkstemp's six characters.
inline constexpr std::string_view DOWNLOAD_PREFIX = ".quorvalen-update-";

struct UpdaterConfig {
    std::string endpoint{DEFAULT_ENDPOINT};
    std::string public_key{DEFAULT_PUBLIC_KEY};
    std::string current_version;
    std::string target = "linux";
    std::string arch;
    HttpsOptions https;
    std::size_t max_feed_bytes = 64 * 1024;
    std::size_t max_package_bytes = 512 * 1024 * 1024;
};

// A newer version the signed feed offers.
struct Offer {
    std::string version;
    std::optional<std::string> notes;
    std::string url;        // https
    std::string signature;  // the package's .minisig text
};

// -1, 0 or 1; none when either is not dotted decimal numbers ("1.2.10").
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The `version:` field of a trusted comment ("timestamp:1 file:x version:1.2.0"); empty when none.
std::string trusted_version(std::string_view comment);

class Updater {
  public:
    // Fails when the endpoint is not https or the key is not a minisign key.
    static Result<Updater> build(UpdaterConfig config);

    // The offer, none when there is no newer version, or the failure's text.
    Result<std::optional<Offer>> check() const;
    // Downloads the package into a private file beside `target`, checks its signature and
    // version, makes it executable, flushes it and renames it over `target`. The file stays
    // locked while it exists, so that a later start knows a live download from a dead one. A
    // stop requested through the configuration's https options ends the download, and once
    // requested nothing is renamed.
    // `starts`, when given, is asked of the verified download before it replaces anything; its
    // error is the install's, and the program stays as it was.
    Status<> install(const Offer& offer, const std::filesystem::path& target,
                     const std::function<Status<>(const std::filesystem::path&)>& starts = {}) const;

    std::string feed_url() const;

  private:
    Updater(UpdaterConfig config, PublicKey key) : config_(std::move(config)), key_(key) {}
    UpdaterConfig config_;
    PublicKey key_;
};

// The program file an install may replace: a regular file of this user's in a folder this user
// may write. Otherwise SYSTEM_PACKAGE.
Result<std::filesystem::path> replaceable_target(const std::filesystem::path& executable);

// Removes from `folder` the downloads of installs that ended without finishing (the process was
// killed): files named DOWNLOAD_PREFIX plus six characters, this user's, that no live install
// holds locked. Logs each one removed.
void remove_stale_downloads(const std::filesystem::path& folder);

// The program's quit, as the updater's commands see it. Once quit() is called, transfers under way
// end, an install that has not replaced the program yet replaces nothing and no command starts;
// quit() returns once no command is under way. Any thread.
class Quitting {
  public:
    // Counts a command in; false once the quit has begun. Each true is matched by leave().
    bool enter();
    void leave();
    std::stop_token token() const { return stop_.get_token(); }
    void quit();

  private:
    std::mutex mutex_;
    std::condition_variable idle_;
    int running_ = 0;
    std::stop_source stop_;
};

// The last check for updates that failed, until one goes through: what Settings says of them.
// Any thread.
class CheckHistory {
  public:
    struct Failure {
        std::chrono::system_clock::time_point at;
        Error error;
    };
    void failed(std::chrono::system_clock::time_point at, Error error);
    void went_through();
    std::optional<Failure> last_failure() const;

  private:
    mutable std::mutex mutex_;
    std::optional<Failure> failure_;
};

// What the commands and the loop reach of the application.
struct UpdateContext {
    // A fresh configuration: the built-in feed and key, the running version and architecture.
    std::function<UpdaterConfig()> config;
    // The running program's file, when it is the user's to replace.
    std::function<Result<std::filesystem::path>()> install_target;
    // Whether a verified download starts, asked before it replaces the program: an error
    // (update_no_start) leaves the program as it was, and this one runs on.
    std::function<Status<>(const std::filesystem::path&)> check_start;
    // Ends this process and starts the new program once the single-instance name is released.
    std::function<Status<>()> restart;
    platform::Events* events = nullptr;
    const Clock* clock = nullptr;
    // The quit the commands answer to; none in tests that never quit.
    Quitting* quitting = nullptr;
    // Where the checks' outcomes are kept; none: not kept.
    CheckHistory* history = nullptr;
};

// {hay, version, notas}; a failed check is logged, kept in the history and answers no update.
Result<Json> check_update(const UpdateContext& ctx);
// {"last_failure": {"at": RFC 3339 UTC, "error": {code, params}} or null}.
Json update_check_state(const UpdateContext& ctx);
// Null on success (after which the restart is under way), or the error: update_no_start when the
// downloaded program does not start (nothing was replaced; this one keeps running).
Status<> install_update(const UpdateContext& ctx);
// Removes stale downloads beside the program, then checks 90 s after start and 21,600 s after each
// check ends; until `stop`, which also ends a check under way.
void update_loop(const UpdateContext& ctx, std::stop_token stop);

}  // namespace update
}  // namespace qv
