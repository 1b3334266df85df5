#include "client/lib/opener.h"

#include <fmt/format.h>

#include <future>
#include <memory>
#include <string>

namespace qv::client {

Status<> MainThreadOpener::open_url(std::string_view url) {
    if (!platform::is_web_url(url)) return fail(fmt::format("solo se abren enlaces http y https: {}", url));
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
        return fail("la aplicación se está cerrando");
    }
}

}  // namespace qv::client
