/*
 * Checks that number formatting and parsing keep the decimal point whatever the process locale
 * says, and how leading numbers are read from text. The first test puts a comma locale in force,
 * runs the formatting and parsing calls under it, and ends with a plain snprintf to prove that the
 * locale really was active. The second covers trailing text, missing digits and values beyond 32
 * bits.
 */
#include "platform/cnumber.h"
#include "support/comma_locale.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <limits>

TEST(CNumber, FormatAndParseIgnoreTheProcessLocale)
{
    CommaLocale loc;
    if (!loc.active)
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    char buf[64];
    platform::FormatC(buf, sizeof buf, "%f", -2.6179938779914944);
    EXPECT_STREQ(buf, "-2.617994");
    EXPECT_DOUBLE_EQ(platform::ParseLeadingDouble("133.35"), 133.35);
    EXPECT_EQ(platform::FormatCString("%.2f|%d", 1.5, 7), "1.50|7");

    // Straight into a file, as the library's traces are written.
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    // The result is the number of characters written: 9 for 40.250000, 2 for the comma and space,
    // and 3 for 0.5.
    EXPECT_EQ(platform::PrintC(f, "%f, %g", 40.25, 0.5), 14);
    // The position must return to the start before reading, and C also requires such a call
    // between writing and reading one stream.
    std::rewind(f);
    char line[32] = {};
    ASSERT_NE(std::fgets(line, sizeof line, f), nullptr);
    std::fclose(f);
    EXPECT_STREQ(line, "40.250000, 0.5");
    char local[32];
    std::snprintf(local, sizeof local, "%g", 0.5);
    EXPECT_STREQ(local, "0,5") << "the locale is in force around the call";
}

TEST(CNumber, LeadingNumbers)
{
    EXPECT_DOUBLE_EQ(platform::ParseLeadingDouble("12.5mm"), 12.5);
    EXPECT_DOUBLE_EQ(platform::ParseLeadingDouble("abc"), 0.0);
    EXPECT_DOUBLE_EQ(platform::ParseLeadingDouble("  -3e2"), -300.0);
    const char* end = nullptr;
    EXPECT_EQ(platform::ParseLeadingInt64("42x", &end), 42);
    // The end pointer stops at the first character that is not part of the number.
    EXPECT_STREQ(end, "x");
    EXPECT_EQ(platform::ParseLeadingInt64("x"), 0);

    struct Case
    {
        const char* text;
        int32_t i32;
        // The unsigned reading accepts negatives and wraps them: -1 becomes 0xffffffff, and
        // -99999999999 is first held at the 32-bit minimum, which wraps to 0x80000000. The upper
        // limit is 4294967295, where the signed reading already stops at 2147483647.
        uint32_t u32;
    } cases[] = {
        {"150", 150, 150u},
        {"-1", -1, 0xffffffffu},
        {"99999999999", std::numeric_limits<int32_t>::max(), 0xffffffffu},
        {"-99999999999", std::numeric_limits<int32_t>::min(), 0x80000000u},
        {"4294967295", std::numeric_limits<int32_t>::max(), 0xffffffffu},
        {"", 0, 0u},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(platform::ParseLeadingInt32Clamped(c.text), c.i32) << c.text;
        EXPECT_EQ(platform::ParseLeadingUInt32Clamped(c.text), c.u32) << c.text;
    }
}
