// The LAN worker's period on the simulated library clock: time moves only when the test
// moves it, so each step of the clock past a deadline is exactly one period of the worker,
// against the device emulator over loopback. The test plays the servo tick: woken by the
// period's event, it queues the next command at once, racing the worker's send.
#include <arpa/inet.h>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>

#include "base/status_codes.h"
#include "connections/udp_connection.h"
#include "devices/device_data.h"
#include "platform/event.h"
#include "sim/lan_device_emulator.h"
#include "support/simulated_clock.h"

namespace
{

constexpr uint8_t kKey[16] = {0x0F, 0x1E, 0x2D, 0x3C, 0x4B, 0x5A, 0x69, 0x78,
                              0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0};
constexpr int64_t kPeriodNs = 1'000'000; // 1000 Hz, the connection's rate after construction

bool WaitUntil(const std::function<bool()>& condition)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition())
    {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

} // namespace

TEST(LanWorkerPeriod, EachPeriodSetsTheEventOnceAndSendsTheCommandQueuedBeforeIt)
{
    SimulatedClock clock;
    sim::LanEmulatorOptions options;
    std::copy(std::begin(kKey), std::end(kKey), options.key);
    sim::LanDeviceEmulator emulator(options);
    ASSERT_TRUE(emulator.Start()) << emulator.Error();

    _VELGRIN_DEVICE_DATA data{};
    SetDeviceDataDefaults(data);
    ConnectionConfig& config = data.ConnectionConfig;
    config.CardType = 5;
    std::copy(std::begin(kKey), std::end(kKey), config.SafetyKey);
    config.DeviceAddress.Family = AF_INET;
    config.DeviceAddress.Port = htons(emulator.Port());
    config.DeviceAddress.Address = htonl(INADDR_LOOPBACK);
    CUDPConnection3 connection(&config, &data);
    ASSERT_EQ(connection.AllocateConnection(), kConnOk);

    // The command the clock's start queues carries DAC word 1000; the tick of period k
    // queues 1000 + k, which must go out in period k + 1, never in period k.
    connection.m_Output.DACWord[0] = 1000;
    platform::Event tick(true, false);
    ASSERT_EQ(connection.EnableServoLoopTimer(&tick, 1), kConnOk);
    CommUDPThread& worker = connection.Worker();
    ASSERT_TRUE(WaitUntil([&] { return worker.HasPendingCommand(); }));

    constexpr uint32_t kPeriods = 30;
    for (uint32_t k = 1; k <= kPeriods; ++k)
    {
        SCOPED_TRACE(k);
        if (k == 1)
        {
            // The worker's time base is the clock's time when its thread began, which may be
            // after a step already made: step until its first deadline has passed.
            bool ticked = false;
            for (int step = 0; step < 250 && !ticked; ++step)
            {
                clock.AdvanceNanoseconds(kPeriodNs);
                ticked = tick.WaitAndReset(20);
            }
            ASSERT_TRUE(ticked) << "no event for the first period";
        }
        else
        {
            // From the first period on, each deadline is one period after the time the
            // period's work began, which the clock holds still. One count of the clock more
            // than a period: the deadline is a sum of seconds that may round above it.
            clock.AdvanceNanoseconds(kPeriodNs + 100);
            ASSERT_TRUE(tick.WaitAndReset(5000)) << "no event for the period";
        }
        ConnectionOutputBlock next = connection.m_Output;
        next.DACWord[0] = static_cast<uint16_t>(1000 + k);
        ASSERT_TRUE(worker.QueueCommand(next));

        ASSERT_TRUE(WaitUntil([&] { return emulator.Stats().commands >= k; }))
            << "the period sent no command";
        EXPECT_EQ(emulator.LastCommand().dac[0], 1000 + k - 1);
        EXPECT_EQ(emulator.Stats().commands, k) << "more than one command in the period";
        EXPECT_EQ(worker.PeriodCount(), k);
        // The device answered before the next deadline: the next command carries its answer.
        ASSERT_TRUE(WaitUntil([&] { return worker.StatusesReceived() >= k; }));
    }
    EXPECT_FALSE(tick.IsSet()) << "an event without a period";
    EXPECT_EQ(emulator.Stats().staleEchoes, 0u);
    EXPECT_EQ(emulator.Stats().freshEchoes, kPeriods - 1);

    ASSERT_EQ(connection.EnableServoLoopTimer(nullptr, 0), kConnOk);
    connection.DeleteConnection();
}
