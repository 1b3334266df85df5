/*
 * Checks how the application settings are read, written, loaded at startup and saved from shared
 * memory. parse_settings() and write_settings() are tested on text alone: a single bad value fails
 * the whole parse. load_settings_at_startup() is tested as the tolerant path, which keeps what it
 * can, copies the file beside and publishes a notice of what was set aside. The ConfigState tests
 * then cover saving, with failures, concurrent saves and rollback. The last group updates one
 * connection and expects memory, file and cache to agree afterwards, whether the update succeeds
 * or fails.
 */
#include "core/app/settings/settings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <variant>

#include "core/app/cache/cache.h"
#include "core/app/cache/db.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

using test::LogCapture;
using test::read_file;
using test::TempDir;
using test::write_file;

InstanceConfig record(std::string id, std::string monogram) {
    InstanceConfig c;
    c.instance = std::move(id);
    c.base_url = "https://" + c.instance + ".example.com";
    c.db = "prod";
    c.login = "ana@example.com";
    c.monogram = std::move(monogram);
    return c;
}

// Must stay in step with SAMPLE_TEXT. The first record has most optional fields filled and the
// second has them unset, so one text shows both forms. planner_pos is left unset to show a null
// pair next to two written ones.
StoredSettings sample() {
    StoredSettings s;
    InstanceConfig a = record("inst-1", "EX");
    a.uid = 7;
    a.color = 3;
    a.label = "Producción";
    a.seguimiento = FollowSettings{true, {5, 9}, false, false};
    a.fuentes_encendidas = {"sign"};
    s.instances = {a, record("inst-2", "B")};
    s.language = LanguagePreference::en;
    s.panel_pinned = true;
    s.panel_position = Pair{100.0, 40.0};
    s.planner_size = Pair{1280.5, 0.1};
    s.last_instance = "inst-1";
    s.orden_rio = OrdenRio::fecha;
    return s;
}

// The writer's form of sample(), byte for byte.
constexpr std::string_view SAMPLE_TEXT = R"({
  "instances": [
    {
      "instance": "inst-1",
      "base_url": "https://inst-1.example.com",
      "db": "prod",
      "login": "ana@example.com",
      "uid": 7,
      "monogram": "EX",
      "color": 3,
      "label": "Producción",
      "company": null,
      "key_expires_at": null,
      "seguimiento": {
        "activo": true,
        "personas": [
          5,
          9
        ],
        "delegado": false,
        "sin_responsable": false
      },
      "fuentes_encendidas": [
        "sign"
      ]
    },
    {
      "instance": "inst-2",
      "base_url": "https://inst-2.example.com",
      "db": "prod",
      "login": "ana@example.com",
      "uid": null,
      "monogram": "B",
      "color": null,
      "label": null,
      "company": null,
      "key_expires_at": null,
      "seguimiento": {
        "activo": false,
        "personas": [],
        "delegado": false,
        "sin_responsable": false
      },
      "fuentes_encendidas": []
    }
  ],
  "language": "en",
  "panel_pinned": true,
  "panel_position": [
    100.0,
    40.0
  ],
  "planner_size": [
    1280.5,
    0.1
  ],
  "planner_pos": null,
  "last_instance": "inst-1",
  "orden_rio": "fecha"
})";

TEST(SettingsWriter, WritesTheExactFileForm) {
    auto text = write_settings(sample());
    ASSERT_TRUE(text) << text.error().text();
    // Indentation, key order and number form are all part of the comparison, and so is the end:
    // the text stops at the closing brace with no newline after it.
    EXPECT_EQ(*text, SAMPLE_TEXT);
}

// Starts from text, where the test before starts from memory. A field lost in reading shows up in
// the first comparison, and one lost or reshaped in writing shows up in the second.
TEST(SettingsWriter, RoundTripIsByteIdentical) {
    auto read = parse_settings(SAMPLE_TEXT);
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, sample());
    EXPECT_EQ(write_settings(*read).value(), SAMPLE_TEXT);
}

TEST(SettingsWriter, DefaultsAndIntegralPairs) {
    StoredSettings s;
    // Whole numbers are stored as doubles and written with a fraction, so 100 becomes 100.0. The
    // remaining fields stay unset to show that each default is written out and not omitted.
    s.panel_position = Pair{100, 40};
    EXPECT_EQ(write_settings(s).value(), R"({
  "instances": [],
  "language": "system",
  "panel_pinned": false,
  "panel_position": [
    100.0,
    40.0
  ],
  "planner_size": null,
  "planner_pos": null,
  "last_instance": null,
  "orden_rio": "urgencia"
})");
}

TEST(SettingsWriter, PairWithANumberThatIsNotFiniteIsWrittenAbsentSoTheFileStaysReadable) {
    StoredSettings s;
    // JSON has no form for NaN or infinity, and the reader refuses a null inside a pair. One bad
    // number therefore drops the whole pair: the valid 3.0 and 800.0 are given up with it.
    s.panel_position = Pair{std::numeric_limits<double>::quiet_NaN(), 3.0};
    s.planner_size = Pair{800.0, std::numeric_limits<double>::infinity()};
    auto text = write_settings(s);
    ASSERT_TRUE(text);
    auto back = parse_settings(*text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(back->panel_position, std::nullopt);
    EXPECT_EQ(back->planner_size, std::nullopt);
}

TEST(SettingsWriter, TextThatIsNotUtf8CannotBeSerialised) {
    StoredSettings s;
    // The byte 0xff cannot occur anywhere in UTF-8. The failure has to come back as an error
    // result and not as an exception that leaves write_settings().
    s.last_instance = std::string("\xff\xfe");
    auto text = write_settings(s);
    ASSERT_FALSE(text);
    EXPECT_TRUE(text.error().text().starts_with("no se pudo serializar la configuración: "))
        << text.error().text();
}

struct ReadCase {
    std::string name;
    std::string text;
    // The settings read, or the reader's message; nullopt: a syntax error of the JSON reader.
    std::variant<StoredSettings, std::string, std::nullopt_t> outcome;
};

// Starts from the defaults and not from sample(), so a row shows that keys absent from its text
// keep their default values.
StoredSettings settings_with(auto change) {
    StoredSettings s;
    change(s);
    return s;
}

TEST(SettingsReader, TableOfInputs) {
    // A complete record with the shortest possible values, reused in several rows. one_read is its
    // expected form, with the three fields that record() would fill differently put right.
    const std::string one = R"({"instance":"i","base_url":"u","db":"d","login":"l","monogram":"M"})";
    InstanceConfig one_read = record("i", "M");
    one_read.base_url = "u";
    one_read.db = "d";
    one_read.login = "l";
    // Errors carry the path to the value, built from the outside in: "instances[0].seguimiento:
    // duplicate field `activo`". The depth limit counts the outer object too, so 255 arrays inside
    // it reach exactly 256 levels and pass. The row with 300,000 opening brackets has no closing
    // ones, so it also shows that the depth error is raised before the text is found to be
    // incomplete.
    const std::vector<ReadCase> cases = {
        {"empty object", "{}", StoredSettings{}},
        {"white space around", " \n\t{}\r\n ", StoredSettings{}},
        {"empty text", "", std::nullopt},
        {"text after the object", "{} x", std::nullopt},
        {"two objects", "{}{}", std::nullopt},
        {"an array", "[]", std::string("invalid type: sequence, expected struct StoredSettings")},
        {"null", "null", std::string("invalid type: null, expected struct StoredSettings")},
        {"language es", R"({"language":"es"})",
         settings_with([](auto& s) { s.language = LanguagePreference::es; })},
        {"language unknown", R"({"language":"fr"})",
         std::string("language: unknown variant `fr`, expected one of `system`, `es`, `en`")},
        {"language in capitals", R"({"language":"EN"})",
         std::string("language: unknown variant `EN`, expected one of `system`, `es`, `en`")},
        {"language null", R"({"language":null})",
         std::string("language: invalid type: null, expected a string")},
        {"orden_rio capitalised", R"({"orden_rio":"Fecha"})",
         std::string("orden_rio: unknown variant `Fecha`, expected one of `urgencia`, `fecha`")},
        {"orden_rio fecha", R"({"orden_rio":"fecha"})",
         settings_with([](auto& s) { s.orden_rio = OrdenRio::fecha; })},
        {"panel_pinned null", R"({"panel_pinned":null})",
         std::string("panel_pinned: invalid type: null, expected a boolean")},
        {"panel_pinned as 1", R"({"panel_pinned":1})",
         std::string("panel_pinned: invalid type: integer `1`, expected a boolean")},
        {"integer pair", R"({"panel_position":[100,40]})", settings_with([](auto& s) {
             s.panel_position = Pair{100.0, 40.0};
         })},
        {"pair of one", R"({"panel_position":[100]})",
         std::string("panel_position: invalid length 1, expected an array of two numbers")},
        {"pair of three", R"({"planner_size":[1,2,3]})",
         std::string("planner_size: invalid length 3, expected an array of two numbers")},
        {"pair with a text", R"({"planner_pos":["1",2]})",
         std::string("planner_pos[0]: invalid type: string \"1\", expected a number")},
        {"pair with a null", R"({"planner_pos":[1,null]})",
         std::string("planner_pos[1]: invalid type: null, expected a number")},
        {"pair as an object", R"({"planner_pos":{"x":1,"y":2}})",
         std::string("planner_pos: invalid type: map, expected an array of two numbers or null")},
        {"last_instance a number", R"({"last_instance":3})",
         std::string("last_instance: invalid type: integer `3`, expected a string or null")},
        {"unknown keys skipped", R"({"tray":{"preset":"x"},"version":[1,{"a":null}]})", StoredSettings{}},
        // Only the objects the reader reads refuse a key given twice: a skipped value is skipped
        // whole, so the connections still load.
        {"key twice inside a skipped value", R"({"instances":[)" + one + R"(],"tray":{"p":1,"p":2}})",
         settings_with([&](auto& s) { s.instances = {one_read}; })},
        {"key twice deep inside a skipped value", R"({"tray":[{"a":{"p":1,"p":2}}],"language":"en"})",
         settings_with([](auto& s) { s.language = LanguagePreference::en; })},
        {"key twice inside a record's skipped value",
         R"({"instances":[{"instance":"i","base_url":"u","db":"d","login":"l","monogram":"M","x":{"p":1,"p":2}}]})",
         settings_with([&](auto& s) { s.instances = {one_read}; })},
        {"key twice inside a skipped value of seguimiento",
         R"({"instances":[{"instance":"i","base_url":"u","db":"d","login":"l","monogram":"M",)"
         R"("seguimiento":{"activo":true,"x":{"p":1,"p":2}}}]})",
         settings_with([&](auto& s) {
             // The repeated key p sits inside the skipped x, so the record still loads and activo,
             // which stands next to it, still takes effect.
             s.instances = {one_read};
             s.instances[0].seguimiento.activo = true;
         })},
        {"skipped key given twice", R"({"tray":1,"tray":2})", std::string("duplicate field `tray`")},
        {"a skipped value nested past the bound", R"({"tray":)" + std::string(300'000, '[') + "}",
         std::string("nested deeper than 256 levels")},
        {"a skipped value just within the bound",
         R"({"tray":)" + std::string(255, '[') + std::string(255, ']') + "}", StoredSettings{}},
        {"unknown key with a plain value", R"({"tray_preset":"counter","language":"en"})",
         settings_with([](auto& s) { s.language = LanguagePreference::en; })},
        {"key given twice", R"({"language":"es","language":"en"})",
         std::string("duplicate field `language`")},
        {"instances null", R"({"instances":null})",
         std::string("instances: invalid type: null, expected a sequence of instances")},
        {"instances an object", R"({"instances":{}})",
         std::string("instances: invalid type: map, expected a sequence of instances")},
        {"one record without monogram",
         R"({"language":"en","instances":[)" + one +
             R"(,{"instance":"j","base_url":"u","db":"d","login":"l"}]})",
         std::string("instances[1]: missing field `monogram`")},
        {"record in array form of nine", R"({"instances":[["i","u","d","l",null,"M",null,null,null]]})",
         std::string("instances[0]: invalid length 9, expected 10 to 12 elements")},
        {"record with a key twice", R"({"instances":[{"instance":"i","instance":"j"}]})",
         std::string("instances[0]: duplicate field `instance`")},
        {"record with a skipped key twice",
         R"({"instances":[{"instance":"i","base_url":"u","db":"d","login":"l","monogram":"M","x":1,"x":1}]})",
         std::string("instances[0]: duplicate field `x`")},
        {"seguimiento with a key twice",
         R"({"instances":[{"instance":"i","base_url":"u","db":"d","login":"l","monogram":"M",)"
         R"("seguimiento":{"activo":true,"activo":false}}]})",
         std::string("instances[0].seguimiento: duplicate field `activo`")},
        {"record with a follow-up array",
         R"({"instances":[["i","u","d","l",null,"M",null,null,null,null,[true,[3]]]]})",
         settings_with([](auto& s) {
             // The text gives eleven of the twelve positions and two of the four follow-up values.
             // What is left off at the end of either array keeps its default.
             s.instances = {record("i", "M")};
             s.instances[0].base_url = "u";
             s.instances[0].db = "d";
             s.instances[0].login = "l";
             s.instances[0].seguimiento = FollowSettings{true, {3}, false, false};
         })},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = parse_settings(c.text);
        // Exactly one branch applies to a row: full equality for settings, exact text for the
        // reader's own messages, and a looser check for syntax errors.
        if (const auto* want = std::get_if<StoredSettings>(&c.outcome)) {
            ASSERT_TRUE(got) << got.error().text();
            EXPECT_EQ(*got, *want);
        } else if (const auto* message = std::get_if<std::string>(&c.outcome)) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().text(), *message);
        } else {
            ASSERT_FALSE(got);
            // Matches a fragment because the full wording of a syntax error belongs to the JSON
            // library.
            EXPECT_NE(got.error().text().find("parse error"), std::string::npos) << got.error().text();
        }
    }
}

TEST(SettingsReader, SkippedKeysAreGoneAfterTheNextWrite) {
    auto read = parse_settings(R"({"tray_preset":"counter","panel_pinned":true})");
    ASSERT_TRUE(read);
    // Unknown keys are accepted on reading but not remembered, so saving after a plain parse
    // removes them from the file.
    EXPECT_EQ(write_settings(*read)->find("tray_preset"), std::string::npos);
}

TEST(SettingsReader, AnOlderFilesUpdaterAddressAndKeyLoadButAreNeitherKeptNorWritten) {
    // Files written before the feed and its key became the program's own still load whole.
    for (
        const char* text :
        {R"({"orden_rio":"fecha","update_endpoint":"https://evil.example/{{target}}","update_public_key":"RWQ"})",
         R"({"orden_rio":"fecha","update_endpoint":7,"update_public_key":null})"}) {
        // The second text gives the two old keys a number and a null. It loads as well, which
        // shows that their values are not checked for type.
        auto read = parse_settings(text);
        ASSERT_TRUE(read) << text << ": " << read.error().text();
        EXPECT_EQ(read->orden_rio, OrdenRio::fecha) << text;
        // The shared prefix "update_" catches either key with one search.
        EXPECT_EQ(write_settings(*read)->find("update_"), std::string::npos) << text;
    }
}

// ---- the file ----

const auto T0 = sys_days{year{2026} / 12 / 14} + hours{15} + minutes{4} + seconds{5};

// The folder is captured by value because the supplier is called later, at each save, when the
// argument may be gone. Tests that depend on the time in a copy's name pass their own clock.
ConfigState state_in(const fs::path& dir, const Clock& clock = system_clock()) {
    return ConfigState([dir]() -> Result<fs::path> { return dir; }, clock);
}

TEST(ConfigPath, CreatesTheMissingFolderPrivately) {
    TempDir tmp;
    // Two missing levels, so the parents have to be created as well. The permission check applies
    // to the innermost folder.
    const fs::path dir = tmp.path() / "a" / "b";
    auto path = config_path(dir);
    ASSERT_TRUE(path) << path.error().text();
    EXPECT_EQ(*path, dir / "instances.json");
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST(ConfigPath, Errors) {
    TempDir tmp;
    // A failed folder lookup is passed through with its reason after a fixed prefix, and nothing
    // is created.
    EXPECT_EQ(config_path(fail("no HOME")).error().text(), "sin directorio de configuración: no HOME");
    write_file(tmp.path() / "file", "x");
    // A path below a regular file cannot become a folder, which forces the creation error without
    // relying on permissions.
    const fs::path under_file = tmp.path() / "file" / "dir";
    EXPECT_EQ(config_path(under_file).error().text(),
              "no se pudo crear " + under_file.string() + ": Not a directory");
}

TEST(LoadSettings, NoPathGivesDefaultsSilently) {
    LogCapture log;
    // With no path there is no file to name in a message, so startup stays silent. A known path
    // with no file behind it logs one line instead, as the next test shows.
    EXPECT_EQ(load_settings_at_startup(fail("sin directorio")), StoredSettings{});
    EXPECT_TRUE(log.lines().empty());
}

TEST(LoadSettings, MissingFile) {
    TempDir tmp;
    LogCapture log;
    const auto path = tmp.path() / "instances.json";
    EXPECT_EQ(load_settings_at_startup(path), StoredSettings{});
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[config] sin configuración previa en " + path.string()});
}

TEST(LoadSettings, ReadsAndCountsInstances) {
    TempDir tmp;
    const auto path = tmp.path() / "instances.json";
    // Written before the capture starts, so the single line compared below comes from the load
    // alone.
    write_file(path, SAMPLE_TEXT);
    LogCapture log;
    EXPECT_EQ(load_settings_at_startup(path), sample());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[config] 2 instancia(s) cargada(s)"});
}

TEST(LoadSettings, TextThatIsNotUtf8IsAReadFailure) {
    TempDir tmp;
    const auto path = tmp.path() / "instances.json";
    // The byte 0xc3 opens a two-byte UTF-8 sequence, but 0x28 is "(" and not a continuation byte.
    // The JSON structure around it is intact, so the failure is one of encoding.
    write_file(path, "{\"last_instance\":\"\xc3\x28\"}");
    LogCapture log;
    // Nothing is salvaged from a file that is not valid UTF-8: the result is the plain defaults,
    // and the notice below is marked whole.
    EXPECT_EQ(load_settings_at_startup(path), StoredSettings{});
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ(log.lines()[0],
              "[config] no se pudo leer " + path.string() + ": stream did not contain valid UTF-8");
    // Kept beside as it was.
    ASSERT_TRUE(settings_set_aside());
    EXPECT_TRUE(settings_set_aside()->whole);
    ASSERT_TRUE(settings_set_aside()->copy);
    // Comparing the two files shows both that the copy is exact and that loading left the original
    // in place.
    EXPECT_EQ(read_file(*settings_set_aside()->copy), read_file(path));
}

// One value this version cannot read hides nothing else: it keeps its default, a record that does
// not read is left out alone, and the file as it was is copied beside at once, where the pages say
// it is. A key of no use to this version is no loss and sets nothing aside.
TEST(LoadSettings, WhatCannotBeReadIsSetAsideAloneAndTheFileKeptBeside) {
    const std::string good = R"({"instance":"i","base_url":"u","db":"d","login":"l","monogram":"AC"})";
    // aside is the notice shown to the user and want builds the settings in memory. They are
    // checked separately because the notice names what was lost, while left_out in the settings
    // keeps the raw JSON of it.
    struct Case {
        const char* name;
        std::string text;
        std::vector<SetAside> aside;
        std::function<void(StoredSettings&)> want;  // on top of the defaults
    };
    const std::vector<Case> cases = {
        {"a language a newer version wrote",
         R"({"language":"fr","panel_pinned":true,"instances":[)" + good + "]}",
         {{"language"}},
         [](StoredSettings& s) {
             s.panel_pinned = true;
             s.instances = {record("i", "AC")};
             s.instances[0].base_url = "u";
             s.instances[0].db = "d";
             s.instances[0].login = "l";
             // The refused value is kept as it stood in the file, while language itself stays at
             // its default.
             s.left_out.values = {{"language", "fr"}};
         }},
        {"one record of the wrong shape",
         R"({"language":"en","instances":[{"instance":"x","base_url":"u","db":"d","login":"l","label":"Casa"},)" +
             good + "]}",
         {{"instances", 0, "Casa"}},
         [](StoredSettings& s) {
             s.language = LanguagePreference::en;
             // The good record was second in the file but becomes the first in memory, since the
             // refused one takes up no place in the list.
             s.instances = {record("i", "AC")};
             s.instances[0].base_url = "u";
             s.instances[0].db = "d";
             s.instances[0].login = "l";
             // Index 0 is the position in the file's list, not in the list that was loaded. The
             // refused record is kept whole, including the label that the notice uses as its name.
             s.left_out.records = {
                 {0, Json::parse(R"({"instance":"x","base_url":"u","db":"d","login":"l","label":"Casa"})")}};
         }},
        {"a repeated key: the first stands",
         R"({"orden_rio":"fecha","orden_rio":"urgencia"})",
         {{"orden_rio"}},
         [](StoredSettings& s) {
             s.orden_rio = OrdenRio::fecha;
             // The first value sets the field and the second goes to left_out. The true flag tells
             // a repeated key from a value that could not be read.
             s.left_out.values = {{"orden_rio", "urgencia", true}};
         }},
        {"no list of accounts",
         R"({"instances":5,"panel_pinned":true})",
         {{"instances"}},
         [](StoredSettings& s) {
             s.panel_pinned = true;
             // The value 5 is not a list, so it is set aside as a single value with no record
             // index, and the other keys are still read.
             s.left_out.values = {{"instances", 5}};
         }},
        {"a key of no use to this version",
         R"({"tray_preset":"counter","panel_pinned":true})",
         {},
         [](StoredSettings& s) { s.panel_pinned = true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        // A new folder and a fixed clock for each row make the copy's name predictable: 15:04:05
        // on 14 December 2026 gives 20261214T150405Z.
        ManualClock clock(T0);
        const auto path = tmp.path() / "instances.json";
        write_file(path, c.text);
        StoredSettings want;
        c.want(want);
        LogCapture log;
        EXPECT_EQ(load_settings_at_startup(path, clock), want);
        // The notice is fetched without naming a load, so it must reflect the latest one. The last
        // row depends on this: it expects no notice although the four rows before it each left
        // one.
        const auto notice = settings_set_aside();
        const auto copy = tmp.path() / "instances.json.unreadable-20261214T150405Z";
        if (c.aside.empty()) {
            EXPECT_FALSE(notice);
            EXPECT_FALSE(fs::exists(copy));
            // Nothing was lost in this row, so there is no notice, copy or log line to inspect.
            continue;
        }
        ASSERT_TRUE(notice);
        // False because single values were refused while the rest of the file was read, unlike a
        // file that fails as a unit.
        EXPECT_FALSE(notice->whole);
        EXPECT_EQ(notice->what, c.aside);
        EXPECT_EQ(notice->copy, copy);
        EXPECT_EQ(read_file(copy), c.text);
        // Loading must not rewrite the file. It still holds the refused value until a save
        // replaces it.
        EXPECT_EQ(read_file(path), c.text);
        ASSERT_FALSE(log.lines().empty());
        EXPECT_TRUE(log.lines()[0].find("se deja aparte") != std::string::npos) << log.lines()[0];
    }
}

TEST(SaveConfig, UnreadableFileIsKeptBesideBeforeTheFirstSave) {
    TempDir tmp;
    ManualClock clock(T0);
    const auto path = tmp.path() / "instances.json";
    // The object is cut off after a comma and does not parse at all, so no part of it can be kept
    // and the whole file counts as unreadable.
    const std::string broken = R"({"instances":[{"instance":"i","base_url":"u","db":"d","login":"l"}],)";
    write_file(path, broken);
    auto state = state_in(tmp.path(), clock);
    const auto backup = tmp.path() / "instances.json.unreadable-20261214T150405Z";
    {
        // The capture has its own scope so that its lines stay apart from those of the save
        // further down.
        LogCapture log;
        state.replace(load_settings_at_startup(path, clock));
        // Copied at once: the pages name the copy.
        EXPECT_EQ(log.lines().back(), "[config] " + path.string() +
                                          " no se pudo leer entero al arrancar; se guarda una copia en " +
                                          backup.string());
    }
    ASSERT_TRUE(settings_set_aside());
    EXPECT_TRUE(settings_set_aside()->whole);
    EXPECT_EQ(settings_set_aside()->copy, backup);
    state.replace(sample());
    {
        LogCapture log;
        ASSERT_TRUE(save_config(state));
        // The copy was made during loading, so the save has nothing left to preserve and logs
        // nothing.
        EXPECT_TRUE(log.lines().empty());
    }
    // Checked after the save: the copy still has the broken text although the original has been
    // overwritten.
    EXPECT_EQ(read_file(backup), broken);
    EXPECT_EQ(read_file(path), SAMPLE_TEXT);

    // Only the first save keeps a copy.
    clock.advance(minutes{1});
    state.replace(StoredSettings{});
    LogCapture log;
    ASSERT_TRUE(save_config(state));
    EXPECT_TRUE(log.lines().empty());
    // Two entries: the settings file and one copy. The clock moved on a minute, so a second copy
    // would have been named 20261214T150505Z and would show up as a third entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 2);
}

TEST(SaveConfig, AReadableStartKeepsNoCopy) {
    TempDir tmp;
    // An empty object is readable and means defaults, so it must not be treated like a damaged
    // file.
    write_file(tmp.path() / "instances.json", "{}");
    auto state = state_in(tmp.path());
    {
        LogCapture log;
        state.replace(load_settings_at_startup(tmp.path() / "instances.json"));
    }
    state.replace(sample());
    ASSERT_TRUE(save_config(state));
    // The settings file alone: neither a copy nor a temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(SaveConfig, WritesTheWholeFilePrivatelyAndLeavesMemoryAlone) {
    TempDir tmp;
    // The folder "data" does not exist yet, so the save has to create it first.
    auto state = state_in(tmp.path() / "data");
    state.replace(sample());
    ASSERT_TRUE(save_config(state));
    const auto path = tmp.path() / "data" / "instances.json";
    EXPECT_EQ(read_file(path), SAMPLE_TEXT);
    // Read and write for the owner and nothing for others, checked on the finished file and not on
    // its folder.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(state.copy(), sample());
}

TEST(SaveConfig, FailedWriteNamesThePathAndLeavesNoTemporaryFile) {
    TempDir tmp;
    // A folder at the target path makes the final step fail whatever the user's permissions are.
    fs::create_directories(tmp.path() / "instances.json");  // a folder where the file belongs
    auto state = state_in(tmp.path());
    state.replace(sample());
    auto saved = save_config(state);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(),
              "no se pudo escribir " + (tmp.path() / "instances.json").string() + ": Is a directory");
    // The one entry is that folder, so the temporary file was removed after the failure.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

TEST(SaveConfig, WithoutDataFolder) {
    ConfigState state([]() -> Result<fs::path> { return fail("XDG_DATA_HOME vacío"); });
    // Changing memory needs no folder. The supplier's error appears at the save, behind the usual
    // prefix.
    state.replace(sample());
    EXPECT_EQ(save_config(state).error().text(), "sin directorio de configuración: XDG_DATA_HOME vacío");
}

TEST(SaveConfig, ConcurrentSavesLeaveOneWholeCopyOfWhatMemoryHolds) {
    TempDir tmp;
    auto state = state_in(tmp.path());
    std::vector<StoredSettings> copies;
    for (int i = 0; i < 6; ++i) {
        StoredSettings s = sample();
        // Copy i gets 40 * i extra records, so the six copies hold 2, 42, 82, 122, 162 and 202.
        // The clear differences in length make a mixed or cut-off file unlikely to match any of
        // them.
        for (int k = 0; k < 40 * i; ++k) s.instances.push_back(record("extra-" + std::to_string(k), "X"));
        copies.push_back(std::move(s));
    }
    std::vector<std::thread> threads;
    for (const auto& copy : copies) {
        // Each thread refers to an element of copies. The vector is complete before the first
        // thread starts and must not grow while they run, or the references would dangle.
        threads.emplace_back([&state, &copy] {
            for (int round = 0; round < 5; ++round) {
                state.replace(copy);
                // Here ASSERT leaves just this thread's function. The other threads go on, and the
                // join below still works.
                ASSERT_TRUE(save_config(state));
            }
        });
    }
    for (auto& t : threads) t.join();
    auto back = parse_settings(read_file(tmp.path() / "instances.json"));
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_NE(std::find(copies.begin(), copies.end(), *back), copies.end());
    // Whichever change came last, the last save wrote it.
    EXPECT_EQ(*back, state.copy());
    // After thirty saves just the settings file remains, so no temporary file was left by any
    // thread.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);
}

// A failed save puts back what the file holds, but never over a change made while it ran.
TEST(SetAndSave, AFailedSaveGoesBackOnlyWhenNothingChangedMeanwhile) {
    TempDir tmp;
    bool fails = false;
    std::optional<Pair> meanwhile;
    ConfigState* self = nullptr;
    // The folder supplier doubles as a hook that runs in the middle of a save, after the new value
    // is in memory. It takes the state's lock itself, so it must be called while that lock is
    // free; with an ordinary mutex held it would hang.
    ConfigState state([&]() -> Result<fs::path> {
        if (meanwhile) self->lock()->panel_position = meanwhile;
        if (fails) return fail("sin carpeta");
        return tmp.path();
    });
    // The supplier refers to the state being constructed, so the pointer is set afterwards. It is
    // read only when meanwhile has a value, which happens later in the test.
    self = &state;
    ASSERT_TRUE(set_and_save(state, &StoredSettings::panel_position, Pair{1, 2}));
    EXPECT_EQ(read_file(tmp.path() / "instances.json"), *write_settings(state.copy()));

    fails = true;
    auto saved = set_and_save(state, &StoredSettings::panel_position, Pair{3, 4});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().text(), "sin directorio de configuración: sin carpeta");
    // Memory held {3, 4} when the save failed and returns to {1, 2}, the value still in the file.
    EXPECT_EQ(state.copy().panel_position, (Pair{1, 2}));

    meanwhile = Pair{7, 8};
    // The call stores {5, 6}, the supplier replaces it with {7, 8} and then fails. The rollback
    // finds a value that is not its own and leaves it, where restoring {1, 2} would lose the other
    // change.
    EXPECT_FALSE(set_and_save(state, &StoredSettings::panel_position, Pair{5, 6}));
    EXPECT_EQ(state.copy().panel_position, (Pair{7, 8}));
}

// ---- update_instance ----

class UpdateInstance : public ::testing::Test {
  protected:
    // Prepares the same three records in memory and in the cache, but writes no settings file.
    // They differ in what can name them: the first has a label, the second just a company and the
    // third neither. The messages about a taken monogram rely on that difference.
    void SetUp() override {
        auto conn = db::open_cache(tmp.path());
        ASSERT_TRUE(conn) << conn.error().text();
        cache = std::make_unique<Cache>(std::move(*conn));
        StoredSettings s;
        InstanceConfig a = record("inst-a", "AA");
        a.label = "Casa";
        InstanceConfig b = record("inst-b", "BB");
        b.company = "Empresa B";
        InstanceConfig c = record("inst-c", "CC");
        s.instances = {a, b, c};
        state.replace(s);
        // The lock is held until the end of SetUp and must be released before the tests run,
        // because cache_row() and the update itself use the same cache.
        auto locked = cache->lock();
        for (const auto& r : s.instances) {
            ASSERT_TRUE(db::upsert_instance_row(
                locked.conn(), {r.instance, "", r.base_url, r.db, r.login, r.monogram, std::nullopt, "UTC"}));
        }
    }

    std::pair<std::string, std::optional<std::int64_t>> cache_row(const std::string& id) {
        auto locked = cache->lock();
        auto stmt = locked->prepare("SELECT monogram, color FROM instances WHERE id = ?1");
        // EXPECT is used because ASSERT cannot appear in a function that returns a value.
        EXPECT_TRUE(stmt && stmt->bind_all(id) && stmt->step().value_or(false));
        // The fallbacks "?" and -1 mark a failed read, so they cannot be mistaken for a row's
        // content. A colour that is NULL in the database comes back as nullopt.
        return {stmt->text(0).value_or("?"), stmt->opt_int64(1).value_or(-1)};
    }

    // The order matters: state needs the path of tmp when it is initialised, and cache is
    // destroyed before tmp, so the database is closed before its folder goes.
    TempDir tmp;
    ConfigState state = state_in(tmp.path());
    std::unique_ptr<Cache> cache;
};

TEST_F(UpdateInstance, StoresTrimmedUpperCaseMonogramColourAndLabelInSettingsFileAndCache) {
    // The monogram is trimmed before its length counts: six characters come in and three remain.
    // "ÑAB" takes four bytes in UTF-8, so the limit of three is one of letters, and the
    // upper-casing has to handle more than ASCII.
    ASSERT_TRUE(apply_instance_update(state, *cache, "inst-c", "  ñab ", 4, std::string("  Oficina ")));
    const InstanceConfig c = state.copy().instances[2];
    EXPECT_EQ(c.monogram, "ÑAB");
    EXPECT_EQ(c.color, 4);
    EXPECT_EQ(c.label, "Oficina");
    // Reads the file back and compares it with all of memory, so the update must also leave the
    // other two records as they were.
    EXPECT_EQ(parse_settings(read_file(tmp.path() / "instances.json")).value(), state.copy());
    EXPECT_EQ(cache_row("inst-c"), std::make_pair(std::string("ÑAB"), std::optional<std::int64_t>(4)));

    // Colour 0 and a blank label both clear.
    ASSERT_TRUE(apply_instance_update(state, *cache, "inst-c", "ÑAB", 0, std::string("   ")));
    // Zero means "no colour" in an update and is stored as unset. The settings reader by contrast
    // keeps a 0 it finds in a file.
    EXPECT_EQ(state.copy().instances[2].color, std::nullopt);
    EXPECT_EQ(state.copy().instances[2].label, std::nullopt);
    EXPECT_EQ(cache_row("inst-c").second, std::nullopt);
}

TEST_F(UpdateInstance, RejectionsChangeNothing) {
    struct Case {
        std::string instance;
        std::string monogram;
        std::optional<std::uint8_t> color;
        Error error;
    };
    const std::vector<Case> cases = {
        {"inst-c", "   ", std::nullopt, {"Las siglas no pueden quedar vacías.", ErrorCode::monogram_empty}},
        {"inst-c",
         "abcd",
         std::nullopt,
         {"Las siglas son de tres letras como mucho.", ErrorCode::monogram_too_long}},
        {"inst-c",
         "XY",
         12,
         {"color fuera de la paleta: 12", ErrorCode::colour_unknown, Json{{"colour", 12}}}},
        {"inst-c",
         "aa",
         std::nullopt,
         {"«AA» ya son las siglas de Casa.", ErrorCode::monogram_taken,
          Json{{"monogram", "AA"}, {"name", "Casa"}}}},
        {"inst-c",
         "bb",
         std::nullopt,
         {"«BB» ya son las siglas de Empresa B.", ErrorCode::monogram_taken,
          Json{{"monogram", "BB"}, {"name", "Empresa B"}}}},
        {"inst-a",
         "cc",
         std::nullopt,
         {"«CC» ya son las siglas de https://inst-c.example.com.", ErrorCode::monogram_taken,
          Json{{"monogram", "CC"}, {"name", "https://inst-c.example.com"}}}},
        {"inst-zz", "ZZ", std::nullopt, {"Esa conexión ya no está.", ErrorCode::connection_gone}},
    };
    const StoredSettings before = state.copy();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.monogram);
        auto result = apply_instance_update(state, *cache, c.instance, c.monogram, c.color, std::nullopt);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), c.error.text());
        // Names are compared in place of the codes, so a mismatch prints as readable text.
        EXPECT_EQ(error_code_name(result.error().code), error_code_name(c.error.code));
        EXPECT_EQ(result.error().params, c.error.params);
    }
    EXPECT_EQ(state.copy(), before);
    // SetUp wrote no file, so its absence proves that none of the rejected updates got as far as
    // saving.
    EXPECT_FALSE(fs::exists(tmp.path() / "instances.json"));
    EXPECT_EQ(cache_row("inst-c").first, "CC");
}

TEST_F(UpdateInstance, KeepingItsOwnMonogramIsNoClash) {
    // "aa" becomes "AA", which this record already holds. The search for a clash has to leave out
    // the record being changed, or editing just a colour would be refused.
    EXPECT_TRUE(apply_instance_update(state, *cache, "inst-a", "aa", 2, std::nullopt));
}

TEST_F(UpdateInstance, FailedSaveLeavesMemoryAndTheCacheAsTheFile) {
    // A second state with the same settings whose folder lookup fails, used with the working
    // cache. The update passes validation and breaks at the save.
    ConfigState broken([]() -> Result<fs::path> { return fail("sin carpeta"); });
    broken.replace(state.copy());
    auto result = apply_instance_update(broken, *cache, "inst-b", "xyz", 5, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "sin directorio de configuración: sin carpeta");
    EXPECT_EQ(broken.copy().instances[1].monogram, "BB");
    // Compares the whole record, so the colour 5 has to be taken back along with the monogram.
    EXPECT_EQ(broken.copy().instances[1], state.copy().instances[1]);
    // The cache could have accepted the change, but it must match the settings, so a failed save
    // may not leave "XYZ" in its row.
    EXPECT_EQ(cache_row("inst-b").first, "BB");
}

}  // namespace
}  // namespace qv
