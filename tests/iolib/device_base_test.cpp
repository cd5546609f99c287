// The base three-joint model driven through the scripted link.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "base/status_codes.h"
#include "devices/kinematics.h"
#include "devices/motor_temperature.h"
#include "devices/velgrin_3dof_device.h"
#include "devices/velgrin_device_models.h"
#include "platform/ieee1394.h"
#include "support/device_test_support.h"

namespace
{

// Runs the base three-joint code against a scripted link. A test puts raw words into link->m_Input
// or values straight into the data record, calls one device method, and then checks the record and
// the calls the link has logged. Most tests call Open() first; those about construction and
// connecting build the device by hand, because they look at the state before a link exists.
class BaseDeviceTest : public DeviceFixture
{
protected:
    // The base model itself on `modelType`'s record and tables.
    void Open(int32_t modelType = 1, int32_t cardType = 3)
    {
        // The factory builds CVELGRIN3DOFDevice whatever modelType is, so a test can pair the base
        // code with another model's record and tables. The name "Base" turns up again in the file
        // name "VELGRIN Temperature (Base)".
        OpenWith(modelType, cardType, data,
                 [](_VELGRIN_DEVICE_DATA& record)
                 { return new CVELGRIN3DOFDevice(&record, "Base"); });
    }

    // The link carries counters as unsigned 16-bit words. The cast keeps the bit pattern, so -1
    // travels as 65535 and the device has to read it back as signed.
    void SetCounts(int16_t x, int16_t y, int16_t z)
    {
        link->m_Input.EncoderX = static_cast<uint16_t>(x);
        link->m_Input.EncoderY = static_cast<uint16_t>(y);
        link->m_Input.EncoderZ = static_cast<uint16_t>(z);
    }
    // These three words come back as entries 3 to 5 of GetEncoders. The first of them is also the
    // raw pinch reading in the pinch test further down.
    void SetGimbal(int16_t g1, int16_t g2, int16_t g3)
    {
        link->m_Input.GimbalWord1 = static_cast<uint16_t>(g1);
        link->m_Input.GimbalWord2 = static_cast<uint16_t>(g2);
        link->m_Input.GimbalWord3 = static_cast<uint16_t>(g3);
    }
};

// The scale is held within 0 to 1: "2" gives 1.0 and "-0.5" gives 0.0. Text that is no number
// gives 0.0, which scales commands to nothing, while an unset variable gives the default of 0.1.
TEST_F(BaseDeviceTest, ConstructorSettingsAndVoltageScaleFromEnvironment)
{
    struct Case
    {
        const char* text; // null: unset
        double scale;
    } cases[] = {{nullptr, 0.1}, {"2", 1.0},   {"1", 1.0},   {"-0.5", 0.0},
                 {"0.25", 0.25}, {"abc", 0.0}, {"nan", 0.0}, {"", 0.0}};
    for (const Case& c : cases)
    {
        if (c.text)
        {
            platform::SetEnv("ZQV_MOTOR_VOLTAGE_SCALE", c.text);
        }
        else
        {
            platform::UnsetEnv("ZQV_MOTOR_VOLTAGE_SCALE");
        }
        ConfigureDeviceData(data, 1, 3);
        CVELGRIN3DOFDevice base(&data, "Base");
        // An exact comparison also catches a NaN that slipped into the record, since NaN equals
        // nothing, itself included.
        EXPECT_EQ(data.VoltageScale, c.scale) << (c.text ? c.text : "(unset)");
        const int32_t motorSign[6] = {-1, -1, -1, 1, 1, 1};
        for (int i = 0; i < 6; ++i)
        {
            EXPECT_EQ(data.AxisMap[i], i);
            EXPECT_EQ(data.EncoderSign[i], 1);
            EXPECT_EQ(data.MotorSign[i], motorSign[i]);
        }
        EXPECT_EQ(base.GetConnection(), nullptr) << "the constructor makes no connection";
        EXPECT_EQ(base.GetCalibration(), nullptr);
    }
}

// The card type picks the kind of link, and for card 3 the model type then decides between one
// board and two: model 1 gets IEEE1394, model 4 gets Double1394. Card types 4 and 9 return
// kVelgrinNoDeviceModel and must leave no half-made link behind.
TEST_F(BaseDeviceTest, ConnectionFollowsTheCardType)
{
    struct Case
    {
        int32_t card, model;
        int result;
        bool made;
        // Not looked at in rows where made is false; the value there is only a filler.
        ConnectionKind kind;
    } cases[] = {
        {1, 1, 0, true, ConnectionKind::EPP},
        {2, 1, 0, true, ConnectionKind::DoubleEPP},
        {3, 1, 0, true, ConnectionKind::IEEE1394},
        {3, 4, 0, true, ConnectionKind::Double1394},
        {5, 1, 0, true, ConnectionKind::LAN},
        {4, 1, kVelgrinNoDeviceModel, false, ConnectionKind::EPP},
        {9, 1, kVelgrinNoDeviceModel, false, ConnectionKind::EPP},
    };
    for (const Case& c : cases)
    {
        ConfigureDeviceData(data, 1, c.card);
        data.ModelType = c.model; // the base model on the 6-DOF record asks for two boards
        // A value other than 0 is needed here, so that a link which was handed the pinch type (2)
        // can be told from one which was not (0).
        data.PinchType = 2;
        CVELGRIN3DOFDevice base(&data, "Base");
        // The list of created links grows over the cases, so each case counts from its own
        // starting size.
        size_t before = FakeLinks::Created().size();
        EXPECT_EQ(base.CreateConnection(), c.result) << c.card << "/" << c.model;
        ASSERT_EQ(FakeLinks::Created().size(), before + (c.made ? 1 : 0));
        if (!c.made)
        {
            EXPECT_EQ(base.GetConnection(), nullptr);
            continue;
        }
        EXPECT_EQ(FakeLinks::Created().back(), c.kind);
        CIOConnection* made = base.GetConnection();
        EXPECT_EQ(made->m_ModelType, c.model);
        EXPECT_EQ(made->m_Config, &data.ConnectionConfig);
        bool twoBoards =
            c.kind == ConnectionKind::DoubleEPP || c.kind == ConnectionKind::Double1394;
        EXPECT_EQ(made->m_PinchType, twoBoards ? 2 : 0);
        // One link serves both roles: the haptic and the I/O connection are the same object.
        EXPECT_EQ(base.GetHapticConnection(), made);
        EXPECT_EQ(base.GetIOConnection(), made);
    }
}

// No scripted links are installed here, so CreateConnection goes to the real built-in link, which
// finds an empty bus.
TEST(ConnectionFactoryTest, ABuiltInLinkWithoutItsDeviceSaysSo)
{
    DeviceFilesDir files;
    // IEEE 1394 is built in: without a device on the bus its open fails, and says so.
    platform::SetIeee1394Bus(std::make_shared<platform::Ieee1394Bus>());
    _VELGRIN_DEVICE_DATA data{};
    ConfigureDeviceData(data, 1, 3);
    CVELGRIN3DOFDevice base(&data, "Base");
    // EXPECT rather than ASSERT matters here: the test has to go on after a mismatch and reach the
    // line that takes the empty bus away again, as the bus is set for the whole process.
    EXPECT_EQ(base.CreateConnection(), TranslateConnectionError(3, kConnCannotOpen));
    platform::SetIeee1394Bus(nullptr);
}

// Card 3 with model 1 opens with result 0 in the connection test above. Here Channel is set to 2
// and the open is refused, and the caller must see a VELGRIN status code rather than the link's
// own number.
TEST_F(BaseDeviceTest, RefusedOpenIsTranslated)
{
    ConfigureDeviceData(data, 1, 3);
    data.ConnectionConfig.Channel = 2;
    CVELGRIN3DOFDevice base(&data, "Base");
    EXPECT_EQ(base.CreateConnection(), kVelgrinNoGimbalEncoders) << "board index -6 reads as -3";
}

// Each reading adds the signed 16-bit difference from the previous raw word to the total. From
// 32767 to -32768 is a step of +1, so the total goes to 32768 instead of jumping back by 65535.
// The last step, 0 to -32768, is exactly half the range and could be read either way; it counts
// downwards, 65536 - 32768 = 32768.
TEST_F(BaseDeviceTest, EncoderTotalsUnwrapSixteenBitCounters)
{
    Open();
    struct Step
    {
        int16_t x;
        int32_t total;
    } steps[] = {{32767, 32767}, {-32768, 32768}, {32767, 32767}, {-32768, 32768},
                 {-1, 65535},    {0, 65536},      {-32768, 32768}};
    for (const Step& s : steps)
    {
        SetCounts(s.x, 0, 0);
        ASSERT_EQ(device->UpdateJointAngles(), 0);
        EXPECT_EQ(data.EncoderTotal[0], s.total) << "after " << s.x;
        EXPECT_EQ(data.LastRawEncoder[0], s.x);
    }
    // The angle follows the unwrapped count, not the raw word.
    EXPECT_DOUBLE_EQ(data.JointAngle[0], 32768 * data.RadiansPerCount[0]);
}

TEST_F(BaseDeviceTest, GimbalMovingAverage)
{
    Open(3); // the base model on a Tabrel record: gimbal encoders, smoothing allowed
    data.GimbalFilterSize = 4;
    int16_t counts[6];

    // An empty history passes the values through.
    SetGimbal(100, 1000, 300);
    ASSERT_EQ(device->GetEncoders(counts), 0);
    EXPECT_EQ(counts[3], 100);
    EXPECT_EQ(counts[4], 1000);

    // One earlier sample: 3/4 of its mean plus 1/4 of the new value, rounded.
    SetGimbal(200, 2000, 300);
    ASSERT_EQ(device->GetEncoders(counts), 0);
    EXPECT_EQ(counts[3], 125);
    EXPECT_EQ(counts[4], 1250);
    EXPECT_EQ(counts[5], 300);

    // The third gimbal axis decides: three zero samples of it empty the history again.
    for (int i = 0; i < 3; ++i)
    {
        // The first two axes stay non-zero on purpose. Smoothing over three samples of 200 would
        // turn the next 400 into 250, so getting 400 back shows that their own history does not
        // count.
        SetGimbal(200, 2000, 0);
        ASSERT_EQ(device->GetEncoders(counts), 0);
    }
    SetGimbal(400, 4000, 0);
    ASSERT_EQ(device->GetEncoders(counts), 0);
    EXPECT_EQ(counts[3], 400);
    EXPECT_EQ(counts[4], 4000);
}

// Two separate reasons to skip smoothing: a window of 1 on model 3, and model 1 even with a window
// of 4. Smoothed with that window, the second reading would be 125 instead of 200.
TEST_F(BaseDeviceTest, GimbalValuesPassUnsmoothedWhereTheModelOrWindowSaysSo)
{
    struct Case
    {
        int32_t model;
        uint32_t window;
    } cases[] = {{3, 1}, {1, 4}};
    for (const Case& c : cases)
    {
        Open(c.model);
        data.HasGimbalEncoders = 1;
        data.GimbalFilterSize = c.window;
        int16_t counts[6];
        // The third axis must not be zero here, otherwise an empty history would explain the
        // unsmoothed result.
        SetGimbal(100, 0, 300);
        ASSERT_EQ(device->GetEncoders(counts), 0);
        SetGimbal(200, 0, 300);
        ASSERT_EQ(device->GetEncoders(counts), 0);
        EXPECT_EQ(counts[3], 200) << "model " << c.model << ", window " << c.window;
    }
}

// A DAC word has its zero at 32768, so negating it is 65536 - word: 32769 becomes 32767 and 32768
// stays put. For word 0 the result would be 65536, which does not fit in 16 bits and is held at
// 65535.
TEST(DACWordTest, NegationKeepsZeroAndSaturatesTheEnds)
{
    struct Case
    {
        uint16_t word, negated;
    } cases[] = {{32768, 32768}, {32769, 32767}, {32767, 32769},
                 {65535, 1},     {1, 65535},     {0, 65535}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(NegateDACWord(c.word), c.negated) << c.word;
    }
}

// The count is torque times scale plus one half, truncated: 9.6373 * 340 = 3276.7 gives 3277, and
// -0.4 + 0.5 = 0.1 gives 0. NaN and values beyond int32_t need handling before the cast, because
// converting them to an integer is undefined behaviour in C++.
TEST(DACWordTest, TorqueCountsRoundAndStayInRange)
{
    EXPECT_EQ(TorqueToDACCount(9.6373, 340.0), 3277);
    EXPECT_EQ(TorqueToDACCount(-1.0, 0.4), 0) << "one half added, then truncated toward zero";
    EXPECT_EQ(TorqueToDACCount(std::numeric_limits<double>::quiet_NaN(), 340.0), 0);
    EXPECT_EQ(TorqueToDACCount(1e300, 340.0), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(TorqueToDACCount(-1e300, 340.0), std::numeric_limits<int32_t>::min());
}

// The count is shifted by 32768, clamped to 0..65535, and only then negated for a motor sign of
// -1. The order shows at the ends: 40000 clamps to 65535 and negates to 1, whereas negating the
// count first would end at 0.
TEST_F(BaseDeviceTest, MotorDACWordsAtTheExtremes)
{
    Open();
    data.TempCheckEnabled = 0;
    struct Case
    {
        int32_t dac;
        int32_t sign;
        uint16_t sent;
    } cases[] = {
        {40000, 1, 65535},   {-40000, 1, 0},      {0, 1, 32768},  {1, 1, 32769},  {40000, -1, 1},
        {-40000, -1, 65535}, {-32768, -1, 65535}, {0, -1, 32768}, {1, -1, 32767},
    };
    for (const Case& c : cases)
    {
        data.MotorSign[0] = c.sign;
        data.MotorDAC[0] = c.dac;
        ASSERT_EQ(device->WriteMotorDACValues(), 0);
        ASSERT_NE(link->LastDAC(), nullptr);
        EXPECT_EQ(link->LastDAC()->values[0], c.sent) << c.dac << " sign " << c.sign;
    }
}

// Zero output is the word 32768, not 0, which would be full negative drive. A count of 20000 let
// through with motor sign 1 would show up as 52768.
TEST_F(BaseDeviceTest, ChannelsBeyondTheModelsMotorsGetZeroOutput)
{
    Open(4); // the base model's three motors on a record that has gimbal motors
    data.TempCheckEnabled = 0;
    for (int i = 0; i < 6; ++i)
    {
        data.MotorDAC[i] = 20000;
    }
    ASSERT_EQ(device->WriteMotorDACValues(), 0);
    ASSERT_NE(link->LastDAC(true), nullptr);
    for (uint16_t word : link->LastDAC(true)->values)
    {
        EXPECT_EQ(word, 32768);
    }
    EXPECT_EQ(link->exchanges.size(), 0u) << "sending words is no write exchange";
}

// One volt at scale 0.1 asks for 0.1 * 32767 = 3276.7 counts, a torque of 9.6373 at 340 counts per
// unit, which rounds to 3277. The voltage reported back is worked out from 3264 counts and is
// therefore about 0.996, not exactly 1.
TEST_F(BaseDeviceTest, VoltageCommandExample)
{
    Open(3); // DACPerTorque 340
    data.TempCheckEnabled = 0;
    ASSERT_EQ(data.MotorTable.DACPerTorque[0], 340.0);
    data.VoltageScale = 0.1;
    const double volts[6] = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    // The -9 marks entries the call did not write: applied[1] is overwritten with 0, applied[3]
    // keeps its mark.
    double applied[6] = {-9, -9, -9, -9, -9, -9};
    ASSERT_EQ(device->CommandMotorVoltages(volts, applied), 0);
    EXPECT_EQ(data.MotorDAC[0], 3277);
    EXPECT_DOUBLE_EQ(applied[0], 3264 / 32767.0 / 0.1);
    EXPECT_DOUBLE_EQ(applied[1], 0.0);
    EXPECT_EQ(applied[3], -9) << "only the model's motors are reported";
    EXPECT_EQ(link->dacCalls.size(), 1u);
}

// A command over the hard limit is refused as a whole: the error comes back and no words go out.
TEST_F(BaseDeviceTest, VoltageCommandReportsASaturationFailure)
{
    Open(3);
    data.TempCheckEnabled = 0;
    data.VoltageScale = 0.1;
    const double volts[6] = {100.0, 0, 0, 0, 0, 0}; // 963 N mm against a hard limit of 66.9
    double applied[6] = {};
    EXPECT_EQ(device->CommandMotorVoltages(volts, applied), kVelgrinForceLimit);
    EXPECT_TRUE(link->dacCalls.empty());

    // NaN has to be refused explicitly, since every ordering comparison with it is false and a
    // plain "greater than the limit" test would let it through.
    const double notANumber[6] = {std::nan(""), 0, 0, 0, 0, 0};
    EXPECT_EQ(device->CommandMotorVoltages(notANumber, applied), kVelgrinForceLimit);
    EXPECT_TRUE(link->dacCalls.empty());
}

// One bad torque silences all three motors, so the valid 100 and -100 on its neighbours must not
// go out either. Unlike the voltage command, this call still succeeds and does send words, each of
// them the zero word 32768.
TEST_F(BaseDeviceTest, ATorqueThatIsNoNumberCommandsZeroOnEveryMotor)
{
    Open();
    data.TempCheckEnabled = 0;
    data.MotorTorque[0] = 100.0;
    data.MotorTorque[1] = std::numeric_limits<double>::quiet_NaN();
    data.MotorTorque[2] = -100.0;
    ASSERT_EQ(device->CommandMotorDACValues(false), 0);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(data.MotorDAC[i], 0);
        EXPECT_EQ(link->LastDAC()->values[i], 32768);
    }
    data.MotorTorque[1] = std::numeric_limits<double>::infinity();
    ASSERT_EQ(device->CommandMotorDACValues(false), 0);
    EXPECT_EQ(link->LastDAC()->values[0], 32768);
}

// The stop latches in MotorsTooWarm. Going below the limit is not enough to recover: the file must
// show a temperature under limit minus margin, 85 - 6 = 79, so 80 stays stopped and 78.5 runs
// again.
TEST_F(BaseDeviceTest, TemperatureGateAndItsRecoveryMargin)
{
    // The file is read back at the second it was written: no cooling in between.
    SimulatedClock clock;
    Open(3); // motor type 7: limit 85, margin 6
    ASSERT_EQ(data.TempCheckEnabled, 1);
    MotorThermalState& thermal = data.MotorThermalState;
    ASSERT_EQ(thermal.TempLimit[0], 85.0);
    ASSERT_EQ(thermal.CoolMargin[0], 6.0);
    data.ServoRate = 1000.0;

    thermal.WindingTemp[0] = 86.0;
    EXPECT_EQ(device->WriteMotorDACValues(), kVelgrinMotorsTooWarm);
    EXPECT_EQ(data.MotorsTooWarm, 1);
    EXPECT_TRUE(link->dacCalls.empty());
    EXPECT_TRUE(files.Exists("VELGRIN Temperature (Base)")) << "the stop saves the temperatures";

    // The recovery check reads the file again: 80 degrees is within the margin of 85.
    thermal.WindingTemp[0] = 80.0;
    WriteTemperatureFile(thermal, "Base");
    // The file has to be written before this line, as WriteTemperatureFile takes its values from
    // the same record. A check that looked at the record would now see 20 and wrongly let the
    // motors run.
    thermal.WindingTemp[0] = 20.0; // what counts is the file, not the record
    EXPECT_EQ(device->WriteMotorDACValues(), kVelgrinMotorsTooWarm);
    EXPECT_EQ(data.MotorsTooWarm, 1);
    EXPECT_TRUE(link->dacCalls.empty());

    thermal.WindingTemp[0] = 78.5;
    WriteTemperatureFile(thermal, "Base");
    EXPECT_EQ(device->WriteMotorDACValues(), 0);
    EXPECT_EQ(data.MotorsTooWarm, 0);
    EXPECT_EQ(link->dacCalls.size(), 1u);

    data.TempCheckEnabled = 0;
    thermal.WindingTemp[0] = 200.0;
    EXPECT_EQ(device->WriteMotorDACValues(), 0) << "the gate can be switched off";
}

// The check stays quiet up to and including update 100 and first acts at 101, although the speed
// of 5000 is far too high throughout. The limit itself is allowed: 1200 squared equals
// MaxVelocitySquared and passes.
TEST_F(BaseDeviceTest, VelocityCheckSparesTheFirstHundredUpdates)
{
    Open();
    data.EndpointVelocity[0] = 5000.0;
    for (int count = 0; count <= 100; ++count)
    {
        data.UpdateCount = count;
        ASSERT_EQ(device->CheckVelocityLimit(), 0) << count;
    }
    data.UpdateCount = 101;
    EXPECT_EQ(device->CheckVelocityLimit(), kVelgrinVelocityLimit);

    data.EndpointVelocity[0] = 1200.0; // squared exactly MaxVelocitySquared
    EXPECT_EQ(device->CheckVelocityLimit(), 0);

    // The endpoint velocity follows the Jacobian; the check only runs while it is on.
    data.EndpointVelocity[0] = 0.0;
    // With this entry and a joint velocity of 1, the endpoint velocity becomes 10000 * 1.
    // UpdateCount is 101 from above, so the quiet period is over and UpdateEndpointVelocity passes
    // on the error of the check.
    data.Jacobian[0] = 10000.0;
    data.JointVelocity[0] = 1.0;
    EXPECT_EQ(device->UpdateEndpointVelocity(), kVelgrinVelocityLimit);
    EXPECT_EQ(data.EndpointVelocity[0], 10000.0);
    data.VelocityCheckEnabled = 0;
    EXPECT_EQ(device->UpdateEndpointVelocity(), 0);
}

// Each poll is one exchange of kind 0. Without waiting, a single failed exchange already answers 1
// (not ready); with waiting, the two queued failures are retried until an exchange succeeds.
TEST_F(BaseDeviceTest, WaitForDeviceReadyPollsWithReads)
{
    SimulatedClock clock(100);
    Open();
    EXPECT_EQ(device->WaitForDeviceReady(true), 0);
    ASSERT_EQ(link->exchanges.size(), 1u);
    EXPECT_EQ(link->exchanges[0].arg, 1);
    EXPECT_EQ(link->exchanges[0].kind, 0) << "a read, so that the status is fresh";

    // A failed exchange tells nothing: not ready.
    link->exchanges.clear();
    link->QueueExchangeResults({false});
    EXPECT_EQ(device->WaitForDeviceReady(false), 1);
    EXPECT_EQ(link->exchanges.size(), 1u);
    link->QueueExchangeResults({false, false});
    EXPECT_EQ(device->WaitForDeviceReady(true), 0) << "ready once an exchange succeeds";
}

TEST_F(BaseDeviceTest, WaitForDeviceReadyGivesUpAfterThreeSeconds)
{
    SimulatedClock clock(100);
    Open();
    // The exchanges themselves succeed here; it is the watchdog status that keeps the device from
    // being ready.
    link->QueueStatus({kConnWatchdog});
    EXPECT_EQ(device->WaitForDeviceReady(false), 1);
    EXPECT_EQ(link->exchanges.size(), 1u) << "without wait, one pass";

    int64_t start = clock.NowUs();
    EXPECT_EQ(device->WaitForDeviceReady(true), 1);
    int64_t waited = clock.NowUs() - start;
    // The two bounds put the give-up point just past three seconds and less than a millisecond
    // late.
    EXPECT_GT(waited, 3'000'000);
    EXPECT_LT(waited, 3'001'000);
    EXPECT_EQ(clock.Sleeps(), 0) << "the base model polls without pausing";
    for (const auto& exchange : link->exchanges)
    {
        EXPECT_NE(exchange.kind, 2);
    }
}

// The switch bit is active low: clearing it in StatusBits means pressed.
TEST_F(BaseDeviceTest, SwitchReads)
{
    Open();
    link->m_Input.StatusBits &= static_cast<uint8_t>(~kStatusSwitchLow); // pressed
    EXPECT_EQ(device->ReadSwitch(0), 1);
    EXPECT_EQ(device->ReadSwitch(1), 0) << "the base stylus has one button";

    // A link that cannot read a switch answers -7: that is neither pressed nor present.
    link->switchAnswer = kConnNotAvailable;
    EXPECT_EQ(device->ReadSwitch(0), 0);
    EXPECT_EQ(device->ReadPresence(), 0);
    EXPECT_EQ(device->ReadInkwell(), 1) << "0 would mean resting in the inkwell";
    link->switchAnswer.reset();

    // The three-button stylus reports its buttons as one value on the sixth channel.
    data.ThreeButtonStylus = 1;
    // ReadSwitch takes this total as it stands in the record, without an exchange. Button 1, which
    // the plain stylus reported as 0, now reads as pressed.
    data.EncoderTotal[5] = 800; // buttons 0 and 1 together
    EXPECT_EQ(device->ReadSwitch(0), 1);
    EXPECT_EQ(device->ReadSwitch(1), 1);
    EXPECT_EQ(device->ReadSwitch(2), 0);
}

// Type 1 maps the range upwards, (500 - 100) / 800 = 0.5, and type 2 downwards, 1 - (300 - 100) /
// 800 = 0.75. Readings outside the range are clamped, and one very near the minimum snaps to it:
// 105 would be 0.00625 but gives 0.
TEST(PinchValueTest, RawReadingsToThePinchRange)
{
    _VELGRIN_DEVICE_DATA data{};
    data.PinchMin = 100;
    data.PinchMax = 900;
    data.PinchCalibrated = 1;
    struct Case
    {
        uint32_t type;
        int16_t raw;
        double value;
    } cases[] = {{1, 900, 1.0}, {1, 100, 0.0}, {1, 500, 0.5}, {1, 1000, 1.0},
                 {1, 105, 0.0}, {2, 900, 0.0}, {2, 100, 1.0}, {2, 300, 0.75}};
    for (const Case& c : cases)
    {
        data.PinchType = c.type;
        EXPECT_DOUBLE_EQ(CVELGRIN3DOFDevice::PinchValueOf(data, c.raw), c.value)
            << c.type << "/" << c.raw;
    }
    data.PinchCalibrated = 0;
    EXPECT_EQ(CVELGRIN3DOFDevice::PinchValueOf(data, 321), 321.0);

    // A range of zero width gives the raw reading, as without calibration.
    data.PinchCalibrated = 1;
    // Scaling would divide by max - min = 0 here, giving infinity or NaN, so the raw reading is
    // returned instead.
    data.PinchMin = data.PinchMax = 500;
    for (int16_t raw : {499, 500, 501})
    {
        double value = CVELGRIN3DOFDevice::PinchValueOf(data, raw);
        EXPECT_TRUE(std::isfinite(value));
        EXPECT_EQ(value, raw);
    }
}

// UpdateJointAngles refreshes PinchValue from the first gimbal word: type 2 gives 1 - 250 / 1000 =
// 0.75. With type 3 the record's value goes back to 0 instead of keeping the old 0.75.
TEST_F(BaseDeviceTest, PinchValueOfEachUpdate)
{
    Open();
    data.PinchMin = 0;
    data.PinchMax = 1000;
    data.PinchCalibrated = 1;
    link->m_Input.GimbalWord1 = 250;
    data.PinchType = 2;
    ASSERT_EQ(device->UpdateJointAngles(), 0);
    EXPECT_DOUBLE_EQ(data.PinchValue, 0.75);
    double asked = -1;
    ASSERT_EQ(device->GetPinchValue(asked), 0);
    EXPECT_DOUBLE_EQ(asked, 0.75);

    data.PinchType = 3;
    ASSERT_EQ(device->UpdateJointAngles(), 0);
    EXPECT_EQ(data.PinchValue, 0.0);
    asked = -1;
    // A result of 0 does not prove that the argument was filled in, so a caller must initialise
    // it.
    EXPECT_EQ(device->GetPinchValue(asked), 0);
    EXPECT_EQ(asked, -1) << "no pinch attachment: nothing written";
}

// Without a link, the error depends on the card type: card 3 has its own IEEE 1394 code, cards 5
// and 1 share the general one. An existing link whose exchange fails gives a third code,
// kVelgrinExchangeFailed.
TEST_F(BaseDeviceTest, ExchangeResults)
{
    struct Case
    {
        int32_t card;
        int noLink;
    } cases[] = {{3, kVelgrinCommFailed1394}, {5, kVelgrinCommFailed}, {1, kVelgrinCommFailed}};
    for (const Case& c : cases)
    {
        ConfigureDeviceData(data, 1, c.card);
        CVELGRIN3DOFDevice unconnected(&data, "Base");
        EXPECT_EQ(unconnected.ExchangeData(1, 0), c.noLink) << c.card;
    }
    Open();
    link->QueueExchangeResults({false, true});
    EXPECT_EQ(device->ExchangeData(0, 0), kVelgrinExchangeFailed);
    EXPECT_EQ(device->ExchangeData(0, 2), 0);
    EXPECT_EQ(link->exchanges.back().arg, 0) << "the first argument is passed through";
}

// Motor 1 also carries part of the third joint: 3 - 0.5 * 4 = 1, with Reduction[3] as the coupling
// factor. With CoupledThirdJoint off, the factor is 1 and the result is 3 - 4 = -1.
TEST_F(BaseDeviceTest, MotorTorquesCarryTheCoupledThirdJoint)
{
    Open(3);
    data.Reduction[0] = 2.0;
    data.Reduction[1] = 3.0;
    data.Reduction[2] = 4.0;
    data.Reduction[3] = 0.5;
    const double joint[6] = {1, 1, 1, 1, 1, 1};
    double motor[6] = {0, 0, 0, 7, 7, 7};
    ASSERT_EQ(device->CalculateMotorTorques(joint, motor), 0);
    EXPECT_DOUBLE_EQ(motor[0], 2.0);
    EXPECT_DOUBLE_EQ(motor[1], 3.0 - 0.5 * 4.0);
    EXPECT_DOUBLE_EQ(motor[2], 4.0);
    EXPECT_EQ(motor[3], 7.0) << "gimbal motors are left alone without gimbal motors";

    data.CoupledThirdJoint = 0;
    ASSERT_EQ(device->CalculateMotorTorques(joint, motor), 0);
    EXPECT_DOUBLE_EQ(motor[1], 3.0 - 4.0);
}

TEST_F(BaseDeviceTest, JointTorquesAreTheTransposedJacobianTimesTheForce)
{
    Open();
    data.JointAngle[0] = 0.3;
    data.JointAngle[1] = -0.2;
    data.JointAngle[2] = 0.4;
    // No UpdateJointAngles runs in this test, so the trigonometric values have to be brought in
    // line with the angles by hand before the Jacobian is updated.
    ComputeJointTrig(data.JointAngle, data.JointTrig);
    ASSERT_EQ(device->UpdateJacobian(), 0);
    const double force[6] = {1.0, -2.0, 0.5, 0, 0, 0};
    double torques[6];
    ASSERT_EQ(device->CalculateJointTorques(force, torques), 0);
    for (int j = 0; j < 6; ++j)
    {
        double expected = 0.0;
        for (int r = 0; r < 6; ++r)
        {
            // The matrix is stored row by row, so 6 * r + j with the sum over r walks down column
            // j, which is the transpose. Swapping the indices would compute the plain product
            // instead.
            expected += data.Jacobian[6 * r + j] * force[r];
        }
        EXPECT_NEAR(torques[j], expected, 1e-9);
    }
}

// The null model answers every call without a link and without files. Status and command calls
// return 0, so a caller's normal sequence runs through unchanged.
TEST(NullDeviceTest, RunsWithoutTouchingHardwareOrFiles)
{
    DeviceFilesDir files;
    FakeLinks links;
    _VELGRIN_DEVICE_DATA data{};
    // Card type 4 is one the base model refuses with kVelgrinNoDeviceModel; the null model still
    // connects with 0.
    ConfigureDeviceData(data, 7, 4);
    std::unique_ptr<CHapticDevice> device(CreateDeviceModel(7, &data, "Null"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->CreateConnection(), 0);
    EXPECT_TRUE(FakeLinks::Created().empty());
    EXPECT_EQ(device->GetConnection(), nullptr);
    EXPECT_EQ(device->GetIOConnection(), nullptr);
    EXPECT_EQ(device->GetCalibration(), nullptr);

    // A pending torque and a set too-warm flag must make no difference to the command calls below.
    data.MotorTorque[0] = 10.0;
    data.MotorsTooWarm = 1;
    int16_t counts[6] = {1, 2, 3, 4, 5, 6};
    double pinch = -1;
    uint16_t words[6] = {};
    const double volts[6] = {1, 1, 1, 0, 0, 0};
    double applied[6] = {};
    const double degrees[3] = {1, 2, 3};
    int status = -1;
    EXPECT_EQ(device->ExchangeData(0, 0), 0);
    EXPECT_EQ(device->ExchangeData(1, 2), 0);
    EXPECT_EQ(device->EnableAmplifiers(true), 0);
    EXPECT_EQ(device->ResetEncoders(), 0);
    EXPECT_EQ(device->GetEncoders(counts), 0);
    EXPECT_EQ(counts[0], 1) << "counts stay untouched";
    EXPECT_EQ(device->GetPinchValue(pinch), 0);
    EXPECT_EQ(device->WaitForDeviceReady(true), 0);
    EXPECT_EQ(device->GetDeviceStatus(), 0);
    EXPECT_EQ(device->ReadSwitch(0), 0);
    EXPECT_EQ(device->ReadPresence(), 0);
    EXPECT_EQ(device->ReadInkwell(), 0);
    EXPECT_EQ(device->SendZeroDACValues(), 0);
    EXPECT_EQ(device->SendDACValues(words), 0);
    EXPECT_EQ(device->GetHardwareRevNum(), 0);
    EXPECT_EQ(device->OverrideStatusLight(2), 0);
    EXPECT_EQ(device->RestoreStatusLight(), 0);
    EXPECT_EQ(device->IsStatusLightEnabled(), 0);
    EXPECT_EQ(device->ReadStatusLight(), 0);
    EXPECT_EQ(device->UpdateJointAngles(), 0);
    EXPECT_EQ(device->SetAngleOffsets(degrees), 0);
    EXPECT_EQ(device->CommandMotorVoltages(volts, applied), 0);
    EXPECT_EQ(device->CommandMotorDACValues(true), 0);
    // The calibration calls answer 1 where the other calls answer 0, although there is no
    // calibration object.
    EXPECT_EQ(device->GetCalibrationStatus(status), 1);
    EXPECT_EQ(device->UpdateCalibration(), 1);
    device->ResetCalibration();
    // The device is destroyed before the final checks, so that a file written on closing would be
    // counted too. The record lives outside the device and can still be read.
    device.reset();

    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(data.EncoderTotal[i], 0);
        EXPECT_EQ(data.JointAngle[i], 0.0);
    }
    EXPECT_TRUE(FakeLinks::Created().empty());
    EXPECT_EQ(files.FileCount(), 0u) << "no calibration, temperature or other file";
}

} // namespace
