/*
 * Excludes other processes by holding an flock on a file named after the mutex. Open must succeed
 * before Lock, and Close or destruction gives up the lock and the file descriptor.
 */
#include "platform/named_mutex.h"

#include "platform/clock.h"
#include "platform/env.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform
{

namespace
{
constexpr int64_t kPollMilliseconds = 5;
}

// Processes exclude each other only if they arrive at the same directory, so XDG_RUNTIME_DIR has
// to agree between them.
std::string NamedMutex::PathFor(const char* name)
{
    std::string dir = "/tmp";
    if (auto runtime = GetEnv("XDG_RUNTIME_DIR");
        runtime && !runtime->empty() && IsAccessibleDirectory(*runtime))
        dir = *runtime;
    return dir + "/" + name + ".lock";
}

NamedMutex::~NamedMutex()
{
    Close();
}

bool NamedMutex::Open(const char* name)
{
    Close();
    m_Path = PathFor(name);
    // Readable by all so that another user's process can still take part in the exclusion:
    // flock needs no write access.
    int fd = ::open(m_Path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0 && errno == EACCES)
        fd = ::open(m_Path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    struct stat st
    {
    };
    // Anything but a regular file, such as a directory or a device, is refused.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
    {
        ::close(fd);
        return false;
    }
    m_Fd = fd;
    return true;
}

void NamedMutex::Close()
{
    if (m_Fd < 0)
        return;
    Unlock();
    ::close(m_Fd);
    m_Fd = -1;
}

NamedMutex::LockResult NamedMutex::Lock(int milliseconds)
{
    if (m_Fd < 0)
        return LockResult::Failed;
    // Locks are not counted: after two calls, one Unlock releases the file.
    if (m_Held)
        return LockResult::Acquired;
    // At least one attempt is made, even with 0 milliseconds. Under contention, a 12 ms limit
    // sleeps about 5, 5 and 2 ms between attempts.
    const int64_t deadline = MonotonicNanoseconds() + int64_t{milliseconds} * 1'000'000;
    for (;;)
    {
        if (::flock(m_Fd, LOCK_EX | LOCK_NB) == 0)
        {
            m_Held = true;
            return LockResult::Acquired;
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return LockResult::Failed;
        int64_t left = deadline - MonotonicNanoseconds();
        if (left <= 0)
            return LockResult::TimedOut;
        SleepNanoseconds(std::min<int64_t>(left, kPollMilliseconds * 1'000'000));
    }
}

bool NamedMutex::Unlock()
{
    if (m_Fd < 0 || !m_Held)
        return false;
    ::flock(m_Fd, LOCK_UN);
    m_Held = false;
    return true;
}

} // namespace platform
