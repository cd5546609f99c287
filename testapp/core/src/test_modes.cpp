#include "testapp/test_modes.h"

#include "config/access_code.h"
#include "platform/env.h"

#include <filesystem>

namespace testapp
{

namespace
{

struct Page
{
    const char* title;
    const char* icon;
};

const Page kPages[kPageCount] = {
    {"Mode", nullptr},
    {"Select", "./Resources/select.png"},
    {"Calibrate", "./Resources/calibrate.png"},
    {"Read Encoder", "./Resources/read.png"},
    {"Calibration Details", "./Resources/calibdetails.png"},
    {"Encoder Test", nullptr},
    {"Cycle Amps", "./Resources/cycle_amps.png"},
    {"Test Forces", "./Resources/force.png"},
    {"Test Friction", "./Resources/friction.png"},
    {"Test Capstan", "./Resources/passivity.png"},
    {"Box Test", "./Resources/box.png"},
    {"Servoloop", "./Resources/servorate.png"},
    {"Summary", "./Resources/summary.png"},
    {"Download", nullptr},
    {"RMA", nullptr},
    {"Performance Testing", nullptr},
};

const char* const kPasswordCorrect = "Password correct..click next to continue..";

} // namespace

bool AccessCodes::Load(const std::string& path)
{
    m_Manufacturing = ReadSettingValue(path, "ManufacturingCode").value_or("");
    m_EncoderCheck = ReadSettingValue(path, "EncoderCheckCode").value_or("");
    m_Performance = ReadSettingValue(path, "PerformancePassword").value_or("");
    return !m_Manufacturing.empty() && !m_EncoderCheck.empty() && !m_Performance.empty();
}

AccessMatch AccessCodes::Match(const std::string& typed) const
{
    if (typed.empty())
        return AccessMatch::None;
    if (VerifyAccessCode(typed, m_Manufacturing))
        return AccessMatch::ManufacturingCode;
    if (VerifyAccessCode(typed, m_EncoderCheck))
        return AccessMatch::EncoderCheckCode;
    if (VerifyAccessCode(typed, m_Performance))
        return AccessMatch::PerformancePassword;
    return AccessMatch::None;
}

std::string FindAccessCodesFile(const std::string& programDirectory)
{
    if (auto env = platform::GetEnv("VELGRIN_ACCESS_CODES"); env && !env->empty())
        return *env;
    namespace fs = std::filesystem;
    const fs::path dir(programDirectory);
    const fs::path beside = dir / "qtVelgrinTest-access.conf";
    std::error_code ec;
    if (fs::exists(beside, ec))
        return beside.string();
    return (dir / ".." / "share" / "velgrin" / "qtVelgrinTest-access.conf")
        .lexically_normal()
        .string();
}

ModeSelection SelectUserMode(TestModeFlags& flags)
{
    flags = TestModeFlags{};
    return {true, {"Press 'next' to continue in user mode."}};
}

ModeSelection SelectAdvancedMode(const std::string& typed, AccessMatch match, TestModeFlags& flags,
                                 bool (*setManufacturingVariable)())
{
    switch (match)
    {
    case AccessMatch::ManufacturingCode:
    {
        ModeSelection s{true, {kPasswordCorrect, "Manufacturing mode initialized"}};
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
    return !(index > tabCount - 2 && index > 1);
}

bool BackEnabledAt(int index)
{
    return index >= 1;
}

} // namespace testapp
