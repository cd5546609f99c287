// The servo-rate estimator and the interval timers on the simulated 10 MHz counter.
#include <gtest/gtest.h>

#include <VelgrinIoLib42/velgrin_timer.h>

#include <cmath>
#include <cstdint>

#include "support/simulated_clock.h"

namespace
{

constexpr int64_t kFrequency = 10'000'000;

class TimerTest : public ::testing::Test
{
protected:
    void SetUp() override { Advance(123'456); }

    // Moves the simulated counter on by `counts` of its 10 MHz.
    void Advance(int64_t counts) { clock.AdvanceNanoseconds(counts * 100); }

    // Ticks at `rate` Hz.
    void Run(CTimer& timer, double rate, int ticks)
    {
        for (int i = 0; i < ticks; ++i)
        {
            Advance(static_cast<int64_t>(kFrequency / rate));
            timer.Update();
        }
    }

    SimulatedClock clock;
};

TEST_F(TimerTest, FirstUpdateReportsTheNominalRate)
{
    CTimer timer;
    timer.Init();
    Advance(5); // whatever the first tick took
    timer.Update();
    EXPECT_EQ(timer.GetUpdateRate(), 1000.0);
    EXPECT_EQ(timer.GetUpdateRateInst(), 1000.0);
    EXPECT_EQ(timer.GetFilterSize(), 1);
    EXPECT_EQ(timer.GetFilterTime(), 0.001);
}

TEST_F(TimerTest, SteadyTicksSettleTheWindow)
{
    struct Case
    {
        double rate;
        int window;
    } cases[] = {{1000, 10}, {2000, 20}, {500, 5}, {100, 5}, {40000, 249}};
    for (const Case& c : cases)
    {
        CTimer timer;
        timer.Init();
        Run(timer, c.rate, 300);
        EXPECT_NEAR(timer.GetUpdateRate(), c.rate, c.rate * 1e-9) << c.rate;
        EXPECT_NEAR(timer.GetUpdateRateInst(), c.rate, c.rate * 1e-9) << c.rate;
        EXPECT_EQ(timer.GetFilterSize(), c.window) << c.rate;
        EXPECT_EQ(timer.GetFilterSizeInst(), c.window) << c.rate;
    }
}

TEST_F(TimerTest, WindowIsLimitedByTheStampsTaken)
{
    CTimer timer;
    timer.Init();
    Run(timer, 1000, 4);
    EXPECT_EQ(timer.GetFilterSize(), 3);
    EXPECT_NEAR(timer.GetFilterTime(), 0.003, 1e-12);
}

TEST_F(TimerTest, InstantaneousRateFollowsOneSlowTick)
{
    CTimer timer;
    timer.Init();
    Run(timer, 1000, 50);
    Advance(kFrequency / 250); // one 4 ms tick
    timer.Update();
    EXPECT_NEAR(timer.GetUpdateRateInst(), 250.0, 1e-9);
    // Ten ticks over 13 ms.
    EXPECT_NEAR(timer.GetUpdateRate(), 10 / 0.013, 1e-6);
}

TEST_F(TimerTest, EqualStampsKeepTheRatesFinite)
{
    CTimer timer;
    timer.Init();
    Run(timer, 1000, 20);
    timer.Update(); // no time passed since the last tick
    EXPECT_TRUE(std::isfinite(timer.GetUpdateRate()));
    EXPECT_TRUE(std::isfinite(timer.GetUpdateRateInst()));
    EXPECT_NEAR(timer.GetUpdateRateInst(), 1000.0, 1e-9);
    EXPECT_EQ(timer.GetFilterSizeInst(), 10);

    // A counter that stands still from Init on never yields a division by zero.
    CTimer frozen;
    frozen.Init();
    for (int i = 0; i < 300; ++i)
    {
        frozen.Update();
    }
    EXPECT_TRUE(std::isfinite(frozen.GetUpdateRate()));
    EXPECT_TRUE(std::isfinite(frozen.GetUpdateRateInst()));
    EXPECT_GE(frozen.GetFilterSize(), 5);
    EXPECT_LE(frozen.GetFilterSize(), 249);

    // Moving again, the estimate recovers.
    Run(frozen, 1000, 300);
    EXPECT_NEAR(frozen.GetUpdateRate(), 1000.0, 1e-6);
}

TEST_F(TimerTest, IntervalTimerMeasuresFromStartOrRestart)
{
    CIntervalTimer interval;
    Advance(kFrequency / 4);
    EXPECT_DOUBLE_EQ(interval.GetTime(), 0.25);
    interval.Restart();
    Advance(kFrequency / 100);
    EXPECT_DOUBLE_EQ(interval.GetTime(), 0.01);
    CIntervalTimer copy(interval);
    EXPECT_DOUBLE_EQ(copy.GetTime(), 0.01);
}

} // namespace
