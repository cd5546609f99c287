// Encoder calibration: the index-mark search of the Tabrel model, the inkwell calibration of
// the Kestal and Zylith models, and the calibration file, driven through real devices on
// the scripted link.
#include <gtest/gtest.h>

#include <VelgrinIoLib42/velgrin_calibration.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

#include "devices/velgrin_device_models.h"
#include "support/device_test_support.h"

namespace
{

// Indexed by axis like the encoder words, so Tick can set the mark bit that belongs to the axis it
// moves.
constexpr uint8_t kMarkBit[3] = {kStatusHomeX, kStatusHomeY, kStatusHomeZ};

// Fixture that plays encoder counts into a real device. Open creates the device and borrows its
// calibration object, Tick sends one input packet through ExchangeData, and CrossMark and Restart
// build mark crossings and fresh searches from ticks. Tests then read the calibration's public
// fields, or set them directly to reach a state without moving an axis.
class CalibrationTest : public DeviceFixture
{
protected:
    // Borrowed from the open device and set again by each Open. A test that closes its device must
    // open another before using this pointer again.
    CVELGRINCalibration* calibration = nullptr;
    // Sent with each Tick as the board revision. Set it before Restart, so that the first tick of
    // the new search already carries it.
    int revision = 0;

    void Open(int32_t modelType, const char* name = "Cal", _VELGRIN_DEVICE_DATA* record = nullptr)
    {
        // A caller that keeps an earlier device alive passes its own record; otherwise successive
        // devices use the fixture's one.
        OpenWith(modelType, 3, record ? *record : data,
                 [&](_VELGRIN_DEVICE_DATA& d) { return CreateDeviceModel(modelType, &d, name); });
        calibration = device->GetCalibration();
        ASSERT_NE(calibration, nullptr);
        // Start from an empty packet with no mark bit set, so no count from an earlier device
        // carries over. Tests must therefore fill in their input after Open, not before.
        link->m_Input = ConnectionInputBlock{};
        link->m_Input.StatusBits = kStatusWatchdogOk;
    }

    // The cast is unchecked: call this only after opening a model whose calibration object is the
    // index-mark kind, as the tests here do with model 3.
    CVELGRINAutoCalibration& Auto() { return *static_cast<CVELGRINAutoCalibration*>(calibration); }

    // One servo tick with `count` on `axis` (the other axes at 0) and its mark bit.
    void Tick(int axis, int32_t count, bool inMark)
    {
        // Clearing all three words first means a change of axis does not leave the previous axis
        // at its old count.
        link->m_Input.EncoderX = link->m_Input.EncoderY = link->m_Input.EncoderZ = 0;
        uint16_t* word[3] = {&link->m_Input.EncoderX, &link->m_Input.EncoderY,
                             &link->m_Input.EncoderZ};
        *word[axis] = static_cast<uint16_t>(count);
        // Negative counts wrap in the 16-bit word above: -10 is sent as 65526 and has to be read
        // back as signed. The watchdog bit is kept in each packet beside the mark bit.
        link->m_Input.StatusBits =
            static_cast<uint8_t>(kStatusWatchdogOk | (inMark ? kMarkBit[axis] : 0));
        link->m_Input.SpeedErrorsRevision = static_cast<uint8_t>(revision);
        ASSERT_EQ(device->ExchangeData(0, 0), 0);
    }

    // Crosses a mark entered at `enter` and left at `leave`, each edge passed with `step`
    // counts per tick (the direction of the leaving edge may differ).
    void CrossMark(int axis, int32_t enter, int32_t leave, int32_t step, int32_t leaveStep = 0)
    {
        // Zero stands for "same as the entering step", so a leaving step of zero cannot be asked
        // for.
        if (leaveStep == 0)
        {
            leaveStep = step;
        }
        // Enter 100, leave 1300 and step 10 give the ticks 90 out, 100 in, 1290 in, 1300 out. The
        // detector sees each edge at the exact count asked for, and the recorded speed is the sum
        // of both edge steps, here 10 + 10 = 20.
        Tick(axis, enter - step, false);
        Tick(axis, enter, true);
        Tick(axis, leave - leaveStep, true);
        Tick(axis, leave, false);
    }

    // A fresh detection: the first tick after it only records.
    void Restart()
    {
        // Both resets are needed: the first clears the detected state, the second drops the stored
        // candidates and the edge history.
        calibration->ResetCalibration();
        calibration->ResetDetection();
        Tick(0, 0, false);
    }
};

TEST_F(CalibrationTest, FlagWindowsAreStrict)
{
    // At revision 0 the X axis accepts widths strictly between 950 and 1350 for slot 0 and between
    // 1425 and 1850 for slot 1, so each limit is tried on itself and one count inside. For width
    // 1349 the middle is 100 + 674 = 774 and the offset 774 + 5439 = 6213.
    Open(3);
    struct Case
    {
        int32_t width;
        int slot; // -1: no candidate
        int32_t reference;
    } cases[] = {{1350, -1, 0}, {1349, 0, -5439}, {950, -1, 0},  {951, 0, -5439},
                 {1425, -1, 0}, {1426, 1, 0},     {1850, -1, 0}, {2249, 2, 5439}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.width);
        Restart();
        CrossMark(0, 100, 100 + c.width, 10);
        const AxisCandidateRecord& axis = Auto().AxisCandidates[0];
        if (c.slot < 0)
        {
            EXPECT_EQ(axis.FlagCount, 0);
            EXPECT_EQ(calibration->Detected[0], 0);
            continue;
        }
        ASSERT_EQ(axis.FlagCount, 1);
        const FlagGapRecord* flag = axis.Flags[c.slot];
        ASSERT_NE(flag, nullptr);
        EXPECT_EQ(flag->Start, 100);
        EXPECT_EQ(flag->Stop, 100 + c.width);
        EXPECT_EQ(flag->Width, c.width);
        EXPECT_EQ(flag->Mid, 100 + c.width / 2);
        EXPECT_EQ(flag->Speed, 20);
        EXPECT_EQ(calibration->Detected[0], 1);
        EXPECT_EQ(calibration->CalculatedOffset[0], static_cast<int16_t>(flag->Mid - c.reference));
        EXPECT_EQ(calibration->NewVelocity[0], 20);
        EXPECT_EQ(calibration->Changed[0], 1) << "far from the offset in force";
    }
}

TEST_F(CalibrationTest, AFlagCrossedBothWaysIsIgnored)
{
    Open(3);
    Restart();
    // Entered moving up at 100 but left moving down at 1300. The width of 1200 would fit slot 0,
    // so the disagreeing directions are what rejects it.
    CrossMark(0, 100, 1300, 10, -10);
    EXPECT_EQ(Auto().AxisCandidates[0].FlagCount, 0);
    // Moving back out through the same edge it came in by.
    Tick(0, 80, false);
    Tick(0, 100, true);
    Tick(0, 90, false);
    EXPECT_EQ(Auto().AxisCandidates[0].FlagCount, 0);
    EXPECT_EQ(calibration->Detected[0], 0);
}

TEST_F(CalibrationTest, ASlowerCrossingReplacesTheCandidate)
{
    Open(3);
    Restart();
    CrossMark(0, 100, 1300, 10); // speed 20
    CrossMark(0, 200, 1400, 20); // faster: kept out
    // The pointer is fetched once and reused below, because a better crossing overwrites the
    // slot's record in place and FlagCount stays at 1.
    const FlagGapRecord* flag = Auto().AxisCandidates[0].Flags[0];
    EXPECT_EQ(flag->Start, 100);
    CrossMark(0, 300, 1500, 10); // as fast: kept out
    EXPECT_EQ(flag->Start, 100);
    // Speeds compare by magnitude: 5 + 5 = 10 beats 20 although it is negative. Start is the lower
    // end of the mark whatever the direction, hence -1300, the edge where this crossing left.
    CrossMark(0, -100, -1300, -5); // slower, the other way round
    EXPECT_EQ(flag->Start, -1300);
    EXPECT_EQ(flag->Speed, -10);
    EXPECT_EQ(Auto().AxisCandidates[0].FlagCount, 1);
    EXPECT_EQ(calibration->NewVelocity[0], -10);
}

TEST_F(CalibrationTest, GapsBetweenFlagsAndTheBestCandidateWins)
{
    Open(3);
    Restart();
    // Leave one flag at 0 and enter the next at 4000, both moving up: a gap of 4000.
    Tick(0, -1500, true);
    Tick(0, -10, true);
    Tick(0, 0, false);
    Tick(0, 3990, false);
    Tick(0, 4000, true);
    const AxisCandidateRecord& axis = Auto().AxisCandidates[0];
    ASSERT_EQ(axis.GapCount, 1);
    ASSERT_NE(axis.Gaps[0], nullptr);
    EXPECT_EQ(axis.Gaps[0]->Width, 4000);
    EXPECT_EQ(calibration->CalculatedOffset[0], 2000 + 2828);

    CrossMark(0, 100, 1300, 1); // a flag crossed slowly beats the gap
    EXPECT_EQ(calibration->CalculatedOffset[0], 700 + 5439);
    EXPECT_EQ(calibration->NewVelocity[0], 2);
}

TEST_F(CalibrationTest, ReferenceTableFollowsTheBoardRevision)
{
    Open(3);
    struct Case
    {
        int rev, axis;
        int32_t width;
        int slot;
        int32_t reference;
    } cases[] = {
        {8, 0, 1000, 0, -5439}, {9, 0, 1000, 1, 0},      {15, 0, 1700, 1, 0},
        {9, 0, 1800, -1, 0},    {8, 1, 1000, 0, -10334}, {9, 1, 1000, 1, -6268},
        {8, 2, 500, -1, 0},     {9, 2, 500, 0, 1295},    {8, 2, 1000, 0, 1295},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "rev " << c.rev << " axis " << c.axis << " width " << c.width);
        revision = c.rev;
        Restart();
        CrossMark(c.axis, 0, c.width, 10);
        const AxisCandidateRecord& axis = Auto().AxisCandidates[c.axis];
        if (c.slot < 0)
        {
            EXPECT_EQ(axis.FlagCount, 0);
            continue;
        }
        ASSERT_NE(axis.Flags[c.slot], nullptr);
        EXPECT_EQ(calibration->CalculatedOffset[c.axis], c.width / 2 - c.reference);
    }
}

TEST_F(CalibrationTest, EvaluationScheduleAfterAReset)
{
    Open(3);
    // Ticks 0 .. 5000 are evaluated (5000 as the first of every thousandth).
    for (int tick = 0; tick <= 5000; ++tick)
    {
        Tick(0, 0, false);
    }
    // The crossing falls between two evaluations: its edges are still recorded on each tick, but
    // Detected is not updated until the next thousandth.
    CrossMark(0, 100, 1300, 10); // ticks 5001 .. 5004
    for (int tick = 5005; tick < 6000; ++tick)
    {
        Tick(0, 1300, false);
    }
    EXPECT_EQ(Auto().AxisCandidates[0].FlagCount, 1);
    EXPECT_EQ(calibration->Detected[0], 0) << "found, but not evaluated before tick 6000";
    Tick(0, 1300, false);
    EXPECT_EQ(calibration->Detected[0], 1);

    // The count starts again at the reset.
    calibration->ResetCalibration();
    calibration->ResetDetection();
    // No separate starting tick is needed here. The first of the four ticks only records, and the
    // mark's two edges come after it.
    CrossMark(0, 100, 1300, 10);
    EXPECT_EQ(calibration->Detected[0], 1);
}

TEST_F(CalibrationTest, CandidatesLiveInsideTheCalibrationObject)
{
    Open(3);
    Restart();
    CrossMark(0, 100, 1300, 10);
    FlagGapRecord* flag = Auto().AxisCandidates[0].Flags[0];
    ASSERT_NE(flag, nullptr);
    // Compared as integers, since ordering pointers that might belong to different objects gives
    // no dependable result.
    auto begin = reinterpret_cast<uintptr_t>(&Auto());
    auto at = reinterpret_cast<uintptr_t>(flag);
    EXPECT_GE(at, begin);
    EXPECT_LE(at + sizeof(FlagGapRecord), begin + sizeof(CVELGRINAutoCalibration));

    // A reader on another thread may still hold the pointer after a reset: it stays valid.
    calibration->ResetDetection();
    EXPECT_EQ(Auto().AxisCandidates[0].Flags[0], nullptr);
    EXPECT_EQ(Auto().AxisCandidates[0].FlagCount, 0);
    // The reset clears the slot pointer and the count but leaves the record's contents alone, so a
    // late reader still sees 1300 - 100 = 1200.
    EXPECT_EQ(flag->Width, 1200);
}

TEST_F(CalibrationTest, WriteLimitHoldsForEveryDeviceOfTheProcess)
{
    platform::SetEnv("ZQV_CALIBRATION_ONCE", "1");
    auto offer = [](CVELGRINCalibration& cal, int32_t offset)
    {
        cal.Detected[0] = 1;
        cal.CalculatedOffset[0] = offset;
        cal.NewVelocity[0] = 10;
        cal.WriteEncoderOffsets(cal.DeviceName);
    };
    _VELGRIN_DEVICE_DATA dataB{};
    Open(3, "A");
    offer(*calibration, 500);
    EXPECT_EQ(calibration->CurrentOffset[0], 500);
    EXPECT_TRUE(files.Exists("VELGRIN Calibration (A)"));
    // Dropping the stored quality removes any ground for refusing 900 on its merits, so the write
    // limit is what is left to refuse it.
    calibration->Velocity[0] = kNoCalibrationVelocity;
    offer(*calibration, 900);
    EXPECT_EQ(calibration->CurrentOffset[0], 500) << "the second update is refused";

    // Device A stays alive while B is opened, which is why B needs a data record of its own.
    std::unique_ptr<CHapticDevice> first = std::move(device);
    Open(3, "B", &dataB);
    offer(*calibration, 700);
    EXPECT_EQ(calibration->CurrentOffset[0], 0) << "the limit counts the whole process";
    // Closing a device can write its file too, so the check for B's file comes after the close.
    device.reset();
    EXPECT_FALSE(files.Exists("VELGRIN Calibration (B)"));
}

TEST_F(CalibrationTest, BetterOffsetsReplaceTheStoredOnes)
{
    Open(3);
    CVELGRINCalibration& cal = *calibration;
    cal.CurrentOffset[0] = 1000;
    cal.Velocity[0] = 30;
    cal.Detected[0] = 1;
    struct Step
    {
        int32_t calculated, quality;
        // The steps build on each other. 1100 is 100 counts from 1000 and counts as the same mark,
        // so qualities compare by magnitude: 40 loses to 30, -20 wins. 1400 is 300 counts from
        // 1100, which makes it another mark, and 50 is taken although 20 was stored.
        int32_t current, stored;
    } steps[] = {
        {1100, 40, 1000, 30},   // same mark, worse quality: kept
        {1100, -20, 1100, -20}, // same mark, better: taken
        {1400, 50, 1400, 50},   // another mark: the stored quality no longer counts
    };
    for (const Step& s : steps)
    {
        cal.CalculatedOffset[0] = s.calculated;
        cal.NewVelocity[0] = s.quality;
        cal.WriteEncoderOffsets("Cal");
        EXPECT_EQ(cal.CurrentOffset[0], s.current);
        EXPECT_EQ(cal.Velocity[0], s.stored);
    }
}

TEST_F(CalibrationTest, FileRoundTrip)
{
    Open(3, "Round");
    const int32_t offsets[3] = {500, -300, 1200};
    for (int i = 0; i < 3; ++i)
    {
        calibration->Detected[i] = 1;
        calibration->CalculatedOffset[i] = offsets[i];
        calibration->NewVelocity[i] = 5 + i;
    }
    calibration->WriteEncoderOffsets("Round");
    EXPECT_EQ(calibration->NotCalibrated, 0);
    std::string text = files.Read("VELGRIN Calibration (Round)");
    // 500 counts of 4096 per turn are 43.9453125 degrees, negated by the sign of this axis. The
    // comparison covers only the start of the text and stops before the last printed digit, so
    // rounding there does not matter.
    EXPECT_EQ(text.rfind("Angle1 -43.94531", 0), 0u) << text;
    EXPECT_NE(text.find("\nAngle6 0.000000 \nVelocity1 5 \n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nVelocity6 2147483647 \nUserCorrectionsSet 0 \n"), std::string::npos);
    // Six angles, six velocities and the user flag make 13 lines. Axes that were not detected are
    // written with the "no quality" value and come back as such.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13);

    device.reset();
    Open(3, "Round");
    EXPECT_EQ(calibration->NotCalibrated, 0);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(calibration->CurrentOffset[i], offsets[i]) << i;
        EXPECT_EQ(calibration->Velocity[i], 5 + i) << i;
    }
    EXPECT_EQ(calibration->Velocity[3], kNoCalibrationVelocity);
    EXPECT_STREQ(calibration->DeviceName, "Round");
}

TEST_F(CalibrationTest, FilesThatLeaveTheDeviceUncalibrated)
{
    // Loading is all or nothing: one bad or absent line discards the good ones too, such as the 10
    // degrees of Angle1. In the first case the fourth axis has an angle and a quality and the user
    // flag is set, yet none of that makes up for the first three axes being empty.
    struct Case
    {
        const char* what;
        std::string text;
    } cases[] = {
        {"zero angles, no qualities",
         "Angle1 0 \nAngle2 0 \nAngle3 0 \nAngle4 12.5 \nAngle5 0 \nAngle6 0 \n"
         "Velocity1 2147483647 \nVelocity2 2147483647 \nVelocity3 2147483647 \nVelocity4 3 \n"
         "Velocity5 0 \nVelocity6 0 \nUserCorrectionsSet 1 \n"},
        {"a line that does not scan",
         "Angle1 10 \nAngle2 abc \nAngle3 0 \nAngle4 0 \nAngle5 0 \nAngle6 0 \n"},
        {"a value that is no number",
         "Angle1 nan \nAngle2 0 \nAngle3 0 \nAngle4 0 \nAngle5 0 \nAngle6 0 \n"
         "Velocity1 1 \nVelocity2 1 \nVelocity3 1 \nVelocity4 1 \nVelocity5 1 \nVelocity6 1 \n"
         "UserCorrectionsSet 0 \n"},
        {"cut short",
         "Angle1 10 \nAngle2 0 \nAngle3 0 \nAngle4 0 \nAngle5 0 \nAngle6 0 \nVelocity1 4 \n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The text must be in place before Open, which reads the file named after the device.
        files.Write("VELGRIN Calibration (Bad)", c.text);
        device.reset();
        Open(3, "Bad");
        EXPECT_EQ(calibration->NotCalibrated, 1);
        EXPECT_EQ(calibration->UserCorrectionsSet, 0);
        for (int i = 0; i < 3; ++i)
        {
            EXPECT_EQ(calibration->CurrentOffset[i], 0);
            EXPECT_EQ(calibration->Velocity[i], kNoCalibrationVelocity);
            EXPECT_EQ(calibration->AngleOffset[i], 0.0);
        }
        device.reset(); // writes the file again; the next case replaces it
    }
}

TEST_F(CalibrationTest, StatusBitsResetAndNeed)
{
    Open(3);
    CVELGRINCalibration& cal = *calibration;
    int status = -1;
    for (int i = 0; i < 3; ++i)
    {
        cal.Detected[i] = 1;
        cal.Changed[i] = 1;
    }
    EXPECT_EQ(cal.GetCalibrationStatus(status), 1);
    EXPECT_EQ(status, 255);
    // Dropping the change on axis 1 clears its own bit 5 and also bit 7, so 255 becomes 0x5F. Bits
    // 4 and 6 stay for axes 0 and 2.
    cal.Changed[1] = 0;
    cal.GetCalibrationStatus(status);
    EXPECT_EQ(status, 0x0F | 0x10 | 0x40);

    cal.ResetCalibration();
    cal.GetCalibrationStatus(status);
    EXPECT_EQ(status, 0);
    // The query also has a side effect: it sets Changed again for the axes, which the reset had
    // just cleared, as the zero status shows.
    EXPECT_TRUE(cal.IsCalibrationNeeded(false));
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(cal.Changed[i], 1) << "every axis without a stored quality needs one";
    }
}

TEST_F(CalibrationTest, UserAngleOffsets)
{
    Open(3, "User");
    const double degrees[3] = {10.0, 0.0, 0.0};
    EXPECT_EQ(device->SetAngleOffsets(degrees), 0);
    // The present pose now reads 10 degrees on joint 0: 10/360 of 4096 counts, through the
    // axis's encoder sign.
    EXPECT_EQ(calibration->CurrentOffset[0], 114);
    // 10 / 360 * 4096 is 113.8, rounded to 114.
    EXPECT_EQ(calibration->UserCorrectionsSet, 1);
    EXPECT_EQ(calibration->NotCalibrated, 0);
    EXPECT_TRUE(files.Exists("VELGRIN Calibration (User)"));
    int status = 0;
    device->GetCalibrationStatus(status);
    // Bit 3 alone: the user's offsets count as a calibration although no axis has been detected.
    EXPECT_EQ(status, 8);

    // The user's offsets stay: detections neither replace nor flag them.
    calibration->Detected[0] = 1;
    calibration->CalculatedOffset[0] = 3000;
    calibration->NewVelocity[0] = 1;
    calibration->WriteEncoderOffsets("User");
    EXPECT_EQ(calibration->CurrentOffset[0], 114);
    // The call still returns 1 while the user's offset stays in force, so the return value does
    // not tell whether an offset changed.
    EXPECT_EQ(device->UpdateCalibration(), 1);
    EXPECT_EQ(calibration->CurrentOffset[0], 114);
    Tick(0, 0, false);
    EXPECT_EQ(calibration->Changed[0], 0);

    device.reset();
    Open(3, "User");
    EXPECT_EQ(calibration->CurrentOffset[0], 114) << "read back from the file";
    EXPECT_EQ(calibration->UserCorrectionsSet, 1);
}

TEST_F(CalibrationTest, UserAngleOffsetsWithoutAConfigurationDirectory)
{
    Open(3, "Nowhere");
    // Both places are pointed at a directory that does not exist, so neither can take the file.
    // The call still returns 0 and the user flag is set, but without a stored file the device
    // keeps reporting itself as not calibrated.
    platform::SetEnv("VELGRIN_CONFIG_DIRECTORY", (files.dir + "/missing").c_str());
    platform::SetEnv("XDG_DOCUMENTS_DIR", (files.dir + "/missing").c_str());
    const double degrees[3] = {5.0, 0.0, 0.0};
    EXPECT_EQ(device->SetAngleOffsets(degrees), 0);
    EXPECT_EQ(calibration->NotCalibrated, 1);
    EXPECT_EQ(calibration->UserCorrectionsSet, 1);
}

TEST_F(CalibrationTest, InkwellSwitchCountsAfterFiveHundredSamples)
{
    Open(5, "Inkwell");
    // The fake reads the inkwell from home bit Y: set means resting in the inkwell.
    auto sample = [&](bool resting)
    {
        // Chosen to tell the axes apart. 65000 must be taken as unsigned here, unlike the signed
        // counts of the index marks, and its offset 65659 does not fit in 16 bits.
        link->m_Input.EncoderX = 100;
        link->m_Input.EncoderY = 65000;
        link->m_Input.GimbalWord2 = 3000;
        link->m_Input.StatusBits =
            static_cast<uint8_t>(kStatusWatchdogOk | (resting ? kStatusHomeY : 0));
        ASSERT_EQ(device->ExchangeData(0, 0), 0);
    };
    sample(false); // the first sample sets the state: out of the inkwell
    for (int i = 0; i < 499; ++i)
    {
        sample(true);
    }
    sample(false); // one sample back breaks the run
    // Had the earlier 499 samples still counted, detection would have come with the first sample
    // of this second run.
    for (int i = 0; i < 499; ++i)
    {
        sample(true);
    }
    EXPECT_EQ(calibration->Detected[0], 0);
    sample(true);
    ASSERT_EQ(calibration->Detected[0], 1) << "the 500th sample in a row counts";
    EXPECT_EQ(calibration->CalculatedOffset[0], 100);
    EXPECT_EQ(calibration->CalculatedOffset[1], 65000 + 659);
    EXPECT_EQ(calibration->CalculatedOffset[4], 3000 - 2654);
    EXPECT_EQ(calibration->Detected[5], 0) << "axes 0..4 only";
    // An inkwell calibration has quality 0, the best there is when smaller magnitudes win.
    EXPECT_EQ(calibration->NewVelocity[0], 0);
    EXPECT_EQ(calibration->CurrentOffset[0], 0) << "applied only on request";
    EXPECT_FALSE(files.Exists("VELGRIN Calibration (Inkwell)"));

    EXPECT_EQ(device->UpdateCalibration(), 1);
    EXPECT_EQ(calibration->CurrentOffset[0], 100);
    EXPECT_EQ(calibration->CurrentOffset[1], 65659);
    EXPECT_TRUE(files.Exists("VELGRIN Calibration (Inkwell)"));
}

TEST_F(CalibrationTest, FirstSampleInTheInkwell)
{
    struct Case
    {
        int32_t model;
        bool takenAtOnce;
    } cases[] = {{5, true}, {6, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.model);
        // Different names keep the second model from reading a calibration file left by the first.
        Open(c.model, c.model == 5 ? "FirstK" : "FirstZ");
        link->m_Input.EncoderX = 250;
        link->m_Input.StatusBits = kStatusWatchdogOk | kStatusHomeY;
        if (c.model == 6)
        {
            // The Zylith reads its inkwell from switch bit 3 of its three-button variant.
            link->inkwellPosition = 3;
            link->m_Input.GimbalWord3 = 0;
        }
        ASSERT_EQ(device->ExchangeData(0, 0), 0);
        // Model 5 puts the offset in force on its very first sample, with no run of 500 and no
        // request; model 6 leaves it at 0.
        EXPECT_EQ(calibration->CurrentOffset[0], c.takenAtOnce ? 250 : 0);
    }
}

TEST_F(CalibrationTest, KestalOverrideTakesThePresentPose)
{
    Open(5, "Override");
    // No packet is exchanged in this test, so nothing has been detected. With the override set,
    // UpdateCalibration works from the counts now in the input block.
    data.InkwellOverride = 1;
    calibration->CurrentOffset[0] = 40;
    link->m_Input.EncoderX = 60; // the link has already subtracted the 40
    link->m_Input.EncoderY = 1000;
    EXPECT_EQ(device->UpdateCalibration(), 1);
    // The offset in force is added back to recover the raw count: 60 + 40 = 100. The Y axis had no
    // offset, so it gives 1000 plus its reference of 659.
    EXPECT_EQ(calibration->CurrentOffset[0], 100);
    EXPECT_EQ(calibration->CurrentOffset[1], 1000 + 659);
    EXPECT_EQ(calibration->Velocity[0], 0);
}

} // namespace
