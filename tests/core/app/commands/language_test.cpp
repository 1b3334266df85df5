#include <gtest/gtest.h>

#include <optional>

#include "core/app/commands/app_host.h"
#include "core/app/commands/language.h"
#include "platform/doubles.h"

namespace qv::commands {
namespace {

TEST(LanguageTest, SystemTakesTheFirstSpanishOrEnglishBase) {
    struct Case {
        std::vector<std::string> system;
        Language expected;
        bool supported;
    };
    const std::vector<Case> cases = {
        {{"fr-FR", "en-GB"}, Language::en, true},
        {{"es_419"}, Language::es, true},
        {{"de-DE"}, Language::en, false},
        {{"ES-mx"}, Language::es, true},
        {{"esp"}, Language::en, false},
        {{}, Language::en, false},
        {{"fr", "es", "en"}, Language::es, true},
        // The forms a Linux desktop reports: codeset and modifier are not part of the language.
        {{"es_ES.UTF-8"}, Language::es, true},
        {{"es.UTF-8"}, Language::es, true},
        {{"de_DE.UTF-8", "en_US@euro"}, Language::en, true},
        {{"es@valencia"}, Language::es, true},
        {{"C.UTF-8"}, Language::en, false},
        {{"C", "POSIX"}, Language::en, false},
        {{"C.UTF-8", "es"}, Language::es, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_language(LanguagePreference::system, c.system), c.expected)
            << ::testing::PrintToString(c.system);
        ConfigState config;
        EXPECT_EQ(language_state(config, c.system).at("system_supported"), c.supported)
            << ::testing::PrintToString(c.system);
    }
    EXPECT_EQ(resolve_language(LanguagePreference::es, {"en"}), Language::es);
    EXPECT_EQ(resolve_language(LanguagePreference::en, {"es"}), Language::en);
}

TEST(AppHostTest, AnswersFromTheSettingsOnEveryCall) {
    ConfigState config;
    platform::FakeOpener opener;
    platform::FakeEvents events;
    std::vector<std::string> languages = {"es_ES.UTF-8"};
    ShellAppHost host(config, opener, events, [&] { return languages; });

    EXPECT_FALSE(host.has_instances());
    config.lock()->instances.push_back(InstanceConfig{.instance = "abc", .base_url = "https://a.example"});
    EXPECT_TRUE(host.has_instances());
    ASSERT_TRUE(host.instance("abc"));
    EXPECT_EQ(host.instance("abc")->base_url, "https://a.example");
    EXPECT_FALSE(host.instance("ABC"));  // exact comparison

    EXPECT_EQ(host.language(), "es");
    config.lock()->language = LanguagePreference::en;
    EXPECT_EQ(host.language(), "en");

    host.emit_sync_hint();
    EXPECT_EQ(events.emitted_names(), std::vector<std::string>{"sync:hint"});

    EXPECT_TRUE(host.open_url("https://a.example/odoo"));
    for (const char* url : {"file:///etc/passwd", "javascript:alert(1)", "sh -c reboot", "https:/x"})
        EXPECT_FALSE(host.open_url(url)) << url;
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://a.example/odoo"});
}

}  // namespace
}  // namespace qv::commands
