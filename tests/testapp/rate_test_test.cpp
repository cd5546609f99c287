#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "testapp/rate_test.h"

namespace
{
TEST(RateWindow, StatisticsAndTheirLine)
{
    ServoRateSampler sampler;
    for (float r : {990.0f, 1000.0f, 1010.0f})
        sampler.sample(r);
    const auto w = sampler.closeWindow();
    EXPECT_EQ(w.ticks, 3);
    EXPECT_FLOAT_EQ(w.minimum, 990.0f);
    EXPECT_FLOAT_EQ(w.maximum, 1010.0f);
    EXPECT_FLOAT_EQ(w.mean, 1000.0f);
    EXPECT_NEAR(w.variance, 200.0f / 3.0f, 1e-3);
    EXPECT_EQ(rateWindowLine(w),
              "N:     3  Min:  990.00  Max:  1010.00  Mean:  1000.00  Var:  66.67  SD:  8.16");

    // The next window starts afresh; all samples equal: no spread.
    for (int i = 0; i < 1000; ++i)
        sampler.sample(1000.0f);
    const auto flat = sampler.closeWindow();
    EXPECT_EQ(flat.ticks, 1000);
    EXPECT_EQ(flat.minimum, flat.maximum);
    EXPECT_FLOAT_EQ(flat.mean, 1000.0f);
    EXPECT_EQ(flat.variance, 0.0f);

    // A window without ticks (the loop does not run) says so instead of dividing by 0.
    const auto empty = sampler.closeWindow();
    EXPECT_EQ(empty.ticks, 0);
    EXPECT_EQ(rateWindowLine(empty), "N:     0  no servo ticks in this window");
}

TEST(RateWindow, MoreTicksThanTheBufferAreCountedNotStored)
{
    ServoRateSampler sampler;
    for (int i = 0; i < 4000; ++i)
        sampler.sample(i < 2000 ? 2000.0f : 1000.0f);
    const auto w = sampler.closeWindow();
    EXPECT_EQ(w.ticks, 4000);
    EXPECT_EQ(w.stored, kRateSampleCapacity);
    EXPECT_FLOAT_EQ(w.minimum, 1000.0f);
    EXPECT_FLOAT_EQ(w.mean, 1500.0f);
    // The spread of the stored samples around the window's mean.
    EXPECT_FLOAT_EQ(w.variance, 250000.0f);
}

TEST(RateBars, ColourAgainstTheTimersRate)
{
    struct Case
    {
        int ticks;
        int rateHz;
        int windowMs;
        RateBarColour colour;
    };
    const Case cases[] = {
        {1000, 1000, 1000, RateBarColour::kGreen},
        {1200, 1000, 1000, RateBarColour::kGreen},
        {999, 1000, 1000, RateBarColour::kYellow},
        {950, 1000, 1000, RateBarColour::kYellow},
        {949, 1000, 1000, RateBarColour::kRed},
        {0, 1000, 1000, RateBarColour::kRed},
        // The button asked for 2000 Hz; the timer reports 1000 Hz: 2000 ticks in 2 s is right.
        {2000, 1000, 2000, RateBarColour::kGreen},
        {1900, 1000, 2000, RateBarColour::kYellow},
        {4000, 2000, 2000, RateBarColour::kGreen},
        {3799, 2000, 2000, RateBarColour::kRed},
        {1000, 0, 1000, RateBarColour::kGreen}, // no rate reported: the default
    };
    for (const auto& c : cases)
        EXPECT_EQ(rateBarColour(c.ticks, expectedTicks(c.rateHz, c.windowMs)), c.colour)
            << c.ticks << " at " << c.rateHz << " Hz over " << c.windowMs << " ms";
}

TEST(RateBars, TwentyNineBarsAScreenHeldInsideTheView)
{
    RateHistogram chart;
    const double expected = expectedTicks(1000, 1000);
    std::vector<RateBar> bars;
    for (int i = 0; i < 30; ++i)
        bars.push_back(chart.addBar(1000, expected, 151));
    EXPECT_FALSE(bars[0].clearFirst);
    EXPECT_EQ(bars[0].x, 0);
    EXPECT_EQ(bars[0].y, 51);
    EXPECT_EQ(bars[0].height, 100);
    EXPECT_EQ(bars[28].x, 560);
    EXPECT_FALSE(bars[28].clearFirst);
    EXPECT_TRUE(bars[29].clearFirst);
    EXPECT_EQ(bars[29].x, 0);
    EXPECT_EQ(chart.barIndex(), 1);

    // Too tall for the view, or nothing at all.
    const auto tall = chart.addBar(4000, expected, 151);
    EXPECT_EQ(tall.height, 151);
    EXPECT_EQ(tall.y, 0);
    const auto none = chart.addBar(0, expected, 151);
    EXPECT_EQ(none.height, 0);
    EXPECT_EQ(none.y, 151);
    EXPECT_EQ(none.colour, RateBarColour::kRed);
    const auto odd = chart.addBar(957, expected, 151);
    EXPECT_EQ(odd.height, 95);
    EXPECT_EQ(odd.y, 56);

    chart.clear();
    EXPECT_EQ(chart.addBar(1000, expected, 151).x, 0);
}

// The tick and the GUI thread meet only in sample and closeWindow: no tick is lost or seen
// twice, whatever the interleaving.
TEST(RateWindow, ClosingWhileTheTickSamplesLosesNoTick)
{
    ServoRateSampler sampler;
    constexpr int kTicks = 200000;
    std::atomic<bool> done{false};
    std::thread tick(
        [&]
        {
            for (int i = 0; i < kTicks; ++i)
                sampler.sample(static_cast<float>(900 + i % 200));
            done = true;
        });
    long total = 0;
    bool ordered = true;
    while (!done)
    {
        const auto w = sampler.closeWindow();
        total += w.ticks;
        if (w.ticks > 0)
            ordered = ordered && w.minimum <= w.mean + 0.01f && w.mean <= w.maximum + 0.01f &&
                      w.minimum >= 900.0f && w.maximum <= 1099.0f;
    }
    tick.join();
    total += sampler.closeWindow().ticks;
    EXPECT_EQ(total, kTicks);
    EXPECT_TRUE(ordered);
}
} // namespace
