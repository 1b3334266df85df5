// The Odoo series and editions the fake serves, for suites instantiated over each of them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace qv::fake {

// "+e": Enterprise.
inline constexpr std::array<const char*, 6> kOdooSeries = {"17.0",   "17.0+e", "18.0",
                                                           "18.0+e", "19.0",   "19.0+e"};

inline auto every_series() {
    return ::testing::ValuesIn(std::vector<std::string>(kOdooSeries.begin(), kOdooSeries.end()));
}

// "18.0+e" -> "180_e", a name gtest accepts.
inline std::string series_name(std::string version) {
    std::erase(version, '.');
    std::ranges::replace(version, '+', '_');
    return version;
}

struct SeriesName {
    template <class Info>
    std::string operator()(const Info& info) const {
        return series_name(info.param);
    }
};

}  // namespace qv::fake
