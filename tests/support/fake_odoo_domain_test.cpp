/*
 * Checks evaluate_domain by running search domains, written as JSON text, against a small fixed
 * set of project records and comparing which tasks come back. The fixture builds the records and
 * keeps their ids under short keys, since ids are known only after creation. A test turns the keys
 * in its domain text into ids, evaluates the domain inside with_store, then turns the resulting id
 * set back into keys. Tables of cases cover matching and malformed input, and a separate test
 * covers the active_test argument.
 */
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "tests/support/fake_odoo.h"

namespace qv::fake {
namespace {

// Five tasks: t4 is archived, t5 is a sub-task of t1; p3 is a contact of the company p1.
class DomainTest : public ::testing::Test {
  protected:
    // Records are created in dependency order, because ids[...] on a key not yet stored would
    // insert a zero id rather than fail. A new task here can change many expected strings below,
    // and it also has to be added to the key list in names_of.
    void SetUp() override {
        install_project(odoo);
        install_activities(odoo);
        ids["p1"] = odoo.create("res.partner", {{"name", "Acme Corp"}, {"is_company", true}});
        ids["p2"] = odoo.create("res.partner", {{"name", "Beta"}});
        ids["p3"] = odoo.create("res.partner", {{"name", "Acme Sub"}, {"parent_id", ids["p1"]}});
        ids["ana"] = odoo.add_user({.login = "ana", .api_key = "k1"});
        ids["ben"] = odoo.add_user({.login = "ben", .api_key = "k2"});
        // s1 leaves fold unset, and the cases on stage_id.fold expect it to match false, so an
        // unset boolean reads as false.
        ids["s1"] = odoo.create("project.task.type", {{"name", "New"}, {"sequence", 1}});
        ids["s2"] = odoo.create("project.task.type", {{"name", "Done"}, {"sequence", 2}, {"fold", true}});
        ids["pr"] = odoo.create("project.project", {{"name", "Website"}});
        // The noon deadline puts t1 strictly inside 10 March, which lets the date-only comparisons
        // tell the start of a day from its end.
        ids["t1"] = odoo.create("project.task", {{"name", "Write spec"},
                                                 {"stage_id", ids["s1"]},
                                                 {"user_ids", {ids["ana"]}},
                                                 {"priority", "1"},
                                                 {"date_deadline", "2026-03-10 12:00:00"},
                                                 {"partner_id", ids["p1"]},
                                                 {"allocated_hours", 5.0},
                                                 {"project_id", ids["pr"]}});
        // The upper-case SPEC separates like from ilike. The partner is the contact p3, so t2 is
        // reached from p1 only through the hierarchy or a dotted path.
        ids["t2"] = odoo.create("project.task", {{"name", "Review SPEC"},
                                                 {"stage_id", ids["s2"]},
                                                 {"user_ids", {ids["ana"], ids["ben"]}},
                                                 {"priority", "0"},
                                                 {"partner_id", ids["p3"]},
                                                 {"project_id", ids["pr"]}});
        // t3 has no stage, users, partner or project, which makes it the record that shows how
        // operators treat empty values. Its priority is unset too, yet the cases expect it to
        // match "0".
        ids["t3"] =
            odoo.create("project.task", {{"name", "Deploy"}, {"date_deadline", "2026-03-11 08:00:00"}});
        // t4 shares stage s1 with t1 and has the earliest deadline, so a search that failed to
        // hide archived tasks would return an extra t4 in the stage and "<" cases.
        ids["t4"] = odoo.create("project.task", {{"name", "Old task"},
                                                 {"active", false},
                                                 {"stage_id", ids["s1"]},
                                                 {"user_ids", {ids["ben"]}},
                                                 {"date_deadline", "2026-03-09 00:00:00"}});
        // The name holds a literal % next to a literal _, which the escaped patterns need in order
        // to match here and nowhere else.
        ids["t5"] = odoo.create("project.task", {{"name", "100%_done"},
                                                 {"stage_id", ids["s2"]},
                                                 {"user_ids", {ids["ben"]}},
                                                 {"priority", "1"},
                                                 {"parent_id", ids["t1"]}});
        // activities: one on t3, a done (archived) one on t2, one on a partner whose id is t1's
        odoo.create("mail.activity", {{"res_model", "project.task"},
                                      {"res_id", ids["t3"]},
                                      {"user_id", ids["ana"]},
                                      {"date_deadline", "2026-03-01"}});
        odoo.create("mail.activity", {{"res_model", "project.task"},
                                      {"res_id", ids["t2"]},
                                      {"user_id", ids["ana"]},
                                      {"date_deadline", "2026-03-01"},
                                      {"active", false}});
        // Keeps t1 out of the activity_ids results only if the lookup compares res_model as well
        // as res_id.
        odoo.create("mail.activity", {{"res_model", "res.partner"},
                                      {"res_id", ids["t1"]},
                                      {"user_id", ids["ana"]},
                                      {"date_deadline", "2026-03-01"}});
    }

    // "@t1" in a domain's text stands for that record's id.
    Json domain(const std::string& text) {
        // The word boundary stops a key from matching the start of a longer one: with a key t1,
        // the text @t10 stays untouched. A key absent from ids is left as @key, which is not valid
        // JSON outside a string.
        std::string out = text;
        for (const auto& [key, id] : ids)
            out = std::regex_replace(out, std::regex("@" + key + "\\b"), std::to_string(id));
        return Json::parse(out);
    }

    // Walks a fixed key list instead of the set, so the output order does not depend on id values.
    // Ids that belong to none of the five tasks are dropped silently and will not show up in a
    // comparison.
    std::string names_of(const std::set<Id>& found) {
        std::string out;
        for (const char* key : {"t1", "t2", "t3", "t4", "t5"})
            if (found.contains(ids[key])) out += std::string(out.empty() ? "" : " ") + key;
        return out;
    }

    // GoogleTest constructs a new fixture for each test, so neither the store nor the ids carry
    // over from one test to another.
    FakeOdoo odoo;
    std::map<std::string, Id> ids;
};

struct Case {
    // JSON text that may hold @key placeholders; it must go through domain() before evaluation.
    const char* domain;
    // Space-separated in the order t1 to t5, exactly as names_of builds it; an empty string means
    // no task matches.
    const char* expected;  // task keys, in order
};

// Negative operators keep empty values: partner_id != p1 returns t2, t3 and t5, though t3 and t5
// have no partner. Adding false to a "not in" list removes them, leaving t2. A dotted path instead
// needs a related record, so stage_id.fold != true gives t1 alone, while "not any" with fold =
// true also returns t3, which has no stage.
TEST_F(DomainTest, TermsFollowOdooSemantics) {
    // For dates, "<" 2026-03-11 excludes t3 at 08:00 that day, while "<=" 2026-03-10 includes t1
    // at noon. In patterns, the raw text 100\\% becomes 100\% once JSON is parsed, and that
    // backslash makes the percent literal. Naming an archived id does not reveal it: id in [t1,
    // t4] gives t1. Activities follow the same rule inside "any", yet activity_ids != false still
    // counts the archived one on t2.
    const Case cases[] = {
        {R"([])", "t1 t2 t3 t5"},
        {R"([[1, "=", 1]])", "t1 t2 t3 t5"},
        {R"([[0, "=", 1]])", ""},
        // equality, and false as the empty value
        {R"([["name", "=", "Deploy"]])", "t3"},
        {R"([["name", "!=", "Deploy"]])", "t1 t2 t5"},
        {R"([["name", "<>", "Deploy"]])", "t1 t2 t5"},
        {R"([["stage_id", "=", false]])", "t3"},
        {R"([["stage_id", "!=", false]])", "t1 t2 t5"},
        {R"([["partner_id", "!=", @p1]])", "t2 t3 t5"},
        {R"([["date_deadline", "=", false]])", "t2 t5"},
        {R"([["partner_id", "=?", false]])", "t1 t2 t3 t5"},
        {R"([["partner_id", "=?", @p1]])", "t1"},
        // ordering operators; a date against a datetime field covers the whole day
        {R"([["date_deadline", "<", "2026-03-11"]])", "t1"},
        {R"([["date_deadline", ">", "2026-03-10"]])", "t3"},
        {R"([["date_deadline", "<=", "2026-03-10"]])", "t1"},
        {R"([["date_deadline", ">=", "2026-03-10 12:00:00"]])", "t1 t3"},
        {R"([["allocated_hours", ">", 1]])", "t1"},
        {R"([["id", "<=", @t2]])", "t1 t2"},
        // sets, with false standing for the empty value
        {R"([["priority", "in", ["1"]]])", "t1 t5"},
        {R"([["priority", "not in", ["1"]]])", "t2 t3"},
        {R"([["partner_id", "in", [@p1, false]]])", "t1 t3 t5"},
        {R"([["partner_id", "not in", [@p1]]])", "t2 t3 t5"},
        {R"([["partner_id", "not in", [@p1, false]]])", "t2"},
        {R"([["partner_id", "in", []]])", ""},
        {R"([["id", "in", [@t1, @t4]]])", "t1"},
        // patterns: like is case-sensitive, % and _ are wildcards, a backslash escapes them
        {R"([["name", "like", "spec"]])", "t1"},
        {R"([["name", "ilike", "spec"]])", "t1 t2"},
        {R"([["name", "not ilike", "spec"]])", "t3 t5"},
        {R"([["name", "=like", "Dep%"]])", "t3"},
        {R"([["name", "=ilike", "dep%"]])", "t3"},
        {R"([["name", "=like", "Deplo_"]])", "t3"},
        {R"([["name", "like", "100\\%"]])", "t5"},
        {R"([["name", "like", "\\%\\_"]])", "t5"},
        {R"([["name", "ilike", ""]])", "t1 t2 t3 t5"},
        {R"([["partner_id", "ilike", "acme"]])", "t1 t2"},
        {R"([["partner_id", "not ilike", "acme"]])", "t3 t5"},
        {R"([["stage_id", "=", "Done"]])", "t2 t5"},
        // prefix operators and the implicit and
        {R"(["|", ["stage_id", "=", false], ["priority", "=", "1"]])", "t1 t3 t5"},
        {R"(["!", ["priority", "=", "1"]])", "t2 t3"},
        {R"(["!", "|", ["priority", "=", "1"], ["stage_id", "=", false]])", "t2"},
        {R"(["&", "|", ["name", "ilike", "spec"], ["name", "=", "Deploy"], ["priority", "=", "0"]])",
         "t2 t3"},
        {R"([["priority", "=", "1"], "|", ["stage_id.fold", "=", true], ["partner_id", "=", false]])", "t5"},
        {R"([["priority", "=", "0"], ["name", "ilike", "e"]])", "t2 t3"},
        // dotted paths search the comodel: a task without a stage matches neither fold value
        {R"([["stage_id.fold", "=", true]])", "t2 t5"},
        {R"([["stage_id.fold", "=", false]])", "t1"},
        {R"([["stage_id.fold", "!=", true]])", "t1"},
        {R"([["partner_id.parent_id.name", "=", "Acme Corp"]])", "t2"},
        {R"([["user_ids.login", "=", "ben"]])", "t2 t5"},
        {R"([["project_id.name", "ilike", "web"]])", "t1 t2"},
        // any / not any
        {R"([["user_ids", "any", [["login", "=", "ana"]]]])", "t1 t2"},
        {R"([["user_ids", "not any", [["login", "=", "ana"]]]])", "t3 t5"},
        {R"([["stage_id", "any", [["fold", "=", false]]]])", "t1"},
        {R"([["stage_id", "not any", [["fold", "=", true]]]])", "t1 t3"},
        {R"([["child_ids", "any", [["name", "ilike", "done"]]]])", "t1"},
        {R"([["activity_ids", "any", [["user_id", "=", @ana]]]])", "t3"},
        {R"([["activity_ids", "any", [["user_id", "=", @ana], ["active", "=", false]]]])", "t2"},
        {R"([["activity_ids", "!=", false]])", "t2 t3"},
        // relations by id
        {R"([["user_ids", "=", false]])", "t3"},
        {R"([["user_ids", "!=", false]])", "t1 t2 t5"},
        {R"([["user_ids", "in", [@ben]]])", "t2 t5"},
        {R"([["user_ids", "not in", [@ben]]])", "t1 t3"},
        {R"([["user_ids", "!=", @ana]])", "t3 t5"},
        {R"([["child_ids", "=", false]])", "t2 t3 t5"},
        {R"([["partner_id", "=", @p3]])", "t2"},
        // hierarchies
        {R"([["partner_id", "child_of", @p1]])", "t1 t2"},
        {R"([["partner_id", "parent_of", @p1]])", "t1"},
        {R"([["id", "child_of", @t1]])", "t1 t5"},
        // archived records show when the domain speaks of `active`
        {R"([["active", "=", false]])", "t4"},
        {R"([["active", "in", [true, false]]])", "t1 t2 t3 t4 t5"},
    };
    for (const auto& c : cases) {
        // Leaves active_test at its default, which hides t4 unless the domain itself mentions
        // active.
        auto found =
            odoo.with_store([&](Store& s) { return evaluate_domain(s, "project.task", domain(c.domain)); });
        // Must stay an ASSERT: it ends the test before an error result is dereferenced below. The
        // domain text identifies the failing row.
        ASSERT_TRUE(found) << c.domain << ": " << found.error().message;
        // A mismatch is recorded and the loop goes on, so one run reports all the rows that
        // differ.
        EXPECT_EQ(names_of(*found), c.expected) << c.domain;
    }
}

// The domain names only the stage, so active_test alone decides the outcome: s1 holds t1 and the
// archived t4, and t4 appears only when the flag is false.
TEST_F(DomainTest, ActiveTestFalseShowsArchivedRecords) {
    auto store_search = [&](bool active_test) {
        return odoo.with_store([&](Store& s) {
            return evaluate_domain(s, "project.task", domain(R"([["stage_id", "=", @s1]])"), active_test);
        });
    };
    EXPECT_EQ(names_of(store_search(true).value()), "t1");
    EXPECT_EQ(names_of(store_search(false).value()), "t1 t4");
}

// Covers three kinds of failure: an unknown or untraversable field path, a badly formed leaf, and
// a broken overall structure, such as "|" with one operand or an object in place of a list. For
// name.first the message quotes the whole path, not just the part that fails.
TEST_F(DomainTest, MalformedDomainsAreValueErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {R"([["nope", "=", 1]])", "Invalid field project.task.nope in leaf"},
        {R"([["name.first", "=", 1]])", "Invalid field project.task.name.first in leaf"},
        {R"([["name", "~", 1]])", "Invalid leaf"},
        {R"([["name", "="]])", "Invalid leaf"},
        {R"(["|", ["name", "=", "x"]])", "Invalid domain"},
        {R"(["^", ["name", "=", "x"], ["name", "=", "y"]])", "Invalid domain"},
        {R"({"name": "x"})", "Invalid domain"},
    };
    for (const auto& [text, message] : cases) {
        auto found =
            odoo.with_store([&](Store& s) { return evaluate_domain(s, "project.task", domain(text)); });
        // Guards the reads of error() below, which need a failed result.
        ASSERT_FALSE(found) << text;
        EXPECT_EQ(found.error().name, "builtins.ValueError") << text;
        // Compares only the start of the message, so the table can leave out whatever detail
        // follows it.
        EXPECT_TRUE(found.error().message.starts_with(message)) << text << ": " << found.error().message;
    }
}

}  // namespace
}  // namespace qv::fake
