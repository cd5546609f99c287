#pragma once
// Handles of events for drivers. A driver request carries an event as a 32-bit handle, as
// Windows hands kernel objects across that boundary; the table turns a handle back into the
// event and keeps the event alive for as long as someone holds a reference, so a driver that
// still sets an event after its owner let it go never touches freed memory.
#include "platform/event.h"

#include <cstdint>
#include <memory>

namespace platform
{

// A new handle (never 0) on `event`; 0 for a null event.
uint32_t OpenEventHandle(std::shared_ptr<Event> event);
// The event behind an open handle, or null.
std::shared_ptr<Event> ReferenceEventHandle(uint32_t handle);
// Closes the handle; references already taken stay valid.
void CloseEventHandle(uint32_t handle);

} // namespace platform
