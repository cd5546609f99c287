#pragma once
// Fakes and helpers shared by the servo-loop tests: a servo timer whose ticks the test
// releases, a device table seen through CServoDevices, a recorder for the callbacks and a
// private "ServoLoop" lock file per test.
#include "VelgrinIoLib42/servo_loop.h"
#include "base/servo_log.h"
#include "platform/named_mutex.h"
#include "servo/servo_devices.h"
#include "servo/servo_loop_internal.h"
#include "support/captured_log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace servotest
{

using namespace std::chrono_literals;

constexpr auto kBound = 10s; // a hang is a failure, never a slow pass

// Runs `fn` on a thread of its own and ends the test program when it does not return in
// time, so a deadlock fails the test instead of stalling the suite.
inline void RunBounded(const std::function<void()>& fn, const char* what)
{
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    std::thread t(
        [&]
        {
            fn();
            std::lock_guard<std::mutex> l(m);
            done = true;
            cv.notify_all();
        });
    std::unique_lock<std::mutex> l(m);
    if (!cv.wait_for(l, kBound, [&] { return done; }))
    {
        std::fprintf(stderr, "DEADLOCK: %s did not return\n", what);
        std::fflush(stderr);
        std::_Exit(3);
    }
    l.unlock();
    t.join();
}

// A servo clock under the test's control. By default each waitForTick blocks until the
// test releases one tick (with the result the wait is to give); in free-running mode it
// ticks every millisecond by itself.
class FakeTimer final : public ServoLoopTimer
{
public:
    int startTimer() override
    {
        std::lock_guard<std::mutex> l(m_);
        ++starts;
        if (startResult != 0)
            return startResult;
        running_ = true;
        return 0;
    }
    int stopTimer() override
    {
        std::lock_guard<std::mutex> l(m_);
        ++stops;
        running_ = false;
        return 0;
    }
    bool isTimerRunning() override
    {
        std::lock_guard<std::mutex> l(m_);
        return running_;
    }
    int waitForTick(int) override
    {
        std::unique_lock<std::mutex> l(m_);
        if (freeRunning_ || closed_)
        {
            bool closed = closed_;
            l.unlock();
            std::this_thread::sleep_for(1ms);
            return closed ? -5 : 0;
        }
        waiting_ = true;
        cv_.notify_all();
        cv_.wait(l, [this] { return !pending_.empty() || closed_ || freeRunning_; });
        waiting_ = false;
        if (pending_.empty())
            return closed_ ? -5 : 0;
        int result = pending_.front();
        pending_.pop_front();
        return result;
    }
    int setTimerRate(int rate) override
    {
        std::lock_guard<std::mutex> l(m_);
        if (running_)
            return -8;
        rate_ = rate;
        return 0;
    }
    int getTimerRate() override
    {
        std::lock_guard<std::mutex> l(m_);
        return rate_;
    }
    int resetSignal() override { return 0; }

    void Tick(int result = 0)
    {
        std::lock_guard<std::mutex> l(m_);
        pending_.push_back(result);
        cv_.notify_all();
    }
    void FreeRun()
    {
        std::lock_guard<std::mutex> l(m_);
        freeRunning_ = true;
        cv_.notify_all();
    }
    // Every later wait fails at once (after a short sleep): lets any loop wind down.
    void Close()
    {
        std::lock_guard<std::mutex> l(m_);
        closed_ = true;
        cv_.notify_all();
    }
    // True once the loop is blocked in a wait that only a released tick ends.
    bool WaitUntilWaiting()
    {
        std::unique_lock<std::mutex> l(m_);
        return cv_.wait_for(l, kBound, [&] { return waiting_; });
    }
    int startResult = 0;
    int starts = 0;
    int stops = 0;

private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<int> pending_;
    bool running_ = false;
    bool freeRunning_ = false;
    bool closed_ = false;
    bool waiting_ = false;
    int rate_ = 1000;
};

// What the callbacks saw, in order, and on which thread.
struct Recorder
{
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> events;
    std::vector<std::thread::id> threads;
    // Run inside the named callback (after it is recorded), e.g. a call back into the loop.
    std::function<void()> onPre, onServo, onPost;
    int servoResultAt = -1; // the servo callback returns -1 on this tick (1-based)
    int servoTicks = 0;

    void Add(const std::string& what)
    {
        std::lock_guard<std::mutex> l(m);
        events.push_back(what);
        threads.push_back(std::this_thread::get_id());
        cv.notify_all();
    }
    void Clear()
    {
        std::lock_guard<std::mutex> l(m);
        events.clear();
        threads.clear();
    }
    int Count(const std::string& what)
    {
        std::lock_guard<std::mutex> l(m);
        return static_cast<int>(std::count(events.begin(), events.end(), what));
    }
    bool WaitForCount(const std::string& what, int n)
    {
        std::unique_lock<std::mutex> l(m);
        return cv.wait_for(l, kBound,
                           [&] { return std::count(events.begin(), events.end(), what) >= n; });
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> l(m);
        return events;
    }

    static int Servo(void* user)
    {
        auto* r = static_cast<Recorder*>(user);
        r->Add("servo");
        int tick;
        {
            std::lock_guard<std::mutex> l(r->m);
            tick = ++r->servoTicks;
        }
        if (r->onServo)
            r->onServo();
        return tick == r->servoResultAt ? -1 : 0;
    }
    static void Pre(void* user)
    {
        auto* r = static_cast<Recorder*>(user);
        r->Add("pre");
        if (r->onPre)
            r->onPre();
    }
    static void Post(void* user)
    {
        auto* r = static_cast<Recorder*>(user);
        r->Add("post");
        if (r->onPost)
            r->onPost();
    }
    static void Error(int code, void* user)
    {
        static_cast<Recorder*>(user)->Add("error " + std::to_string(code));
    }
};

// The library's log lines of this test; ServoFixture installs it.
inline CapturedLog* g_CapturedLog = nullptr;
inline int LogCount(const std::string& part)
{
    return g_CapturedLog != nullptr ? g_CapturedLog->Count(part) : 0;
}

// True when no open file description of any process holds "ServoLoop".
inline bool ServoLoopLockFree()
{
    platform::NamedMutex probe;
    if (!probe.Open("ServoLoop"))
        return false;
    bool free = probe.Lock(0) == platform::NamedMutex::LockResult::Acquired;
    probe.Unlock();
    return free;
}

// A fresh lock-file folder per test, so that tests running in parallel processes do not
// exclude each other; the library's callbacks point at a recorder; the fake timer is
// installed. Whatever a test leaves running is shut down.
class ServoFixture : public ::testing::Test
{
protected:
    CapturedLog log;

    void SetUp() override
    {
        char tmpl[] = "/tmp/velgrin-servo-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        g_CapturedLog = &log;
        ASSERT_EQ(setServoLoopTimer(&timer), 0);
        setPreServoCallback(Recorder::Pre, &rec);
        setPostServoCallback(Recorder::Post, &rec);
        setServoErrorCallback(Recorder::Error, &rec);
    }
    void TearDown() override
    {
        timer.Close();
        RunBounded([] { ShutdownServoLoop(); }, "ShutdownServoLoop");
        setServoLoopTimer(&getVelgrinTimer());
        setPreServoCallback(nullptr, nullptr);
        setPostServoCallback(nullptr, nullptr);
        setServoErrorCallback(nullptr, nullptr);
        g_CapturedLog = nullptr;
        std::filesystem::remove_all(dir);
    }
    int StartBounded(ServoCallback cb, void* user)
    {
        int result = 0;
        RunBounded([&] { result = startServoLoop(cb, user); }, "startServoLoop");
        return result;
    }
    void StopBounded()
    {
        RunBounded([] { stopServoLoop(); }, "stopServoLoop");
    }
    // Stops from another thread while the loop waits for a tick, then releases that wait
    // with `result` once the stop has begun. The stop waits until the loop is in its wait:
    // a stop that came first would leave the released tick queued for the next run.
    void StopWhileWaiting(int result = 0)
    {
        ASSERT_TRUE(timer.WaitUntilWaiting()) << "the loop never waited for a tick";
        RunBounded(
            [&]
            {
                std::thread stopper([] { stopServoLoop(); });
                while (isServoLoopRunning())
                    std::this_thread::sleep_for(100us);
                timer.Tick(result);
                stopper.join();
            },
            "stopServoLoop during a tick wait");
    }

    std::string dir;
    FakeTimer timer;
    Recorder rec;
};

// A device table as the servo timer sees it.
class FakeDevices final : public CServoDevices
{
public:
    struct Device
    {
        int slot;
        int cardType;
        int channel;
        int enableResult = 1; // answer of EnableServoLoopTimer(on)
        int rateResult = 0;
        bool setsFirstTick = true; // IEEE 1394: sets the event when its clock starts
        bool clockOn = false;
        platform::Event* event = nullptr;
        int rate = 1000;
    };

    explicit FakeDevices(std::vector<Device> list = {}) : devices(std::move(list))
    {
        SetServoDevices(this);
    }
    ~FakeDevices() { SetServoDevices(nullptr); }

    int ListServoDevices(ServoDeviceEntry* out, int max) override
    {
        std::lock_guard<std::mutex> l(m);
        int n = 0;
        for (const auto& d : devices)
            if (n < max)
                out[n++] = ServoDeviceEntry{d.slot, d.cardType, d.channel};
        return n;
    }
    int EnableServoLoopTimer(int slot, platform::Event* event, bool on) override
    {
        std::lock_guard<std::mutex> l(m);
        Device* d = Find(slot);
        if (d == nullptr)
            return -10;
        if (on && d->enableResult < 0)
            return d->enableResult;
        d->clockOn = on;
        d->event = on ? event : nullptr;
        if (on && event != nullptr && d->cardType == 3 && d->setsFirstTick)
            event->Set();
        return 1;
    }
    int SetServoLoopRate(int slot, int rate) override
    {
        std::lock_guard<std::mutex> l(m);
        Device* d = Find(slot);
        if (d == nullptr)
            return -10;
        if (d->rateResult != 0)
            return d->rateResult;
        d->rate = rate;
        return 0;
    }
    int GetServoLoopRate(int slot) override
    {
        std::lock_guard<std::mutex> l(m);
        Device* d = Find(slot);
        return d != nullptr ? d->rate : 0;
    }

    Device Get(int slot)
    {
        std::lock_guard<std::mutex> l(m);
        return *Find(slot);
    }
    int ClocksOn()
    {
        std::lock_guard<std::mutex> l(m);
        return static_cast<int>(std::count_if(devices.begin(), devices.end(),
                                              [](const Device& d) { return d.clockOn; }));
    }
    // The event the timing device was given, if any.
    platform::Event* TickEvent()
    {
        std::lock_guard<std::mutex> l(m);
        for (const auto& d : devices)
            if (d.event != nullptr)
                return d.event;
        return nullptr;
    }

    std::mutex m;
    std::vector<Device> devices;

private:
    Device* Find(int slot)
    {
        for (auto& d : devices)
            if (d.slot == slot)
                return &d;
        return nullptr;
    }
};

} // namespace servotest
