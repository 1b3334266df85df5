// Where the windows go: pure arithmetic over the monitors the shell reports. Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/windows.h"

namespace qv::client {

using LogicalPair = std::array<double, 2>;

inline constexpr double CAPTURE_WIDTH = 560;
inline constexpr double CAPTURE_HEIGHT = 168;
// The page asks for at most 300 more; far more than that only pushes the window off the screen.
inline constexpr double CAPTURE_MAX_EXTRA = 1000;
inline constexpr double PLANNER_MIN_NOTED_WIDTH = 320;
inline constexpr double PLANNER_MIN_NOTED_HEIGHT = 240;

// Rounds halves away from zero and saturates to 32 bits; not-a-number gives 0.
std::int32_t round_to_pixel(double value);

// The panel's outer top-left corner (physical pixels) on `monitor`. With the tray icon's
// rectangle the panel sits beside it; without one it goes to the corner of the work area on the
// side where the desktop's bar is, or to the bottom-right above a likely bar when no bar reserves
// space. Always inside the work area by the margin, except a panel larger than it.
platform::PixelPoint anchor_position(const platform::Monitor& monitor, platform::PixelSize panel,
                                     const std::optional<platform::PixelRect>& icon);

// The first monitor on which a saved logical panel position is still reachable.
std::optional<std::size_t> monitor_for_saved_position(const std::vector<platform::Monitor>& monitors,
                                                      LogicalPair position);

// The first monitor whose logical rectangle holds the logical point.
std::optional<std::size_t> monitor_at_logical(const std::vector<platform::Monitor>& monitors,
                                              LogicalPair point);

// The monitor under the pointer (physical pixels, scaled by the primary monitor's factor).
std::optional<std::size_t> monitor_under_pointer(const std::vector<platform::Monitor>& monitors,
                                                 platform::PixelPoint pointer,
                                                 const std::optional<platform::Monitor>& primary);

// The logical top-left corner that centres a window of `outer` physical size (at `window_scale`)
// in the monitor's work area; never above or left of the work area.
LogicalPair centered_in_work_area(const platform::Monitor& monitor, double window_scale,
                                  platform::PixelSize outer);

// The capture window's logical inner size for the room the page asks for; not-a-number is none.
LogicalPair capture_inner_size(double extra);

struct PlannerGeometry {
    LogicalPair size;
    std::optional<LogicalPair> position;
};

// The planner's geometry to remember, in logical pixels; none for a window too small to keep.
std::optional<PlannerGeometry> planner_geometry(double scale, platform::PixelSize inner,
                                                const std::optional<platform::PixelPoint>& outer_position);

}  // namespace qv::client
