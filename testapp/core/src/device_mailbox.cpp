/*
 * Carries device requests from other threads to the servo tick, so that the tick makes the library
 * calls. Post files a request in a free slot and returns a ticket; Drain takes the waiting
 * requests oldest first, runs each through RunDeviceRequest and completes it. A poster that asked
 * to keep the result collects it with TakeResult, which frees the slot. Ticket 0 marks a free slot
 * and is never issued.
 */
#include "testapp/device_mailbox.h"

#include "testapp/servo_dispatcher.h"

namespace testapp
{

int RunDeviceRequest(ServoDeviceFace& face, const DeviceRequest& request, int currentHandle)
{
    // A request posted for a device that has since been closed or replaced must not run on the
    // current one.
    if (request.handle < 0 || request.handle != currentHandle)
        return -11;
    const int h = request.handle;
    switch (request.kind)
    {
    case DeviceRequestKind::EnableForces:
        return face.EnableForces(h);
    case DeviceRequestKind::DisableForces:
        return face.DisableForces(h);
    case DeviceRequestKind::UpdateCalibration:
        return face.UpdateCalibration(h);
    case DeviceRequestKind::Reset:
        return face.Reset(h);
    case DeviceRequestKind::SetPinchLimits:
        return face.SetPinchLimits(h, request.first, request.second);
    case DeviceRequestKind::ResetCalibration:
        return face.ResetCalibration(h);
    }
    return -10;
}

DeviceMailbox::Slot* DeviceMailbox::FindLocked(Ticket ticket)
{
    // The caller must hold m_Lock. Without the test for 0, a lookup of ticket 0 would match a free
    // slot.
    for (Slot& s : m_Slots)
        if (s.ticket == ticket && ticket != 0)
            return &s;
    return nullptr;
}

DeviceMailbox::Ticket DeviceMailbox::Post(const DeviceRequest& request, bool keepResult)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    // The same change asked for again before the tick got to it is made once, but only when
    // nothing else was asked for in between: enable, disable, enable must end enabled.
    if (!keepResult)
    {
        Slot* newest = nullptr;
        // The signed difference keeps the order when ticket numbers wrap: with 32-bit tickets, 2
        // minus 0xFFFFFFFF is 3, so 2 is the newer one.
        for (Slot& s : m_Slots)
            if (s.ticket != 0 && !s.taken && !s.done &&
                (newest == nullptr || static_cast<int32_t>(s.ticket - newest->ticket) > 0))
                newest = &s;
        if (newest != nullptr && !newest->keepResult && newest->request.kind == request.kind &&
            newest->request.handle == request.handle && newest->request.first == request.first &&
            newest->request.second == request.second)
            return newest->ticket;
    }
    for (Slot& s : m_Slots)
    {
        if (s.ticket != 0)
            continue;
        s.ticket = m_NextTicket++;
        // Skips 0 after a wrap, because a slot holding it would look free.
        if (m_NextTicket == 0)
            m_NextTicket = 1;
        s.request = request;
        s.keepResult = keepResult;
        s.done = false;
        s.taken = false;
        s.result = 0;
        return s.ticket;
    }
    // Every slot is in use and the request was not filed. Kept results occupy their slots until
    // they are collected.
    return 0;
}

bool DeviceMailbox::TakeResult(Ticket ticket, int* result)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    Slot* s = FindLocked(ticket);
    // False means either still pending or unknown, which includes tickets already collected.
    if (s == nullptr || !s->done)
        return false;
    if (result != nullptr)
        *result = s->result;
    *s = Slot{};
    return true;
}

bool DeviceMailbox::TakeNext(DeviceRequest* request, Ticket* ticket)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    Slot* oldest = nullptr;
    for (Slot& s : m_Slots)
        if (s.ticket != 0 && !s.done && !s.taken &&
            (oldest == nullptr || static_cast<int32_t>(s.ticket - oldest->ticket) < 0))
            oldest = &s;
    if (oldest == nullptr)
        return false;
    // The slot stays occupied while the request runs, but it can no longer be taken again or
    // merged with a new one.
    oldest->taken = true;
    *request = oldest->request;
    *ticket = oldest->ticket;
    return true;
}

void DeviceMailbox::Complete(Ticket ticket, int result)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (Slot* s = FindLocked(ticket))
    {
        // Nobody will collect this result, so the slot is freed at once.
        if (!s->keepResult)
        {
            *s = Slot{};
            return;
        }
        s->done = true;
        s->taken = false;
        s->result = result;
    }
}

void DeviceMailbox::Drain(ServoDeviceFace& face, int currentHandle)
{
    DeviceRequest request;
    Ticket ticket = 0;
    // The lock is not held during the device call, so a slow call does not block Post. Requests
    // posted meanwhile are run in this same loop.
    while (TakeNext(&request, &ticket))
        Complete(ticket, RunDeviceRequest(face, request, currentHandle));
}

int DeviceMailbox::Pending() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    int n = 0;
    for (const Slot& s : m_Slots)
        n += (s.ticket != 0 && !s.done) ? 1 : 0;
    return n;
}

} // namespace testapp
