#include "core/common/app_id.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

namespace qv {
namespace {

// The running version (compared with the update feed's) is the project's, which build-deb.sh
// reads for the package's: written in one place, they cannot disagree.
TEST(AppId, TheVersionIsTheProjectsOwn) {
    std::ifstream file(QV_TOP_CMAKELISTS);
    ASSERT_TRUE(file) << QV_TOP_CMAKELISTS;
    std::stringstream text;
    text << file.rdbuf();
    std::smatch found;
    const std::string whole = text.str();
    ASSERT_TRUE(std::regex_search(whole, found, std::regex(R"(project\(quorvalen VERSION ([0-9.]+))")));
    EXPECT_EQ(APP_VERSION, found[1].str());
}

}  // namespace
}  // namespace qv
