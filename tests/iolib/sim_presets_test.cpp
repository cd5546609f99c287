// The simulated arm of each model against the library's own tables and device models: the
// same counts per turn, DAC words that make the torque the motor table promises, and encoders
// that count the way the model's axis map and signs undo.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "devices/model_tables.h"
#include "devices/velgrin_device_models.h"
#include "sim/arm_presets.h"
#include "support/device_test_support.h"

namespace
{

using SimPresets = DeviceFixture;

TEST_F(SimPresets, EveryPresetAgreesWithTheModelTablesAndSigns)
{
    for (int model : {1, 3, 4, 5, 6, 8})
    {
        SCOPED_TRACE(model);
        ConfigureDeviceData(data, model, 3);
        std::unique_ptr<CHapticDevice> device(CreateDeviceModel(model, &data, "Preset"));
        ASSERT_NE(device, nullptr);
        const sim::ArmParameters arm = sim::ArmParametersFor(model, 5);
        const int base = model == 8 ? 2 : 3;
        const int sensed = model == 8 ? 2 : 6;
        ASSERT_GE(arm.jointCount, sensed);
        for (int c = 0; c < sensed; ++c)
        {
            const sim::ArmJointParameters& joint = arm.joints[c];
            // The library's radians per count are those of the motor shaft.
            EXPECT_NEAR(data.RadiansPerCount[c], 2.0 * std::numbers::pi / joint.countsPerTurn,
                        1e-15)
                << "channel " << c;
            if (data.MotorTable.MotorType[c] != 0)
            {
                // One 12-bit step is 16 counts of the library's 16-bit DAC value.
                const double motorTorque = joint.torquePerCount * joint.reduction * 1000.0;
                EXPECT_NEAR(motorTorque * data.MotorTable.DACPerTorque[c], 16.0, 1e-9)
                    << "channel " << c;
            }
        }
        // A positive joint torque of the library drives channel c's motor one way
        // (MotorSign); the encoder of that channel must count so that the library's angle of
        // the axis it maps to grows.
        for (int c = 0; c < base; ++c)
        {
            const int axis = data.AxisMap[c];
            EXPECT_EQ(arm.joints[c].encoderSign, data.MotorSign[c] * data.EncoderSign[axis])
                << "channel " << c;
        }
    }
}

} // namespace
