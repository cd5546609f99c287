// The device model of every ModelType, driven through the scripted link.
#include <gtest/gtest.h>

#include <VelgrinIoLib42/velgrin_calibration.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "base/status_codes.h"
#include "devices/kinematics.h"
#include "devices/velgrin_2dof_device.h"
#include "devices/velgrin_device_models.h"
#include "support/device_test_support.h"

namespace
{

// Radians in one degree, pi / 180.
constexpr double kDegree = 0.017453292519943295;

using ModelTest = DeviceFixture;

// Each row builds one model over the shared record and checks what its constructor wrote there,
// which calibration object it owns and which link it opens. The record is configured anew per row,
// so the maps and signs of one model can't carry over into the next.
TEST_F(ModelTest, ConstructorTablePerModel)
{
    // The scale is set for the whole table, so the rows that expect 1.0 (models 5 and 8) show that
    // those models keep the default even while the variable is present.
    platform::SetEnv("ZQV_MOTOR_VOLTAGE_SCALE", "0.25");
    enum Calibration
    {
        None,
        Auto,
        Inkwell
    };
    struct Row
    {
        int32_t model;
        int32_t axisMap[6], encoderSign[6], motorSign[6];
        double voltageScale;
        Calibration calibration;
        int motors;
        ConnectionKind link;
    } rows[] = {
        {1,
         {0, 2, 1, 3, 4, 5},
         {1, -1, -1, -1, 1, -1},
         {1, 1, 1, -1, 1, -1},
         0.25,
         None,
         3,
         ConnectionKind::IEEE1394},
        {3,
         {0, 1, 2, 3, 4, 5},
         {-1, -1, -1, 1, -1, 1},
         {1, 1, 1, 1, -1, 1},
         0.25,
         Auto,
         3,
         ConnectionKind::IEEE1394},
        {4,
         {0, 2, 1, 3, 4, 5},
         {1, -1, -1, -1, 1, -1},
         {1, 1, 1, -1, 1, -1},
         0.25,
         None,
         6,
         ConnectionKind::Double1394},
        {5,
         {0, 1, 2, 3, 4, 5},
         {-1, -1, 1, 1, -1, 1},
         {1, 1, -1, -1, 1, -1},
         1.0,
         Inkwell,
         3,
         ConnectionKind::IEEE1394},
        {6,
         {0, 1, 2, 3, 4, 5},
         {-1, -1, -1, 1, -1, 1},
         {1, 1, 1, 1, -1, 1},
         0.25,
         Inkwell,
         3,
         ConnectionKind::IEEE1394},
        {7,
         {0, 1, 2, 3, 4, 5},
         {1, 1, 1, 1, 1, 1},
         {-1, -1, -1, 1, 1, 1},
         0.25,
         None,
         3,
         ConnectionKind::IEEE1394},
        {8,
         {0, 1, 2, 3, 4, 5},
         {-1, 1, 1, 1, 1, 1},
         {1, 1, 1, 1, 1, 1},
         1.0,
         None,
         2,
         ConnectionKind::IEEE1394},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.model);
        ConfigureDeviceData(data, row.model, 3);
        std::unique_ptr<CHapticDevice> model(CreateDeviceModel(row.model, &data, "Table"));
        ASSERT_NE(model, nullptr);
        // Model 8 drives two joints, so only the first two entries of its maps are compared; the
        // others in its row are filler.
        const int axes = row.model == 8 ? 2 : 6;
        for (int i = 0; i < axes; ++i)
        {
            EXPECT_EQ(data.AxisMap[i], row.axisMap[i]) << i;
            EXPECT_EQ(data.EncoderSign[i], row.encoderSign[i]) << i;
            EXPECT_EQ(data.MotorSign[i], row.motorSign[i]) << i;
        }
        EXPECT_EQ(data.VoltageScale, row.voltageScale);
        EXPECT_EQ(model->GetNumMotors(), row.motors);
        CVELGRINCalibration* calibration = model->GetCalibration();
        switch (row.calibration)
        {
        case None:
            EXPECT_EQ(calibration, nullptr);
            break;
        case Auto:
            // The cast of a null pointer is null as well, so this also fails when the model has no
            // calibration at all.
            EXPECT_NE(dynamic_cast<CVELGRINAutoCalibration*>(calibration), nullptr);
            break;
        case Inkwell:
            EXPECT_NE(dynamic_cast<CVELGRINInkwellCalibration*>(calibration), nullptr);
            break;
        }
        if (calibration)
        {
            // The calibration points back at the device that owns it and carries the name given to
            // the factory.
            EXPECT_EQ(calibration->m_Device, model.get());
            EXPECT_STREQ(calibration->DeviceName, "Table");
        }
        if (row.model == 5 || row.model == 6)
        {
            const int16_t* refs = row.model == 5 ? CVELGRINKestalDevice::kInkwellReferences
                                                 : CVELGRINZylithDevice::kInkwellReferences;
            for (int i = 0; i < 6; ++i)
            {
                EXPECT_EQ(calibration->ReferenceEncoder[i], refs[i]);
            }
        }

        // The list of created links grows over the whole loop, so each row compares with the count
        // taken just before its own connection.
        size_t before = FakeLinks::Created().size();
        EXPECT_EQ(model->CreateConnection(), 0);
        // Model 7 reports success without opening a link. The remaining checks would dereference a
        // connection that this row does not expect, so the row ends here.
        if (row.model == 7)
        {
            EXPECT_EQ(FakeLinks::Created().size(), before);
            continue;
        }
        // This has to be fatal: without a new entry, back() would give the link of the previous
        // row, or read an empty list.
        ASSERT_EQ(FakeLinks::Created().size(), before + 1);
        EXPECT_EQ(FakeLinks::Created().back(), row.link);
        EXPECT_EQ(model->GetConnection()->m_ModelType, row.model);
        EXPECT_EQ(model->GetConnection()->m_SwitchVariant, row.model == 6 ? 1 : 0);
    }
}

TEST_F(ModelTest, TwoJointControllerOnlyOnIEEE1394)
{
    // The same model connects on card 3 in the table above. On these cards it must refuse before a
    // link is created, which the empty list after the loop confirms.
    for (int32_t card : {1, 2, 5})
    {
        ConfigureDeviceData(data, 8, card);
        CVELGRIN2DOFDevice controller(&data, "Brantel");
        EXPECT_EQ(controller.CreateConnection(), kVelgrinNoDeviceModel) << card;
    }
    EXPECT_TRUE(FakeLinks::Created().empty());
}

TEST_F(ModelTest, TwoJointAnglesCountFromTheFirstPose)
{
    Open(8);
    link->m_Input.EncoderX = 1234;
    // The board word is unsigned, so -500 is stored as 65036, the same 16 bits.
    link->m_Input.EncoderY = static_cast<uint16_t>(-500);
    link->m_Input.EncoderZ = 777;
    // The first update takes the current counts as the origin. The angles are therefore zero
    // although the encoders stand at 1234 and -500.
    ASSERT_EQ(device->UpdateJointAngles(), 0);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(data.JointAngle[i], 0.0) << i;
    }
    EXPECT_EQ(data.EncoderTotal[2], 0) << "the third axis is not unwrapped";

    // Only the distance from the origin counts: 1334 - 1234 = 100 counts, which the encoder sign
    // of -1 turns into -100 times the radians per count.
    link->m_Input.EncoderX = 1234 + 100;
    ASSERT_EQ(device->UpdateJointAngles(), 0);
    EXPECT_NEAR(data.JointAngle[0], -100 * data.RadiansPerCount[0], 1e-12) << "encoder sign -1";
    EXPECT_NEAR(data.JointAngle[1], 0.0, 1e-12);

    // A new object takes a new origin.
    CVELGRIN2DOFDevice reopened(&data, "Brantel");
    ASSERT_EQ(reopened.CreateConnection(), 0);
    // The new object shares the record and gets the same raw counts. Had the origin been kept in
    // the record, joint 0 would again read -100 counts; zero shows that it belongs to the object.
    LinkOf(reopened)->m_Input = link->m_Input;
    ASSERT_EQ(reopened.UpdateJointAngles(), 0);
    EXPECT_EQ(data.JointAngle[0], 0.0);
}

TEST_F(ModelTest, TwoJointTorquesFollowTheStylusMotion)
{
    // The stylus motion is first measured from the transform by small steps of each joint, then
    // the torques for unit forces are checked against it: a force along x may load joint 0 only,
    // and one along y joint 1 only.
    Open(8);
    // At zero angles joint 0 moves the stylus along x and joint 1 along y (its transform).
    auto position = [&](double q0, double q1)
    {
        double angles[6] = {q0, q1, 0, 0, 0, 0};
        double t[16];
        device->CalculateEndpointTransform(angles, t, nullptr);
        // Elements 12 to 14 hold the translation of the transform, which is the stylus position.
        return std::array<double, 3>{t[12], t[13], t[14]};
    };
    // The one-sided difference is off by about L1 times h, near 1e-4, which stays under the
    // tolerance of 1e-3. A much larger step would break that.
    const double h = 1e-6;
    auto p0 = position(0, 0), px = position(h, 0), py = position(0, h);
    EXPECT_NEAR((px[0] - p0[0]) / h, data.L1, 1e-3);
    EXPECT_NEAR((px[1] - p0[1]) / h, 0.0, 1e-3);
    EXPECT_NEAR((py[1] - p0[1]) / h, data.L1, 1e-3);
    EXPECT_NEAR((py[0] - p0[0]) / h, 0.0, 1e-3);

    // The sine and cosine terms are brought in line with the stored angles before the Jacobian is
    // updated.
    ComputeJointTrig(data.JointAngle, data.JointTrig);
    ASSERT_EQ(device->UpdateJacobian(), 0);
    double torques[6];
    const double alongX[6] = {1, 0, 0, 0, 0, 0};
    const double alongY[6] = {0, 1, 0, 0, 0, 0};
    ASSERT_EQ(device->CalculateJointTorques(alongX, torques), 0);
    EXPECT_NE(torques[0], 0.0);
    EXPECT_EQ(torques[1], 0.0);
    ASSERT_EQ(device->CalculateJointTorques(alongY, torques), 0);
    EXPECT_EQ(torques[0], 0.0);
    EXPECT_NE(torques[1], 0.0);

    // The stored Jacobian's columns come in the other order, so its transpose would put a
    // force along x on joint 1: the torques are deliberately not taken from it.
    double transposed[6];
    MultiplyTransposedMatrixVector6(transposed, data.Jacobian, alongX);
    EXPECT_EQ(transposed[0], 0.0);
    EXPECT_NE(transposed[1], 0.0);
}

TEST_F(ModelTest, TwoJointDACWordsLeaveTheThirdChannelAtZero)
{
    Open(8);
    data.TempCheckEnabled = 0;
    data.MotorSign[1] = -1;
    // Words are centred on 32768 and held to 16 bits. 40000 + 32768 = 72768 is cut to 65535;
    // -40000 + 32768 is below zero and becomes 0, which the motor sign of -1 then turns into
    // 65535.
    data.MotorDAC[0] = 40000;
    data.MotorDAC[1] = -40000;
    data.MotorDAC[2] = 12345; // no third motor
    ASSERT_EQ(device->WriteMotorDACValues(), 0);
    const auto* sent = link->LastDAC();
    ASSERT_NE(sent, nullptr);
    EXPECT_EQ(sent->values[0], 65535);
    EXPECT_EQ(sent->values[1], 65535) << "full negative, negated";
    EXPECT_EQ(sent->values[2], 32768);
    // Two motors need only the base board, so no word may go to the gimbal board.
    EXPECT_EQ(link->LastDAC(true), nullptr);
}

TEST_F(ModelTest, TabrelResetRequestDiscardsTheCalibration)
{
    Open(3);
    CVELGRINCalibration* calibration = device->GetCalibration();
    // Puts the calibration in a half-finished state with recognisable values, so that the checks
    // below can tell cleared fields from kept ones.
    calibration->Detected[0] = 1;
    calibration->NotCalibrated = 0;
    calibration->CurrentOffset[0] = 77;

    link->m_ResetCalibrationRequest = 1;
    // The exchange fails because of the pending request alone, as no failure was queued on the
    // link. The request is used up by this one call, which the next line checks.
    EXPECT_EQ(device->ExchangeData(0, 0), kVelgrinCommFailed1394);
    EXPECT_EQ(link->m_ResetCalibrationRequest, 0);
    EXPECT_EQ(calibration->Detected[0], 0);
    EXPECT_EQ(calibration->NotCalibrated, 1);
    EXPECT_EQ(calibration->CurrentOffset[0], 77) << "the old offsets stay until new ones come";
    // Starting from -1 proves that the 0 was written by the call.
    int status = -1;
    device->GetCalibrationStatus(status);
    EXPECT_EQ(status, 0);

    // So does a failed exchange.
    calibration->Detected[1] = 1;
    link->QueueExchangeResults({false});
    EXPECT_EQ(device->ExchangeData(1, 2), kVelgrinCommFailed1394);
    EXPECT_EQ(calibration->Detected[1], 0);
}

TEST_F(ModelTest, CalibratedExchangeSetsTheLightAndSubtractsTheOffsets)
{
    // The light follows the calibration and the amplifiers: 2 while calibration is needed, 1 once
    // calibrated with the amplifiers off, 0 with them on. The three exchanges walk through these
    // states in that order.
    Open(3);
    CVELGRINCalibration* calibration = device->GetCalibration();
    link->m_Input.StatusBits = kStatusWatchdogOk;
    link->m_Input.EncoderX = 100;
    ASSERT_EQ(device->ExchangeData(0, 0), 0);
    EXPECT_EQ(link->StatusLightMode(), 2) << "calibration still needed";

    for (int i = 0; i < 3; ++i)
    {
        // A velocity with no change pending is the state in which the next exchange takes the
        // calibration as finished, so the light leaves 2.
        calibration->Velocity[i] = 10;
        calibration->Changed[i] = 0;
        calibration->CurrentOffset[i] = 0;
    }
    calibration->CurrentOffset[0] = 30;
    // The offset is subtracted in place, 100 - 30 = 70, so the raw count is put back before each
    // exchange. A left-over 70 would come out as 40.
    link->m_Input.EncoderX = 100;
    ASSERT_EQ(device->ExchangeData(0, 0), 0);
    EXPECT_EQ(link->StatusLightMode(), 1) << "amplifiers off";
    EXPECT_EQ(link->m_Input.EncoderX, 70);
    ASSERT_EQ(device->EnableAmplifiers(true), 0);
    link->m_Input.EncoderX = 100;
    ASSERT_EQ(device->ExchangeData(0, 0), 0);
    EXPECT_EQ(link->StatusLightMode(), 0);

    // Mode 3 is none of the values the exchange picks itself, so finding it afterwards proves that
    // the light was left alone.
    link->SetStatusLightMode(3);
    link->m_Input.EncoderX = 100;
    ASSERT_EQ(device->ExchangeData(1, 0), 0);
    EXPECT_EQ(link->StatusLightMode(), 3) << "only the tick's read picks the light";
    EXPECT_EQ(link->m_Input.EncoderX, 70) << "every exchange subtracts";

    EXPECT_EQ(device->ResetEncoders(), 0);
    // The four are the calls above; ResetEncoders returns success without adding one.
    EXPECT_EQ(link->exchanges.size(), 4u) << "calibrated encoders are never reset";
}

TEST_F(ModelTest, CalibratedModelsWithoutALink)
{
    // With no link there is nothing to exchange with, and these models answer "not supported"
    // rather than a communication failure.
    for (int32_t model : {3, 5, 6})
    {
        ConfigureDeviceData(data, model, 3);
        std::unique_ptr<CHapticDevice> unconnected(CreateDeviceModel(model, &data, "Model"));
        EXPECT_EQ(unconnected->ExchangeData(0, 0), kVelgrinNotSupported) << model;
    }
}

TEST_F(ModelTest, KestalExchangeIgnoresTheResetRequest)
{
    // The counterpart of the model 3 test: here the exchange succeeds despite the request and
    // leaves it pending, and even a failed exchange keeps what calibration has detected.
    Open(5, 3);
    CVELGRINCalibration* calibration = device->GetCalibration();
    calibration->Detected[0] = 1;
    link->m_ResetCalibrationRequest = 1;
    EXPECT_EQ(device->ExchangeData(1, 0), 0);
    link->QueueExchangeResults({false});
    EXPECT_EQ(device->ExchangeData(1, 0), kVelgrinCommFailed1394);
    EXPECT_EQ(calibration->Detected[0], 1);
    EXPECT_EQ(link->m_ResetCalibrationRequest, 1);
}

TEST_F(ModelTest, CalibratedModelsRestartTheAmplifiersWhileWaiting)
{
    struct Case
    {
        int32_t model, card;
        // Whether the restart sleeps depends on the model and the card together: model 3 pauses on
        // card 3 but not on card 1, while model 5 does pause on card 1.
        bool pauses;
    } cases[] = {{3, 3, true}, {3, 1, false}, {6, 5, false}, {5, 1, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.model << "/" << c.card);
        // Time is simulated, so sleeps can be counted and the timeout of over three seconds
        // further down costs no real waiting.
        SimulatedClock clock(100);
        Open(c.model, c.card);
        link->QueueStatus({kConnOverCurrent, kConnOverSpeed, kConnWatchdog, kConnOk});
        EXPECT_EQ(device->WaitForDeviceReady(true), 0);
        // Three faults followed by a clean status lead to two off-and-on cycles. The last call has
        // to be a switch-on, or the device would be reported ready with its amplifiers off.
        EXPECT_EQ(link->amplifierCalls, (std::vector<bool>{false, true, false, true}));
        EXPECT_EQ(clock.Sleeps() > 0, c.pauses);
        for (const auto& exchange : link->exchanges)
        {
            EXPECT_EQ(exchange.kind, 0);
        }

        // A fresh link with a fault that does not clear. Without waiting the answer is 1; with
        // waiting it is also 1, but only after more than 3,000,000 microseconds of retries.
        Open(c.model, c.card);
        link->QueueStatus({kConnWatchdog});
        EXPECT_EQ(device->WaitForDeviceReady(false), 1);
        int64_t start = clock.NowUs();
        EXPECT_EQ(device->WaitForDeviceReady(true), 1);
        EXPECT_GT(clock.NowUs() - start, 3'000'000);
    }
}

// The device remembers between calls that it still owes a restart. A later readiness call
// completes it once the fault is gone, but an explicit switch-off in between drops it, so the
// amplifiers don't come back on against the caller's wish.
TEST_F(ModelTest, AFaultThatOutlastsTheRestartKeepsTheAmplifiersOffUntilItClears)
{
    // The link's own switch: a switch-on that keeps seeing the fault gives up with the
    // amplifiers off.
    struct Case
    {
        int32_t model, card;
    } cases[] = {{3, 3}, {5, 1}, {6, 3}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.model << "/" << c.card);
        Open(c.model, c.card);
        link->realAmplifierSwitch = true;
        ASSERT_EQ(device->EnableAmplifiers(true), 0);
        link->m_Input.StatusBits |= kStatusOverCurrent;

        EXPECT_EQ(device->WaitForDeviceReady(false), 1);
        EXPECT_EQ(link->AreAmplifiersEnabled(), 0);

        // With the amplifiers off the board reads clean again; that alone is no readiness.
        link->m_Input.StatusBits &= static_cast<uint8_t>(~kStatusOverCurrent);
        EXPECT_NE(device->GetDeviceStatus(), 0);
        EXPECT_EQ(device->WaitForDeviceReady(false), 0);
        EXPECT_EQ(link->AreAmplifiersEnabled(), 1) << "the restart is finished";
        EXPECT_EQ(device->GetDeviceStatus(), 0);

        // Switching the amplifiers off meanwhile cancels the pending restart.
        link->m_Input.StatusBits |= kStatusOverCurrent;
        EXPECT_EQ(device->WaitForDeviceReady(false), 1);
        EXPECT_EQ(device->EnableAmplifiers(false), 0);
        link->m_Input.StatusBits &= static_cast<uint8_t>(~kStatusOverCurrent);
        // Readiness is reported even though the amplifiers stay off, because after the explicit
        // switch-off no restart is pending.
        EXPECT_EQ(device->WaitForDeviceReady(false), 0);
        EXPECT_EQ(link->AreAmplifiersEnabled(), 0);
    }
}

TEST_F(ModelTest, SixDOFGimbalSpeedLimit)
{
    Open(4);
    data.UpdateCount = 0;
    // The limit is inclusive and applies to the magnitude: 50.0 passes, -50.1 fails.
    data.JointVelocity[4] = 50.0;
    EXPECT_EQ(device->CheckVelocityLimit(), 0);
    data.JointVelocity[4] = -50.1;
    EXPECT_EQ(device->CheckVelocityLimit(), kVelgrinVelocityLimit) << "at any update count";
    data.JointVelocity[4] = 0.0;
    // This endpoint speed is over the limit, but that check waits for enough updates: it passes at
    // count 0 and trips at 101. The gimbal limit above has no such delay.
    data.EndpointVelocity[0] = 2000.0;
    EXPECT_EQ(device->CheckVelocityLimit(), 0);
    data.UpdateCount = 101;
    EXPECT_EQ(device->CheckVelocityLimit(), kVelgrinVelocityLimit);
}

TEST_F(ModelTest, SixDOFPowerAssistFadesAroundTheSingularPitch)
{
    platform::SetEnv("ZQV_USE_POWER_ASSIST", "");
    Open(4);
    // The static cast relies on Open(4) having built the six-axis model.
    auto* sixDOF = static_cast<CVELGRIN6DOFDevice*>(device.get());
    ASSERT_TRUE(sixDOF->IsPowerAssistOn()) << "set with any value";
    for (int k = 3; k < 6; ++k)
    {
        // With a filtered velocity of 1 the velocity gains appear unscaled in the expected sums.
        data.VelocityFilter.FilteredVelocity[k] = 1.0;
    }
    // boost 0.55 v held to the first and then the second clamp, plus the velocity gain.
    const double full[3] = {0.1 + 0.00008, 0.001 + 0.000055, 0.4 + 0.000025};
    struct Case
    {
        double pitchDegrees;
        // The assist is zero at -90 and -100 degrees and full again from -110. Halfway, at -105,
        // it is 0.25 and not 0.5, so the rise is not linear. Motor 4 gets its full share at each
        // pitch.
        double factor; // on motors 3 and 5
    } cases[] = {{0, 1.0}, {-90, 0.0}, {-100, 0.0}, {-105, 0.25}, {-110, 1.0}, {-111, 1.0}};
    for (const Case& c : cases)
    {
        for (double& torque : data.MotorTorque)
        {
            // Cleared for each case so that the value read back is the assist alone.
            torque = 0.0;
        }
        data.JointAngle[4] = c.pitchDegrees * kDegree;
        ASSERT_EQ(sixDOF->ApplyPowerAssist(), 0);
        EXPECT_NEAR(data.MotorTorque[3], full[0] * c.factor, 1e-12) << c.pitchDegrees;
        EXPECT_NEAR(data.MotorTorque[4], full[1], 1e-12) << c.pitchDegrees;
        EXPECT_NEAR(data.MotorTorque[5], full[2] * c.factor, 1e-12) << c.pitchDegrees;
    }
    // The assist acts in the direction of motion, so reversing the velocity flips its sign and
    // keeps its size.
    data.VelocityFilter.FilteredVelocity[3] = -1.0;
    data.MotorTorque[3] = 0.0;
    data.JointAngle[4] = 0.0;
    sixDOF->ApplyPowerAssist();
    EXPECT_NEAR(data.MotorTorque[3], -full[0], 1e-12);
}

TEST_F(ModelTest, SixDOFDrivesTheGimbalBoard)
{
    Open(4);
    data.TempCheckEnabled = 0;
    ASSERT_EQ(data.MotorTable.DACBudget, -1);
    for (int i = 0; i < 6; ++i)
    {
        // Saturation is raised to the hard limit, and 1000 lies far above both, so the results
        // below are the hard limits themselves.
        data.MotorTable.TorqueSaturation[i] = data.MotorTable.TorqueHardLimit[i];
        data.MotorTorque[i] = 1000.0;
    }
    ASSERT_EQ(device->CommandMotorDACValues(true), 0);
    EXPECT_DOUBLE_EQ(data.MotorTorque[3], 6.75) << "all six motors are clamped";
    EXPECT_DOUBLE_EQ(data.MotorTorque[0], 241.0);
    ASSERT_NE(link->LastDAC(true), nullptr);
    // Motor 3 has the sign -1: its positive count goes out negated.
    int32_t count3 = data.MotorDAC[3];
    // Gimbal channel 0 carries motor 3 and channel 1 motor 4. Both motors are at full count, so
    // one count serves for both checks; motor 4 has the sign 1 and goes out without negation.
    EXPECT_EQ(link->LastDAC(true)->values[0], NegateDACWord(static_cast<uint16_t>(count3 + 32768)));
    EXPECT_EQ(link->LastDAC(true)->values[1], count3 + 32768);

    EXPECT_EQ(device->EnableAmplifiers(true), 0);
    // One call on the device has to switch both boards, or the gimbal motors would stay without
    // power.
    EXPECT_EQ(link->amplifierCalls, std::vector<bool>{true});
    EXPECT_EQ(link->gimbalAmplifierCalls, std::vector<bool>{true});
    EXPECT_EQ(device->SendZeroDACValues(), 0);
    EXPECT_EQ(link->LastDAC(true)->values[2], 32768);
}

TEST_F(ModelTest, ForceRampRestartsFromTheInkwell)
{
    struct Case
    {
        int32_t model, card;
        int bit;
        // A restart needs model 5 or 6, card 3 and a switch bit of 0. An unavailable bit is not
        // taken for 0, and model 1 does not restart even with a clear bit.
        bool restart;
    } cases[] = {{5, 3, 0, true}, {5, 3, 1, false}, {5, 5, 0, false},
                 {6, 3, 0, true}, {6, 3, 1, false}, {5, 2, kConnNotAvailable, false},
                 {1, 3, 0, false}};
    for (const Case& c : cases)
    {
        Open(c.model, c.card);
        link->switchBitAnswer = c.bit;
        EXPECT_EQ(device->IsForceRampResetNeeded(), c.restart)
            << c.model << " on " << c.card << ", bit " << c.bit;
    }
}

TEST_F(ModelTest, ZylithEncodersComeStraightFromTheBoard)
{
    Open(6);
    link->m_Input.EncoderX = 1;
    link->m_Input.EncoderY = 2;
    link->m_Input.EncoderZ = 3;
    link->m_Input.GimbalWord1 = 4;
    link->m_Input.GimbalWord2 = 5;
    // The last word carries a bit above the 12-bit count; masking leaves 0xABC. The other five
    // words pass through unchanged.
    link->m_Input.GimbalWord3 = 0x1ABC;
    int16_t counts[6];
    ASSERT_EQ(device->GetEncoders(counts), 0);
    const int16_t expected[6] = {1, 2, 3, 4, 5, 0xABC};
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(counts[i], expected[i]) << i;
    }
}

TEST_F(ModelTest, StylusButtonsPerModel)
{
    struct Case
    {
        int32_t model;
        int button;
        // Whether the button is looked up on the link. The link answers 1 throughout, so a button
        // beyond the model's own must give 0 without that answer getting through.
        bool asks;
    } cases[] = {{1, 0, true}, {1, 1, false}, {5, 1, true}, {5, 2, false},
                 {8, 1, true}, {8, 2, false}, {7, 0, false}};
    for (const Case& c : cases)
    {
        // Model 7 is built directly and tested without a link, so it is handled before Open.
        if (c.model == 7)
        {
            ConfigureDeviceData(data, 7, 4);
            CVELGRINNullDevice null(&data, "Null");
            EXPECT_EQ(null.ReadSwitch(c.button), 0);
            continue;
        }
        Open(c.model);
        link->switchAnswer = 1;
        EXPECT_EQ(device->ReadSwitch(c.button), c.asks ? 1 : 0) << c.model << "/" << c.button;
        // "Not available" has to read as a button that is not pressed, and must not leak out as a
        // status code.
        link->switchAnswer = kConnNotAvailable;
        EXPECT_EQ(device->ReadSwitch(c.button), 0);
    }
}

TEST_F(ModelTest, TwoJointReportsNoCalibrationAndNoPresence)
{
    Open(8);
    int status = -1;
    double pinch = -1;
    EXPECT_EQ(device->GetCalibrationStatus(status), 1);
    EXPECT_EQ(device->UpdateCalibration(), 1);
    EXPECT_EQ(device->GetPinchValue(pinch), 1);
    // The unsupported call returns 1 and leaves the caller's variable as it was.
    EXPECT_EQ(pinch, -1);
    EXPECT_EQ(device->ReadPresence(), 0);
    link->QueueExchangeResults({false});
    EXPECT_EQ(device->ExchangeData(1, 0), kVelgrinCommFailed1394)
        << "a failed exchange is a communication error";
}

} // namespace
