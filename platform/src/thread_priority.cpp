#include "platform/thread_priority.h"

#include <atomic>
#include <cerrno>
#include <sched.h>

namespace platform
{

namespace
{
std::atomic<bool> g_FallbackLogged{false};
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
