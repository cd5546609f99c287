/*
 * Checks the wording, overall status and file handling of the test report. Small builders give a
 * device and a set of results in which everything passed; a test then changes the one thing it is
 * about and hands both to formatTestReport, or to writeTestReport when files matter.
 * formatTestReport takes the time as ready text and writeTestReport a fixed time, so the output
 * can be compared exactly. File tests run in a temporary tree that is made and removed for each
 * test. The tests that change the file-size limit, a signal handler or the locale must put them
 * back, because these belong to the whole process.
 */
#include "testapp/test_report.h"

#include "platform/clock.h"
#include "platform/cnumber.h"

#include <gtest/gtest.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// Binary mode keeps the bytes as stored for the exact comparisons. A file that cannot be opened
// gives an empty string, so a missing expected report shows up as a text difference, not as a read
// error.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sorted because directory_iterator promises no order, while callers compare the list with a fixed
// one. Links and folders are listed as well as files.
std::vector<std::string> Names(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The lines the calibration details page prepares for the report.
FlagGapLine Flag(int index, int min, int width, int max, bool pass)
{
    // The numbers are printed as min, width, max in fields of six: Flag(0, 980, 1100, 1320, true)
    // gives "Flag 0   980  1100  1320" after the bullet. The bullet is two bytes in UTF-8 but one
    // column on screen.
    return {platform::FormatCString("    \xC2\xB7     Flag %d%6d%6d%6d", index, min, width, max) +
                std::string(22, ' '),
            pass};
}
FlagGapLine Gap(int index, int min, int width, int max, bool pass)
{
    // One space more than in Flag, because "Gap" is a letter shorter; both kinds of line then end
    // in the same column.
    return {platform::FormatCString("    \xC2\xB7     Gap %d%6d%6d%6d", index, min, width, max) +
                std::string(23, ' '),
            pass};
}
// There are no measurements to judge in this case, so the line fails whatever the caller passes.
FlagGapLine NotDetected(const char* what, int index)
{
    return {platform::FormatCString("    \xC2\xB7     %s %d not detected", what, index) +
                std::string(15, ' '),
            false};
}

// The common starting point: every pass mark is set, so a test that clears one knows what caused a
// changed status. The friction and capstan "measured" flags are not set here; tests that want
// those numbers printed set them.
TestResults AllPassed()
{
    TestResults r;
    r.calibrationPass = r.amplifierPass = r.boxPass = true;
    r.encoderRangePass.fill(true);
    r.encoderManualPass.fill(true);
    r.switchPass.fill(true);
    r.switchManualPass.fill(true);
    r.forcePass.fill(true);
    r.forceManualPass.fill(true);
    r.frictionPass.fill(true);
    r.capstanPass.fill(true);
    r.encoderMin = {-11412, -16533, -10051, 377, 1480, 391};
    r.encoderMax = {11254, -88, 6342, 3655, 3012, 3921};
    // Three axes have forces and the rest stay 0. Axis 1 runs from -1.25 to 1.5, a range of 2.75,
    // which the locale test looks for in the text.
    r.forceMin = {-1.25f, -0.5f, -2.0f, 0, 0, 0};
    r.forceMax = {1.5f, 0.75f, 2.125f, 0, 0, 0};
    return r;
}

// Both sets of flag lines are filled for any revision, so the choice between them is left to the
// report: revision 7 is judged by the eleven detailed lines, revision 8 by the three axis lines.
TestReportDevice Tabrel(int revision)
{
    TestReportDevice d;
    d.deviceName = "Default Tabrel";
    d.serialNumber = "TB-10422";
    d.operatorName = "Mara Voss";
    d.modelText = "Tabrel";
    d.ModelType = 3;
    d.CardType = 3;
    d.EPPDevice = 1;
    d.hasGimbal = true;
    d.hardwareRevision = revision;
    d.flagGapLines = {Flag(0, 980, 1100, 1320, true),  Flag(1, 1455, 1500, 1720, true),
                      Flag(2, 1880, 2000, 2220, true), Gap(0, 3955, 4100, 4245, true),
                      Gap(1, 3480, 3600, 3820, true),  Flag(0, 980, 1000, 1220, true),
                      Flag(1, 1355, 1400, 1570, true), Flag(2, 1705, 1800, 1970, true),
                      Gap(0, 2655, 2700, 2920, true),  Gap(1, 2280, 2300, 2550, true),
                      Flag(0, 830, 900, 1370, true)};
    d.axisFlagLines = {Flag(1, 1230, 1300, 1447, true), Flag(1, 1179, 1200, 1382, true),
                       Flag(0, 654, 700, 892, true)};
    return d;
}

// The device without a readable serial number: the typed one is there to replace "Unavailable". It
// also has the friction and capstan tests that count towards its status.
TestReportDevice Kestal()
{
    TestReportDevice d;
    d.deviceName = "Kestal bench 2";
    d.serialNumber = "Unavailable";
    d.typedSerialNumber = "KS 0007";
    d.operatorName = "Jo";
    d.modelText = "Kestal";
    d.ModelType = 5;
    d.CardType = 1;
    d.EPPDevice = 2;
    d.Channel = 1;
    d.hasGimbal = true;
    return d;
}

// hasGimbal is not set, and the status test below relies on this device being treated as one
// without a gimbal.
TestReportDevice Vantor6Dof()
{
    TestReportDevice d;
    d.deviceName = "Vantor 6DOF";
    d.serialNumber = "V6-331";
    d.operatorName = "Mara Voss";
    d.modelText = "Vantor 6DOF";
    d.ModelType = 4;
    d.CardType = 5;
    d.EPPDevice = 1;
    d.Extra6DOFOption = 2;
    return d;
}

class ReportFolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velgrin-report-XXXXXX";
        // mkdtemp writes the final name over the X's, so tmpl must be a writable array and not a
        // pointer to a literal. If it fails, the test body does not run.
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        // Only root exists at this point. Both levels below it are left for writeTestReport to
        // create.
        folder = root + "/Bravik/Test_Reports";
    }
    void TearDown() override { fs::remove_all(root); }
    std::string root;
    std::string folder;
    // Appears in names and texts as "March-07-2026  01-05-09-PM". The last two values, 250 and 6,
    // do not show there, so two reports written with this time compete for the same name.
    const platform::LocalTime now{2026, 3, 7, 13, 5, 9, 250, 6};
};

} // namespace

TEST(TestReport, PassFailMarks)
{
    // P and F both stand in the fifth column, so the marks line up although the failing one is two
    // characters longer.
    EXPECT_STREQ(passFailMark(true), "    P");
    EXPECT_STREQ(passFailMark(false), "  * F *");
    EXPECT_STREQ(testStatusText(true), "PASS");
    EXPECT_STREQ(testStatusText(false), "FAIL");
    EXPECT_STREQ(testStatusStyleSheet(true), "* { background-color: rgb(0,200,0) }");
    EXPECT_STREQ(testStatusStyleSheet(false), "* { background-color: rgb(200,150,150) }");
}

// The edges of the twelve-hour clock: hour 0 prints as 12 AM, hour 12 as 12 PM and hour 13 as 01
// PM. Day and hour keep two digits, and milliseconds are dropped, not rounded: 12:59:59 with 999
// stays 12-59-59.
TEST(TestReport, TimeTextOnTheTwelveHourClock)
{
    struct Case
    {
        platform::LocalTime time;
        const char* text;
    } cases[] = {
        {{2026, 3, 7, 13, 5, 9, 0, 6}, "March-07-2026  01-05-09-PM"},
        {{2026, 1, 31, 0, 0, 0, 0, 6}, "January-31-2026  12-00-00-AM"},
        {{2025, 12, 1, 12, 59, 59, 999, 1}, "December-01-2025  12-59-59-PM"},
        {{2024, 9, 15, 11, 30, 0, 0, 0}, "September-15-2024  11-30-00-AM"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(reportTimeText(c.time), c.text);
}

// Whole reports, compared byte for byte with files checked by hand against the layout.
TEST(TestReport, GoldenReports)
{
    TestResults kestal = AllPassed();
    kestal.calibrationPass = false; // written, but no part of the overall status
    kestal.switchManualPass[kSwitchInkwell] = false;
    kestal.frictionEncoderChange = {12, 7, 143};
    kestal.frictionVoltageChange = {0.125f, 0.2f, 0.0f};
    kestal.frictionPass = {true, true, false};
    // Zero is used as a reading here (the third friction voltage, the second capstan change), so a
    // separate flag, not the value, has to say that a test was done.
    kestal.frictionMeasured = true;
    kestal.capstanEncoderChange = {3, 0, 120};
    kestal.capstanPass = {true, true, false};
    kestal.capstanMeasured = true;

    TestResults vantor = AllPassed();
    vantor.boxPass = false; // not part of the overall status for this model
    vantor.forceManualPass[4] = true;
    resetTestResults(vantor); // another device was tested before
    // After the reset only the operator's marks and the amplifier are put back, and that is enough
    // for an overall pass on this model. The automatic force marks stay cleared, though one of
    // them fails a Tabrel in the status test below.
    vantor.encoderManualPass.fill(true);
    vantor.forceManualPass.fill(true);
    vantor.amplifierPass = true;

    // Freshly constructed results, with just the operator's encoder marks given. The overall
    // status must be false: a test that was not done does not count as passed.
    TestResults nothingMeasured;
    nothingMeasured.encoderManualPass.fill(true);
    TestReportDevice tabrel8 = Tabrel(8);
    tabrel8.axisFlagLines[2] = NotDetected("Flag", 0);

    struct Case
    {
        const char* file;
        TestReportDevice device;
        TestResults results;
        bool overall;
    } cases[] = {
        {"tabrel_rev7.txt", Tabrel(7), AllPassed(), true},
        {"tabrel_rev8_nothing_measured.txt", tabrel8, nothingMeasured, false},
        {"kestal.txt", Kestal(), kestal, false},
        {"vantor6dof.txt", Vantor6Dof(), vantor, true},
    };
    for (const auto& c : cases)
    {
        TestReportText report = formatTestReport(c.device, c.results, "March-07-2026  01-05-09-PM");
        EXPECT_EQ(report.text,
                  ReadFile(std::string(VELGRIN_TEST_DATA_DIR) + "/testapp/reports/" + c.file))
            << c.file;
        EXPECT_EQ(report.overallPass, c.overall) << c.file;
    }
}

// Each row breaks one thing in a report that otherwise passes. Calibration and the automatic
// encoder range are printed but do not decide the status. Other marks depend on the device: the
// box counts for a Tabrel but not for a Vantor 6DOF, the fourth motor the other way round, and
// friction for a Kestal but not for a Tabrel.
TEST(TestReport, OverallStatusCountsTheMarksThePartsName)
{
    struct Case
    {
        const char* what;
        TestReportDevice device;
        // A plain function pointer is enough because the lambdas capture nothing. They get the
        // device too, since the flag and gap marks are kept there and not in the results.
        void (*change)(TestResults&, TestReportDevice&);
        bool overall;
    } cases[] = {
        {"all pass", Tabrel(7), [](TestResults&, TestReportDevice&) {}, true},
        {"calibration", Tabrel(7),
         [](TestResults& r, TestReportDevice&) { r.calibrationPass = false; }, true},
        {"automatic encoder range", Tabrel(7),
         [](TestResults& r, TestReportDevice&) { r.encoderRangePass.fill(false); }, true},
        {"operator's encoder mark", Tabrel(7),
         [](TestResults& r, TestReportDevice&) { r.encoderManualPass[5] = false; }, false},
        {"gimbal encoder mark without gimbal", Vantor6Dof(),
         [](TestResults& r, TestReportDevice&) { r.encoderManualPass[5] = false; }, true},
        {"automatic switch", Tabrel(7),
         [](TestResults& r, TestReportDevice&) { r.switchPass[kSwitchPresence] = false; }, false},
        {"switch of another model", Tabrel(7),
         [](TestResults& r, TestReportDevice&)
         { r.switchPass[kSwitchInkwell] = r.switchManualPass[kSwitchExtra] = false; },
         true},
        {"switches without gimbal", Vantor6Dof(),
         [](TestResults& r, TestReportDevice&) { r.switchManualPass.fill(false); }, true},
        {"flag width", Tabrel(7),
         [](TestResults&, TestReportDevice& d) { d.flagGapLines[10].pass = false; }, false},
        {"axis flag of revision 8", Tabrel(8),
         [](TestResults&, TestReportDevice& d) { d.axisFlagLines[1].pass = false; }, false},
        {"unused detailed flag of revision 8", Tabrel(8),
         [](TestResults&, TestReportDevice& d) { d.flagGapLines[0].pass = false; }, true},
        {"amplifier", Vantor6Dof(),
         [](TestResults& r, TestReportDevice&) { r.amplifierPass = false; }, false},
        {"automatic force", Tabrel(7),
         [](TestResults& r, TestReportDevice&) { r.forcePass[2] = false; }, false},
        {"fourth motor on a 6-DOF device", Vantor6Dof(),
         [](TestResults& r, TestReportDevice&) { r.forceManualPass[3] = false; }, false},
        {"fourth motor on a Tabrel", Tabrel(7),
         [](TestResults& r, TestReportDevice&) { r.forceManualPass[3] = r.forcePass[3] = false; },
         true},
        {"friction", Kestal(), [](TestResults& r, TestReportDevice&) { r.frictionPass[1] = false; },
         false},
        {"friction of a Tabrel", Tabrel(7),
         [](TestResults& r, TestReportDevice&) { r.frictionPass.fill(false); }, true},
        {"capstan", Kestal(), [](TestResults& r, TestReportDevice&) { r.capstanPass[2] = false; },
         false},
        {"box, Tabrel", Tabrel(7), [](TestResults& r, TestReportDevice&) { r.boxPass = false; },
         false},
        {"box, Vantor 6DOF", Vantor6Dof(),
         [](TestResults& r, TestReportDevice&) { r.boxPass = false; }, true},
    };
    for (const auto& c : cases)
    {
        // Fresh results and a copy of the device for each row, so one row's change cannot reach
        // the next.
        TestResults r = AllPassed();
        TestReportDevice d = c.device;
        c.change(r, d);
        TestReportText report = formatTestReport(d, r, "t");
        EXPECT_EQ(report.overallPass, c.overall) << c.what;
        // The summary line is rebuilt here, 17 characters of text and 33 spaces before the mark,
        // to show that the printed status agrees with the returned one.
        const std::string last = std::string("All tests succeed") + std::string(33, ' ') +
                                 passFailMark(c.overall) + "\n";
        EXPECT_NE(report.text.find(last), std::string::npos) << c.what;
    }
}

TEST(TestReport, AWiderNumberPushesTheMarkRight)
{
    TestResults r = AllPassed();
    r.encoderMin[0] = -1234567; // seven characters in a field of six
    r.encoderMax[0] = 2000000;  // and a range of seven in a field of five
    std::string text = formatTestReport(Tabrel(7), r, "t").text;
    // The range is 2000000 - (-1234567) = 3234567. All digits are kept and the eight spaces before
    // the mark stay, so the line grows instead of losing part of a number.
    const std::string wide = "        \xC2\xB7 Axis 1: -1234567 to 2000000 (range 3234567)" +
                             std::string(8, ' ') + "    P\n";
    EXPECT_NE(text.find(wide), std::string::npos) << text;
    // The extremes a tracker starts with would overflow the range: they mean "not measured".
    r.encoderMin[1] = TestResults::kNoMin;
    r.encoderMax[1] = TestResults::kNoMax;
    text = formatTestReport(Tabrel(7), r, "t").text;
    // "not measured" plus 26 spaces is 38 characters, the same as numbers of six, six and five
    // characters with their fixed text and eight spaces, so the mark keeps its column. It is still
    // P, because the missing measurement does not change the operator's mark.
    EXPECT_NE(text.find("        \xC2\xB7 Axis 2: not measured" + std::string(26, ' ') + "    P"),
              std::string::npos)
        << text;
}

TEST(TestReport, ResetClearsTheMeasurementsOfThePreviousDevice)
{
    TestResults r = AllPassed();
    r.frictionMeasured = r.capstanMeasured = true;
    r.frictionEncoderChange = {41, 42, 43};
    resetTestResults(r);
    std::string text = formatTestReport(Kestal(), r, "t").text;
    // One leftover each from the encoder maximum and minimum, the forces and the friction change.
    // The Kestal texts and the time "t" contain none of these digits, so a hit can only come from
    // the old results.
    for (const char* number : {"11254", "-11412", "1.500", "41"})
        EXPECT_EQ(text.find(number), std::string::npos) << number;
    size_t notMeasured = 0;
    // Moving on by one character after a hit keeps find from returning the same place again; npos
    // ends the loop.
    for (size_t at = 0; (at = text.find("not measured", at)) != std::string::npos; ++at)
        ++notMeasured;
    EXPECT_EQ(notMeasured, 6u + 3 + 3 + 3);             // encoders, forces, friction, capstans
    EXPECT_EQ(text.find("    P\n"), std::string::npos); // and no flag survived
}

// reportText, for the report body, drops control characters, including the two-byte one written C2
// 85, and keeps other text such as the umlaut. reportFileNamePart is stricter and works byte by
// byte: anything outside its small set becomes "_", so the two-byte umlaut turns into two
// underscores.
TEST(TestReport, HostileTextsAreReducedToSafeCharacters)
{
    struct Case
    {
        const char* in;
        const char* text;
        const char* name;
    } cases[] = {
        {"TB-10422", "TB-10422", "TB-10422"},
        {"../../etc/passwd", "../../etc/passwd", ".._.._etc_passwd"},
        {"a\\b:c*d?e\"f<g>h|i", "a\\b:c*d?e\"f<g>h|i", "a_b_c_d_e_f_g_h_i"},
        {"line\nbreak\r\tand\x1b[31mred\x7f", "linebreakand[31mred", "line_break__and__31mred_"},
        {"M\xC3\xBCller \xC2\x85x", "M\xC3\xBCller x", "M__ller___x"},
        {"", "", ""},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(reportText(c.in), c.text) << c.in;
        EXPECT_EQ(reportFileNamePart(c.in), c.name) << c.in;
    }
    // A name part is cut at 64 characters, which keeps a long serial number from making a file
    // name the file system refuses.
    EXPECT_EQ(reportFileNamePart(std::string(300, 'S')), std::string(64, 'S'));
}

TEST_F(ReportFolder, WritesANewFileEachTimeAndNeverOutsideItsFolder)
{
    TestReportDevice d = Tabrel(7);
    d.serialNumber = "../../escape\n";
    // If the line break and tabs were kept, this name would print a second serial number line.
    // With them dropped it stays on the operator's line, as checked below.
    d.operatorName = "Mara\r\nSerial Number:\t\t\t\t\tFAKE";
    TestReportOutcome first = writeTestReport(d, AllPassed(), folder, now);
    ASSERT_TRUE(first.written) << first.message;
    EXPECT_TRUE(first.overallPass);
    // The slashes and the line break of the serial number each became "_". The last of these
    // stands next to the separator before the date, hence the double underscore.
    const std::string name = "Test_Report_.._.._escape__March-07-2026  01-05-09-PM.txt";
    EXPECT_EQ(first.fileName, folder + "/" + name);
    EXPECT_EQ(first.message, "Successfully generated a test report file : " + folder + "/" + name);
    const std::string text = ReadFile(first.fileName);
    EXPECT_NE(text.find("\tOperator's name:\t\t\t\t\tMaraSerial Number:FAKE\n"), std::string::npos);
    EXPECT_NE(text.find("\tSerial Number:\t\t\t\t\t../../escape\n"), std::string::npos);

    // The same second again, with a link planted under the next name: a third file, the
    // first untouched and nothing written through the link.
    const std::string outside = root + "/outside.txt";
    std::ofstream(outside) << "keep";
    fs::create_symlink(outside, folder + "/Test_Report_.._.._escape__March-07-2026  "
                                         "01-05-09-PM_2.txt");
    TestResults failing = AllPassed();
    // The second report gets another status, so its text differs from the first and an overwritten
    // file would be noticed.
    failing.boxPass = false;
    TestReportOutcome again = writeTestReport(d, failing, folder, now);
    ASSERT_TRUE(again.written) << again.message;
    EXPECT_FALSE(again.overallPass);
    EXPECT_EQ(again.fileName,
              folder + "/Test_Report_.._.._escape__March-07-2026  01-05-09-PM_3.txt");
    EXPECT_EQ(ReadFile(first.fileName), text);
    EXPECT_EQ(ReadFile(outside), "keep");
    // Two reports and the planted link.
    EXPECT_EQ(Names(folder).size(), 3u);
    // Nothing may appear beside the report tree except the file this test made itself.
    EXPECT_EQ(Names(root), (std::vector<std::string>{"Bravik", "outside.txt"}));
}

TEST_F(ReportFolder, TheTypedSerialStandsInForAnUnavailableOne)
{
    TestReportDevice d = Kestal(); // "Unavailable", typed "KS 0007"
    TestReportOutcome typed = writeTestReport(d, AllPassed(), folder, now);
    ASSERT_TRUE(typed.written);
    // The space becomes "_" in the file name but stays a space in the report text.
    EXPECT_EQ(fs::path(typed.fileName).filename(),
              "Test_Report_KS_0007_March-07-2026  01-05-09-PM.txt");
    EXPECT_NE(ReadFile(typed.fileName).find("\tSerial Number:\t\t\t\t\tKS 0007\n"),
              std::string::npos);

    // With no typed number either, the serial number is left empty instead of printing
    // "Unavailable". The name then has nothing between its two underscores.
    d.typedSerialNumber.clear();
    TestReportOutcome none = writeTestReport(d, AllPassed(), folder, now);
    ASSERT_TRUE(none.written);
    EXPECT_EQ(fs::path(none.fileName).filename(), "Test_Report__March-07-2026  01-05-09-PM.txt");
    EXPECT_NE(ReadFile(none.fileName).find("\tSerial Number:\t\t\t\t\t\n"), std::string::npos);
}

TEST_F(ReportFolder, AFolderThatCannotBeMadeIsReported)
{
    // The temporary stream is closed at the end of the statement, leaving a regular file where a
    // directory is needed, so creating the folder below it fails.
    std::ofstream(root + "/Bravik") << "a file where the folder should be";
    TestReportOutcome outcome = writeTestReport(Tabrel(7), AllPassed(), folder, now);
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(outcome.message, "Could not create the test report in path!");
    outcome = writeTestReport(Tabrel(7), AllPassed(), "", now);
    EXPECT_FALSE(outcome.written);
    EXPECT_EQ(outcome.message, "Could not create the test report in path!");
}

TEST_F(ReportFolder, AFailedWriteIsReportedAndLeavesNoFile)
{
    // A file-size limit below the report's size makes the write fail as a full disk would.
    struct rlimit old
    {
    };
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that can be
    // reported, so this has to come before the limit is lowered.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit goes down; with the hard limit untouched, the old value can be restored
    // without special rights.
    small.rlim_cur = 512;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    TestReportOutcome outcome = writeTestReport(Tabrel(7), AllPassed(), folder, now);
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and handler are both back before the checks, as the limit would also apply to test
    // output sent to a file.
    std::signal(SIGXFSZ, oldHandler);

    EXPECT_FALSE(outcome.written);
    // Only the start of the message is fixed; whatever follows the folder is left open.
    EXPECT_EQ(outcome.message.rfind("Could not write the test report file : " + folder, 0), 0u)
        << outcome.message;
    // The folder itself was created and stays, but the partly written file must be gone.
    EXPECT_TRUE(Names(folder).empty());
}

TEST_F(ReportFolder, TheReportUsesADecimalPointWhateverTheLocale)
{
    bool comma = false;
    // Two spellings of one locale, as systems differ in the name they accept. setlocale returns
    // null for an unknown name, and the decimal point is checked too, since without a comma the
    // test would prove nothing.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8"})
        if (std::setlocale(LC_ALL, name) && *std::localeconv()->decimal_point == ',')
        {
            comma = true;
            break;
        }
    if (!comma)
    {
        std::setlocale(LC_ALL, "C");
        GTEST_SKIP() << "no locale with a decimal comma installed (scripts/install-deps adds "
                        "de_DE.UTF-8)";
    }
    TestReportOutcome outcome = writeTestReport(Tabrel(7), AllPassed(), folder, now);
    // Back to "C" before the checks: the file was written under the comma locale, while the report
    // it is compared with below is formatted under "C". Equal texts show that the locale had no
    // influence.
    std::setlocale(LC_ALL, "C");
    ASSERT_TRUE(outcome.written);
    EXPECT_NE(ReadFile(outcome.fileName).find("Axis 1: -1.250 N to  1.500 N (range  2.750 N)"),
              std::string::npos);
    EXPECT_EQ(ReadFile(outcome.fileName),
              formatTestReport(Tabrel(7), AllPassed(), "March-07-2026  01-05-09-PM").text);
}
