#pragma once
// Three pieces of the pages that watch the electronics: the amplifier test of "Cycle Amps"
// (amplifiers switched off and on every two seconds while the fault status is watched), the
// motor temperature texts of "Test Forces" and the device status text of "Calibration
// Details". GUI thread only.
#include <array>
#include <cstdint>
#include <string>

#include <VelgrinIoLib42/velgrin_device_data.h>

class AmplifierTest
{
public:
    // Both ways more than this many times without a fault passes.
    static constexpr int32_t kSwitchesToPass = 3;
    static constexpr int kStepMs = 2000;
    static constexpr int kSwitchOffDelayMs = 500;
    static constexpr int kSwitchOnDelayMs = 1000;

    enum class Switch
    {
        kSkipped,  // already in that state: nothing asked of the library
        kSwitched, // the library answered 0 and the forces-enabled query agrees: counted
        kFailed    // the library refused, or the device did not follow: not counted
    };

    struct StepOutcome
    {
        bool fault = false;
        // The pass message is shown on this step (once per fault-free stretch).
        bool showPass = false;
    };

    // Entering the tab: every count 0, amplifiers taken as off.
    void enter();

    // One step with the result of unfiltered_device_fault; any non-zero result is a fault.
    StepOutcome step(int unfilteredFault);

    // Before switching: whether the switch applies (off only when on, on only when off).
    bool wantsSwitchOff() const { return amplifierOn != 0; }
    bool wantsSwitchOn() const { return amplifierOn == 0; }
    // After switching: the library's answer and is_velgrin_forces_enabled after it.
    Switch recordSwitchOff(int libraryResult, int forcesEnabled);
    Switch recordSwitchOn(int libraryResult, int forcesEnabled);

    bool passed() const { return amplifierPassShown != 0; }

    int32_t amplifierOn = 0;
    int32_t amplifierOnCount = 0;
    int32_t amplifierOffCount = 0;
    uint8_t amplifierPassShown = 0;
};

// A motor temperature in the general number format with 3 significant digits ("25", "80.5",
// "1.23e+03").
std::string temperatureText(float celsius);
// A temperature label is rewritten only while its motor's normalised temperature is above 0
// (never for a value that is not a number).
bool temperatureShown(float normalized);
// The motors at or above their allowed temperature (normalised 1.0 or more), in order.
int hotMotorCount(const std::array<float, 6>& normalized);
inline constexpr char kMotorsHotText[] = "Motors are hot..Please wait until they cool down";

// The 16 lines of the raw status of a connection's input block, each ending in "\r\n".
std::string deviceStatusText(const ConnectionInputBlock& input);
