/*
 * Checks the drawn tray icon and the PNG decoder by their pixels. The icon tests go through
 * icon(), and the images are compared with stored files or with each other, so a rule such as a
 * preset that shows no count needs no fixture of its own. Pixels are RGBA, four bytes each. The
 * decoder test feeds bytes straight to decode_png, first whole and then damaged.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "client/lib/png.h"
#include "client/lib/tray.h"

namespace qv::client {
namespace {

// A file that can't be opened gives an empty vector, so a missing fixture shows up as a differing
// image. The iterators work on the stream's buffer and skip no whitespace bytes, as
// istream_iterator would.
std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

platform::RgbaImage icon(TrayPreset preset, TrayLine line,
                         platform::BarTheme bar = platform::BarTheme::dark) {
    auto image = tray_icon_pixels(preset, line, bar);
    // A fatal ASSERT can't be used in a function that returns a value, so a failure is recorded
    // here and an empty image goes back to the caller.
    EXPECT_TRUE(image) << image.error().message;
    return image.value_or(platform::RgbaImage{});
}

// A configured line with no next entry and no timer, so the count alone can change the picture.
TrayLine overdue(std::uint32_t n) {
    return TrayLine{std::nullopt, std::nullopt, n, true};
}

// 44 × 44 RGBA, top row first, as committed under fixtures/ (each checked by eye as a PNG).
TEST(TrayIcon, BadgesMatchTheirImagesPixelForPixel) {
    // The timer case carries three overdue items as well: the timer's mark must be drawn, not the
    // count.
    const std::pair<std::string, platform::RgbaImage> cases[] = {
        {"tray_no_badge", icon(TrayPreset::counter, overdue(0))},
        {"tray_badge_7", icon(TrayPreset::counter, overdue(7))},
        {"tray_badge_12", icon(TrayPreset::live, overdue(12))},
        {"tray_badge_timer", icon(TrayPreset::glyph, TrayLine{std::nullopt, "12 min", 3, true})},
    };
    for (const auto& [name, image] : cases) {
        ASSERT_EQ(image.width, 44);
        ASSERT_EQ(image.height, 44);
        const auto expected = read_bytes(std::filesystem::path(QV_TRAY_FIXTURES) / (name + ".rgba"));
        if (image.pixels != expected) {
            // Left beside the test run, to look at: convert -size 44x44 -depth 8 rgba:<file> out.png
            std::ofstream(name + ".actual.rgba", std::ios::binary)
                .write(reinterpret_cast<const char*>(image.pixels.data()),
                       static_cast<std::streamsize>(image.pixels.size()));
            // Not fatal, so the remaining images are still compared and written.
            ADD_FAILURE() << name << " differs; wrote " << name << ".actual.rgba";
        }
    }
}

TEST(TrayIcon, TheBadgeFollowsPresetAndLine) {
    const auto plain = icon(TrayPreset::counter, overdue(0));
    EXPECT_EQ(icon(TrayPreset::glyph, overdue(7)).pixels, plain.pixels);  // glyph shows no count
    EXPECT_EQ(icon(TrayPreset::live, overdue(7)).pixels, icon(TrayPreset::counter, overdue(7)).pixels);
    // 10 and 250 share one badge, so its text can't be the number itself; 9 still has a badge of
    // its own.
    EXPECT_EQ(icon(TrayPreset::counter, overdue(250)).pixels, icon(TrayPreset::counter, overdue(10)).pixels);
    EXPECT_NE(icon(TrayPreset::counter, overdue(10)).pixels, icon(TrayPreset::counter, overdue(9)).pixels);
    // The timer's mark wins over the count, in every preset.
    const TrayLine timer{std::nullopt, "0:42", 7, true};
    EXPECT_EQ(icon(TrayPreset::counter, timer).pixels, icon(TrayPreset::glyph, timer).pixels);
}

// The icon sits on the desktop's bar, not on our windows: a light bar gets the dark outline, a
// dark or unknown one the white outline, whatever the application's own theme.
TEST(TrayIcon, TheOutlineIsTintedForTheBar) {
    const std::pair<platform::BarTheme, std::uint8_t> cases[] = {
        {platform::BarTheme::light, 32}, {platform::BarTheme::dark, 255}, {platform::BarTheme::unknown, 255}};
    // The reference for the outline's shape: the bar theme may change the colour but not the
    // alpha.
    const auto white = icon(TrayPreset::glyph, overdue(0), platform::BarTheme::dark);
    for (const auto& [bar, c] : cases) {
        const auto image = icon(TrayPreset::glyph, overdue(0), bar);
        ASSERT_EQ(image.pixels.size(), white.pixels.size());
        int opaque = 0;
        for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
            EXPECT_EQ(image.pixels[i + 3], white.pixels[i + 3]);
            // The colour of a fully transparent pixel can't be seen, so it isn't checked.
            if (image.pixels[i + 3] == 0) continue;
            ++opaque;
            ASSERT_EQ(image.pixels[i], c);
            ASSERT_EQ(image.pixels[i + 1], c);
            ASSERT_EQ(image.pixels[i + 2], c);
        }
        // Keeps the test from passing on an empty or blank image, where the loop would compare no
        // colour at all.
        EXPECT_GT(opaque, 200);
    }
}

TEST(TrayIcon, PngReaderRefusesBrokenFiles) {
    // A 1 × 1 RGBA image, Paeth-free: signature, IHDR, IDAT, IEND.
    const std::vector<std::uint8_t> good{
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
        0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
        0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x44, 0x41, 0x54, 0x78,
        0xda, 0x63, 0xf8, 0xcf, 0xc0, 0xf0, 0x1f, 0x00, 0x05, 0x00, 0x01, 0xff, 0x56, 0xc7,
        0x2f, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    // The good file must decode first: three of the broken inputs below are copies of it, so their
    // refusal is then due to the change made.
    auto image = decode_png(good);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255}));

    // 2 × 4, one row for each of the Sub, Up, Average and Paeth filters.
    const std::vector<std::uint8_t> filtered{
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44,
        0x52, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x04, 0x08, 0x06, 0x00, 0x00, 0x00, 0xa4,
        0xef, 0xee, 0x39, 0x00, 0x00, 0x00, 0x2f, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x01, 0x24,
        0x00, 0xdb, 0xff, 0x01, 0x0a, 0x14, 0x1e, 0xff, 0x28, 0x28, 0x28, 0xc9, 0x02, 0x05, 0x05,
        0x05, 0x00, 0x28, 0x14, 0x00, 0x9c, 0x03, 0xc1, 0x58, 0x21, 0x9a, 0x70, 0xa8, 0xc7, 0xc6,
        0x04, 0x41, 0xa4, 0xd5, 0xed, 0xf9, 0xee, 0xe3, 0xd8, 0xb2, 0xbb, 0x0e, 0x30, 0xa0, 0x62,
        0xf5, 0x45, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
    image = decode_png(filtered);
    ASSERT_TRUE(image) << image.error().message;
    // 2 × 4 pixels of 4 bytes make 32 values. The filters rebuild a byte from its neighbours to
    // the left, above or both, so a mistake in one row would carry into the next.
    EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{10,  20, 30, 255, 50,  60,  70,  200, 15,  25, 35,
                                                        255, 90, 80, 70,  100, 200, 100, 50,  25,  1,  2,
                                                        3,   4,  9,  8,   7,   6,   250, 240, 230, 220}));

    auto truncated = good;
    // Signature and IHDR take 33 bytes, so 40 leaves the file ending inside the header of the next
    // chunk.
    truncated.resize(40);
    auto bad_crc = good;
    // Bytes 29 to 32 hold the CRC of IHDR; a single flipped bit there must be enough for a
    // refusal.
    bad_crc[30] ^= 1;
    auto huge = good;
    // Byte 16 is the highest of the big-endian width, which becomes 0x7f000001.
    huge[16] = 0x7f;  // width far beyond any icon (and the CRC no longer matches either)
    // The last input is shorter than the 8-byte signature.
    for (const auto& data : {truncated, bad_crc, huge, std::vector<std::uint8_t>{1, 2, 3}})
        EXPECT_FALSE(decode_png(data));
}

}  // namespace
}  // namespace qv::client
