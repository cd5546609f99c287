/*
 * Gives both targets the same route from fuzz bytes to a file on disk and the same verdicts on the
 * limits read back. A target first reads the input as text and passes the result to
 * CheckLimitsSane, then for some inputs writes the same bytes into the scratch folder, loads them
 * by path and compares both results with SameLimits. The sanity check comes first because
 * SameLimits loads the flags as bools and a NaN never equals itself.
 */
#pragma once
// What the two test-limit targets share: a scratch folder for the file the path reader
// opens, and the checks every TestLimits must pass whatever file it came from.
#include "fuzz_support.h"
#include "testapp/test_limits.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace fuzz
{

inline const std::string& LimitsScratchFolder()
{
    // Made on the first call and reused for later inputs, so a run does not create a folder per
    // input.
    static const std::string path = MakeScratchFolder();
    return path;
}

inline void WriteScratchFile(const std::string& path, std::string_view text)
{
    // Mode "wb" empties the old file, so a shorter input keeps no tail of the one before.
    std::FILE* f = std::fopen(path.c_str(), "wb");
    Require(f != nullptr);
    Require(std::fwrite(text.data(), 1, text.size(), f) == text.size());
    // Closing flushes the buffered bytes, so a late write error shows here and the loader then
    // finds the whole text.
    Require(std::fclose(f) == 0);
}

// A bool read through its bytes: a load of any other value than 0 or 1 would be undefined.
inline bool BoolByteValid(const bool& b)
{
    unsigned char c;
    std::memcpy(&c, &b, 1);
    return c <= 1;
}

inline void CheckLimitsSane(const TestLimits& l)
{
    // Pointers, so that no flag is loaded as a bool before its byte is checked.
    for (const bool* b : {&l.encoderTestsCanFail, &l.amplifierTestCanFail, &l.forceTestsCanFail,
                          &l.frictionTestsCanFail, &l.capstanTestsCanFail, &l.boxTestCanFail})
        Require(BoolByteValid(*b));
    for (const auto& pair : l.forceVoltage)
        for (float v : pair)
            Require(std::isfinite(v));
    for (int i = 0; i < 3; ++i)
    {
        Require(std::isfinite(l.frictionMaxVoltage[i]) && std::isfinite(l.capstanMaxVoltage[i]) &&
                std::isfinite(l.boxStiffness[i]));
        Require(std::isfinite(l.friction[i].voltageIncrement) &&
                std::isfinite(l.friction[i].voltageChange));
        Require(std::isfinite(l.capstan[i].moveVoltage) && std::isfinite(l.capstan[i].moveDamping));
    }
}

// Field by field (the record has padding that a byte compare would also see).
inline bool SameLimits(const TestLimits& a, const TestLimits& b, bool widths)
{
    // Exact float comparison is intended: the same text must give the same values.
    for (int i = 0; i < 3; ++i)
        if (a.friction[i].encoderChange != b.friction[i].encoderChange ||
            a.friction[i].voltageIncrement != b.friction[i].voltageIncrement ||
            a.friction[i].voltageChange != b.friction[i].voltageChange ||
            a.capstan[i].encoderChange != b.capstan[i].encoderChange ||
            a.capstan[i].moveVoltage != b.capstan[i].moveVoltage ||
            a.capstan[i].moveDamping != b.capstan[i].moveDamping)
            return false;
    // With widths false, CalibrationWidthLimits may differ, as between revisions 7 and 8 of one
    // text.
    return a.encoderRange == b.encoderRange &&
           a.switchPressedTransitions == b.switchPressedTransitions &&
           a.presenceHeldTransitions == b.presenceHeldTransitions &&
           a.encoderTestsCanFail == b.encoderTestsCanFail &&
           a.amplifierEnabledTransitions == b.amplifierEnabledTransitions &&
           a.amplifierTestCanFail == b.amplifierTestCanFail && a.forceVoltage == b.forceVoltage &&
           a.forceTestsCanFail == b.forceTestsCanFail &&
           a.frictionMaxVoltage == b.frictionMaxVoltage &&
           a.frictionTestsCanFail == b.frictionTestsCanFail &&
           a.capstanMaxVoltage == b.capstanMaxVoltage && a.timeAtMaxVolts == b.timeAtMaxVolts &&
           a.capstanTestsCanFail == b.capstanTestsCanFail && a.boxStiffness == b.boxStiffness &&
           a.boxWallTransitions == b.boxWallTransitions &&
           a.boxTicksAtMaxForce == b.boxTicksAtMaxForce && a.boxTestCanFail == b.boxTestCanFail &&
           (!widths || a.CalibrationWidthLimits == b.CalibrationWidthLimits);
}

inline bool StartsWith(const std::string& s, std::string_view prefix)
{
    // compare clamps the count to the length of s, so "ab" against "abc" is simply unequal.
    return s.compare(0, prefix.size(), prefix) == 0;
}

} // namespace fuzz
