#pragma once
// The rules of the Calibrate and Calibration Details pages, without widgets: when the inkwell
// and the automatic index-mark calibrations are done, the details text, the flag and gap
// lines of the report and the two presses of the pinch calibration. The window runs them in
// the GUI thread; every call that changes the device goes through the servo tick's mailbox.
#include "testapp/test_limits.h"
#include "testapp/test_report.h"

#include "config/device_config.h"

#include <VelgrinIoLib42/velgrin_calibration.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Tabrel: the index marks are found while the arm moves.
inline bool isAutoCalibrationModel(int32_t modelType)
{
    return modelType == kModelTabrel;
}

// The Space key on "Calibrate" resets every model that calibrates neither by index marks nor
// by the inkwell.
inline bool spaceKeyResets(int32_t modelType)
{
    return modelType != kModelTabrel && modelType != kModelKestal;
}

// Kestal: the calibration is taken on every timer tick the stylus rests in the inkwell and is
// done on the 50th such tick; ticks out of the inkwell in between neither count nor restart
// the count.
inline constexpr int kInkwellCalibrationTicks = 50;

struct InkwellCalibration
{
    int ticks = 0;

    struct Step
    {
        bool updateCalibration = false; // ask the tick for update_calibration
        bool done = false;              // the 50th tick: PASS, stop the timer
    };
    // One timer tick with the raw get_inkwell_switch answer (0: resting in the inkwell).
    Step tick(int inkwellSwitch);
};

// get_calibration_status bits: 0..2 detected, 3 all detected, 4..6 changed, 7 all changed.
inline constexpr int kCalibrationAllChanged = 255;
inline constexpr int kCalibrationChangePending = 16;

// The Tabrel's index-mark candidates and offsets, copied out of the library's calibration
// object: plain values that stay valid after the device is closed.
struct AxisCandidates
{
    int32_t flagCount = 0;
    int32_t gapCount = 0;
    std::array<std::optional<FlagGapRecord>, 3> flags;
    std::array<std::optional<FlagGapRecord>, 2> gaps;
};

struct CalibrationDetails
{
    std::array<int32_t, 3> currentOffset{};
    std::array<int32_t, 3> calculatedOffset{};
    std::array<uint8_t, 3> changed{};
    std::array<AxisCandidates, 3> axes; // X, Y, Z
};

// Copies the details out of `calibrationData` (get_calibration_data) of a device of
// `modelType`. The object is taken as the automatic calibration only on a Tabrel; a null
// object or another model gives nothing.
std::optional<CalibrationDetails> readCalibrationDetails(void* calibrationData, int32_t modelType);

// Boards of revisions 2 to 7 have three flags and two gaps on X and Y; later ones one flag.
inline bool hasDetailedIndexMarks(int hardwareRevision)
{
    return hardwareRevision >= 2 && hardwareRevision <= 7;
}

// Which home marks of X, Y and Z were found.
std::array<bool, 3> homeAxesFound(int hardwareRevision, const CalibrationDetails& details);

// Home is found when every axis is, the status was read and no offset change is pending.
bool homeFound(int hardwareRevision, const CalibrationDetails& details, bool statusRead,
               int status);

// The status at which the found offsets are applied: every axis detected and changed.
inline bool autoCalibrationReady(bool statusRead, int status)
{
    return statusRead && status == kCalibrationAllChanged;
}

// A width within its {minimum, maximum} of CalibrationWidthLimits, both inclusive.
bool widthWithinLimits(int32_t width, const std::array<int32_t, 2>& limits);

// The text of calibDetails_textBox1, CR LF line ends. `ticks` are calibrationDataTimer's
// (50 a second); a status that could not be read shows as 0x00.
std::string formatCalibrationStatus(float ticks, const CalibrationDetails& details, bool statusRead,
                                    int status, const TestLimits& limits);

// The flag and gap lines of the report: on revisions 2 to 7 the eleven of
// `device.flagGapLines`, otherwise the three of `device.axisFlagLines`.
void fillFlagGapSummary(int hardwareRevision, const CalibrationDetails& details,
                        const TestLimits& limits, TestReportDevice& device);

// The two presses of the pinch calibration: closed, then open (both Extra6DOFOption
// prompts ask for that order).
struct PinchCalibration
{
    int presses = 0;
    double closedReading = 0.0;

    struct Press
    {
        enum Kind
        {
            Closed,  // first press taken: ask to open the attachment
            Done,    // second press: set_pinch_limits (minimum, maximum)
            Refused, // a reading that is not a number within int range; start over
        } kind = Refused;
        int minimum = 0;
        int maximum = 0;
    };
    // A thumb pad (velgrin_which_pinch 1) reads small when open, so its minimum is the open
    // reading; the scissors the other way round. Readings are truncated to integers.
    Press press(double pinchValue, int whichPinch);
};

// The calibration file of a device in the configuration directory; empty when the directory
// cannot be determined.
std::string calibrationFilePath(const std::string& deviceName);
