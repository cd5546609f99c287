/*
 * Builds the plain-text test report and stores it as a new file. formatTestReport walks the
 * results section by section and feeds a ReportWriter, which collects the text and, from the marks
 * that count, the overall verdict. Which sections appear depends on the device's model, gimbal and
 * hardware revision. writeTestReport makes the folder, claims an unused file name, then formats,
 * writes, syncs and closes; an error after the file exists removes it again. The time text is made
 * once and used in both the file name and the report.
 */
#include "testapp/test_report.h"

#include "platform/clock.h"
#include "platform/cnumber.h"
#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

namespace
{

// Items end in blanks up to this column, so that their marks line up.
constexpr size_t kMarkColumn = 56;
// A middle dot in UTF-8: two bytes but one column, which is why widths are taken from Columns and
// not from size().
constexpr char kBullet[] = "\xC2\xB7";
constexpr size_t kMaxNamePart = 64;

// Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a multi-byte character
// adds one. Combining or double-width characters are not treated specially.
size_t Columns(std::string_view s)
{
    size_t n = 0;
    for (char c : s)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++n;
    return n;
}

// An item's text with the width it would have if every number filled exactly its field:
// the blanks after it are counted from that width, so a wider number pushes the mark right.
class Item
{
public:
    explicit Item(std::string_view text = {}) { Text(text); }
    Item& Text(std::string_view text)
    {
        text_.append(text);
        columns_ += Columns(text);
        return *this;
    }
    // Adds the nominal width and not the real one. An 8-character number in a 6-wide field still
    // counts as 6, so the mark on that line lands 2 columns further right.
    Item& Field(const std::string& formatted, size_t width)
    {
        text_.append(formatted);
        columns_ += width;
        return *this;
    }
    std::string Padded() const
    {
        std::string s = text_;
        // The check also guards the unsigned subtraction, which would wrap to a huge count for an
        // item beyond column 56.
        if (columns_ < kMarkColumn)
            s.append(kMarkColumn - columns_, ' ');
        return s;
    }

private:
    std::string text_;
    size_t columns_ = 0;
};

std::string B(std::string_view indent, std::string_view text)
{
    std::string s(indent);
    s.append(kBullet).append(" ").append(text);
    return s;
}

class ReportWriter
{
public:
    void Line(std::string_view line)
    {
        text.append(line);
        text.push_back('\n');
    }
    void Heading(std::string_view word) { Line(Item(word).Padded() + "PASS/FAIL"); }
    // `counts`: the mark enters the overall status.
    void Mark(std::string_view itemText, bool pass, bool counts)
    {
        text.append(itemText).append(passFailMark(pass)).push_back('\n');
        if (counts && !pass)
            overall = false;
    }
    void Padded(const Item& item, bool pass, bool counts) { Mark(item.Padded(), pass, counts); }
    // For items lined up by tab characters. No width is computed, so the number of tabs has to be
    // picked by hand for each text.
    void Tabbed(std::string_view itemText, int tabs, bool pass, bool counts)
    {
        std::string s(itemText);
        s.append(static_cast<size_t>(tabs), '\t');
        Mark(s, pass, counts);
    }

    std::string text;
    bool overall = true;
};

std::string Number(const char* format, long long v)
{
    return platform::FormatCString(format, v);
}

std::string Real(const char* format, double v)
{
    return platform::FormatCString(format, v);
}

// Takes the printed, 1-based number. The result is 17 columns wide: 8 blanks, bullet, blank, "Axis
// ", one digit and the colon.
Item AxisItem(int n)
{
    return Item(B("        ", "Axis ")).Field(std::to_string(n), 1).Text(":");
}

Item NotMeasured(int n)
{
    return AxisItem(n).Text(" not measured");
}

// `axis` indexes the results while `n` is the number printed; gimbal axis 3 is shown as Axis 1. A
// measured line is nominally 48 columns wide, so 8 blanks precede the mark.
Item EncoderRangeItem(const TestResults& r, int axis, int n)
{
    if (!encoderMeasured(r, axis))
        return NotMeasured(n);
    // Widened to long long to match the %lld formats and to take the difference in that type. For
    // -1200 and 3400 the range printed is 4600.
    long long lo = r.encoderMin[axis];
    long long hi = r.encoderMax[axis];
    return AxisItem(n)
        .Text(" ")
        .Field(Number("%6lld", lo), 6)
        .Text(" to ")
        .Field(Number("%6lld", hi), 6)
        .Text(" (range ")
        .Field(Number("%5lld", hi - lo), 5)
        .Text(")");
}

// Works like EncoderRangeItem. The line is nominally 55 columns wide, leaving a single blank
// before the mark, so longer wording here would push the marks out of line.
Item ForceRangeItem(const TestResults& r, int motor, int n)
{
    if (!forceMeasured(r, motor))
        return NotMeasured(n);
    float lo = r.forceMin[motor];
    float hi = r.forceMax[motor];
    return AxisItem(n)
        .Text(" ")
        .Field(Real("%6.3f", lo), 6)
        .Text(" N to ")
        .Field(Real("%6.3f", hi), 6)
        .Text(" N (range ")
        .Field(Real("%6.3f", static_cast<double>(hi - lo)), 6)
        .Text(" N)");
}

const char* InterfaceText(int32_t cardType)
{
    switch (cardType)
    {
    case 1:
    case 2:
        return "Parallel port";
    case 3:
        return "1394 port";
    case 5:
        return "LAN port";
    default:
        return "Unknown";
    }
}

// Shows the stored bits as an unsigned number: -1 prints as 4294967295.
std::string Unsigned(int32_t v)
{
    return std::to_string(static_cast<uint32_t>(v));
}

} // namespace

// The exact text "Unavailable" stands for a serial number that was not read; only then is the
// typed one used. An empty serialNumber is returned as it is. The report body and the file name
// both go through here, so they agree.
std::string reportSerial(const TestReportDevice& device)
{
    return device.serialNumber == "Unavailable" ? device.typedSerialNumber : device.serialNumber;
}

std::string reportTimeText(const platform::LocalTime& t)
{
    static const char* const kMonths[] = {"January",   "February", "March",    "April",
                                          "May",       "June",     "July",     "August",
                                          "September", "October",  "November", "December"};
    // Checked before indexing, so a month outside 1..12 gives "Unknown" and no read past the
    // table.
    const char* month = t.month >= 1 && t.month <= 12 ? kMonths[t.month - 1] : "Unknown";
    // Hours 0 and 12 both become 12: 0 prints as 12 with AM, 12 as 12 with PM, and 13 as 01 with
    // PM. The text uses dashes where a clock would have colons, and it goes into the file name
    // unchanged.
    int hour12 = t.hour % 12 == 0 ? 12 : t.hour % 12;
    return platform::FormatCString("%s-%02d-%04d  %02d-%02d-%02d-%s", month, t.day, t.year, hour12,
                                   t.minute, t.second, t.hour < 12 ? "AM" : "PM");
}

// Drops control characters, tabs and line breaks among them, so a name or serial number stays on
// its own report line. Other bytes pass through, including the rest of UTF-8.
std::string reportText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        auto c = static_cast<unsigned char>(text[i]);
        // Compared as unsigned char; with a signed char, the bytes of multi-byte characters would
        // be negative and be dropped as controls.
        if (c < 0x20 || c == 0x7F)
            continue;
        // U+0080..U+009F, the C1 controls, in UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F)
        {
            // Skips the second byte of the pair as well. C2 85 vanishes whole, while C2 B7, the
            // bullet, fails the range test and is kept.
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(c));
    }
    return out;
}

// Works byte by byte, so a two-byte UTF-8 character becomes two underscores, and a slash cannot
// add a folder level. At most 64 bytes are kept, and empty input stays empty.
std::string reportFileNamePart(std::string_view text)
{
    std::string out;
    for (char c : text)
    {
        if (out.size() == kMaxNamePart)
            break;
        bool safe = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '_' || c == '.';
        out.push_back(safe ? c : '_');
    }
    return out;
}

TestReportText formatTestReport(const TestReportDevice& device, const TestResults& r,
                                std::string_view timeText)
{
    ReportWriter w;
    const int32_t model = device.ModelType;
    // Controls whether the automatic encoder, switch and force sections are printed, and also
    // whether the box test counts.
    const bool automatic = model == 3 || model == 5;
    const bool gimbal = device.hasGimbal;

    w.Line("");
    w.Line("VELGRIN TEST REPORT");
    w.Line("");
    w.Line("\tVELGRIN device tested:\t\t\t\t" + reportText(device.deviceName));
    w.Line("\tSerial Number:\t\t\t\t\t" + reportText(reportSerial(device)));
    w.Line("\tOperator's name:\t\t\t\t\t" + reportText(device.operatorName));
    w.Line("\tTest Date amd Time:\t\t\t\t" + std::string(timeText));

    w.Line("");
    w.Line("CONFIGURATION");
    w.Line("");
    w.Line("\tModel:\t\t\t\t\t\t" + reportText(device.modelText));
    w.Line(std::string("\tInterface:\t\t\t\t\t") + InterfaceText(device.CardType));
    w.Line("\tPort number:\t\t\t\t\t" + Unsigned(device.EPPDevice));
    w.Line("\tChannel number:\t\t\t\t\t" + Unsigned(device.Channel));
    if (model == 4)
        w.Line("\tPinch Option:\t\t\t\t\t" + Unsigned(device.Extra6DOFOption));

    w.Line("");
    w.Heading("CALIBRATION");
    // Printed for information: with `counts` false, a failed calibration does not change the
    // overall status. The same goes for the encoder count ranges below.
    w.Padded(Item(B("    ", "Device can be calibrated successfully")), r.calibrationPass, false);
    w.Line("");

    if (automatic)
    {
        w.Line("AUTOMATIC INSPECTION: ");
        w.Heading("ENCODERS");
        w.Line(B("    ", "Base encoder count ranges:"));
        for (int axis = 0; axis < 3; ++axis)
            w.Padded(EncoderRangeItem(r, axis, axis + 1), r.encoderRangePass[axis], false);
        if (gimbal)
        {
            w.Line(B("", "Stylus/gimbal encoder count ranges:"));
            // axis - 2 restarts the numbering, so result indexes 3, 4 and 5 print as Axis 1, 2 and
            // 3.
            for (int axis = 3; axis < 6; ++axis)
                w.Padded(EncoderRangeItem(r, axis, axis - 2), r.encoderRangePass[axis], false);
        }
    }

    w.Line("MANUAL INSPECTION: ");
    w.Heading("ENCODERS");
    const int encoders = gimbal ? 6 : 3;
    bool encodersPass = true;
    for (int axis = 0; axis < encoders; ++axis)
    {
        if (axis == 3)
            w.Line(B("", "Stylus/gimbal encoder count ranges:"));
        w.Tabbed(B("        ", "Axis " + std::to_string(axis % 3 + 1) + ":"), 5,
                 r.encoderManualPass[axis], true);
        encodersPass = encodersPass && r.encoderManualPass[axis];
    }
    // The summary mark cannot change the verdict by itself, since any axis that failed has already
    // cleared it in the loop.
    w.Tabbed(B("", "All encoders appear to read correctly"), 3, encodersPass, true);
    w.Line("");

    if (gimbal)
    {
        struct SwitchItem
        {
            const char* text;
            int index;
        };
        // Model 5 fills all three places, so one more switch for it needs a larger array. Each
        // entry carries its own result index because the position in the list differs from it by
        // model.
        SwitchItem items[3] = {{"Stylus switch functions properly", kSwitchStylus}};
        int count = 1;
        if (model == 3)
            items[count++] = {"Presence switch functions properly", kSwitchPresence};
        if (model == 5)
        {
            items[count++] = {"Extra switch functions properly", kSwitchExtra};
            items[count++] = {"Inkwell switch functions properly", kSwitchInkwell};
        }
        if (automatic)
        {
            w.Line("AUTOMATIC INSPECTION: ");
            w.Line("SWITCHES: ");
            for (int i = 0; i < count; ++i)
                w.Padded(Item(B("    ", items[i].text)), r.switchPass[items[i].index], true);
        }
        w.Line("MANUAL INSPECTION: ");
        w.Line("SWITCHES: ");
        bool switchesPass = true;
        for (int i = 0; i < count; ++i)
        {
            bool pass = r.switchManualPass[items[i].index];
            w.Padded(Item(B("    ", items[i].text)), pass, true);
            switchesPass = switchesPass && pass;
        }
        w.Tabbed(B("", "All switches appear to read correctly"), 3, switchesPass, true);
        w.Line("");
    }

    if (model == 3)
    {
        // Revisions 2 to 7 print one line per flag or gap from flagGapLines; other revisions print
        // one line per axis from axisFlagLines.
        const bool detailed = device.hardwareRevision >= 2 && device.hardwareRevision <= 7;
        // Per axis, the range of flagGapLines it owns: X 0..4, Y 5..9, Z 10.
        const int first[3] = {0, 5, 10};
        const int last[3] = {5, 10, 11};
        w.Line("OPTICAL SWITCHES AND FLAG/GAP WIDTHS: ");
        for (int a = 0; a < 3; ++a)
        {
            w.Line(B("    ", "Axis " + std::to_string(a) + " : Flag and gap widths"));
            w.Line("                    MIN  VALUE    MAX");
            if (detailed)
            {
                for (int i = first[a]; i < last[a]; ++i)
                    w.Mark(device.flagGapLines[i].text, device.flagGapLines[i].pass, true);
            }
            else
            {
                w.Mark(device.axisFlagLines[a].text, device.axisFlagLines[a].pass, true);
                w.Line("");
            }
        }
        w.Line("");
    }

    w.Line("AMPLIFIERS: ");
    w.Padded(Item(B("", "Amplifiers can cycle successfully without faults")), r.amplifierPass,
             true);
    w.Line("");

    if (automatic)
    {
        w.Line("AUTOMATIC INSPECTION: ");
        w.Line("FORCES: ");
        w.Line(B("    ", "Motors:"));
        for (int motor = 0; motor < 3; ++motor)
            w.Padded(ForceRangeItem(r, motor, motor + 1), r.forcePass[motor], true);
    }
    w.Line("MANUAL INSPECTION: ");
    w.Line("FORCES: ");
    w.Line(B("    ", "Motors:"));
    // Model 4 reads six entries of forceManualPass; entries 3 to 5 are printed as Axis 1 to 3
    // again.
    const int motors = model == 4 ? 6 : 3;
    bool motorsPass = true;
    for (int motor = 0; motor < motors; ++motor)
    {
        w.Tabbed(B("        ", "Axis " + std::to_string(motor % 3 + 1) + ":"), 5,
                 r.forceManualPass[motor], true);
        motorsPass = motorsPass && r.forceManualPass[motor];
    }
    w.Padded(Item(B("    ", "All motors appear to operate correctly")), motorsPass, true);
    w.Line("");

    if (model == 5)
    {
        w.Line("AUTOMATIC INSPECTION: ");
        w.Line("FRICTION: ");
        w.Line(B("    ", "Axis encoder count changes:"));
        bool frictionPass = true;
        for (int axis = 0; axis < 3; ++axis)
        {
            // Only the text depends on whether a measurement was made. The mark still comes from
            // frictionPass and counts towards the verdict; the capstan section below does the
            // same.
            Item item = NotMeasured(axis + 1);
            if (r.frictionMeasured)
                item = AxisItem(axis + 1)
                           .Text(" ")
                           .Field(Number("%3lld", r.frictionEncoderChange[axis]), 3)
                           .Text(" (voltage change: ")
                           .Field(Real("%6.3f", r.frictionVoltageChange[axis]), 6)
                           .Text(" v)");
            w.Padded(item, r.frictionPass[axis], true);
            frictionPass = frictionPass && r.frictionPass[axis];
        }
        w.Padded(Item(B("    ", "All axes appear to have acceptable friction")), frictionPass,
                 true);
        w.Line("");

        w.Line("AUTOMATIC INSPECTION: ");
        w.Line("CAPSTANS: ");
        w.Line(B("    ", "Axis encoder count changes:"));
        bool capstanPass = true;
        for (int axis = 0; axis < 3; ++axis)
        {
            Item item = NotMeasured(axis + 1);
            if (r.capstanMeasured)
                item = AxisItem(axis + 1).Text(" ").Field(
                    Number("%3lld", r.capstanEncoderChange[axis]), 3);
            w.Padded(item, r.capstanPass[axis], true);
            capstanPass = capstanPass && r.capstanPass[axis];
        }
        w.Padded(Item(B("    ", "All axes appear to be tensioned properly")), capstanPass, true);
        w.Line("");
    }

    w.Line("BOX TEST: ");
    // Counts only for models 3 and 5. On other models a failed box test is shown but leaves the
    // overall status alone.
    w.Padded(Item(B("    ", "All walls of the box can be penetrated")), r.boxPass, automatic);
    w.Line("");

    // Read after the last counted mark. The line that prints it passes `counts` as false, so
    // showing the verdict does not alter it.
    const bool overall = w.overall;
    w.Line("OVERALL STATUS: ");
    w.Padded(Item(B("    ", "All tests succeed")), overall, false);
    w.Line("");
    w.Line("COMMENTS: ");
    w.Line("    Enter any additional comments below");
    return TestReportText{std::move(w.text), overall};
}

// An empty result means that the documents folder is unknown. writeTestReport checks for that
// first and reports it as a folder failure.
std::string testReportFolder()
{
    std::string documents = platform::CommonDocumentsFolder();
    if (documents.empty())
        return {};
    return documents + "/Bravik/Test_Reports";
}

namespace
{

// Loops because write may accept only part of the data; the pointer and remaining size move on by
// what was taken. On false, errno holds the cause for the caller.
bool WriteAll(int fd, const std::string& text)
{
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0)
    {
        ssize_t n = ::write(fd, p, left);
        // Interrupted by a signal before anything was written, so the same bytes are tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
        {
            // A return of 0 does not set errno, so the caller would otherwise see a stale or zero
            // value and could take the failure for success.
            if (n == 0)
                errno = EIO;
            return false;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Creates a file that did not exist, trying "<base>.txt", "<base>_2.txt", ... so that an
// earlier report is never replaced; never follows a link planted under the name.
int CreateNewFile(const std::string& base, std::string& path, int& error)
{
    // Tries at most 100 names, ending with "_100". If all are taken, `error` is left at EEXIST and
    // `path` at the last name tried.
    for (int n = 1; n <= 100; ++n)
    {
        path = base + (n == 1 ? std::string() : "_" + std::to_string(n)) + ".txt";
        // O_EXCL makes the check for an existing file and its creation one step, so two writers
        // cannot both claim the same name. The umask may narrow the 0644 mode.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0)
            return fd;
        error = errno;
        // Another name helps only against a name that is taken; any other error ends the search at
        // once.
        if (error != EEXIST)
            return -1;
    }
    return -1;
}

} // namespace

TestReportOutcome writeTestReport(const TestReportDevice& device, const TestResults& results,
                                  const std::string& folder, const platform::LocalTime& now)
{
    TestReportOutcome outcome;
    const std::string timeText = reportTimeText(now);

    // The error_code overloads make file system errors show up as false returns and not as
    // exceptions. The final is_directory call confirms the folder after a creation.
    std::error_code ec;
    if (folder.empty() ||
        (!std::filesystem::is_directory(folder, ec) &&
         !std::filesystem::create_directories(folder, ec)) ||
        !std::filesystem::is_directory(folder, ec))
    {
        outcome.message = "Could not create the test report in path!";
        return outcome;
    }

    const std::string base =
        folder + "/Test_Report_" + reportFileNamePart(reportSerial(device)) + "_" + timeText;
    std::string path;
    int error = 0;
    int fd = CreateNewFile(base, path, error);
    if (fd < 0)
    {
        outcome.message =
            "Could not create the test report file : " + path + " (" + std::strerror(error) + ")";
        return outcome;
    }

    TestReportText report = formatTestReport(device, results, timeText);
    // Reset because CreateNewFile may have left EEXIST here after skipping a used name, which
    // would turn a good write into a failure.
    error = 0;
    // fsync brings out disk errors that write may not report while the data is still cached. It is
    // skipped when the write itself failed.
    if (!WriteAll(fd, report.text) || ::fsync(fd) != 0)
        error = errno;
    // close runs in every case so the descriptor is not leaked, but its error is kept only if no
    // earlier one exists, so the message names the first cause.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    if (error != 0)
    {
        // A report cut short is worse than none: the operator would trust its verdict.
        ::unlink(path.c_str());
        // Uses the saved `error`, because unlink may have changed errno by now.
        outcome.message =
            "Could not write the test report file : " + path + " (" + std::strerror(error) + ")";
        return outcome;
    }

    // Set only after write, fsync and close have all succeeded. overallPass is the verdict on the
    // device, separate from `written`: a failing device still gives a written report.
    outcome.written = true;
    outcome.overallPass = report.overallPass;
    outcome.fileName = path;
    outcome.message = "Successfully generated a test report file : " + path;
    return outcome;
}

TestReportOutcome writeTestReport(const TestReportDevice& device, const TestResults& results)
{
    // Reads the clock once and passes it on; the other overload takes folder and time from its
    // caller.
    return writeTestReport(device, results, testReportFolder(), platform::GetLocalTime());
}

const char* testStatusText(bool overallPass)
{
    return overallPass ? "PASS" : "FAIL";
}

const char* testStatusStyleSheet(bool overallPass)
{
    return overallPass ? "* { background-color: rgb(0,200,0) }"
                       : "* { background-color: rgb(200,150,150) }";
}
