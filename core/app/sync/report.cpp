/*
 * Turns the outcome of sync rounds into the JSON the front end receives. A round becomes a
 * SyncReport through the success or the failure builder, and the payload function serializes and
 * emits it; refresh reports take a separate path into an array. No state is kept between calls.
 */
#include "core/app/sync/report.h"

#include <array>
#include <utility>

#include "core/app/sync/round.h"
#include "platform/events.h"

namespace qv {

namespace {

// These spellings go out in "estado", so changing one changes the payload.
constexpr std::array<std::pair<SourceOutcome, std::string_view>, 5> OUTCOME_NAMES{{
    {SourceOutcome::hecha, "hecha"},
    {SourceOutcome::saltada, "saltada"},
    {SourceOutcome::apagada, "apagada"},
    {SourceOutcome::sin_permiso, "sin_permiso"},
    {SourceOutcome::fallida, "fallida"},
}};

// An empty list gives [], not null.
Json texts(const std::vector<std::string>& list) {
    Json out = Json::array();
    for (const auto& text : list) out.push_back(text);
    return out;
}

}  // namespace

// A successful round can still carry failures: an unavailable source adds "<key>: no disponible"
// while the other sources' counts stand.
SyncReport sync_report_of(const RoundSummary& summary) {
    return SyncReport{summary.instance, summary.items, summary.removed, summary.calls, summary.failures};
}

// The result is a view into `text`, valid only as long as its characters are. Prefixes can be
// stacked, hence the loop: "[credencial] [credencial] x" gives "x".
std::string_view strip_credential_prefixes(std::string_view text) {
    while (text.starts_with(CREDENTIAL_PREFIX)) text.remove_prefix(CREDENTIAL_PREFIX.size());
    return text;
}

// The error is copied, so the report outlives the caller's view.
SyncReport failed_sync_report(std::string_view instance, std::string_view error) {
    return SyncReport{std::string(instance), 0, 0, 0, {std::string(strip_credential_prefixes(error))}};
}

Json sync_report_json(const SyncReport& report) {
    Json out = Json::object();
    out["instance"] = report.instance;
    out["items"] = report.items;
    out["removed"] = report.removed;
    out["calls"] = report.calls;
    out["failures"] = texts(report.failures);
    return out;
}

Status<> sync_report_payload(platform::Events& events, std::string_view event, const SyncReport& report) {
    return events.emit(event, sync_report_json(report));
}

std::string_view source_outcome_name(SourceOutcome outcome) {
    for (const auto& [value, name] : OUTCOME_NAMES)
        if (value == outcome) return name;
    // Reached only by a value missing from the table.
    return "fallida";
}

Json serialize_source_report(const std::vector<RefreshReport>& report) {
    Json out = Json::array();
    for (const RefreshReport& r : report) {
        Json record = Json::object();
        record["instance"] = r.instance;
        record["estado"] = source_outcome_name(r.estado);
        record["items"] = r.items;
        record["removed"] = r.removed;
        record["calls"] = r.calls;
        record["failures"] = texts(r.failures);
        out.push_back(std::move(record));
    }
    return out;
}

// An empty report gives false; a round that ran counts even with zero items.
bool any_follow_round_ran(const std::vector<RefreshReport>& report) {
    for (const RefreshReport& r : report)
        if (r.estado == SourceOutcome::hecha) return true;
    return false;
}

}  // namespace qv
