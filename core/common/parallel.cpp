#include "core/common/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

unsigned default_slice_threads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

void for_each_slice(std::size_t count, std::size_t grain,
                    const std::function<void(std::size_t, std::size_t)>& work, unsigned threads) {
    if (count == 0) return;
    grain = std::max<std::size_t>(grain, 1);
    const std::size_t slices = (count + grain - 1) / grain;
    const std::size_t helpers = std::min<std::size_t>(std::max(threads, 1u), slices) - 1;
    if (helpers == 0) {
        for (std::size_t begin = 0; begin < count; begin += grain)
            work(begin, std::min(count, begin + grain));
        return;
    }

    // Slices are taken in turn from one counter, so a slow slice holds up no other.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::exception_ptr error;
    auto run = [&] {
        for (;;) {
            if (failed.load(std::memory_order_relaxed)) return;
            const std::size_t slice = next.fetch_add(1, std::memory_order_relaxed);
            if (slice >= slices) return;
            const std::size_t begin = slice * grain;
            try {
                work(begin, std::min(count, begin + grain));
            } catch (...) {
                std::lock_guard lock(error_mutex);
                if (!error) error = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
                return;
            }
        }
    };
    {
        std::vector<std::jthread> pool;
        pool.reserve(helpers);
        for (std::size_t i = 0; i < helpers; ++i) pool.emplace_back(run);
        run();
    }  // joined here
    if (error) std::rethrow_exception(error);
}

}  // namespace qv
