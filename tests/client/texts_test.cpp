#include <gtest/gtest.h>

#include "client/lib/language.h"
#include "client/lib/tray.h"

namespace qv::client {
namespace {

TEST(TrayTextTest, LongTextsAreCutToSixteenCharacters) {
    EXPECT_EQ(fit_tray_text("Reunión de planificación · 8 min"), "Reunión de plan…");
    EXPECT_EQ(fit_tray_text("Cierre de mes · 8 min"), "Cierre de mes…");
    EXPECT_EQ(fit_tray_text("dieciséis letras"), "dieciséis letras");
}

TEST(TrayTextTest, TheTextFollowsTimerConfigurationAndPreset) {
    TrayLine line;
    EXPECT_EQ(tray_labels(TrayPreset::counter, line, false), "Conectar");
    line.configured = true;
    EXPECT_EQ(tray_labels(TrayPreset::counter, line, true), "");
    line.overdue = 12;
    EXPECT_EQ(tray_labels(TrayPreset::counter, line, true), "12");
    EXPECT_EQ(tray_labels(TrayPreset::glyph, line, true), "");
    EXPECT_EQ(tray_labels(TrayPreset::live, line, false), "12 vencidos");
    line.overdue = 1;
    EXPECT_EQ(tray_labels(TrayPreset::live, line, false), "1 vencido");
    EXPECT_EQ(tray_labels(TrayPreset::live, line, true), "1 overdue");
    line.next = {{"Cierre de mes", 8}};
    EXPECT_EQ(tray_labels(TrayPreset::live, line, true), "Cierre de mes…");
    line.timer_text = "0:42";
    EXPECT_EQ(tray_labels(TrayPreset::glyph, line, true), "▶ 0:42");
}

TEST(TrayTextTest, TheTooltipNamesTheApplication) {
    EXPECT_EQ(tray_identifier_text(""), "Quorvalen for Odoo");
    EXPECT_EQ(tray_identifier_text("3"), "3 — Quorvalen for Odoo");
}

TEST(LanguageTest, SystemTakesTheFirstSpanishOrEnglishBase) {
    struct Case {
        std::vector<std::string> system;
        Language expected;
    };
    const std::vector<Case> cases = {
        {{"fr-FR", "en-GB"}, Language::en}, {{"es_419"}, Language::es}, {{"de-DE"}, Language::en},
        {{"ES-mx"}, Language::es},          {{"esp"}, Language::en},    {{}, Language::en},
        {{"fr", "es", "en"}, Language::es},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resolve_language(LanguagePreference::system, c.system), c.expected)
            << ::testing::PrintToString(c.system);
    }
    EXPECT_EQ(resolve_language(LanguagePreference::es, {"en"}), Language::es);
    EXPECT_EQ(resolve_language(LanguagePreference::en, {"es"}), Language::en);
}

}  // namespace
}  // namespace qv::client
