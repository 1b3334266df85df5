#include "platform/shortcuts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv::platform {
namespace {

struct Key {
    enum { press, release } what;
    std::uint32_t time;
};

// Each sequence, as the X server delivers it, and the presses that count as strokes.
TEST(KeyStrokes, AHeldKeyIsOneStroke) {
    struct Case {
        const char* name;
        std::vector<Key> keys;
        std::vector<bool> strokes;  // one per press
    };
    const Case cases[] = {
        {"tap", {{Key::press, 1000}, {Key::release, 1080}}, {true}},
        {"two taps",
         {{Key::press, 1000}, {Key::release, 1080}, {Key::press, 1200}, {Key::release, 1260}},
         {true, true}},
        // Held: the first repeat comes after the server's delay (660 ms), then every 40 ms.
        {"held",
         {{Key::press, 1000},
          {Key::press, 1660},
          {Key::press, 1700},
          {Key::press, 1740},
          {Key::release, 1790}},
         {true, false, false, false}},
        {"held, then pressed again",
         {{Key::press, 1000}, {Key::press, 1660}, {Key::release, 1700}, {Key::press, 1900}},
         {true, false, true}},
        // Servers without detectable repeat pair each repeat with a release of the same time.
        {"held, paired repeats",
         {{Key::press, 1000},
          {Key::release, 1660},
          {Key::press, 1660},
          {Key::release, 1700},
          {Key::press, 1700}},
         {true, false, false}},
        // A release we never saw does not silence the key for good.
        {"lost release", {{Key::press, 1000}, {Key::press, 2000}}, {true, true}},
        {"clock wraps", {{Key::press, 0xFFFFFF00u}, {Key::press, 0x00000100u}}, {true, false}},
    };
    for (const auto& c : cases) {
        KeyStrokes strokes;
        std::vector<bool> got;
        for (const auto& k : c.keys) {
            if (k.what == Key::press) {
                got.push_back(strokes.press(k.time));
            } else {
                strokes.release(k.time);
            }
        }
        EXPECT_EQ(got, c.strokes) << c.name;
    }
}

}  // namespace
}  // namespace qv::platform
