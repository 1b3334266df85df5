/*
 * Checks a bounded queue of event texts that wait to be handed over. hold() appends a text, moving
 * an equal one to the end, and take() hands over what is left in order and empties the queue.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/events.h"

namespace qv::platform {
namespace {

std::vector<std::string> texts(HeldEvents& held) {
    std::vector<std::string> out;
    // Copies the texts out of the shared pointers, so that tests compare contents.
    for (const auto& envelope : held.take()) out.push_back(*envelope);
    return out;
}

TEST(HeldEvents, GoInTheOrderTheyCameAndARepeatTakesTheLastPlace) {
    struct Case {
        std::vector<std::string> held;
        std::vector<std::string> handed;
    };
    const Case cases[] = {
        {{"shown", "sync", "theme:dark"}, {"shown", "sync", "theme:dark"}},
        // The page acts on things as they are when it handles an event: the repeat says it last.
        {{"shown", "sync", "shown"}, {"sync", "shown"}},
        {{"sync", "sync", "sync"}, {"sync"}},
        // Another payload is another event.
        {{"theme:dark", "theme:light", "theme:dark"}, {"theme:light", "theme:dark"}},
    };
    for (const auto& c : cases) {
        HeldEvents held;
        // Each text gets a fresh string, so repeats must be matched by content, not by pointer.
        for (const auto& text : c.held) held.hold(std::make_shared<const std::string>(text));
        EXPECT_EQ(texts(held), c.handed) << ::testing::PrintToString(c.held);
        EXPECT_TRUE(texts(held).empty()) << "handed twice";
    }
}

TEST(HeldEvents, PastTheLimitTheOldestGoAndAreCounted) {
    HeldEvents held;
    // The numbers all differ, so none merge: 0, 1 and 2 are pushed out and 3 becomes the oldest.
    for (std::size_t i = 0; i < HELD_EVENTS_LIMIT + 3; ++i)
        held.hold(std::make_shared<const std::string>(std::to_string(i)));
    EXPECT_EQ(held.size(), HELD_EVENTS_LIMIT);
    EXPECT_EQ(held.dropped(), 3u);
    const auto handed = texts(held);
    ASSERT_EQ(handed.size(), HELD_EVENTS_LIMIT);
    EXPECT_EQ(handed.front(), "3");
    EXPECT_EQ(handed.back(), std::to_string(HELD_EVENTS_LIMIT + 2));
    // Taking the events also resets the count, so it has to be read beforehand.
    EXPECT_EQ(held.dropped(), 0u);
}

}  // namespace
}  // namespace qv::platform
