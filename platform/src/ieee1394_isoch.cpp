/*
 * Sends talk buffers over a shared Ieee1394Bus and collects received packets into listen buffers
 * that a worker thread consumes. On the talk side, SetupTalk reserves bandwidth and a channel and
 * fills the caller's pool; SubmitTalk then queues buffers, which leave in order once StartChannel
 * has run. On the listen side, SetupListenEx creates buffers, StartWorker submits them,
 * OnIsochronousPacket fills them and the worker passes them to OnBufferComplete. m_IsoMutex guards
 * the queues and buffer lists, and m_IsoChanged wakes waiters when a buffer's status changes.
 * ReleaseResources undoes either setup.
 */
#include "platform/ieee1394_isoch.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace platform
{

// Takes from the back, so the buffer returned last is handed out first. An empty pool gives null,
// which callers must expect. The pool takes no lock of its own.
VhpdIsoBuffer* VhpdBufferPool::Get()
{
    if (m_Free.empty())
        return nullptr;
    VhpdIsoBuffer* b = m_Free.back();
    m_Free.pop_back();
    b->next = nullptr;
    return b;
}

void VhpdBufferPool::Put(VhpdIsoBuffer* buffer)
{
    // The search keeps a buffer that is returned twice from being listed twice and later handed to
    // two users.
    if (buffer != nullptr && std::find(m_Free.begin(), m_Free.end(), buffer) == m_Free.end())
        m_Free.push_back(buffer);
}

// Forgets the free entries that point into the owner's buffers, which must happen before the owner
// destroys them. Buffers currently handed out are not in m_Free and are not affected.
void VhpdBufferPool::Remove(const std::vector<std::unique_ptr<VhpdIsoBuffer>>& owned)
{
    std::erase_if(m_Free,
                  [&](VhpdIsoBuffer* b) {
                      return std::any_of(owned.begin(), owned.end(),
                                         [&](const auto& o) { return o.get() == b; });
                  });
}

CVhpdIsoChan::CVhpdIsoChan() = default;

CVhpdIsoChan::~CVhpdIsoChan()
{
    CVhpdIsoChan::ReleaseResources();
}

// Caches the first bus that Bus() yields, so bandwidth and channel are later freed on the same bus
// that granted them. A null result is not kept: the next call asks again.
std::shared_ptr<Ieee1394Bus> CVhpdIsoChan::IsoBus()
{
    std::lock_guard lock(m_IsoMutex);
    if (!m_IsoBus)
        m_IsoBus = Bus();
    return m_IsoBus;
}

uint32_t CVhpdIsoChan::AllocateBandwidth(uint32_t bytesPerPacket, uint32_t speed)
{
    // IsoBus locks m_IsoMutex itself, so it has to run before the lock below.
    auto bus = IsoBus();
    if (!bus)
        return kVhpdInvalidHandle;
    std::lock_guard lock(m_IsoMutex);
    // Handle 0 means nothing is held. A second request succeeds without reaching the bus, even if
    // its size or speed differs from the first.
    if (m_BandwidthHandle != 0)
        return kVhpdSuccess;
    uint32_t handle = 0;
    uint32_t status = bus->AllocateBandwidth(bytesPerPacket, speed, handle);
    if (status == kVhpdSuccess)
        m_BandwidthHandle = handle;
    return status;
}

uint32_t CVhpdIsoChan::AllocateChannel(int requested)
{
    auto bus = IsoBus();
    if (!bus)
        return kVhpdInvalidHandle;
    std::lock_guard lock(m_IsoMutex);
    // A channel already held is kept, whatever number is requested now; Channel() tells which one
    // it is.
    if (m_Channel != kVhpdNoChannel)
        return kVhpdSuccess;
    int channel = kVhpdNoChannel;
    uint32_t status = bus->AllocateChannel(requested, channel);
    if (status == kVhpdSuccess)
        m_Channel = channel;
    return status;
}

int CVhpdIsoChan::Channel() const
{
    std::lock_guard lock(m_IsoMutex);
    return m_Channel;
}

void CVhpdIsoChan::ReleaseBandwidthAndChannel()
{
    std::shared_ptr<Ieee1394Bus> bus;
    uint32_t handle;
    int channel;
    {
        // Handle and channel are swapped out under the lock and freed after it, so two callers
        // cannot free the same one twice and the bus is not called with the mutex held.
        std::lock_guard lock(m_IsoMutex);
        bus = m_IsoBus;
        handle = std::exchange(m_BandwidthHandle, 0);
        channel = std::exchange(m_Channel, kVhpdNoChannel);
    }
    if (!bus)
        return;
    if (handle != 0)
        bus->FreeBandwidth(handle);
    if (channel != kVhpdNoChannel)
        bus->FreeChannel(channel);
}

uint32_t CVhpdIsoChan::SetupTalk(uint32_t packetSize, uint32_t packetsPerBuffer,
                                 uint32_t bufferCount, int channel, uint32_t speed,
                                 VhpdBufferPool* pool)
{
    if (!IsoBus())
        return kVhpdInvalidHandle;
    if (pool == nullptr || packetSize == 0 || packetsPerBuffer == 0 || bufferCount == 0 ||
        IsTalkSetUp())
        return kVhpdInvalidParameter;
    uint32_t status = AllocateBandwidth(packetSize * packetsPerBuffer, speed);
    if (status == kVhpdSuccess)
        status = AllocateChannel(channel);
    if (status != kVhpdSuccess)
    {
        // If the channel was refused after bandwidth was granted, the bandwidth goes back too, so
        // a later attempt starts from nothing.
        ReleaseBandwidthAndChannel();
        return status;
    }
    std::lock_guard lock(m_IsoMutex);
    m_Pool = pool;
    for (uint32_t i = 0; i < bufferCount; ++i)
    {
        // The channel owns the buffers and the pool only borrows pointers, so the pool must stay
        // alive until ReleaseResources has removed them. With packetSize 512 and packetsPerBuffer
        // 8, each buffer holds 4096 bytes.
        m_TalkBuffers.push_back(std::make_unique<VhpdIsoBuffer>(packetSize * packetsPerBuffer));
        pool->Put(m_TalkBuffers.back().get());
    }
    return kVhpdSuccess;
}

bool CVhpdIsoChan::IsTalkSetUp() const
{
    std::lock_guard lock(m_IsoMutex);
    return !m_TalkBuffers.empty();
}

// The caller must hold m_IsoMutex. Sends from the front until the bus refuses one; that buffer
// stays first and pending, which preserves the order, and is tried again at the next pump from
// SubmitTalk, IsPending, WaitForCompletion or StartChannel.
void CVhpdIsoChan::PumpTalkLocked()
{
    if (!m_Started || !m_IsoBus)
        return;
    bool completed = false;
    while (!m_TalkQueue.empty())
    {
        VhpdIsoBuffer* b = m_TalkQueue.front();
        // The length is capped at the buffer's size so that no send reads past its storage.
        if (!m_IsoBus->TransmitToNodes(m_Channel, b->Data(), std::min(b->Length(), b->Size())))
            break;
        b->m_Status.store(kVhpdSuccess, std::memory_order_release);
        m_TalkQueue.pop_front();
        completed = true;
    }
    if (completed)
        m_IsoChanged.notify_all();
}

uint32_t CVhpdIsoChan::SubmitTalk(VhpdIsoBuffer* buffer)
{
    std::lock_guard lock(m_IsoMutex);
    // Membership is tested by address before the buffer is dereferenced, so null or a foreign
    // pointer is refused rather than read.
    const bool ours = std::any_of(m_TalkBuffers.begin(), m_TalkBuffers.end(),
                                  [&](const auto& b) { return b.get() == buffer; });
    if (!ours || buffer->Status() == kVhpdPending)
        return kVhpdInvalidParameter;
    // Pending has to be set before the pump, which may complete the buffer at once; the reverse
    // order would overwrite its success.
    buffer->m_Status.store(kVhpdPending, std::memory_order_release);
    m_TalkQueue.push_back(buffer);
    PumpTalkLocked();
    return kVhpdSuccess;
}

// Asking also drives the queue, so polling this method moves refused buffers along.
bool CVhpdIsoChan::IsPending(VhpdIsoBuffer* buffer)
{
    std::lock_guard lock(m_IsoMutex);
    PumpTalkLocked();
    return buffer->Status() == kVhpdPending;
}

// Pumps once, then sleeps until another call changes the status. A timeout leaves the buffer
// queued and pending; an abort ends the wait with kVhpdIsoAborted.
uint32_t CVhpdIsoChan::WaitForCompletion(VhpdIsoBuffer* buffer, uint32_t timeoutMs)
{
    std::unique_lock lock(m_IsoMutex);
    PumpTalkLocked();
    if (!m_IsoChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return buffer->Status() != kVhpdPending; }))
        return kVhpdTimeout;
    return buffer->Status();
}

uint32_t CVhpdIsoChan::StartChannel()
{
    // A preset failure is used up by the exchange: one call returns it and changes nothing, and
    // the next call proceeds normally.
    if (uint32_t fail = m_FailStart.exchange(kVhpdSuccess); fail != kVhpdSuccess)
        return fail;
    std::lock_guard lock(m_IsoMutex);
    if (!m_IsoBus || m_Channel == kVhpdNoChannel)
        return kVhpdInvalidParameter;
    m_Started = true;
    // Buffers submitted before the start have been waiting in the queue and go out now.
    PumpTalkLocked();
    return kVhpdSuccess;
}

uint32_t CVhpdIsoChan::StopChannel()
{
    if (uint32_t fail = m_FailStop.exchange(kVhpdSuccess); fail != kVhpdSuccess)
        return fail;
    std::lock_guard lock(m_IsoMutex);
    // Queued buffers stay pending and are sent after the next start; AbortIoBuffers is what ends
    // them.
    m_Started = false;
    return kVhpdSuccess;
}

bool CVhpdIsoChan::ChannelStarted() const
{
    std::lock_guard lock(m_IsoMutex);
    return m_Started;
}

uint32_t CVhpdIsoChan::AbortIoBuffers()
{
    if (uint32_t fail = m_FailAbort.exchange(kVhpdSuccess); fail != kVhpdSuccess)
        return fail;
    std::lock_guard lock(m_IsoMutex);
    for (VhpdIsoBuffer* b : m_TalkQueue)
        b->m_Status.store(kVhpdIsoAborted, std::memory_order_release);
    m_TalkQueue.clear();
    m_IsoChanged.notify_all();
    return kVhpdSuccess;
}

// May be called repeatedly, since each step leaves an empty state behind. Queued buffers are
// marked aborted and the pool forgets its pointers before m_TalkBuffers destroys the storage. The
// bus part comes after the block because it locks m_IsoMutex itself.
void CVhpdIsoChan::ReleaseResources()
{
    {
        std::lock_guard lock(m_IsoMutex);
        m_Started = false;
        for (VhpdIsoBuffer* b : m_TalkQueue)
            b->m_Status.store(kVhpdIsoAborted, std::memory_order_release);
        m_TalkQueue.clear();
        if (m_Pool)
            m_Pool->Remove(m_TalkBuffers);
        m_Pool = nullptr;
        m_TalkBuffers.clear();
        m_IsoChanged.notify_all();
    }
    ReleaseBandwidthAndChannel();
}

CVhpdIsoListener::CVhpdIsoListener() = default;

CVhpdIsoListener::~CVhpdIsoListener()
{
    // The base destructor runs only the base release, so the worker and the bus registration are
    // ended here, while this class's members still exist.
    CVhpdIsoListener::ReleaseResources();
}

uint32_t CVhpdIsoListener::SetupListenEx(int channel, uint32_t bufferCount, uint32_t packetSize,
                                         uint32_t packetsPerBuffer)
{
    if (!IsoBus())
        return kVhpdInvalidHandle;
    if (channel < 0 || channel >= kVhpdChannelCount || bufferCount == 0 || packetSize == 0 ||
        packetsPerBuffer == 0)
        return kVhpdInvalidParameter;
    std::lock_guard lock(m_IsoMutex);
    // A second setup is refused until ReleaseResources has emptied the list.
    if (!m_ListenBuffers.empty())
        return kVhpdInvalidParameter;
    m_ListenChannel = channel;
    for (uint32_t i = 0; i < bufferCount; ++i)
        m_ListenBuffers.push_back(std::make_unique<VhpdIsoBuffer>(packetSize * packetsPerBuffer));
    return kVhpdSuccess;
}

size_t CVhpdIsoListener::ListenBufferCount() const
{
    std::lock_guard lock(m_IsoMutex);
    return m_ListenBuffers.size();
}

// Takes effect at the next StartWorker, which copies both values into the new thread.
void CVhpdIsoListener::SetWorkerPriority(int priority, PriorityLogFunction log)
{
    std::lock_guard lock(m_WorkerMutex);
    m_WorkerPriority = priority;
    m_PriorityLog = log;
}

uint32_t CVhpdIsoListener::StartWorker()
{
    std::lock_guard workerLock(m_WorkerMutex);
    if (m_Worker.joinable())
    {
        // A worker that ended by itself is still joinable and must be joined first, because
        // assigning over a joinable std::thread terminates the program.
        if (!m_WorkerEnded.load())
            return kVhpdSuccess;
        m_Worker.join();
    }
    {
        std::lock_guard lock(m_IsoMutex);
        if (m_ListenBuffers.empty())
            return kVhpdInvalidParameter;
        m_StopRequested = false;
        m_Submitted.clear();
    }
    // These flags are set before the thread exists; set afterwards, they could overwrite what a
    // quickly ending worker had stored.
    m_WorkerEnded.store(false);
    m_WorkerActive.store(true);
    m_WorkerChannelStarted = false;
    m_Worker = std::thread([this, priority = m_WorkerPriority, log = m_PriorityLog]
                           { Work(priority, log); });
    return kVhpdSuccess;
}

// OnBufferComplete must not call this, as the worker would then wait for itself. m_IsoMutex is
// released before the join because the worker needs it to wake and see m_StopRequested.
uint32_t CVhpdIsoListener::StopWorker()
{
    std::lock_guard workerLock(m_WorkerMutex);
    if (!m_Worker.joinable())
        return kVhpdSuccess;
    {
        std::lock_guard lock(m_IsoMutex);
        m_StopRequested = true;
        for (VhpdIsoBuffer* b : m_Submitted)
            if (b->Status() == kVhpdPending)
                b->m_Status.store(kVhpdIsoAborted, std::memory_order_release);
        m_IsoChanged.notify_all();
    }
    m_Worker.join();
    m_WorkerActive.store(false);
    std::lock_guard lock(m_IsoMutex);
    m_Submitted.clear();
    m_StopRequested = false;
    return kVhpdSuccess;
}

bool CVhpdIsoListener::WorkerRunning() const
{
    return m_WorkerActive.load();
}

void CVhpdIsoListener::ClearChannelStarted()
{
    // Makes the worker call StartChannel again on its next pass.
    m_WorkerChannelStarted = false;
}

void CVhpdIsoListener::Work(int priority, PriorityLogFunction log)
{
    if (priority >= 15)
        SetTimeCriticalPriority(pthread_self(), log);

    // Holds the buffers to submit on the next pass: all of them at first, afterwards just the one
    // that was completed.
    std::vector<VhpdIsoBuffer*> fresh;
    {
        std::lock_guard lock(m_IsoMutex);
        for (auto& b : m_ListenBuffers)
            fresh.push_back(b.get());
    }
    for (;;)
    {
        for (VhpdIsoBuffer* b : fresh)
        {
            // Clearing comes before the buffer turns pending, since from then on
            // OnIsochronousPacket may write into it.
            ClearBuffer(*b);
            std::lock_guard lock(m_IsoMutex);
            b->m_Transferred = 0;
            b->m_Status.store(kVhpdPending, std::memory_order_release);
            m_Submitted.push_back(b);
        }
        fresh.clear();
        // Started after the buffers are submitted, so the first packets find room. A failure
        // leaves the flag false and is retried on the next pass.
        if (!m_WorkerChannelStarted && StartChannel() == kVhpdSuccess)
            m_WorkerChannelStarted = true;

        VhpdIsoBuffer* done;
        {
            std::unique_lock lock(m_IsoMutex);
            // Only the front buffer is watched, so buffers are delivered in the order they were
            // submitted. A stop request wins over a completed buffer, which is then not delivered.
            m_IsoChanged.wait(lock,
                              [&]
                              {
                                  return m_StopRequested ||
                                         (!m_Submitted.empty() &&
                                          m_Submitted.front()->Status() != kVhpdPending);
                              });
            if (m_StopRequested)
                break;
            done = m_Submitted.front();
            m_Submitted.pop_front();
        }
        // Buffers ended by AbortIoBuffers arrive here too, so the handler has to look at the
        // status. A return of 0 ends the worker without resubmitting the buffer.
        if (OnBufferComplete(*done) == 0)
            break;
        fresh.push_back(done);
    }
    m_WorkerActive.store(false);
    m_WorkerEnded.store(true);
}

// Each packet takes one whole buffer, the first pending one. A 5000-byte packet in a 4096-byte
// buffer is cut to 4096. With no buffer pending, the packet is dropped and counted as an overrun.
void CVhpdIsoListener::OnIsochronousPacket(const uint8_t* data, uint32_t size)
{
    std::lock_guard lock(m_IsoMutex);
    for (VhpdIsoBuffer* b : m_Submitted)
    {
        if (b->Status() != kVhpdPending)
            continue;
        const uint32_t n = std::min(size, b->Size());
        std::memcpy(b->Data(), data, n);
        b->m_Transferred = n;
        b->m_Status.store(kVhpdSuccess, std::memory_order_release);
        m_IsoChanged.notify_all();
        return;
    }
    m_Overruns.fetch_add(1, std::memory_order_relaxed);
}

// m_ChannelMutex keeps the registration and the start together against a concurrent StopReception.
// The base start also needs m_Channel, which AllocateChannel sets and SetupListenEx does not.
uint32_t CVhpdIsoListener::StartChannel()
{
    auto bus = IsoBus();
    std::lock_guard channelLock(m_ChannelMutex);
    int channel;
    {
        std::lock_guard lock(m_IsoMutex);
        channel = m_ListenChannel;
    }
    if (!bus || channel == kVhpdNoChannel)
        return kVhpdInvalidParameter;
    // Receiving before the channel reads as started, so that a caller who sees it started
    // loses no packet.
    bus->RemoveReceiver(this);
    bus->AddReceiver(channel, this);
    if (uint32_t status = CVhpdIsoChan::StartChannel(); status != kVhpdSuccess)
    {
        bus->RemoveReceiver(this);
        return status;
    }
    return kVhpdSuccess;
}

void CVhpdIsoListener::StopReception()
{
    auto bus = IsoBus();
    std::lock_guard channelLock(m_ChannelMutex);
    if (bus)
        bus->RemoveReceiver(this);
}

uint32_t CVhpdIsoListener::StopChannel()
{
    // The base goes first, so a failed stop leaves reception running.
    if (uint32_t status = CVhpdIsoChan::StopChannel(); status != kVhpdSuccess)
        return status;
    StopReception();
    return kVhpdSuccess;
}

uint32_t CVhpdIsoListener::AbortIoBuffers()
{
    if (uint32_t status = CVhpdIsoChan::AbortIoBuffers(); status != kVhpdSuccess)
        return status;
    std::lock_guard lock(m_IsoMutex);
    // Filled buffers keep their success. Aborted ones stay in m_Submitted for the worker to hand
    // on.
    for (VhpdIsoBuffer* b : m_Submitted)
        if (b->Status() == kVhpdPending)
            b->m_Status.store(kVhpdIsoAborted, std::memory_order_release);
    m_IsoChanged.notify_all();
    return kVhpdSuccess;
}

void CVhpdIsoListener::ReleaseResources()
{
    // The worker uses raw pointers to the listen buffers and the bus delivers into them, so both
    // are stopped before the buffers are destroyed.
    StopWorker();
    StopReception();
    {
        std::lock_guard lock(m_IsoMutex);
        m_Started = false;
        m_Submitted.clear();
        m_ListenBuffers.clear();
        m_ListenChannel = kVhpdNoChannel;
    }
    CVhpdIsoChan::ReleaseResources();
}

} // namespace platform
