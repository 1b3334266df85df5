/*
 * Pins down the tray's text without an App or a tray: which label wins for a preset, a TrayLine
 * and a language, how it is cut to sixteen characters, and how the application's name is joined to
 * it. tray_labels returns its live text already cut, so a long title comes out shortened.
 */
#include <gtest/gtest.h>

#include "client/lib/language.h"
#include "client/lib/tray.h"

namespace qv::client {
namespace {

// The limit includes the ellipsis: a longer text keeps its first 15 characters, loses trailing
// spaces and middle dots, then gets "…". In the second case the 15 are "Cierre de mes ·", which
// trims to "Cierre de mes".
TEST(TrayTextTest, LongTextsAreCutToSixteenCharacters) {
    EXPECT_EQ(fit_tray_text("Reunión de planificación · 8 min"), "Reunión de plan…");
    EXPECT_EQ(fit_tray_text("Cierre de mes · 8 min"), "Cierre de mes…");
    EXPECT_EQ(fit_tray_text("dieciséis letras"), "dieciséis letras");
}

// One line is changed step by step, so the later expectations also rest on the fields set before
// them.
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
    // The full text would be "Cierre de mes · 8 min", 21 characters, so the minutes are lost in
    // the cut.
    line.next = {{"Cierre de mes", 8}};
    EXPECT_EQ(tray_labels(TrayPreset::live, line, true), "Cierre de mes…");
    line.timer_text = "0:42";
    EXPECT_EQ(tray_labels(TrayPreset::glyph, line, true), "▶ 0:42");
}

// "ñ" takes two bytes in UTF-8, so a cut by bytes would come too early or split a character.
TEST(TrayTextTest, FittingCountsCharactersNotBytes) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Revisar · 8 min", "Revisar · 8 min"},       // 15
        {"Revisarl · 8 min", "Revisarl · 8 min"},     // exactly 16: unchanged
        {"Revisarlo · 8 min", "Revisarlo · 8 m…"},    // 17
        {"ñññññññññññññññññ", "ñññññññññññññññ…"},    // 17 two-byte characters
        {"Cierre de mes · 8 min", "Cierre de mes…"},  // space, dot and space dropped
        {"abcdefghijklmn ·· x", "abcdefghijklmn…"},   // every trailing dot and space
        {"▶ 12345678901234567", "▶ 1234567890123…"},
    };
    for (const auto& [text, fitted] : cases) EXPECT_EQ(fit_tray_text(text), fitted) << text;
}

// Timer first, then the missing connection, then the preset.
TEST(TrayTextTest, TheLabelsPrecedence) {
    // The fields are, in order, the next entry with its minutes, the timer text, the overdue count
    // and whether a connection is configured.
    const TrayLine nothing{};
    const TrayLine timer{std::pair("Cierre", 8), "12 min", 4, false};
    const TrayLine unconfigured{std::pair("Cierre", 8), std::nullopt, 4, false};
    const TrayLine next{std::pair("Cierre", 8), std::nullopt, 4, true};
    const TrayLine overdue3{std::nullopt, std::nullopt, 3, true};
    const TrayLine clear{std::nullopt, std::nullopt, 0, true};
    struct Case {
        TrayPreset preset;
        // A reference, so the lines must be named objects that outlive the table.
        const TrayLine& line;
        bool english;
        std::string text;
    };
    const Case cases[] = {
        {TrayPreset::glyph, timer, true, "▶ 12 min"},
        {TrayPreset::live, timer, false, "▶ 12 min"},
        {TrayPreset::counter, nothing, true, "Connect"},
        {TrayPreset::glyph, unconfigured, false, "Conectar"},
        {TrayPreset::live, unconfigured, true, "Connect"},
        {TrayPreset::counter, next, true, "4"},
        {TrayPreset::counter, clear, true, ""},
        {TrayPreset::glyph, next, true, ""},
        {TrayPreset::live, next, false, "Cierre · 8 min"},
        {TrayPreset::live, overdue3, false, "3 vencidos"},
        {TrayPreset::live, overdue3, true, "3 overdue"},
        {TrayPreset::live, clear, true, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tray_labels(c.preset, c.line, c.english), c.text) << c.text;
}

// An empty label gives the bare name, with no dash before it.
TEST(TrayTextTest, TheTooltipNamesTheApplication) {
    EXPECT_EQ(tray_identifier_text(""), "Quorvalen for Odoo");
    EXPECT_EQ(tray_identifier_text("3"), "3 — Quorvalen for Odoo");
}

}  // namespace
}  // namespace qv::client
