#pragma once
// A named mutex shared by every process of the machine: an exclusive flock on a lock file.
// The kernel releases it when its process dies, as an abandoned mutex is released.
#include <string>

namespace platform
{

class NamedMutex
{
public:
    enum class LockResult
    {
        Acquired,
        TimedOut, // another process keeps it
        Failed    // not open, or the lock call failed
    };

    NamedMutex() = default;
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Opens, or creates, "<name>.lock" in $XDG_RUNTIME_DIR (else /tmp). False when the file
    // cannot be opened or is not a regular file (a link there is never followed).
    bool Open(const char* name);
    void Close();
    bool IsOpen() const { return m_Fd >= 0; }

    // Polls for the lock for up to `milliseconds` (0: one try).
    LockResult Lock(int milliseconds);
    // Releases the lock when this object holds it; false when it did not.
    bool Unlock();
    bool IsHeld() const { return m_Held; }

    const std::string& Path() const { return m_Path; }

    // The file that Open would use for `name`.
    static std::string PathFor(const char* name);

private:
    int m_Fd = -1;
    bool m_Held = false;
    std::string m_Path;
};

} // namespace platform
