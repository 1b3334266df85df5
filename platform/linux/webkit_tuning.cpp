#include "platform/linux/webkit_tuning.h"

#include <malloc.h>

namespace qv::platform::desktop {

void tune_webkit_process() {
    // The shared-memory renderer suits pages that never composite. Only a default, which the
    // environment may overrule: what keeps the shared web process alive with either renderer is
    // that a view is mapped only once its page has loaded (WebWindow).
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    // WebKit's memory watchers poll (the system's memory every few seconds, the web process's
    // own mappings every half minute) and were most of what an idle application spent; our pages
    // are small and the shell returns freed memory itself.
    g_setenv("WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1", FALSE);
    g_setenv("WEBKIT_DISABLE_MEMORY_ATTRIBUTION", "1", FALSE);
    // The pages run little script, once per answer: the interpreter is fast enough, and the
    // JIT's code and compiler data cost the web process about 12 MiB.
    g_setenv("JSC_useJIT", "0", FALSE);
    // glibc raises its mmap and trim thresholds after each large block is freed (the feed's JSON),
    // up to 32 MiB: from then on a worker's heap keeps that much at its top, which malloc_trim
    // never returns. Fixed thresholds keep large blocks mapped on their own and heaps trimmed.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 128 * 1024);
}

void tune_web_context(WebKitWebContext* context) {
    // Our pages come from memory and never navigate: caches for the web's pages only cost memory.
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
}

void tune_web_view(WebKitWebView* view) {
    // Compositing buys a list UI nothing.
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
}

}  // namespace qv::platform::desktop
