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

}  // namespace
}  // namespace qv::client
