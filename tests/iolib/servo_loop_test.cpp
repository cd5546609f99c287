// The servo loop driven by a fake timer whose ticks the test releases.
#include "servo_fakes.h"

#include <atomic>

using namespace servotest;
using Events = std::vector<std::string>;

// Drives the servo loop API through its life cycle and checks result codes, callback order, lock
// ownership and log lines against a timer whose ticks are released by hand. A typical test creates
// the loop, starts it, queues ticks with timer.Tick, waits on the recorder until the loop thread
// has handled them, and only then stops. That wait matters because a stop can overtake ticks still
// in the queue. Calls that might hang go through RunBounded, and TearDown shuts down whatever a
// test leaves created or running.
class ServoLoop : public ServoFixture
{
};

TEST_F(ServoLoop, ResultCodesFollowTheLoopState)
{
    // The calls walk the states in order, so moving one changes its expected code: -4 before
    // creation and after destruction, -2 for destroying or swapping the timer while running.
    EXPECT_EQ(destroyServoLoop(), -4);
    EXPECT_EQ(startServoLoop(Recorder::Servo, &rec), -4);
    EXPECT_EQ(setServoLoopTimer(nullptr), -7);
    EXPECT_FALSE(isServoLoopRunning());

    ASSERT_EQ(createServoLoop(), 0);
    EXPECT_EQ(initOSExtender(), 0); // already created
    ASSERT_EQ(StartBounded(Recorder::Servo, &rec), 0);
    EXPECT_TRUE(isServoLoopRunning());
    EXPECT_EQ(StartBounded(Recorder::Servo, &rec), 0); // already started
    EXPECT_EQ(destroyServoLoop(), -2);
    EXPECT_EQ(setServoLoopTimer(&timer), -2);
    // FakeTimer refuses a rate while running_ is set; the same call gives 0 below because the stop
    // has cleared that flag.
    EXPECT_EQ(setServoLoopRate(1500), -8); // the current timer answers

    StopWhileWaiting();
    EXPECT_FALSE(isServoLoopRunning());
    EXPECT_EQ(setServoLoopRate(1500), 0);
    EXPECT_EQ(destroyServoLoop(), 0);
    EXPECT_EQ(startServoLoop(Recorder::Servo, &rec), -4);
    // One start although StartBounded ran twice: the repeated start answered 0 without touching
    // the timer.
    EXPECT_EQ(timer.starts, 1);
    EXPECT_EQ(timer.stops, 1);
}

TEST_F(ServoLoop, CallbacksRunInOrderOnTheLibraryThread)
{
    ASSERT_EQ(createServoLoop(), 0);
    ASSERT_EQ(StartBounded(Recorder::Servo, &rec), 0);
    EXPECT_EQ(rec.Count("pre"), 1) << "start returned before the thread was awake";
    // Ticks queue up in the timer, so all five may be released before the loop first waits; each
    // wait takes one.
    for (int i = 0; i < 5; ++i)
        timer.Tick();
    ASSERT_TRUE(rec.WaitForCount("servo", 5));
    StopWhileWaiting();
    EXPECT_EQ(rec.Count("post"), 1) << "stop returned before the tick loop was over";

    EXPECT_EQ(rec.Events(), (Events{"pre", "servo", "servo", "servo", "servo", "servo", "post"}));
    // The thread list has no locked accessor, so the recorder's mutex is taken here.
    std::lock_guard<std::mutex> l(rec.m);
    for (auto id : rec.threads)
    {
        EXPECT_EQ(id, rec.threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST_F(ServoLoop, NegativeResultEndsTheLoopAndARestartWorks)
{
    ASSERT_EQ(createServoLoop(), 0);
    // servoTicks keeps counting across runs, so only the third servo call returns -1; the
    // restarted loop's first tick is the fourth and returns 0.
    rec.servoResultAt = 3;
    ASSERT_EQ(StartBounded(Recorder::Servo, &rec), 0);
    for (int i = 0; i < 3; ++i)
        timer.Tick();
    ASSERT_TRUE(rec.WaitForCount("post", 1));
    // The loop stops itself once the post-servo callback has run.
    RunBounded(
        []
        {
            while (isServoLoopRunning())
                std::this_thread::sleep_for(100us);
        },
        "the loop to stop");
    // Checked without polling: the lock must already be free when the loop reports itself stopped.
    // The timer may stop a little later, hence its own poll below.
    EXPECT_TRUE(ServoLoopLockFree());
    EXPECT_EQ(LogCount("Disabling signaler thread (-1)"), 1);
    RunBounded(
        [&]
        {
            while (timer.isTimerRunning())
                std::this_thread::sleep_for(100us);
        },
        "the timer to stop");
    EXPECT_EQ(timer.stops, 1);

    ASSERT_EQ(StartBounded(Recorder::Servo, &rec), 0);
    EXPECT_TRUE(isServoLoopRunning());
    EXPECT_FALSE(ServoLoopLockFree());
    timer.Tick();
    ASSERT_TRUE(rec.WaitForCount("servo", 4));
    StopWhileWaiting();
    EXPECT_EQ(rec.Events(),
              (Events{"pre", "servo", "servo", "servo", "post", "pre", "servo", "post"}));
    EXPECT_EQ(rec.Count("error -6"), 0);
}

TEST_F(ServoLoop, FailedTickWaitIsReportedAndTheTickStillRuns)
{
    ASSERT_EQ(createServoLoop(), 0);
    ASSERT_EQ(StartBounded(Recorder::Servo, &rec), 0);
    // Each queued value is what one wait returns, so the two failures and the good tick give three
    // servo calls, with an error ahead of the first two.
    timer.Tick(-5);
    timer.Tick(-5);
    timer.Tick(0);
    ASSERT_TRUE(rec.WaitForCount("servo", 3));
    StopWhileWaiting();
    EXPECT_EQ(rec.Events(),
              (Events{"pre", "error -5", "servo", "error -5", "servo", "servo", "post"}));
    // Two failures in a row: one line, then the count.
    EXPECT_EQ(LogCount("Error waiting for event\n"), 1);
    // The newline in the pattern above keeps it from matching this repeat line.
    EXPECT_EQ(LogCount("Error waiting for event (2 times)"), 1);
}

// A stop that comes while the thread waits for a tick ends the loop quietly, whatever the
// interrupted wait gives: no -5, no -6, one teardown, and the loop starts again.
TEST_F(ServoLoop, StopFromAnotherThreadDuringATickWait)
{
    for (int waitResult : {0, -5})
    {
        SCOPED_TRACE(waitResult);
        ASSERT_EQ(createServoLoop(), 0);
        rec.Clear();
        // The timer's counter runs on through both passes, and each pass stops twice: the second
        // pass begins at 2 and expects 3 here.
        int stopsBefore = timer.stops;
        ASSERT_EQ(StartBounded(Recorder::Servo, &rec), 0);
        StopWhileWaiting(waitResult);
        EXPECT_EQ(rec.Events(), (Events{"pre", "post"}));
        EXPECT_EQ(timer.stops, stopsBefore + 1);
        EXPECT_TRUE(ServoLoopLockFree());
        EXPECT_EQ(LogCount("Disabling signaler thread"), 0);

        ASSERT_EQ(StartBounded(Recorder::Servo, &rec), 0);
        EXPECT_FALSE(ServoLoopLockFree()) << "a second release dropped the restarted loop's lock";
        timer.Tick();
        ASSERT_TRUE(rec.WaitForCount("servo", 1));
        StopWhileWaiting();
        ASSERT_EQ(destroyServoLoop(), 0);
    }
}

// Stopping from the loop's own callbacks must neither wait for the thread nor leave the
// loop half stopped.
TEST_F(ServoLoop, StopFromInsideACallback)
{
    struct Case
    {
        const char* name;
        std::function<void()> Recorder::*hook;
        Events expected;
    } cases[] = {
        {"servo", &Recorder::onServo, {"pre", "servo", "post"}},
        {"pre", &Recorder::onPre, {"pre", "post"}},
    };
    ASSERT_EQ(createServoLoop(), 0);
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        rec.Clear();
        // The member access binds first, so this assigns to the recorder hook that c.hook points
        // at.
        rec.*c.hook = [] { stopServoLoop(); };
        ASSERT_EQ(StartBounded(Recorder::Servo, &rec), 0);
        // A stop from the pre-servo callback ends the run before any tick is used; a tick released
        // then would stay queued for the restart below.
        if (c.hook == &Recorder::onServo)
            timer.Tick();
        ASSERT_TRUE(rec.WaitForCount("post", 1));
        // Cleared after "post", when the loop thread is done with this hook, and before the
        // restart, which would otherwise stop itself again.
        rec.*c.hook = nullptr;
        EXPECT_FALSE(isServoLoopRunning());
        EXPECT_EQ(rec.Events(), c.expected);
        EXPECT_EQ(rec.Count("error -6"), 0);
        EXPECT_TRUE(ServoLoopLockFree());

        // The recorder is not cleared between the two runs: the servo case waits for a second
        // call, the pre case for its first.
        int servos = rec.Count("servo");
        ASSERT_EQ(StartBounded(Recorder::Servo, &rec), 0);
        timer.Tick();
        ASSERT_TRUE(rec.WaitForCount("servo", servos + 1));
        StopWhileWaiting();
        EXPECT_EQ(rec.Count("post"), 2);
    }
}

// A pre-servo callback that calls back into the loop while startServoLoop waits for it.
TEST_F(ServoLoop, PreServoCallbackMayCallTheLoop)
{
    ASSERT_EQ(createServoLoop(), 0);
    std::atomic<bool> runningSeen{false};
    // A value no call here is expected to return, so a callback that never ran cannot pass for a
    // result of 0.
    std::atomic<int> created{-100};
    // Runs on the loop's thread while startServoLoop is still blocked; if these calls needed
    // something that start holds, RunBounded would end the test program.
    rec.onPre = [&]
    {
        runningSeen = isServoLoopRunning();
        setServoErrorCallback(Recorder::Error, &rec);
        created = createServoLoop();
    };
    ASSERT_EQ(StartBounded(Recorder::Servo, &rec), 0);
    EXPECT_TRUE(runningSeen);
    EXPECT_EQ(created, 0);
    EXPECT_EQ(LogCount("Servo loop already created\n"), 1);
    StopWhileWaiting();
}

TEST_F(ServoLoop, FailedStartReleasesEverything)
{
    ASSERT_EQ(createServoLoop(), 0);
    // startTimer counts the attempt and returns this before setting running_, yet the loop is
    // still expected to call stopTimer once.
    timer.startResult = -13;
    EXPECT_EQ(StartBounded(Recorder::Servo, &rec), -13);
    EXPECT_FALSE(isServoLoopRunning());
    EXPECT_TRUE(ServoLoopLockFree());
    EXPECT_EQ(rec.Count("pre"), 0);
    EXPECT_EQ(timer.stops, 1);
    EXPECT_EQ(destroyServoLoop(), 0) << "a failed start left the loop counted as started";

    ASSERT_EQ(createServoLoop(), 0);
    timer.startResult = 0;
    ASSERT_EQ(StartBounded(Recorder::Servo, &rec), 0);
    timer.Tick();
    ASSERT_TRUE(rec.WaitForCount("servo", 1));
    StopWhileWaiting();
}

// Each start returns only once the pre-servo callback has run, each stop only once the
// post-servo callback has: however fast they follow one another.
TEST_F(ServoLoop, FastStopStartCyclesNeverReturnEarly)
{
    // Ticks now come by themselves, so a plain stopServoLoop needs no released tick to end the
    // wait.
    timer.FreeRun();
    ASSERT_EQ(createServoLoop(), 0);
    constexpr int kCycles = 100;
    RunBounded(
        [&]
        {
            for (int i = 1; i <= kCycles; ++i)
            {
                // A failed ASSERT inside the lambda leaves only the lambda; the checks after
                // RunBounded still run.
                ASSERT_EQ(startServoLoop(Recorder::Servo, &rec), 0);
                ASSERT_EQ(rec.Count("pre"), i);
                stopServoLoop();
                ASSERT_EQ(rec.Count("post"), i);
                ASSERT_FALSE(isServoLoopRunning());
            }
        },
        "start/stop cycles");
    // Servo ticks only ever between their run's pre and post.
    bool inRun = false;
    // A run without any servo tick is accepted, since a stop may come before the first one.
    for (const auto& e : rec.Events())
    {
        if (e == "pre")
        {
            ASSERT_FALSE(inRun);
            inRun = true;
        }
        else if (e == "post")
        {
            ASSERT_TRUE(inRun);
            inRun = false;
        }
        else
        {
            ASSERT_EQ(e, "servo");
            ASSERT_TRUE(inRun);
        }
    }
    EXPECT_EQ(destroyServoLoop(), 0);
}

// What the library's unload does: a running loop is stopped and its thread ended.
TEST_F(ServoLoop, ShutdownEndsARunningLoop)
{
    timer.FreeRun();
    ASSERT_EQ(createServoLoop(), 0);
    ASSERT_EQ(StartBounded(Recorder::Servo, &rec), 0);
    ASSERT_TRUE(rec.WaitForCount("servo", 3));
    RunBounded([] { ShutdownServoLoop(); }, "ShutdownServoLoop");
    EXPECT_EQ(rec.Count("post"), 1);
    EXPECT_FALSE(timer.isTimerRunning());
    EXPECT_TRUE(ServoLoopLockFree());
    // Shutdown also destroys the loop, so a start answers -4 until it is created again; TearDown
    // then shuts down a second time.
    EXPECT_EQ(startServoLoop(Recorder::Servo, &rec), -4);
    EXPECT_EQ(createServoLoop(), 0);
}
