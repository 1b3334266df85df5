/*
 * Computes where windows go and how large they are, without touching a window. anchor_position
 * works in the monitor's physical pixels and rounds at the end; the functions for saved positions,
 * the pointer, centring and the planner divide by a scale to reach logical pixels. Scales pass
 * through usable first, so those divisions never meet zero or not-a-number.
 */
#include "client/lib/placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qv::client {

namespace {

constexpr double MARGIN = 8.0;
// Logical pixels, like MARGIN: anchor_position multiplies both by the monitor's scale, so at 2
// they become 96 and 16.
constexpr double BAR_RESERVE = 48.0;

// A factor the shell could not report sensibly counts as 1.
double usable(double scale) {
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

struct Box {
    double x, y, w, h;
};

Box logical_bounds(const platform::Monitor& m) {
    const double s = usable(m.scale);
    return {m.bounds.x / s, m.bounds.y / s, m.bounds.width / s, m.bounds.height / s};
}

}  // namespace

std::int32_t round_to_pixel(double value) {
    // Converting not-a-number or a value outside 32 bits to an integer is undefined, so those
    // cases leave before the cast.
    if (std::isnan(value)) return 0;
    const double r = std::round(value);
    if (r <= std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
    if (r >= std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(r);
}

platform::PixelPoint anchor_position(const platform::Monitor& monitor, platform::PixelSize panel,
                                     const std::optional<platform::PixelRect>& icon) {
    const double s = usable(monitor.scale);
    const double m = MARGIN * s;
    const double W = panel.width, H = panel.height;
    const double ax = monitor.work_area.x, ay = monitor.work_area.y;
    const double aw = monitor.work_area.width, ah = monitor.work_area.height;
    const double left_x = ax + m, right_x = ax + aw - W - m;
    const double top_y = ay + m, bottom_y = ay + ah - H - m;

    double x = right_x, y = bottom_y;
    if (icon && icon->width > 0 && icon->height > 0) {
        const double ix = icon->x, iy = icon->y, iw = icon->width, ih = icon->height;
        x = ix + iw * 0.5 - W * 0.5;
        // An icon above the middle of the work area gets the panel below it, otherwise above; the
        // final clamp pulls back a panel that would cross an edge.
        y = ay + ah * 0.5 > iy + ih * 0.5 ? iy + ih + m : iy - H - m;
    } else {
        // No icon geometry exists on these desktops: the bar that holds the tray is the side the
        // work area gives up.
        const double mx = monitor.bounds.x, my = monitor.bounds.y;
        const double mw = monitor.bounds.width, mh = monitor.bounds.height;
        const double top = ay - my, bottom = (my + mh) - (ay + ah);
        const double left = ax - mx, right = (mx + mw) - (ax + aw);
        // A bar at the top or bottom decides before one at a side; the other coordinate keeps its
        // right or bottom default. On a 1920x1080 screen at scale 1 with 32 pixels taken at the
        // top, a 400x600 panel goes to x 1512, y 40.
        if (top > 0 || bottom > 0) {
            y = top >= bottom ? top_y : bottom_y;
        } else if (left > 0 || right > 0) {
            x = left > right ? left_x : right_x;
        } else {
            // Nothing reserved: a bar may still cover the bottom of the screen.
            const double reserve = mh <= ah ? BAR_RESERVE * s : 0.0;
            y = bottom_y - reserve;
        }
    }
    // std::clamp needs an upper bound not below the lower one. For a panel larger than the work
    // area the max makes both equal, and its top-left corner stays at the margin.
    x = std::clamp(x, left_x, std::max(right_x, left_x));
    y = std::clamp(y, top_y, std::max(bottom_y, top_y));
    return {round_to_pixel(x), round_to_pixel(y)};
}

std::optional<std::size_t> monitor_for_saved_position(const std::vector<platform::Monitor>& monitors,
                                                      LogicalPair position) {
    const auto [x, y] = position;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Box b = logical_bounds(monitors[i]);
        // A saved corner may lie 4 past the left or top edge but must leave 40 by 20 of screen to
        // its right and below: on a 1920x1080 monitor at the origin and scale 1, x up to 1880 and
        // y up to 1060.
        if (x >= b.x - 4 && y >= b.y - 4 && x <= b.x + b.w - 40 && y <= b.y + b.h - 20) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> monitor_at_logical(const std::vector<platform::Monitor>& monitors,
                                              LogicalPair point) {
    const auto [x, y] = point;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Box b = logical_bounds(monitors[i]);
        // Right and bottom edges are excluded, so x 1920 between two such monitors side by side
        // belongs to the second.
        if (x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h) return i;
    }
    return std::nullopt;
}

std::optional<std::size_t> monitor_under_pointer(const std::vector<platform::Monitor>& monitors,
                                                 platform::PixelPoint pointer,
                                                 const std::optional<platform::Monitor>& primary) {
    const double l = primary ? usable(primary->scale) : 1.0;
    return monitor_at_logical(monitors, {pointer.x / l, pointer.y / l});
}

LogicalPair centered_in_work_area(const platform::Monitor& monitor, double window_scale,
                                  platform::PixelSize outer) {
    // The work area and the window may have different factors: an area 3840 wide at 2 is 1920, a
    // window of 1000 at 1 stays 1000, and it starts 460 from the area's left.
    const double s = usable(monitor.scale), ws = usable(window_scale);
    const double ax = monitor.work_area.x / s, ay = monitor.work_area.y / s;
    const double aw = monitor.work_area.width / s, ah = monitor.work_area.height / s;
    return {std::max(ax, ax + (aw - outer.width / ws) * 0.5),
            std::max(ay, ay + (ah - outer.height / ws) * 0.5)};
}

LogicalPair capture_inner_size(double extra) {
    // std::clamp would let not-a-number through. A negative request ends as the plain height of
    // 168, an infinite one as 1168.
    if (std::isnan(extra)) extra = 0;
    return {CAPTURE_WIDTH, CAPTURE_HEIGHT + std::clamp(extra, 0.0, CAPTURE_MAX_EXTRA)};
}

std::optional<PlannerGeometry> planner_geometry(double scale, platform::PixelSize inner,
                                                const std::optional<platform::PixelPoint>& outer_position) {
    const double s = usable(scale);
    const double lw = inner.width / s, lh = inner.height / s;
    if (lw < PLANNER_MIN_NOTED_WIDTH || lh < PLANNER_MIN_NOTED_HEIGHT) return std::nullopt;
    PlannerGeometry g{{lw, lh}, std::nullopt};
    if (outer_position) g.position = LogicalPair{outer_position->x / s, outer_position->y / s};
    return g;
}

}  // namespace qv::client
