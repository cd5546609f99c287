/*
 * Checks that a lock guard enters its critical section when its count rises from 0 to 1 and leaves
 * it when the count is back at 0. A second thread tests whether the section is held.
 */
#include "platform/lock_guard.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Tries to enter from a new thread, because the section is recursive and would let its own holder
// in again. A successful try is undone at once, and the join makes the result ready to read.
bool HeldElsewhere(platform::CriticalSection& section)
{
    bool entered = false;
    std::thread(
        [&]
        {
            entered = section.TryEnter();
            if (entered)
                section.Leave();
        })
        .join();
    return !entered;
}
} // namespace

TEST(LockGuard, EntersOnTheFirstCountAndLeavesWhenItReturnsToZero)
{
    platform::CriticalSection section;
    {
        platform::LockGuard guard(section);
        guard.Lock();
        EXPECT_EQ(guard.Count(), 2);
        guard.Unlock();
        EXPECT_TRUE(HeldElsewhere(section));
        guard.Unlock();
        EXPECT_EQ(guard.Count(), 0);
        EXPECT_FALSE(HeldElsewhere(section));
        guard.Unlock(); // already at 0: no effect
        EXPECT_EQ(guard.Count(), 0);
        guard.Lock();
        guard.Lock();
        // The block ends with the count at 2, so the destructor has more than one Lock to make
        // good.
        EXPECT_TRUE(HeldElsewhere(section));
    }
    EXPECT_FALSE(HeldElsewhere(section)) << "the destructor must leave whatever the count";

    // Passing false makes a guard that does not enter; its count stays at 0, so it leaves nothing
    // when destroyed.
    platform::LockGuard deferred(section, false);
    EXPECT_FALSE(HeldElsewhere(section));
    // Two guards on one thread nest, since the section is recursive.
    platform::LockGuard outer(section);
    {
        platform::LockGuard inner(section);
        EXPECT_TRUE(HeldElsewhere(section));
    }
    // The inner guard's end undoes just its own entry; the outer one still holds the section.
    EXPECT_TRUE(HeldElsewhere(section));
}
