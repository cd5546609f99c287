/*
 * Maps nonzero 32-bit handles to shared events under one mutex. The table holds a reference while
 * a handle is open, and a caller that looked the event up keeps it alive even if the handle is
 * closed meanwhile.
 */
#include "platform/event_handles.h"

#include <map>
#include <mutex>

namespace platform
{

namespace
{

struct HandleTable
{
    std::mutex mutex;
    uint32_t next = 0;
    std::map<uint32_t, std::shared_ptr<Event>> events;
};

HandleTable& Table()
{
    static HandleTable table;
    return table;
}

} // namespace

uint32_t OpenEventHandle(std::shared_ptr<Event> event)
{
    if (!event)
        return 0;
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    // Handles are not reused while open; a counter that wraps skips 0 and the open ones.
    do
        ++table.next;
    while (table.next == 0 || table.events.count(table.next) != 0);
    table.events.emplace(table.next, std::move(event));
    return table.next;
}

std::shared_ptr<Event> ReferenceEventHandle(uint32_t handle)
{
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.events.find(handle);
    return it == table.events.end() ? nullptr : it->second;
}

void CloseEventHandle(uint32_t handle)
{
    // Declared before the lock and therefore destroyed after it: if this was the last reference,
    // the event is destroyed with the mutex already released.
    std::shared_ptr<Event> released;
    HandleTable& table = Table();
    std::lock_guard lock(table.mutex);
    auto it = table.events.find(handle);
    if (it == table.events.end())
        return;
    released = std::move(it->second);
    table.events.erase(it);
}

} // namespace platform
