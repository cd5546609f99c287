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
