// The asynchronous run time: a pool of worker threads for ordinary tasks and a separate pool
// for calls that may block for a long time (credential-store prompts, slow system services).
//
// Thread rules:
// - Any thread may post work with spawn() / spawn_blocking() or through the executors.
// - Work on the worker pool may block on network calls but must not wait for another worker
//   task: with every worker waiting, nothing would run them. Work that can stall for an
//   unbounded time goes to the blocking pool, and its caller bounds the wait.
// - Destruction stops both pools, drops the work not yet started (its futures report a broken
//   promise) and joins the threads; it waits for tasks already running.
#pragma once

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include <cstddef>
#include <future>
#include <memory>
#include <type_traits>
#include <utility>

namespace qv {

class Runtime {
  public:
    explicit Runtime(std::size_t workers = 4, std::size_t blocking = 8)
        : workers_(workers), blocking_(blocking) {}
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime() { shutdown(); }

    asio::thread_pool::executor_type executor() { return workers_.get_executor(); }
    asio::thread_pool::executor_type blocking_executor() { return blocking_.get_executor(); }

    // Runs f on the worker pool; the future carries its result or its exception.
    template <class F>
    auto spawn(F&& f) {
        return post_task(workers_, std::forward<F>(f));
    }

    // Runs f on the blocking pool.
    template <class F>
    auto spawn_blocking(F&& f) {
        return post_task(blocking_, std::forward<F>(f));
    }

    // Stops both pools and joins their threads. Idempotent.
    void shutdown() {
        workers_.stop();
        blocking_.stop();
        workers_.join();
        blocking_.join();
    }

  private:
    template <class F>
    static auto post_task(asio::thread_pool& pool, F&& f) {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto task = std::make_shared<std::packaged_task<R()>>(std::forward<F>(f));
        auto future = task->get_future();
        asio::post(pool, [task] { (*task)(); });
        return future;
    }

    asio::thread_pool workers_;
    asio::thread_pool blocking_;
};

}  // namespace qv
