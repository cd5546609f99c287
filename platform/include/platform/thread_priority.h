#pragma once
// Time-critical priority for the library's threads (signaler, link workers, listeners).
#include <pthread.h>

namespace platform
{

enum class PriorityResult
{
    TimeCritical, // SCHED_FIFO at kTimeCriticalPriority
    NotPermitted, // no real-time privilege: the thread keeps its normal priority
    Failed        // the thread or the policy was refused for another reason
};

constexpr int kTimeCriticalPriority = 80;

// Receives one line of text; the caller routes it to its log.
using PriorityLogFunction = void (*)(const char* line);

// Puts the thread on SCHED_FIFO at kTimeCriticalPriority. Without the privilege the thread
// runs on at normal priority and, the first time in the process, `log` is told so: a missing
// privilege never stops a servo loop, worker or listener from starting.
PriorityResult SetTimeCriticalPriority(pthread_t thread, PriorityLogFunction log = nullptr);

// Readies the calling thread for its first tick: the timer slack of its socket and timed
// waits at the kernel's minimum (1 ns), and the first kStackTouchBytes of its stack faulted
// in, so that neither a rounded-up wake nor a page fault lands on a tick.
constexpr int kStackTouchBytes = 64 * 1024;
void PrepareTimeCriticalThread();

} // namespace platform
