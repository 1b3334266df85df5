/*
 * Checks that one connection record is read from JSON and written back without loss. A table of
 * texts goes through the strict parser and then the record reader, and each outcome is compared
 * with a whole expected record or with the exact error text. The writer is compared with one
 * literal compact text, and its output is then sent through the same read path. The builders
 * minimal() and full() supply the expected records for both directions, so their values have to
 * agree with the literals in the texts.
 */
#include "core/app/settings/instance_config.h"

#include <gtest/gtest.h>

#include <variant>

#include "core/common/json_strict.h"

namespace qv {
namespace {

// Spliced unescaped into object and array texts, so it must hold no quote, backslash or control
// character.
const std::string ID = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";

// The record that MIN_KEYS plus a monogram of "EX" must produce. Fields not set here keep their
// defaults, which is why the row with explicit nulls expects this same record.
InstanceConfig minimal() {
    InstanceConfig c;
    c.instance = ID;
    c.base_url = "https://erp.example.com";
    c.db = "prod";
    c.login = "ana@example.com";
    c.monogram = "EX";
    return c;
}

// Gives a value to each field that minimal() leaves at its default. The row "array of twelve"
// spells out the same values by position, so a change here needs the same change there.
InstanceConfig full() {
    InstanceConfig c = minimal();
    c.uid = 7;
    c.color = 3;
    c.label = "Producción";
    c.company = "Example SL";
    c.key_expires_at = "2027-01-31T00:00:00+01:00";
    c.seguimiento = FollowSettings{true, {5, 9}, false, true};
    c.fuentes_encendidas = {"opportunity", "receivable"};
    return c;
}

// Runs both stages as one. A parser failure returns before the record reader is called, so an
// expected message in the table may come from either stage.
Result<InstanceConfig> read(std::string_view text) {
    auto json = parse_json_strict(text);
    if (!json) return std::unexpected(json.error());
    return instance_config_from_json(*json);
}

// A fragment with no braces and no trailing comma: each row adds "{" before it and either "}" or a
// comma and more keys after it. The monogram is left out so that one row can test its absence. It
// uses ID, which must stay defined above it because globals in one source file are initialised
// from top to bottom.
const std::string MIN_KEYS =
    R"("instance":")" + ID +
    R"(","base_url":"https://erp.example.com","db":"prod","login":"ana@example.com")";

// The alternative held by outcome decides the check: a record demands success, a string demands
// failure.
struct Case {
    std::string name;
    std::string text;
    std::variant<InstanceConfig, std::string> outcome;  // the record, or the reader's message
};

// Applies a change to a fresh minimal record, so a row names just the field in which it differs.
InstanceConfig with(auto change) {
    InstanceConfig c = minimal();
    change(c);
    return c;
}

TEST(InstanceConfigReader, TableOfInputs) {
    // Ten values with the bracket left open, so rows can close it or append more. Appending
    // ",null" fills index 10, the eleventh place, which is where the error about seguimiento
    // points.
    const std::string arr10 =
        R"([")" + ID +
        R"(","https://erp.example.com","prod","ana@example.com",null,"EX",null,null,null,null)";
    // The numeric rows pin down the order of checks. A color of 2.5 fails as "expected i64" while
    // 256 fails as "expected u8", so being an integer is tested before the narrower range. 7.0 is
    // refused although its value is whole, and 9223372036854775808 is one above the largest i64. A
    // color of 12 is accepted here because the reader checks the u8 range and not a palette.
    const std::vector<Case> cases = {
        {"only required keys", "{" + MIN_KEYS + R"(,"monogram":"EX"})", minimal()},
        {"missing monogram", "{" + MIN_KEYS + "}", std::string("missing field `monogram`")},
        {"missing instance", R"({"base_url":"u","db":"d","login":"l","monogram":"M"})",
         std::string("missing field `instance`")},
        {"instance null", R"({"instance":null,"base_url":"u","db":"d","login":"l","monogram":"M"})",
         std::string("instance: invalid type: null, expected a string")},
        {"db a number", R"({"instance":"i","base_url":"u","db":5,"login":"l","monogram":"M"})",
         std::string("db: invalid type: integer `5`, expected a string")},
        {"optional nulls",
         "{" + MIN_KEYS +
             R"(,"monogram":"EX","uid":null,"color":null,"label":null,"company":null,)"
             R"("key_expires_at":null})",
         minimal()},
        {"uid with a fraction", "{" + MIN_KEYS + R"(,"monogram":"EX","uid":7.5})",
         std::string("uid: invalid type: floating point `7.5`, expected i64")},
        {"uid written 7.0", "{" + MIN_KEYS + R"(,"monogram":"EX","uid":7.0})",
         std::string("uid: invalid type: floating point `7.0`, expected i64")},
        {"uid beyond i64", "{" + MIN_KEYS + R"(,"monogram":"EX","uid":9223372036854775808})",
         std::string("uid: invalid value: integer `9223372036854775808`, expected i64")},
        {"negative uid", "{" + MIN_KEYS + R"(,"monogram":"EX","uid":-2})", with([](auto& c) { c.uid = -2; })},
        {"color 0 kept", "{" + MIN_KEYS + R"(,"monogram":"EX","color":0})",
         with([](auto& c) { c.color = 0; })},
        {"color 12 kept", "{" + MIN_KEYS + R"(,"monogram":"EX","color":12})",
         with([](auto& c) { c.color = 12; })},
        {"color 256", "{" + MIN_KEYS + R"(,"monogram":"EX","color":256})",
         std::string("color: invalid value: integer `256`, expected u8")},
        {"color -1", "{" + MIN_KEYS + R"(,"monogram":"EX","color":-1})",
         std::string("color: invalid value: integer `-1`, expected u8")},
        {"color 2.5", "{" + MIN_KEYS + R"(,"monogram":"EX","color":2.5})",
         std::string("color: invalid type: floating point `2.5`, expected i64")},
        {"label a boolean", "{" + MIN_KEYS + R"(,"monogram":"EX","label":true})",
         std::string("label: invalid type: boolean `true`, expected a string or null")},
        {"seguimiento null", "{" + MIN_KEYS + R"(,"monogram":"EX","seguimiento":null})",
         std::string("seguimiento: invalid type: null, expected struct FollowSettings")},
        {"fuentes null", "{" + MIN_KEYS + R"(,"monogram":"EX","fuentes_encendidas":null})",
         std::string("fuentes_encendidas: invalid type: null, expected a sequence of strings")},
        {"fuentes with a number", "{" + MIN_KEYS + R"(,"monogram":"EX","fuentes_encendidas":["sign",3]})",
         std::string("fuentes_encendidas[1]: invalid type: integer `3`, expected a string")},
        {"unknown keys skipped",
         "{" + MIN_KEYS + R"(,"monogram":"EX","future":{"a":[1,{"b":null}]},"x":null})", minimal()},
        {"repeated key", "{" + MIN_KEYS + R"(,"monogram":"EX","db":"other"})",
         std::string("duplicate field `db`")},
        {"seguimiento nested past the bound",
         "{" + MIN_KEYS + R"(,"monogram":"EX","seguimiento":)" + std::string(100'000, '[') +
             std::string(100'000, ']') + "}",
         std::string("nested deeper than 256 levels")},
        {"repeated key inside seguimiento",
         "{" + MIN_KEYS + R"(,"monogram":"EX","seguimiento":{"activo":true,"activo":false}})",
         std::string("duplicate field `activo`")},
        {"seguimiento object, partial and with a foreign key",
         "{" + MIN_KEYS + R"(,"monogram":"EX","seguimiento":{"personas":[4],"otro":1}})",
         with([](auto& c) { c.seguimiento.personas = {4}; })},
        {"seguimiento array, trailing values left off",
         "{" + MIN_KEYS + R"(,"monogram":"EX","seguimiento":[true]})",
         with([](auto& c) { c.seguimiento.activo = true; })},
        {"seguimiento array of five",
         "{" + MIN_KEYS + R"(,"monogram":"EX","seguimiento":[true,[],false,false,false]})",
         std::string("seguimiento: invalid length 5, expected at most 4 elements")},
        {"personas element with a fraction",
         "{" + MIN_KEYS + R"(,"monogram":"EX","seguimiento":{"personas":[3,1.0]}})",
         std::string("seguimiento.personas[1]: invalid type: floating point `1.0`, expected i64")},
        {"activo null", "{" + MIN_KEYS + R"(,"monogram":"EX","seguimiento":{"activo":null}})",
         std::string("seguimiento.activo: invalid type: null, expected a boolean")},
        {"array of ten", arr10 + "]", minimal()},
        {"array of nine",
         R"([")" + ID + R"(","https://erp.example.com","prod","ana@example.com",null,"EX",null,null,null])",
         std::string("invalid length 9, expected 10 to 12 elements")},
        {"array of twelve",
         R"([")" + ID +
             R"(","https://erp.example.com","prod","ana@example.com",7,"EX",3,"Producción",)"
             R"("Example SL","2027-01-31T00:00:00+01:00",[true,[5,9],false,true],)"
             R"(["opportunity","receivable"]])",
         full()},
        {"array of thirteen", arr10 + R"(,{},[],null])",
         std::string("invalid length 13, expected 10 to 12 elements")},
        {"array with a null seguimiento", arr10 + ",null]",
         std::string("[10]: invalid type: null, expected struct FollowSettings")},
        {"a number", "5", std::string("invalid type: integer `5`, expected struct InstanceConfig")},
        {"null", "null", std::string("invalid type: null, expected struct InstanceConfig")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = read(c.text);
        if (const auto* want = std::get_if<InstanceConfig>(&c.outcome)) {
            // ASSERT stops the whole test at this row, which keeps the dereference below from
            // touching a failed result. The rows after it are then not run.
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, *want);
        } else {
            ASSERT_FALSE(got);
            // The variant has two alternatives, so std::get cannot throw once get_if has ruled out
            // the record.
            EXPECT_EQ(got.error().text(), std::get<std::string>(c.outcome));
        }
    }
}

TEST(InstanceConfigWriter, CompactFormHasEveryKeyInOrderAndReadsBack) {
    // Comparing text and not parsed values fixes the key order, which is also the order of
    // positions in the array form. Unset optionals appear as null instead of being dropped, and
    // empty settings are written in full.
    EXPECT_EQ(
        Json(minimal()).dump(),
        R"({"instance":")" + ID +
            R"(","base_url":"https://erp.example.com","db":"prod","login":"ana@example.com","uid":null,)"
            R"("monogram":"EX","color":null,"label":null,"company":null,"key_expires_at":null,)"
            R"("seguimiento":{"activo":false,"personas":[],"delegado":false,"sin_responsable":false},)"
            R"("fuentes_encendidas":[]})");
    // The two records cover both states of the optional fields: null in the first, filled in the
    // second. The non-ASCII label in full() also has to survive the trip.
    for (const auto& config : {minimal(), full()}) {
        auto back = read(Json(config).dump());
        ASSERT_TRUE(back) << back.error().text();
        EXPECT_EQ(*back, config);
    }
}

}  // namespace
}  // namespace qv
