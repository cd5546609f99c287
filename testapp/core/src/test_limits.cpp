/*
 * Holds the key tables behind two configuration files, writes their default texts, and reads
 * limits back in two ways. loadTestLimits() and readTestLimitsText() look keys up by section and
 * name and rebuild TestLimits from zero; loadPositionalTestLimits() and
 * readPositionalTestLimitsText() ignore names, pick lines by their place among those holding "=",
 * and overwrite just the fields they can parse. The two load functions first write a missing file
 * from the same tables. Whatever cannot be read is collected as text in the problems of the result
 * rather than thrown.
 */
#include "testapp/test_limits.h"

#include "platform/cnumber.h"
#include "platform/files.h"
#include "platform/private_profile.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

namespace
{

// One key line of the six sections both files share, in file order. The same table writes the
// default texts and reads both files, so a key can never be written under one name and read
// under another.
struct LimitKey
{
    const char* section;
    const char* comment; // the group comment written above the key, or nullptr
    const char* key;
    // The default values are kept as text and written out unchanged, so they pass through the same
    // parsers as an operator's edits when the file is read back.
    const char* tabrelValue;
    const char* mollikValue;
    int position; // among the "=" lines of MollikConfig.dat; -1 when not read by position
    // Exactly one of the three accessors is set per row, and it decides how the value is parsed.
    // Each returns a pointer into the TestLimits passed in, which lets one loop fill fields of
    // three types.
    int32_t* (*intField)(TestLimits&);
    float* (*floatField)(TestLimits&);
    bool* (*boolField)(TestLimits&);
};

constexpr const char* kCanFailPlural =
    "; Whether the tests are allowed to fail (the test sequence can continue)";
constexpr const char* kCanFailSingular =
    "; Whether the test is allowed to fail (the test sequence can continue)";

// Each macro supplies all three accessor initialisers in member order, with nullptr for the other
// two types. The unary plus turns the captureless lambda into a plain function pointer.
#define INT_FIELD(expr) +[](TestLimits& l) { return &l.expr; }, nullptr, nullptr
#define FLOAT_FIELD(expr) nullptr, +[](TestLimits& l) { return &l.expr; }, nullptr
#define BOOL_FIELD(expr) nullptr, nullptr, +[](TestLimits& l) { return &l.expr; }

const LimitKey kLimitKeys[] = {
    // clang-format off
    {"Encoder tests", "; X axis (base)", "X axis range start", "-11300", "-2350", 0, INT_FIELD(encoderRange[0][0])},
    {"Encoder tests", nullptr, "X axis range end", "11200", "2238", 1, INT_FIELD(encoderRange[0][1])},
    {"Encoder tests", "; Y axis (base)", "Y axis range start", "-16500", "-3750", 2, INT_FIELD(encoderRange[1][0])},
    {"Encoder tests", nullptr, "Y axis range end", "-100", "-100", 3, INT_FIELD(encoderRange[1][1])},
    {"Encoder tests", "; Z axis (base)", "Z axis range start", "-10000", "-450", 4, INT_FIELD(encoderRange[2][0])},
    {"Encoder tests", nullptr, "Z axis range end", "6300", "2200", 5, INT_FIELD(encoderRange[2][1])},
    {"Encoder tests", "; X axis (stylus)", "Stylus X axis range start", "400", "250", 6, INT_FIELD(encoderRange[3][0])},
    {"Encoder tests", nullptr, "Stylus X axis range end", "3600", "3800", 7, INT_FIELD(encoderRange[3][1])},
    {"Encoder tests", "; Y axis (stylus)", "Stylus Y axis range start", "1500", "2895", 8, INT_FIELD(encoderRange[4][0])},
    {"Encoder tests", nullptr, "Stylus Y axis range end", "3000", "3800", 9, INT_FIELD(encoderRange[4][1])},
    {"Encoder tests", "; Z axis (stylus)", "Stylus Z axis range start", "400", "600", 10, INT_FIELD(encoderRange[5][0])},
    {"Encoder tests", nullptr, "Stylus Z axis range end", "3900", "3500", 11, INT_FIELD(encoderRange[5][1])},
    {"Encoder tests", "; Number of times the stylus switch needs to transition to the pressed state", "Switch pressed transitions", "3", "3", -1, INT_FIELD(switchPressedTransitions)},
    {"Encoder tests", "; Number of times the stylus presence switch needs to transition to the held state", "Presence switch held transitions", "3", "3", -1, INT_FIELD(presenceHeldTransitions)},
    {"Encoder tests", kCanFailPlural, "Tests can fail", "0", "0", -1, BOOL_FIELD(encoderTestsCanFail)},

    {"Amplifier test", "; Number of times the amplifiers need to transition from the disabled to the enabled state", "Amplifier enabled transitions", "3", "3", -1, INT_FIELD(amplifierEnabledTransitions)},
    {"Amplifier test", kCanFailSingular, "Test can fail", "0", "0", -1, BOOL_FIELD(amplifierTestCanFail)},

    {"Force tests", "; X axis", "X axis minimum force voltage", "-0.1", "-0.1", -1, FLOAT_FIELD(forceVoltage[0][0])},
    {"Force tests", nullptr, "X axis maximum force voltage", "0.1", "0.1", -1, FLOAT_FIELD(forceVoltage[0][1])},
    {"Force tests", "; Y axis", "Y axis minimum force voltage", "-0.1", "-0.1", -1, FLOAT_FIELD(forceVoltage[1][0])},
    {"Force tests", nullptr, "Y axis maximum force voltage", "0.1", "0.1", -1, FLOAT_FIELD(forceVoltage[1][1])},
    {"Force tests", "; Z axis", "Z axis minimum force voltage", "-0.1", "-0.1", -1, FLOAT_FIELD(forceVoltage[2][0])},
    {"Force tests", nullptr, "Z axis maximum force voltage", "0.1", "0.1", -1, FLOAT_FIELD(forceVoltage[2][1])},
    {"Force tests", kCanFailPlural, "Tests can fail", "0", "0", -1, BOOL_FIELD(forceTestsCanFail)},

    {"Friction tests", "; X axis", "X axis maximum voltage", "0.9", "0.5", 24, FLOAT_FIELD(frictionMaxVoltage[0])},
    {"Friction tests", nullptr, "X axis voltage increment", "0.0001", "0.0001", 25, FLOAT_FIELD(friction[0].voltageIncrement)},
    {"Friction tests", nullptr, "X axis encoder change", "250", "150", 26, INT_FIELD(friction[0].encoderChange)},
    {"Friction tests", nullptr, "X axis voltage change", "0.15", "0.25", 27, FLOAT_FIELD(friction[0].voltageChange)},
    {"Friction tests", "; Y axis", "Y axis maximum voltage", "0.9", "0.5", 28, FLOAT_FIELD(frictionMaxVoltage[1])},
    {"Friction tests", nullptr, "Y axis voltage increment", "0.0001", "0.0001", 29, FLOAT_FIELD(friction[1].voltageIncrement)},
    {"Friction tests", nullptr, "Y axis encoder change", "250", "150", 30, INT_FIELD(friction[1].encoderChange)},
    {"Friction tests", nullptr, "Y axis voltage change", "0.5", "0.25", 31, FLOAT_FIELD(friction[1].voltageChange)},
    {"Friction tests", "; Z axis", "Z axis maximum voltage", "0.9", "0.5", 32, FLOAT_FIELD(frictionMaxVoltage[2])},
    {"Friction tests", nullptr, "Z axis voltage increment", "0.0001", "0.0001", 33, FLOAT_FIELD(friction[2].voltageIncrement)},
    {"Friction tests", nullptr, "Z axis encoder change", "250", "150", 34, INT_FIELD(friction[2].encoderChange)},
    {"Friction tests", nullptr, "Z axis voltage change", "0.15", "0.25", 35, FLOAT_FIELD(friction[2].voltageChange)},
    {"Friction tests", kCanFailPlural, "Tests can fail", "0", "0", -1, BOOL_FIELD(frictionTestsCanFail)},

    {"Capstan tests", "; X axis", "X axis maximum voltage", "0.9", "0.5", 37, FLOAT_FIELD(capstanMaxVoltage[0])},
    {"Capstan tests", nullptr, "X axis move voltage", "0.4", "0.2", 38, FLOAT_FIELD(capstan[0].moveVoltage)},
    {"Capstan tests", nullptr, "X axis move damping", "0.0005", "0.0001", 39, FLOAT_FIELD(capstan[0].moveDamping)},
    {"Capstan tests", nullptr, "X axis encoder change", "100", "100", 40, INT_FIELD(capstan[0].encoderChange)},
    {"Capstan tests", "; Y axis", "Y axis maximum voltage", "0.9", "0.5", 41, FLOAT_FIELD(capstanMaxVoltage[1])},
    {"Capstan tests", nullptr, "Y axis move voltage", "0.6", "0.35", 42, FLOAT_FIELD(capstan[1].moveVoltage)},
    {"Capstan tests", nullptr, "Y axis move damping", "-0.0007", "-0.0005", 43, FLOAT_FIELD(capstan[1].moveDamping)},
    {"Capstan tests", nullptr, "Y axis encoder change", "100", "100", 44, INT_FIELD(capstan[1].encoderChange)},
    {"Capstan tests", "; Z axis", "Z axis maximum voltage", "0.9", "0.5", 45, FLOAT_FIELD(capstanMaxVoltage[2])},
    {"Capstan tests", nullptr, "Z axis move voltage", "0.5", "0.3", 46, FLOAT_FIELD(capstan[2].moveVoltage)},
    {"Capstan tests", nullptr, "Z axis move damping", "0.0", "-0.0005", 47, FLOAT_FIELD(capstan[2].moveDamping)},
    {"Capstan tests", nullptr, "Z axis encoder change", "-0.0007", "100", 48, INT_FIELD(capstan[2].encoderChange)},
    {"Capstan tests", "; Number of servo ticks to push against stops at max voltage", "Time at max volts", "1000", "1000", 49, INT_FIELD(timeAtMaxVolts)},
    {"Capstan tests", kCanFailPlural, "Tests can fail", "0", "0", -1, BOOL_FIELD(capstanTestsCanFail)},

    {"Box test", "; X axis", "X axis box stiffness", "1.0", "1.0", -1, FLOAT_FIELD(boxStiffness[0])},
    {"Box test", "; Y axis", "Y axis box stiffness", "1.0", "1.0", -1, FLOAT_FIELD(boxStiffness[1])},
    {"Box test", "; Z axis", "Z axis box stiffness", "1.0", "1.0", -1, FLOAT_FIELD(boxStiffness[2])},
    {"Box test", "; Number of times all six walls of the box need to have been penetrated from the inside out", "Box wall transitions", "3", "3", 54, INT_FIELD(boxWallTransitions)},
    {"Box test", "; Number of ticks at which must exceed max force to push through wall", "Box ticks at max force", "150", "150", -1, INT_FIELD(boxTicksAtMaxForce)},
    {"Box test", kCanFailSingular, "Test can fail", "0", "0", -1, BOOL_FIELD(boxTestCanFail)},
    // clang-format on
};

#undef INT_FIELD
#undef FLOAT_FIELD
#undef BOOL_FIELD

// The highest position read from MollikConfig.dat, plus one: the lines a file must hold.
constexpr int kPositionalLinesNeeded = 55;

// The calibration keys in file order, with their place in CalibrationWidthLimits.
struct WidthKey
{
    const char* comment;
    const char* key;
    int limit;   // index into CalibrationWidthLimits
    int bound;   // 0 minimum, 1 maximum
    int value;   // [Calibration test]
    int valueR7; // [Calibration test - Rev 7]
};

// A minimum row and a maximum row fill the two bounds of one limit. The forms + 1 and + 2 need the
// indices of one axis to be adjacent in CalibrationWidthLimits.
const WidthKey kWidthKeys[] = {
    // clang-format off
    {"; X axis flags", "X axis flag 1 min width", kWidthXFlag1, 0, 0, 980},
    {nullptr, "X axis flag 1 max width", kWidthXFlag1, 1, 0, 1320},
    {nullptr, "X axis flag 2 min width", kWidthXFlag1 + 1, 0, 1230, 1455},
    {nullptr, "X axis flag 2 max width", kWidthXFlag1 + 1, 1, 1447, 1720},
    {nullptr, "X axis flag 3 min width", kWidthXFlag1 + 2, 0, 0, 1880},
    {nullptr, "X axis flag 3 max width", kWidthXFlag1 + 2, 1, 0, 2220},
    {"; Y axis flags", "Y axis flag 1 min width", kWidthYFlag1, 0, 0, 980},
    {nullptr, "Y axis flag 1 max width", kWidthYFlag1, 1, 0, 1220},
    {nullptr, "Y axis flag 2 min width", kWidthYFlag1 + 1, 0, 1179, 1355},
    {nullptr, "Y axis flag 2 max width", kWidthYFlag1 + 1, 1, 1382, 1570},
    {nullptr, "Y axis flag 3 min width", kWidthYFlag1 + 2, 0, 0, 1705},
    {nullptr, "Y axis flag 3 max width", kWidthYFlag1 + 2, 1, 0, 1970},
    {"; Z axis flags", "Z axis flag 1 min width", kWidthZFlag1, 0, 654, 830},
    {nullptr, "Z axis flag 1 max width", kWidthZFlag1, 1, 892, 1370},
    {"; X axis gaps", "X axis gap 1 min width", kWidthXGap1, 0, 0, 3955},
    {nullptr, "X axis gap 1 max width", kWidthXGap1, 1, 0, 4245},
    {nullptr, "X axis gap 2 min width", kWidthXGap1 + 1, 0, 0, 3480},
    {nullptr, "X axis gap 2 max width", kWidthXGap1 + 1, 1, 0, 3820},
    {"; Y axis gaps", "Y axis gap 1 min width", kWidthYGap1, 0, 0, 2655},
    {nullptr, "Y axis gap 1 max width", kWidthYGap1, 1, 0, 2920},
    {nullptr, "Y axis gap 2 min width", kWidthYGap1 + 1, 0, 0, 2280},
    {nullptr, "Y axis gap 2 max width", kWidthYGap1 + 1, 1, 0, 2550},
    // clang-format on
};

// Used both to write the headings and to look the keys up, so after a change here the calibration
// keys of existing files are no longer found and read as 0.
constexpr const char* kCalibrationSection = "Calibration test";
constexpr const char* kCalibrationSectionRev7 = "Calibration test - Rev 7";

// Comment text for the default Tabrel file. The code here does not parse these numbers, so editing
// them changes no limit.
const char* const kWidthReference[] = {
    "; For reference, the actual flag and gap width limits used by the driver are provided below",
    ";",
    ";   Flags:",
    ";       X axis          MIN     MAX",
    ";           Flag 1      733    1057",
    ";           Flag 2     1189    1482",
    ";           Flag 3     1614    1940",
    ";       Y axis",
    ";           Flag 1      757    1051",
    ";           Flag 2     1186    1382",
    ";           Flag 3     1501    1784",
    ";       Z axis",
    ";           Flag 1      522    1024",
    ";",
    ";   Gaps:",
    ";       X axis          MIN     MAX",
    ";           Gap  1     4263    4703",
    ";           Gap  2     3531    4151",
    ";       Y axis",
    ";           Gap  1     2864    3201",
    ";           Gap  2     2423    2732",
};

void AddLine(std::string& text, std::string_view line)
{
    text.append(line);
    text.push_back('\n');
}

// Writes one "=" per key. The positional reader takes the text between the first and second "=",
// so a key name must not hold one itself.
void AddKey(std::string& text, std::string_view key, std::string_view value)
{
    text.append("    ").append(key).append(" = ").append(value).push_back('\n');
}

// Line 1, an empty line, then the six common sections, each closed by an empty line.
std::string CommonText(const char* title, bool tabrel)
{
    std::string text;
    AddLine(text, title);
    AddLine(text, "");
    const char* section = nullptr;
    for (const LimitKey& k : kLimitKeys)
    {
        // Compares the names rather than the pointers, since equal literals need not share an
        // address. A heading is written at each change of name, so the rows of one section must
        // stay together or its heading would appear twice.
        if (section == nullptr || std::strcmp(section, k.section) != 0)
        {
            if (section != nullptr)
                AddLine(text, "");
            section = k.section;
            text.append("[").append(section).append("]\n");
        }
        if (k.comment)
            AddLine(text, k.comment);
        AddKey(text, k.key, tabrel ? k.tabrelValue : k.mollikValue);
    }
    AddLine(text, "");
    return text;
}

// Both sections carry the same key names and differ in heading and values: "X axis flag 2 min
// width" is 1230 in the plain section and 1455 in the Rev 7 one.
void AddWidthSection(std::string& text, const char* section, bool rev7)
{
    text.append("[").append(section).append("]\n");
    for (const WidthKey& k : kWidthKeys)
    {
        if (k.comment)
            AddLine(text, k.comment);
        AddKey(text, k.key, std::to_string(rev7 ? k.valueR7 : k.value));
    }
    AddLine(text, "");
}

std::string ErrorText(int error)
{
    return error ? std::strerror(error) : "unknown error";
}

std::string Quoted(std::string_view line)
{
    std::string q = "\"";
    q.append(line).append("\"");
    return q;
}

std::string_view TrimBlanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// The length of the decimal real at the start of `s` (optional sign, digits with an optional
// fraction, an optional exponent that has digits); 0 when there is none.
size_t DecimalRealLength(std::string_view s)
{
    // Examples: "-0.5e" gives 4, "1.5e-3x" gives 6, "+.5" gives 3 and "." gives 0.
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    size_t digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9')
        ++i, ++digits;
    if (i < s.size() && s[i] == '.')
    {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9')
            ++i, ++digits;
    }
    // Digits on both sides of the point are counted together, so "5." and ".5" are numbers while a
    // lone sign or point is not.
    if (digits == 0)
        return 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E'))
    {
        // Looks ahead with a second index and moves i once an exponent digit is found, so an
        // unfinished exponent is left out of the length instead of spoiling the number.
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-'))
            ++j;
        if (j < s.size() && s[j] >= '0' && s[j] <= '9')
        {
            while (j < s.size() && s[j] >= '0' && s[j] <= '9')
                ++j;
            i = j;
        }
    }
    return i;
}

std::optional<float> ToFloat(std::string_view number)
{
    // The view need not end in a zero byte, so it is copied to a string for the parser. The range
    // is tested while the value is still a double, because narrowing one beyond the float range is
    // undefined: 1e39 gives no value rather than an arbitrary one.
    double v = platform::ParseLeadingDouble(std::string(number).c_str());
    if (!std::isfinite(v) || std::fabs(v) > std::numeric_limits<float>::max())
        return std::nullopt;
    return static_cast<float>(v);
}

// The text between the first and the second "=" of a line, blanks at both ends removed.
std::optional<std::string_view> PositionalValue(std::string_view line)
{
    size_t first = line.find('=');
    if (first == std::string_view::npos)
        return std::nullopt;
    // "Key = 5 = 6" yields "5". Without a second "=" find() returns npos and the whole rest is
    // taken. The result is a view into the caller's line and must not outlive it.
    std::string_view rest = line.substr(first + 1);
    return TrimBlanks(rest.substr(0, rest.find('=')));
}

struct KeptLine
{
    // Counted from 1 over all lines of the file, so a message names the line an editor shows and
    // not the position among the "=" lines.
    int number;
    std::string text;
};

} // namespace

std::string defaultTabrelConfigText()
{
    std::string text = CommonText("; Manufacturing configuration data for Tabrel models", true);
    AddWidthSection(text, kCalibrationSection, false);
    AddWidthSection(text, kCalibrationSectionRev7, true);
    for (const char* line : kWidthReference)
        AddLine(text, line);
    AddLine(text, "");
    AddLine(text, "[General]");
    return text;
}

std::string defaultMollikConfigText()
{
    std::string text = CommonText("; Manufacturing configuration data for Mollik models", false);
    AddLine(text, "[General]");
    // This comment holds "=" itself and so counts as a line for the positional reader. It shifts
    // nothing that is read, because it comes after position 54, the last one used.
    AddLine(text, "; Allow Mollik units only (0 = Pirrow units may be used, 1 = Mollik units "
                  "must be used)");
    AddKey(text, "Allow Mollik units only", "1");
    return text;
}

namespace
{

bool WriteDefault(const std::string& path, const std::string& text)
{
    size_t slash = path.find_last_of('/');
    // A bare file name has no folder to create, and a slash at index 0 means the root. A folder
    // that could not be made shows up as a failed write below.
    if (slash != std::string::npos && slash > 0)
        platform::EnsureDirectory(path.substr(0, slash));
    return platform::ReplaceFileAtomically(path, text, 0644);
}

} // namespace

bool writeDefaultTabrelConfig(const std::string& path)
{
    return WriteDefault(path, defaultTabrelConfigText());
}

bool writeDefaultMollikConfig(const std::string& path)
{
    return WriteDefault(path, defaultMollikConfigText());
}

const char* calibrationSectionForRevision(int hardwareRevision)
{
    // Revisions 2 to 7 inclusive use the Rev 7 limits; 0, 1, 8 and negative values fall to the
    // plain section.
    return hardwareRevision >= 2 && hardwareRevision <= 7 ? kCalibrationSectionRev7
                                                          : kCalibrationSection;
}

std::optional<float> leadingConfigFloat(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // Trailing text is accepted: "0.9 volts" gives 0.9, where parseConfigFloat() refuses the same
    // value. Text that does not start with a number gives no value.
    size_t n = DecimalRealLength(text);
    if (n == 0)
        return std::nullopt;
    return ToFloat(text.substr(0, n));
}

std::optional<int32_t> parseConfigInt(std::string_view line)
{
    std::optional<std::string_view> value = PositionalValue(line);
    // Covers a line without "=" and one with nothing after it, and must come before front() is
    // called on the value.
    if (!value || value->empty())
        return std::nullopt;
    std::string_view digits = *value;
    if (digits.front() == '+' || digits.front() == '-')
        digits.remove_prefix(1);
    // The value must be digits throughout after one optional sign, so "250 counts" and "1.5" are
    // refused instead of being cut to 250 and 1.
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // Parsed at 64 bits so that a value just beyond the 32-bit range, such as 2147483648, is seen
    // and refused rather than wrapped.
    int64_t v = platform::ParseLeadingInt64(std::string(*value).c_str());
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return std::nullopt;
    return static_cast<int32_t>(v);
}

std::optional<float> parseConfigFloat(std::string_view line)
{
    std::optional<std::string_view> value = PositionalValue(line);
    // A number followed by anything else, as in "0.5V", has a shorter real length than its text
    // and is refused.
    if (!value || value->empty() || DecimalRealLength(*value) != value->size())
        return std::nullopt;
    return ToFloat(*value);
}

void readCalibrationLimits(TestLimits& limits, const platform::ProfileSource& profile,
                           std::string_view section, std::vector<std::string>* problems)
{
    for (const WidthKey& k : kWidthKeys)
    {
        int32_t& field = limits.CalibrationWidthLimits[k.limit][k.bound];
        std::optional<platform::ProfileEntry> entry = profile.Find(section, k.key);
        std::optional<int32_t> v;
        if (entry)
            v = platform::LeadingProfileInt(entry->value);
        // A missing key gives 0 without a message, and a key whose text is no number gives 0 with
        // one, so each width in the table is overwritten on every call. problems may be null when
        // the caller wants no messages.
        field = v.value_or(0);
        if (entry && !v && problems)
            problems->push_back(std::string(kTabrelConfigFile) + " line " +
                                std::to_string(entry->line) + ": " + Quoted(entry->text) +
                                " is not a number; the limit reads 0");
    }
}

namespace
{

// Rebuilds `limits` from zero out of `profile`; what it refuses goes to `result`.
void FillTestLimits(TestLimits& limits, int hardwareRevision, const platform::ProfileFile& profile,
                    LimitsLoadResult& result)
{
    // Starts from a fresh struct, so that no limit from an earlier load survives when its key is
    // missing from this profile.
    limits = TestLimits{};
    auto refuse = [&](const platform::ProfileEntry& entry)
    {
        result.problems.push_back(std::string(kTabrelConfigFile) + " line " +
                                  std::to_string(entry.line) + ": " + Quoted(entry.text) +
                                  " is not a number; the limit reads 0");
    };

    for (const LimitKey& k : kLimitKeys)
    {
        std::optional<platform::ProfileEntry> entry = profile.Find(k.section, k.key);
        if (k.floatField)
        {
            // Read as the text of a 128-character buffer, then converted.
            std::string text = platform::ProfileString(profile, k.section, k.key, "", 128);
            std::optional<float> v = leadingConfigFloat(text);
            // A missing key is silent and reads 0; the complaint is kept for a key that is there
            // but does not parse.
            if (entry && !v)
                refuse(*entry);
            *k.floatField(limits) = v.value_or(0.0f);
            continue;
        }
        std::optional<int32_t> v;
        if (entry)
        {
            v = platform::LeadingProfileInt(entry->value);
            if (!v)
                refuse(*entry);
        }
        // A missing "can fail" key means true, but one that is present and unreadable means false,
        // as its value becomes 0. A nonzero number means true.
        if (k.boolField)
            *k.boolField(limits) = entry ? v.value_or(0) != 0 : true;
        else
            *k.intField(limits) = v.value_or(0);
    }

    readCalibrationLimits(limits, profile, calibrationSectionForRevision(hardwareRevision),
                          &result.problems);
}

} // namespace

LimitsLoadResult loadTestLimits(TestLimits& limits, int hardwareRevision, const std::string& folder)
{
    LimitsLoadResult result;
    const std::string path = folder + "/" + kTabrelConfigFile;

    // Only a file that is not there is written: one that exists but cannot be read is the
    // operator's and is left alone.
    if (!platform::FileExists(path) && !writeDefaultTabrelConfig(path))
        result.problems.push_back("Could not write the default " + path + ": " + ErrorText(errno));

    int error = 0;
    std::optional<platform::ProfileFile> loaded = platform::ProfileFile::Load(path, &error);
    if (loaded)
        result.status = 1;
    else
        result.problems.push_back("Could not read " + path + ": " + ErrorText(error) +
                                  "; the limits take their missing-key values");
    // An unreadable file still goes through the fill, with an empty profile: the numbers become 0
    // and the can-fail flags true. The caller therefore gets defined limits either way and must
    // look at the result to tell the cases apart.
    FillTestLimits(limits, hardwareRevision, loaded ? *loaded : platform::ProfileFile{}, result);
    return result;
}

LimitsLoadResult readTestLimitsText(TestLimits& limits, int hardwareRevision, std::string_view text)
{
    LimitsLoadResult result;
    // Text in hand counts as loaded, so the status is 1 even if every key is missing, and such
    // gaps do not show in the problems.
    result.status = 1;
    FillTestLimits(limits, hardwareRevision, platform::ProfileFile::FromText(text), result);
    return result;
}

namespace
{

// Sets the positional fields of `limits` from the text of MollikConfig.dat.
void FillPositionalTestLimits(TestLimits& limits, std::string_view text, LimitsLoadResult& result)
{
    std::vector<KeptLine> kept;
    int number = 0;
    // Without a final newline the last line ends at the size of the text and pos goes one past it,
    // which ends the loop; a final newline adds no empty line.
    for (size_t pos = 0; pos < text.size();)
    {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // A line with "=" is kept even if it is a comment, and the others drop out, so an index
        // into kept is the position used in kLimitKeys.
        if (line.find('=') != std::string_view::npos)
            kept.push_back(KeptLine{number, std::string(line)});
    }
    // The check comes before the first assignment, so a file with 54 such lines changes no limit.
    // It also makes each kept index below valid, since the highest position is 54.
    if (kept.size() < static_cast<size_t>(kPositionalLinesNeeded))
    {
        result.status = 0;
        result.problems.push_back(std::string(kMollikConfigFile) + " holds " +
                                  std::to_string(kept.size()) + " lines with \"=\" where " +
                                  std::to_string(kPositionalLinesNeeded) +
                                  " are needed; no limit was taken from it");
        return;
    }

    for (const LimitKey& k : kLimitKeys)
    {
        // The can-fail rows all have position -1 and are skipped. Giving one a position would
        // reach the integer branch below with a null intField.
        if (k.position < 0)
            continue;
        const KeptLine& source = kept[static_cast<size_t>(k.position)];
        // Each line stands alone: a bad one is reported and its field keeps the value it had on
        // entry, while the others are still taken. The key name in the file is not compared with
        // the key of the row.
        bool taken = false;
        if (k.floatField)
        {
            if (std::optional<float> v = parseConfigFloat(source.text))
                *k.floatField(limits) = *v, taken = true;
        }
        else if (std::optional<int32_t> v = parseConfigInt(source.text))
            *k.intField(limits) = *v, taken = true;
        if (!taken)
            result.problems.push_back(std::string(kMollikConfigFile) + " line " +
                                      std::to_string(source.number) + ": " + Quoted(source.text) +
                                      " is not a number for \"" + k.key +
                                      "\"; the limit keeps its value");
    }
    result.status = 1;
}

} // namespace

LimitsLoadResult loadPositionalTestLimits(TestLimits& limits, const std::string& folder)
{
    LimitsLoadResult result;
    const std::string path = folder + "/" + kMollikConfigFile;
    if (!platform::FileExists(path) && !writeDefaultMollikConfig(path))
        result.problems.push_back("Could not write the default " + path + ": " + ErrorText(errno));

    // A failed open leaves limits untouched, unlike in loadTestLimits(), which rebuilds them from
    // zero.
    std::ifstream in(path);
    if (!in)
    {
        result.problems.push_back("Could not read " + path + ": " + ErrorText(errno) +
                                  "; the limits keep their values");
        return result;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
    {
        result.problems.push_back("Could not read " + path + "; the limits keep their values");
        return result;
    }
    // An empty file arrives as empty text and is turned down by the line count.
    FillPositionalTestLimits(limits, text.str(), result);
    return result;
}

LimitsLoadResult readPositionalTestLimitsText(TestLimits& limits, std::string_view text)
{
    LimitsLoadResult result;
    // Uses the same parser as the file version but touches no file. Fields that the text does not
    // set keep what they held, so the caller must have filled limits beforehand.
    FillPositionalTestLimits(limits, text, result);
    return result;
}
