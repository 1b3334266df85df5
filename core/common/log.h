// Diagnostics: one line per call on stderr. Callers put the bracketed area tag first,
// e.g. log_line("[db] ...").
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace qv {

// Writes one line to stderr (or to the installed sink). Safe from any thread.
void log_line(std::string_view line);

template <class... Args>
void logf(fmt::format_string<Args...> f, Args&&... args) {
    log_line(fmt::format(f, std::forward<Args>(args)...));
}

// Tests capture log lines by installing a sink; passing nullptr restores stderr.
// The returned value is the previous sink.
using LogSink = std::function<void(std::string_view)>;
LogSink set_log_sink(LogSink sink);

}  // namespace qv
