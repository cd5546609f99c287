// libFuzzer target for the positional reader of MollikConfig.dat, a file the operator
// edits: a value that is not wholly a number must leave its limit as it was, a file too short
// to hold its limits must change nothing, the fields it has no position for are never
// touched, and the file as the path reader opens it must read as its text does.
#include "limits_support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <string_view>

using fuzz::Require;

namespace
{

// Limits as the window might hold them before the load: every field set, flags true.
TestLimits Before()
{
    TestLimits l{};
    int n = 1;
    for (auto& pair : l.encoderRange)
        for (int32_t& v : pair)
            v = 1000 + n++;
    l.switchPressedTransitions = l.presenceHeldTransitions = l.amplifierEnabledTransitions = 9;
    l.encoderTestsCanFail = l.amplifierTestCanFail = l.forceTestsCanFail = true;
    l.frictionTestsCanFail = l.capstanTestsCanFail = l.boxTestCanFail = true;
    for (int i = 0; i < 3; ++i)
    {
        l.forceVoltage[i] = {-0.25f, 0.25f};
        l.frictionMaxVoltage[i] = l.capstanMaxVoltage[i] = l.boxStiffness[i] = 0.75f;
        l.friction[i] = {77, 0.5f, 0.125f};
        l.capstan[i] = {88, 0.375f, -0.0625f};
    }
    l.timeAtMaxVolts = 4321;
    l.boxWallTransitions = 5;
    l.boxTicksAtMaxForce = 6;
    for (auto& pair : l.CalibrationWidthLimits)
        pair = {11, 22};
    return l;
}

// The fields the positional reader has no position for keep what they held.
bool UnpositionedKept(const TestLimits& a, const TestLimits& b)
{
    return a.switchPressedTransitions == b.switchPressedTransitions &&
           a.presenceHeldTransitions == b.presenceHeldTransitions &&
           a.encoderTestsCanFail == b.encoderTestsCanFail &&
           a.amplifierEnabledTransitions == b.amplifierEnabledTransitions &&
           a.amplifierTestCanFail == b.amplifierTestCanFail && a.forceVoltage == b.forceVoltage &&
           a.forceTestsCanFail == b.forceTestsCanFail &&
           a.frictionTestsCanFail == b.frictionTestsCanFail &&
           a.capstanTestsCanFail == b.capstanTestsCanFail && a.boxStiffness == b.boxStiffness &&
           a.boxTicksAtMaxForce == b.boxTicksAtMaxForce && a.boxTestCanFail == b.boxTestCanFail &&
           a.CalibrationWidthLimits == b.CalibrationWidthLimits;
}

void CheckLine(std::string_view line)
{
    if (std::optional<int32_t> v = parseConfigInt(line))
    {
        // The text between the first two "=" is that number and nothing else.
        const size_t eq = line.find('=');
        const size_t end = line.find('=', eq + 1);
        std::string value(line.substr(eq + 1, end == std::string_view::npos ? end : end - eq - 1));
        Require(std::strtoll(value.c_str(), nullptr, 10) == *v);
    }
    if (std::optional<float> v = parseConfigFloat(line))
        Require(std::isfinite(*v));
    if (std::optional<float> v = leadingConfigFloat(line))
        Require(std::isfinite(*v));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const TestLimits before = Before();
    TestLimits limits = before;
    const LimitsLoadResult r = readPositionalTestLimitsText(limits, text);
    Require(r.status == 0 || r.status == 1);
    fuzz::CheckLimitsSane(limits);
    Require(UnpositionedKept(limits, before));
    if (r.status == 0)
        Require(fuzz::SameLimits(limits, before, true) && r.problems.size() == 1);
    for (const std::string& p : r.problems)
        Require(fuzz::StartsWith(p, kMollikConfigFile));

    for (size_t pos = 0; pos < text.size() && pos < 8192;)
    {
        const size_t eol = std::min(text.find('\n', pos), text.size());
        CheckLine(text.substr(pos, eol - pos));
        pos = eol + 1;
    }

    if (size % 4 != 0)
        return 0; // a quarter of the inputs, as the file is written and read: the slow part
    const std::string& folder = fuzz::LimitsScratchFolder();
    fuzz::WriteScratchFile(folder + "/" + kMollikConfigFile, text);
    TestLimits fromFile = before;
    const LimitsLoadResult rf = loadPositionalTestLimits(fromFile, folder);
    Require(rf.status == r.status && rf.problems == r.problems);
    Require(fuzz::SameLimits(fromFile, limits, true));
    return 0;
}
