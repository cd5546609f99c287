#pragma once
// The IEEE 1394 link's two isochronous channels. The listener keeps the newest 84-byte
// packet of the device and sets the servo event once per packet, which clocks the servo
// loop on an IEEE 1394 timing device; the talker sends one command packet per call through
// a small pool of talk buffers.
//
// Threads: the listener's callbacks run on the driver kit's worker thread; CopyLatestPacket
// and SetServoEvent run on the servo thread or the thread that starts and stops the clock.
// Both sides hold the listener's lock only to copy one packet and set the event. The
// talker is used from the thread that writes to the device; its lock also covers the list
// of buffers in flight. Every lock is taken through the counted guard.
#include "platform/event.h"
#include "platform/ieee1394_isoch.h"
#include "platform/lock_guard.h"

#include <cstdint>

constexpr uint32_t k1394PacketSize = 84;
// The status of the newest packet before any listen buffer has completed.
constexpr uint32_t k1394NothingReceived = 0xE0000001;
// Priority of the kit's worker thread for the listener (time-critical).
constexpr int k1394ListenerPriority = 15;

class CVELGRIN1394IsochListener : public platform::CVhpdIsoListener
{
public:
    CVELGRIN1394IsochListener();
    // Ends the kit's worker before the lock and the newest packet go away.
    ~CVELGRIN1394IsochListener() override;

    // The event to set for each packet; null stops the signalling.
    void SetServoEvent(platform::Event* event);

    // Copies the newest packet: false before the first packet, or when the last buffer
    // failed. `fresh` says whether a packet arrived since the previous copy, so that a
    // stream that stopped is not taken for a live one.
    bool CopyLatestPacket(uint8_t packet[k1394PacketSize]);
    bool CopyLatestPacket(uint8_t packet[k1394PacketSize], bool& fresh);

    void ClearBuffer(platform::VhpdIsoBuffer& buffer) override;
    int OnBufferComplete(platform::VhpdIsoBuffer& buffer) override;

    uint32_t LastCompletionStatus();
    uint64_t PacketsReceived();
    // Completions with fewer than 84 bytes, which carry no whole packet and are dropped.
    uint64_t ShortPacketsDropped();

private:
    platform::CriticalSection m_Lock;
    platform::Event* m_ServoEvent = nullptr;
    uint8_t m_NewestPacket[k1394PacketSize] = {};
    uint32_t m_LastStatus = k1394NothingReceived;
    uint64_t m_Packets = 0;
    uint64_t m_PacketsCopied = 0;
    uint64_t m_ShortPackets = 0;
};

class CVELGRIN1394IsochTalker : public platform::CVhpdIsoChan
{
public:
    CVELGRIN1394IsochTalker();
    // Takes back the buffers in flight while the pool is still there, then forgets it.
    ~CVELGRIN1394IsochTalker() override;

    // The connection's pool; the talker does not own it, and it must outlive the talker's
    // buffers (CancelBuffer and ReleaseResources return them).
    void SetBufferPool(platform::VhpdBufferPool* pool);
    // The talk set-up: `bufferCount` buffers of one packet of `packetSize` bytes on any free
    // channel, into the pool.
    uint32_t Setup(uint32_t packetSize, uint32_t bufferCount, uint32_t speed);

    bool SendPacket(uint32_t size, const uint8_t* data);
    bool CancelBuffer();
    // CancelBuffer, then the buffers, the channel and the bandwidth go back to the bus.
    void ReleaseResources() override;

    bool Started();
    int BuffersInFlight();

private:
    platform::VhpdIsoBuffer* GetBufferLocked();
    void ReclaimLocked();
    void UnlinkLocked(platform::VhpdIsoBuffer* buffer);

    platform::CriticalSection m_Lock;
    platform::VhpdIsoBuffer* m_InFlight = nullptr; // linked through the buffers' next
    bool m_StartedMark = false;
    platform::VhpdBufferPool* m_Pool = nullptr;
    uint32_t m_PacketSize = 0;
};
