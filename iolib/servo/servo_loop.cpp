// The servo loop: one signaler thread per process that runs the application's callbacks.
//
// The thread sleeps on the signaler event until startServoLoop sets it, runs the pre-servo
// callback, then one servo callback per tick of the current servo timer, and the post-servo
// callback when the tick loop ends. Callbacks run with the servo lock held; the lock is
// recursive, so a callback may call any servo-loop function. Functions called from the
// thread itself never wait for it.
#include "VelgrinIoLib42/servo_loop.h"

#include "base/call_guard.h"
#include "base/servo_log.h"
#include "platform/clock.h"
#include "platform/event.h"
#include "platform/lock_guard.h"
#include "platform/named_mutex.h"
#include "platform/thread_priority.h"
#include "servo/servo_loop_internal.h"
#include "servo/velgrin_timer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

namespace
{

constexpr int kCreateFailed = -1;
constexpr int kStarted = -2;
constexpr int kOwnedElsewhere = -3;
constexpr int kNotCreated = -4;
constexpr int kWaitFailed = -5;
constexpr int kNoCallback = -6;
constexpr int kNoTimer = -7;

constexpr int kTickWaitMilliseconds = 100;
constexpr int kMutexWaitMilliseconds = 5000;
constexpr const char* kServoLoopMutexName = "ServoLoop";

struct ServoLoopState
{
    ServoLoopState();
    ~ServoLoopState();

    platform::CriticalSection lock; // the servo lock
    // Serialises create and destroy, which wait for the thread without the servo lock.
    std::mutex lifecycle;
    platform::NamedMutex mutex;

    platform::Event signaler{true, false};
    platform::Event goingToSleep{true, true};
    platform::Event wakingUp{true, true};
    // Clear while a stop waits for the thread, so that a start or a second stop from
    // another thread can wait for it to finish.
    platform::Event idle{true, true};

    std::thread thread;
    std::atomic<std::thread::id> threadId{};

    // Under the servo lock.
    bool created = false;
    bool started = false;
    ServoCallback servo = nullptr;
    void* servoUser = nullptr;
    ServoNotifyCallback pre = nullptr;
    void* preUser = nullptr;
    ServoNotifyCallback post = nullptr;
    void* postUser = nullptr;
    ServoErrorCallback error = nullptr;
    void* errorUser = nullptr;

    // Written under the servo lock, read by the thread between ticks without it.
    std::atomic<bool> quit{false};
    std::atomic<bool> stopRequested{false};
    // Counts starts and stops: a tick loop runs only while the run it belongs to lasts, so
    // a stop from a callback, or a stop and start from one, ends it without a trace.
    std::atomic<uint64_t> generation{0};

    VelgrinTimer velgrinTimer;
    std::atomic<ServoLoopTimer*> timer{nullptr};
    std::atomic<int64_t> timeBase{0};
    double counterFrequency = 1.0;
};

ServoLoopState::ServoLoopState()
{
    counterFrequency = static_cast<double>(platform::PerformanceFrequency());
    timeBase.store(platform::PerformanceCounter());
    timer.store(&velgrinTimer);
}

ServoLoopState& State()
{
    static ServoLoopState state;
    return state;
}

// Load-time set-up: the servo lock, the time base and the VelgrinTimer exist before any
// call into the library.
[[maybe_unused]] const bool g_Loaded = (State(), true);

bool OnSignalerThread(const ServoLoopState& s)
{
    return s.threadId.load() == std::this_thread::get_id();
}

void PriorityLog(const char* line)
{
    ServoLog("TID(%X, %d) %s", ServoThreadId(), 0, line);
}

// Ends a started loop; the caller holds the servo lock and the thread is out of its tick
// loop (or is the caller).
void TeardownLocked(ServoLoopState& s)
{
    ServoLoopTimer* timer = s.timer.load();
    if (timer->isTimerRunning())
        timer->stopTimer();
    s.mutex.Unlock();
    s.started = false;
    s.stopRequested.store(false);
    s.generation.fetch_add(1);
    // A start still waiting for the thread (the run was stopped before it woke) goes on.
    s.wakingUp.Set();
    s.idle.Set();
}

void EndThreadLocked(ServoLoopState& s, platform::LockGuard& guard)
{
    s.quit.store(true);
    s.signaler.Set();
    std::thread thread = std::move(s.thread);
    guard.Unlock();
    if (thread.joinable())
        thread.join();
    guard.Lock();
    s.threadId.store(std::thread::id{});
    s.quit.store(false);
    s.signaler.Reset();
}

void RunTicks(ServoLoopState& s, uint64_t run, ServoLoopTimer* timer)
{
    int negative = 0;
    unsigned failedWaits = 0;
    for (;;)
    {
        if (s.generation.load() != run || s.stopRequested.load())
            break;
        int waited = timer->waitForTick(kTickWaitMilliseconds);

        platform::LockGuard guard(s.lock);
        // A stop that came during the wait ends the loop quietly: the tick was not missed,
        // it was not wanted.
        if (s.generation.load() != run || s.stopRequested.load())
            break;
        if (waited != 0)
        {
            // Logged once per run of failures, with the count when it ends.
            if (failedWaits++ == 0)
                ServoLog("TID(%X, %d) Error waiting for event\n", ServoThreadId(), 0);
            if (s.error)
                s.error(kWaitFailed, s.errorUser);
        }
        else if (failedWaits > 0)
        {
            if (failedWaits > 1)
                ServoLog("TID(%X, %d) Error waiting for event (%u times)\n", ServoThreadId(), 0,
                         failedWaits);
            failedWaits = 0;
        }
        s.timeBase.store(platform::PerformanceCounter());
        int result;
        if (s.servo)
        {
            result = s.servo(s.servoUser);
        }
        else
        {
            if (s.error)
                s.error(kNoCallback, s.errorUser);
            result = kNoCallback;
        }
        if (result < 0)
        {
            negative = result;
            break;
        }
    }
    if (failedWaits > 1)
        ServoLog("TID(%X, %d) Error waiting for event (%u times)\n", ServoThreadId(), 0,
                 failedWaits);

    platform::LockGuard guard(s.lock);
    if (s.post)
        s.post(s.postUser);
    if (negative < 0)
    {
        ServoLog("TID(%X, %d) Disabling signaler thread (%d)\n", ServoThreadId(), 0, negative);
        // Only this run: a stop already under way, or a restart from a callback, is left be.
        if (s.started && !s.stopRequested.load() && s.generation.load() == run)
        {
            s.stopRequested.store(true);
            s.servo = nullptr;
            s.servoUser = nullptr;
            s.signaler.Reset();
            TeardownLocked(s);
        }
    }
}

void SignalerThread(ServoLoopState& s)
{
    platform::PrepareTimeCriticalThread();
    for (;;)
    {
        s.goingToSleep.Set();
        s.signaler.Wait();
        if (s.quit.load())
            break;

        platform::LockGuard guard(s.lock);
        if (!s.started || s.stopRequested.load())
        {
            // Stopped before it woke: back to sleep without callbacks.
            s.wakingUp.Set();
            continue;
        }
        s.goingToSleep.Reset();
        uint64_t run = s.generation.load();
        ServoLoopTimer* timer = s.timer.load();
        if (s.pre)
            s.pre(s.preUser);
        s.wakingUp.Set();
        guard.Unlock();

        RunTicks(s, run, timer);
    }
}

} // namespace

extern "C"
{

    int createServoLoop(void)
    {
        return GuardedCall(
            kCreateFailed, kCreateFailed,
            []
            {
                ServoLoopState& s = State();
                if (OnSignalerThread(s))
                {
                    // The thread exists; it must not wait on a destroy that may be waiting for it.
                    ServoLog("TID(%X, %d) Servo loop already created\n", ServoThreadId(), 0);
                    return 0;
                }
                std::lock_guard<std::mutex> lifecycle(s.lifecycle);
                platform::LockGuard guard(s.lock);
                if (s.created)
                {
                    ServoLog("TID(%X, %d) Servo loop already created\n", ServoThreadId(), 0);
                    return 0;
                }
                if (!s.mutex.Open(kServoLoopMutexName))
                {
                    ServoLog("TID(%X, %d) Error creating mutex\n", ServoThreadId(), 0);
                    return kCreateFailed;
                }
                s.signaler.Reset();
                s.goingToSleep.Set();
                s.wakingUp.Set();
                s.idle.Set();
                s.quit.store(false);
                s.stopRequested.store(false);
                try
                {
                    s.thread = std::thread(SignalerThread, std::ref(s));
                }
                catch (const std::system_error& e)
                {
                    ServoLog("TID(%X, %d) Error creating signaler thread (GetLastError = %X)\n",
                             ServoThreadId(), 0, static_cast<unsigned>(e.code().value()));
                    s.mutex.Close();
                    return kCreateFailed;
                }
                s.threadId.store(s.thread.get_id());
                if (platform::SetTimeCriticalPriority(s.thread.native_handle(), PriorityLog) ==
                    platform::PriorityResult::Failed)
                {
                    ServoLog("TID(%X, %d) Error setting thread priority\n", ServoThreadId(), 0);
                    EndThreadLocked(s, guard);
                    s.mutex.Close();
                    return kCreateFailed;
                }
                s.created = true;
                return 0;
            });
    }

    int initOSExtender(void)
    {
        return createServoLoop();
    }

} // extern "C"

namespace
{

int DestroyLoop(ServoLoopState& s)
{
    if (OnSignalerThread(s))
    {
        // The thread cannot wait for its own end.
        ServoLog("TID(%X, %d) Can't destroy servo loop until it has been stopped\n",
                 ServoThreadId(), 0);
        return kStarted;
    }
    std::lock_guard<std::mutex> lifecycle(s.lifecycle);
    platform::LockGuard guard(s.lock);
    if (!s.created)
    {
        ServoLog("TID(%X, %d) The servo loop thread was not created\n", ServoThreadId(), 0);
        return kNotCreated;
    }
    if (s.started)
    {
        ServoLog("TID(%X, %d) Can't destroy servo loop until it has been stopped\n",
                 ServoThreadId(), 0);
        return kStarted;
    }
    s.created = false;
    EndThreadLocked(s, guard);
    s.mutex.Close();
    return 0;
}

} // namespace

extern "C"
{

    int startServoLoop(ServoCallback callback, void* user)
    {
        ServoLoopState& s = State();
        const bool self = OnSignalerThread(s);
        platform::LockGuard guard(s.lock);
        for (;;)
        {
            if (!s.created)
            {
                ServoLog("TID(%X, %d) Servo loop thread was not created\n", ServoThreadId(), 0);
                return kNotCreated;
            }
            if (!s.stopRequested.load())
                break;
            // Another thread is stopping the loop: start after it. The thread itself cannot
            // wait for that stop, which waits for it.
            if (self)
                return kStarted;
            guard.Unlock();
            s.idle.Wait();
            guard.Lock();
        }
        if (s.started)
        {
            ServoLog("TID(%X, %d) Already started, blowing out\n", ServoThreadId(), 0);
            return 0;
        }
        if (s.mutex.Lock(kMutexWaitMilliseconds) != platform::NamedMutex::LockResult::Acquired)
        {
            ServoLog("TID(%X, %d) Servo loop already owned by another process\n", ServoThreadId(),
                     0);
            return kOwnedElsewhere;
        }
        s.servo = callback;
        s.servoUser = user;
        ServoLoopTimer* timer = s.timer.load();
        // An application's timer may throw; that is a failed start like any other.
        int result = GuardedCall(kCreateFailed, kCreateFailed, [&] { return timer->startTimer(); });
        if (result != 0)
        {
            ServoLog("TID(%X, %d) Failed to start servo loop timer\n", ServoThreadId(), 0);
            ServoLog("TID(%X, %d) Error cleanup: GetLastError = %d\n", ServoThreadId(), 0, 0);
            s.servo = nullptr;
            s.servoUser = nullptr;
            ServoLog("TID(%X, %d) Error cleanup: hEventSignaler = %X\n", ServoThreadId(), 0,
                     static_cast<unsigned>(reinterpret_cast<uintptr_t>(&s.signaler)));
            s.signaler.Reset();
            timer->stopTimer();
            s.mutex.Unlock();
            return result;
        }
        s.wakingUp.Reset();
        s.generation.fetch_add(1);
        s.started = true;
        s.signaler.Set();
        if (!self)
        {
            // Without the servo lock: the pre-servo callback may call into the servo loop.
            guard.Unlock();
            s.wakingUp.Wait();
        }
        return 0;
    }

} // extern "C"

namespace
{

void StopLoop(ServoLoopState& s)
{
    const bool self = OnSignalerThread(s);
    platform::LockGuard guard(s.lock);
    if (!s.started)
    {
        ServoLog("TID(%X, %d) Already stopped, blowing out\n", ServoThreadId(), 0);
        return;
    }
    if (s.stopRequested.load())
    {
        // Another thread is stopping it; wait for that unless this is the thread it waits for.
        if (!self)
        {
            guard.Unlock();
            s.idle.Wait();
        }
        return;
    }
    s.stopRequested.store(true);
    s.idle.Reset();
    s.servo = nullptr;
    s.servoUser = nullptr;
    s.signaler.Reset();
    if (!self)
    {
        guard.Unlock();
        s.goingToSleep.Wait();
        guard.Lock();
    }
    TeardownLocked(s);
}

void Shutdown(ServoLoopState& s)
{
    // On the signaler thread (a callback that exits the process) the loop is stopped without
    // waiting for the thread, which is the caller; its end is left to the process.
    const bool self = OnSignalerThread(s);
    bool started;
    {
        platform::LockGuard guard(s.lock);
        started = s.started;
    }
    if (started)
        StopLoop(s);
    bool created;
    {
        platform::LockGuard guard(s.lock);
        created = s.created;
    }
    if (created && !self)
        DestroyLoop(s);
    if (s.velgrinTimer.isTimerRunning())
        s.velgrinTimer.stopTimer();
}

ServoLoopState::~ServoLoopState()
{
    Shutdown(*this);
    // Still joinable only when the signaler thread itself is exiting the process.
    if (thread.joinable())
        thread.detach();
}

} // namespace

extern "C"
{

    int destroyServoLoop(void)
    {
        return GuardedCall(kCreateFailed, kCreateFailed, [] { return DestroyLoop(State()); });
    }

    void stopServoLoop(void)
    {
        StopLoop(State());
    }

    bool isServoLoopRunning(void)
    {
        ServoLoopState& s = State();
        platform::LockGuard guard(s.lock);
        return s.created && s.started && s.servo != nullptr;
    }

    int setServoLoopRate(int rate)
    {
        return State().timer.load()->setTimerRate(rate);
    }

    double getServoLoopTimeStamp(void)
    {
        const ServoLoopState& s = State();
        return static_cast<double>(platform::PerformanceCounter() - s.timeBase.load()) /
               s.counterFrequency;
    }

    void setPreServoCallback(ServoNotifyCallback callback, void* user)
    {
        ServoLoopState& s = State();
        platform::LockGuard guard(s.lock);
        s.pre = callback;
        s.preUser = user;
    }

    void setPostServoCallback(ServoNotifyCallback callback, void* user)
    {
        ServoLoopState& s = State();
        platform::LockGuard guard(s.lock);
        s.post = callback;
        s.postUser = user;
    }

    void setServoErrorCallback(ServoErrorCallback callback, void* user)
    {
        ServoLoopState& s = State();
        platform::LockGuard guard(s.lock);
        s.error = callback;
        s.errorUser = user;
    }

    int setServoLoopTimer(ServoLoopTimer* timer)
    {
        ServoLoopState& s = State();
        platform::LockGuard guard(s.lock);
        if (s.started)
            return kStarted;
        if (timer == nullptr)
            return kNoTimer;
        s.timer.store(timer);
        return 0;
    }

} // extern "C"

ServoLoopTimer& getVelgrinTimer()
{
    return State().velgrinTimer;
}

ServoLoopTimer* CurrentServoLoopTimer()
{
    return State().timer.load();
}

void ShutdownServoLoop()
{
    Shutdown(State());
}
