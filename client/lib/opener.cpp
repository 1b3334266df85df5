/*
 * Refuses a link that is not a web URL, then calls the inner opener on the main thread, either
 * directly or as posted work whose result travels back through a promise.
 */
#include "client/lib/opener.h"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <string>

namespace qv::client {

Status<> MainThreadOpener::open_url(std::string_view url) {
    if (!platform::is_web_url(url)) return std::unexpected(platform::link_refused(url));
    // On the main thread, posting and waiting would block the very loop that has to run the work.
    if (std::this_thread::get_id() == main_) return inner_.open_url(url);
    auto done = std::make_shared<std::promise<Status<>>>();
    auto result = done->get_future();
    if (auto posted =
            shell_.post([this, done, link = std::string(url)] { done->set_value(inner_.open_url(link)); });
        !posted)
        return posted;
    try {
        return result.get();
    } catch (const std::future_error&) {
        // The event loop ended before it ran the work.
        return fail(ErrorCode::browser, "la aplicación se está cerrando");
    }
}

}  // namespace qv::client
