/*
 * Checks read_source, which gets a manifest of ids and write dates, a cursor and perhaps a cache
 * of known dates, and decides which records to read in full. The tests build one map of id to
 * write_date and use it twice: input_of turns it into the manifest, and server answers reads from
 * it, so both sides agree. ScriptedApi keeps the calls it received, which lets a test check what
 * was asked as well as what came back. The cursor returned by one read is the input of the next,
 * and passes_until_done follows that chain to its end.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/odoo/read_source.h"
#include "tests/support/log_capture.h"
#include "tests/support/scripted_api.h"

namespace qv {
namespace {

using test::ScriptedApi;

// A source whose rows need only an id, a name and a write_date.
class TestSource final : public Source {
  public:
    // These three members are switches: a test sets them before calling read_source, and the
    // overrides below hand them on. The defaults name a direct company field and leave out last
    // activity, so a plain read costs a single call.
    bool related_company = false;
    bool with_activity = false;
    std::optional<std::string_view> company = "company_id";

    Kind kind() const override { return Kind::task; }
    std::string_view key() const override { return "task"; }
    std::optional<std::string_view> required_group() const override { return std::nullopt; }
    std::string_view model() const override { return "x.doc"; }
    Domain scope_domain(const ScopeContext&) const override { return {}; }
    std::optional<Domain> follow_domain(const FollowScope&) const override { return std::nullopt; }
    bool follow_flag() const override { return false; }
    Domain open_domain(const FieldSet*) const override { return {}; }
    std::span<const std::string_view> base_fields() const override { return kBase; }
    std::span<const std::string_view> optional_fields() const override { return {}; }
    std::optional<std::string_view> company_field() const override { return company; }
    bool company_via_related() const override { return related_company; }
    std::span<const ActionKind> source_actions() const override { return {}; }
    std::optional<std::pair<std::uint32_t, std::string_view>> order_and_limit() const override { return {}; }
    bool skips_last_activity() const override { return !with_activity; }
    // A row without an id becomes an error for that row alone; read_source collects it in
    // row_errors and keeps the other items. A missing name shows as "?" and is not an error.
    OdooResult<SourceItem> parse_row(const Json& row, const RowContext& ctx) const override {
        auto id = row_id(row);
        if (!id) return std::unexpected(row_without_id("x.doc", false));
        auto item = new_item(ctx.instance, "x.doc", *id, Kind::task, row.value("name", "?"));
        item.write_date = row_str(row, "write_date");
        return item;
    }

  private:
    // Static storage, because base_fields() hands out a span that points into this array.
    static constexpr std::string_view kBase[] = {"id", "name", "write_date"};
};

// Madrid is one hour ahead of UTC in winter, which the LastActivity test relies on when a late
// evening date moves to the next day.
const RowContext kCtx{"i1", "https://acme.example/", TimeZone::locate("Europe/Madrid").value()};

// Carries just the id and the date, the two things the choice of records depends on.
Json manifest_row(std::int64_t id, std::string write_date) {
    return {{"id", id}, {"write_date", write_date}};
}

// The ids an "id in [...]" domain asks for.
std::vector<std::int64_t> asked_ids(const ScriptedApi::Call& call) {
    // The first argument is the domain, its first term is ["id","in",[...]] and position 2 of that
    // term is the list. Arguments of [[["id","in",[1,2]]]] therefore give 1 and 2. Any other shape
    // throws, so a changed domain fails the test.
    return call.args.at(0).at(0).at(2).get<std::vector<std::int64_t>>();
}

// A server that knows `rows` (id -> write_date) and answers reads of them in write_date order.
ScriptedApi::Handler server(std::map<std::int64_t, std::string> rows) {
    // The map is captured by value, so the handler stays valid after the caller's map is gone, as
    // with the temporaries some tests pass.
    return [rows](const ScriptedApi::Call& c) -> OdooResult<Json> {
        if (c.method != "search_read") return Json::array();
        // The date goes first in the pair so that the plain sort orders by write_date, then by id
        // within the same second.
        std::vector<std::pair<std::string, std::int64_t>> hits;
        // at() throws for an id the server does not know, so asking for a record outside the
        // manifest cannot pass unnoticed.
        for (auto id : asked_ids(c)) hits.emplace_back(rows.at(id), id);
        std::sort(hits.begin(), hits.end());
        Json out = Json::array();
        for (auto& [wd, id] : hits)
            out.push_back(
                {{"id", id}, {"name", fmt::format("D{}", id)}, {"write_date", wd}, {"company_id", false}});
        return out;
    };
}

// The cached pointer is stored as given, so the cache must outlive the read. A null one means the
// caller keeps no cache, which is different from an empty cache, where no record is known yet.
ReadInput input_of(const std::map<std::int64_t, std::string>& rows, std::optional<std::string> cursor,
                   const CachedWriteDates* cached, const FieldSet* fields = nullptr) {
    ReadInput in;
    // The map runs in id order, so the manifest arrives by id and not by date; ordering by date is
    // left to read_source.
    for (auto& [id, wd] : rows) {
        in.manifest_ids.push_back(id);
        in.manifest_rows.push_back(manifest_row(id, wd));
    }
    in.cursor = std::move(cursor);
    in.cached = cached;
    in.fields = fields;
    // Stands for the manifest call already made, so the count in the result is one higher than the
    // calls the scripted server sees.
    in.calls = 1;
    return in;
}

// With nothing to select, no request goes out, the call count stays at the manifest's 1 and the
// cursor comes back as it was given, not emptied.
TEST(ReadSource, NothingToReadSendsNothing) {
    TestSource src;
    ScriptedApi api(server({}));
    auto r = read_source(api, src, kCtx, {}, input_of({}, "2026-01-01 00:00:00", nullptr));
    ASSERT_TRUE(r);
    EXPECT_TRUE(api.calls.empty());
    EXPECT_EQ(r->calls, 1u);
    EXPECT_EQ(r->cursor, "2026-01-01 00:00:00");

    // Every record older than the cursor and cached as it is: nothing either.
    std::map<std::int64_t, std::string> rows = {{1, "2025-01-01 00:00:00"}, {2, "2025-06-01 00:00:00"}};
    CachedWriteDates cached = {{1, "2025-01-01 00:00:00"}, {2, "2025-06-01 00:00:00"}};
    ScriptedApi api2(server(rows));
    auto r2 = read_source(api2, src, kCtx, {}, input_of(rows, "2026-01-01 00:00:00", &cached));
    ASSERT_TRUE(r2);
    EXPECT_TRUE(api2.calls.empty());
    // The manifest ids are still reported in full although none was read.
    EXPECT_EQ(r2->manifest_ids, (std::vector<std::int64_t>{1, 2}));
}

// Checks the choice record by record. A record is selected if it is newer than the cursor, falls
// in the cursor's second, or differs from the cache. A cursor of the form "date#id" means the last
// read stopped inside that second, so ids up to that one are left out while their cached date
// still matches.
TEST(ReadSource, DeltaSelection) {
    const std::string cursor = "2026-03-01 10:00:00";
    const std::map<std::int64_t, std::string> rows = {
        {1, "2026-02-01 00:00:00"},  // older, cached as it is
        {2, "2026-02-01 00:00:00"},  // older, not cached: entered the scope without a write
        {3, "2026-02-01 00:00:00"},  // older, cached with another write_date
        {4, "2026-03-01 10:00:00"},  // the cursor's second, cached as it is
        {5, "2026-03-01 10:00:00"},  // the cursor's second, not cached
        {6, "2026-03-02 00:00:00"},  // newer
    };
    // Id 6 is cached with its current date and must still be read, because being newer than the
    // cursor is enough. Ids 2 and 5 are missing here on purpose.
    const CachedWriteDates cached = {{1, "2026-02-01 00:00:00"},
                                     {3, "2026-01-01 00:00:00"},
                                     {4, "2026-03-01 10:00:00"},
                                     {6, "2026-03-02 00:00:00"}};
    struct Case {
        const CachedWriteDates* cached;
        std::optional<std::string> cursor;
        std::vector<std::int64_t> read;
    };
    // With "#4" and the cache, id 4 drops out and id 5 stays, while 2 and 3 are still picked up
    // through the cache. Without the cache those two older changes go unseen, leaving 5 and 6.
    const Case cases[] = {
        {&cached, cursor, {2, 3, 4, 5, 6}},  // the cursor's second again, cached or not
        {nullptr, cursor, {4, 5, 6}},        // without the cache: the cursor alone
        {&cached, std::nullopt, {1, 2, 3, 4, 5, 6}},
        {&cached, cursor + "#4", {2, 3, 5, 6}},  // a read stopped at id 4 of that second
        {nullptr, cursor + "#4", {5, 6}},
    };
    TestSource src;
    for (const auto& c : cases) {
        ScriptedApi api(server(rows));
        auto r = read_source(api, src, kCtx, {}, input_of(rows, c.cursor, c.cached));
        ASSERT_TRUE(r);
        ASSERT_EQ(api.calls.size(), 1u);
        EXPECT_EQ(asked_ids(api.calls[0]), c.read);
        // No field set was passed in, so company_id is not requested even though the source names
        // it.
        EXPECT_EQ(api.calls[0].kwargs,
                  Json({{"order", "write_date asc"}, {"fields", {"id", "name", "write_date"}}}));
        EXPECT_EQ(r->items.size(), c.read.size());
        // The selection was read to its end, so the cursor is the newest date with no "#id" part,
        // even when it came in with one.
        EXPECT_EQ(r->cursor, "2026-03-02 00:00:00");
        EXPECT_EQ(r->calls, 2u);
    }
}

// Reads until a pass brings nothing new, applying each read to the cache the way the round does
// (or keeping only the cursor), and answers how many new rows each pass brought. Every row must be
// read once before the end.
std::vector<std::size_t> passes_until_done(const std::map<std::int64_t, std::string>& rows,
                                           bool with_cache = true) {
    TestSource src;
    // Filled after each pass in both modes, but handed to read_source only when with_cache is
    // true.
    CachedWriteDates cached;
    std::map<std::int64_t, int> reads;
    std::optional<std::string> cursor;
    std::vector<std::size_t> sizes;
    // The limit of ten passes keeps a cursor that never advances from looping forever; the check
    // on reads.size() afterwards then reports the rows that were missed.
    for (int pass = 0; pass < 10; ++pass) {
        ScriptedApi api(server(rows));
        auto r = read_source(api, src, kCtx, {}, input_of(rows, cursor, with_cache ? &cached : nullptr));
        EXPECT_TRUE(r);
        if (!r) break;
        EXPECT_LE(r->items.size(), 500u);
        std::size_t fresh = 0;
        for (const auto& item : r->items) {
            // The old count is compared before the increment takes effect, so a row adds 1 the
            // first time it is seen and 0 on later rereads.
            fresh += reads[item.record_id]++ == 0;
            cached[item.record_id] = *item.write_date;
        }
        cursor = r->cursor;
        // A pass that brings only rereads, such as the cursor's second again, ends the loop and is
        // not added to the sizes.
        if (fresh == 0) break;
        sizes.push_back(fresh);
    }
    EXPECT_EQ(reads.size(), rows.size());
    return sizes;
}

// More changes than one read takes must be spread over several reads, oldest first, so that
// stopping halfway leaves just newer changes for later.
TEST(ReadSource, ManyChangesCatchUpOldestFirst) {
    std::map<std::int64_t, std::string> rows;
    // Dates run against the ids: id 1200 gets 10:00:00 and id 1 gets 10:19:59, 1199 seconds later.
    // Reading by id would therefore give a visibly wrong order.
    for (std::int64_t id = 1; id <= 1200; ++id)
        rows[id] = fmt::format("2026-03-01 10:{:02d}:{:02d}", (1200 - id) / 60, (1200 - id) % 60);
    TestSource src;
    ScriptedApi api(server(rows));
    auto r = read_source(api, src, kCtx, {}, input_of(rows, std::nullopt, nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(asked_ids(api.calls[0]).size(), 500u);
    EXPECT_EQ(asked_ids(api.calls[0]).front(), 1200);  // the oldest change
    // The 500 oldest changes are ids 1200 down to 701, so the read stops at 701, and the "#701"
    // records that more was waiting.
    EXPECT_EQ(r->cursor, rows[701] + "#701");
    // 500, 500 and 200 add up to the 1200 rows, and the split is the same with or without a cache.
    EXPECT_EQ(passes_until_done(rows), (std::vector<std::size_t>{500, 500, 200}));
    EXPECT_EQ(passes_until_done(rows, false), (std::vector<std::size_t>{500, 500, 200}));
}

// With 1500 rows in one second the date alone cannot tell what has been read; a cursor holding
// just the date would bring the same 500 again. The id kept in the cursor lets each pass go on
// from the last one.
TEST(ReadSource, BulkWriteWithOneWriteDateMakesProgress) {
    std::map<std::int64_t, std::string> rows;
    for (std::int64_t id = 1; id <= 1500; ++id) rows[id] = "2026-03-01 10:00:00";
    EXPECT_EQ(passes_until_done(rows), (std::vector<std::size_t>{500, 500, 500}));
    EXPECT_EQ(passes_until_done(rows, false), (std::vector<std::size_t>{500, 500, 500}));

    // Read to its end, a second that large is not read again; a later change still is.
    TestSource src;
    rows[1501] = "2026-03-01 10:00:05";
    ScriptedApi api(server(rows));
    // The cursor has no "#id", meaning that second was finished. DeltaSelection rereads a small
    // cursor second, but here the 1500 rows in it are left out and only id 1501 is asked for.
    auto r = read_source(api, src, kCtx, {}, input_of(rows, "2026-03-01 10:00:00", nullptr));
    ASSERT_TRUE(r);
    ASSERT_EQ(api.calls.size(), 1u);
    EXPECT_EQ(asked_ids(api.calls[0]), std::vector<std::int64_t>{1501});
    EXPECT_EQ(r->cursor, "2026-03-01 10:00:05");
}

TEST(ReadSource, SecondWriteInTheCursorsSecondIsRead) {
    // Read once, then written again within the same second: the manifest and the cache agree on
    // the write_date, yet the record must be read again.
    TestSource src;
    std::map<std::int64_t, std::string> rows = {{1, "2026-03-01 09:00:00"}, {2, "2026-03-01 10:00:00"}};
    CachedWriteDates cached = {{1, "2026-03-01 09:00:00"}, {2, "2026-03-01 10:00:00"}};
    // The answer is fixed, with the same write_date and a new name, since the shared server could
    // not show that the content changed.
    ScriptedApi api([](const ScriptedApi::Call&) -> OdooResult<Json> {
        return Json::parse(R"([{"id":2,"name":"second write","write_date":"2026-03-01 10:00:00"}])");
    });
    auto r = read_source(api, src, kCtx, {}, input_of(rows, "2026-03-01 10:00:00", &cached));
    ASSERT_TRUE(r);
    ASSERT_EQ(api.calls.size(), 1u);
    // Id 1 is older than the cursor and matches the cache, so it is not asked for; id 2 is asked
    // for although its cached date matches too.
    EXPECT_EQ(asked_ids(api.calls[0]), std::vector<std::int64_t>{2});
    ASSERT_EQ(r->items.size(), 1u);
    EXPECT_EQ(r->items[0].title, "second write");
    EXPECT_EQ(r->cursor, "2026-03-01 10:00:00");
}

TEST(ReadSource, RefusedRowsAndCompanies) {
    TestSource src;
    const FieldSet fields = {"id", "name", "write_date", "company_id"};
    // The row without an id also has the newest date, so a cursor that took it into account would
    // jump to September.
    ScriptedApi api([](const ScriptedApi::Call&) -> OdooResult<Json> {
        return Json::parse(R"([
            {"id":1,"name":"A","write_date":"2026-03-01 10:00:00","company_id":[3,"Acme SL"]},
            {"name":"no id","write_date":"2026-09-09 09:09:09"},
            {"id":2,"name":"B","write_date":"2026-03-01 11:00:00","company_id":false}])");
    });
    // The manifest dates are mere fillers: with no cursor both records are read whatever their
    // date. The final cursor therefore has to come from the rows returned, not from the manifest.
    auto r = read_source(api, src, kCtx, {}, input_of({{1, "x"}, {2, "y"}}, std::nullopt, nullptr, &fields));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->items.size(), 2u);
    EXPECT_EQ(r->items[0].company, (Many2one{3, "Acme SL"}));
    // Odoo sends false for an empty company, which must become no value and not an error.
    EXPECT_EQ(r->items[1].company, std::nullopt);
    ASSERT_EQ(r->row_errors.size(), 1u);
    EXPECT_EQ(r->row_errors[0].message, "fila de x.doc sin id");
    EXPECT_EQ(r->cursor, "2026-03-01 11:00:00");  // the refused row moves nothing

    // A model without the company field: one line per read, no company asked for.
    const FieldSet no_company = {"id", "name", "write_date"};
    // Must exist before the read it observes, as the line is logged during that read.
    test::LogCapture log;
    ScriptedApi api2(server({{1, "2026-03-01 10:00:00"}}));
    ASSERT_TRUE(read_source(api2, src, kCtx, {},
                            input_of({{1, "2026-03-01 10:00:00"}}, std::nullopt, nullptr, &no_company)));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{
                  "[sync] x.doc no tiene `company_id` en esta base: sus filas van sin compañía"});
    EXPECT_EQ(api2.calls[0].kwargs["fields"], Json({"id", "name", "write_date"}));
}

// Here the company is not on the row itself but on the record it points to through res_model and
// res_id. read_source groups these by model and asks each model once for the companies.
TEST(ReadSource, RelatedCompaniesSkipModelsWithoutCompany) {
    TestSource src;
    src.related_company = true;
    src.company = std::nullopt;
    auto handler = [](const ScriptedApi::Call& c) -> OdooResult<Json> {
        if (c.model == "x.doc")
            return Json::parse(R"([
                {"id":1,"name":"A","write_date":"2026-03-01 10:00:00","res_model":"sale.order","res_id":7},
                {"id":2,"name":"B","write_date":"2026-03-01 10:00:00","res_model":"note.note","res_id":8},
                {"id":3,"name":"C","write_date":"2026-03-01 10:00:00","res_model":"sale.order","res_id":0}])");
        // active_test false makes Odoo return archived records too; without it a row attached to
        // an archived record would lose its company.
        EXPECT_EQ(c.kwargs["context"], Json({{"active_test", false}}));
        if (c.model == "sale.order") return Json::parse(R"([{"id":7,"company_id":[2,"Acme FR"]}])");
        // This is how Odoo reports a field the model does not have. It must leave those rows
        // without a company and not fail the whole read.
        OdooError e =
            odoo_error(ErrorKind::upstream_error, "Invalid field 'company_id' on model 'note.note'");
        return std::unexpected(e);
    };
    const std::map<std::int64_t, std::string> rows = {
        {1, "2026-03-01 10:00:00"}, {2, "2026-03-01 10:00:00"}, {3, "2026-03-01 10:00:00"}};
    test::LogCapture log;
    ScriptedApi api(handler);
    auto r = read_source(api, src, kCtx, {}, input_of(rows, std::nullopt, nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->items[0].company, (Many2one{2, "Acme FR"}));
    EXPECT_EQ(r->items[1].company, std::nullopt);
    // Two sale.order rows lead to one lookup, and the one with res_id 0 points at no record.
    EXPECT_EQ(r->calls, 4u);  // manifest, read, note.note, sale.order (in name order)
    EXPECT_EQ(api.calls[1].model, "note.note");
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[sync] note.note no tiene company_id: sus actividades van sin compañía"});

    // The same server later: note.note is not asked again.
    ScriptedApi again(handler);
    // The api object is new but the context is the same, so what was learnt about note.note has to
    // outlive the first read. That leaves the x.doc read and the sale.order lookup.
    auto r2 = read_source(again, src, kCtx, {}, input_of(rows, std::nullopt, nullptr));
    ASSERT_TRUE(r2);
    EXPECT_EQ(again.calls.size(), 2u);
    EXPECT_EQ(again.calls[1].model, "sale.order");
}

TEST(ReadSource, LastActivity) {
    TestSource src;
    src.with_activity = true;
    ReadSettings settings;
    // Three ids in batches of 2 give two read_group calls, first for ids 1 and 2, then for id 3.
    settings.activity_batch = 2;
    const std::map<std::int64_t, std::string> rows = {
        {1, "2026-03-01 10:00:00"}, {2, "2026-03-01 10:00:00"}, {3, "2026-03-01 10:00:00"}};
    auto handler = [&](const ScriptedApi::Call& c) -> OdooResult<Json> {
        // Reads of the documents go to the shared server; what follows handles only the grouped
        // query on messages.
        if (c.model == "x.doc") return server(rows)(c);
        EXPECT_EQ(c.method, "read_group");
        EXPECT_EQ(c.kwargs, Json({{"lazy", false}}));
        EXPECT_EQ(c.args.at(1), Json({"date:max"}));
        EXPECT_EQ(c.args.at(2), Json({"res_id"}));
        // Covers the shapes a group can take: the date under "date" or under "date:max", the id
        // bare or as an [id, name] pair, and false when there is no date. The same three groups
        // answer both batches.
        return Json::parse(R"([
            {"res_id":1,"date":"2026-03-01 10:00:00"},
            {"res_id":[2,"B"],"date:max":"2026-03-05 23:30:00"},
            {"res_id":3,"date":false}])");
    };
    ScriptedApi api(handler);
    auto r = read_source(api, src, kCtx, settings, input_of(rows, std::nullopt, nullptr));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->calls, 4u);  // manifest, read, two batches
    EXPECT_EQ(asked_ids(api.calls[0]), (std::vector<std::int64_t>{1, 2, 3}));
    // The first batch, limited to this model and its two ids. Notifications are left out so that
    // automatic messages do not count as activity.
    EXPECT_EQ(
        api.calls[1].args.at(0),
        Json::parse(R"([["model","=","x.doc"],["res_id","in",[1,2]],["message_type","!=","notification"]])"));
    EXPECT_EQ(r->items[0].last_activity, std::nullopt);  // the parser set none; the same date keeps it
    // 23:30 UTC on the 5th is 00:30 on the 6th in Madrid, so the date shown moves to the next day.
    EXPECT_EQ(r->items[1].last_activity, "2026-03-06T00:30:00+01:00");
    EXPECT_EQ(r->items[2].last_activity, std::nullopt);

    ScriptedApi broken([&](const ScriptedApi::Call& c) -> OdooResult<Json> {
        if (c.model == "x.doc") return server(rows)(c);
        // An object where a list is expected. The whole read must fail; returning items without
        // their activity would hide the problem.
        return Json::object();
    });
    auto failed = read_source(broken, src, kCtx, settings, input_of(rows, std::nullopt, nullptr));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "[upstream_error] read_group no devolvio una lista (mail.message)");
}

}  // namespace
}  // namespace qv
