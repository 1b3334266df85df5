#include "client/context.h"

namespace qv::client {

namespace {

// Served until the web front end is embedded: the page's side of the command bridge and the
// panel's Esc, so that every window has something to show.
constexpr std::string_view PLACEHOLDER_PAGE = R"html(<!doctype html>
<html lang="es">
<head>
<meta charset="utf-8">
<title>Quorvalen for Odoo</title>
<style>
  body { font: 14px system-ui, sans-serif; margin: 24px; color: #222; background: #fafafa; }
  @media (prefers-color-scheme: dark) { body { color: #eee; background: #1e1e1e; } }
</style>
</head>
<body>
<h1>Quorvalen for Odoo</h1>
<p id="surface"></p>
<script>
(() => {
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  const post = (message) => window.webkit.messageHandlers.qv.postMessage(JSON.stringify(message));
  window.__qv = {
    receive(message) {
      if ('event' in message) {
        (listeners.get(message.event) || []).forEach((f) => f(message.payload));
        return;
      }
      const call = pending.get(message.id);
      if (!call) return;
      pending.delete(message.id);
      if ('error' in message) call.reject(message.error); else call.resolve(message.ok);
    },
  };
  window.qv = {
    invoke: (cmd, args = {}) => new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      post({ id, cmd, args });
    }),
    emit: (event, payload = null) => post({ event, payload }),
    listen: (event, f) => {
      if (!listeners.has(event)) listeners.set(event, []);
      listeners.get(event).push(f);
    },
  };
  const surface = new URLSearchParams(location.search).get('surface') || 'panel';
  document.getElementById('surface').textContent = surface;
  document.addEventListener('keydown', (e) => {
    if (surface === 'panel' && e.key === 'Escape') qv.emit('panel:close');
  });
})();
</script>
</body>
</html>
)html";

}  // namespace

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
         .height = 168},
        {.label = "planner",
         .title = "Quorvalen for Odoo — Planificar",
         .page = "index.html?surface=planner",
         .width = 1040,
         .height = 700,
         .min_width = 760,
         .min_height = 520,
         .view_on_first_show = true},
    };
    context.assets.emplace("index.html",
                           platform::desktop::Asset{"text/html", std::string(PLACEHOLDER_PAGE)});
    return context;
}

}  // namespace qv::client
