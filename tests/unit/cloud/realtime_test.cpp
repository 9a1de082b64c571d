// Listening places: one business cannot take the places of the others, and a device that
// reconnects takes its own place back.
#include <gtest/gtest.h>

#include "realtime.hpp"

using tiquel::cloud::Channels;
using tiquel::cloud::Listener;

TEST(Channels, EachBusinessHasItsOwnPlaces) {
    Channels channels({/*total=*/12, /*per_business=*/4});
    std::vector<std::shared_ptr<Channels::Subscription>> held;
    for (int i = 0; i < 4; ++i) {
        auto s = channels.subscribe("salon:a1", {"a", "device:a" + std::to_string(i)});
        ASSERT_TRUE(s) << i;
        held.push_back(s);
    }
    // The fifth device of business a waits; business b still listens.
    EXPECT_FALSE(channels.subscribe("salon:a2", {"a", "device:a9"}));
    auto b = channels.subscribe("salon:b1", {"b", "device:b0"});
    ASSERT_TRUE(b);
    // A place given back is free again.
    channels.unsubscribe("salon:a1", held.back());
    held.pop_back();
    EXPECT_TRUE(channels.subscribe("salon:a2", {"a", "device:a9"}));
    // The total stays the ceiling: businesses c and d fill it (a 4, b 1, c 4, d 3).
    for (int i = 0; i < 4; ++i) ASSERT_TRUE(channels.subscribe("salon:c", {"c", "device:c" + std::to_string(i)}));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(channels.subscribe("salon:d", {"d", "device:d" + std::to_string(i)}));
    EXPECT_FALSE(channels.subscribe("salon:e", {"e", "device:e0"}));
}

TEST(Channels, AReconnectingDeviceEndsItsOldSubscription) {
    Channels channels({64, 2});
    auto first = channels.subscribe("salon:a1", {"a", "device:x"});
    auto other = channels.subscribe("salon:a1", {"a", "device:y"});
    ASSERT_TRUE(first && other);
    // The same device again: its old connection ends and the business keeps its second place.
    auto again = channels.subscribe("salon:a1", {"a", "device:x"});
    ASSERT_TRUE(again);
    EXPECT_TRUE(first->closed());
    EXPECT_FALSE(again->closed());
    // The old connection's end (its stream closing) gives back nothing it no longer holds.
    channels.unsubscribe("salon:a1", first);
    EXPECT_FALSE(channels.subscribe("salon:a1", {"a", "device:z"}));
    channels.publish("salon:a1", {"change", "{}"});
    EXPECT_TRUE(again->next(0));
    EXPECT_FALSE(first->next(0));
}
