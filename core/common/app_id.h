// The application's identifiers, fixed at build time.
//
// APP_ID names the data folder ($XDG_DATA_HOME/<APP_ID>), the single-instance D-Bus name and the
// runtime folder of the tray icons. PREVIOUS_APP_ID is the identifier of earlier builds: its data
// folder, a sibling of the current one, is moved into place at start-up.
#pragma once

#include <string_view>

namespace qv {

inline constexpr std::string_view APP_ID = "io.quorvalen.Odoo";
inline constexpr std::string_view PREVIOUS_APP_ID = "io.quorvalen.odoo-tray";
inline constexpr std::string_view APP_NAME = "Quorvalen for Odoo";
// The running version, compared with the update feed's: the project's version in the top
// CMakeLists.txt, the one place it is written.
#ifndef QV_APP_VERSION
#error "QV_APP_VERSION comes from the build (CMakeLists.txt's project version)"
#endif
inline constexpr std::string_view APP_VERSION = QV_APP_VERSION;

}  // namespace qv
