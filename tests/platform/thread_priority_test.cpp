/*
 * Checks the raising of a thread to real-time priority, once without the privilege and once with
 * whatever the process has. SetTimeCriticalPriority works on another thread's handle, and PolicyOf
 * reads back what the system really set. The refused case runs in a forked child, because it gives
 * up rights for good and counts a message that comes once per process; the parent's g_Lines stays
 * untouched for the next test.
 */
#include "platform/thread_priority.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{
std::atomic<int> g_Lines{0};
void CountLine(const char*)
{
    ++g_Lines;
}

int PolicyOf(pthread_t thread, int* priority)
{
    int policy = -1;
    sched_param param{};
    pthread_getschedparam(thread, &policy, &param);
    *priority = param.sched_priority;
    return policy;
}
} // namespace

// Without the privilege the thread keeps its normal priority and the log hears of it once
// per process, however many threads ask.
TEST(ThreadPriority, WithoutThePrivilegeFallsBackAndSaysSoOnce)
{
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_RTPRIO, &none);
        // Root is not bound by the rlimit, so the child has to give up root too; 77 tells the
        // parent to skip.
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            std::_Exit(77);
        for (int i = 0; i < 3; ++i)
        {
            std::thread t([] { ::pause(); });
            auto r = platform::SetTimeCriticalPriority(t.native_handle(), CountLine);
            int priority = 0;
            int policy = PolicyOf(t.native_handle(), &priority);
            // A joinable std::thread would end the program when destroyed, and pause() keeps this
            // one from being joined. _Exit ends it with the child.
            t.detach();
            if (r != platform::PriorityResult::NotPermitted || policy != SCHED_OTHER)
                std::_Exit(1);
        }
        std::_Exit(g_Lines == 1 ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot drop root to an unprivileged user here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(ThreadPriority, WithThePrivilegeRunsFifoAt80)
{
    std::atomic<bool> stop{false};
    std::thread t(
        [&]
        {
            while (!stop)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
    auto r = platform::SetTimeCriticalPriority(t.native_handle(), CountLine);
    int priority = 0;
    int policy = PolicyOf(t.native_handle(), &priority);
    // Stopped and joined before the checks, since a skip or a failed assert returns from the test.
    stop = true;
    t.join();
    if (r == platform::PriorityResult::NotPermitted)
    {
        EXPECT_EQ(policy, SCHED_OTHER);
        GTEST_SKIP() << "this process has no real-time privilege";
    }
    ASSERT_EQ(r, platform::PriorityResult::TimeCritical);
    EXPECT_EQ(policy, SCHED_FIFO);
    EXPECT_EQ(priority, 80);
    EXPECT_EQ(g_Lines, 0);
}
