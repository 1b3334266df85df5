// A migrated in-memory cache and a writer of open items for the feed tests.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/app/cache/cache.h"
#include "core/app/cache/db.h"
#include "core/common/clock.h"

namespace qv::feed::testing_support {

// 2026-03-10 12:00:00 UTC.
inline std::chrono::system_clock::time_point fixture_now() {
    using namespace std::chrono;
    // Adding hours to sys_days keeps the value in UTC, so the local time zone of the machine
    // running the tests has no effect.
    return sys_days{year{2026} / 3 / 10} + hours{12};
}

inline std::int64_t fixture_now_secs() {
    // The result is 1773144000: day 20522 since the epoch times 86400, plus 43200 seconds for
    // noon.
    return std::chrono::duration_cast<std::chrono::seconds>(fixture_now().time_since_epoch()).count();
}

// Tests fill this with designated initializers, which must follow the order of the fields here, so
// moving a field can break their calls. A seed that names just a uid is an open task on instance A
// with no dates.
struct ItemSeed {
    std::string uid;
    std::string kind = "task";
    std::string title = "t";
    std::string instance = "A";
    std::string state = "open";
    std::optional<std::string> due = std::nullopt;
    std::optional<std::string> starts_at = std::nullopt;
    std::optional<std::string> ends_at = std::nullopt;
    std::optional<std::string> last_activity = std::nullopt;
    std::int64_t priority = 1;
    std::string meta = "{}";
    std::optional<std::int64_t> company_id = std::nullopt;
    std::optional<std::string> company_name = std::nullopt;
};

class FeedCache {
  public:
    // Both instances are stored before a test adds anything, so a seed can name A or B and a row
    // can pick up its monogram and color.
    FeedCache() : clock_(fixture_now()), cache_(open()) {
        add_instance("A", "AAA", 1);
        add_instance("B", "BBB", 2);
    }

    Cache& cache() { return cache_; }
    ManualClock& clock() { return clock_; }

    // A failed ASSERT leaves just this function; the caller goes on with the failure recorded.
    void add_instance(const std::string& id, const std::string& monogram, std::int64_t color) {
        auto locked = cache_.lock();
        // Signed in as ana, as the write path's connections are.
        db::InstanceRow row{id, id, "https://" + id, "db", "ana", monogram, color, "UTC"};
        ASSERT_TRUE(db::upsert_instance_row(locked.conn(), row));
    }

    void add(const ItemSeed& s) {
        auto locked = cache_.lock();
        // Fifteen columns take thirteen bound values: ?3 fills both source and kind, and record_id
        // is the constant 1 whatever the uid ends in. The bind_all order below must match these
        // numbers.
        auto stmt = locked->prepare(
            "INSERT INTO items (uid, instance, source, kind, record_id, title, due, starts_at, ends_at, "
            "priority,"
            " state, last_activity, meta, company_id, company_name)"
            " VALUES (?1, ?2, ?3, ?3, 1, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
        ASSERT_TRUE(stmt) << stmt.error().message;
        auto bound =
            stmt->bind_all(s.uid, s.instance, s.kind, s.title, s.due, s.starts_at, s.ends_at, s.priority,
                           s.state, s.last_activity, s.meta, s.company_id, s.company_name);
        ASSERT_TRUE(bound);
        auto ran = stmt->run();
        ASSERT_TRUE(ran) << ran.error().message;
    }

    void exec(const std::string& sql) {
        auto locked = cache_.lock();
        auto ran = locked->exec(sql);
        ASSERT_TRUE(ran) << ran.error().message;
    }

  private:
    // EXPECT is used because ASSERT returns no value and would not compile in a function that
    // returns a connection.
    sql::Connection open() {
        auto conn = sql::Connection::open_memory(&clock_);
        EXPECT_TRUE(conn);
        EXPECT_TRUE(db::apply_pragmas(*conn));
        EXPECT_TRUE(db::run_migrations(*conn));
        return std::move(*conn);
    }

    // Must stay declared before cache_: members are built in this order, and open() passes the
    // address of clock_ while cache_ is being built.
    ManualClock clock_;
    Cache cache_;
};

}  // namespace qv::feed::testing_support
