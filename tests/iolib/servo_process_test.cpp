// One servo loop per machine: the "ServoLoop" lock across processes, and a loop that runs
// without the real-time privilege.
#include "servo_fakes.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace servotest;

class ServoProcess : public ServoFixture
{
};

// The child runs a loop and keeps it; the parent cannot start one until the child is gone.
TEST_F(ServoProcess, SecondProcessWaitsForTheFirstToDie)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        ::close(ready[0]);
        timer.FreeRun();
        int result = createServoLoop() == 0 ? startServoLoop(Recorder::Servo, &rec) : -100;
        char byte = result == 0 ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        for (;;)
            ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ASSERT_EQ(byte, 'y') << "the first process could not start its loop";

    timer.FreeRun();
    ASSERT_EQ(createServoLoop(), 0);
    int refused = 0;
    RunBounded([&] { refused = startServoLoop(Recorder::Servo, &rec); }, "startServoLoop");
    EXPECT_LT(refused, 0) << "two processes ran a servo loop at once";
    EXPECT_FALSE(isServoLoopRunning());
    EXPECT_EQ(timer.starts, 0);
    EXPECT_EQ(rec.Count("pre"), 0);
    EXPECT_EQ(LogCount("Servo loop already owned by another process"), 1);

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(StartBounded(Recorder::Servo, &rec), 0);
    EXPECT_TRUE(rec.WaitForCount("servo", 1));
    StopBounded();
}

// Without the privilege for real-time scheduling the loop is created, starts and ticks at
// normal priority, and the log says so once.
TEST_F(ServoProcess, RunsWithoutTheRealTimePrivilege)
{
    ASSERT_EQ(::chmod(dir.c_str(), 0777), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        rlimit none{0, 0};
        ::setrlimit(RLIMIT_RTPRIO, &none);
        if (::geteuid() == 0 && ::setuid(65534) != 0)
            std::_Exit(77);
        timer.FreeRun();
        if (createServoLoop() != 0)
            std::_Exit(1);
        if (startServoLoop(Recorder::Servo, &rec) != 0)
            std::_Exit(2);
        if (!rec.WaitForCount("servo", 3))
            std::_Exit(3);
        stopServoLoop();
        if (destroyServoLoop() != 0 || createServoLoop() != 0)
            std::_Exit(4);
        if (LogCount("No real-time privilege") != 1)
            std::_Exit(5);
        ShutdownServoLoop();
        std::_Exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77)
        GTEST_SKIP() << "cannot drop root to an unprivileged user here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "step that failed in the child";
}

// A callback that exits the process runs the unload on the signaler thread itself: the loop
// stops there, the thread cannot be waited for, and the process must still exit cleanly.
TEST_F(ServoProcess, ExitFromACallbackIsACleanExit)
{
    for (auto hook : {&Recorder::onServo, &Recorder::onPre, &Recorder::onPost})
    {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0)
        {
            timer.FreeRun();
            rec.*hook = [] { std::exit(0); };
            if (hook == &Recorder::onPost)
                rec.servoResultAt = 1;
            if (createServoLoop() != 0 || startServoLoop(Recorder::Servo, &rec) != 0)
                std::_Exit(2);
            for (;;)
                ::pause();
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}
