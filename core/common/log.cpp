#include "core/common/log.h"

#include <cstdio>
#include <mutex>

namespace qv {
namespace {
std::mutex g_mutex;
LogSink g_sink;
}  // namespace

void log_line(std::string_view line) {
    std::lock_guard lock(g_mutex);
    if (g_sink) {
        g_sink(line);
        return;
    }
    // One write per line so that lines from several threads never interleave.
    std::string out(line);
    out.push_back('\n');
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

LogSink set_log_sink(LogSink sink) {
    std::lock_guard lock(g_mutex);
    LogSink previous = std::move(g_sink);
    g_sink = std::move(sink);
    return previous;
}

}  // namespace qv
