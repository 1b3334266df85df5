// The application's web windows ("panel", "capture", "planner"), looked up by label, and the
// monitors they sit on. Every operation runs on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/common/result.h"

namespace qv::platform {

// Positions and sizes in physical pixels unless a name says logical.
struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

struct PixelPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};

struct PixelSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

struct Monitor {
    PixelRect bounds;
    PixelRect work_area;  // without the desktop's bars
    double scale = 1.0;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

// What the window manager or the user did to a window.
enum class WindowEvent { close_requested, focus_lost, moved, resized };

class Window {
  public:
    virtual ~Window() = default;
    virtual std::string_view label() const = 0;
    virtual Result<bool> is_visible() const = 0;
    virtual Status<> show() = 0;
    virtual Status<> hide() = 0;
    virtual Status<> set_focus() = 0;
    virtual Status<> set_decorations(bool on) = 0;
    virtual Status<> set_always_on_top(bool on) = 0;
    virtual Status<> set_skip_taskbar(bool skip) = 0;
    virtual Status<> set_title(std::string_view title) = 0;

    virtual Result<double> scale_factor() const = 0;
    // The frame's top-left corner, and the size with the frame and without it.
    virtual Result<PixelPoint> outer_position() const = 0;
    virtual Result<PixelSize> outer_size() const = 0;
    virtual Result<PixelSize> inner_size() const = 0;
    virtual Status<> move_to(PixelPoint outer) = 0;
    virtual Status<> move_to_logical(double x, double y) = 0;
    virtual Status<> set_inner_size_logical(double width, double height) = 0;
    // The monitor the window is on; none when the window has not been placed yet.
    virtual Result<std::optional<Monitor>> current_monitor() const = 0;
    // Leaves the placement to the desktop's own centring rule.
    virtual Status<> center_by_shell() = 0;
    // Hands the window to the window manager to follow the pointer while the primary button that
    // is down now stays down.
    virtual Status<> begin_move_drag() = 0;
};

using WindowEventHandler = std::function<void(std::string_view label, WindowEvent event)>;

class Windows {
  public:
    virtual ~Windows() = default;
    // Null when no window has that label.
    virtual Window* find(std::string_view label) = 0;
    // In the desktop's order.
    virtual Result<std::vector<Monitor>> monitors() const = 0;
    virtual std::optional<Monitor> primary_monitor() const = 0;
    virtual Result<PixelPoint> pointer_position() const = 0;
    // Receives the events of every window. A close request never destroys a window: the
    // handler decides whether it hides.
    virtual void on_window_event(WindowEventHandler handler) = 0;
};

}  // namespace qv::platform
