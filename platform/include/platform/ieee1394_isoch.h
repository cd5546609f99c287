#pragma once
// The isochronous half of the IEEE 1394 driver's class library: transfer buffers and their
// pool, a channel object that allocates bandwidth and a channel and talks buffers out
// (CVhpdIsoChan), and a listener whose worker thread keeps listen buffers submitted and
// calls back for each one that completes (CVhpdIsoListener).
//
// Completion codes of a buffer: kVhpdSuccess (done), kVhpdIsoAborted (taken back by an
// abort, no data) and kVhpdPending (still submitted).
#include "platform/ieee1394.h"
#include "platform/thread_priority.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace platform
{

// One transfer buffer. Its owner links buffers into lists of its own through `next`.
class VhpdIsoBuffer
{
public:
    explicit VhpdIsoBuffer(uint32_t size) : m_Data(size) {}

    uint8_t* Data() { return m_Data.data(); }
    const uint8_t* Data() const { return m_Data.data(); }
    uint32_t Size() const { return static_cast<uint32_t>(m_Data.size()); }

    // Bytes to send (talk buffers).
    uint32_t Length() const { return m_Length; }
    void SetLength(uint32_t length) { m_Length = length; }
    // Bytes received by the last completed transfer (listen buffers).
    uint32_t BytesTransferred() const { return m_Transferred; }
    uint32_t Status() const { return m_Status.load(std::memory_order_acquire); }

    // Ends the transfer as the bus does: `bytes` received (listen buffers) and its status.
    void Complete(uint32_t status, uint32_t bytes = 0)
    {
        m_Transferred = bytes;
        m_Status.store(status, std::memory_order_release);
    }

    VhpdIsoBuffer* next = nullptr;

private:
    friend class CVhpdIsoChan;
    friend class CVhpdIsoListener;

    std::vector<uint8_t> m_Data;
    uint32_t m_Length = 0;
    uint32_t m_Transferred = 0;
    std::atomic<uint32_t> m_Status{kVhpdSuccess};
};

// Free talk buffers. The pool does not own them: the channel that set them up frees them
// when it releases its resources. Not locked; one thread uses a pool.
class VhpdBufferPool
{
public:
    VhpdIsoBuffer* Get();
    void Put(VhpdIsoBuffer* buffer);
    size_t Count() const { return m_Free.size(); }
    // Forgets every buffer of `owned`, wherever it is in the pool.
    void Remove(const std::vector<std::unique_ptr<VhpdIsoBuffer>>& owned);

private:
    std::vector<VhpdIsoBuffer*> m_Free;
};

// A channel on the node opened through the CVhpd part. Bandwidth, channel and buffers are
// held until ReleaseResources (also run by the destructor), which frees each of them once,
// however often it is called.
class CVhpdIsoChan : public CVhpd
{
public:
    CVhpdIsoChan();
    ~CVhpdIsoChan() override;

    uint32_t AllocateBandwidth(uint32_t bytesPerPacket, uint32_t speed);
    uint32_t AllocateChannel(int requested = kVhpdAnyChannel);
    // The allocated channel, or kVhpdNoChannel.
    int Channel() const;

    // Talk set-up: bandwidth, a channel (`channel` or any) and `bufferCount` buffers of
    // packetSize x packetsPerBuffer bytes, put into `pool`. kVhpdInvalidHandle without an
    // open device.
    uint32_t SetupTalk(uint32_t packetSize, uint32_t packetsPerBuffer, uint32_t bufferCount,
                       int channel, uint32_t speed, VhpdBufferPool* pool);
    bool IsTalkSetUp() const;
    // Queues a buffer of this channel for talking; it is sent while the channel runs.
    uint32_t SubmitTalk(VhpdIsoBuffer* buffer);
    // Whether the buffer's transfer is still pending (offers held packets to the nodes
    // again first).
    bool IsPending(VhpdIsoBuffer* buffer);
    uint32_t WaitForCompletion(VhpdIsoBuffer* buffer, uint32_t timeoutMs);

    virtual uint32_t StartChannel();
    virtual uint32_t StopChannel();
    bool ChannelStarted() const;
    // Every submitted buffer completes with kVhpdIsoAborted.
    virtual uint32_t AbortIoBuffers();

    // Aborts, stops and frees what the channel holds; each resource is freed once.
    virtual void ReleaseResources();

    // Knobs for tests of the callers' failure paths: the next call of each answers `status`.
    void FailNextStart(uint32_t status) { m_FailStart = status; }
    void FailNextStop(uint32_t status) { m_FailStop = status; }
    void FailNextAbort(uint32_t status) { m_FailAbort = status; }

protected:
    std::shared_ptr<Ieee1394Bus> IsoBus();
    void ReleaseBandwidthAndChannel();
    // Talk buffers waiting to be offered, in order; under m_IsoMutex.
    void PumpTalkLocked();

    mutable std::mutex m_IsoMutex;
    std::condition_variable m_IsoChanged;
    bool m_Started = false;

private:
    std::shared_ptr<Ieee1394Bus> m_IsoBus;
    uint32_t m_BandwidthHandle = 0;
    int m_Channel = kVhpdNoChannel;
    std::vector<std::unique_ptr<VhpdIsoBuffer>> m_TalkBuffers;
    VhpdBufferPool* m_Pool = nullptr;
    std::deque<VhpdIsoBuffer*> m_TalkQueue;
    std::atomic<uint32_t> m_FailStart{kVhpdSuccess};
    std::atomic<uint32_t> m_FailStop{kVhpdSuccess};
    std::atomic<uint32_t> m_FailAbort{kVhpdSuccess};
};

// A listening channel with the kit's worker thread: it clears and submits every free
// buffer, starts the channel, waits for the oldest buffer, hands it to OnBufferComplete and
// recycles it, until the callback answers 0 or StopWorker is called. A subclass must call
// StopWorker in its own destructor: the worker calls its callbacks.
class CVhpdIsoListener : public CVhpdIsoChan, private Ieee1394IsochReceiver
{
public:
    CVhpdIsoListener();
    ~CVhpdIsoListener() override;

    // `bufferCount` buffers of packetSize x packetsPerBuffer bytes on an allocated channel.
    uint32_t SetupListenEx(int channel, uint32_t bufferCount, uint32_t packetSize,
                           uint32_t packetsPerBuffer = 1);
    size_t ListenBufferCount() const;

    // The worker runs at time-critical priority when the privilege allows. Starting a
    // running worker answers kVhpdSuccess.
    uint32_t StartWorker();
    // Aborts the buffers, ends the worker and waits for it; no callback runs after it
    // returns. Stopping a stopped worker answers kVhpdSuccess.
    uint32_t StopWorker();
    bool WorkerRunning() const;

    uint32_t StartChannel() override;
    uint32_t StopChannel() override;
    uint32_t AbortIoBuffers() override;
    // Ends the worker, stops reception and frees the listen buffers, then the channel part.
    void ReleaseResources() override;

    // The worker's priority as the kit numbers it: 15 (time-critical) and above ask for
    // real-time scheduling; `log` hears once when the privilege is missing.
    void SetWorkerPriority(int priority, PriorityLogFunction log = nullptr);

    // Packets that arrived with no listen buffer submitted.
    uint64_t Overruns() const { return m_Overruns.load(std::memory_order_relaxed); }

    // Called on the worker before a buffer is submitted.
    virtual void ClearBuffer(VhpdIsoBuffer& buffer) = 0;
    // Called on the worker for each completed buffer; 0 ends the worker.
    virtual int OnBufferComplete(VhpdIsoBuffer& buffer) = 0;

protected:
    // What the worker's own "channel started" mark says; cleared by a callback that stops
    // the channel, so the worker starts it again with the next submission.
    void ClearChannelStarted();

private:
    void OnIsochronousPacket(const uint8_t* data, uint32_t size) override;
    void Work(int priority, PriorityLogFunction log);

    void StopReception();

    int m_ListenChannel = kVhpdNoChannel;
    std::vector<std::unique_ptr<VhpdIsoBuffer>> m_ListenBuffers;
    std::deque<VhpdIsoBuffer*> m_Submitted; // oldest first; under m_IsoMutex
    std::mutex m_ChannelMutex;              // start and stop of reception, before the bus's
    std::thread m_Worker;
    std::mutex m_WorkerMutex; // serialises StartWorker and StopWorker
    bool m_StopRequested = false;
    std::atomic<bool> m_WorkerEnded{false};
    std::atomic<bool> m_WorkerActive{false};
    bool m_WorkerChannelStarted = false; // the worker's own mark; only the worker touches it
    int m_WorkerPriority = 0;
    PriorityLogFunction m_PriorityLog = nullptr;
    std::atomic<uint64_t> m_Overruns{0};
};

} // namespace platform
