/*
 * Replaces the desktop with plain members that a test sets beforehand and reads afterwards. A
 * window operation passes through record(), which logs it and decides whether it fails, and the
 * window's state changes only on success; window reads pass through query() and leave no log
 * entry. Work posted to the shell waits in a queue until the test runs it, so the test decides
 * when it happens. The shell and the events double each guard with a mutex the container that
 * other threads append to.
 */
#include "platform/doubles.h"

#include <fmt/format.h>

#include <algorithm>

namespace qv::platform {

Status<> FakeShell::post(std::function<void()> fn) {
    // A refused post drops fn without running it. The flag is read before the lock is taken, so
    // set it before other threads post.
    if (refuse_posts) return fail("el bucle de eventos ya terminó");
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
    return {};
}

int FakeShell::run_posted() {
    int ran = 0;
    // Each pass swaps out the whole queue and runs it unlocked, because a posted function may call
    // post(), which takes the same mutex. If the first of two functions posts a third, the batches
    // hold two, one and none, and the answer is 3. Work that keeps posting itself keeps this loop
    // going.
    for (;;) {
        std::vector<std::function<void()>> batch;
        {
            std::lock_guard lock(mutex_);
            batch.swap(queue_);
        }
        if (batch.empty()) return ran;
        for (auto& fn : batch) {
            fn();
            ++ran;
        }
    }
}

Status<> FakeWindow::record(std::string call) {
    // Logged before the failure check, so calls holds attempts as well: with fail_all set, show()
    // still adds "show" while visible stays as it was.
    calls.push_back(std::move(call));
    if (fail_all) return fail(fmt::format("la ventana '{}' no responde", label_));
    return {};
}

Status<> FakeWindow::show() {
    auto s = record("show");
    if (s) visible = true;
    return s;
}
Status<> FakeWindow::hide() {
    auto s = record("hide");
    if (s) visible = false;
    return s;
}
Status<> FakeWindow::set_focus() {
    return record("focus");
}
Status<> FakeWindow::set_decorations(bool on) {
    auto s = record(fmt::format("decorations {}", on));
    if (s) decorated = on;
    return s;
}
Status<> FakeWindow::set_always_on_top(bool on) {
    auto s = record(fmt::format("always_on_top {}", on));
    if (s) always_on_top = on;
    return s;
}
Status<> FakeWindow::set_skip_taskbar(bool skip) {
    auto s = record(fmt::format("skip_taskbar {}", skip));
    if (s) skip_taskbar = skip;
    return s;
}
Status<> FakeWindow::set_title(std::string_view text) {
    auto s = record(fmt::format("title {}", text));
    if (s) title = text;
    return s;
}
Result<bool> FakeWindow::is_visible() const {
    if (auto q = query(); !q) return std::unexpected(q.error());
    return visible;
}
// Being const, it cannot add to calls. fail_queries breaks the reads alone, so a test can have a
// window that obeys but cannot be measured.
Status<> FakeWindow::query() const {
    if (fail_all || fail_queries) return fail(fmt::format("la ventana '{}' no responde", label_));
    return {};
}
Result<double> FakeWindow::scale_factor() const {
    if (auto q = query(); !q) return std::unexpected(q.error());
    return scale;
}
Result<PixelPoint> FakeWindow::outer_position() const {
    if (auto q = query(); !q) return std::unexpected(q.error());
    return position;
}
Result<PixelSize> FakeWindow::outer_size() const {
    if (auto q = query(); !q) return std::unexpected(q.error());
    return size;
}
Result<PixelSize> FakeWindow::inner_size() const {
    return outer_size();
}
Status<> FakeWindow::move_to(PixelPoint outer) {
    auto s = record(fmt::format("move {} {}", outer.x, outer.y));
    if (s) position = outer;
    // Runs after position is stored, so a handler that reads outer_position() gets the new place,
    // and before the caller has its result back.
    if (s && on_geometry) on_geometry(WindowEvent::moved);
    return s;
}
Status<> FakeWindow::move_to_logical(double x, double y) {
    auto s = record(fmt::format("move_logical {} {}", x, y));
    // The log keeps the logical values while position holds pixels, cut toward zero: at scale 1.25
    // an x of 101 gives 126.25 and is stored as 126.
    if (s) position = {static_cast<std::int32_t>(x * scale), static_cast<std::int32_t>(y * scale)};
    if (s && on_geometry) on_geometry(WindowEvent::moved);
    return s;
}
Status<> FakeWindow::set_inner_size_logical(double width, double height) {
    auto s = record(fmt::format("size_logical {} {}", width, height));
    // The size is unsigned, so width and height must not be negative. At scale 1.5, 382 by 560 is
    // stored as 573 by 840.
    if (s) size = {static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
    if (s && on_geometry) on_geometry(WindowEvent::resized);
    return s;
}
Result<std::optional<Monitor>> FakeWindow::current_monitor() const {
    if (auto q = query(); !q) return std::unexpected(q.error());
    // An unset monitor is a successful answer holding nullopt, which callers must tell apart from
    // a failed query.
    return monitor;
}
Status<> FakeWindow::center_by_shell() {
    // Leaves only its log entry: position keeps its value and on_geometry does not run.
    return record("center_by_shell");
}
Status<> FakeWindow::begin_move_drag() {
    return record("begin_move_drag");
}

FakeWindow& FakeWindows::add(std::string label) {
    // Windows are held by pointer, so the returned reference stays valid when later additions make
    // the vector grow. Labels are not checked for duplicates; a lookup finds the one added first.
    windows_.push_back(std::make_unique<FakeWindow>(std::move(label)));
    return *windows_.back();
}

Window* FakeWindows::find(std::string_view label) {
    return fake(label);
}

FakeWindow* FakeWindows::fake(std::string_view label) {
    auto it = std::ranges::find_if(windows_, [&](const auto& w) { return w->label() == label; });
    return it == windows_.end() ? nullptr : it->get();
}

Result<std::vector<Monitor>> FakeWindows::monitors() const {
    if (fail_monitors) return fail("sin lista de monitores");
    return monitor_list;
}

Result<PixelPoint> FakeWindows::pointer_position() const {
    // No pointer set means the query fails, so a test must set one to reach the success path.
    if (!pointer) return fail("sin puntero");
    return *pointer;
}

void FakeWindows::send(std::string_view label, WindowEvent event) {
    // The label is passed on without looking for such a window, and the window's own fields do not
    // change.
    if (handler_) handler_(label, event);
}

Status<> FakeEvents::emit(std::string_view event, const Json& payload) {
    std::lock_guard lock(mutex_);
    // Name and payload are copied, so the caller's view may end after the call. Native listeners
    // are not run; they hear only from_page().
    emitted.emplace_back(std::string(event), payload);
    return {};
}

std::vector<std::string> FakeEvents::emitted_names() {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& [name, payload] : emitted) names.push_back(name);
    return names;
}

Status<> FakeTray::create(TraySpec spec) {
    // A failed create leaves created untouched, so the setters below keep refusing until one
    // succeeds. A later success replaces the whole spec.
    if (fail_create) return fail(*fail_create);
    created = std::move(spec);
    return {};
}
Status<> FakeTray::set_icon(const RgbaImage& icon) {
    if (!created) return fail("no hay icono");
    // The setters write into the stored spec, so created shows the tray as it stands now, not as
    // it was first made.
    created->icon = icon;
    return {};
}
Status<> FakeTray::set_tooltip(const std::string& tooltip) {
    if (!created) return fail("no hay icono");
    created->tooltip = tooltip;
    return {};
}
Status<> FakeTray::set_text(const std::string& text) {
    if (!created) return fail("no hay icono");
    created->text = text;
    return {};
}
Status<> FakeTray::set_menu(TrayMenu menu) {
    if (!created) return fail("no hay icono");
    created->menu = std::move(menu);
    return {};
}
void FakeTray::click(const std::string& id) {
    // The id goes to the handler without being looked up in the menu.
    if (created && created->on_menu) created->on_menu(id);
}

bool FakeShortcuts::is_registered(const Shortcut& shortcut) const {
    return std::ranges::any_of(registered, [&](const auto& r) { return r.first == shortcut; });
}

Status<> FakeShortcuts::register_shortcut(const Shortcut& shortcut, std::function<void()> on_activate) {
    // Shortcuts held by another program are checked before our own duplicates, so their error
    // wins. Either failure discards on_activate and leaves an earlier registration working.
    for (const auto& [s, error] : taken) {
        if (s == shortcut) return fail(error);
    }
    if (is_registered(shortcut)) return fail(fmt::format("{} ya registrado", shortcut.label));
    registered.emplace_back(shortcut, std::move(on_activate));
    return {};
}

bool FakeShortcuts::press(const Shortcut& shortcut) {
    for (auto& [s, handler] : registered) {
        if (s == shortcut) {
            handler();
            return true;
        }
    }
    return false;
}

Status<> FakeNotifier::notify(std::string_view title, std::string_view body) {
    if (fail_with) return fail(*fail_with);
    shown.emplace_back(std::string(title), std::string(body));
    return {};
}

Status<> FakeOpener::open_url(std::string_view url) {
    // The link check comes first: a refused link gives the same error whether or not fail_with is
    // set, and never reaches opened.
    if (!is_web_url(url)) return std::unexpected(link_refused(url));
    if (fail_with) return fail(ErrorCode::browser, *fail_with, Json{{"system", *fail_with}});
    opened.emplace_back(url);
    return {};
}

std::optional<std::string> FakeEnvironment::variable(std::string_view name) const {
    auto it = variables.find(name);
    // A variable set to empty text is returned as an empty string; only a missing one gives
    // nullopt.
    if (it == variables.end()) return std::nullopt;
    return it->second;
}

}  // namespace qv::platform
