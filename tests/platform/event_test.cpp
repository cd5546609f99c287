#include "platform/event.h"
#include "platform/named_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSet)
{
    platform::Event event(true, false);
    EXPECT_FALSE(event.Wait(0));
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back(
            [&]
            {
                if (event.Wait(10'000))
                    ++released;
            });
    event.Set();
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released, 3);
    EXPECT_TRUE(event.IsSet());
    EXPECT_TRUE(event.WaitAndReset(0));
    EXPECT_FALSE(event.IsSet());
    EXPECT_FALSE(event.Wait(20)); // a timed wait on a clear event ends false
}

TEST(Event, AutoResetReleasesOneWaiterPerSet)
{
    platform::Event event(false, true);
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0)) << "the successful wait did not clear it";

    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back(
            [&]
            {
                if (event.Wait(300))
                    ++released;
            });
    event.Set();
    while (released.load() == 0)
        std::this_thread::sleep_for(1ms);
    for (auto& t : waiters)
        t.join();
    EXPECT_EQ(released, 1);
}

TEST(Event, NoSetIsLostWhenItRacesTheWaitAndWhatWasWrittenBeforeItIsSeen)
{
    // Two threads hand a plain counter back and forth through a pair of events, as a link
    // hands a tick to the servo thread. A set that slipped between a waiter's look at the
    // flag and its sleep would stall the exchange; a wake that did not publish the writes
    // before it would show under the thread checker. Both kinds, and both wait calls.
    for (bool manual : {false, true})
    {
        platform::Event ping(manual, false), pong(manual, false);
        int value = 0; // written by one side at a time, between the two events
        constexpr int kRounds = 20000;
        int stalls = 0;
        std::thread other(
            [&]
            {
                for (int i = 0; i < kRounds; ++i)
                {
                    if (!ping.WaitAndReset(5000))
                        return;
                    ++value;
                    pong.Set();
                }
            });
        for (int i = 0; i < kRounds; ++i)
        {
            ++value;
            ping.Set();
            const bool woke = manual ? pong.WaitAndReset(5000) : pong.Wait(5000);
            if (!woke)
            {
                ++stalls;
                break;
            }
        }
        other.join();
        EXPECT_EQ(stalls, 0) << (manual ? "manual" : "auto") << "-reset";
        EXPECT_EQ(value, 2 * kRounds) << (manual ? "manual" : "auto") << "-reset";
    }
}

TEST(NamedEvent, OneEventPerNameWhileItIsHeld)
{
    EXPECT_EQ(platform::OpenNamedEvent("TestEvent"), nullptr);
    auto created = platform::CreateNamedEvent("TestEvent", true, false);
    ASSERT_NE(created, nullptr);
    auto again = platform::CreateNamedEvent("TestEvent", false, true);
    EXPECT_EQ(again, created) << "a second create must find the first event";
    EXPECT_FALSE(again->IsSet()) << "the existing event keeps its state";
    auto opened = platform::OpenNamedEvent("TestEvent");
    EXPECT_EQ(opened, created);
    EXPECT_NE(platform::CreateNamedEvent("OtherEvent", true, false), created);
    opened->Set();
    EXPECT_TRUE(created->IsSet());

    created.reset();
    again.reset();
    opened.reset();
    EXPECT_EQ(platform::OpenNamedEvent("TestEvent"), nullptr);
}
