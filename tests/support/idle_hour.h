// An idle hour of one connection against the fake Odoo: the periodic sync loop as the application
// schedules it (passes, follow-up refresh, the waits between them) on an injected clock that runs
// as fast as the rounds allow, and the fake's request log of the measured hour.
//
// The user is typical: tasks, tickets, events and activities of her own, a few business documents
// waiting, two colleagues followed. Nothing changes in Odoo while the hour runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace qv::test {

struct IdleHourOptions {
    // Loop time before the measured hour: the start-up pass and the first follow-up round.
    std::chrono::seconds warm_up{600};
    std::chrono::seconds measured{3600};
};

struct IdleHourCounts {
    std::size_t total = 0;
    // "service.method" or "object.<method> <model>" -> requests.
    std::map<std::string, std::size_t> by_call;
    std::size_t passes = 0;                   // loop passes in the measured hour
    std::size_t follow_rounds = 0;            // follow-up rounds that ran in it
    std::size_t cached_items = 0;             // items in the cache at the end
    std::size_t followed_items = 0;           // followed items in the cache at the end
    std::vector<std::string> round_failures;  // "[sync] ... falló" lines and failed sources

    // The breakdown, most frequent first, one call a line.
    std::string table() const;
};

IdleHourCounts run_idle_hour(const IdleHourOptions& options = {});

}  // namespace qv::test
