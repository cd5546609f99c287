// libFuzzer target for the by-key reader of TabrelConfig.dat, a file the operator edits: no
// text may leave a limit that is not a number or a flag that is neither true nor false, the
// revision may change only the width limits, and the file as the path reader opens it must
// read as its text does.
#include "limits_support.h"

#include <string>
#include <string_view>

using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 64 * 1024)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    TestLimits rev7{}, rev8{};
    const LimitsLoadResult r7 = readTestLimitsText(rev7, 7, text);
    const LimitsLoadResult r8 = readTestLimitsText(rev8, 8, text);
    Require(r7.status == 1 && r8.status == 1);
    fuzz::CheckLimitsSane(rev7);
    fuzz::CheckLimitsSane(rev8);
    Require(fuzz::SameLimits(rev7, rev8, false));
    for (const std::string& p : r7.problems)
        Require(fuzz::StartsWith(p, std::string(kTabrelConfigFile) + " line "));

    // The same text as the file the window's loader opens; what it held before is rebuilt.
    if (size % 4 != 0)
        return 0; // a quarter of the inputs, as the file is written and read: the slow part
    const std::string& folder = fuzz::LimitsScratchFolder();
    fuzz::WriteScratchFile(folder + "/" + kTabrelConfigFile, text);
    TestLimits fromFile{};
    fromFile.boxWallTransitions = 12345;
    fromFile.CalibrationWidthLimits[0][0] = 12345;
    const LimitsLoadResult rf = loadTestLimits(fromFile, 7, folder);
    Require(rf.status == 1 && rf.problems == r7.problems);
    Require(fuzz::SameLimits(fromFile, rev7, true));
    return 0;
}
