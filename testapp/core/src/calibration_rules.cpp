/*
 * Reads the calibration records of the device library and judges them against width limits.
 * readCalibrationDetails copies the library's object into a CalibrationDetails; homeFound,
 * formatCalibrationStatus and fillFlagGapSummary then work on that copy and never touch the live
 * object. Two small state machines stand beside this: InkwellCalibration counts ticks up to the
 * end of a calibration, and PinchCalibration turns two presses into a minimum and a maximum.
 */
#include "testapp/calibration_rules.h"

#include "config/device_config.h"
#include "platform/cnumber.h"

#include <cmath>
#include <limits>

InkwellCalibration::Step InkwellCalibration::tick(int inkwellSwitch)
{
    Step step;
    // A nonzero switch pauses the run without clearing ticks, so the count goes on from where it
    // stopped once the switch reads 0 again.
    if (inkwellSwitch != 0)
        return step;
    step.updateCalibration = true;
    // The tick that reaches the limit still asks for a calibration update together with done.
    // Clearing the count lets the next tick with a zero switch begin a new run.
    if (++ticks >= kInkwellCalibrationTicks)
    {
        step.done = true;
        ticks = 0;
    }
    return step;
}

namespace
{

// One load of a pointer the servo tick writes, which the compiler may not repeat.
const FlagGapRecord* LoadOnce(FlagGapRecord* const& p)
{
    return __atomic_load_n(&p, __ATOMIC_RELAXED);
}

} // namespace

// The library exports no type information for its calibration classes, so the sanitizer's
// dynamic type check of this cast and these reads cannot link; the model code is the check.
__attribute__((no_sanitize("vptr"))) std::optional<CalibrationDetails>
readCalibrationDetails(void* calibrationData, int32_t modelType)
{
    // This test must stay ahead of the casts, since a static downcast checks nothing at run time.
    // The void* goes through the base type first because a direct cast to the derived type would
    // skip any pointer adjustment between the two.
    if (calibrationData == nullptr || modelType != kModelTabrel)
        return std::nullopt;
    // The library hands out its CVELGRINCalibration as void*; a Tabrel's is always the
    // automatic calibration.
    const auto* calibration = static_cast<const CVELGRINAutoCalibration*>(
        static_cast<const CVELGRINCalibration*>(calibrationData));
    CalibrationDetails details;
    for (int a = 0; a < 3; ++a)
    {
        details.currentOffset[a] = calibration->CurrentOffset[a];
        details.calculatedOffset[a] = calibration->CalculatedOffset[a];
        details.changed[a] = calibration->Changed[a];
        const AxisCandidateRecord& from = calibration->AxisCandidates[a];
        AxisCandidates& to = details.axes[a];
        // Counts and slots are read separately, so a count can differ from the number of filled
        // slots. Code that uses a slot must test the slot itself.
        to.flagCount = from.FlagCount;
        to.gapCount = from.GapCount;
        // The tick may empty a candidate between the check and the copy: each pointer is
        // loaded once, and its record (storage of the calibration object) stays readable.
        for (int i = 0; i < 3; ++i)
            if (const FlagGapRecord* flag = LoadOnce(from.Flags[i]))
                to.flags[i] = *flag;
        for (int i = 0; i < 2; ++i)
            if (const FlagGapRecord* gap = LoadOnce(from.Gaps[i]))
                to.gaps[i] = *gap;
    }
    return details;
}

std::array<bool, 3> homeAxesFound(int hardwareRevision, const CalibrationDetails& details)
{
    std::array<bool, 3> found{};
    const auto& axes = details.axes;
    // Detailed marks demand exact counts, the other hardware only a minimum: four flags on X fail
    // here but pass in the branch below.
    if (hasDetailedIndexMarks(hardwareRevision))
    {
        found[0] = axes[0].flagCount == 3 && axes[0].gapCount == 2;
        found[1] = axes[1].flagCount == 3 && axes[1].gapCount == 2;
        found[2] = axes[2].flagCount == 1;
    }
    else
    {
        for (int a = 0; a < 3; ++a)
            found[a] = axes[a].flagCount >= 1;
    }
    return found;
}

bool homeFound(int hardwareRevision, const CalibrationDetails& details, bool statusRead, int status)
{
    const std::array<bool, 3> found = homeAxesFound(hardwareRevision, details);
    // A status that could not be read blocks the result whatever value it carries, and all three
    // axes must be found.
    return found[0] && found[1] && found[2] && statusRead && status < kCalibrationChangePending;
}

bool widthWithinLimits(int32_t width, const std::array<int32_t, 2>& limits)
{
    // Both ends are inclusive: limits of 10 and 20 accept 10 and 20 but not 21.
    return width >= limits[0] && width <= limits[1];
}

namespace
{

// The CalibrationWidthLimits entry of a flag or gap slot; -1 where the limit file has none.
int flagLimitIndex(int axis, int slot)
{
    static constexpr int first[3] = {kWidthXFlag1, kWidthYFlag1, kWidthZFlag1};
    // Adding the slot relies on the limit entries of one axis being consecutive: the third X flag
    // is kWidthXFlag1 + 2.
    if (axis == 2 && slot > 0)
        return -1;
    return first[axis] + slot;
}

int gapLimitIndex(int axis, int slot)
{
    static constexpr int first[2] = {kWidthXGap1, kWidthYGap1};
    // The axis test also keeps Z from reading past the two-element table.
    return axis < 2 ? first[axis] + slot : -1;
}

bool recordValid(const std::optional<FlagGapRecord>& record, int limitIndex,
                 const TestLimits& limits)
{
    // The order matters: the record must exist before it is dereferenced, and the index must be
    // nonnegative before it selects a limit.
    return record && limitIndex >= 0 &&
           widthWithinLimits(record->Width, limits.CalibrationWidthLimits[limitIndex]);
}

void appendRecordLine(std::string& text, const char* what, int number, const FlagGapRecord& record,
                      bool valid)
{
    text += platform::FormatCString("    %s %d: start %d, stop %d, width %d, mid. %d, vel. %d "
                                    "(%s)\r\n",
                                    what, number, record.Start, record.Stop, record.Width,
                                    record.Mid, record.Speed, valid ? "valid" : "invalid");
}

} // namespace

std::string formatCalibrationStatus(float ticks, const CalibrationDetails& details, bool statusRead,
                                    int status, const TestLimits& limits)
{
    // Fifty ticks make one second, so 125 ticks print as 2.50.
    std::string text = platform::FormatCString("Counter:\t\t%0.2f seconds\r\n", ticks / 50.0);
    text += "Known calibration:\t";
    for (int32_t offset : details.currentOffset)
        text += platform::FormatCString("%d\t", offset);
    text += "\r\nNew calibration:\t\t";
    for (int32_t offset : details.calculatedOffset)
        text += platform::FormatCString("%d\t", offset);
    text += "\r\nIncorrect offsets:\t";
    for (uint8_t changed : details.changed)
        text += platform::FormatCString("%s\t", changed == 1 ? "Yes" : "No");
    // Only the low byte is printed, so a status of -1 shows as 0xFF. A status that was not read
    // shows as 0x00.
    text += platform::FormatCString("\r\nCalibration status:\t0x%02X\r\n\r\n",
                                    statusRead ? static_cast<unsigned>(status) & 0xFFu : 0u);

    static constexpr char axisName[3] = {'X', 'Y', 'Z'};
    for (int a = 0; a < 3; ++a)
    {
        const AxisCandidates& axis = details.axes[a];
        text += platform::FormatCString("%c axis\r\n", axisName[a]);
        text += platform::FormatCString("Found %d flag(s)\r\n", axis.flagCount);
        // Empty slots are skipped but the others keep their numbers, which start at 1 here and at
        // 0 in the summary lines. A Z flag in the second or third slot has no limit entry and
        // therefore prints as invalid.
        for (int i = 0; i < 3; ++i)
            if (axis.flags[i])
                appendRecordLine(text, "Flag", i + 1, *axis.flags[i],
                                 recordValid(axis.flags[i], flagLimitIndex(a, i), limits));
        if (a < 2)
        {
            text += platform::FormatCString("Found %d gap(s)\r\n", axis.gapCount);
            for (int i = 0; i < 2; ++i)
                if (axis.gaps[i])
                    appendRecordLine(text, "Gap", i + 1, *axis.gaps[i],
                                     recordValid(axis.gaps[i], gapLimitIndex(a, i), limits));
        }
        text += "\r\n";
    }
    return text;
}

namespace
{

// "·" is the UTF-8 middle dot the report prints before every item.
FlagGapLine summaryLine(const char* what, int index, const std::optional<FlagGapRecord>& record,
                        const std::array<int32_t, 2>& limits)
{
    FlagGapLine line;
    if (!record)
    {
        // This early return leaves pass at its default, as there is no width to judge.
        line.text = platform::FormatCString("    \xC2\xB7     %s %d not detected", what, index) +
                    std::string(15, ' ');
        return line;
    }
    // "Flag" is one letter longer than "Gap", so it gets one space less and both kinds of line end
    // at the same length.
    const bool flag = what[0] == 'F';
    line.text = platform::FormatCString("    \xC2\xB7     %s %d%6d%6d%6d", what, index, limits[0],
                                        record->Width, limits[1]) +
                std::string(flag ? 22 : 23, ' ');
    line.pass = widthWithinLimits(record->Width, limits);
    return line;
}

} // namespace

void fillFlagGapSummary(int hardwareRevision, const CalibrationDetails& details,
                        const TestLimits& limits, TestReportDevice& device)
{
    const auto& widths = limits.CalibrationWidthLimits;
    if (hasDetailedIndexMarks(hardwareRevision))
    {
        // The lines have fixed places: X flags at 0 to 2, X gaps at 3 and 4, the same for Y at 5
        // to 9, and the Z flag at 10. flagGapLines must hold all eleven.
        int line = 0;
        for (int a = 0; a < 3; ++a)
        {
            // Stopping Z after one flag also keeps the -1 of flagLimitIndex from being used as an
            // index into widths.
            const int flags = a < 2 ? 3 : 1;
            for (int i = 0; i < flags; ++i)
                device.flagGapLines[line++] =
                    summaryLine("Flag", i, details.axes[a].flags[i], widths[flagLimitIndex(a, i)]);
            if (a < 2)
                for (int i = 0; i < 2; ++i)
                    device.flagGapLines[line++] =
                        summaryLine("Gap", i, details.axes[a].gaps[i], widths[gapLimitIndex(a, i)]);
        }
        return;
    }
    // Revision 9 and later: X and Y keep their one flag in the second slot, Z in the first.
    static constexpr int slot[3] = {1, 1, 0};
    for (int a = 0; a < 3; ++a)
        device.axisFlagLines[a] = summaryLine("Flag", slot[a], details.axes[a].flags[slot[a]],
                                              widths[flagLimitIndex(a, slot[a])]);
}

PinchCalibration::Press PinchCalibration::press(double pinchValue, int whichPinch)
{
    Press result;
    // Converting a double outside the range of int is undefined. The cast drops the fraction, so
    // the open bounds lie one beyond each end: 2147483647.5 still becomes 2147483647. NaN and
    // infinities fail the first test.
    const bool usable = std::isfinite(pinchValue) &&
                        pinchValue > static_cast<double>(std::numeric_limits<int>::min()) - 1.0 &&
                        pinchValue < static_cast<double>(std::numeric_limits<int>::max()) + 1.0;
    if (!usable)
    {
        // A bad reading on the second press also discards the first one, so the sequence starts
        // again with the closed position.
        presses = 0;
        return result;
    }
    if (presses == 0)
    {
        closedReading = pinchValue;
        presses = 1;
        result.kind = Press::Closed;
        return result;
    }
    const int closed = static_cast<int>(closedReading);
    const int open = static_cast<int>(pinchValue);
    result.kind = Press::Done;
    // whichPinch alone decides which press supplies the minimum; the readings are not compared.
    // With 1, closed 900.6 and open 100.2 give 100 and 900. With any other value, closed 100 and
    // open 900 give the same pair.
    result.minimum = whichPinch == 1 ? open : closed;
    result.maximum = whichPinch == 1 ? closed : open;
    presses = 0;
    return result;
}

std::string calibrationFilePath(const std::string& deviceName)
{
    char path[kMaxConfigPath];
    // An empty string tells the caller that no path could be formed.
    if (!GetDeviceFilePath(deviceName.c_str(), kCalibrationFilePattern, path))
        return {};
    return path;
}
