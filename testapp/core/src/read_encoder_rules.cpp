/*
 * Judges encoder travel and switch use per device model, and chooses the texts and widgets that
 * show them. Counts widen the EncoderExtremes through track(), and checkEncoderRanges() compares
 * those extremes with the limits; switch readings go through SwitchMonitor::observe(), and
 * checkSwitches() copies each verdict into the results. The Tabrel help text and the Tabrel check
 * share tabrelRequiredSpan(), so the figure shown is the figure tested when both get the same
 * limits.
 */
#include "testapp/read_encoder_rules.h"

#include "config/device_config.h"

#include "platform/cnumber.h"

#include <cstdlib>

void EncoderExtremes::track(const std::array<long, 6>& counts)
{
    for (int i = 0; i < 6; ++i)
    {
        const int32_t count = static_cast<int32_t>(counts[i]);
        if (count > maximum[i])
            maximum[i] = count;
        if (count < minimum[i])
            minimum[i] = count;
    }
}

namespace
{

int64_t magnitude(int32_t value)
{
    // Widened before the absolute value is taken, because the magnitude of INT32_MIN does not fit
    // in 32 bits.
    return std::llabs(static_cast<int64_t>(value));
}

// The totals a Tabrel axis must span: |start| + |end| on the base, end - start on the gimbal.
int64_t tabrelRequiredSpan(const TestLimits& limits, int axis)
{
    const auto& range = limits.encoderRange[axis];
    // Base limits of -11300 and 11200 require 22500 counts; gimbal limits of 400 and 3600 require
    // 3200.
    if (axis < 3)
        return magnitude(range[0]) + magnitude(range[1]);
    return static_cast<int64_t>(range[1]) - range[0];
}

} // namespace

std::optional<std::string> encoderRangeHelpText(int32_t modelType, const TestLimits& tabrel,
                                                const TestLimits& mollik)
{
    static constexpr const char* axisName[3] = {"X", "Y", "Z"};
    std::string text;
    if (modelType == kModelKestal)
    {
        text = "This Velgrin Kestal device should have the following encoder range:\r\n\r\n";
        for (int a = 0; a < 6; ++a)
        {
            if (a == 3)
                text += "\r\n";
            text += platform::FormatCString("%s %s axis range: %ld to %ld\r\n",
                                            a < 3 ? "Base" : "Gimbal", axisName[a % 3],
                                            static_cast<long>(mollik.encoderRange[a][0]),
                                            static_cast<long>(mollik.encoderRange[a][1]));
        }
        return text;
    }
    if (modelType == kModelTabrel)
    {
        text = "This Velgrin Tabrel device should have the following minimum encoder range:"
               "\r\n\r\n";
        for (int a = 0; a < 6; ++a)
        {
            if (a == 3)
                text += "\r\n";
            text += platform::FormatCString("%s %s axis total counts: %ld \r\n",
                                            a < 3 ? "Base" : "Gimbal", axisName[a % 3],
                                            static_cast<long>(tabrelRequiredSpan(tabrel, a)));
        }
        return text;
    }
    // Other models have no stated range, which the caller sees as no text rather than an empty
    // one.
    return std::nullopt;
}

bool checkEncoderRanges(int32_t modelType, const EncoderExtremes& extremes,
                        const TestLimits& limits, TestResults& results)
{
    // Other models leave the results untouched, and false says that nothing was judged, not that a
    // range failed.
    if (modelType != kModelTabrel && modelType != kModelKestal)
        return false;
    results.encoderMin = extremes.minimum;
    results.encoderMax = extremes.maximum;
    for (int a = 0; a < 6; ++a)
    {
        const int32_t minimum = extremes.minimum[a];
        const int32_t maximum = extremes.maximum[a];
        if (modelType == kModelTabrel)
        {
            const int64_t span = static_cast<int64_t>(maximum) - minimum;
            // An inverted pair fails even if a gimbal limit with its end below its start makes the
            // required span negative. This branch sets the flag but does not clear it, so a pass
            // given earlier stays.
            if (minimum <= maximum && span >= tabrelRequiredSpan(limits, a))
                results.encoderRangePass[a] = true;
        }
        else
        {
            // Both ends must be passed, not just reached: with limits -2350 and 2238, a travel of
            // -2351 to 2239 passes and one of -2350 to 2238 does not.
            results.encoderRangePass[a] =
                minimum < limits.encoderRange[a][0] && maximum > limits.encoderRange[a][1];
        }
    }
    return true;
}

void SwitchMonitor::observe(int reading)
{
    // Counts edges, so a switch held over many readings is one press: readings 0, 1, 1, 0 from
    // state 0 add one press and one release.
    if (state == 0 && reading != 0)
    {
        ++pressed;
        state = 1;
    }
    else if (state == 1 && reading == 0)
    {
        ++released;
        state = 0;
    }
}

void checkSwitches(int32_t modelType, const SwitchReadings& readings, SwitchMonitors& monitors,
                   TestResults& results)
{
    monitors[kSwitchStylus].observe(readings.stylus);
    if (modelType == kModelTabrel)
        monitors[kSwitchPresence].observe(readings.presence);
    if (modelType == kModelKestal)
    {
        monitors[kSwitchInkwell].observe(readings.inkwell);
        monitors[kSwitchExtra].observe(readings.extra);
    }
    // All four verdicts are written, including those of switches whose monitor this model does not
    // feed.
    for (int s = 0; s < 4; ++s)
        results.switchPass[s] = monitors[s].passed();
}

ReadEncoderVisibility readEncoderVisibility(int32_t modelType, bool hasGimbal, bool pinchPresent,
                                            bool manufacturing)
{
    // Flags that a branch does not set keep the defaults of the struct.
    ReadEncoderVisibility v;
    if (modelType == kModelKestal)
    {
        v.stylus = v.extra = v.inkwell = true;
        v.helpText = true;
        v.stylusMark = v.extraMark = v.inkwellMark = manufacturing;
        return v;
    }
    if (modelType == kModelTabrel)
    {
        v.stylus = v.safety = true;
        v.helpText = true;
        v.stylusMark = v.safetyMark = manufacturing;
        return v;
    }
    v.stylus = hasGimbal;
    v.pinch = pinchPresent;
    v.gimbalGroups = hasGimbal;
    v.stylusMark = manufacturing && hasGimbal;
    v.encoderGroup = manufacturing;
    v.gimbalGroup = manufacturing && hasGimbal;
    v.switchGroup = manufacturing && hasGimbal;
    return v;
}

// Other values give nullptr, which a caller has to check before using the result as text.
const char* pinchLabelText(int whichPinch)
{
    switch (whichPinch)
    {
    case 1:
        return "Thumbpad:";
    case 2:
        return "Scissor:";
    default:
        return nullptr;
    }
}

const char* switchText(bool on)
{
    return on ? "ON" : "OFF";
}

const char* passStyleSheet(bool on)
{
    return on ? "* { background-color: rgb(0,200,0) }" : "* { background-color: rgb(200,150,150) }";
}
