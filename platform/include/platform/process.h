#pragma once
// Starting another program, as the library starts its watchdog: posix_spawn with an argument
// vector, so no shell ever reads an argument, and the child inherits only the standard
// streams. Callers go through the current starter, which tests replace with a fake.
#include <string>
#include <sys/types.h>
#include <vector>

namespace platform
{

class ProcessStarter
{
public:
    virtual ~ProcessStarter() = default;
    // Starts the program at the path argv[0] (PATH is not searched) with `argv` as its
    // arguments and this process's environment, in a process group of its own, so that a
    // signal to ours does not reach it. 0, and the child's id in `pid` when not null; else
    // the errno value of the failure (EINVAL for an empty vector). The caller reaps the child
    // when it wants its exit status.
    virtual int Start(const std::vector<std::string>& argv, pid_t* pid) = 0;
};

class SystemProcessStarter final : public ProcessStarter
{
public:
    int Start(const std::vector<std::string>& argv, pid_t* pid) override;
};

// The starter in use: the system's unless a test installed another. Null restores the
// system's. Install before the threads that start programs run.
ProcessStarter& CurrentProcessStarter();
void SetProcessStarter(ProcessStarter* starter);

// This process's id.
pid_t CurrentProcessId();

} // namespace platform
