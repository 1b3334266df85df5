// Splitting a list's work across the machine's cores, for the few passes (the feeds) that touch
// every open item on every request.
//
// Any thread may call these; `work` runs on the calling thread and on threads of a pool kept for
// the life of the process, so it must only touch its own slice of any shared output.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <utility>
#include <vector>

namespace qv {

// Threads worth starting for a pass: the machine's cores, at most 8, at least 1.
unsigned default_slice_threads();

// Calls work(begin, end) once for each slice of [0, count), slices being `grain` long (the last
// may be shorter), on at most `threads` threads counting the caller's, and returns when all are
// done. With one slice, or one thread, every slice runs on the calling thread. The first exception thrown by
// `work` is rethrown here once every thread has stopped; slices not yet started are then skipped.
void for_each_slice(std::size_t count, std::size_t grain,
                    const std::function<void(std::size_t begin, std::size_t end)>& work,
                    unsigned threads = default_slice_threads());

// Sorts like std::stable_sort: slices are sorted on several threads, then merged pairwise (each
// round's merges also on several threads). Equal elements keep their order. T must be
// default-constructible and movable; `less` is called from several threads at once.
template <class T, class Less>
void parallel_stable_sort(std::vector<T>& list, Less less, std::size_t grain = 16384,
                          unsigned threads = default_slice_threads()) {
    const std::size_t n = list.size();
    if (threads <= 1 || n <= grain) {
        std::stable_sort(list.begin(), list.end(), less);
        return;
    }
    // One run per thread, unless that makes runs shorter than the grain.
    std::size_t width = std::max(grain, (n + threads - 1) / threads);
    for_each_slice(
        n, width,
        [&](std::size_t begin, std::size_t end) {
            std::stable_sort(list.begin() + static_cast<std::ptrdiff_t>(begin),
                             list.begin() + static_cast<std::ptrdiff_t>(end), less);
        },
        threads);
    std::vector<T> buffer(n);
    T* from = list.data();
    T* to = buffer.data();
    for (; width < n; width *= 2) {
        const std::size_t pairs = (n + 2 * width - 1) / (2 * width);
        for_each_slice(
            pairs, 1,
            [&](std::size_t first, std::size_t last) {
                for (std::size_t p = first; p < last; ++p) {
                    const std::size_t lo = p * 2 * width;
                    const std::size_t mid = std::min(n, lo + width);
                    const std::size_t hi = std::min(n, lo + 2 * width);
                    // std::merge takes from the first run on ties: the sort stays stable.
                    std::merge(std::make_move_iterator(from + lo), std::make_move_iterator(from + mid),
                               std::make_move_iterator(from + mid), std::make_move_iterator(from + hi),
                               to + lo, less);
                }
            },
            threads);
        std::swap(from, to);
    }
    if (from != list.data()) std::move(from, from + n, list.data());
}

}  // namespace qv
