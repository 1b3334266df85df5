/*
 * Checks how the embedded front end is looked up, typed, unpacked and confined. Small hand-made
 * tables cover the MIME type, the path lookup and the refusal of bad compressed data, so these
 * tests run without a built front end. With QV_HAVE_WEB_ASSETS defined, a last test walks the real
 * assets through the same functions: each is decompressed, counted by MIME type, and the page's
 * text is searched.
 */
#include "platform/web_assets.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace qv::platform {
namespace {

TEST(WebAssetsTest, MimeTypesByExtension) {
    // The last row has no dot: "woff2" is a whole file name there, not an extension, so it gets
    // the fallback type.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"index.html", "text/html"},
        {"assets/index-Ab12.js", "text/javascript"},
        {"assets/index-Ab12.css", "text/css"},
        {"assets/ibm-plex-mono-latin-400-normal-x.woff2", "font/woff2"},
        {"assets/ibm-plex-mono-latin-400-normal-x.woff", "font/woff"},
        {"assets/unknown.bin", "application/octet-stream"},
        {"woff2", "application/octet-stream"},
    };
    for (const auto& [path, mime] : cases) EXPECT_EQ(mime_type(path), mime) << path;
}

TEST(WebAssetsTest, FindIgnoresLeadingSlashQueryAndFragment) {
    // C++ has no arrays of length zero, so one unused byte gives the entries a valid pointer for
    // their size of 0.
    static const unsigned char none[] = {0};
    const EmbeddedAsset table[] = {{"index.html", none, 0}, {"assets/a.js", none, 0}};
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", "index.html"},
        {"/", "index.html"},
        {"/index.html?surface=planner", "index.html"},
        {"//assets/a.js", "assets/a.js"},
        {"assets/a.js#x", "assets/a.js"},
    };
    for (const auto& [path, found] : cases) {
        const auto* asset = find_asset(table, path);
        ASSERT_NE(asset, nullptr) << path;
        EXPECT_EQ(asset->path, found) << path;
    }
    // The ".." is not resolved: the path has to equal a table entry once its slashes, query and
    // fragment are gone.
    EXPECT_EQ(find_asset(table, "/assets/../index.html"), nullptr);
    EXPECT_EQ(find_asset(table, "/missing.js"), nullptr);
}

TEST(WebAssetsTest, CorruptOrTruncatedDataIsAnErrorNotAFile) {
    static const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12, 0x34};
    auto bad = decompress({"x.js", garbage, sizeof garbage});
    // Stops the test here on an unexpected success, since error() may only be read when there is
    // an error.
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "recurso dañado: x.js");
    auto empty = decompress({"y.js", garbage, 0});
    EXPECT_FALSE(empty);
}

TEST(WebAssetsTest, PolicyAdmitsOnlyTheOwnOrigin) {
    const std::string csp(CONTENT_SECURITY_POLICY);
    EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
    // The semicolon belongs to the searched text: it proves that 'self' is the only source listed
    // for scripts.
    EXPECT_NE(csp.find("script-src 'self';"), std::string::npos);
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
    EXPECT_EQ(csp.find("http"), std::string::npos);
    EXPECT_EQ(csp.find('*'), std::string::npos);
}

#ifdef QV_HAVE_WEB_ASSETS
// The built front end: one page, one script, one style sheet and the eight font files, each
// decompressing to what the page needs.
TEST(WebAssetsTest, EmbeddedBuildHasThePageItsBundleAndEightFonts) {
    // A multiset keeps repeats, so its size is the number of assets: 1 + 1 + 1 + 4 + 4 = 11 leaves
    // no room for another type.
    std::multiset<std::string> kinds;
    std::string page;
    for (const auto& asset : embedded_assets()) {
        auto body = decompress(asset);
        ASSERT_TRUE(body) << asset.path << ": " << body.error().text();
        ASSERT_FALSE(body->empty()) << asset.path;
        if (asset.path == "index.html") page = *body;
        kinds.insert(std::string(mime_type(asset.path)));
    }
    EXPECT_EQ(kinds.count("text/html"), 1u);
    EXPECT_EQ(kinds.count("text/javascript"), 1u);
    EXPECT_EQ(kinds.count("text/css"), 1u);
    EXPECT_EQ(kinds.count("font/woff2"), 4u);
    EXPECT_EQ(kinds.count("font/woff"), 4u);
    EXPECT_EQ(kinds.size(), 11u);
    EXPECT_NE(page.find("<html lang=\"es\">"), std::string::npos);
    EXPECT_NE(page.find("<title>Quorvalen for Odoo</title>"), std::string::npos);
    EXPECT_NE(page.find("id=\"root\""), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos) << "the page loads nothing from the network";
}
#endif

}  // namespace
}  // namespace qv::platform
