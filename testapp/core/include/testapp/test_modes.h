#pragma once
// The test modes and their tab sets: which pages each mode shows, in which order, what the
// mode selection answers the operator, and the Next/Back rules of the wizard.
#include <string>
#include <vector>

struct InstallationSettings;

namespace testapp
{

struct TestModeFlags
{
    bool manufacturingMode = false;
    bool encoderCheckMode = false;
    bool performanceMode = false;
};

// Which of the installation's three access codes a typed text is.
enum class AccessMatch
{
    None,
    ManufacturingCode,   // manufacturing mode
    EncoderCheckCode,    // manufacturing mode with the encoder test
    PerformancePassword, // manufacturing and performance mode
};

// The access codes of the modes: salted hashes in the installation settings file
// (config/access_code.h) under these keys; a key may list several accepted codes.
constexpr const char* kManufacturingCodeSetting = "testapp.manufacturing_code";
constexpr const char* kEncoderCheckCodeSetting = "testapp.encoder_check_code";
constexpr const char* kPerformancePasswordSetting = "testapp.performance_password";

class AccessCodes
{
public:
    static AccessCodes FromSettings(const InstallationSettings& settings);
    // Every stored code of every mode is tried, so the time taken does not tell which matched.
    AccessMatch Match(const std::string& typed) const;

private:
    std::vector<std::string> m_Manufacturing;
    std::vector<std::string> m_EncoderCheck;
    std::vector<std::string> m_Performance;
};

struct ModeSelection
{
    bool nextEnabled = false;
    std::vector<std::string> lines; // appended to the mode status box, in order
};

// "User": all mode flags off.
ModeSelection SelectUserMode(TestModeFlags& flags);
// "Advanced" with the typed text. `setManufacturingVariable` sets KWX_PROLIFERATING in the
// process and answers whether that worked. A wrong or empty code leaves the flags alone.
ModeSelection SelectAdvancedMode(const std::string& typed, AccessMatch match, TestModeFlags& flags,
                                 bool (*setManufacturingVariable)());

constexpr int kPageCount = 16;
constexpr int kPageMode = 0, kPageSelect = 1, kPageCalibrate = 2, kPageReadEncoder = 3,
              kPageCalibrationDetails = 4, kPageEncoderTest = 5, kPageCycleAmps = 6,
              kPageTestForces = 7, kPageTestFriction = 8, kPageTestCapstan = 9, kPageBoxTest = 10,
              kPageServoloop = 11, kPageSummary = 12, kPageDownload = 13, kPageRma = 14,
              kPagePerformance = 15;

const char* PageTitle(int page);
// The icon file of a page's tab in the pictures folder (resource_folder.h), or null for none.
const char* PageIconFile(int page);

// Pages after "Mode" of the full tab set of a mode, in tab order.
std::vector<int> TabSetPages(const TestModeFlags& flags);
// Pages inserted after "Select" once a device is selected (none in performance mode).
std::vector<int> PagesAfterSelect(const TestModeFlags& flags);
// Whether a mode's tab set carries icons (the performance set does not).
bool TabSetHasIcons(const TestModeFlags& flags);

bool NextEnabledAt(int index, int tabCount);
bool BackEnabledAt(int index);

} // namespace testapp
