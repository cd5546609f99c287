#pragma once
// The manufacturing test limits and their two files in "Configuration Files" of the working
// directory: "TabrelConfig.dat" (Tabrel models, read by section and key) and
// "MollikConfig.dat" (Kestal models, read by the position of its lines that hold "="). A
// missing file is written with its default text and then read; an existing one is never
// rewritten, so the limits an operator edits persist. Numbers are read and written with '.'
// as the decimal point whatever the locale. Everything here runs in the GUI thread.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform
{
class ProfileSource;
}

inline constexpr char kTestLimitsFolder[] = "Configuration Files";
inline constexpr char kTabrelConfigFile[] = "TabrelConfig.dat";
inline constexpr char kMollikConfigFile[] = "MollikConfig.dat";

// Axes: base X, base Y, base Z, stylus X, stylus Y, stylus Z; pairs are {start, end} or
// {minimum, maximum}.
struct TestLimits
{
    struct Friction
    {
        int32_t encoderChange;
        float voltageIncrement;
        float voltageChange;
    };
    struct Capstan
    {
        int32_t encoderChange;
        float moveVoltage;
        float moveDamping;
    };

    std::array<std::array<int32_t, 2>, 6> encoderRange;
    int32_t switchPressedTransitions;
    int32_t presenceHeldTransitions;
    bool encoderTestsCanFail;
    int32_t amplifierEnabledTransitions;
    bool amplifierTestCanFail;
    std::array<std::array<float, 2>, 3> forceVoltage;
    bool forceTestsCanFail;
    std::array<float, 3> frictionMaxVoltage;
    std::array<Friction, 3> friction;
    bool frictionTestsCanFail;
    std::array<float, 3> capstanMaxVoltage;
    std::array<Capstan, 3> capstan;
    int32_t timeAtMaxVolts;
    bool capstanTestsCanFail;
    std::array<float, 3> boxStiffness;
    int32_t boxWallTransitions;
    int32_t boxTicksAtMaxForce;
    bool boxTestCanFail;
    // X flag 1..3, X gap 1..2, Y flag 1..3, Y gap 1..2, Z flag 1; filled for Tabrel only.
    std::array<std::array<int32_t, 2>, 11> CalibrationWidthLimits;
};

// Indexes into CalibrationWidthLimits.
enum CalibrationWidth : int
{
    kWidthXFlag1 = 0,
    kWidthXGap1 = 3,
    kWidthYFlag1 = 5,
    kWidthYGap1 = 8,
    kWidthZFlag1 = 10,
};

// What a load did. `status`: 1 the file was read; 0 it was opened but is too short to hold
// its limits, so none was taken; -1 it could not be opened or read. `problems` has one line
// per value that was refused or per failure, naming the file and line, for the operator.
struct LimitsLoadResult
{
    int status = -1;
    std::vector<std::string> problems;
};

// The default texts, line for line, each line ending in '\n'.
std::string defaultTabrelConfigText();
std::string defaultMollikConfigText();

// Create the folder of `path` when missing and write the default text to `path`; false when
// the file could not be written (a file half written is never left behind).
bool writeDefaultTabrelConfig(const std::string& path);
bool writeDefaultMollikConfig(const std::string& path);

// The calibration section for a hardware revision: "Calibration test - Rev 7" for 2 to 7,
// "Calibration test" otherwise.
const char* calibrationSectionForRevision(int hardwareRevision);

// Rebuilds `limits` from zero out of `folder`/TabrelConfig.dat, written first when missing,
// including the width limits of the section that `hardwareRevision` selects. A missing key
// takes its default (0, or true for the "can fail" keys); a value without a leading number
// gives 0 and is listed in `problems`.
LimitsLoadResult loadTestLimits(TestLimits& limits, int hardwareRevision,
                                const std::string& folder = kTestLimitsFolder);

// The same for the text of a TabrelConfig.dat as it was read (status 1).
LimitsLoadResult readTestLimitsText(TestLimits& limits, int hardwareRevision,
                                    std::string_view text);

// The 22 width limits of `section` (missing keys give 0).
void readCalibrationLimits(TestLimits& limits, const platform::ProfileSource& profile,
                           std::string_view section, std::vector<std::string>* problems = nullptr);

// Sets the positional fields of `limits` from `folder`/MollikConfig.dat, written first when
// missing; the fields it has no position for keep their values. A value that is not wholly a
// number is refused (its field keeps its value) and listed; a file with fewer "=" lines than
// positions changes nothing.
LimitsLoadResult loadPositionalTestLimits(TestLimits& limits,
                                          const std::string& folder = kTestLimitsFolder);

// The same for the text of a MollikConfig.dat as it was read (status 1 or 0).
LimitsLoadResult readPositionalTestLimitsText(TestLimits& limits, std::string_view text);

// The number on one key line of MollikConfig.dat: the text between its first and second "=",
// blanks at both ends removed, must be wholly a decimal integer (32 bits) or a finite decimal
// real; nothing otherwise.
std::optional<int32_t> parseConfigInt(std::string_view line);
std::optional<float> parseConfigFloat(std::string_view line);

// The leading decimal real of a value as the C library reads it in the C locale (leading
// blanks skipped, digits with optional fraction and exponent, the rest ignored); nothing when
// the text does not begin with one or it does not fit a float. Hexadecimal, "inf" and "nan"
// are not limits.
std::optional<float> leadingConfigFloat(std::string_view text);
