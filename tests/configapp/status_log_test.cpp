/*
 * Pins down how status lines are numbered, stamped and gathered, and which save format a file name
 * selects. Log returns the lines to show, and its second argument picks the mode: 0 stamps, 1
 * stamps and discards gathered text, 2 gathers silently, 3 flushes gathered text ahead of an
 * unstamped line. One log runs through the whole test, so each expectation depends on the calls
 * before it.
 */
#include "configapp/status_log.h"

#include <gtest/gtest.h>

using configapp::StatusBoxFormat;
using configapp::StatusLog;

namespace
{

platform::LocalTime At(int h, int m, int s, int ms)
{
    platform::LocalTime t{};
    t.hour = h;
    t.minute = m;
    t.second = s;
    t.millisecond = ms;
    return t;
}

} // namespace

TEST(StatusLog, CountsStampsGathersAndFlushes)
{
    StatusLog log;
    const auto t = At(14, 3, 9, 45);
    for (int i = 1; i <= 6; ++i)
        log.Log("x", 0, t);
    // Only the milliseconds are padded: 45 becomes 045, while 3 and 9 stay single digits.
    EXPECT_EQ(log.Log("seventh", 0, t), std::vector<std::string>{"7 - 14,3,9.045: seventh"});

    EXPECT_TRUE(log.Log("gathered ", 2, t).empty());
    EXPECT_TRUE(log.Log("text", 2, t).empty());
    EXPECT_EQ(log.Log("unstamped", 3, t), (std::vector<std::string>{"gathered text", "unstamped"}));
    EXPECT_EQ(log.Log("alone", 3, t), std::vector<std::string>{"alone"});
    EXPECT_EQ(log.LineCount(), 7) << "unstamped lines are not counted";

    log.Log("dropped", 2, t);
    EXPECT_EQ(log.Log("fresh", 1, At(0, 0, 0, 0)),
              std::vector<std::string>{"8 - 0,0,0.000: fresh"});
    EXPECT_TRUE(log.Pending().empty());
    EXPECT_EQ(log.Log("after", 3, t), std::vector<std::string>{"after"});
}

// In "box.txt.txt" the first ".txt" ends at 7 of 11 characters, so it does not count.
TEST(StatusBoxFormat, ByTheFirstOccurrenceOfTheExtensionEndingTheName)
{
    struct Case
    {
        const char* name;
        StatusBoxFormat format;
    } cases[] = {
        {"ConfigSttsBox.txt", StatusBoxFormat::PlainText},
        {"/tmp/BOX.TXT", StatusBoxFormat::PlainText},
        {"box.txt.html", StatusBoxFormat::Html},
        {"box.Html", StatusBoxFormat::Html},
        {"box.odf", StatusBoxFormat::OpenDocument},
        {"box.txt.txt", StatusBoxFormat::Unknown}, // the first ".txt" is not at the end
        {"box.html.txt", StatusBoxFormat::PlainText},
        {"box.odt", StatusBoxFormat::Unknown},
        {".txt", StatusBoxFormat::PlainText},
        {"txt", StatusBoxFormat::Unknown},
        {"", StatusBoxFormat::Unknown}, // a cancelled file dialog
    };
    for (const Case& c : cases)
        EXPECT_EQ(configapp::StatusBoxFormatOf(c.name), c.format) << c.name;
}
