/*
 * Tests two JSON readers that part ways on repeated keys: the strict one refuses them with an
 * error naming the key, the other keeps each occurrence as a member. The table runs both over the
 * same texts, and the second test looks at what a kept repeat looks like to the caller.
 */
#include "core/common/json_strict.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// Both readers over the same texts: they differ only on a key given twice.
TEST(JsonStrict, RepeatedKeysRefusedOrKept) {
    struct Case {
        std::string name;
        std::string text;
        // A star in either error column means that some error is expected but its text is not
        // checked.
        std::string strict_error;  // empty: the strict reader reads it as the other does
        std::string kept_error;    // empty: it reads
    } cases[] = {
        {"no repeat", R"({"a":{"b":[1,{"c":null}]},"d":"e"})", "", ""},
        {"repeat at the top", R"({"a":1,"a":2})", "duplicate field `a`", ""},
        {"repeat deep inside", R"({"a":[{"b":{"p":1,"p":2}}]})", "duplicate field `p`", ""},
        {"same key in sibling objects", R"([{"a":1},{"a":2}])", "", ""},
        {"syntax error", R"({"a":1,})", "*", "*"},
        {"text after the value", "{} x", "*", "*"},
        {"past the depth bound", R"({"a":)" + std::string(300, '[') + std::string(300, ']') + "}",
         "nested deeper than 256 levels", "nested deeper than 256 levels"},
    };
    // The depth case has 300 arrays inside one object, 301 levels, so both readers stop at 256.
    // Sibling objects may share a key, since repeats count within one object.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto strict = parse_json_strict(c.text);
        const auto kept = parse_json_keeping_repeats(c.text);
        if (c.kept_error.empty()) {
            ASSERT_TRUE(kept) << kept.error().text();
        } else {
            ASSERT_FALSE(kept);
            if (c.kept_error != "*") {
                EXPECT_EQ(kept.error().text(), c.kept_error);
            }
        }
        // This branch dereferences kept as well, so a row with no strict error must have no kept
        // error either.
        if (c.strict_error.empty()) {
            ASSERT_TRUE(strict) << strict.error().text();
            EXPECT_EQ(*strict, *kept);
            EXPECT_EQ(strict->dump(), kept->dump());
        } else {
            ASSERT_FALSE(strict);
            if (c.strict_error != "*") {
                EXPECT_EQ(strict.error().text(), c.strict_error);
            }
        }
    }
}

TEST(JsonStrict, ARepeatedKeyStaysAsASecondMemberInTextOrder) {
    const auto kept = parse_json_keeping_repeats(R"({"p":1,"q":{"r":true,"r":false},"p":"two"})");
    ASSERT_TRUE(kept) << kept.error().text();
    std::vector<std::string> keys;
    // Iteration visits both p members, in the order of the text.
    for (const auto& [key, value] : kept->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"p", "q", "p"}));
    // Looking up a repeated key finds the first value, 1, not the later "two". Code that needs the
    // others has to iterate.
    EXPECT_EQ(kept->at("p"), 1);
    EXPECT_EQ(kept->at("q").size(), 2u);
    EXPECT_EQ(kept->dump(), R"({"p":1,"q":{"r":true,"r":false},"p":"two"})");
}

}  // namespace
}  // namespace qv
