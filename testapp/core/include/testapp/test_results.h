#pragma once
// The outcome of each test of the manufacturing sequence, written by the test pages as the
// operator works through them and read by the test report. GUI thread only.
#include <array>
#include <cstdint>
#include <limits>

// Axes: base X, base Y, base Z, then the three stylus/gimbal axes; motors in the same order.
// Switches: see SwitchIndex.
struct TestResults
{
    static constexpr int32_t kNoMin = std::numeric_limits<int32_t>::max();
    static constexpr int32_t kNoMax = std::numeric_limits<int32_t>::min();
    static constexpr float kNoForceMin = std::numeric_limits<float>::max();
    static constexpr float kNoForceMax = -std::numeric_limits<float>::max();

    bool calibrationPass = false;
    // Extremes of the counts seen; a pair with minimum above maximum (as the trackers start)
    // means the axis was not measured.
    std::array<int32_t, 6> encoderMin{kNoMin, kNoMin, kNoMin, kNoMin, kNoMin, kNoMin};
    std::array<int32_t, 6> encoderMax{kNoMax, kNoMax, kNoMax, kNoMax, kNoMax, kNoMax};
    std::array<bool, 6> encoderRangePass{};
    std::array<bool, 6> encoderManualPass{};
    std::array<bool, 4> switchPass{};
    std::array<bool, 4> switchManualPass{};
    bool amplifierPass = false;
    // Extremes of the displayed DAC words; minimum above maximum: not measured.
    std::array<float, 6> forceMin{kNoForceMin, kNoForceMin, kNoForceMin,
                                  kNoForceMin, kNoForceMin, kNoForceMin};
    std::array<float, 6> forceMax{kNoForceMax, kNoForceMax, kNoForceMax,
                                  kNoForceMax, kNoForceMax, kNoForceMax};
    std::array<bool, 6> forcePass{};
    std::array<bool, 6> forceManualPass{};
    // The friction and capstan pages store all three axes at once and then set `...Measured`.
    std::array<int32_t, 3> frictionEncoderChange{};
    std::array<float, 3> frictionVoltageChange{};
    std::array<bool, 3> frictionPass{};
    bool frictionMeasured = false;
    std::array<int32_t, 3> capstanEncoderChange{};
    std::array<bool, 3> capstanPass{};
    bool capstanMeasured = false;
    bool boxPass = false;
};

enum SwitchIndex : int
{
    kSwitchStylus = 0,
    kSwitchPresence = 1,
    kSwitchInkwell = 2,
    kSwitchExtra = 3,
};

bool encoderMeasured(const TestResults& results, int axis);
bool forceMeasured(const TestResults& results, int motor);

// Clears every PASS flag and every measurement, so that the report of the next device can
// never print this one's numbers. Call it whenever the device changes and before another
// device is tested.
void resetTestResults(TestResults& results);

// "    P" for a pass, "  * F *" for a failure: the mark after every report item.
const char* passFailMark(bool pass);
