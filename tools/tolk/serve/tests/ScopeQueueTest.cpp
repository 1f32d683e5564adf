/*
 * Tests how callers take turns on the scope. take() returns a number for the turn, waits up to the
 * given time while another holds it, and throws ConflictError when that time runs out; give() with
 * the same number ends the turn. Passing true as the third argument makes the turn a lease, whose
 * number mayWrite() then accepts. Tests that need one caller blocked while another acts run the
 * blocked one in a thread.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "DashboardJson.h"
#include "Interrupt.h"
#include "ScopeQueue.h"

namespace {

using namespace std::chrono_literals;
using tolk::ScopeQueue;

TEST(ScopeQueue, SecondComer_WaitsSaysBehindWhatAndGetsTheNextTurn) {
    ScopeQueue queue;
    const uint64_t page = queue.take("a capture from a page", 0ms, false);
    // Written in the script thread and read only after join(), so it needs no lock.
    std::string toldHolder;
    std::atomic<bool> got{false};
    std::thread script([&] {
        const uint64_t turn = queue.take("a capture from a Python script", 10s, false,
                                         [&](const std::string& holder) { toldHolder = holder; });
        got = true;
        queue.give(turn);
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(got);
    queue.give(page);
    script.join();
    EXPECT_TRUE(got);
    EXPECT_EQ(toldHolder, "a capture from a page");
}

TEST(ScopeQueue, TakenScope_IsRefusedNamingTheHolderWhenNoWaitIsWanted) {
    ScopeQueue queue;
    queue.take("a capture from the command line", 0ms, true);
    try {
        queue.take("a capture from a page", 0ms, false);
        ADD_FAILURE() << "taken twice";
    } catch (const tolk::ConflictError& e) {
        EXPECT_STREQ(e.what(), "the scope is taken: a capture from the command line is running");
    }
}

TEST(ScopeQueue, ScopeWrites_GoOutOnlyForTheLeaseThatHoldsIt) {
    ScopeQueue queue;
    EXPECT_TRUE(queue.mayWrite(0));  // nobody holds it
    const uint64_t lease = queue.take("a capture from the command line", 0ms, true);
    EXPECT_TRUE(queue.mayWrite(lease));
    EXPECT_FALSE(queue.mayWrite(0));
    EXPECT_FALSE(queue.mayWrite(lease + 1));
    queue.give(lease);
    EXPECT_TRUE(queue.mayWrite(0));
    // A capture the server runs is no lease: nobody writes through the link meanwhile.
    const uint64_t page = queue.take("a capture from a page", 0ms, false);
    EXPECT_FALSE(queue.mayWrite(page));
}

TEST(ScopeQueue, SilentLease_LapsesAndAnActiveOneDoesNot) {
    // The lease lapses after 200 ms of silence. Six checks 100 ms apart span three times that, so
    // the lease survives only because each mayWrite() renews it.
    ScopeQueue queue(200ms);
    const uint64_t lease = queue.take("a capture from the command line", 0ms, true);
    for (int i = 0; i < 6; ++i) {  // 600 ms of requests, each a sign of life
        std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(queue.mayWrite(lease));
    }
    EXPECT_THROW(queue.take("a capture from a page", 0ms, false), tolk::ConflictError);
    // Its client has vanished: the next comer gets the scope once the lease lapses.
    const auto start = std::chrono::steady_clock::now();
    // Allowed to wait 5 s but done in under 2, so the lapse ended the wait and not the time limit.
    const uint64_t page = queue.take("a capture from a page", 5s, false);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    EXPECT_FALSE(queue.mayWrite(lease));
    queue.give(lease);  // too late: the page's turn stands
    EXPECT_FALSE(queue.mayWrite(0));
    queue.give(page);
}

TEST(ScopeQueue, StopAndClose_EndTheWaitWithAnInterrupt) {
    ScopeQueue queue;
    // This turn is never given back, so a waiter can leave only through stop or close() within the
    // 60 s.
    queue.take("a capture from a page", 0ms, false);
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        EXPECT_THROW(queue.take("a capture from a Python script", 60s, false, {},
                                [&] { return stop.load(); }),
                     tolk::InterruptedError);
    });
    std::this_thread::sleep_for(50ms);
    stop = true;
    waiter.join();
    // No stop callback is passed this time; close() alone must wake the waiter.
    std::thread closed([&] {
        EXPECT_THROW(queue.take("a capture from a Python script", 60s, false),
                     tolk::InterruptedError);
    });
    std::this_thread::sleep_for(50ms);
    queue.close();
    closed.join();
}

}  // namespace
