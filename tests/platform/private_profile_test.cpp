/*
 * Checks the reader of INI-style profile text against the lookup rules of the Windows private
 * profile calls. Text becomes a ProfileFile through FromText, or from disk through Load. Find then
 * answers the raw entry with its value, line number and text as written, while ProfileString and
 * ProfileInt add a default and a size limit or number parsing. Most lookups and number forms sit
 * in tables, so one more rule is one more row.
 */
#include "platform/private_profile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <unistd.h>

using platform::ProfileFile;

namespace
{

// Edited by hand on another machine: CR LF line ends, odd case, blanks, a repeated section and
// key, comments that hold "=", a key line before any section.
const char* const kProfile = "stray = 1\r\n"
                             "; Limits = edited by hand\r\n"
                             "[Encoder Tests]\r\n"
                             "    X axis range start = -11300\r\n"
                             "\tx AXIS range END\t=\t11200   \r\n"
                             "; X axis range start = 5\r\n"
                             "    X axis range start = 42\r\n"
                             "    Tests can fail = 150 ; allowed while the jig is rebuilt\r\n"
                             "    no equals sign here\r\n"
                             "    Empty =\r\n"
                             "[ Friction tests ]\r\n"
                             "    X axis maximum voltage = 0.9\r\n"
                             "[encoder tests]\r\n"
                             "    Y axis range start = -16500\r\n";

} // namespace

TEST(PrivateProfile, FindsByNameAsTheWindowsCallsDo)
{
    ProfileFile p = ProfileFile::FromText(kProfile);
    struct Case
    {
        const char* section;
        const char* key;
        const char* value; // nullptr: missing
        int line;
    } cases[] = {
        {"Encoder tests", "X axis range start", "-11300", 4}, // first key line wins
        {"ENCODER TESTS", "x axis range start", "-11300", 4}, // names without case
        {"Encoder tests", "X axis range end", "11200", 5},    // blanks and tabs do not count
        {"  Encoder tests ", " X axis range end", "11200", 5},
        {"Encoder tests", "Tests can fail", "150 ; allowed while the jig is rebuilt", 8},
        {"Encoder tests", "Empty", "", 10},
        {"Friction tests", "X axis maximum voltage", "0.9", 12}, // "[ name ]" trimmed
        // The first section of a name is the only one searched.
        {"Encoder tests", "Y axis range start", nullptr, 0},
        {"Encoder tests", "no equals sign here", nullptr, 0},
        {"Encoder tests", "; X axis range start", nullptr, 0}, // comments are no key lines
        {"", "stray", nullptr, 0},                             // no section, no key
        {"Box test", "X axis range start", nullptr, 0},
    };
    for (const auto& c : cases)
    {
        auto entry = p.Find(c.section, c.key);
        if (c.value == nullptr)
        {
            EXPECT_FALSE(entry) << c.section << " / " << c.key;
            continue;
        }
        // Has to stop the test here, because the next lines dereference the result.
        ASSERT_TRUE(entry) << c.section << " / " << c.key;
        EXPECT_EQ(entry->value, c.value) << c.key;
        EXPECT_EQ(entry->line, c.line) << c.key;
    }
    auto entry = p.Find("encoder tests", "x axis range end");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->text, "\tx AXIS range END\t=\t11200   "); // as written, for messages
}

// Two layers are compared. LeadingProfileInt tells "no number" apart from zero by an empty
// optional; ProfileInt answers 0 for a key that is present without a number and keeps the default
// for a missing key.
TEST(PrivateProfile, IntegerIsTheLeadingNumberOfTheValue)
{
    constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    struct Case
    {
        const char* value;
        bool number;
        // Numbers outside 32 bits clamp to the nearer limit, so twenty nines give kMax. Rows with
        // no number hold 0, which is what ProfileInt then answers.
        int32_t expected;
    } cases[] = {
        {"3", true, 3},
        {"-11300", true, -11300},
        {"+7", true, 7},
        {"  12", true, 12},
        {"-0.0007", true, 0}, // the leading integer is "-0"
        {"150 ; a note", true, 150},
        {"1e3", true, 1},
        {"0x10", true, 0},
        {"2147483647", true, kMax},
        {"99999999999999999999", true, kMax},
        {"-2147483648", true, kMin},
        {"-99999999999999999999", true, kMin},
        {"", false, 0},
        {"abc", false, 0},
        {"- 5", false, 0},
        {"+", false, 0},
        {".5", false, 0},
    };
    for (const auto& c : cases)
    {
        auto v = platform::LeadingProfileInt(c.value);
        EXPECT_EQ(v.has_value(), c.number) << '"' << c.value << '"';
        if (v)
        {
            EXPECT_EQ(*v, c.expected) << '"' << c.value << '"';
        }

        ProfileFile p = ProfileFile::FromText(std::string("[s]\nk = ") + c.value + "\n");
        // The default 77 must not come back, since the key exists in each row: "abc" gives 0.
        // Capital S and K also show that names match without case.
        EXPECT_EQ(platform::ProfileInt(p, "S", "K", 77), c.expected) << '"' << c.value << '"';
    }
}

TEST(PrivateProfile, DefaultsWhenMissingAndBufferCut)
{
    ProfileFile p =
        ProfileFile::FromText("[s]\nshort = 0.15\nlong = " + std::string(200, '7') + "\n");
    EXPECT_EQ(platform::ProfileInt(p, "s", "missing", 1), 1);
    EXPECT_EQ(platform::ProfileInt(p, "t", "short", -4), -4);
    EXPECT_EQ(platform::ProfileString(p, "s", "missing", "", 128), "");
    EXPECT_EQ(platform::ProfileString(p, "s", "missing", "fallback", 128), "fallback");
    EXPECT_EQ(platform::ProfileString(p, "s", "short", "", 128), "0.15");
    // The size counts the terminating NUL as the Windows call does, so 128 leaves 127 of the 200
    // sevens, and 3 leaves "0." of "0.15".
    EXPECT_EQ(platform::ProfileString(p, "s", "long", "", 128), std::string(127, '7'));
    EXPECT_EQ(platform::ProfileString(p, "s", "short", "", 3), "0.");
    EXPECT_EQ(platform::ProfileString(p, "s", "short", "", 0), "");

    ProfileFile empty;
    EXPECT_EQ(platform::ProfileInt(empty, "s", "short", 9), 9);
    EXPECT_FALSE(ProfileFile::FromText("").Find("", ""));
}

TEST(PrivateProfile, LoadsAFileAndReportsOneThatCannotBeRead)
{
    // mkdtemp writes over the six X in place, so this has to be a writable array and not a pointer
    // to a literal.
    char tmpl[] = "/tmp/velgrin-profile-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    // The temporary stream closes at the end of this statement, so the content is on file before
    // Load opens it.
    std::ofstream(dir + "/limits.dat") << "[Box test]\n    Box wall transitions = 3\n";

    auto loaded = ProfileFile::Load(dir + "/limits.dat");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(platform::ProfileInt(*loaded, "box test", "box wall transitions", 0), 3);

    int error = 0;
    EXPECT_FALSE(ProfileFile::Load(dir + "/missing.dat", &error));
    EXPECT_EQ(error, ENOENT);
    // Cleared so that the ENOENT of the call before cannot stand in for an error that was not
    // reported.
    error = 0;
    EXPECT_FALSE(ProfileFile::Load(dir, &error)); // a directory opens but does not read
    EXPECT_EQ(error, EISDIR);
    std::filesystem::remove_all(dir);
}
