#include "connections/udp_connection_thread.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <system_error>

#include "base/diagnostic_log.h"
#include "platform/clock.h"
#include "platform/cnumber.h"
#include "platform/thread_priority.h"

namespace
{

constexpr uint16_t kWinsockVersion = 0x0202;
constexpr double kLateWriteFactor = 1.25;
// Once a status has arrived the worker sleeps until this long before the deadline and then
// watches the clock, so that the period's work starts on time.
constexpr double kDeadlineMargin = 100e-6;
// A run of missed reads or late writes is logged at its first period and then every this
// many periods, so that a silent device does not write a line each millisecond.
constexpr uint32_t kRepeatLogEvery = 1000;

using Lock = std::unique_lock<WorkerMutex>;

Lock LockWorker(WorkerMutex& mutex)
{
    return Lock(mutex, std::chrono::milliseconds(CommUDPThread::kMutexWaitMs));
}

// Serial-number arithmetic over 32 bits: `sequence` is newer when it lies less than half the
// number circle ahead of `newest`, so the device's counter may wrap. A replayed status is
// not newer, nor is one that a newer status overtook.
bool IsNewerSequence(uint32_t sequence, uint32_t newest)
{
    return static_cast<int32_t>(sequence - newest) > 0;
}

uint16_t NextIndex(uint16_t index)
{
    return static_cast<uint16_t>((index + 1) % CommUDPThread::kRingSize);
}

uint16_t NewestIndex(uint16_t writeIndex)
{
    return static_cast<uint16_t>((writeIndex + CommUDPThread::kRingSize - 1) %
                                 CommUDPThread::kRingSize);
}

void LogPriorityLine(const char* line)
{
    WriteToLogFile("%s", line);
}

void StampPeriod(CommPeriodStamps& stamps, int64_t workNs, double lateness, bool watched,
                 uint32_t period)
{
    stamps.workNs.store(workNs, std::memory_order_relaxed);
    stamps.setNs.store(platform::MonotonicNanoseconds(), std::memory_order_relaxed);
    stamps.latenessNs.store(static_cast<int64_t>(lateness * 1e9), std::memory_order_relaxed);
    stamps.watched.store(watched, std::memory_order_relaxed);
    stamps.period.store(period, std::memory_order_release);
}

} // namespace

void WorkerMutex::lock()
{
    std::unique_lock<std::mutex> guard(m_Mutex);
    m_Released.wait(guard, [this] { return !m_Locked; });
    m_Locked = true;
}

bool WorkerMutex::try_lock()
{
    std::lock_guard<std::mutex> guard(m_Mutex);
    if (m_Locked)
    {
        return false;
    }
    m_Locked = true;
    return true;
}

void WorkerMutex::unlock()
{
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Locked = false;
    }
    m_Released.notify_one();
}

CommUDPThread::CommUDPThread()
    : m_NewestDeviceSequence(0), m_NewestArrivalTime(0.0), m_NewestDeviceTime(0.0),
      m_CommandCounter(0), m_CommandRing{}, m_StatusRing{}, m_TimingRing{},
      m_SocketStatus(kCommSocketNotOpen),
      m_Socket(platform::kInvalidSocket), m_DeviceAddress{}, m_ReceiveBuffer{}, m_SendBuffer{},
      m_LastSentLength(0), m_ReceiveResult(kCommNoStatusYet), m_SendResult(0),
      m_StatusResult(kCommNoStatusYet), m_CommandWriteIndex(0), m_CommandSentIndex(0),
      m_StatusWriteIndex(0), m_StatusReadIndex(0), m_ServoEvent(nullptr),
      m_ThreadState(kStateNoThread), m_ThreadCommand(kCommandExit), m_ExitEvent(false, false),
      m_StartGate(false, false), m_ThreadEnded(true, false), m_Period(0.001), m_PeriodCount(0),
      m_TraceFile(nullptr), m_TraceBits(0), m_KeyContext(nullptr), m_WinsockStarted(false),
      m_StatusReceived(false), m_MissedReads(0), m_LateWrites(0), m_StatusesReceived(0),
      m_DatagramsReceived(0), m_CommandsSent(0), m_ThreadStarts(0)
{
}

CommUDPThread::~CommUDPThread()
{
    if (m_ThreadState.load() != kStateNoThread)
    {
        WriteToLogFile("TID(%X, %d) CommThread is still running\n", LogThreadId(), 0);
    }
    if (m_Thread.joinable())
    {
        m_ThreadCommand = kCommandExit;
        m_ExitEvent.Set();
        m_StartGate.Set();
        m_ThreadEnded.Wait();
        m_Thread.join();
        m_ThreadState = kStateNoThread;
    }
    if (IsSocketOpen() || m_WinsockStarted)
    {
        Lock lock(m_Mutex);
        CloseSocketLocked();
    }
    WriteToLogFile("TID(%X, %d) CUDPConnection CommUDPThread destructor OK\n", LogThreadId(), 0);
}

bool CommUDPThread::DeviceOpen(HmacSha224Context* keyContext, const VelgrinSocketAddress& address,
                               const uint8_t key[16], FILE* traceFile, int traceBits)
{
    // A socket under a running thread is never replaced: the old one goes the way of a close.
    if (IsSocketOpen() && !DeviceClose())
    {
        return false;
    }
    Lock lock = LockWorker(m_Mutex);
    if (!lock.owns_lock())
    {
        return false;
    }
    auto fail = [this](int error)
    {
        m_SocketStatus = error;
        CloseSocketLocked();
        m_SocketStatus = error;
        return false;
    };

    int result = platform::WsaStartup(kWinsockVersion);
    if (result != 0)
    {
        WriteToLogFile("TID(%X, %d) CUDPConnection DeviceOpen returning WSAStartup error %d\n",
                       LogThreadId(), 0, result);
        m_SocketStatus = result;
        return false;
    }
    m_WinsockStarted = true;

    platform::Socket s = platform::OpenSocket(AF_INET, SOCK_DGRAM, 0);
    if (s == platform::kInvalidSocket)
    {
        int error = platform::WsaGetLastError();
        WriteToLogFile("TID(%X, %d) CUDPConnection DeviceOpen returning socket error %d\n",
                       LogThreadId(), 0, error);
        return fail(error);
    }
    m_Socket = s;

    if (platform::SetSocketNonBlocking(s, true) == platform::kSocketError)
    {
        int error = platform::WsaGetLastError();
        WriteToLogFile("TID(%X, %d) CUDPConnection DeviceOpen returning ioctlsocket error %d\n",
                       LogThreadId(), 0, error);
        return fail(error);
    }

    std::memset(&m_DeviceAddress, 0, sizeof m_DeviceAddress);
    m_DeviceAddress.sin_family = address.Family;
    m_DeviceAddress.sin_port = address.Port;
    m_DeviceAddress.sin_addr.s_addr = address.Address;
    char dotted[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &m_DeviceAddress.sin_addr, dotted, sizeof dotted);
    WriteToLogFile("eVelgrin IP applid = %s\n", dotted);

    // Connecting a datagram socket to an address of no family dissolves the association
    // instead of failing, which would leave a socket that sends nowhere.
    if (address.Family != AF_INET)
    {
        WriteToLogFile("TID(%X, %d) CUDPConnection DeviceOpen returning connect error %d\n",
                       LogThreadId(), 0, platform::kWsaEAfNoSupport);
        return fail(platform::kWsaEAfNoSupport);
    }
    if (platform::ConnectSocket(s, m_DeviceAddress) == platform::kSocketError)
    {
        int error = platform::WsaGetLastError();
        WriteToLogFile("TID(%X, %d) CUDPConnection DeviceOpen returning connect error %d\n",
                       LogThreadId(), 0, error);
        return fail(error);
    }

    HmacSha224Init(16, key, keyContext);
    m_KeyContext = keyContext;
    m_HaveDeviceSequence = false;
    m_TraceFile = traceFile;
    m_TraceBits = traceBits;
    m_SocketStatus = 0;
    return true;
}

bool CommUDPThread::DeviceClose()
{
    if (StopCommRunThread() != 0)
    {
        WriteToLogFile("TID(%X, %d) CUDPConnection DeviceClose: the worker thread did not end, "
                       "socket kept\n",
                       LogThreadId(), 0);
        return false;
    }
    Lock lock = LockWorker(m_Mutex);
    if (!lock.owns_lock())
    {
        return false;
    }
    CloseSocketLocked();
    return true;
}

void CommUDPThread::CloseSocketLocked()
{
    platform::Socket s = m_Socket.exchange(platform::kInvalidSocket);
    int32_t status = kCommSocketNotOpen;
    if (s != platform::kInvalidSocket && platform::CloseSocket(s) == platform::kSocketError)
    {
        status = platform::WsaGetLastError();
        WriteToLogFile("TID(%X, %d) CUDPConnection DeviceClose returning closesocket error %d\n",
                       LogThreadId(), 0, status);
    }
    if (m_WinsockStarted)
    {
        m_WinsockStarted = false;
        int cleanup = platform::WsaCleanup();
        WriteToLogFile("TID(%X, %d) CUDPConnection DeviceClose returning WSACleanup status %d\n",
                       LogThreadId(), 0, cleanup);
        if (cleanup != 0 && status == kCommSocketNotOpen)
        {
            status = platform::WsaGetLastError();
        }
    }
    // A closed socket never reads as open: the clock must not start on it.
    m_SocketStatus = status;
}

bool CommUDPThread::LaunchThread()
{
    try
    {
        m_Thread = std::thread([this] { ThreadMain(); });
    }
    catch (const std::system_error& error)
    {
        // The thread library answers its error instead of setting errno, which the log shows.
        errno = error.code().value();
        return false;
    }
    return true;
}

bool CommUDPThread::RaiseThreadPriority()
{
    return platform::SetTimeCriticalPriority(m_Thread.native_handle(), LogPriorityLine) !=
           platform::PriorityResult::Failed;
}

bool CommUDPThread::WaitForThreadEnd(int64_t milliseconds)
{
    if (!m_Thread.joinable())
    {
        return true;
    }
    if (!m_ThreadEnded.Wait(milliseconds))
    {
        return false;
    }
    m_Thread.join();
    m_ThreadState = kStateNoThread;
    return true;
}

int CommUDPThread::StartCommRunThread()
{
    // A thread told to exit (a stop that ran out of time) is gone before another starts.
    if (m_Thread.joinable() && m_ThreadCommand.load() == kCommandExit &&
        !WaitForThreadEnd(kStopWaitMs))
    {
        return kCommThreadStopTimeout;
    }
    Lock lock = LockWorker(m_Mutex);
    if (!lock.owns_lock())
    {
        return kCommWaitTimeout;
    }
    switch (m_ThreadState.load())
    {
    case kStateNoThread:
        break;
    case kStatePaused:
        m_ThreadCommand = kCommandRun;
        return 0;
    case kStateRunning:
        return 0;
    default:
        return kCommSocketNotOpen;
    }

    WriteToLogFile("TID(%X, %d) Create CommRunThread begin\n", LogThreadId(), 0);
    m_ThreadCommand = kCommandPause;
    m_ExitEvent.Reset();
    m_StartGate.Reset();
    m_ThreadEnded.Reset();
    if (!LaunchThread())
    {
        WriteToLogFile("TID(%X, %d) Error creating CommRunThread, Error = %X\n", LogThreadId(), 0,
                       static_cast<unsigned>(errno));
        m_ThreadCommand = kCommandExit;
        return kCommThreadCreateFailed;
    }
    if (!RaiseThreadPriority())
    {
        WriteToLogFile("TID(%X, %d) Error setting CommRunThread priority\n", LogThreadId(), 0);
        m_ThreadCommand = kCommandExit;
        m_ExitEvent.Set();
        m_StartGate.Set();
        lock.unlock();
        WaitForThreadEnd(platform::Event::kInfinite);
        return kCommThreadPriorityFailed;
    }
    WriteToLogFile("TID(%X, %d) Re-start CommRunThread, handle %d, id %d\n", LogThreadId(), 0,
                   static_cast<int>(static_cast<uint32_t>(m_Thread.native_handle())),
                   static_cast<int>(m_ThreadStarts.load() + 1));
    m_ThreadCommand = kCommandRun;
    m_ThreadState = kStateRunning;
    m_StartGate.Set();
    return 0;
}

int CommUDPThread::StopCommRunThread()
{
    {
        // The command and the exit event need no mutex, so a stop whose wait for it runs out
        // still ends the thread: its caller goes on to free the servo event and may close
        // the socket, which a thread left running would go on using.
        Lock lock = LockWorker(m_Mutex);
        int32_t state = m_ThreadState.load();
        if (state == kStatePaused || state == kStateRunning)
        {
            m_ExitEvent.Set();
            m_ThreadCommand = kCommandExit;
        }
    }
    // The socket, the servo event and the key stay in use until the thread has ended.
    if (!WaitForThreadEnd(kStopWaitMs))
    {
        WriteToLogFile("TID(%X, %d) CommRunThread did not end within %d ms\n", LogThreadId(), 0,
                       kStopWaitMs);
        return kCommThreadStopTimeout;
    }
    return 0;
}

void CommUDPThread::ThreadMain()
{
    platform::PrepareTimeCriticalThread();
    m_StartGate.Wait();
    if (m_ThreadCommand.load() != kCommandExit)
    {
        ++m_ThreadStarts;
    }
    CommRunThread();
    m_ThreadEnded.Set();
}

void CommUDPThread::CommRunThread()
{
    while (m_ThreadCommand.load() != kCommandExit)
    {
        if (m_ThreadCommand.load() == kCommandPause)
        {
            m_ThreadState = kStatePaused;
            platform::SleepMilliseconds(1);
            continue;
        }

        WriteToLogFile("TID(%X, %d) CommRunThread start OK\n", LogThreadId(), 0);
        Restart();
        m_StatusReceived = false;
        m_PeriodCount = 0;
        m_MissedReads = 0;
        m_LateWrites = 0;
        m_ThreadState = kStateRunning;
        uint32_t missRun = 0;
        uint32_t lateRun = 0;

        double deadline = GetTime() + m_Period.load();
        while ((m_ThreadCommand.load() & kCommandRun) != 0)
        {
            double now = GetTime();
            double period = m_Period.load();
            if (now >= deadline)
            {
                const int64_t workNs = m_PeriodStamps ? platform::MonotonicNanoseconds() : 0;
                const bool watched = m_StatusReceived;
                double lateness = now - deadline;
                if (lateness > kLateWriteFactor * period)
                {
                    ++m_LateWrites;
                    if (lateRun++ % kRepeatLogEvery == 0)
                    {
                        WriteToLogFile("TID(%X, %d) CommRunThread failed to update write, %u, "
                                       "%.6f\n",
                                       LogThreadId(), 0, m_LateWrites, lateness);
                    }
                }
                else
                {
                    lateRun = 0;
                }
                if (!m_StatusReceived)
                {
                    ++m_MissedReads;
                    if (missRun++ % kRepeatLogEvery == 0)
                    {
                        WriteToLogFile("TID(%X, %d) CommRunThread failed to update read, %u, %d\n",
                                       LogThreadId(), 0, m_MissedReads, m_ReceiveResult);
                    }
                }
                else
                {
                    missRun = 0;
                }
                // The commands queued so far are this period's; the tick the event starts
                // queues for the next one, whether it runs before the send below or after.
                const uint16_t queued = m_CommandWriteIndex.load(std::memory_order_acquire);
                if (platform::Event* event = m_ServoEvent.load())
                {
                    event->Set();
                }
                ++m_PeriodCount;
                if (CommPeriodStamps* stamps = m_PeriodStamps)
                {
                    StampPeriod(*stamps, workNs, now - deadline, watched, m_PeriodCount.load());
                }
                deadline = now + period;
                int length = 0;
                {
                    Lock lock = LockWorker(m_Mutex);
                    if (lock.owns_lock())
                    {
                        length = BuildCommandLocked(now, queued);
                    }
                }
                // The socket is the worker's alone while its thread runs: the tick that the
                // event woke never waits for a send.
                if (length > 0)
                {
                    TransmitCommand(length);
                }
                m_StatusReceived = false;
                continue;
            }

            double left = deadline - now;
            if (m_StatusReceived)
            {
                left -= kDeadlineMargin;
                if (left <= 0)
                {
                    continue; // the last stretch is watched on the clock
                }
            }
            long microseconds = static_cast<long>(left * 1e6);
            int ready = platform::WaitSocketReadable(m_Socket.load(), microseconds / 1000000,
                                                     microseconds % 1000000);
            // Whatever is readable is drained, so that only the newest status counts and a
            // datagram left in the socket never turns the wait into a spin.
            if (ready != 0)
            {
                ReceiveWhileReadable(deadline);
            }
        }
    }

    WriteToLogFile("TID(%X, %d) CommRunThread break and waiting for stop event\n", LogThreadId(),
                   0);
    WriteToLogFile("TID(%X, %d) CommRunThread waiting for stop event\n", LogThreadId(), 0);
    m_ExitEvent.Wait();
    Lock lock(m_Mutex);
    // A command queued just before the stop (the clock's last one: lights, amplifiers off)
    // still goes out.
    if (m_CommandWriteIndex != m_CommandSentIndex && IsSocketOpen())
    {
        SendCommandLocked(GetTime());
    }
    m_ThreadState = kStateNoThread;
    m_ThreadCommand = kCommandExit;
    WriteToLogFile("TID(%X, %d) CommRunThread exit done, TRW = %u, %u, %u\n", LogThreadId(), 0,
                   m_PeriodCount.load(), m_MissedReads, m_LateWrites);
}

void CommUDPThread::ReceiveWhileReadable(double deadline)
{
    // A burst of datagrams must not hold up the period: what is left is read after it.
    while (ReceiveStatus() && GetTime() < deadline)
    {
    }
}

bool CommUDPThread::SendCommand()
{
    Lock lock = LockWorker(m_Mutex);
    if (!lock.owns_lock())
    {
        return false;
    }
    return SendCommandLocked(GetTime());
}

bool CommUDPThread::SendCommandLocked(double now)
{
    const int length = BuildCommandLocked(now, m_CommandWriteIndex.load());
    return length > 0 && TransmitCommand(length);
}

int CommUDPThread::BuildCommandLocked(double now, uint16_t upTo)
{
    if (upTo == m_CommandSentIndex)
    {
        m_SendResult = kCommNothingToSend;
        return 0;
    }
    ConnectionOutputBlock& entry = m_CommandRing[NewestIndex(upTo)];
    entry.Sequence = m_CommandCounter;
    ++m_CommandCounter;

    LanCommandRecord record{};
    record.type = kLanTypeServoCommand;
    record.subType = 1;
    record.servoRate = LanCommandRate(m_Period.load());
    for (int i = 0; i < 3; ++i)
    {
        record.dac[i] = entry.DACWord[i];
    }
    record.controlFlags = entry.ControlFlags;
    record.deviceTime = m_NewestDeviceTime;
    record.arrivalTime = m_NewestArrivalTime;
    record.sendTime = now;
    record.commandCounter = m_CommandCounter;
    record.deviceSequence = m_NewestDeviceSequence;
    record.sendTimeAgain = now;

    // A failed command is not sent again: the next period brings a newer one.
    m_CommandSentIndex = upTo;
    int length = m_KeyContext ? PackCommandPacket(m_SendBuffer, record, *m_KeyContext) : -1;
    if (length < 0)
    {
        m_SendResult = kCommShortSend;
        return 0;
    }
    m_LastSentLength = length;
    m_Transmitting = true;
    return length;
}

bool CommUDPThread::TransmitCommand(int length)
{
    int sent = platform::SendSocket(m_Socket.load(), m_SendBuffer, length);
    bool ok = false;
    if (sent == platform::kSocketError)
    {
        m_SendResult = platform::WsaGetLastError();
    }
    else if (sent != length)
    {
        m_SendResult = kCommShortSend;
    }
    else
    {
        m_SendResult = 0;
        ++m_CommandsSent;
        ok = true;
    }
    m_Transmitting = false;
    return ok;
}

bool CommUDPThread::ReceiveStatus()
{
    Lock lock = LockWorker(m_Mutex);
    if (!lock.owns_lock())
    {
        return false;
    }
    return ReceiveStatusLocked(GetTime());
}

bool CommUDPThread::ReceiveStatusLocked(double now)
{
    int length = platform::ReceiveSocket(m_Socket.load(), m_ReceiveBuffer, kReceiveBufferSize);
    if (length == platform::kSocketError)
    {
        m_ReceiveResult = platform::WsaGetLastError();
        return false;
    }
    ++m_DatagramsReceived;
    if (length == 0)
    {
        m_ReceiveResult = kCommEmptyDatagram;
        return false;
    }
    LanStatusRecord& record = m_StatusRing[m_StatusWriteIndex];
    if (length < kLanTypeOffset + 1 || m_ReceiveBuffer[kLanTypeOffset] != kLanTypeServoStatus ||
        m_KeyContext == nullptr ||
        UnpackStatusPacket(&record, *m_KeyContext, m_ReceiveBuffer, length) != 0)
    {
        // Nothing of a datagram that fails its check is kept; the slot is written again.
        m_ReceiveResult = kCommBadStatus;
        return false;
    }
    if (m_HaveDeviceSequence && !IsNewerSequence(record.deviceSequence, m_NewestDeviceSequence))
    {
        // Signed by the device, but not news: dropped like a forged one, so that a silent
        // device fails the link however often an old status is played back.
        m_ReceiveResult = kCommBadStatus;
        return false;
    }
    m_HaveDeviceSequence = true;
    m_NewestDeviceSequence = record.deviceSequence;
    m_NewestArrivalTime = now;
    m_NewestDeviceTime = record.deviceTime;
    m_TimingRing[m_StatusWriteIndex] = LanTimingEntry{
        record.deviceSequence, record.deviceTime, record.deviceTiming2, record.deviceTiming3, now};
    m_StatusWriteIndex = NextIndex(m_StatusWriteIndex);
    if (m_TraceFile != nullptr && (m_TraceBits & 0x8) != 0)
    {
        platform::PrintC(m_TraceFile, "%f, %f, %f, %f\n", record.deviceTime, record.deviceTiming2,
                         record.deviceTiming3, now);
    }
    m_ReceiveResult = 0;
    m_StatusResult = 0;
    m_StatusReceived = true;
    ++m_StatusesReceived;
    return true;
}

CommUDPThread::Take CommUDPThread::TakeNewestStatus(LanStatusRecord& status, LanTimingEntry& timing,
                                                    int32_t& statusResult)
{
    Lock lock = LockWorker(m_Mutex);
    if (!lock.owns_lock())
    {
        return Take::WaitFailed;
    }
    if (m_StatusWriteIndex == m_StatusReadIndex)
    {
        return Take::None;
    }
    uint16_t newest = NewestIndex(m_StatusWriteIndex);
    status = m_StatusRing[newest];
    timing = m_TimingRing[newest];
    m_StatusReadIndex = m_StatusWriteIndex;
    statusResult = m_StatusResult;
    return Take::New;
}

bool CommUDPThread::QueueCommand(const ConnectionOutputBlock& block)
{
    Lock lock = LockWorker(m_Mutex);
    if (!lock.owns_lock())
    {
        return false;
    }
    const uint16_t index = m_CommandWriteIndex.load(std::memory_order_relaxed);
    m_CommandRing[index] = block;
    m_CommandWriteIndex.store(NextIndex(index), std::memory_order_release);
    return true;
}

bool CommUDPThread::HasPendingCommand()
{
    Lock lock = LockWorker(m_Mutex);
    return lock.owns_lock() && (m_CommandWriteIndex != m_CommandSentIndex || m_Transmitting);
}

bool CommUDPThread::SetClock(double periodSeconds, platform::Event* servoEvent)
{
    Lock lock = LockWorker(m_Mutex);
    if (!lock.owns_lock())
    {
        return false;
    }
    if (std::isfinite(periodSeconds) && periodSeconds > 0)
    {
        m_Period = periodSeconds;
    }
    m_ServoEvent = servoEvent;
    return true;
}
