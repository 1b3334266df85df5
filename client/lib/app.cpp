/*
 * Helper threads gather in one mutex-guarded list, which the destructor empties and joins first,
 * while the App members they may use still exist.
 */
#include "client/lib/app.h"

#include <cstdlib>
#include <system_error>

#include "core/common/log.h"

namespace qv::client {

App::~App() {
    join_helper_threads();
}

void App::join_helper_threads() {
    std::vector<std::thread> threads;
    {
        // Swapped out so the joins run unlocked: a helper calling spawn_thread meanwhile would
        // otherwise deadlock.
        std::lock_guard lock(threads_mutex_);
        threads.swap(threads_);
    }
    for (auto& t : threads) {
        if (t.joinable()) t.join();
    }
}

void App::spawn_thread(std::function<void()> body) {
    std::lock_guard lock(threads_mutex_);
    try {
        threads_.emplace_back(std::move(body));
    } catch (const std::system_error& e) {
        logf("no se pudo crear un hilo: {}", e.what());
        std::_Exit(101);
    }
}

}  // namespace qv::client
