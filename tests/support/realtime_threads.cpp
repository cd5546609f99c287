/*
 * Reads a process's threads from /proc/<pid>/task and raises those outside the exception set. It
 * works from one listing, so threads started after that are not visited.
 */
#include "support/realtime_threads.h"

#include <filesystem>
#include <sched.h>
#include <string>
#include <system_error>

namespace velgrin::test
{

std::set<pid_t> ThreadsOf(pid_t pid)
{
    std::set<pid_t> tids;
    // A task directory that can't be opened gives an empty set, not an exception.
    std::error_code error;
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error))
    {
        tids.insert(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
    return tids;
}

void MakeRealTime(pid_t pid, const std::set<pid_t>& except)
{
    sched_param param{};
    param.sched_priority = 70;
    for (pid_t tid : ThreadsOf(pid))
    {
        if (except.count(tid) == 0)
            sched_setscheduler(tid, SCHED_FIFO, &param);
    }
}

} // namespace velgrin::test
