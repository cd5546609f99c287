/*
 * Checks the two readers of the test limits: one finds values by section and key, the other by
 * position among the lines that hold "=". The LimitFiles fixture gives each of its tests a fresh
 * directory, where a test leaves the files missing or writes an edited one, runs a loader and
 * compares the record, the status and the problems. The keyed loader starts from an empty record,
 * so nothing of the caller's values remains; the positional one keeps the old value of a field it
 * refuses. Status 1 means the file was read, 0 that it had too few positions, -1 that it could not
 * be read.
 */
#include "support/comma_locale.h"
#include "testapp/test_limits.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

// A working directory of its own per test; the limit files go to "Configuration Files" in it.
class LimitFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp() writes the final name over the X's, so this has to be a writable array and not
        // a pointer to a literal.
        char tmpl[] = "/tmp/velgrin-limits-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        // Only the root exists at this point. The folder itself is left for the loaders or Write()
        // to make, which lets the tests cover the case where it is missing.
        folder = root + "/" + kTestLimitsFolder;
    }
    void TearDown() override { fs::remove_all(root); }

    std::string Read(const std::string& name) const
    {
        // A missing file reads as an empty text, so a comparison with the expected text fails and
        // reports it.
        std::ifstream in(folder + "/" + name);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void Write(const std::string& name, const std::string& text) const
    {
        fs::create_directories(folder);
        // The stream is a temporary, closed at the end of the statement, so the text is on disk
        // before a loader opens the file. A second call replaces the earlier text.
        std::ofstream(folder + "/" + name) << text;
    }
    // The default text with one line replaced (1-based), or inserted before it.
    static std::string Edited(const std::string& text, int line, const std::string& with,
                              bool insert = false)
    {
        std::vector<std::string> lines = Lines(text);
        if (insert)
            lines.insert(lines.begin() + line - 1, with);
        else
            lines[static_cast<size_t>(line - 1)] = with;
        std::string out;
        for (const auto& l : lines)
            out += l + "\n";
        return out;
    }
    static std::vector<std::string> Lines(const std::string& text)
    {
        std::vector<std::string> lines;
        std::stringstream s(text);
        // getline() drops the line ends and gives no extra empty entry for the one that closes the
        // text, so the size is the number of lines.
        for (std::string l; std::getline(s, l);)
            lines.push_back(l);
        return lines;
    }

    std::string root;
    std::string folder;
};

// The limits the default texts hold, field by field, as the tables of the file format give
// them (not taken from the code that writes the files).
TestLimits TabrelDefaults()
{
    // Fields not set below are expected at zero, the "can fail" flags at false.
    // CalibrationWidthLimits is left out because it depends on the hardware revision; callers that
    // load with one put the table in themselves.
    TestLimits l{};
    l.encoderRange = {
        {{-11300, 11200}, {-16500, -100}, {-10000, 6300}, {400, 3600}, {1500, 3000}, {400, 3900}}};
    l.switchPressedTransitions = 3;
    l.presenceHeldTransitions = 3;
    l.amplifierEnabledTransitions = 3;
    l.forceVoltage = {{{-0.1f, 0.1f}, {-0.1f, 0.1f}, {-0.1f, 0.1f}}};
    l.frictionMaxVoltage = {0.9f, 0.9f, 0.9f};
    // The members are encoderChange, voltageIncrement and voltageChange, one group for each of the
    // three axes.
    l.friction = {{{250, 0.0001f, 0.15f}, {250, 0.0001f, 0.5f}, {250, 0.0001f, 0.15f}}};
    l.capstanMaxVoltage = {0.9f, 0.9f, 0.9f};
    // "Z axis encoder change = -0.0007": its leading integer is -0.
    l.capstan = {{{100, 0.4f, 0.0005f}, {100, 0.6f, -0.0007f}, {0, 0.5f, 0.0f}}};
    l.timeAtMaxVolts = 1000;
    l.boxStiffness = {1.0f, 1.0f, 1.0f};
    l.boxWallTransitions = 3;
    l.boxTicksAtMaxForce = 150;
    return l;
}

// Only the positional fields; the rest stay as they were (zero in a fresh record).
TestLimits MollikPositionalDefaults()
{
    // Force voltages, box stiffness, transition counts other than that of the box wall, and the
    // flags are not taken by the positional reader, so they are expected to keep what the caller
    // had.
    TestLimits l{};
    l.encoderRange = {
        {{-2350, 2238}, {-3750, -100}, {-450, 2200}, {250, 3800}, {2895, 3800}, {600, 3500}}};
    l.frictionMaxVoltage = {0.5f, 0.5f, 0.5f};
    l.friction = {{{150, 0.0001f, 0.25f}, {150, 0.0001f, 0.25f}, {150, 0.0001f, 0.25f}}};
    l.capstanMaxVoltage = {0.5f, 0.5f, 0.5f};
    l.capstan = {{{100, 0.2f, 0.0001f}, {100, 0.35f, -0.0005f}, {100, 0.3f, -0.0005f}}};
    l.timeAtMaxVolts = 1000;
    l.boxWallTransitions = 3;
    return l;
}

// Lower and upper limit of the eleven widths as read from the "Calibration test - Rev 7" section,
// in the order of CalibrationWidthLimits.
const std::array<std::array<int32_t, 2>, 11> kWidthsRev7 = {{{980, 1320},
                                                             {1455, 1720},
                                                             {1880, 2220},
                                                             {3955, 4245},
                                                             {3480, 3820},
                                                             {980, 1220},
                                                             {1355, 1570},
                                                             {1705, 1970},
                                                             {2655, 2920},
                                                             {2280, 2550},
                                                             {830, 1370}}};
// The plain "Calibration test" section fills only the entries 1, 6 and 10; the others are expected
// to read 0.
const std::array<std::array<int32_t, 2>, 11> kWidthsOther = {{{0, 0},
                                                              {1230, 1447},
                                                              {0, 0},
                                                              {0, 0},
                                                              {0, 0},
                                                              {0, 0},
                                                              {1179, 1382},
                                                              {0, 0},
                                                              {0, 0},
                                                              {0, 0},
                                                              {654, 892}}};

// `a` is the loaded record and `e` the expected one. EXPECT is used throughout so that one run
// shows each field that differs. A field added to TestLimits has to be added here too, or no test
// will notice its value.
void ExpectLimits(const TestLimits& a, const TestLimits& e)
{
    EXPECT_EQ(a.encoderRange, e.encoderRange);
    EXPECT_EQ(a.switchPressedTransitions, e.switchPressedTransitions);
    EXPECT_EQ(a.presenceHeldTransitions, e.presenceHeldTransitions);
    EXPECT_EQ(a.encoderTestsCanFail, e.encoderTestsCanFail);
    EXPECT_EQ(a.amplifierEnabledTransitions, e.amplifierEnabledTransitions);
    EXPECT_EQ(a.amplifierTestCanFail, e.amplifierTestCanFail);
    EXPECT_EQ(a.forceVoltage, e.forceVoltage);
    EXPECT_EQ(a.forceTestsCanFail, e.forceTestsCanFail);
    EXPECT_EQ(a.frictionMaxVoltage, e.frictionMaxVoltage);
    // The index is streamed into the message to tell which axis differs. Floats are compared
    // exactly, so a parsed "0.15" has to give the same float as the literal 0.15f.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(a.friction[i].encoderChange, e.friction[i].encoderChange) << i;
        EXPECT_EQ(a.friction[i].voltageIncrement, e.friction[i].voltageIncrement) << i;
        EXPECT_EQ(a.friction[i].voltageChange, e.friction[i].voltageChange) << i;
        EXPECT_EQ(a.capstan[i].encoderChange, e.capstan[i].encoderChange) << i;
        EXPECT_EQ(a.capstan[i].moveVoltage, e.capstan[i].moveVoltage) << i;
        EXPECT_EQ(a.capstan[i].moveDamping, e.capstan[i].moveDamping) << i;
    }
    EXPECT_EQ(a.frictionTestsCanFail, e.frictionTestsCanFail);
    EXPECT_EQ(a.capstanMaxVoltage, e.capstanMaxVoltage);
    EXPECT_EQ(a.timeAtMaxVolts, e.timeAtMaxVolts);
    EXPECT_EQ(a.capstanTestsCanFail, e.capstanTestsCanFail);
    EXPECT_EQ(a.boxStiffness, e.boxStiffness);
    EXPECT_EQ(a.boxWallTransitions, e.boxWallTransitions);
    EXPECT_EQ(a.boxTicksAtMaxForce, e.boxTicksAtMaxForce);
    EXPECT_EQ(a.boxTestCanFail, e.boxTestCanFail);
    EXPECT_EQ(a.CalibrationWidthLimits, e.CalibrationWidthLimits);
}

} // namespace

TEST_F(LimitFiles, MissingFilesAreWrittenWithTheDefaultTextsAndReadBack)
{
    TestLimits tabrel{};
    // With no file present, the loader first writes the default text and then reads it back, so
    // this one call covers both the writer and the parser.
    LimitsLoadResult t = loadTestLimits(tabrel, 7, folder);
    EXPECT_EQ(t.status, 1);
    // The streamed part is evaluated only when the check fails, which means there is at least one
    // problem and front() is valid.
    EXPECT_TRUE(t.problems.empty()) << t.problems.front();
    TestLimits expected = TabrelDefaults();
    expected.CalibrationWidthLimits = kWidthsRev7;
    ExpectLimits(tabrel, expected);

    TestLimits mollik{};
    LimitsLoadResult m = loadPositionalTestLimits(mollik, folder);
    EXPECT_EQ(m.status, 1);
    EXPECT_TRUE(m.problems.empty()) << m.problems.front();
    ExpectLimits(mollik, MollikPositionalDefaults());

    // The files on disk, line for line where the layout says where things are.
    std::vector<std::string> tl = Lines(Read(kTabrelConfigFile));
    std::vector<std::string> ml = Lines(Read(kMollikConfigFile));
    // ASSERT and not EXPECT, because the table below indexes into both lists by line number.
    ASSERT_EQ(tl.size(), 182u);
    ASSERT_EQ(ml.size(), 104u);
    EXPECT_EQ(Read(kTabrelConfigFile), defaultTabrelConfigText());
    EXPECT_EQ(Read(kMollikConfigFile), defaultMollikConfigText());
    // Spot checks by 1-based line number. They fix the layout itself, which comparing the files
    // with the default text functions could not do if file and function changed together.
    struct Line
    {
        const std::vector<std::string>& file;
        int number;
        const char* text;
    } lines[] = {
        {tl, 1, "; Manufacturing configuration data for Tabrel models"},
        {ml, 1, "; Manufacturing configuration data for Mollik models"},
        {tl, 2, ""},
        {tl, 3, "[Encoder tests]"},
        {tl, 5, "    X axis range start = -11300"},
        {ml, 5, "    X axis range start = -2350"},
        {tl, 29, "[Amplifier test]"},
        {tl, 35, "[Force tests]"},
        {tl, 48, "[Friction tests]"},
        {tl, 67, "[Capstan tests]"},
        {tl, 82, "    Z axis encoder change = -0.0007"},
        {tl, 88, "[Box test]"},
        {tl, 100, "    Test can fail = 0"},
        {tl, 101, ""},
        {tl, 102, "[Calibration test]"},
        {tl, 131, "[Calibration test - Rev 7]"},
        {tl, 160,
         "; For reference, the actual flag and gap width limits used by the driver "
         "are provided below"},
        {tl, 180, ";           Gap  2     2423    2732"},
        {tl, 182, "[General]"},
        {ml, 102, "[General]"},
        {ml, 104, "    Allow Mollik units only = 1"},
    };
    for (const auto& l : lines)
        EXPECT_EQ(l.file[static_cast<size_t>(l.number - 1)], l.text) << "line " << l.number;
    for (int i = 1; i < 101; ++i) // the shared part differs only in line 1 and the values
        EXPECT_TRUE(tl[i].find('=') != std::string::npos || tl[i] == ml[i]) << "line " << i + 1;
    // The positional reader counts just these lines and needs 55 of them, at positions 0 to 54;
    // four more follow. A new default line with "=" before the last needed one would shift the
    // values after it.
    size_t withEquals = 0;
    for (const auto& l : ml)
        withEquals += l.find('=') != std::string::npos;
    EXPECT_EQ(withEquals, 59u);
}

TEST_F(LimitFiles, TheCalibrationSectionFollowsTheHardwareRevision)
{
    struct Case
    {
        int revision;
        // The cases lie on both sides of each border: 1 and 8 take the plain section, 2 and 7 the
        // Rev 7 one. Negative and large revisions take the plain one too.
        bool rev7;
    } cases[] = {{-11, false}, {0, false}, {1, false}, {2, true},
                 {5, true},    {7, true},  {8, false}, {190, false}};
    for (const auto& c : cases)
    {
        // The first turn writes the file and the later ones read it again. The fresh record keeps
        // the widths of one revision from passing for those of the next.
        TestLimits l{};
        loadTestLimits(l, c.revision, folder);
        EXPECT_EQ(l.CalibrationWidthLimits, c.rev7 ? kWidthsRev7 : kWidthsOther)
            << "revision " << c.revision;
        EXPECT_STREQ(calibrationSectionForRevision(c.revision),
                     c.rev7 ? "Calibration test - Rev 7" : "Calibration test");
    }
}

TEST_F(LimitFiles, AnExistingFileIsReadAsEditedAndNeverRewritten)
{
    // Edited by hand: a note after a value, a comment holding "=", names in other case, a
    // bool of 5, a missing bool, a value that is no number, a real with a unit after it.
    const std::string text = "[encoder TESTS]\n"
                             "; X axis range start = 999 (old jig)\n"
                             "    x axis range start = -11000 ; new jig, see log\n"
                             "    X axis range end = 11100\n"
                             "    Tests can fail = 5\n"
                             "    Switch pressed transitions = three\n"
                             "[Force tests]\n"
                             "    X axis minimum force voltage =   -0.25 V\n"
                             "    X axis maximum force voltage = 1,5\n"
                             "    Y axis maximum force voltage = nan\n"
                             "    Z axis maximum force voltage = .5e1x\n"
                             "[Box test]\n"
                             "    Box wall transitions = 4\n"
                             "    Test can fail = 0\n";
    Write(kTabrelConfigFile, text);
    TestLimits l{};
    l.timeAtMaxVolts = 123; // rebuilt from zero
    LimitsLoadResult r = loadTestLimits(l, 7, folder);
    // Compared with the exact text written above, so even a changed space or a key filled in by
    // the loader would fail.
    EXPECT_EQ(Read(kTabrelConfigFile), text);
    EXPECT_EQ(r.status, 1);

    // Section and key match whatever their case, the commented line with 999 is skipped, and the
    // note after the number is ignored.
    EXPECT_EQ(l.encoderRange[0][0], -11000);
    EXPECT_EQ(l.encoderRange[0][1], 11100);
    EXPECT_EQ(l.encoderRange[1][0], 0); // missing key
    EXPECT_TRUE(l.encoderTestsCanFail); // 5 is not 0
    EXPECT_EQ(l.switchPressedTransitions, 0);
    // A real is taken from its leading number, so the unit after it does no harm.
    EXPECT_EQ(l.forceVoltage[0][0], -0.25f);
    EXPECT_EQ(l.forceVoltage[0][1], 1.0f); // the leading number of "1,5"
    EXPECT_EQ(l.forceVoltage[1][1], 0.0f);
    // ".5e1x" is read up to the x, and .5e1 is 5.
    EXPECT_EQ(l.forceVoltage[2][1], 5.0f);
    EXPECT_EQ(l.boxWallTransitions, 4);
    EXPECT_FALSE(l.boxTestCanFail);
    // Missing "can fail" keys read true; everything else missing reads 0.
    EXPECT_TRUE(l.amplifierTestCanFail);
    EXPECT_TRUE(l.forceTestsCanFail);
    EXPECT_TRUE(l.frictionTestsCanFail);
    EXPECT_TRUE(l.capstanTestsCanFail);
    EXPECT_EQ(l.timeAtMaxVolts, 0);
    // The file has no calibration section at all, which gives zeros and no problem entry.
    EXPECT_EQ(l.CalibrationWidthLimits, (std::array<std::array<int32_t, 2>, 11>{}));

    // The refused values, each named with its line.
    ASSERT_EQ(r.problems.size(), 2u);
    EXPECT_EQ(r.problems[0], "TabrelConfig.dat line 6: \"    Switch pressed transitions = "
                             "three\" is not a number; the limit reads 0");
    EXPECT_NE(r.problems[1].find("line 10: \"    Y axis maximum force voltage = nan\""),
              std::string::npos)
        << r.problems[1];
}

TEST_F(LimitFiles, RealValuesAreCutAtTheBufferOfTheProfileCall)
{
    // The value is converted from the 127 characters a 128-character buffer holds: with one
    // zero more, the exponent's digit falls off.
    Write(kTabrelConfigFile, "[Box test]\n"
                             "    X axis box stiffness = 1." +
                                 std::string(123, '0') + "e5\n");
    TestLimits l{};
    loadTestLimits(l, 0, folder);
    // "1." and 123 zeros and "e5" make 2 + 123 + 2 = 127 characters, so the value just fits and
    // keeps its exponent.
    EXPECT_EQ(l.boxStiffness[0], 1e5f);
    Write(kTabrelConfigFile, "[Box test]\n"
                             "    X axis box stiffness = 1." +
                                 std::string(124, '0') + "e5\n");
    loadTestLimits(l, 0, folder);
    // Now it is 128 characters, the 5 is cut off, and the number before the bare "e" is 1.
    EXPECT_EQ(l.boxStiffness[0], 1.0f);
}

TEST(PositionalValue, TheWholeTextBetweenTheFirstTwoEqualsSignsMustBeANumber)
{
    // `i` and `f` are what the integer and the real parser should return for the same line;
    // nullopt means refused. The integer parser also refuses a decimal point or exponent where the
    // value is whole: "1e3" is 1000 for the real parser only. 2147483648 is one more than an
    // int32_t can hold, so just the real parser takes it.
    struct Case
    {
        const char* line;
        std::optional<int32_t> i;
        std::optional<float> f;
    } cases[] = {
        {"    X axis range start = -2350", -2350, -2350.0f},
        {"X=+150", 150, 150.0f},
        {"    X axis voltage change = 0.25", std::nullopt, 0.25f},
        {"    Z axis encoder change = -0.0007", std::nullopt, -0.0007f},
        {"    X axis encoder change = 150 ; a note", std::nullopt, std::nullopt},
        {"    a = 5 = b", 5, 5.0f},
        {"    a = = 5", std::nullopt, std::nullopt},
        {"    a =", std::nullopt, std::nullopt},
        {"    a = 1e3", std::nullopt, 1000.0f},
        {"    a = 1.", std::nullopt, 1.0f},
        {"    a = .5", std::nullopt, 0.5f},
        {"    a = 0x10", std::nullopt, std::nullopt},
        {"    a = inf", std::nullopt, std::nullopt},
        {"    a = nan", std::nullopt, std::nullopt},
        {"    a = 1e39", std::nullopt, std::nullopt}, // beyond a float
        {"    a = 2147483647", 2147483647, 2147483647.0f},
        {"    a = 2147483648", std::nullopt, 2147483648.0f},
        {"    a = 99999999999999999999999", std::nullopt, 1e23f},
        {"    a = 1,5", std::nullopt, std::nullopt},
        {"    a = 1 5", std::nullopt, std::nullopt},
        {"no equals sign 5", std::nullopt, std::nullopt},
        {"; Allow (0 = Pirrow units may be used, 1 = Mollik units must be used)", std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases)
    {
        // Both parsers get the line as it stands in the file, key included, and find the text
        // between the equals signs themselves.
        EXPECT_EQ(parseConfigInt(c.line), c.i) << c.line;
        EXPECT_EQ(parseConfigFloat(c.line), c.f) << c.line;
    }
}

TEST_F(LimitFiles, ACommentWithEqualsMovesEveryLaterPosition)
{
    // Above the first key line: position 0 is now the comment, each field its neighbour's.
    Write(kMollikConfigFile,
          Edited(defaultMollikConfigText(), 4, "; range start = lowest count", true));
    TestLimits l{};
    // A value that neither file holds, so it can only remain if the loader left the field alone.
    l.encoderRange[0][0] = 77;
    LimitsLoadResult r = loadPositionalTestLimits(l, folder);
    // The file still has enough positions, so the load succeeds. The reader does not compare the
    // keys with the fields; a shift shows only where a value does not fit its field's type.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(l.encoderRange[0][0], 77); // refused: "lowest count" is no number
    // Position 1 now meets the line that was position 0, and so on through the file: the end of
    // the X range takes its old start.
    EXPECT_EQ(l.encoderRange[0][1], -2350);
    EXPECT_EQ(l.encoderRange[1][0], 2238);
    EXPECT_EQ(l.frictionMaxVoltage[0], 0.0f); // "Tests can fail = 0" of [Force tests]
    EXPECT_EQ(l.timeAtMaxVolts, 100);         // the Z axis encoder change
    EXPECT_EQ(l.boxWallTransitions, 0);       // "1.0" of a stiffness is no count: refused
    // The comment, and the six encoder changes and the wall transitions that now meet reals.
    ASSERT_EQ(r.problems.size(), 8u);
    // The message gives the line found and the name of the limit expected at that position, which
    // is how a shift can be recognised.
    EXPECT_EQ(r.problems[0], "MollikConfig.dat line 4: \"; range start = lowest count\" is not "
                             "a number for \"X axis range start\"; the limit keeps its value");
}

TEST_F(LimitFiles, APositionalValueWithANoteIsRefusedWithItsLine)
{
    // Line 52 is "X axis encoder change" of [Friction tests] (position 26).
    std::string text = defaultMollikConfigText();
    // Guards the line number used below: if the default layout moves, the test stops here and does
    // not edit some other line.
    ASSERT_EQ(Lines(text)[51], "    X axis encoder change = 150");
    Write(kMollikConfigFile, Edited(text, 52, "    X axis encoder change = 175 ; rebuilt arm"));
    TestLimits l{};
    // Differs from both the default 150 and the edited 175, so a kept value cannot be taken for a
    // read one.
    l.friction[0].encoderChange = 140;
    LimitsLoadResult r = loadPositionalTestLimits(l, folder);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(l.friction[0].encoderChange, 140);
    // The note holds no "=", so the positions stay as they were and the field after the refused
    // one is read as usual.
    EXPECT_EQ(l.friction[1].encoderChange, 150);
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_NE(r.problems[0].find("line 52: \"    X axis encoder change = 175 ; rebuilt arm\""),
              std::string::npos)
        << r.problems[0];
}

TEST_F(LimitFiles, AShortPositionalFileLeavesEveryFieldAlone)
{
    // Cut after the line of position 53: 54 lines with "=", 55 are needed.
    std::vector<std::string> lines = Lines(defaultMollikConfigText());
    std::string text;
    int equals = 0;
    for (const auto& line : lines)
    {
        // The count goes up only for lines with "=", and the loop ends at the 55th before adding
        // it. The text therefore keeps 54 of them, with the headings and comments in between.
        if (line.find('=') != std::string::npos && ++equals > 54)
            break;
        text += line + "\n";
    }
    Write(kMollikConfigFile, text);
    // Starting from a filled record with values unlike those in the file shows that nothing is
    // taken over before the count is known to be enough.
    TestLimits l = TabrelDefaults();
    LimitsLoadResult r = loadPositionalTestLimits(l, folder);
    EXPECT_EQ(r.status, 0);
    ExpectLimits(l, TabrelDefaults());
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0], "MollikConfig.dat holds 54 lines with \"=\" where 55 are needed; "
                             "no limit was taken from it");

    // One more line and it is read.
    Write(kMollikConfigFile, text + "    Box wall transitions = 6\n");
    r = loadPositionalTestLimits(l, folder);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(l.boxWallTransitions, 6);
}

TEST_F(LimitFiles, AFolderThatCannotBeMadeLeavesMissingKeyValuesAndSaysSo)
{
    // A regular file where the folder should be: nothing can be created under it, even as root.
    std::ofstream(folder) << "not a folder";
    // The record starts with values of its own, which the keyed loader has to clear even when it
    // can read nothing.
    TestLimits tabrel = MollikPositionalDefaults();
    LimitsLoadResult t = loadTestLimits(tabrel, 7, folder);
    EXPECT_EQ(t.status, -1);
    EXPECT_EQ(t.problems.size(), 2u); // the default could not be written, nor the file read
    TestLimits missing{};
    // The same result as for a file without a single key: numbers are 0 and the "can fail" flags
    // are true.
    missing.encoderTestsCanFail = missing.amplifierTestCanFail = missing.forceTestsCanFail =
        missing.frictionTestsCanFail = missing.capstanTestsCanFail = missing.boxTestCanFail = true;
    ExpectLimits(tabrel, missing);

    TestLimits mollik = TabrelDefaults();
    LimitsLoadResult m = loadPositionalTestLimits(mollik, folder);
    EXPECT_EQ(m.status, -1);
    EXPECT_FALSE(m.problems.empty());
    // The positional loader, in contrast, returns with the caller's values untouched.
    ExpectLimits(mollik, TabrelDefaults());
}

TEST_F(LimitFiles, ADeletedFileIsWrittenAgainAtTheNextLoad)
{
    TestLimits l{};
    // These two calls only create the folder and the files, so that there is something to delete.
    loadTestLimits(l, 3, folder);
    loadPositionalTestLimits(l, folder);
    fs::remove(folder + "/" + kTabrelConfigFile);
    fs::remove(folder + "/" + kMollikConfigFile);
    loadTestLimits(l, 3, folder);
    loadPositionalTestLimits(l, folder);
    EXPECT_EQ(Read(kTabrelConfigFile), defaultTabrelConfigText());
    EXPECT_EQ(Read(kMollikConfigFile), defaultMollikConfigText());
    // Masking with perms::all leaves the nine permission bits, which have to be 0644: writable by
    // the owner and readable by the others.
    EXPECT_EQ(fs::status(folder + "/" + kTabrelConfigFile).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
}

TEST_F(LimitFiles, NumbersUseADecimalPointWhateverTheLocale)
{
    // Has to stay alive to the end of the test, since the loads below are meant to run under this
    // locale.
    CommaLocale comma;
    if (!comma.active)
        GTEST_SKIP() << "no locale with a decimal comma installed (scripts/install-deps adds "
                        "de_DE.UTF-8)";
    TestLimits tabrel{};
    // No file exists yet, so the default text is both written and parsed under the comma locale,
    // and the values must come out as in the first test.
    LimitsLoadResult t = loadTestLimits(tabrel, 7, folder);
    EXPECT_TRUE(t.problems.empty());
    TestLimits expected = TabrelDefaults();
    expected.CalibrationWidthLimits = kWidthsRev7;
    ExpectLimits(tabrel, expected);

    TestLimits mollik{};
    EXPECT_EQ(loadPositionalTestLimits(mollik, folder).status, 1);
    ExpectLimits(mollik, MollikPositionalDefaults());
    EXPECT_EQ(parseConfigFloat("a = 0,25"), std::nullopt); // the locale's comma is no point
    // The two parsers differ here: this one takes the number in front of the comma, which is 0,
    // while the strict one above refuses the text as a whole.
    EXPECT_EQ(leadingConfigFloat("0,25"), 0.0f);
}
