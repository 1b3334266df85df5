#include "client/context.h"

#include "platform/web_assets.h"

namespace qv::client {

Result<platform::desktop::ShellContext> build_app_context() {
    platform::desktop::ShellContext context;
    context.windows = {
        {.label = "panel",
         .title = "Quorvalen for Odoo",
         .page = "index.html",
         .width = 382,
         .height = 560,
         .resizable = false},
        {.label = "capture",
         .title = "Captura rápida",
         .page = "index.html?surface=capture",
         .width = 560,
         .height = 168,
         .load_later = true},
        {.label = "planner",
         .title = "Quorvalen for Odoo — Planificar",
         .page = "index.html?surface=planner",
         .width = 1040,
         .height = 700,
         .min_width = 760,
         .min_height = 520,
         .load_later = true},
    };
    // The hidden windows' pages start once the panel's has shown the river (or when one of them
    // is asked to show): until then the panel has the web process to itself.
    context.load_later_event = "panel:painted";
    // The front end is stored compressed; the shell serves the files as they were built.
    for (const auto& asset : platform::embedded_assets()) {
        auto body = platform::decompress(asset);
        if (!body) return std::unexpected(body.error());
        context.assets.emplace(
            std::string(asset.path),
            platform::desktop::Asset{std::string(platform::mime_type(asset.path)), std::move(*body)});
    }
    if (!context.assets.contains("index.html")) return fail("el front end embebido no tiene index.html");
    return context;
}

}  // namespace qv::client
