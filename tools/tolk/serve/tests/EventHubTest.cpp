#include "EventHub.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using std::chrono::milliseconds;

TEST(ServeEvents, FormatsOneEventPerBlock) {
    EXPECT_EQ(tolk::EventHub::format("target", {{"text", "a\nb"}}),
              "event: target\ndata: {\"text\":\"a\\nb\"}\n\n");
}

TEST(ServeEvents, LateSubscriberStartsFromTheStickyState) {
    tolk::EventHub hub;
    hub.publish("target", {{"state", 1}}, true);
    hub.publish("target", {{"state", 2}}, true);
    hub.publish("sample", {{"t", 0}});
    auto queue = hub.subscribe();
    std::string event;
    ASSERT_TRUE(queue->pop(event, milliseconds(0)));
    EXPECT_EQ(event, tolk::EventHub::format("target", {{"state", 2}}));
    EXPECT_FALSE(queue->pop(event, milliseconds(0)));  // samples are not kept

    hub.publish("sample", {{"t", 1}});
    ASSERT_TRUE(queue->pop(event, milliseconds(0)));
    EXPECT_EQ(event, tolk::EventHub::format("sample", {{"t", 1}}));
    hub.unsubscribe(queue);
    hub.publish("sample", {{"t", 2}});
    EXPECT_FALSE(queue->pop(event, milliseconds(0)));
}

TEST(ServeEvents, SlowReaderLosesItsOldestEvents) {
    tolk::EventHub hub;
    auto queue = hub.subscribe();
    for (int i = 0; i < 5000; ++i) {
        hub.publish("sample", {{"i", i}});
    }
    std::string event;
    ASSERT_TRUE(queue->pop(event, milliseconds(0)));
    EXPECT_EQ(event, tolk::EventHub::format("sample", {{"i", 5000 - 4096}}));
}

TEST(ServeEvents, CloseWakesAWaitingReader) {
    tolk::EventHub hub;
    auto queue = hub.subscribe();
    std::thread closer([&] {
        std::this_thread::sleep_for(milliseconds(50));
        hub.close();
    });
    std::string event;
    EXPECT_FALSE(queue->pop(event, std::chrono::seconds(30)));
    EXPECT_TRUE(queue->closed());
    closer.join();
    EXPECT_TRUE(hub.subscribe()->closed());
}

// A subscriber that waits on nothing (the server's event loop) is told of every
// event, the sticky ones it starts from too, and of the end.
TEST(ServeEvents, NotifiedSubscriberIsToldOfEachEventAndTheClose) {
    tolk::EventHub hub;
    hub.publish("state", {{"targetState", 1}}, true);
    int told = 0;
    auto queue = hub.subscribe([&] { ++told; });
    EXPECT_EQ(told, 1);
    hub.publish("sample", {{"i", 1}});
    EXPECT_EQ(told, 2);
    std::string event;
    EXPECT_TRUE(queue->pop(event, milliseconds(0)));
    EXPECT_TRUE(queue->pop(event, milliseconds(0)));
    EXPECT_EQ(event, tolk::EventHub::format("sample", {{"i", 1}}));
    hub.close();
    EXPECT_EQ(told, 3);
    EXPECT_TRUE(queue->closed());
}

// An event for one tab reaches that tab's streams (all of them, a tab may hold two
// for a moment while it reconnects) and no other; events for all reach every tab.
TEST(ServeEvents, TabEventsReachOnlyThatTabsStreams) {
    tolk::EventHub hub;
    hub.publish("target", {{"state", 1}}, true);
    auto a1 = hub.subscribe(nullptr, "a");
    auto a2 = hub.subscribe(nullptr, "a");
    auto b = hub.subscribe(nullptr, "b");
    auto untagged = hub.subscribe();
    EXPECT_EQ(hub.tabs(), (std::set<std::string>{"", "a", "b"}));
    std::string event;
    for (auto* q : {&a1, &a2, &b, &untagged}) {
        ASSERT_TRUE((*q)->pop(event, milliseconds(0)));  // the sticky state
    }
    hub.publishTo("a", "sample", {{"i", 1}});
    hub.publish("parameter", {{"i", 2}});
    for (auto* q : {&a1, &a2}) {
        ASSERT_TRUE((*q)->pop(event, milliseconds(0)));
        EXPECT_EQ(event, tolk::EventHub::format("sample", {{"i", 1}}));
    }
    for (auto* q : {&a1, &a2, &b, &untagged}) {
        ASSERT_TRUE((*q)->pop(event, milliseconds(0)));
        EXPECT_EQ(event, tolk::EventHub::format("parameter", {{"i", 2}}));
        EXPECT_FALSE((*q)->pop(event, milliseconds(0)));
    }
    hub.unsubscribe(b);
    EXPECT_EQ(hub.tabs(), (std::set<std::string>{"", "a"}));
    // A tab's own events are not kept for a later stream of it.
    auto late = hub.subscribe(nullptr, "a");
    ASSERT_TRUE(late->pop(event, milliseconds(0)));
    EXPECT_EQ(event, tolk::EventHub::format("target", {{"state", 1}}));
    EXPECT_FALSE(late->pop(event, milliseconds(0)));
}

}  // namespace
