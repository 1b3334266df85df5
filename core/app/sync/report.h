// The reports of syncing that reach the front end: the payload of "sync:done" and
// "sync:failed", and the follow-up refresh report of "follow:done". Values only; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"
#include "core/common/result.h"

namespace qv {

namespace platform {
class Events;
}

struct RoundSummary;

inline constexpr std::string_view SYNC_DONE = "sync:done";
inline constexpr std::string_view SYNC_FAILED = "sync:failed";
inline constexpr std::string_view FOLLOW_DONE = "follow:done";
// A write reached Odoo: the front end reloads its feeds.
inline constexpr std::string_view SYNC_HINT = "sync:hint";

struct SyncReport {
    std::string instance;
    std::uint64_t items = 0;
    std::uint64_t removed = 0;
    std::uint64_t calls = 0;
    std::vector<std::string> failures;

    friend bool operator==(const SyncReport&, const SyncReport&) = default;
};

// What a successful round reports.
SyncReport sync_report_of(const RoundSummary& summary);
// What a failed round reports: zero counters and the error without its leading "[credencial] ".
SyncReport failed_sync_report(std::string_view instance, std::string_view error);
// `text` without every leading "[credencial] ".
std::string_view strip_credential_prefixes(std::string_view text);

// {"instance", "items", "removed", "calls", "failures"}, in this order.
Json sync_report_json(const SyncReport& report);
// Emits the report under `event` to every window; the emit error goes back to the caller.
Status<> sync_report_payload(platform::Events& events, std::string_view event, const SyncReport& report);

enum class SourceOutcome : std::uint8_t { hecha, saltada, apagada, sin_permiso, fallida };

std::string_view source_outcome_name(SourceOutcome outcome);

struct RefreshReport {
    std::string instance;
    SourceOutcome estado = SourceOutcome::saltada;
    std::uint64_t items = 0;
    std::uint64_t removed = 0;
    std::uint64_t calls = 0;
    std::vector<std::string> failures;

    friend bool operator==(const RefreshReport&, const RefreshReport&) = default;
};

// The follow-up report: an array of {"instance", "estado", "items", "removed", "calls",
// "failures"} objects in the order given.
Json serialize_source_report(const std::vector<RefreshReport>& report);

// Whether some instance's follow-up round ran ("hecha").
bool any_follow_round_ran(const std::vector<RefreshReport>& report);

}  // namespace qv
