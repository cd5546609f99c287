#pragma once
// The manufacturing test report: a text file "Test_Report_<serial>_<time>.txt" in the folder
// Bravik/Test_Reports of the common documents folder, built from the TestResults record and
// the device's identity and configuration, with the overall verdict the Summary tab shows.
// GUI thread only.
#include "testapp/test_results.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform
{
struct LocalTime;
}

// One flag or gap line as the calibration details page prepares it for the report, with its
// PASS flag. The text carries its own padding.
struct FlagGapLine
{
    std::string text;
    bool pass = false;
};

// What the report reads besides TestResults; the window fills it from the device combo, the
// selected device record, the line edits and the library.
struct TestReportDevice
{
    std::string deviceName;        // current text of the device combo
    std::string serialNumber;      // get_hardware_serial_number
    std::string typedSerialNumber; // hardwareSerial_lineedit, used when the device knows none
    std::string operatorName;      // lineEdit_name
    std::string modelText;         // get_velgrin_model_type
    int32_t ModelType = 0;         // of the selected device record
    int32_t CardType = 0;
    int32_t EPPDevice = 0;
    int32_t Channel = 0;
    int32_t Extra6DOFOption = 0;
    bool hasGimbal = false; // velgrin_check_for_gimbal != 0
    int hardwareRevision = 0;
    // Hardware revisions 2 to 7: X flags 1..3, X gaps 1..2, Y flags 1..3, Y gaps 1..2, Z flag 1
    // (the order of CalibrationWidthLimits).
    std::array<FlagGapLine, 11> flagGapLines;
    // Other revisions: one line per axis X, Y, Z.
    std::array<FlagGapLine, 3> axisFlagLines;
};

// The serial the report uses: the device's, or the typed one when the device answers
// "Unavailable".
std::string reportSerial(const TestReportDevice& device);

// "MMMM-dd-yyyy  hh-mm-ss-AP" in English, 12-hour clock: "March-07-2026  01-05-09-PM".
std::string reportTimeText(const platform::LocalTime& time);

// Texts typed by the operator or reported by the device, made fit for the report: control
// characters removed. And for the file name: only letters, digits, '-', '_' and '.' kept,
// every other byte turned into '_', at most 64 characters.
std::string reportText(std::string_view text);
std::string reportFileNamePart(std::string_view text);

struct TestReportText
{
    std::string text;
    bool overallPass = false;
};

// The report's lines and the overall status, without touching a file.
TestReportText formatTestReport(const TestReportDevice& device, const TestResults& results,
                                std::string_view timeText);

// Bravik/Test_Reports in the common documents folder; empty when there is no documents folder.
std::string testReportFolder();

struct TestReportOutcome
{
    bool written = false;
    bool overallPass = false;
    std::string fileName; // full path of the report written
    // For summary_text_browser: "Successfully generated a test report file : <path>", or what
    // went wrong.
    std::string message;
};

// Writes a new report into `folder` (created with the folders above it when missing) named by
// `now`; a report written earlier, even in the same second, is never replaced. When `written`
// is false nothing is left in the folder and test_result_status keeps its text and style.
TestReportOutcome writeTestReport(const TestReportDevice& device, const TestResults& results,
                                  const std::string& folder, const platform::LocalTime& now);
// The same into testReportFolder() at the local time now.
TestReportOutcome writeTestReport(const TestReportDevice& device, const TestResults& results);

// test_result_status after a report: "PASS" on green or "FAIL" on pink.
const char* testStatusText(bool overallPass);
const char* testStatusStyleSheet(bool overallPass);
