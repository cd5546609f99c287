// The test modes: what each access code does to the flags and says to the operator, the tab
// set of each mode, and the installation's access codes kept as salted hashes.
#include "testapp/test_modes.h"

#include "config/access_code.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace
{

using testapp::AccessMatch;
using testapp::TestModeFlags;

// Passed as setEnv so that a case picks the outcome of setting the variable without touching the
// environment of the test process. True leads to "Entering Manufacturing mode!", false to the line
// saying that KWX_PROLIFERATING could not be set.
bool SetWorks()
{
    return true;
}
bool SetFails()
{
    return false;
}

TEST(TestModes, AdvancedModeSelection)
{
    struct Case
    {
        const char* name;
        // Text and match are given separately, so no hashing takes part in this test. The last two
        // cases both carry AccessMatch::None: the typed text alone separates the prompt for a
        // password from "Password incorrect".
        std::string typed;
        AccessMatch match;
        TestModeFlags before;
        bool (*setEnv)();
        // A refused environment setting still leaves Next enabled and the manufacturing flag set;
        // the operator just reads a different last line.
        bool next;
        std::vector<std::string> lines;
        TestModeFlags after;
    };
    const char* ok = "Password correct..click next to continue..";
    const TestModeFlags none{};
    // Performance mode has the manufacturing flag set as well, the same state password P gives
    // from cleared flags. As a starting state it shows that code A leaves performance on and that
    // empty input changes nothing.
    const TestModeFlags performance{true, false, true};
    const Case cases[] = {
        {"code A",
         "a",
         AccessMatch::ManufacturingCode,
         none,
         SetWorks,
         true,
         {ok, "Manufacturing mode initialized", "Entering Manufacturing mode!"},
         {true, false, false}},
        {"code A, environment refuses",
         "a",
         AccessMatch::ManufacturingCode,
         none,
         SetFails,
         true,
         {ok, "Manufacturing mode initialized", "Could not set KWX_PROLIFERATING variable."},
         {true, false, false}},
        {"code B",
         "b",
         AccessMatch::EncoderCheckCode,
         none,
         SetWorks,
         true,
         {ok, "Manufacturing & Encoder test mode initialized"},
         {true, true, false}},
        {"password P",
         "p",
         AccessMatch::PerformancePassword,
         none,
         SetWorks,
         true,
         {ok, "Caution: This is God Mode!"},
         {true, false, true}},
        {"code A after P keeps performance",
         "a",
         AccessMatch::ManufacturingCode,
         performance,
         SetWorks,
         true,
         {ok, "Manufacturing mode initialized", "Entering Manufacturing mode!"},
         {true, false, true}},
        {"empty",
         "",
         AccessMatch::None,
         performance,
         SetWorks,
         false,
         {"Please enter password and press return to continue.."},
         performance},
        {"wrong",
         "x",
         AccessMatch::None,
         {true, true, false},
         SetWorks,
         false,
         {"Password incorrect..try again."},
         {true, true, false}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TestModeFlags flags = c.before;
        // The flags are changed in place, so each case works on its own copy of before; the
        // operator's lines and the Next state come back in the return value.
        const auto s = testapp::SelectAdvancedMode(c.typed, c.match, flags, c.setEnv);
        EXPECT_EQ(s.nextEnabled, c.next);
        EXPECT_EQ(s.lines, c.lines);
        EXPECT_EQ(flags.manufacturingMode, c.after.manufacturingMode);
        EXPECT_EQ(flags.encoderCheckMode, c.after.encoderCheckMode);
        EXPECT_EQ(flags.performanceMode, c.after.performanceMode);
    }
    // User mode has to clear what an earlier code left behind, so this starts with two flags set.
    TestModeFlags flags = performance;
    const auto user = testapp::SelectUserMode(flags);
    EXPECT_TRUE(user.nextEnabled);
    EXPECT_EQ(user.lines, std::vector<std::string>{"Press 'next' to continue in user mode."});
    EXPECT_FALSE(flags.manufacturingMode || flags.encoderCheckMode || flags.performanceMode);
}

// Turns page numbers into titles in the same order, so the comparisons below check both which tabs
// a mode has and their sequence.
std::vector<std::string> Titles(const std::vector<int>& pages)
{
    std::vector<std::string> t;
    for (int p : pages)
        t.push_back(testapp::PageTitle(p));
    return t;
}

TEST(TestModes, TabSetsPerMode)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(Titles(testapp::TabSetPages({})),
              (V{"Select", "Calibrate", "Read Encoder", "Cycle Amps", "Test Forces", "Box Test",
                 "Servoloop"}));
    const V manufacturing{"Select",     "Calibrate",   "Read Encoder",  "Calibration Details",
                          "Cycle Amps", "Test Forces", "Test Friction", "Test Capstan",
                          "Box Test",   "Servoloop",   "Summary"};
    EXPECT_EQ(Titles(testapp::TabSetPages({true, false, false})), manufacturing);
    V withEncoder = manufacturing;
    // Position 4 follows Select (0), Calibrate (1), Read Encoder (2) and Calibration Details (3),
    // so "Encoder Test" lands just before "Cycle Amps" and eleven tabs become twelve.
    withEncoder.insert(withEncoder.begin() + 4, "Encoder Test");
    EXPECT_EQ(Titles(testapp::TabSetPages({true, true, false})), withEncoder);
    // The performance flag wins over the manufacturing flag, which is set here too: three tabs are
    // left instead of eleven.
    EXPECT_EQ(Titles(testapp::TabSetPages({true, false, true})),
              (V{"Select", "Calibrate", "Performance Testing"}));
    EXPECT_TRUE(testapp::PagesAfterSelect({true, true, true}).empty());
    EXPECT_FALSE(testapp::TabSetHasIcons({true, false, true}));
    // Every page number of a set is ascending, so inserting each at its number gives the order.
    for (TestModeFlags f : {TestModeFlags{}, TestModeFlags{true, true, false}})
    {
        const auto pages = testapp::TabSetPages(f);
        EXPECT_TRUE(std::is_sorted(pages.begin(), pages.end()));
    }
}

TEST(TestModes, NextAndBackAtTheEnds)
{
    struct Case
    {
        // The index counts from 0, so 7 of 8 is the last tab. Index 1 of 2 is last as well, yet
        // must keep Next enabled.
        int index, count;
        bool next, back;
    };
    const Case cases[] = {
        {0, 2, true, false}, // Mode with Select after it
        {1, 2, true, true},  // Select is never the end: the tabs after it come on entry
        {7, 8, false, true}, // the last of the user set
        {6, 8, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(testapp::NextEnabledAt(c.index, c.count), c.next);
        EXPECT_EQ(testapp::BackEnabledAt(c.index), c.back);
    }
}

testapp::AccessCodes Codes(const std::string& text)
{
    InstallationSettings settings;
    std::string error;
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. After a failed
    // parse the codes are still built, from whatever the settings then hold.
    EXPECT_TRUE(ParseInstallationSettings(text, "test", settings, error)) << error;
    return testapp::AccessCodes::FromSettings(settings);
}

// Plain codes appear only in the calls; the settings text built from the result carries the hash,
// so Match has to work from that.
std::string Hash(const std::string& code)
{
    return HashAccessCode(code, 20);
}

TEST(AccessCodes, CodesMatchTheirHashesOnly)
{
    // The text also exercises the parser: a comment line, "=" with and without spaces, and a
    // repeated key. Both performance passwords must work, so the second value may not replace the
    // first.
    const auto codes = Codes("# test codes\ntestapp.manufacturing_code = " + Hash("bench-a") +
                             "\ntestapp.encoder_check_code=" + Hash("bench-b") +
                             "\ntestapp.performance_password = " + Hash("bench-p!") +
                             "\ntestapp.performance_password = " + Hash("second-p") + "\n");
    EXPECT_EQ(codes.Match("bench-a"), AccessMatch::ManufacturingCode);
    EXPECT_EQ(codes.Match("bench-b"), AccessMatch::EncoderCheckCode);
    EXPECT_EQ(codes.Match("bench-p!"), AccessMatch::PerformancePassword);
    EXPECT_EQ(codes.Match("second-p"), AccessMatch::PerformancePassword);
    // Near misses: nothing typed, another letter case, a trailing space, two valid codes joined,
    // and a password without its final "!". Input is neither trimmed nor matched in part.
    for (const char* wrong : {"", "bench-A", "bench-a ", "bench-bbench-a", "bench-p"})
        EXPECT_EQ(codes.Match(wrong), AccessMatch::None) << wrong;
}

TEST(AccessCodes, AMissingKeyOpensNoMode)
{
    const auto codes = Codes("testapp.manufacturing_code = " + Hash("bench-a") + "\n");
    EXPECT_EQ(codes.Match("bench-a"), AccessMatch::ManufacturingCode);
    EXPECT_EQ(codes.Match("anything"), AccessMatch::None);
    // With no settings at all even a code that was valid above matches nothing.
    EXPECT_EQ(testapp::AccessCodes::FromSettings({}).Match("bench-a"), AccessMatch::None);
}

TEST(AccessCodes, TheShippedSettingsHoldOnlyHashes)
{
    InstallationSettings settings;
    std::string error;
    // ASSERT, since after a failed read the loop below would only report missing keys and hide the
    // error text.
    ASSERT_TRUE(ReadInstallationSettings(
        std::string(VELGRIN_TEST_DATA_DIR) + "/../../config/installation.conf.in", settings, error))
        << error;
    for (const char* key : {testapp::kManufacturingCodeSetting, testapp::kEncoderCheckCodeSetting,
                            testapp::kPerformancePasswordSetting})
    {
        const auto values = settings.Values(key);
        // Exactly one value per key; stopping here also keeps values[0] below from reading an
        // empty list.
        ASSERT_EQ(values.size(), 1u) << key;
        // rfind with position 0 can match only at the start, so this is a prefix test. The rest of
        // the value is not examined.
        EXPECT_EQ(values[0].rfind("pbkdf2-sha224$", 0), 0u) << key;
    }
}

} // namespace
