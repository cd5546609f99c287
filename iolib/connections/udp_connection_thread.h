#pragma once
// The worker of a LAN connection. Its thread is the link's own clock: once per period it
// sets the servo event and sends the newest command; between periods it waits on the socket
// and keeps every status datagram whose tag checks and whose device sequence is newer than
// the last one kept. The servo tick never touches the
// network: it only hands commands in and takes the newest status out, under the worker
// mutex, which neither side waits for longer than 10 ms.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include <VelgrinIoLib42/velgrin_device_data.h>
#include <VelgrinIoLib42/velgrin_timer.h>

#include "config/lan_codec.h"
#include "platform/event.h"
#include "platform/sockets.h"

// Results the worker keeps for its log; besides these it stores Winsock error numbers.
enum : int32_t
{
    kCommSocketNotOpen = -10801, // also a thread in no known state
    kCommThreadCreateFailed = -10802,
    kCommThreadPriorityFailed = -10803,
    kCommThreadResumeFailed = -10804,
    kCommThreadStopTimeout = -10805, // the thread did not end within kStopWaitMs
    kCommNoStatusYet = -87503,
    kCommEmptyDatagram = -87504,
    kCommShortSend = -87505,
    kCommBadStatus = -87506,
    kCommNothingToSend = -87509,
    // What a wait for the worker mutex answers when it runs out (the Windows wait result).
    kCommWaitTimeout = 258,
};

// The timing values of one status datagram, kept beside it in the timing ring.
struct LanTimingEntry
{
    uint32_t deviceSequence;
    double deviceTime;
    double deviceTiming2;
    double deviceTiming3;
    double arrivalTime; // seconds since the worker started
};

// Where the time of each period went, for a benchmark to take apart. The worker writes it
// only while one is installed (SetPeriodStamps), once per period; each field is on its own
// and a reader may combine two periods.
struct CommPeriodStamps
{
    std::atomic<int64_t> workNs{0};     // monotonic clock: the period's work began
    std::atomic<int64_t> setNs{0};      // monotonic clock: the servo event's set returned
    std::atomic<int64_t> latenessNs{0}; // how far past its deadline the work began
    std::atomic<bool> watched{false};   // the deadline was met watching the clock (a status
                                        // had come), not by the end of a socket wait
    std::atomic<uint32_t> period{0};    // the period count after this period
};

// The worker mutex: a lock whose waits can be bounded, built on a plain mutex and a
// condition variable so that thread checkers follow it (the timed lock of the C library is
// invisible to some of them).
class WorkerMutex
{
public:
    void lock();
    bool try_lock();
    template <class Rep, class Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& timeout)
    {
        std::unique_lock<std::mutex> guard(m_Mutex);
        if (!m_Released.wait_for(guard, timeout, [this] { return !m_Locked; }))
        {
            return false;
        }
        m_Locked = true;
        return true;
    }
    void unlock();

private:
    std::mutex m_Mutex;
    std::condition_variable m_Released;
    bool m_Locked = false;
};

class CommUDPThread : public CIntervalTimer
{
public:
    static constexpr int kRingSize = 16;
    static constexpr int kReceiveBufferSize = 4000;
    static constexpr int kMutexWaitMs = 10;
    // Stopping waits this long for the thread; a period is at most 2.2 ms and every wait in
    // the loop is bounded, so a thread that is not gone by then is stuck.
    static constexpr int kStopWaitMs = 1000;

    // Thread states and commands.
    enum : int32_t
    {
        kStatePaused = 1,
        kStateRunning = 2,
        kStateNoThread = 4,
    };
    enum : int32_t
    {
        kCommandPause = 1,
        kCommandRun = 2,
        kCommandExit = 4,
    };

    enum class Take
    {
        New,        // a status newer than the last one taken
        None,       // nothing arrived since
        WaitFailed, // the worker mutex could not be had in time
    };

    CommUDPThread();
    ~CommUDPThread() override;
    CommUDPThread(const CommUDPThread&) = delete;
    CommUDPThread& operator=(const CommUDPThread&) = delete;

    // Opens a non-blocking UDP socket connected to `address` and installs the 16-byte key
    // into `keyContext`, which the worker then uses for every datagram. A socket that is
    // still open is closed first (its thread stopped). False with the Winsock error in the
    // socket status.
    bool DeviceOpen(HmacSha224Context* keyContext, const VelgrinSocketAddress& address,
                    const uint8_t key[16], FILE* traceFile, int traceBits);
    // Stops the thread, then closes the socket. False when the thread would not end (the
    // socket then stays open, for the thread may still use it) or the mutex was busy.
    bool DeviceClose();

    // 0 when a thread runs afterwards, else a worker code or kCommWaitTimeout.
    int StartCommRunThread();
    // 0 when no thread runs afterwards; waits (bounded) for the thread to end.
    int StopCommRunThread();

    // The worker's own steps, each under the worker mutex. Public so that the exchanges can
    // be driven without a thread.
    bool SendCommand();
    bool ReceiveStatus();

    // The servo side. TakeNewestStatus copies the newest status (older unread ones are
    // skipped); QueueCommand puts an output block into the command ring; SetClock hands
    // over the period and the servo event (null for none). False or WaitFailed when the
    // mutex could not be had.
    Take TakeNewestStatus(LanStatusRecord& status, LanTimingEntry& timing, int32_t& statusResult);
    bool QueueCommand(const ConnectionOutputBlock& block);
    bool SetClock(double periodSeconds, platform::Event* servoEvent);

    int32_t SocketStatus() const { return m_SocketStatus.load(); }
    bool IsSocketOpen() const { return m_Socket.load() != platform::kInvalidSocket; }
    int32_t ThreadState() const { return m_ThreadState.load(); }
    int32_t ThreadCommand() const { return m_ThreadCommand.load(); }
    // Counters for diagnostics and for tests that wait for traffic.
    uint32_t StatusesReceived() const { return m_StatusesReceived.load(); }
    uint32_t DatagramsReceived() const { return m_DatagramsReceived.load(); } // good or not
    uint32_t CommandsSent() const { return m_CommandsSent.load(); }
    uint32_t PeriodCount() const { return m_PeriodCount.load(); }
    uint32_t ThreadStarts() const { return m_ThreadStarts.load(); }
    // True while a queued command waits for its period or is being sent (false when the
    // mutex is busy).
    bool HasPendingCommand();
    // Installs the stamps the worker fills each period; null for none. Set while no thread
    // runs.
    void SetPeriodStamps(CommPeriodStamps* stamps) { m_PeriodStamps = stamps; }

protected:
    // Starts the operating-system thread that runs ThreadMain, held at its start gate; and
    // raises its priority. Tests replace these to make them fail.
    virtual bool LaunchThread();
    virtual bool RaiseThreadPriority();
    void ThreadMain();
    WorkerMutex& Mutex() { return m_Mutex; }

private:
    void CommRunThread();
    void ReceiveWhileReadable(double deadline);
    // Joins a thread that has been told to exit, waiting at most `milliseconds`.
    bool WaitForThreadEnd(int64_t milliseconds);
    // Takes the newest command queued before `upTo` (a command write index) and builds its
    // datagram into the send buffer: its length, or 0 when there is nothing to send. The
    // datagram goes out with TransmitCommand, after the mutex is released.
    int BuildCommandLocked(double now, uint16_t upTo);
    bool TransmitCommand(int length);
    bool SendCommandLocked(double now);
    bool ReceiveStatusLocked(double now);
    void CloseSocketLocked();

    uint32_t m_NewestDeviceSequence;
    // False until the first status since the socket was opened: that one sets the sequence
    // every later status must be newer than.
    bool m_HaveDeviceSequence = false;
    double m_NewestArrivalTime;
    double m_NewestDeviceTime;
    uint8_t m_CommandCounter;
    ConnectionOutputBlock m_CommandRing[kRingSize];
    LanStatusRecord m_StatusRing[kRingSize];
    LanTimingEntry m_TimingRing[kRingSize];
    std::atomic<int32_t> m_SocketStatus;
    std::atomic<platform::Socket> m_Socket;
    sockaddr_in m_DeviceAddress;
    uint8_t m_ReceiveBuffer[kReceiveBufferSize];
    uint8_t m_SendBuffer[kLanMaxDatagram];
    int32_t m_LastSentLength;
    int32_t m_ReceiveResult;
    int32_t m_SendResult;
    int32_t m_StatusResult;
    // Written under the mutex; the worker also reads it without the mutex just before it
    // sets the servo event: the tick that event starts queues for the next period.
    std::atomic<uint16_t> m_CommandWriteIndex;
    uint16_t m_CommandSentIndex;
    uint16_t m_StatusWriteIndex, m_StatusReadIndex;
    std::atomic<platform::Event*> m_ServoEvent;
    std::thread m_Thread;
    std::atomic<int32_t> m_ThreadState;
    std::atomic<int32_t> m_ThreadCommand;
    WorkerMutex m_Mutex;
    platform::Event m_ExitEvent;   // auto-reset
    platform::Event m_StartGate;   // auto-reset: the thread waits here until it may run
    platform::Event m_ThreadEnded; // manual-reset: set by the thread as its last step
    std::atomic<double> m_Period;  // seconds
    std::atomic<uint32_t> m_PeriodCount;
    FILE* m_TraceFile;
    int m_TraceBits;
    HmacSha224Context* m_KeyContext;
    bool m_WinsockStarted;
    CommPeriodStamps* m_PeriodStamps = nullptr;
    // From the build of a command under the mutex to the end of its send outside it: the
    // command still counts as pending.
    std::atomic<bool> m_Transmitting{false};

    // Worker-thread bookkeeping.
    bool m_StatusReceived;
    uint32_t m_MissedReads;
    uint32_t m_LateWrites;
    std::atomic<uint32_t> m_StatusesReceived;
    std::atomic<uint32_t> m_DatagramsReceived;
    std::atomic<uint32_t> m_CommandsSent;
    std::atomic<uint32_t> m_ThreadStarts;
};
