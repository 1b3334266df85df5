// The updater: a signed feed says whether a newer version exists; on an install the program
// file is downloaded beside the running one, its signature checked, and renamed over it.
//
// Each command and each pass of the loop builds a fresh Updater (no shared state); the
// commands run on the worker pool and the loop on a thread of its own, never the main thread.
#pragma once

#include <filesystem>
#include <functional>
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

class ConfigState;

namespace platform {
class Events;
}

namespace update {

inline constexpr std::string_view DEFAULT_ENDPOINT =
    "https://updates.quorvalen.io/updates/{{target}}/{{arch}}/{{current_version}}";
inline constexpr std::string_view DEFAULT_PUBLIC_KEY =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQkRGNzdEREUzMEUyQ0RBNgpSV1NtemVJdzNuMzN2Yk9lSkRiTm44"
    "QVN6dFlS"
    "eDJLQldvMnBFSHRHV044NVJXSkpjNEk3T1ZxNQo=";

// The error of `install_update` when the program belongs to the system's package manager.
inline constexpr std::string_view SYSTEM_PACKAGE = "actualizar_con_el_sistema";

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
    // version, makes it executable, flushes it and renames it over `target`.
    Status<> install(const Offer& offer, const std::filesystem::path& target) const;

    std::string feed_url() const;

  private:
    Updater(UpdaterConfig config, PublicKey key) : config_(std::move(config)), key_(key) {}
    UpdaterConfig config_;
    PublicKey key_;
};

// The program file an install may replace: a regular file of this user's in a folder this user
// may write. Otherwise SYSTEM_PACKAGE.
Result<std::filesystem::path> replaceable_target(const std::filesystem::path& executable);

// What the commands and the loop reach of the application.
struct UpdateContext {
    // A fresh configuration (the settings' endpoint and key, else the defaults).
    std::function<UpdaterConfig()> config;
    // The running program's file, when it is the user's to replace.
    std::function<Result<std::filesystem::path>()> install_target;
    // Ends this process and starts the new program once the single-instance name is released.
    std::function<void()> restart;
    platform::Events* events = nullptr;
    const Clock* clock = nullptr;
};

// The configuration from the settings: their endpoint and key when set, else the defaults.
UpdaterConfig config_from_settings(ConfigState& settings, UpdaterConfig base);

// {hay, version, notas}; a failed check is logged and answers no update.
Result<Json> check_update(const UpdateContext& ctx);
// Null on success (after which the restart is under way), or the error text.
Status<> install_update(const UpdateContext& ctx);
// First check 90 s after start, then 21,600 s after each check ends; until `stop`.
void update_loop(const UpdateContext& ctx, std::stop_token stop);

}  // namespace update
}  // namespace qv
