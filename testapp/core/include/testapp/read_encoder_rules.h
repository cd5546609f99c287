#pragma once
// The rules of the "Read Encoder" page, without widgets: the expected-range help text, which
// widgets a model shows, the encoder extremes and their range verdicts, and the switch
// transition counts. GUI thread only.
#include "testapp/test_limits.h"
#include "testapp/test_results.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Base X, Y, Z, gimbal X, Y, Z: the order of get_encoder_values.
struct EncoderExtremes
{
    std::array<int32_t, 6> minimum{TestResults::kNoMin, TestResults::kNoMin, TestResults::kNoMin,
                                   TestResults::kNoMin, TestResults::kNoMin, TestResults::kNoMin};
    std::array<int32_t, 6> maximum{TestResults::kNoMax, TestResults::kNoMax, TestResults::kNoMax,
                                   TestResults::kNoMax, TestResults::kNoMax, TestResults::kNoMax};

    void track(const std::array<long, 6>& counts);
    void reset() { *this = EncoderExtremes{}; }
};

// The text of encoderStatus_help_textBox (CR LF line ends): Kestal ranges from
// "MollikConfig.dat", Tabrel total counts from "TabrelConfig.dat"; nothing for other models,
// whose help box keeps its text.
std::optional<std::string> encoderRangeHelpText(int32_t modelType, const TestLimits& tabrel,
                                                const TestLimits& mollik);

// The verdicts of the six axes into `results` (encoderMin/Max and encoderRangePass); false
// for the models that have no limits, whose flags and label colours stay as they are.
//   Tabrel: an axis passes once the span of its readings (maximum - minimum) reaches the
//     total its help text names: |start| + |end| for a base axis, end - start for a gimbal
//     axis. A pass stays until the results are reset. An encoder that never moved has a span
//     of 0 whatever count it is stuck at.
//   Kestal: minimum < start and maximum > end, both strict, judged afresh on every call.
bool checkEncoderRanges(int32_t modelType, const EncoderExtremes& extremes,
                        const TestLimits& limits, TestResults& results);

// One switch and its transitions, counted on the page's refreshes.
struct SwitchMonitor
{
    int32_t state = 0;
    int32_t pressed = 0;
    int32_t released = 0;

    void observe(int reading); // non-zero: pressed (or, for the inkwell, lifted out)
    // Four transitions each way, not three.
    bool passed() const { return pressed > 3 && released > 3; }
};

// Stylus, presence, inkwell, second button: the order of SwitchIndex.
using SwitchMonitors = std::array<SwitchMonitor, 4>;

// The raw getter answers of one refresh.
struct SwitchReadings
{
    int stylus = 0;   // get_stylus_switch (handle, 0)
    int presence = 0; // get_stylus_presence
    int inkwell = 0;  // get_inkwell_switch: 0 while the stylus rests in the inkwell
    int extra = 0;    // get_stylus_switch (handle, 1)
};

// Counts the switches the model has (stylus always, presence on a Tabrel, inkwell and second
// button on a Kestal), then sets switchPass of all four in `results`.
void checkSwitches(int32_t modelType, const SwitchReadings& readings, SwitchMonitors& monitors,
                   TestResults& results);

// Which of the page's widgets a model shows. `hasGimbal` and `pinchPresent` are the
// library's answers (velgrin_check_for_gimbal > 0, velgrin_check_for_pinch > 0).
struct ReadEncoderVisibility
{
    bool stylus = false;  // label_15 and stylusButton_1
    bool extra = false;   // stylusButton_2_label and stylusButton_2
    bool inkwell = false; // inkwellSwitch_Label and inkwellSwitch
    bool safety = false;  // safetySwitch_label and safetySwitch
    bool pinch = false;   // pinch_label and pinch_value
    // groupBox_3 and groupBox_4: nothing for Tabrel and Kestal, which leave them as they are.
    std::optional<bool> gimbalGroups;
    bool helpText = false; // encoderStatus_help_textBox
    // The manual PASS/FAIL pairs, in manufacturing mode only.
    bool stylusMark = false;
    bool safetyMark = false;
    bool extraMark = false;
    bool inkwellMark = false;
    // encoderStatus_select, gimbalStatus_select and switchStatus_select: Tabrel and Kestal
    // leave them as the tab change set them.
    std::optional<bool> encoderGroup;
    std::optional<bool> gimbalGroup;
    std::optional<bool> switchGroup;
};

ReadEncoderVisibility readEncoderVisibility(int32_t modelType, bool hasGimbal, bool pinchPresent,
                                            bool manufacturing);

// pinch_label for velgrin_which_pinch: "Thumbpad:" (1), "Scissor:" (2), else unchanged.
const char* pinchLabelText(int whichPinch);

// Indicator texts: the inkwell shows ON while its switch reads 0 (the stylus rests in it).
inline bool inkwellIndicatorOn(int inkwellSwitch)
{
    return inkwellSwitch == 0;
}
const char* switchText(bool on);     // "ON" / "OFF"
const char* passStyleSheet(bool on); // green for ON and PASS, pink for OFF and FAIL
