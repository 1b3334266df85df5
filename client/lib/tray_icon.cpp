// The tray icon: the embedded outline, tinted for the desktop's bar, with the overdue or timer badge.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "client/lib/app.h"
#include "client/lib/png.h"
#include "client/lib/tray.h"

namespace qv::client {

namespace {

// A rounded tray outline, white on transparent, 44 × 44 RGBA.
constexpr std::uint8_t ICON_PNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x2c, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1e, 0x84, 0x5a, 0x01, 0x00,
    0x00, 0x00, 0xc9, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0xed, 0xd9, 0xc1, 0x0d, 0xc5, 0x20, 0x08, 0x06,
    0x60, 0x27, 0xf0, 0xee, 0x7a, 0x26, 0x6e, 0xe0, 0x06, 0x1d, 0xa6, 0x6b, 0x38, 0x44, 0xf7, 0xe8, 0x08,
    0x3c, 0x0e, 0x1e, 0x08, 0x87, 0xa6, 0xb6, 0x84, 0xf7, 0xc8, 0xfb, 0x49, 0x38, 0x56, 0xbe, 0x18, 0x6c,
    0x23, 0x4d, 0x44, 0x94, 0x22, 0x65, 0x02, 0x18, 0xe0, 0x3f, 0x01, 0x67, 0xce, 0xce, 0x39, 0x38, 0x4f,
    0xb2, 0x8b, 0x73, 0xae, 0xd9, 0x67, 0x0d, 0x13, 0x70, 0x33, 0x46, 0x5e, 0xe1, 0xdb, 0x5b, 0xf0, 0x46,
    0xfe, 0xb1, 0x3d, 0x05, 0x37, 0xb5, 0xd0, 0xc1, 0x59, 0x39, 0x8b, 0x61, 0x4f, 0x96, 0xb9, 0xe6, 0xa1,
    0x6a, 0xb5, 0x55, 0x70, 0x56, 0x6d, 0xb0, 0x3b, 0x1c, 0xa8, 0x5d, 0xb5, 0x47, 0x5e, 0x01, 0x77, 0xb5,
    0xb3, 0x5e, 0x6f, 0x01, 0xb9, 0xd3, 0x7d, 0x05, 0x3c, 0xc4, 0x83, 0xd5, 0x11, 0x5c, 0x45, 0xdd, 0xb1,
    0x02, 0x96, 0xed, 0x50, 0x1c, 0xc1, 0x45, 0xb5, 0xc5, 0x6d, 0xb0, 0x0c, 0xef, 0x8f, 0xc3, 0x65, 0x6d,
    0x80, 0x01, 0x06, 0x18, 0x60, 0x80, 0x01, 0x06, 0x38, 0x1c, 0xf8, 0x9b, 0x01, 0xf0, 0x4f, 0x82, 0x71,
    0xe8, 0x00, 0x8e, 0x78, 0x45, 0x0a, 0x77, 0x09, 0x0d, 0x77, 0xcd, 0x0f, 0x37, 0x48, 0x09, 0x37, 0xaa,
    0x0a, 0x39, 0x0c, 0x0c, 0x39, 0x6e, 0x0d, 0x39, 0xd0, 0xc6, 0x3f, 0x0e, 0x80, 0x01, 0x36, 0xcc, 0x0f,
    0x87, 0x99, 0x3c, 0x89, 0x99, 0x10, 0x07, 0xb3, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae,
    0x42, 0x60, 0x82,
};

// 3 × 5 cells per glyph, five rows top to bottom, the highest of three bits the leftmost cell.
constexpr int PLUS = 10;
// The marks follow the ten digits in FONT, so a digit's value is also its index.
constexpr int PLAY = 11;
// Read each row as three bits: the rows 2, 6, 2, 2, 7 of the digit one are 010, 110, 010, 010,
// 111.
constexpr std::array<std::array<std::uint8_t, 5>, 12> FONT{{
    {7, 5, 5, 5, 7},  // 0
    {2, 6, 2, 2, 7},  // 1
    {7, 1, 7, 4, 7},  // 2
    {7, 1, 7, 1, 7},  // 3
    {5, 5, 7, 1, 1},  // 4
    {7, 4, 7, 1, 7},  // 5
    {7, 4, 7, 5, 7},  // 6
    {7, 1, 2, 2, 2},  // 7
    {7, 5, 7, 5, 7},  // 8
    {7, 5, 7, 1, 7},  // 9
    {0, 2, 7, 2, 0},  // plus
    {4, 6, 7, 6, 4},  // play mark
}};

struct Rgb {
    float r, g, b;  // 0..255
};
constexpr Rgb OVERDUE_BADGE{229, 72, 77};
constexpr Rgb TIMER_BADGE{45, 130, 214};
constexpr Rgb WHITE{255, 255, 255};

// Clamped before the cast, because converting a float outside the byte's range is undefined.
std::uint8_t to_byte(float value) {
    return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
}

// Draws on a borrowed image of four bytes per pixel, stored row by row, with colours not
// multiplied by their alpha. The image must outlive the canvas, and its pixels must not be
// reallocated while a pointer from at() is in use.
class Canvas {
  public:
    explicit Canvas(platform::RgbaImage& image) : image_(image) {}
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < image_.width && y < image_.height; }
    // Does no bounds check: callers test inside() first.
    std::uint8_t* at(int x, int y) {
        return &image_.pixels[(static_cast<std::size_t>(y) * static_cast<std::size_t>(image_.width) +
                               static_cast<std::size_t>(x)) *
                              4];
    }

    // Source-over with coverage k, in fractions of 255.
    void blend(int x, int y, Rgb colour, float k) {
        if (k <= 0 || !inside(x, y)) return;
        std::uint8_t* p = at(x, y);
        const float l = std::min(k, 1.0f);
        const float a = p[3] / 255.0f;
        // The resulting alpha: the source covers l, and what was there keeps its share of the
        // rest.
        const float A = (1 - l) * a + l;
        // Guards the division by A below.
        if (A <= 0) {
            p[3] = 0;
            return;
        }
        const std::array<float, 3> source{colour.r / 255.0f, colour.g / 255.0f, colour.b / 255.0f};
        // Each colour is weighted by its alpha and then divided by the total, as the stored
        // colours are not premultiplied. Half coverage of red 229 over a fully transparent pixel
        // gives 229 with alpha 128, with no trace of the old colour.
        for (int c = 0; c < 3; ++c) p[c] = to_byte(255 * ((p[c] / 255.0f) * a * (1 - l) + source[c] * l) / A);
        p[3] = to_byte(255 * A);
    }

  private:
    platform::RgbaImage& image_;
};

// Sizes the badge from the image's height and anchors it at the bottom right. The order counts:
// the knock-out also fades the area under the badge, so the capsule must be painted after it and
// the glyphs last. The values in `glyphs` index FONT unchecked and must be 0 to 11.
void draw_badge(platform::RgbaImage& image, const std::vector<int>& glyphs, Rgb colour) {
    Canvas canvas(image);
    const auto w = static_cast<float>(image.width);
    const auto h = static_cast<float>(image.height);
    // For a 44 × 44 image D is 27, r is 13.5 and s is 3.
    const float D = std::round(0.62f * h);
    const float r = D / 2;
    // At least one pixel per cell, so the glyphs do not vanish on a very small image.
    const int s = std::max(1, static_cast<int>(std::round(0.55f * D / 5)));
    // Each glyph takes three cells plus one of spacing, less the spacing after the last: with s at
    // 3, one glyph is 9 pixels wide and two are 21.
    const auto t = static_cast<float>((4 * static_cast<int>(glyphs.size()) - 1) * s);
    // Never narrower than it is tall. With D at 27, one glyph would need 23.85 and gets 27, a
    // circle; two get 35.85, a capsule.
    const float B = std::max(0.55f * D + t, D);
    const float right = w - 0.5f, bottom = h - 0.5f, left = right - B, top = bottom - D;

    // Knock-out: a 1.5-pixel margin round the badge on its left and top, so it reads apart
    // from the outline.
    for (int y = static_cast<int>(std::floor(top - 1.5f)); y <= static_cast<int>(std::ceil(bottom + 1.5f));
         ++y) {
        for (int x = static_cast<int>(std::floor(left - 1.5f));
             x <= static_cast<int>(std::ceil(right + 1.5f)); ++x) {
            if (!canvas.inside(x, y)) continue;
            // Distances are measured from the pixel's centre.
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            // The distance to the inner box that the rounded ends are drawn around, zero within
            // it. The box's right side is pulled in by 1.5, which cancels the larger radius there,
            // so the margin grows only to the left; dy does the same for the top.
            const float dx = std::max({(left + r) - px, px - (right - r - 1.5f), 0.0f});
            const float dy = std::max({(top + r) - py, py - (bottom - r - 1.5f), 0.0f});
            // Coverage falls from 1 to 0 across one pixel and is one half exactly on the edge,
            // which smooths the curve.
            const float k = std::clamp((r + 1.5f) - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f);
            if (k > 0) {
                std::uint8_t* p = canvas.at(x, y);
                // Only alpha is lowered, so the outline fades out without changing colour.
                p[3] = to_byte((1 - k) * static_cast<float>(p[3]));
            }
        }
    }
    // The capsule.
    for (int y = static_cast<int>(std::floor(top)); y <= static_cast<int>(std::ceil(bottom)); ++y) {
        for (int x = static_cast<int>(std::floor(left)); x <= static_cast<int>(std::ceil(right)); ++x) {
            if (!canvas.inside(x, y)) continue;
            const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
            // The same distance without the margin. When B equals D the inner box shrinks to a
            // point, and the shape is a circle.
            const float dx = std::max({(left + r) - px, px - (right - r), 0.0f});
            const float dy = std::max({(top + r) - py, py - (bottom - r), 0.0f});
            canvas.blend(x, y, colour, std::clamp(r - std::sqrt(dx * dx + dy * dy) + 0.5f, 0.0f, 1.0f));
        }
    }
    // The glyphs, whole cells of s × s pixels.
    auto x0 = static_cast<int>(std::round(left + (B - t) / 2));
    // Rounded to whole pixels so the cells stay sharp. In the 44-pixel case with one glyph, top is
    // 16.5 and the glyph 15 high, so 22.5 becomes row 23.
    const auto y0 = static_cast<int>(std::round(top + (D - static_cast<float>(5 * s)) / 2));
    for (int glyph : glyphs) {
        for (int i = 0; i < 5; ++i) {
            for (int j = 0; j < 3; ++j) {
                // 4 >> j tests the bits 4, 2 and 1, from the left column to the right.
                if (!(FONT[static_cast<std::size_t>(glyph)][static_cast<std::size_t>(i)] & (4 >> j)))
                    continue;
                for (int by = 0; by < s; ++by) {
                    for (int bx = 0; bx < s; ++bx) canvas.blend(x0 + j * s + bx, y0 + i * s + by, WHITE, 1);
                }
            }
        }
        // Three cells of glyph and one blank column.
        x0 += 4 * s;
    }
}

}  // namespace

Result<platform::RgbaImage> tray_icon_pixels(TrayPreset preset, const TrayLine& line,
                                             platform::BarTheme bar) {
    // Decoded anew at each call, so tint and badge are drawn on a fresh copy and nothing carries
    // over from the last icon.
    auto image = decode_png(ICON_PNG);
    if (!image) return image;
    // Dark or unknown bars get a white outline; only a light bar gets the dark one.
    const std::uint8_t c = bar == platform::BarTheme::light ? 32 : 255;
    // Replaces the colour and leaves alpha alone, which keeps the outline's shape. It must come
    // before the badge, or it would repaint that too.
    for (std::size_t i = 0; i + 3 < image->pixels.size(); i += 4) {
        image->pixels[i] = image->pixels[i + 1] = image->pixels[i + 2] = c;
    }
    // The timer's mark wins over the count, and shows even in the glyph preset, which hides only
    // the count.
    if (line.timer_text) {
        draw_badge(*image, {PLAY}, TIMER_BADGE);
    } else if (preset != TrayPreset::glyph && line.overdue > 0) {
        // A count above 9 becomes the digit 9 and the plus, so 12 reads "9+" and the index stays
        // within the digits.
        draw_badge(
            *image,
            line.overdue <= 9 ? std::vector<int>{static_cast<int>(line.overdue)} : std::vector<int>{9, PLUS},
            OVERDUE_BADGE);
    }
    return image;
}

Result<platform::RgbaImage> tray_icon_image(App& app, TrayPreset preset, const TrayLine& line) {
    // The bar's theme is asked for at each call, so every redraw tints for the theme reported
    // then.
    return tray_icon_pixels(preset, line, app.sv.tray.bar_theme());
}

}  // namespace qv::client
