/*
 * Turns a typed access code into mode flags, and the flags into the tabs that the user can step
 * through. AccessCodes::Match ranks the typed text against three settings, and SelectAdvancedMode
 * stores the outcome in TestModeFlags along with the lines to show. TabSetPages, PagesAfterSelect
 * and TabSetHasIcons only read those flags, so their answers are out of date once another mode has
 * been selected.
 */
#include "testapp/test_modes.h"

#include "config/access_code.h"

namespace testapp
{

namespace
{

struct Page
{
    const char* title;
    const char* icon;
};

// Indexed directly by page number, so the order of entries has to follow the page constants. An
// entry left out at the end would have a null title, not an empty one. A null icon means the page
// has no picture.
const Page kPages[kPageCount] = {
    {"Mode", nullptr},
    {"Select", "select.png"},
    {"Calibrate", "calibrate.png"},
    {"Read Encoder", "read.png"},
    {"Calibration Details", "calibdetails.png"},
    {"Encoder Test", nullptr},
    {"Cycle Amps", "cycle_amps.png"},
    {"Test Forces", "force.png"},
    {"Test Friction", "friction.png"},
    {"Test Capstan", "passivity.png"},
    {"Box Test", "box.png"},
    {"Servoloop", "servorate.png"},
    {"Summary", "summary.png"},
    {"Download", nullptr},
    {"RMA", nullptr},
    {"Performance Testing", nullptr},
};

const char* const kPasswordCorrect = "Password correct..click next to continue..";

} // namespace

AccessCodes AccessCodes::FromSettings(const InstallationSettings& settings)
{
    AccessCodes codes;
    codes.m_Manufacturing = settings.Values(kManufacturingCodeSetting);
    codes.m_EncoderCheck = settings.Values(kEncoderCheckCodeSetting);
    codes.m_Performance = settings.Values(kPerformancePasswordSetting);
    return codes;
}

// Empty input is turned away before any comparison. A text that fits several settings gets the
// first in the order manufacturing, encoder check, performance.
AccessMatch AccessCodes::Match(const std::string& typed) const
{
    if (typed.empty())
        return AccessMatch::None;
    const bool a = VerifyAccessCodeAny(typed, m_Manufacturing);
    const bool b = VerifyAccessCodeAny(typed, m_EncoderCheck);
    const bool p = VerifyAccessCodeAny(typed, m_Performance);
    if (a)
        return AccessMatch::ManufacturingCode;
    if (b)
        return AccessMatch::EncoderCheckCode;
    if (p)
        return AccessMatch::PerformancePassword;
    return AccessMatch::None;
}

ModeSelection SelectUserMode(TestModeFlags& flags)
{
    // Clears flags left by an earlier advanced selection, which would otherwise keep their extra
    // pages.
    flags = TestModeFlags{};
    return {true, {"Press 'next' to continue in user mode."}};
}

// On None the flags stay as they were, so a mistyped password does not end the current mode.
ModeSelection SelectAdvancedMode(const std::string& typed, AccessMatch match, TestModeFlags& flags,
                                 bool (*setManufacturingVariable)())
{
    switch (match)
    {
    case AccessMatch::ManufacturingCode:
    {
        ModeSelection s{true, {kPasswordCorrect, "Manufacturing mode initialized"}};
        // A null callback is handled like one that returns false: only the third line differs, and
        // the mode is entered either way.
        s.lines.push_back(setManufacturingVariable != nullptr && setManufacturingVariable()
                              ? "Entering Manufacturing mode!"
                              : "Could not set KWX_PROLIFERATING variable.");
        flags.manufacturingMode = true;
        flags.encoderCheckMode = false;
        return s;
    }
    case AccessMatch::EncoderCheckCode:
        flags.manufacturingMode = true;
        flags.encoderCheckMode = true;
        return {true, {kPasswordCorrect, "Manufacturing & Encoder test mode initialized"}};
    case AccessMatch::PerformancePassword:
        flags.manufacturingMode = true;
        flags.encoderCheckMode = false;
        flags.performanceMode = true;
        return {true, {kPasswordCorrect, "Caution: This is God Mode!"}};
    case AccessMatch::None:
        break;
    }
    if (typed.empty())
        return {false, {"Please enter password and press return to continue.."}};
    return {false, {"Password incorrect..try again."}};
}

const char* PageTitle(int page)
{
    return page >= 0 && page < kPageCount ? kPages[page].title : "";
}

const char* PageIconFile(int page)
{
    return page >= 0 && page < kPageCount ? kPages[page].icon : nullptr;
}

std::vector<int> TabSetPages(const TestModeFlags& flags)
{
    // Has to come before the general path, because PagesAfterSelect returns an empty list in
    // performance mode and only the select page would remain.
    if (flags.performanceMode)
        return {kPageSelect, kPageCalibrate, kPagePerformance};
    std::vector<int> pages{kPageSelect};
    for (int p : PagesAfterSelect(flags))
        pages.push_back(p);
    return pages;
}

std::vector<int> PagesAfterSelect(const TestModeFlags& flags)
{
    if (flags.performanceMode)
        return {};
    if (!flags.manufacturingMode)
        return {kPageCalibrate,  kPageReadEncoder, kPageCycleAmps,
                kPageTestForces, kPageBoxTest,     kPageServoloop};
    std::vector<int> pages{kPageCalibrate, kPageReadEncoder, kPageCalibrationDetails};
    // The encoder test sits between calibration details and the amplifier page, so the tab set
    // grows from 11 to 12 pages here.
    if (flags.encoderCheckMode)
        pages.push_back(kPageEncoderTest);
    for (int p : {kPageCycleAmps, kPageTestForces, kPageTestFriction, kPageTestCapstan,
                  kPageBoxTest, kPageServoloop, kPageSummary})
        pages.push_back(p);
    return pages;
}

bool TabSetHasIcons(const TestModeFlags& flags)
{
    return !flags.performanceMode;
}

bool NextEnabledAt(int index, int tabCount)
{
    // Next is off on the last tab, but indexes 0 and 1 keep it on for every tab count. With 7
    // tabs, index 5 gives 5 > 5, so it is on; index 6 is off.
    return !(index > tabCount - 2 && index > 1);
}

bool BackEnabledAt(int index)
{
    return index >= 1;
}

} // namespace testapp
