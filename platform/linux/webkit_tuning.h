// How the shell tunes WebKitGTK, kept in one place so that the toolkit's floor in bench/ runs
// exactly as the application does. Main thread.
#pragma once

#include <webkit2/webkit2.h>

namespace qv::platform::desktop {

// Process-wide switches (environment and allocator): before any thread starts, and never over
// a variable the user set.
void tune_webkit_process();

// The web context every view shares.
void tune_web_context(WebKitWebContext* context);

// One view's settings.
void tune_web_view(WebKitWebView* view);

}  // namespace qv::platform::desktop
