/*
 * Checks how stored rows become feed items, people, projects and pending operations, and how small
 * helpers read companies, meta text and start times. The FeedRows tests migrate an in-memory
 * database, run a SELECT through collect and look at the records or at the failure. The other
 * tests call the helpers directly, with no database. Two outcomes recur: a NULL in a required
 * column fails the whole list, while unreadable JSON costs only the value it sits in.
 */
#include "core/app/feed/rows.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/app/cache/db.h"
#include "core/common/json_bounded.h"

namespace qv {
namespace {

// Column order matters: ABadColumnFailsTheWholeList feeds the same mapper unnamed literals, so it
// can only go by position. Move a column here and feed_item_row and those literals must follow.
// ORDER BY uid is what makes the row indexes in the test below predictable.
constexpr const char* FEED_QUERY =
    "SELECT i.uid, i.kind, i.title, i.subtitle, i.ref, ins.monogram, i.due, i.starts_at, i.ends_at, "
    "i.priority, i.last_activity, i.created_at, i.timer_running, i.meta, ins.color, i.instance, "
    "i.company_id, i.company_name, i.actions FROM items i JOIN instances ins ON ins.id = i.instance "
    "WHERE i.state = 'open' ORDER BY i.uid";

class FeedRows : public ::testing::Test {
  protected:
    void SetUp() override {
        auto c = sql::Connection::open_memory();
        ASSERT_TRUE(c);
        conn = std::move(*c);
        ASSERT_TRUE(db::apply_pragmas(conn));
        ASSERT_TRUE(db::run_migrations(conn));
        // FEED_QUERY joins on the instance, so without this row the items of 'A' would vanish from
        // its result.
        ASSERT_TRUE(
            conn.exec("INSERT INTO instances (id, label, monogram, base_url, db_name, login, color) "
                      "VALUES ('A', 'Acme', 'AC', 'https://a', 'a', 'u', 3)"));
    }

    // Runs `sql` and maps every row with `mapper`.
    template <class Mapper>
    auto collect(const char* sql, Mapper mapper) {
        auto stmt = conn.prepare(sql);
        EXPECT_TRUE(stmt) << (stmt ? "" : stmt.error().message);
        return collect_rows(*stmt, mapper);
    }

    sql::Connection conn;
};

TEST_F(FeedRows, MapsTheFeedQueryOfTheRealSchema) {
    // Each row carries one oddity: the first has a company id without a name, the second has meta
    // that is not JSON, the third has a company name without an id. The state column is left out,
    // so the rows pass the query's filter through its default.
    ASSERT_TRUE(conn.exec(
        "INSERT INTO items (uid, instance, source, kind, record_id, title, subtitle, ref, due, starts_at, "
        "priority, timer_running, meta, created_at, company_id, company_name) VALUES "
        "('A:project.task:1', 'A', 'task', 'task', 1, 'Fix', 'ACME · Web', NULL, '2025-03-10', NULL, 2, 1, "
        "'{\"customer_name\":\"ACME\"}', '2025-03-01T10:00:00+01:00', 7, NULL), "
        "('A:project.task:2', 'A', 'task', 'task', 2, 'Broken meta', NULL, 'R1', NULL, NULL, 0, 0, "
        "'{not json', NULL, 3, 'Acme SL'), "
        "('A:project.task:3', 'A', 'task', 'task', 3, 'No company', NULL, NULL, NULL, NULL, 0, 0, '{}', "
        "NULL, "
        "NULL, 'ignored')"));
    auto rows = collect(FEED_QUERY, feed_item_row);
    ASSERT_TRUE(rows) << rows.error().message;
    ASSERT_EQ(rows->size(), 3u);
    const auto& a = (*rows)[0];
    EXPECT_EQ(a.uid, "A:project.task:1");
    EXPECT_EQ(a.instance, "A");
    EXPECT_EQ(a.kind, "task");
    EXPECT_EQ(a.subtitle, "ACME · Web");
    EXPECT_FALSE(a.ref);
    EXPECT_EQ(a.monogram, "AC");
    EXPECT_EQ(a.color, 3);
    EXPECT_EQ(a.due, "2025-03-10");
    EXPECT_EQ(a.priority, 2);
    EXPECT_TRUE(a.timer_running);
    EXPECT_TRUE(a.meta.json);
    EXPECT_EQ(a.meta.customer_name, "ACME");
    EXPECT_EQ(a.company, (CompanyRef{7, "#7"}));
    // Broken meta does not fail the row: the item is kept, with its company, and only the parsed
    // JSON is absent.
    EXPECT_FALSE((*rows)[1].meta.json);
    EXPECT_EQ((*rows)[1].company, (CompanyRef{3, "Acme SL"}));
    EXPECT_FALSE((*rows)[2].company);
}

TEST_F(FeedRows, ABadColumnFailsTheWholeList) {
    // The two placeholders stand at priority and meta. An argument's own braces are not parsed
    // again, so passing "'{}'" puts the SQL text '{}' into the statement.
    constexpr const char* cols =
        "SELECT 'u', 'task', 't', NULL, NULL, 'M', NULL, NULL, NULL, {}, NULL, NULL, 0, {}, NULL, 'A', NULL, "
        "NULL";
    auto good = fmt::format(fmt::runtime(cols), "1", "'{}'");
    auto null_priority = fmt::format(fmt::runtime(cols), "NULL", "'{}'");
    auto meta_not_text = fmt::format(fmt::runtime(cols), "1", "42");
    // The good row comes first, so a failure can only come from the second one, and it shows that
    // rows already mapped are not handed out as a partial list.
    auto q = [&](const std::string& second) { return good + " UNION ALL " + second; };

    auto rows = collect(q(null_priority).c_str(), feed_item_row);
    EXPECT_FALSE(rows);
    // The number 42 in meta is treated like unreadable text: the row survives without meta,
    // whereas the NULL priority above lost the list.
    rows = collect(q(meta_not_text).c_str(), feed_item_row);
    ASSERT_TRUE(rows);
    EXPECT_FALSE((*rows)[1].meta.json);
}

TEST_F(FeedRows, PeopleProjectsAndPendingOps) {
    // A NULL login is an ordinary person without one. A NULL id, as in the last check of this
    // group, is an error.
    auto people =
        collect("SELECT 'A', 5, 'Ana', NULL, 'AC' UNION ALL SELECT 'A', 6, 'Bea', 'bea@x', 'AC'", person_row);
    ASSERT_TRUE(people);
    ASSERT_EQ(people->size(), 2u);
    EXPECT_FALSE((*people)[0].login);
    EXPECT_EQ((*people)[1].login, "bea@x");
    EXPECT_FALSE(collect("SELECT 'A', NULL, 'Ana', NULL, 'AC'", person_row));

    auto projects = collect("SELECT 'A', 4, 'Web', 'AC', 'team', NULL", project_row);
    ASSERT_TRUE(projects);
    EXPECT_EQ((*projects)[0].kind, "team");
    EXPECT_FALSE((*projects)[0].company);

    // Only a JSON object is kept as payload. The array, the text that does not parse and the NULL
    // each become an empty object, so the operation itself is not lost.
    auto ops = collect(
        "SELECT 'o1', 'A:m:1', 'snooze', '{\"days\":2}' UNION ALL SELECT 'o2', 'A:m:2', 'done', '[1,2]' "
        "UNION ALL SELECT 'o3', 'A:m:3', 'done', 'nope' UNION ALL SELECT 'o4', 'A:m:4', 'note', NULL",
        pending_op_row);
    ASSERT_TRUE(ops);
    ASSERT_EQ(ops->size(), 4u);
    EXPECT_EQ((*ops)[0].payload, Json::parse(R"({"days":2})"));
    for (int i = 1; i < 4; ++i) EXPECT_EQ((*ops)[i].payload, Json::object()) << i;
    // The second column is required, so its NULL fails the list even though the payload is fine.
    EXPECT_FALSE(collect("SELECT 'o1', NULL, 'done', '{}'", pending_op_row));
}

TEST(RowCompany, IdDecidesAndNameLabels) {
    // The id alone decides whether there is a company. A missing name is replaced by "#" and the
    // id, so 7 gives "#7", and a name without an id is ignored.
    EXPECT_EQ(row_company(7, std::nullopt), (CompanyRef{7, "#7"}));
    EXPECT_EQ(row_company(7, "Acme"), (CompanyRef{7, "Acme"}));
    EXPECT_FALSE(row_company(std::nullopt, "Acme"));
    EXPECT_FALSE(parse_meta_column(std::nullopt));
    EXPECT_FALSE(parse_meta_column("{"));
    // Valid JSON that is not an object is still returned as it is, so a caller cannot assume it
    // gets an object.
    EXPECT_EQ(parse_meta_column("[1]"), Json::parse("[1]"));
}

TEST(ParseMetaColumn, ADetailBlockWithARepeatedKeyIsLeftOut) {
    // approval repeats days at its own level and is dropped whole. document repeats k only inside
    // x, and list repeats a inside an element, so both stay.
    auto meta = parse_meta_column(
        R"({"source":"leave","approval":{"days":1,"days":2,"canRefuse":true},"document":{"stage":"A",)"
        R"("x":{"k":1,"k":2}},"list":[{"a":1,"a":2}],"icon":"away"})");
    ASSERT_TRUE(meta);
    EXPECT_FALSE(meta->contains("approval"));
    // only a block's own keys count; nested values and other keys are left alone
    EXPECT_EQ((*meta)["document"]["stage"], "A");
    EXPECT_EQ((*meta)["list"].size(), 1u);
    EXPECT_EQ((*meta)["icon"], "away");
    // The same block without the repeated key comes back intact, so it is the repetition that
    // removes it and not the name.
    EXPECT_EQ(parse_meta_column(R"({"approval":{"days":1,"canRefuse":true}})"),
              Json::parse(R"({"approval":{"days":1,"canRefuse":true}})"));
}

TEST(ParseMetaColumn, TextNestedPastTheJsonBoundIsUnreadableNotACrashLater) {
    // Writing such a value for a page recursed once per level and overflowed the stack.
    const auto nested = [](std::size_t levels) {
        // The object around the arrays adds a level, so the text is levels + 1 deep. With
        // kMaxJsonDepth arrays it is one past the bound and refused; with kMaxJsonDepth - 2 it is
        // one below and parses.
        return R"({"approval":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    EXPECT_FALSE(parse_meta_column(nested(100'000)));
    EXPECT_FALSE(parse_meta_column(nested(kMaxJsonDepth)));
    auto within = parse_meta_column(nested(kMaxJsonDepth - 2));
    ASSERT_TRUE(within);
    EXPECT_TRUE((*within)["approval"].is_array());
}

TEST(PasaCompanias, RowsWithoutCompanyFollowTheirInstance) {
    const std::vector<CompanyFilterEntry> only_a1 = {{"A", 1}};
    struct Case {
        std::string instance;
        std::optional<std::int64_t> company;
        bool passes;
    };
    // With the filter on company 1 of A, a row of A without a company passes because its instance
    // has an entry. B has none, so its rows fail with or without a company, even when the number
    // is the same.
    const Case cases[] = {
        {"A", 1, true},  {"A", 2, false}, {"A", std::nullopt, true}, {"B", std::nullopt, false},
        {"B", 1, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(feed::pasa_companias(only_a1, c.instance, c.company), c.passes)
            << c.instance << " " << c.company.value_or(-1);
        // An empty filter means no restriction, so even the rows refused above pass.
        EXPECT_TRUE(feed::pasa_companias({}, c.instance, c.company));
    }
    // instance ids compare byte-wise
    EXPECT_FALSE(feed::pasa_companias(only_a1, "a", std::nullopt));
}

TEST(MinutesUntil, FromTheFirstRowWithTheUid) {
    const std::int64_t now = 1741600000;  // a whole minute
    // Only the time of day is computed and the date is fixed, so now + delta must stay within that
    // UTC day. now is 35200 seconds into it, 09:46:40, which makes at(90) 09:48:10.
    auto at = [&](std::int64_t delta) {
        std::int64_t t = now + delta;
        auto secs = t % 86400;
        return fmt::format("2025-03-10T{:02}:{:02}:{:02}Z", secs / 3600, secs % 3600 / 60, secs % 60);
    };
    ASSERT_EQ(at(0).substr(0, 10), "2025-03-10");
    auto row = [](std::string uid, std::optional<std::string> start) {
        FeedRowRecord r;
        r.uid = std::move(uid);
        r.title = "Standup";
        r.starts_at = std::move(start);
        return r;
    };
    struct Case {
        std::optional<std::string> start;
        std::optional<std::int64_t> minutes;
    };
    // Seconds are cut towards zero: 90 gives 1 and -30 gives 0, so a start less than a minute ago
    // still counts. At -60 the result would be -1 and nothing is returned. A date without a time,
    // or no start, gives nothing either.
    const Case cases[] = {
        {at(90), 1},
        {at(-30), 0},
        {at(-60), std::nullopt},
        {"2025-03-10", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // "x" must be skipped for its uid, and the last row must not be reached: if an unusable
        // start fell through to the second "u", the answer would be 2 minutes instead of nothing.
        std::vector<FeedRowRecord> rows = {row("x", at(600)), row("u", c.start), row("u", at(120))};
        auto got = feed::minutes_until(rows, now, "u");
        EXPECT_EQ(got ? std::optional(got->minutes) : std::nullopt, c.minutes) << c.start.value_or("-");
        if (got) {
            EXPECT_EQ(got->title, "Standup");
        }
    }
    EXPECT_FALSE(feed::minutes_until({}, now, "u"));
}

}  // namespace
}  // namespace qv
