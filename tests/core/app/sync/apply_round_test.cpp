/*
 * Applies hand-built source reads to a real cache in a temporary directory and checks with SQL
 * what one round left in items and sync_state. A read carries the records it fetched, the manifest
 * of ids its source still holds and an optional cursor. The tests apply a first round to get
 * cached rows, then a second one whose effect on those rows, on the cursor and on the count of
 * removed rows is compared. The clock is manual and stands still, so write stamps of different
 * rounds share their time and differ only in what follows it.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "core/app/cache/db.h"
#include "core/app/sync/apply_round.h"
#include "tests/support/cache_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/sql_rows.h"
#include "tests/support/temp_dir.h"

namespace qv {
namespace {

using namespace std::chrono;

// A UTC time point that the stamps print as 2026-12-14 10:00:00.000, the prefix two of the tests
// look for.
const system_clock::time_point kNow = sys_days{year{2026} / 12 / 14} + hours{10};

// An empty title becomes T plus the id, so task(1, ...) is titled T1, the name the expected log
// lines quote.
SourceItem task(std::int64_t id, std::string write_date, std::string title = "") {
    auto item =
        new_item("i1", "project.task", id, Kind::task, title.empty() ? "T" + std::to_string(id) : title);
    item.write_date = std::move(write_date);
    return item;
}

// Items and manifest are independent: an id listed without an item stands for a record that still
// exists but was not read again. A cursor left out is nullopt, not an empty text, and leaves the
// stored cursor as it was.
SourceRead read_of(Kind kind, std::string model, std::vector<SourceItem> items,
                   std::vector<std::int64_t> manifest, std::optional<std::string> cursor = std::nullopt) {
    SourceRead r;
    r.kind = kind;
    r.model = std::move(model);
    r.items = std::move(items);
    r.manifest_ids = std::move(manifest);
    r.cursor = std::move(cursor);
    return r;
}

class ApplyRound : public ::testing::Test {
  protected:
    void SetUp() override { conn = test::open_cache_with_instance(dir, clock); }
    // The reads are passed by pointer and must outlive the call. On success the result is the
    // number of rows the round removed.
    sql::SqlResult<std::uint64_t> apply(std::vector<const SourceRead*> reads) {
        return apply_round(conn, clock, "i1", reads);
    }
    std::vector<std::string> rows(const std::string& sql) { return test::sql_rows(conn, sql); }
    // One text per row, such as task:1:open:2026-12-01 08:00:00. COALESCE is needed because in SQL
    // a NULL operand makes the whole concatenation NULL; the order by uid keeps the comparison
    // stable.
    std::vector<std::string> items() {
        return rows(
            "SELECT source || ':' || record_id || ':' || state || ':' || COALESCE(write_date, 'NULL') "
            "FROM items ORDER BY uid");
    }

    test::TempDir dir;
    ManualClock clock{kNow};
    // Declared last so that it is destroyed first, while the directory and the clock it was opened
    // with still exist.
    sql::Connection conn;
};

TEST_F(ApplyRound, WritesEveryColumnInItsTextForm) {
    auto item = new_item("i1", "calendar.event", 7, Kind::event, "Reunión");
    item.subtitle = "Sala 2";
    item.url = "https://acme.example/odoo/calendar/7";
    item.due = year{2026} / 12 / 15;
    item.starts_at = "2026-12-15T10:00:00+01:00";
    item.ends_at = "2026-12-15T11:00:00+01:00";
    item.created_at = "2026-12-01T09:00:00+01:00";
    item.last_activity = item.created_at;
    item.all_day = true;
    item.priority = 2;
    item.timer_running = true;
    // Given with a T between date and time, but the column is expected with a space, the same form
    // the cursor has.
    item.write_date = "2026-12-01T08:00:00";
    item.actions = {ActionKind::done, ActionKind::snooze, ActionKind::open};
    // The keys are expected back in insertion order, icon before assignee_count, not sorted by
    // name.
    item.meta["icon"] = "calendar";
    item.meta["assignee_count"] = 2;
    item.company = Many2one{3, "Acme SL"};
    auto r = read_of(Kind::event, "calendar.event", {item}, {7}, "2026-12-01 08:00:00");
    ASSERT_TRUE(apply({&r}));
    // ref is the one selected column the item leaves unset, hence the NULL; the company pair is
    // split over two columns and the actions become a JSON array in their given order.
    EXPECT_EQ(
        rows("SELECT uid, instance, source, kind, record_id, title, subtitle, ref, due, starts_at, ends_at, "
             "all_day, priority, state, last_activity, created_at, company_id, company_name, actions, "
             "timer_running, url, meta, write_date FROM items"),
        std::vector<std::string>{
            "i1:calendar.event:7|i1|event|event|7|Reunión|Sala 2|NULL|2026-12-15|2026-12-15T10:00:00+01:00|"
            "2026-12-15T11:00:00+01:00|1|2|open|2026-12-01T09:00:00+01:00|2026-12-01T09:00:00+01:00|3|"
            "Acme SL|[\"done\",\"snooze\",\"open\"]|1|https://acme.example/odoo/calendar/7|"
            "{\"icon\":\"calendar\",\"assignee_count\":2}|2026-12-01 08:00:00"});
    // The source's last_ok_at must equal the stamp on the row, since one round writes both with a
    // single stamp.
    EXPECT_EQ(rows("SELECT source, cursor, last_ok_at, failure_count FROM sync_state"),
              std::vector<std::string>{"event|2026-12-01 08:00:00|" +
                                       rows("SELECT manifest_seen_at FROM items")[0] + "|0"});
    EXPECT_TRUE(rows("SELECT manifest_seen_at FROM items")[0].starts_with("2026-12-14 10:00:00.000 #"));
}

// A row marked done here is reopened only by a read whose write_date is strictly later than the
// cached one. With 08:00:00 cached, a read of 08:00:00 is ignored and one of 08:00:01 is written.
// With no cached date there is nothing to compare against, so the local mark wins.
TEST_F(ApplyRound, LocalDoneGuard) {
    struct Case {
        std::optional<std::string> cached_write_date;  // of the row marked done here
        std::string read_write_date;
        bool written;
        std::string log;
    };
    const Case cases[] = {
        {"2026-12-01 08:00:00", "2026-12-01 08:00:00", false,
         "[sync] i1:project.task:1 «T1»: lectura anterior al «hecho» (write_date Some(\"2026-12-01 "
         "08:00:00\")); "
         "se ignora"},
        {"2026-12-01 08:00:00", "2026-12-01 08:00:01", true,
         "[sync] reaparece i1:project.task:1 «T1»: aquí estaba hecho y Odoo lo reabrió (write_date "
         "Some(\"2026-12-01 08:00:01\"), antes Some(\"2026-12-01 08:00:00\"))"},
        {std::nullopt, "2026-12-01 08:00:01", false,
         "[sync] i1:project.task:1 «T1»: lectura anterior al «hecho» (write_date Some(\"2026-12-01 "
         "08:00:01\")); "
         "se ignora"},
    };
    for (const auto& c : cases) {
        // Each case starts from no row, so the first read inserts an open one and nothing of the
        // previous case's done state is left.
        ASSERT_TRUE(conn.exec("DELETE FROM items"));
        auto first = read_of(Kind::task, "project.task", {task(1, "2026-12-01 08:00:00")}, {1});
        ASSERT_TRUE(apply({&first}));
        // No WHERE is needed because the table holds a single row at this point.
        auto mark = conn.prepare("UPDATE items SET state = 'done', write_date = ?1");
        ASSERT_TRUE(mark->bind(1, c.cached_write_date));
        ASSERT_TRUE(mark->run());

        // Starts capturing after the first round, so the list holds just the line the second read
        // causes.
        test::LogCapture log;
        auto again = read_of(Kind::task, "project.task", {task(1, c.read_write_date)}, {1});
        auto removed = apply({&again});
        ASSERT_TRUE(removed);
        EXPECT_EQ(*removed, 0u);
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.log});
        auto want = c.written ? "task:1:open:" + c.read_write_date
                              : "task:1:done:" + c.cached_write_date.value_or("NULL");
        EXPECT_EQ(items(), std::vector<std::string>{want});
    }
}

TEST_F(ApplyRound, ManifestKeepsUnreadRowsAndDeletesTheRest) {
    // 402 cached tasks; the next manifest lists 401 of them and reads none.
    std::vector<SourceItem> all;
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 1; id <= 402; ++id) {
        all.push_back(task(id, "2026-12-01 08:00:00"));
        ids.push_back(id);
    }
    auto first = read_of(Kind::task, "project.task", all, ids, "2026-12-01 08:00:00");
    ASSERT_TRUE(apply({&first}));
    // Drops id 402, the highest, so the surviving rows must run from 1 to 401 without a change at
    // the low end.
    ids.pop_back();
    auto second = read_of(Kind::task, "project.task", {}, ids);
    auto removed = apply({&second});
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 1u);
    EXPECT_EQ(rows("SELECT COUNT(*), MIN(record_id), MAX(record_id) FROM items"),
              std::vector<std::string>{"401|1|401"});
    // A read without a cursor keeps the stored one and still stamps the success, with a stamp of
    // its own; the rows it did not write keep theirs.
    EXPECT_EQ(rows("SELECT cursor, last_ok_at <> (SELECT MAX(manifest_seen_at) FROM items) FROM sync_state"),
              std::vector<std::string>{"2026-12-01 08:00:00|1"});
}

// An empty manifest is a valid answer meaning that the source holds nothing, so both task rows go.
// The ticket row stays because its source takes no part in the second round.
TEST_F(ApplyRound, EmptyManifestClearsTheSourceAndItsBackoff) {
    auto first =
        read_of(Kind::task, "project.task", {task(1, "2026-12-01 08:00:00"), task(2, "2026-12-01 08:00:00")},
                {1, 2}, "2026-12-01 08:00:00");
    auto ticket = new_item("i1", "helpdesk.ticket", 1, Kind::ticket, "Ticket");
    auto tickets = read_of(Kind::ticket, "helpdesk.ticket", {ticket}, {1});
    ASSERT_TRUE(apply({&first, &tickets}));
    // Puts the source into backoff by hand; the successful read that follows must clear the count,
    // the end time and the error code but keep the cursor.
    ASSERT_TRUE(
        conn.exec("UPDATE sync_state SET failure_count = 3, backoff_until = '2999-01-01 00:00:00', "
                  "last_error_code = 'upstream_error' WHERE source = 'task'"));
    auto empty = read_of(Kind::task, "project.task", {}, {});
    auto removed = apply({&empty});
    ASSERT_TRUE(removed);
    EXPECT_EQ(*removed, 2u);
    EXPECT_EQ(items(), std::vector<std::string>{"ticket:1:open:NULL"});
    EXPECT_EQ(rows("SELECT cursor, failure_count, backoff_until, last_error_code FROM sync_state WHERE "
                   "source='task'"),
              std::vector<std::string>{"2026-12-01 08:00:00|0|NULL|NULL"});
}

// The uid is built from instance, model and record id, so the order keeps one row while its source
// changes. Removing what purchase no longer lists must not take the row approval has just claimed,
// and when purchase comes first the row must exist again afterwards.
TEST_F(ApplyRound, RecordMovingBetweenSourcesSurvivesInEitherOrder) {
    auto rfq = [](Kind kind, std::string wd) {
        auto item = new_item("i1", "purchase.order", 5, kind, "PO5");
        item.write_date = std::move(wd);
        return item;
    };
    for (bool approval_first : {true, false}) {
        ASSERT_TRUE(conn.exec("DELETE FROM items"));
        auto before =
            read_of(Kind::commercial, "purchase.order", {rfq(Kind::commercial, "2026-12-01 08:00:00")}, {5});
        ASSERT_TRUE(apply({&before}));
        // The order left `purchase` (not in its manifest) and entered `purchase_approval`.
        auto purchase = read_of(Kind::commercial, "purchase.order", {}, {});
        auto approval =
            read_of(Kind::approval, "purchase.order", {rfq(Kind::approval, "2026-12-01 09:00:00")}, {5});
        std::vector<const SourceRead*> order = approval_first
                                                   ? std::vector<const SourceRead*>{&approval, &purchase}
                                                   : std::vector<const SourceRead*>{&purchase, &approval};
        ASSERT_TRUE(apply(order));
        // One row is expected, and its source name differs from its kind: purchase_approval
        // against approval.
        EXPECT_EQ(rows("SELECT source, kind FROM items"),
                  std::vector<std::string>{"purchase_approval|approval"})
            << approval_first;
    }
}

TEST_F(ApplyRound, FailingStatementRollsBackEverySource) {
    auto tasks =
        read_of(Kind::task, "project.task", {task(1, "2026-12-01 08:00:00")}, {1}, "2026-12-01 08:00:00");
    ASSERT_TRUE(apply({&tasks}));
    // Whole rows are kept, stamps included, so even a rewrite with equal values would show up as a
    // difference.
    const auto items_before = rows("SELECT * FROM items");
    const auto state_before = rows("SELECT * FROM sync_state");

    // RAISE(ABORT) undoes just the failing statement and leaves the transaction open in SQLite, so
    // closing it is up to apply_round; the in_transaction check below depends on that.
    ASSERT_TRUE(
        conn.exec("CREATE TRIGGER boom BEFORE INSERT ON items WHEN NEW.record_id = 666 "
                  "BEGIN SELECT RAISE(ABORT, 'boom'); END"));
    auto tasks2 =
        read_of(Kind::task, "project.task", {task(2, "2026-12-02 08:00:00")}, {2}, "2026-12-02 08:00:00");
    auto bad = new_item("i1", "helpdesk.ticket", 666, Kind::ticket, "Bad");
    auto tickets = read_of(Kind::ticket, "helpdesk.ticket", {bad}, {666});
    auto event = new_item("i1", "calendar.event", 3, Kind::event, "E");
    auto events = read_of(Kind::event, "calendar.event", {event}, {3});
    // The failing source sits in the middle: task 2 comes before it and would also have pushed out
    // task 1, and the event comes after it. None of the three may leave a trace.
    auto removed = apply({&tasks2, &tickets, &events});
    ASSERT_FALSE(removed);
    EXPECT_NE(removed.error().message.find("boom"), std::string::npos);
    EXPECT_FALSE(conn.in_transaction());
    EXPECT_EQ(rows("SELECT * FROM items"), items_before);
    EXPECT_EQ(rows("SELECT * FROM sync_state"), state_before);
}

TEST_F(ApplyRound, StampsNeverRepeat) {
    // Two calls at the same clock time must still differ, or a row written in one round could not
    // be told from a row of the next.
    EXPECT_NE(next_write_stamp(clock), next_write_stamp(clock));
    EXPECT_TRUE(next_write_stamp(clock).starts_with("2026-12-14 10:00:00.000 #"));
}

}  // namespace
}  // namespace qv
