#include "platform/event.h"

#include <chrono>

namespace platform
{

Event::Event(bool manualReset, bool initiallySet) : m_ManualReset(manualReset), m_Set(initiallySet)
{
}

void Event::Set()
{
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Set = true;
    }
    if (m_ManualReset)
        m_Changed.notify_all();
    else
        m_Changed.notify_one();
}

void Event::Reset()
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Set = false;
}

bool Event::IsSet() const
{
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Set;
}

bool Event::WaitLocked(std::unique_lock<std::mutex>& lock, int64_t milliseconds)
{
    if (milliseconds < 0)
    {
        m_Changed.wait(lock, [this] { return m_Set; });
        return true;
    }
    // The steady clock: a change of the wall clock neither stretches nor cuts the wait.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    return m_Changed.wait_until(lock, deadline, [this] { return m_Set; });
}

bool Event::Wait(int64_t milliseconds)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!WaitLocked(lock, milliseconds))
        return false;
    if (!m_ManualReset)
        m_Set = false;
    return true;
}

bool Event::WaitAndReset(int64_t milliseconds)
{
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (!WaitLocked(lock, milliseconds))
        return false;
    m_Set = false;
    return true;
}

} // namespace platform
