#include "core/common/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace qv {

namespace {

// One call's slices, taken in turn from one counter by the caller and by the pool threads that
// join it, so that a slow slice holds up no other.
struct Job {
    const std::function<void(std::size_t, std::size_t)>* work = nullptr;
    std::size_t count = 0;
    std::size_t grain = 1;
    std::size_t slices = 0;
    std::size_t helpers_wanted = 0;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex error_mutex;
    std::exception_ptr error;
    std::size_t helpers_joined = 0;  // guarded by the pool's mutex
    std::size_t helpers_inside = 0;  // likewise

    void run() {
        for (;;) {
            if (failed.load(std::memory_order_relaxed)) return;
            const std::size_t slice = next.fetch_add(1, std::memory_order_relaxed);
            if (slice >= slices) return;
            const std::size_t begin = slice * grain;
            try {
                (*work)(begin, std::min(count, begin + grain));
            } catch (...) {
                std::lock_guard lock(error_mutex);
                if (!error) error = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
                return;
            }
        }
    }
};

// Threads kept for the life of the process: starting threads on every call costs more than
// the slices of a short list. It grows to the most helpers a call has asked for, and is never
// torn down (its threads wait for work until the process ends).
class Pool {
  public:
    static Pool& instance() {
        static Pool* pool = new Pool();
        return *pool;
    }

    // Runs the job on the calling thread and on up to job.helpers_wanted pool threads; returns
    // once no pool thread is inside it any more.
    void run(Job& job) {
        {
            std::lock_guard lock(mutex_);
            while (threads_.size() < job.helpers_wanted) threads_.emplace_back([this] { serve(); });
            jobs_.push_back(&job);
        }
        wake_.notify_all();
        job.run();
        std::unique_lock lock(mutex_);
        // No thread joins from here on; wait for those inside.
        if (auto it = std::find(jobs_.begin(), jobs_.end(), &job); it != jobs_.end()) jobs_.erase(it);
        done_.wait(lock, [&] { return job.helpers_inside == 0; });
    }

  private:
    Pool() = default;

    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return !jobs_.empty(); });
            Job* job = jobs_.front();
            if (++job->helpers_joined >= job->helpers_wanted) jobs_.pop_front();
            ++job->helpers_inside;
            lock.unlock();
            job->run();
            lock.lock();
            if (--job->helpers_inside == 0) done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<Job*> jobs_;
    std::vector<std::thread> threads_;
};

}  // namespace

unsigned default_slice_threads() {
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

void for_each_slice(std::size_t count, std::size_t grain,
                    const std::function<void(std::size_t, std::size_t)>& work, unsigned threads) {
    if (count == 0) return;
    grain = std::max<std::size_t>(grain, 1);
    const std::size_t slices = (count + grain - 1) / grain;
    // Callers want a few threads, never hundreds: the pool stays small.
    constexpr std::size_t kMaxHelpers = 15;
    const std::size_t helpers =
        std::min<std::size_t>(std::min<std::size_t>(std::max(threads, 1u), slices) - 1, kMaxHelpers);
    if (helpers == 0) {
        for (std::size_t begin = 0; begin < count; begin += grain)
            work(begin, std::min(count, begin + grain));
        return;
    }
    Job job;
    job.work = &work;
    job.count = count;
    job.grain = grain;
    job.slices = slices;
    job.helpers_wanted = helpers;
    Pool::instance().run(job);
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace qv
