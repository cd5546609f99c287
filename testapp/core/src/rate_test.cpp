/*
 * Collects servo rates in a pair of buffers, turns each closed window into statistics, and maps
 * tick counts to a text line and to coloured histogram bars. sample() fills the active buffer
 * under lock_; closeWindow() swaps the buffers under the same lock and works out the figures
 * outside it, so the sampling side waits just for the swap. One thread at a time may close
 * windows, because the closed buffer is read without the lock.
 */
#include "testapp/rate_test.h"

#include <cmath>
#include <cstdio>

void ServoRateSampler::sample(float rate)
{
    std::lock_guard<std::mutex> hold(lock_);
    Buffer& b = buffers_[active_];
    // closeWindow() clears just the tick count, so the first sample of a window must reset the sum
    // and both extremes here.
    if (b.ticks == 0)
    {
        b.sum = 0.0f;
        b.minimum = rate;
        b.maximum = rate;
    }
    if (rate > b.maximum)
        b.maximum = rate;
    if (rate < b.minimum)
        b.minimum = rate;
    b.sum += rate;
    // Past the capacity a rate still counts towards the sum, the extremes and the ticks, but is no
    // longer stored.
    if (b.ticks < kRateSampleCapacity)
        b.samples[b.ticks] = rate;
    if (b.ticks < INT32_MAX)
        ++b.ticks;
}

RateWindow ServoRateSampler::closeWindow()
{
    int closed;
    {
        std::lock_guard<std::mutex> hold(lock_);
        closed = active_;
        active_ = 1 - active_;
        buffers_[active_].ticks = 0;
    }
    // The tick now writes the other buffer; this one is the GUI thread's until the next close.
    const Buffer& b = buffers_[closed];
    const int32_t stored = b.ticks < kRateSampleCapacity ? b.ticks : kRateSampleCapacity;
    return rateStatistics(b.ticks, b.sum, b.minimum, b.maximum, b.samples.data(), stored);
}

RateWindow rateStatistics(int32_t ticks, float sum, float minimum, float maximum,
                          const float* samples, int32_t count)
{
    RateWindow w;
    w.ticks = ticks;
    w.stored = count;
    if (ticks <= 0)
        return w;
    w.minimum = minimum;
    w.maximum = maximum;
    w.mean = sum / static_cast<float>(ticks);
    if (count > 0)
    {
        // Summed in double: 2000 squares of a few hundred Hz lose digits in a float.
        double squares = 0.0;
        for (int32_t i = 0; i < count; ++i)
        {
            const double d = static_cast<double>(samples[i]) - w.mean;
            squares += d * d;
        }
        w.variance = static_cast<float>(squares / count);
        w.deviation = std::sqrt(w.variance);
    }
    return w;
}

std::string rateWindowLine(const RateWindow& w)
{
    char line[256];
    if (w.ticks <= 0)
    {
        std::snprintf(line, sizeof line, "N:  %4d  no servo ticks in this window", 0);
        return line;
    }
    std::snprintf(line, sizeof line,
                  "N:  %4d  Min:  %0.2f  Max:  %0.2f  Mean:  %0.2f  Var:  %0.2f  SD:  %0.2f",
                  static_cast<int>(w.ticks), static_cast<double>(w.minimum),
                  static_cast<double>(w.maximum), static_cast<double>(w.mean),
                  static_cast<double>(w.variance), static_cast<double>(w.deviation));
    return line;
}

double expectedTicks(int timerRateHz, int windowMs)
{
    const int rate = timerRateHz > 0 ? timerRateHz : 1000;
    return static_cast<double>(rate) * windowMs / 1000.0;
}

RateBarColour rateBarColour(int32_t ticks, double expected)
{
    // With 1000 expected, 1000 ticks are green, 950 to 999 yellow and 949 red.
    if (ticks >= expected)
        return RateBarColour::kGreen;
    // 950 of 1000, computed so that it stays exact at the default rate.
    if (ticks * 1000.0 >= expected * 950.0)
        return RateBarColour::kYellow;
    return RateBarColour::kRed;
}

RateBar RateHistogram::addBar(int32_t ticks, double expected, int viewHeight)
{
    RateBar bar;
    // A full screen starts again at the left, and the caller is told to clear the old bars first.
    if (barIndex_ > kBarsPerScreen - 1)
    {
        bar.clearFirst = true;
        barIndex_ = 0;
    }
    bar.colour = rateBarColour(ticks, expected);
    // One unit of height per ten ticks: 1000 ticks in a view 120 high give height 100 and y 20, so
    // the bar stands on the bottom edge.
    int h = ticks > 0 ? ticks / 10 : 0;
    if (h > viewHeight)
        h = viewHeight;
    bar.height = h;
    bar.y = viewHeight - h;
    bar.x = kBarWidth * barIndex_;
    bar.width = kBarWidth;
    ++barIndex_;
    return bar;
}
