/*
 * Shares Event objects by name within the process through a mutex-guarded registry of weak
 * pointers, so the registry itself keeps no event alive.
 */
#include "platform/named_event.h"

#include <map>
#include <mutex>

namespace platform
{

namespace
{

struct Registry
{
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<Event>> events;
};

Registry& GetRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

std::shared_ptr<Event> CreateNamedEvent(const std::string& name, bool manualReset,
                                        bool initiallySet)
{
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // A new name gets an empty slot, which locks to null just as an expired one does; both lead to
    // a new event. A live event is returned as it is, and the two flags are then ignored.
    auto& slot = registry.events[name];
    if (auto existing = slot.lock())
        return existing;
    auto created = std::make_shared<Event>(manualReset, initiallySet);
    slot = created;
    return created;
}

std::shared_ptr<Event> OpenNamedEvent(const std::string& name)
{
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.events.find(name);
    if (it == registry.events.end())
        return nullptr;
    auto existing = it->second.lock();
    // The last owner is gone, so the stale name is dropped.
    if (!existing)
        registry.events.erase(it);
    return existing;
}

std::shared_ptr<Event> ShareNamedEvent(const Event* event)
{
    if (event == nullptr)
        return nullptr;
    Registry& registry = GetRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    // Compares addresses, so a plain pointer regains shared ownership if its event is registered.
    for (const auto& [name, weak] : registry.events)
        if (auto existing = weak.lock(); existing.get() == event)
            return existing;
    return nullptr;
}

} // namespace platform
