/*
 * Tests two parallel helpers: for_each_slice, which cuts an index range into slices and runs them
 * on several threads, and parallel_stable_sort. The slice tests cover the cutting itself, which
 * threads do the work, what happens when a slice throws, and calls made inside other calls. Shared
 * results are atomics or sit behind a mutex because slices may run at the same time. The sort is
 * compared with std::stable_sort.
 */
#include "core/common/parallel.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(ForEachSlice, VisitsEveryIndexOnceInSlicesOfTheGrain) {
    struct Case {
        std::size_t count, grain;
        unsigned threads;
    };
    // 5 by 4 gives the slices [0,4) and [4,5); 33 by 10 ends with [30,33). A grain of 0 is taken
    // as 1, and a count of 0 must make no call.
    const Case cases[] = {
        {0, 4, 4}, {1, 4, 4}, {4, 4, 4}, {5, 4, 4}, {1000, 7, 8}, {1000, 1, 3}, {10, 0, 2}, {33, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " by " << c.grain << " on " << c.threads);
        std::vector<std::atomic<int>> seen(c.count);
        std::atomic<bool> oversized{false};
        const std::size_t grain = c.grain == 0 ? 1 : c.grain;
        for_each_slice(
            c.count, c.grain,
            [&](std::size_t begin, std::size_t end) {
                // A slice must not be empty, may not exceed the grain and starts at a multiple of
                // it. The result goes into a flag that is checked once the call has returned.
                if (end <= begin || end - begin > grain || begin % grain != 0) oversized = true;
                for (std::size_t i = begin; i < end; ++i) ++seen[i];
            },
            c.threads);
        EXPECT_FALSE(oversized);
        for (std::size_t i = 0; i < c.count; ++i) EXPECT_EQ(seen[i], 1) << "index " << i;
    }
}

TEST(ForEachSlice, OneSliceRunsOnTheCallingThread) {
    std::thread::id ran_on;
    int calls = 0;
    for_each_slice(
        5, 8,
        [&](std::size_t begin, std::size_t end) {
            ran_on = std::this_thread::get_id();
            ++calls;
            EXPECT_EQ(begin, 0u);
            EXPECT_EQ(end, 5u);
        },
        8);
    EXPECT_EQ(calls, 1);
    // Five indices fit in one slice of 8, so the work stays on the caller's thread although 8
    // threads are allowed.
    EXPECT_EQ(ran_on, std::this_thread::get_id());
}

TEST(ForEachSlice, UsesSeveralThreadsForManySlices) {
    std::mutex m;
    std::vector<std::thread::id> ids;
    std::atomic<int> waiting{0};
    for_each_slice(
        4, 1,
        [&](std::size_t, std::size_t) {
            {
                // The lock ends with this block, before the wait. Held any longer, it would keep
                // the second thread from recording itself and from raising waiting.
                std::lock_guard lock(m);
                ids.push_back(std::this_thread::get_id());
            }
            // Hold each slice until a second thread has taken one, or give up after a while.
            ++waiting;
            // waiting is not lowered again, so once two slices have started, later ones pass
            // straight through. The limit on the spins lets the test fail rather than hang if one
            // thread takes all the slices.
            for (int spin = 0; spin < 2000000 && waiting < 2; ++spin) std::this_thread::yield();
        },
        2);
    std::sort(ids.begin(), ids.end());
    // unique needs equal ids next to each other, hence the sort; the distance to its result is the
    // number of distinct threads.
    EXPECT_GE(std::unique(ids.begin(), ids.end()) - ids.begin(), 2);
}

TEST(ForEachSlice, RethrowsTheFirstFailureAfterAllStop) {
    std::atomic<int> running{0};
    EXPECT_THROW(for_each_slice(
                     100, 1,
                     [&](std::size_t begin, std::size_t) {
                         ++running;
                         // Throwing here skips the decrement below, which leaves this slice
                         // counted in running.
                         if (begin == 3) throw std::runtime_error("slice 3");
                         --running;
                     },
                     4),
                 std::runtime_error);
    // Only the failed slice is left counted: every other had finished when the call returned.
    EXPECT_EQ(running, 1);
}

TEST(ForEachSlice, CallsFromSeveralThreadsAndFromWithinASliceAllFinish) {
    // Four callers at once, each of whose slices makes a call of its own.
    std::vector<std::vector<std::atomic<int>>> seen(4);
    // Atomics cannot be copied, so each list is built at its full size, 64 * 16 = 1024 counters,
    // and moved in.
    for (auto& s : seen) s = std::vector<std::atomic<int>>(64 * 16);
    {
        // The jthreads join at the end of this block, so the counts are read after the callers are
        // done. Calls that waited for one another would show up as a hang here.
        std::vector<std::jthread> callers;
        for (std::size_t c = 0; c < seen.size(); ++c)
            callers.emplace_back([&, c] {
                for_each_slice(
                    64, 1,
                    [&](std::size_t outer, std::size_t) {
                        for_each_slice(
                            16, 2,
                            [&](std::size_t begin, std::size_t end) {
                                // The outer grain is 1, so outer is a single index and owns 16
                                // counters: outer 2 with i = 5 raises number 37.
                                for (std::size_t i = begin; i < end; ++i) ++seen[c][outer * 16 + i];
                            },
                            3);
                    },
                    4);
            });
    }
    for (const auto& s : seen)
        for (const auto& n : s) EXPECT_EQ(n, 1);
}

TEST(ParallelStableSort, SortsLikeStableSort) {
    struct Case {
        std::size_t size, grain;
        unsigned threads;
    };
    const Case cases[] = {{0, 4, 4}, {3, 4, 4}, {100, 7, 3}, {1000, 16, 8}, {1001, 100, 2}, {500, 10, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " by " << c.grain << " on " << c.threads);
        // Few distinct keys, so that stability shows: the second member records input order.
        std::vector<std::pair<int, std::size_t>> list;
        // 7919 leaves 2 when divided by 13, so the keys run 0, 2, 4 and so on, and items 13 apart
        // share one.
        for (std::size_t i = 0; i < c.size; ++i) list.emplace_back(static_cast<int>((i * 7919) % 13), i);
        auto expected = list;
        auto by_key = [](const auto& a, const auto& b) { return a.first < b.first; };
        std::stable_sort(expected.begin(), expected.end(), by_key);
        parallel_stable_sort(list, by_key, c.grain, c.threads);
        // Pairs compare by both members while by_key looks at the first, so equal keys that
        // changed places would fail here.
        EXPECT_EQ(list, expected);
    }
}

}  // namespace
}  // namespace qv
