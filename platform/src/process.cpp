/*
 * Starts child processes through posix_spawn behind a replaceable ProcessStarter.
 * CurrentProcessStarter returns the starter last set, or the built-in system one when none is set.
 * The pointer is atomic but not owned, so a starter must outlive its use by callers.
 */
#include "platform/process.h"

#include <atomic>
#include <cerrno>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace platform
{

namespace
{

SystemProcessStarter g_System;
std::atomic<ProcessStarter*> g_Current{nullptr};

// Frees the spawn attributes and file actions on every way out.
struct SpawnSetup
{
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    bool haveAttributes = false;
    bool haveActions = false;
    ~SpawnSetup()
    {
        if (haveActions)
            posix_spawn_file_actions_destroy(&actions);
        if (haveAttributes)
            posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

int SystemProcessStarter::Start(const std::vector<std::string>& argv, pid_t* pid)
{
    // posix_spawn does no PATH search, so argv[0] must be a usable path.
    if (argv.empty() || argv[0].empty())
        return EINVAL;
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    // The pointers borrow from argv, which outlives the spawn call; the cast only meets the C
    // signature.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    SpawnSetup setup;
    int r = posix_spawnattr_init(&setup.attributes);
    if (r != 0)
        return r;
    setup.haveAttributes = true;
    // Group 0 makes the child leader of a new process group, so signals sent to the parent's group
    // do not reach it.
    if ((r = posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP)) != 0 ||
        (r = posix_spawnattr_setpgroup(&setup.attributes, 0)) != 0)
        return r;
    if ((r = posix_spawn_file_actions_init(&setup.actions)) != 0)
        return r;
    setup.haveActions = true;
    // Descriptors opened without O_CLOEXEC (by us or by code we link) stay out of the child.
    if ((r = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3)) != 0)
        return r;

    pid_t child = -1;
    r = posix_spawn(&child, args[0], &setup.actions, &setup.attributes, args.data(), environ);
    if (r == 0 && pid != nullptr)
        *pid = child;
    return r;
}

ProcessStarter& CurrentProcessStarter()
{
    ProcessStarter* current = g_Current.load();
    return current != nullptr ? *current : g_System;
}

void SetProcessStarter(ProcessStarter* starter)
{
    g_Current.store(starter);
}

pid_t CurrentProcessId()
{
    return ::getpid();
}

} // namespace platform
