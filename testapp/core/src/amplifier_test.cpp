/*
 * Keeps the score of a test that switches the amplifiers off and on, and formats device readings
 * for display. The outcome of a switch attempt and the enabled state go into recordSwitchOff or
 * recordSwitchOn, which count only confirmed switches. step reads those counts and reports the
 * pass once when both are high enough. The free functions share no state with the test.
 */
#include "testapp/amplifier_test.h"

#include <cmath>
#include <cstdio>

void AmplifierTest::enter()
{
    amplifierOn = 0;
    amplifierOnCount = 0;
    amplifierOffCount = 0;
    amplifierPassShown = 0;
}

AmplifierTest::StepOutcome AmplifierTest::step(int unfilteredFault)
{
    StepOutcome outcome;
    if (unfilteredFault != 0)
    {
        outcome.fault = true;
        // A fault clears the shown flag but leaves the counts, so a test that had already passed
        // reports its pass again on the first step without a fault.
        amplifierPassShown = 0;
        return outcome;
    }
    // Both counts must exceed kSwitchesToPass; reaching it exactly is not enough.
    if (amplifierOnCount > kSwitchesToPass && amplifierOffCount > kSwitchesToPass &&
        amplifierPassShown == 0)
    {
        amplifierPassShown = 1;
        outcome.showPass = true;
    }
    return outcome;
}

AmplifierTest::Switch AmplifierTest::recordSwitchOff(int libraryResult, int forcesEnabled)
{
    if (!wantsSwitchOff())
        return Switch::kSkipped;
    // The amplifiers stay "on" for the next attempt unless the device confirms the switch.
    if (libraryResult != 0 || forcesEnabled != 0)
        return Switch::kFailed;
    ++amplifierOffCount;
    amplifierOn = 0;
    return Switch::kSwitched;
}

AmplifierTest::Switch AmplifierTest::recordSwitchOn(int libraryResult, int forcesEnabled)
{
    if (!wantsSwitchOn())
        return Switch::kSkipped;
    // Only exactly 1 confirms the switch, so a negative value in forcesEnabled fails instead of
    // passing for "on".
    if (libraryResult != 0 || forcesEnabled != 1)
        return Switch::kFailed;
    ++amplifierOnCount;
    amplifierOn = 1;
    return Switch::kSwitched;
}

std::string temperatureText(float celsius)
{
    char text[32];
    // Three significant digits, not three decimals: 23.456 becomes 23.5 and 1234 becomes 1.23e+03.
    std::snprintf(text, sizeof text, "%.3g", static_cast<double>(celsius));
    return text;
}

bool temperatureShown(float normalized)
{
    // Zero, negative and NaN values all compare false and stay hidden.
    return normalized > 0.0f;
}

int hotMotorCount(const std::array<float, 6>& normalized)
{
    int hot = 0;
    for (float n : normalized)
        hot += n >= 1.0f ? 1 : 0;
    return hot;
}

std::string deviceStatusText(const ConnectionInputBlock& input)
{
    // Each field once: the library rewrites the block on every servo update.
    const unsigned x = input.EncoderX;
    const unsigned y = input.EncoderY;
    const unsigned z = input.EncoderZ;
    const unsigned timer = input.TimerCounter;
    const unsigned status = input.StatusBits;
    const unsigned watchdog = input.WatchdogCounter;
    const unsigned speed = input.SpeedErrorsRevision;

    auto onOff = [](bool on) { return on ? "ON" : "OFF"; };
    auto errOk = [](bool err) { return err ? "ERR" : "OK"; };
    char text[1024];
    // The bits do not follow the axis order, and the speed byte holds errors in its high half and
    // the revision in its low half. A speed byte of 0x43 prints errors 0x40, X overspeed ERR, Y
    // and Z OK, and revision 0x03. Status bit 0x40 works the other way round from the error bits:
    // set means OK.
    std::snprintf(text, sizeof text,
                  "X axis home sensor: %s %i\r\n"
                  "Y axis home sensor: %s %i\r\n"
                  "Z axis home sensor: %s %i\r\n"
                  "\r\n"
                  "Timer counter: 0x%02X (%d)\r\n"
                  "Watchdog counter: 0x%02X (%d)\r\n"
                  "Misc. in byte: 0x%02X\r\n"
                  "Speed errors: 0x%02X\r\n"
                  "      X axis overspeed: %s\r\n"
                  "      Y axis overspeed: %s\r\n"
                  "      Z axis overspeed: %s\r\n"
                  "      Overcurrent: %s\r\n"
                  "Watchdog jumper: %s\r\n"
                  "Watchdog: %s\r\n"
                  "\r\n"
                  "Hardware revision: 0x%02X\r\n",
                  onOff(status & 0x10), static_cast<int>(x), onOff(status & 0x04),
                  static_cast<int>(y), onOff(status & 0x08), static_cast<int>(z), timer,
                  static_cast<int>(timer), watchdog, static_cast<int>(watchdog), status,
                  speed & 0xF0, errOk(speed & 0x40), errOk(speed & 0x10), errOk(speed & 0x20),
                  errOk(status & 0x20), (status & 0x80) ? "In place" : "Not in place",
                  (status & 0x40) ? "OK" : "ERR", speed & 0x0F);
    return text;
}
