#pragma once
// A real device runs its own real-time loop; under load an emulator at normal priority falls
// behind the library's time-critical worker, and its silence reads as a lost device. Tests
// that run an emulator beside the library raise the emulator's threads to real-time priority,
// below the library's.
#include <set>
#include <sys/types.h>

namespace velgrin::test
{

// The thread ids of process `pid`.
std::set<pid_t> ThreadsOf(pid_t pid);

// SCHED_FIFO at priority 70 for the threads of `pid` that are not in `except` (the ones that
// ran before the emulator started, say). Without the privilege they stay as they are.
void MakeRealTime(pid_t pid, const std::set<pid_t>& except = {});

} // namespace velgrin::test
