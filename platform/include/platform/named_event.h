#pragma once
// Named events of this process. A name finds the same Event for as long as someone holds it,
// so that a driver stand-in can reach the event that the servo timer created. Nothing is
// shared with other processes.
#include "platform/event.h"

#include <memory>
#include <string>

namespace platform
{

// Creates the named event, or answers the existing one (whose kind and state are kept).
std::shared_ptr<Event> CreateNamedEvent(const std::string& name, bool manualReset,
                                        bool initiallySet);

// The existing named event, or null.
std::shared_ptr<Event> OpenNamedEvent(const std::string& name);

// The named event that is `event`, or null when `event` is no named event of this process
// (a caller given a bare pointer takes a reference of its own with it).
std::shared_ptr<Event> ShareNamedEvent(const Event* event);

} // namespace platform
