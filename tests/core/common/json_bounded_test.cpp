/*
 * Tests the JSON reader that limits nesting depth. A table gives each text with its bound and
 * either an expected error or none, and texts that read are compared with the library's own
 * parser. A last test pins how repeated keys are handled.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/common/json_bounded.h"

namespace qv {
namespace {

// Two levels give [[]], so the depth equals the argument.
std::string nested_arrays(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// Depth counts open arrays and objects together, and a scalar has depth 0. Siblings do not add up:
// [[1],[2],{"x":[3]}] is 3 deep. The unclosed text must report too_deep, not syntax, so the bound
// has to be applied while reading, before the missing brackets are noticed.
TEST(JsonBounded, DepthTable) {
    struct Case {
        std::string label;
        std::string text;
        std::size_t max_depth;
        std::optional<JsonReadError> error;  // none: it reads
    } cases[] = {
        {"scalar", "42", 0, std::nullopt},
        {"at the bound", nested_arrays(3), 3, std::nullopt},
        {"one past", nested_arrays(4), 3, JsonReadError::too_deep},
        {"objects count too", R"({"a":{"b":[1]}})", 3, std::nullopt},
        {"objects one past", R"({"a":{"b":[[1]]}})", 3, JsonReadError::too_deep},
        {"siblings do not add up", R"([[1],[2],{"x":[3]}])", 3, std::nullopt},
        {"default bound", nested_arrays(kMaxJsonDepth), kMaxJsonDepth, std::nullopt},
        {"a small hostile answer", R"({"result":)" + nested_arrays(300'000) + "}", kMaxJsonDepth,
         JsonReadError::too_deep},
        {"unclosed past the bound", std::string(300'000, '['), kMaxJsonDepth, JsonReadError::too_deep},
        {"not json", "<html>", kMaxJsonDepth, JsonReadError::syntax},
        {"trailing text", "[1] x", kMaxJsonDepth, JsonReadError::syntax},
        {"empty", "", kMaxJsonDepth, JsonReadError::syntax},
    };
    for (const auto& c : cases) {
        auto got = parse_json_bounded(c.text, c.max_depth);
        if (c.error) {
            ASSERT_FALSE(got) << c.label;
            EXPECT_EQ(got.error(), *c.error) << c.label;
        } else {
            ASSERT_TRUE(got) << c.label;
            // The library's parser runs just on texts within the bound, so the 300'000-level ones
            // do not reach it.
            EXPECT_EQ(*got, Json::parse(c.text)) << c.label;
        }
    }
}

TEST(JsonBounded, ReadsLikeTheLibraryOtherwise) {
    // A key given twice keeps its last value; key order is kept.
    auto got = parse_json_bounded(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(got);
    // b keeps its first position but takes its last value, 3.
    EXPECT_EQ(got->dump(), R"({"b":3,"a":2})");
}

}  // namespace
}  // namespace qv
