/*
 * Enters the CriticalSection on the first nested Lock and leaves it on the matching last Unlock or
 * at destruction.
 */
#include "platform/lock_guard.h"

namespace platform
{

LockGuard::LockGuard(CriticalSection& section, bool lockNow) : m_Section(section)
{
    if (lockNow)
        Lock();
}

LockGuard::~LockGuard()
{
    if (m_Count.exchange(0) > 0)
        m_Section.Leave();
}

void LockGuard::Lock()
{
    if (m_Count.fetch_add(1) == 0)
        m_Section.Enter();
}

void LockGuard::Unlock()
{
    int count = m_Count.load();
    // The count stops at zero, so an unmatched Unlock does not leave the section.
    while (count > 0 && !m_Count.compare_exchange_weak(count, count - 1))
    {
    }
    if (count == 1)
        m_Section.Leave();
}

} // namespace platform
