// The LAN connection without a device behind it: rate bounds, the status rule, and every
// way the servo clock can fail to start.
#include <arpa/inet.h>
#include <chrono>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>

#include "base/status_codes.h"
#include "connections/udp_connection.h"
#include "devices/device_data.h"
#include "platform/event.h"

namespace
{

// A worker whose thread start or priority can be made to fail, and whose mutex a test can
// hold to make the servo side's waits run out.
class ScriptedWorker : public CommUDPThread
{
public:
    bool failLaunch = false;
    bool failPriority = false;
    using CommUDPThread::Mutex;

protected:
    bool LaunchThread() override { return failLaunch ? false : CommUDPThread::LaunchThread(); }
    bool RaiseThreadPriority() override
    {
        return failPriority ? false : CommUDPThread::RaiseThreadPriority();
    }
};

class UdpConnectionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetDeviceDataDefaults(data);
        data.ConnectionConfig.CardType = 5;
        // UDP needs no listener to connect; commands to the discard port go nowhere.
        data.ConnectionConfig.DeviceAddress.Family = AF_INET;
        data.ConnectionConfig.DeviceAddress.Port = htons(9);
        data.ConnectionConfig.DeviceAddress.Address = htonl(INADDR_LOOPBACK);
        auto scripted = std::make_unique<ScriptedWorker>();
        worker = scripted.get();
        connection =
            std::make_unique<CUDPConnection3>(&data.ConnectionConfig, &data, std::move(scripted));
    }

    _VELGRIN_DEVICE_DATA data{};
    ScriptedWorker* worker = nullptr;
    std::unique_ptr<CUDPConnection3> connection;
    platform::Event tick{true, false};
};

TEST_F(UdpConnectionTest, AcceptsServoRatesFrom450To2050Hz)
{
    struct Case
    {
        unsigned long rate;
        int result;
    } cases[] = {{449, kConnRateRefused}, {450, kConnOk},           {1000, kConnOk},
                 {2050, kConnOk},         {2051, kConnRateRefused}, {0, kConnRateRefused}};
    unsigned long accepted = connection->GetServoLoopRate();
    EXPECT_EQ(accepted, 1000u);
    for (const Case& c : cases)
    {
        EXPECT_EQ(connection->SetServoLoopRate(c.rate), c.result) << c.rate;
        if (c.result == kConnOk)
        {
            accepted = c.rate;
        }
        EXPECT_EQ(connection->GetServoLoopRate(), accepted) << "a refused rate is not stored";
    }
}

TEST_F(UdpConnectionTest, DeviceStatusFollowsTheLinksOwnBits)
{
    ASSERT_EQ(connection->AllocateConnection(), kConnOk);
    struct Case
    {
        const char* what;
        uint8_t watchdog, status, speed;
        int result;
    } cases[] = {
        // The watchdog-OK bit of the boards means nothing here: the device reports its
        // watchdog fault in the watchdog byte.
        {"all clear, no watchdog-OK bit", 0x00, 0x00, 0x0D, kConnOk},
        {"watchdog fault", 0x20, 0x40, 0x0D, kConnWatchdog},
        {"overcurrent", 0x01, 0x20, 0x0D, kConnOverCurrent},
        {"overspeed", 0x00, 0x00, 0x1D, kConnOverSpeed},
        {"watchdog wins over overcurrent", 0x20, 0x20, 0x70, kConnWatchdog},
    };
    for (const Case& c : cases)
    {
        connection->m_Input.WatchdogCounter = c.watchdog;
        connection->m_Input.StatusBits = c.status;
        connection->m_Input.SpeedErrorsRevision = c.speed;
        EXPECT_EQ(connection->GetDeviceStatus(), c.result) << c.what;
    }
    EXPECT_EQ(connection->GetHardwareRevNum(), 1);
}

TEST_F(UdpConnectionTest, InkwellIsBit4OfTheWatchdogByteOrBit12OfGimbal3)
{
    connection->m_Input.WatchdogCounter = 0x01;
    connection->m_Input.GimbalWord3 = 0;
    EXPECT_EQ(connection->ReadInkwell(), 1);
    connection->m_SwitchVariant = 1;
    EXPECT_EQ(connection->ReadInkwell(), 0);
    connection->m_Input.GimbalWord3 = 0x1000;
    EXPECT_EQ(connection->ReadInkwell(), 1);
}

TEST_F(UdpConnectionTest, FailedOpensMarkTheLinkFailed)
{
    data.ConnectionConfig.Channel = 2;
    EXPECT_EQ(connection->AllocateConnection(), kConnBoardIndex);
    EXPECT_EQ(connection->HasCommunicationFailed(), 1);

    // An address discovery never filled must not give a socket that sends nowhere.
    data.ConnectionConfig.Channel = 0;
    data.ConnectionConfig.DeviceAddress = VelgrinSocketAddress{};
    CUDPConnection3 unaddressed(&data.ConnectionConfig, &data);
    EXPECT_EQ(unaddressed.AllocateConnection(), kConnCannotOpen);
    EXPECT_EQ(unaddressed.HasCommunicationFailed(), 1);
    EXPECT_EQ(unaddressed.EnableServoLoopTimer(&tick, 1), kConnNoServoClock);
}

TEST_F(UdpConnectionTest, ClockDoesNotStartWithoutAnOpenSocket)
{
    EXPECT_EQ(connection->EnableServoLoopTimer(&tick, 1), kConnNoServoClock);
    ASSERT_EQ(connection->AllocateConnection(), kConnOk);
    connection->DeleteConnection();
    EXPECT_FALSE(worker->IsSocketOpen());
    EXPECT_EQ(connection->EnableServoLoopTimer(&tick, 1), kConnNoServoClock)
        << "a closed socket must not read as open";
    EXPECT_FALSE(connection->IsClockRunning());
}

TEST_F(UdpConnectionTest, AFailedClockStartAnswersFailureAndLeavesNoThread)
{
    ASSERT_EQ(connection->AllocateConnection(), kConnOk);

    worker->failLaunch = true;
    EXPECT_EQ(connection->EnableServoLoopTimer(&tick, 1), kConnNoServoClock);
    EXPECT_FALSE(connection->IsClockRunning());
    EXPECT_EQ(worker->ThreadState(), CommUDPThread::kStateNoThread);
    worker->failLaunch = false;

    worker->failPriority = true;
    EXPECT_EQ(connection->EnableServoLoopTimer(&tick, 1), kConnNoServoClock);
    EXPECT_FALSE(connection->IsClockRunning());
    EXPECT_EQ(worker->ThreadState(), CommUDPThread::kStateNoThread);
    worker->failPriority = false;

    {
        // The period cannot be handed over while the worker mutex stays taken.
        std::unique_lock<WorkerMutex> held(worker->Mutex());
        EXPECT_EQ(connection->EnableServoLoopTimer(&tick, 1), kConnNoServoClock);
    }
    EXPECT_FALSE(connection->IsClockRunning());
    EXPECT_EQ(worker->ThreadState(), CommUDPThread::kStateNoThread);

    // Nothing of the failures sticks: the clock starts and ticks.
    ASSERT_EQ(connection->EnableServoLoopTimer(&tick, 1), kConnOk);
    EXPECT_TRUE(tick.WaitAndReset(2000));
    EXPECT_EQ(connection->EnableServoLoopTimer(nullptr, 0), kConnOk);
    EXPECT_EQ(worker->ThreadState(), CommUDPThread::kStateNoThread);
}

TEST_F(UdpConnectionTest, ExchangesAreAnsweredAtOnceWhileTheClockIsStopped)
{
    ASSERT_EQ(connection->AllocateConnection(), kConnOk);
    for (int kind : {0, 1, 2})
    {
        EXPECT_TRUE(connection->ReadWriteVELGRINData(1, kind));
    }
    EXPECT_EQ(connection->QueuedCount(), 0);
    EXPECT_EQ(connection->MissCount(), 0);
}

// The device takes its calibration offsets off after each exchange; with the clock stopped
// an exchange still hands it the last reading, not the already corrected words.
TEST_F(UdpConnectionTest, OffsetsComeOffOnceWhileTheClockIsStopped)
{
    ASSERT_EQ(connection->AllocateConnection(), kConnOk);
    const int32_t offsets[6] = {100, 0, 0, 0, 0, 0};
    for (int kind : {0, 2, 0})
    {
        ASSERT_TRUE(connection->ReadWriteVELGRINData(1, kind));
        connection->SubtractEncoderOffsets(offsets);
        EXPECT_EQ(connection->m_Input.EncoderX, static_cast<uint16_t>(-100)) << kind;
    }
}

TEST_F(UdpConnectionTest, ABusyWorkerMutexSkipsTheHandOverWithoutCountingAMiss)
{
    ASSERT_EQ(connection->AllocateConnection(), kConnOk);
    ASSERT_EQ(connection->EnableServoLoopTimer(&tick, 1), kConnOk);
    int queued = connection->QueuedCount();
    {
        std::unique_lock<WorkerMutex> held(worker->Mutex());
        EXPECT_TRUE(connection->ReadWriteVELGRINData(0, 0));
    }
    EXPECT_EQ(connection->LastHandOverResult(), kCommWaitTimeout);
    EXPECT_EQ(connection->QueuedCount(), queued);
    EXPECT_EQ(connection->MissCount(), 0);
    EXPECT_EQ(connection->EnableServoLoopTimer(nullptr, 0), kConnOk);
}

TEST_F(UdpConnectionTest, AStopThatFindsTheWorkerMutexBusyStillEndsTheThread)
{
    ASSERT_EQ(connection->AllocateConnection(), kConnOk);
    ASSERT_EQ(connection->EnableServoLoopTimer(&tick, 1), kConnOk);

    // Held by another thread until the worker is told to exit, so every bounded wait of the
    // stop runs out; the thread's own last step then gets the mutex.
    platform::Event held{true, false};
    std::thread holder(
        [&]
        {
            std::unique_lock<WorkerMutex> lock(worker->Mutex());
            held.Set();
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (worker->ThreadCommand() != CommUDPThread::kCommandExit &&
                   std::chrono::steady_clock::now() < end)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
    ASSERT_TRUE(held.Wait(2000));
    int stopped = connection->EnableServoLoopTimer(nullptr, 0);
    holder.join();

    EXPECT_EQ(stopped, kConnOk);
    EXPECT_FALSE(connection->IsClockRunning());
    // The servo event is freed once the clock stops: no thread may be left to set it.
    EXPECT_EQ(worker->ThreadState(), CommUDPThread::kStateNoThread);
}

} // namespace
