// The slow-changing lists the per-instance round keeps besides the work items: people, projects,
// helpdesk teams, the user's manager groups and the counts of unassigned work.
//
// Every step is best effort: failures are logged and nothing is answered. The Odoo calls block
// and run without any lock; the Cache lock is taken only around each store.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app/cache/cache.h"
#include "core/common/clock.h"
#include "core/odoo/api.h"

namespace qv {

// Who and where the refresh is for. `monogram` names the instance in log lines.
struct CatalogTarget {
    std::string_view instance;
    std::string_view monogram;
    std::int64_t uid = 0;
};

// People, projects, teams, manager groups and unassigned counts, then the "_catalogs" marker when
// any of them was read. A list answered in another shape is a failure: the stored one stays.
void refresh_catalogs(OdooApi& api, Cache& cache, const Clock& clock, const CatalogTarget& target);

// The manager groups alone, stored as the `follow_groups` catalog; no marker.
void refresh_manager_groups(OdooApi& api, Cache& cache, const CatalogTarget& target);

// Counts the unassigned open work and stores it as the `follow_unassigned` catalog; logs its own
// failures and never reports one.
void poll_unassigned(OdooApi& api, Cache& cache, std::string_view instance,
                     const Clock& clock = system_clock());

// A sync round says once that its stores found the disk full: a full disk fails every store
// alike, and the first line says it. (The pass says the round's own failure, once per change.)
// While one lives, the stores of its thread are in that round. The round's thread only.
class RoundDiskFullLines {
  public:
    RoundDiskFullLines();
    ~RoundDiskFullLines();
    RoundDiskFullLines(const RoundDiskFullLines&) = delete;
    RoundDiskFullLines& operator=(const RoundDiskFullLines&) = delete;

  private:
    friend void log_store_line(const std::string& line, bool disk_full);
    RoundDiskFullLines* outer_;
    bool said_full_ = false;
};

// Logs a store's failure line; inside a round, only the first one that says the disk is full.
void log_store_line(const std::string& line, bool disk_full);

// Whether the instance's `follow_groups` / `follow_unassigned` catalog is absent (or unreadable).
bool roles_missing(Cache& cache, std::string_view instance);
bool unassigned_missing(Cache& cache, std::string_view instance);

}  // namespace qv
