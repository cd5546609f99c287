/*
 * Receives the device's packets and sends it commands over two isochronous channels. On the
 * receiving side a whole packet is copied out of the driver's buffer, counted and signalled, and
 * readers then take that copy with a flag telling whether it is new. On the sending side a packet
 * goes into a buffer from the pool, which stays on an in-flight list until it is no longer
 * pending. The first submitted buffer starts the channel; a stall or a cancel stops it, and the
 * next send starts it again. SetBufferPool has to come before Setup, and Setup before SendPacket.
 */
#include "connections/velgrin_1394_isoch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <VelgrinIoLib42/velgrin_log.h>

#include "base/diagnostic_log.h"

using platform::LockGuard;
using platform::VhpdIsoBuffer;

namespace
{

// How long CancelBuffer waits for one aborted buffer to come back.
constexpr uint32_t kCancelWaitMs = 250;

void LogPriority(const char* line)
{
    WriteToLogFile("%s", line);
}

} // namespace

CVELGRIN1394IsochListener::CVELGRIN1394IsochListener()
{
    SetWorkerPriority(k1394ListenerPriority, &LogPriority);
}

CVELGRIN1394IsochListener::~CVELGRIN1394IsochListener()
{
    // The worker calls this object's callbacks: it has to end while they still exist.
    ReleaseResources();
}

void CVELGRIN1394IsochListener::SetServoEvent(platform::Event* event)
{
    // OnBufferComplete sets the event under this same lock, so once this returns the callback no
    // longer uses the former event.
    LockGuard guard(m_Lock);
    m_ServoEvent = event;
}

bool CVELGRIN1394IsochListener::CopyLatestPacket(uint8_t packet[k1394PacketSize])
{
    bool fresh = false;
    return CopyLatestPacket(packet, fresh);
}

bool CVELGRIN1394IsochListener::CopyLatestPacket(uint8_t packet[k1394PacketSize], bool& fresh)
{
    LockGuard guard(m_Lock);
    fresh = false;
    if (m_LastStatus != platform::kVhpdSuccess && m_LastStatus != platform::kVhpdIsoAborted)
        return false;
    std::memcpy(packet, m_NewestPacket, k1394PacketSize);
    // If m_Packets went from 5 to 8 since the last copy, this is true once and the two packets in
    // between are skipped. All callers share m_PacketsCopied, so a copy through the short overload
    // uses up the freshness too.
    fresh = m_Packets != m_PacketsCopied;
    m_PacketsCopied = m_Packets;
    return true;
}

void CVELGRIN1394IsochListener::ClearBuffer(VhpdIsoBuffer& buffer)
{
    std::memset(buffer.Data(), 0, buffer.Size());
}

int CVELGRIN1394IsochListener::OnBufferComplete(VhpdIsoBuffer& buffer)
{
    const uint32_t status = buffer.Status();
    if (status == platform::kVhpdIsoAborted)
    {
        std::printf("Listener aborting buffers\n");
        StopChannel();
        ClearChannelStarted();
        // An aborted buffer holds nothing that arrived: the newest packet and the servo
        // clock are left as they were.
        return 1;
    }
    LockGuard guard(m_Lock);
    if (status != platform::kVhpdSuccess)
    {
        m_LastStatus = status;
        return 1;
    }
    if (buffer.BytesTransferred() < k1394PacketSize)
    {
        // Part of a packet merged into the previous one would read as a packet that the
        // device never sent.
        ++m_ShortPackets;
        return 1;
    }
    // Only a whole packet gets here, so a short one does not lift an earlier failure.
    m_LastStatus = status;
    std::memcpy(m_NewestPacket, buffer.Data(), k1394PacketSize);
    ++m_Packets;
    if (m_ServoEvent != nullptr)
        m_ServoEvent->Set();
    return 1;
}

uint32_t CVELGRIN1394IsochListener::LastCompletionStatus()
{
    LockGuard guard(m_Lock);
    return m_LastStatus;
}

uint64_t CVELGRIN1394IsochListener::PacketsReceived()
{
    LockGuard guard(m_Lock);
    return m_Packets;
}

uint64_t CVELGRIN1394IsochListener::ShortPacketsDropped()
{
    LockGuard guard(m_Lock);
    return m_ShortPackets;
}

CVELGRIN1394IsochTalker::CVELGRIN1394IsochTalker() = default;

CVELGRIN1394IsochTalker::~CVELGRIN1394IsochTalker()
{
    ReleaseResources();
    LockGuard guard(m_Lock);
    m_Pool = nullptr;
}

void CVELGRIN1394IsochTalker::SetBufferPool(platform::VhpdBufferPool* pool)
{
    LockGuard guard(m_Lock);
    m_Pool = pool;
}

uint32_t CVELGRIN1394IsochTalker::Setup(uint32_t packetSize, uint32_t bufferCount, uint32_t speed)
{
    LockGuard guard(m_Lock);
    if (m_Pool == nullptr)
        return platform::kVhpdInvalidParameter;
    uint32_t status =
        SetupTalk(packetSize, 1, bufferCount, platform::kVhpdAnyChannel, speed, m_Pool);
    if (status == platform::kVhpdSuccess)
        m_PacketSize = packetSize;
    return status;
}

void CVELGRIN1394IsochTalker::UnlinkLocked(VhpdIsoBuffer* buffer)
{
    // Walking the links instead of the buffers lets the head be removed like any other entry. A
    // buffer that is not on the list changes nothing.
    for (VhpdIsoBuffer** link = &m_InFlight; *link != nullptr; link = &(*link)->next)
    {
        if (*link == buffer)
        {
            *link = buffer->next;
            buffer->next = nullptr;
            return;
        }
    }
}

void CVELGRIN1394IsochTalker::ReclaimLocked()
{
    VhpdIsoBuffer** link = &m_InFlight;
    while (*link != nullptr)
    {
        VhpdIsoBuffer* b = *link;
        if (IsPending(b))
        {
            // The link moves on only past a pending buffer; after a removal it already points at
            // the next one.
            link = &b->next;
            continue;
        }
        *link = b->next;
        b->next = nullptr;
        m_Pool->Put(b);
    }
}

VhpdIsoBuffer* CVELGRIN1394IsochTalker::GetBufferLocked()
{
    ReclaimLocked();
    VhpdIsoBuffer* b = m_Pool->Get();
    if (b != nullptr)
    {
        b->next = m_InFlight;
        m_InFlight = b;
    }
    return b;
}

bool CVELGRIN1394IsochTalker::SendPacket(uint32_t size, const uint8_t* data)
{
    LockGuard guard(m_Lock);
    if (m_Pool == nullptr || !IsTalkSetUp() || size > m_PacketSize || data == nullptr)
        return false;
    VhpdIsoBuffer* b = GetBufferLocked();
    if (b == nullptr)
    {
        // Every buffer is still pending: the channel has stalled. Start it afresh.
        StopChannel();
        // Clearing the mark makes the submission below start the channel again. The abort is meant
        // to end the pending state, so that the second attempt can reclaim buffers.
        m_StartedMark = false;
        AbortIoBuffers();
        b = GetBufferLocked();
        if (b == nullptr)
            return false;
    }
    bool submitted = false;
    if (b->Size() >= size)
    {
        // The whole buffer is sent, whatever the size: 20 bytes in a 64-byte buffer go out with 44
        // zeros behind them, not with the rest of an earlier packet.
        std::memset(b->Data(), 0, b->Size());
        std::memcpy(b->Data(), data, size);
        b->SetLength(b->Size());
        submitted = SubmitTalk(b) == platform::kVhpdSuccess;
    }
    if (!submitted)
    {
        // A buffer that was not submitted goes back at once and does not wait for a reclaim.
        UnlinkLocked(b);
        m_Pool->Put(b);
        return false;
    }
    if (!m_StartedMark)
    {
        // The channel starts only after a buffer is queued. On failure that buffer stays on the
        // list for a later reclaim, and the mark stays false, so the next send tries to start
        // again.
        if (StartChannel() != platform::kVhpdSuccess)
        {
            AbortIoBuffers();
            return false;
        }
        m_StartedMark = true;
    }
    return true;
}

bool CVELGRIN1394IsochTalker::CancelBuffer()
{
    LockGuard guard(m_Lock);
    WriteToLogFile("TID(%X, %d) CVELGRIN1394IsochTalker::CancelBuffer\n", LogThreadId(), 0);
    if (uint32_t status = StopChannel(); status != platform::kVhpdSuccess)
    {
        WriteToLogFile("TID(%X, %d) CVELGRIN1394IsochTalker::CancelBuffer StopChannel FAILED %x\n",
                       LogThreadId(), 0, status);
        return false;
    }
    m_StartedMark = false;
    if (m_InFlight == nullptr)
        return true;
    if (uint32_t status = AbortIoBuffers(); status != platform::kVhpdSuccess)
    {
        WriteToLogFile(
            "TID(%X, %d) CVELGRIN1394IsochTalker::CancelAllBuffers AbortIoBuffers FAILED %x\n",
            LogThreadId(), 0, status);
        return false;
    }
    while (m_InFlight != nullptr)
    {
        VhpdIsoBuffer* b = m_InFlight;
        // The wait applies to each buffer in turn with the lock held: four buffers can take up to
        // a second.
        WaitForCompletion(b, kCancelWaitMs);
        m_InFlight = b->next;
        b->next = nullptr;
        if (m_Pool != nullptr)
            m_Pool->Put(b);
    }
    return true;
}

void CVELGRIN1394IsochTalker::ReleaseResources()
{
    LockGuard guard(m_Lock);
    // CancelBuffer takes m_Lock again, so the lock must allow re-entry by its own thread. It runs
    // before the base class releases the channel that it stops.
    if (IsTalkSetUp())
        CancelBuffer();
    m_InFlight = nullptr;
    m_PacketSize = 0;
    CVhpdIsoChan::ReleaseResources();
}

bool CVELGRIN1394IsochTalker::Started()
{
    LockGuard guard(m_Lock);
    return m_StartedMark;
}

int CVELGRIN1394IsochTalker::BuffersInFlight()
{
    LockGuard guard(m_Lock);
    int n = 0;
    for (VhpdIsoBuffer* b = m_InFlight; b != nullptr; b = b->next)
        ++n;
    return n;
}
