// The requests one idle connection sends to Odoo in an hour: the periodic sync loop as the
// application schedules it (passes every 90 to 105 s, the follow-up refresh after each) against
// the fake Odoo server, on an injected clock, after ten minutes of start-up. A typical user:
// tasks, tickets, events and activities, CRM, sales and purchase installed, two colleagues
// followed, nothing changing in Odoo. Prints the requests per call.
//
//   load_bench
#include <fmt/format.h>

#include "tests/support/idle_hour.h"

int main() {
    const qv::test::IdleHourCounts hour = qv::test::run_idle_hour();
    fmt::print("requests in one idle hour of one connection\n{}", hour.table());
    fmt::print("items cached {}, followed {}\n", hour.cached_items, hour.followed_items);
    return 0;
}
