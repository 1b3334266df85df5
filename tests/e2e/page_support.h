// What the end-to-end runs of the real page share: the embedded pages with a test script, a
// watchdog on the shell, and the screenshot kept as an artifact.
#pragma once

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/result.h"
#include "platform/linux/gtk_shell.h"
#include "platform/web_assets.h"

namespace qv::test {

// An Odoo datetime `days` from today (UTC) at `hour`:00.
inline std::string day(int days, int hour) {
    using namespace std::chrono;
    const auto d = floor<std::chrono::days>(system_clock::now()) + std::chrono::days(days);
    return fmt::format("{:%F} {:02}:00:00", sys_days(d), hour);
}

// The application's pages as the executable embeds them, with `script` served as `name` and
// loaded at the end of index.html.
inline Status<> add_pages_with_script(platform::desktop::ShellContext& context, std::string_view name,
                                      std::string_view script) {
    for (const auto& asset : platform::embedded_assets()) {
        auto body = platform::decompress(asset);
        if (!body) return std::unexpected(body.error());
        context.assets.emplace(
            std::string(asset.path),
            platform::desktop::Asset{std::string(platform::mime_type(asset.path)), std::move(*body)});
    }
    auto& index = context.assets.at("index.html").body;
    const auto end = index.find("</body>");
    if (end == std::string::npos) return fail("index.html has no </body>");
    index.insert(end, fmt::format("<script src=\"{}\"></script>", name));
    context.assets.emplace(std::string(name),
                           platform::desktop::Asset{"text/javascript", std::string(script)});
    return {};
}

// The watchdogs not yet fired, each with the shell it ends. A run's own go with it: left
// pending, one would end a later test's run, through a shell that no longer exists.
inline std::vector<std::pair<const platform::desktop::GtkShell*, guint>>& pending_exits() {
    static std::vector<std::pair<const platform::desktop::GtkShell*, guint>> pending;
    return pending;
}

// Ends the shell's run with `code` after `seconds`; the default code is a watchdog's, so a page
// that never reports fails the test.
inline void exit_after(platform::desktop::GtkShell& shell, unsigned seconds, int code = 2) {
    struct Exit {
        platform::desktop::GtkShell* shell;
        int code;
    };
    const guint id = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, seconds,
        +[](gpointer data) -> gboolean {
            auto* exit = static_cast<Exit*>(data);
            exit->shell->exit(exit->code);
            return G_SOURCE_REMOVE;
        },
        new Exit{&shell, code}, +[](gpointer data) { delete static_cast<Exit*>(data); });
    pending_exits().emplace_back(&shell, id);
}

// Drops the watchdogs of `shell` that have not fired; called once its run has ended.
inline void cancel_exits(const platform::desktop::GtkShell& shell) {
    std::erase_if(pending_exits(), [&](const auto& pending) {
        if (pending.first != &shell) return false;
        // A fired one is gone already: its id finds nothing.
        if (GSource* source = g_main_context_find_source_by_id(nullptr, pending.second))
            g_source_destroy(source);
        return true;
    });
}

// Keeps a shot of the screen as `file` in the folder QV_E2E_SHOTS names, when it names one.
inline void keep_screenshot(std::string_view file) {
    const char* shots = std::getenv("QV_E2E_SHOTS");
    if (!shots) return;
    std::filesystem::create_directories(shots);
    const std::string command = fmt::format("import -window root '{}/{}'", shots, file);
    if (std::system(command.c_str()) != 0) ADD_FAILURE() << "no screenshot: " << command;
}

}  // namespace qv::test
