// Finding a command by name: the dispatcher's own lookup (find_command, a binary search of the
// table sorted by name) beside the names bucketed by length that it replaced and the standard
// maps, over the real table's names. Each iteration looks up every name once
// and as many names one character off (the unknown commands a page may send), so the figure is
// per 2 x 61 lookups; "whole_call" is one call of the cheapest command, for scale. Compare the
// rows of one run, on the same machine.
//
// Usage: command_lookup_bench [--benchmark_repetitions=N ...]
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/app/commands/dispatcher.h"

namespace {

using qv::commands::CommandInfo;

// The names looked up: every command, then each with its last character changed.
const std::vector<std::string>& queries() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> out;
        for (const CommandInfo& info : qv::commands::command_table()) out.emplace_back(info.name);
        const std::size_t n = out.size();
        for (std::size_t i = 0; i < n; ++i) {
            std::string off = out[i];
            off.back() = off.back() == 'x' ? 'y' : 'x';
            out.push_back(std::move(off));
        }
        return out;
    }();
    return all;
}

template <class Find>
void run(benchmark::State& state, Find find) {
    const auto& names = queries();
    for (auto _ : state) {
        for (const std::string& name : names) benchmark::DoNotOptimize(find(std::string_view(name)));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(names.size()));
}

void find_command(benchmark::State& state) {
    run(state, [](std::string_view name) { return qv::commands::find_command(name); });
}

// The names bucketed by length: one branch on the length, then the names of that length only
// (the dispatcher's lookup before the table came in slices).
struct ByLength {
    std::array<std::vector<const CommandInfo*>, 32> buckets;
    ByLength() {
        for (const CommandInfo& info : qv::commands::command_table())
            buckets.at(info.name.size()).push_back(&info);
    }
    const CommandInfo* find(std::string_view name) const {
        if (name.size() >= buckets.size()) return nullptr;
        for (const CommandInfo* info : buckets[name.size()])
            if (info->name == name) return info;
        return nullptr;
    }
};

void by_length(benchmark::State& state) {
    static const ByLength table;
    run(state, [](std::string_view name) { return table.find(name); });
}

void std_map(benchmark::State& state) {
    static const auto table = [] {
        std::map<std::string_view, const CommandInfo*, std::less<>> out;
        for (const CommandInfo& info : qv::commands::command_table()) out.emplace(info.name, &info);
        return out;
    }();
    run(state, [](std::string_view name) -> const CommandInfo* {
        auto it = table.find(name);
        return it == table.end() ? nullptr : it->second;
    });
}

void unordered_map(benchmark::State& state) {
    static const auto table = [] {
        std::unordered_map<std::string_view, const CommandInfo*> out;
        for (const CommandInfo& info : qv::commands::command_table()) out.emplace(info.name, &info);
        return out;
    }();
    run(state, [](std::string_view name) -> const CommandInfo* {
        auto it = table.find(name);
        return it == table.end() ? nullptr : it->second;
    });
}

// For scale: the cheapest whole call, a command answered at once from the settings (none here:
// it answers its default), its reply written as the envelope the shell hands to the page.
void whole_call(benchmark::State& state) {
    qv::commands::CommandContext ctx;
    const std::string command = "panel_movido";
    const qv::Json args = qv::Json::object();
    for (auto _ : state) {
        qv::platform::Reply reply(qv::Json(1), command,
                                  [](const qv::platform::Envelope& e) { benchmark::DoNotOptimize(&e); });
        benchmark::DoNotOptimize(qv::commands::invoke_handler(ctx, command, args, reply));
    }
}

BENCHMARK(find_command);
BENCHMARK(by_length);
BENCHMARK(std_map);
BENCHMARK(unordered_map);
BENCHMARK(whole_call);

}  // namespace

BENCHMARK_MAIN();
