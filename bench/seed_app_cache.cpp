// Prepares a data folder for the application's start-up and footprint benchmark: the cache with
// `count` open items (bench/seed_items.h, dated around now) and a settings file naming their four
// connections, whose address refuses connections, so that no pass changes the cache.
//
// Usage: seed_app_cache <data folder> [count]   (default 10000)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "bench/seed_items.h"
#include "core/app/cache/db.h"
#include "core/app/settings/mudanza.h"
#include "core/app/settings/settings.h"

namespace {

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "seed_app_cache: %s\n", what.c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) die("usage: seed_app_cache <data folder> [count]");
    const std::filesystem::path dir = argv[1];
    const int count = argc > 2 ? std::atoi(argv[2]) : 10000;
    if (auto made = qv::create_data_folder(dir); !made) die(made.error().text());
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    {
        auto conn = qv::db::open_cache(dir);
        if (!conn) die(conn.error().message);
        if (auto seeded = qv::bench::seed_items(*conn, count, now); !seeded) die(seeded.error().text());
    }
    qv::StoredSettings settings;
    for (int i = 0; i < qv::bench::SEED_INSTANCES; ++i) {
        qv::InstanceConfig c;
        c.instance = qv::bench::seed_instance(i);
        c.base_url = "http://127.0.0.1:9";  // discard: refused at once
        c.db = "db";
        c.login = "login";
        c.uid = 2;
        c.monogram = fmt::format("M{}", i);
        c.color = static_cast<std::uint8_t>(i + 1);
        c.label = fmt::format("Cuenta {}", i);
        settings.instances.push_back(std::move(c));
    }
    auto text = qv::write_settings(settings);
    if (!text) die(text.error().text());
    auto path = qv::config_path(dir);
    if (!path) die(path.error().text());
    std::ofstream(*path) << *text;
    std::printf("%d items in %s\n", count, dir.c_str());
    return 0;
}
