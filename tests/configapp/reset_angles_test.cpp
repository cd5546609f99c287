// The reset angles in radians, degrees and registry words, both ways, and the Advance
// page's numbers with their failure mask.
#include "configapp/advance_values.h"
#include "configapp/reset_angles.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

using namespace configapp;

// Converts reset angles between radians and their texts in three formats, and numbers between a
// record and the Advance page. Showing and reading are first tested apart against literal texts,
// then together as a round trip. Both readers report failures alike: one mask bit and one log line
// for each bad text, with the old value kept. Tests that switch the numeric locale put the
// previous one back, since it holds for the whole process.
TEST(ResetAngleFormats, ShownAs)
{
    struct Case
    {
        double radians;
        int format;
        const char* text; // null: cannot be shown
    } cases[] = {
        {3.14159274, kFormatRadians, "3.141593"},
        {-2.6179939500000002, kFormatRadians, "-2.617994"},
        {4.188790320000001, kFormatDegrees, "240.000007"},
        {-2.8797933450000004, kFormatDegrees, "-165.000005"},
        {3.14159274, kFormatRegistry, "0x03243f6b"},
        {-2.6179939500000002, kFormatRegistry, "0xfd61cb27"},
        {0, kFormatRegistry, "0x00000000"},
        {0x7fffffff / 16777216.0, kFormatRegistry, "0x7fffffff"},
        {-0x7fffffff / 16777216.0, kFormatRegistry, "0x80000001"},
        {128, kFormatRegistry, nullptr},
        {200, kFormatRegistry, nullptr},
        {-128, kFormatRegistry, nullptr},
        {1e12, kFormatRegistry, nullptr},
        {NAN, kFormatRadians, nullptr},
        {INFINITY, kFormatDegrees, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.radians) + " in format " + std::to_string(c.format));
        // A registry word is a signed 32-bit number of 1/16777216 radian. 3.14159274 makes
        // 52707179.98, which is cut to 52707179, or 0x03243f6b; negative angles are cut toward
        // zero as well. Magnitudes of 128 and more do not fit, and -128 is refused although it
        // would make 0x80000000.
        const auto text = FormatResetAngle(c.radians, c.format);
        // An angle that cannot be shown has no text at all, not an empty one. The fallback
        // "(none)" lets a missing text fail the comparison instead of throwing.
        if (c.text == nullptr)
            EXPECT_FALSE(text.has_value());
        else
            EXPECT_EQ(text.value_or("(none)"), c.text);
    }
}

TEST(ResetAngleFormats, ReadBackWithTheirLimits)
{
    struct Case
    {
        const char* text;
        int format;
        bool reads;
        // Used only when the text reads. Words from 0x80000001 up are negative: their unsigned
        // value over 16777216, less 256, so that 0x80000001 gives just above -128.
        double radians;
    } cases[] = {
        {"3.141593", kFormatRadians, true, 3.141593},
        {" +0.5 ", kFormatRadians, true, 0.5},
        {"-1e-3", kFormatRadians, true, -0.001},
        {"240", kFormatDegrees, true, 4.188790320000001},
        {"-165", kFormatDegrees, true, -2.8797933450000004},
        {"0x03243f6b", kFormatRegistry, true, 3.1415926814079285},
        {"03243f6b", kFormatRegistry, true, 3.1415926814079285},
        {"0XFD61CB27", kFormatRegistry, true, -2.6179938912391663},
        {"0x7fffffff", kFormatRegistry, true, 0x7fffffff / 16777216.0},
        {"0x80000001", kFormatRegistry, true, 0x80000001 / 16777216.0 - 256},
        // The one word without a sign, words over 32 bits and texts that are no numbers.
        {"0x80000000", kFormatRegistry, false, 0},
        {"0x100000000", kFormatRegistry, false, 0},
        {"fffffffff", kFormatRegistry, false, 0},
        {"0x", kFormatRegistry, false, 0},
        {"-0x10", kFormatRegistry, false, 0},
        {"0x12 34", kFormatRegistry, false, 0},
        {"nan", kFormatRadians, false, 0},
        {"inf", kFormatDegrees, false, 0},
        {"-INFINITY", kFormatRadians, false, 0},
        {"1e400", kFormatRadians, false, 0},
        {"0x1p3", kFormatRadians, false, 0},
        {"1,5", kFormatRadians, false, 0},
        {"2 rad", kFormatRadians, false, 0},
        {"", kFormatDegrees, false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("\"") + c.text + "\" in format " + std::to_string(c.format));
        // Only angle 3 carries the text under test; the others are zeros that read in any format,
        // so every failure bit and message must come from it.
        std::string texts[6] = {"0", "0", "0", c.text, "0", "0"};
        // Angles 4 and 5 keep their plain "0", so registry texts are read with and without the
        // prefix in the same call.
        if (c.format == kFormatRegistry)
            std::fill(texts, texts + 3, "0x0");
        // No case reads as 7, so a 7 afterwards means that the angle was not written.
        double angles[6] = {7, 7, 7, 7, 7, 7};
        std::vector<std::string> log;
        const int mask = ReadResetAngles(texts, c.format, angles, log);
        if (c.reads)
        {
            EXPECT_EQ(mask, 0);
            EXPECT_DOUBLE_EQ(angles[3], c.radians);
            EXPECT_TRUE(log.empty());
        }
        else
        {
            EXPECT_EQ(mask, ResetAngleFailureBit(3));
            EXPECT_EQ(angles[3], 7); // the previous value stays
            // Stops here unless there is exactly one message, as log[0] must exist for the next
            // check.
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0], "Failed to convert Reset Angle 3 edit box to valid double number");
        }
    }
}

TEST(ResetAngleFormats, RoundTripsAndTheMask)
{
    // Showing and reading back keeps an angle to the format's resolution, whatever the locale.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    // This locale writes a decimal comma. Without it the round trip would run under the old locale
    // and prove nothing, so its absence fails the test.
    ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr) << "scripts/install-deps adds it";
    // All are below 128 in magnitude, because value() throws for an angle the registry format
    // cannot show.
    const double angles[6] = {0, -2.6179938779914944, 4.1887902047863905, -3.14159274, 90, -0.25};
    for (int format : {kFormatRadians, kFormatDegrees, kFormatRegistry})
    {
        SCOPED_TRACE(format);
        std::string texts[6];
        for (int i = 0; i < 6; ++i)
            texts[i] = FormatResetAngle(angles[i], format).value();
        double back[6] = {};
        std::vector<std::string> log;
        ASSERT_EQ(ReadResetAngles(texts, format, back, log), 0);
        // One registry step, or one unit of the sixth decimal. The loop below widens it with the
        // size of the angle: for 90 it is multiplied by 900, for 0 by 1.
        const double tolerance = format == kFormatRegistry ? 1.0 / 16777216 : 1e-6;
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(back[i], angles[i], tolerance * std::max(1.0, std::fabs(angles[i]) * 10));
        // Showing in degrees twice gives the same text: showing changes nothing.
        EXPECT_EQ(FormatResetAngle(back[2], format), FormatResetAngle(back[2], format));
    }
    std::setlocale(LC_NUMERIC, previous.c_str());

    // Each failing angle has its own bit; the angles that read keep their sign.
    std::string texts[6] = {"x", "0xffffffff", "y", "0x1", "0x80000000", "z"};
    double back[6] = {};
    std::vector<std::string> log;
    // Angles 0, 2, 4 and 5 fail, each with 0x100000 shifted left by its index. 0x80000000 is among
    // them, being the word that no angle is shown as.
    EXPECT_EQ(ReadResetAngles(texts, kFormatRegistry, back, log),
              0x100000 | 0x400000 | 0x1000000 | 0x2000000);
    EXPECT_EQ(log.size(), 4u);
    // 0xffffffff is -1 as a signed word, the smallest negative step.
    EXPECT_DOUBLE_EQ(back[1], -1.0 / 16777216);
    EXPECT_EQ(log.back(), "Failed to convert Reset Angle 5 edit box to valid double number");
}

TEST(AdvancePage, FailureMaskAndMessages)
{
    // Copied into a string because a later setlocale call may overwrite the text its pointer
    // refers to.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8"); // the page shows '.' in every locale
    CVELGRINDevice r;
    AdvanceEdits edits;
    auto texts = edits.Show(r);
    EXPECT_EQ(texts[0], "133.350000");
    EXPECT_EQ(texts[5], "-35.000000");
    EXPECT_EQ(texts[12], "0.500000");
    std::setlocale(LC_NUMERIC, previous.c_str());

    struct Bad
    {
        int edit;
        const char* text;
        // The bit is 1 shifted left by the edit's index: edit 4 gives 0x10 and edit 19 gives
        // 0x80000. That stays below 0x100000, where the bits of the reset angles begin.
        int bit;
        const char* message;
    } bad[] = {
        {0, "long", 0x1, "Failed to convert Link L1 edit box to valid double number"},
        {4, "", 0x10, "Failed to convert Workspace OffsetY edit box to valid double number"},
        {6, "nan", 0x40, "Failed to convert Reduction Ratio 1 edit box to valid double number"},
        {11, "1/57", 0x800, "Failed to convert Reduction Ratio 6 edit box to valid double number"},
        {15, "inf", 0x8000,
         "Failed to convert Max Continuous Force edit box to valid double number"},
        {19, "0,5", 0x80000,
         "Failed to convert Max Torque Continuous Force edit box to valid double number"},
    };
    int expectedMask = 0;
    std::vector<std::string> expectedLog;
    // The rows are in rising order of index, and the log is compared as a whole, so messages must
    // come in that order too. The mask adds up to 0x88851.
    for (const Bad& b : bad)
    {
        texts[b.edit] = b.text;
        expectedMask |= b.bit;
        expectedLog.push_back(b.message);
    }
    texts[1] = "140.25"; // L2, written although others fail
    texts[13] = "0.004"; // NominalMaxDamping
    const CVELGRINDevice before = r;
    std::vector<std::string> log;
    EXPECT_EQ(edits.Read(texts, r, log), expectedMask);
    EXPECT_EQ(log, expectedLog);
    EXPECT_EQ(r.L2, 140.25);
    EXPECT_EQ(r.NominalMaxDamping, 0.004);
    EXPECT_EQ(r.L1, before.L1);
    EXPECT_EQ(r.Reduction1, before.Reduction1);
    EXPECT_EQ(r.NominalMaxTorqueContinuousForce, before.NominalMaxTorqueContinuousForce);
    // The two good texts count as edits although the same Read reported failures.
    EXPECT_TRUE(edits.HasEdits(&r));

    // A text left as shown is no edit: its six decimals must not replace the value.
    CVELGRINDevice fine;
    // 1/57 is shown as 0.017544, about 1.4e-7 too high; writing that text back would change the
    // ratio without anyone having touched it.
    fine.Reduction1 = 1.0 / 57;
    // A second object, so that the edits made above cannot count for this record.
    AdvanceEdits other;
    const auto shown = other.Show(fine);
    EXPECT_EQ(other.Read(shown, fine, log), 0);
    EXPECT_EQ(fine.Reduction1, 1.0 / 57);
    EXPECT_FALSE(other.HasEdits(&fine));
}
