#include "platform/thread_priority.h"

#include <atomic>
#include <cerrno>
#include <sched.h>
#include <sys/prctl.h>

namespace platform
{

namespace
{
std::atomic<bool> g_FallbackLogged{false};

// Out of line, and the array handed to an opaque barrier, so that every page is written.
[[gnu::noinline]] void TouchStack()
{
    unsigned char stack[kStackTouchBytes];
    for (int i = 0; i < kStackTouchBytes; i += 256)
        stack[i] = 0;
    asm volatile("" : : "r"(stack) : "memory");
}
} // namespace

void PrepareTimeCriticalThread()
{
    // 0 would restore the default slack; 1 ns is the least there is.
    ::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    TouchStack();
}

PriorityResult SetTimeCriticalPriority(pthread_t thread, PriorityLogFunction log)
{
    sched_param param{};
    param.sched_priority = kTimeCriticalPriority;
    int error = ::pthread_setschedparam(thread, SCHED_FIFO, &param);
    if (error == 0)
        return PriorityResult::TimeCritical;
    if (error != EPERM)
        return PriorityResult::Failed;
    if (log != nullptr && !g_FallbackLogged.exchange(true))
        log("No real-time privilege (SCHED_FIFO 80 refused): time-critical threads run at "
            "normal priority\n");
    return PriorityResult::NotPermitted;
}

} // namespace platform
