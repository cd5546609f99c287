#pragma once
// The servo-loop rate test: the servo tick records the instantaneous servo rate of every
// tick; the GUI thread closes a measuring window at a fixed period, prints its statistics
// and draws one bar per window whose colour says whether the window held the ticks the
// servo timer should have given.
#include <array>
#include <cstdint>
#include <mutex>
#include <string>

inline constexpr int kRateSampleCapacity = 2000;

struct RateWindow
{
    int32_t ticks = 0;  // N: every tick of the window, stored or not
    int32_t stored = 0; // samples kept (at most kRateSampleCapacity)
    float minimum = 0.0f;
    float maximum = 0.0f;
    float mean = 0.0f;
    float variance = 0.0f;
    float deviation = 0.0f;
};

// Shared by the servo tick (sample) and the GUI thread (closeWindow). A window that holds
// more ticks than the buffer keeps counting them and their sum, minimum and maximum, and
// drops the extra samples from the variance.
class ServoRateSampler
{
public:
    // Servo thread: a few float operations and one store, under a lock held for no longer.
    void sample(float rate);
    // GUI thread: takes the window and starts the next one in one hand-over.
    RateWindow closeWindow();

private:
    struct Buffer
    {
        int32_t ticks = 0;
        float sum = 0.0f;
        float minimum = 0.0f;
        float maximum = 0.0f;
        std::array<float, kRateSampleCapacity> samples{};
    };
    std::mutex lock_;
    std::array<Buffer, 2> buffers_{};
    int active_ = 0; // the buffer the tick writes; the other is the GUI's
};

// Statistics of `count` samples whose sum over all `ticks` is `sum`.
RateWindow rateStatistics(int32_t ticks, float sum, float minimum, float maximum,
                          const float* samples, int32_t count);

// "N:  %4d  Min:  %0.2f  Max:  %0.2f  Mean:  %0.2f  Var:  %0.2f  SD:  %0.2f"; a window
// without ticks says so.
std::string rateWindowLine(const RateWindow& window);

// Ticks a window of `windowMs` should hold at the rate the servo timer reports (1000 Hz
// when it reports none).
double expectedTicks(int timerRateHz, int windowMs);

enum class RateBarColour
{
    kRed,
    kYellow,
    kGreen
};
// Green from the expected count on, yellow from 95 % of it, red below.
RateBarColour rateBarColour(int32_t ticks, double expected);

struct RateBar
{
    bool clearFirst = false; // the chart is full: clear it, this bar starts at x = 0
    int x = 0;
    int y = 0;
    int width = 20;
    int height = 0;
    RateBarColour colour = RateBarColour::kRed;
};

// The bar chart's layout: 29 bars of 20 pixels fill the 741-pixel view, then it wraps;
// heights are ticks / 10, held inside the view.
class RateHistogram
{
public:
    static constexpr int kBarsPerScreen = 29;
    static constexpr int kBarWidth = 20;

    RateBar addBar(int32_t ticks, double expected, int viewHeight);
    void clear() { barIndex_ = 0; }
    int barIndex() const { return barIndex_; }

private:
    int barIndex_ = 0;
};
