/*
 * Checks the values that SetDeviceDataDefaults writes into a device record, and how one
 * environment variable changes them. The first test clears the variable, fills the record with
 * junk and compares fields after the call. The second sets the variable, sees the temperature
 * check go off, then clears it and calls again on the same record.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "devices/device_data.h"
#include "platform/env.h"

namespace
{

TEST(DeviceData, DefaultsOfAFreshRecord)
{
    platform::UnsetEnv("ZQV_DISABLE_TEMP_CHECK");
    _VELGRIN_DEVICE_DATA data;
    // The junk fill makes a field that the defaults skip show up as garbage instead of passing by
    // chance as zero.
    std::memset(&data, 0xA5, sizeof data);
    SetDeviceDataDefaults(data);

    EXPECT_EQ(data.L1, 139.7);
    EXPECT_EQ(data.L2, 139.7);
    EXPECT_EQ(data.L3, 0.0);
    for (double r : data.Reduction)
    {
        EXPECT_EQ(r, 1.0);
    }
    for (double r : data.RadiansPerCount)
    {
        EXPECT_EQ(r, 1.0);
    }
    EXPECT_EQ(data.MaxVelocitySquared, 1440000.0);
    EXPECT_EQ(data.RampRate, 0.5);
    EXPECT_EQ(data.KickSafetyThreshold, 4.0);
    EXPECT_EQ(data.ForcesEnabled, 0);
    EXPECT_EQ(data.ForceCheckEnabled, 1);
    EXPECT_EQ(data.VelocityCheckEnabled, 1);
    EXPECT_EQ(data.TempCheckEnabled, 1);
    EXPECT_EQ(data.LaunchWatchdog, 1);
    EXPECT_EQ(data.GimbalFilterSize, 1u);
    EXPECT_EQ(data.RampForcesEnabled, 1);
    EXPECT_EQ(data.RampActive, 1);
    EXPECT_STREQ(data.ConnectionConfig.HostName, "N/A");
    EXPECT_EQ(data.ConnectionConfig.DeviceAddress.Port, 0);
    EXPECT_EQ(data.MotorTable.DACBudget, -1);
    EXPECT_EQ(data.MotorTable.DACPerTorque[5], 1.0);
    EXPECT_EQ(data.VoltageScale, 1.0);

    for (int i = 0; i < 16; ++i)
    {
        // Indices 0, 5, 10 and 15 are the diagonal, so the transform starts as the identity.
        EXPECT_EQ(data.EndpointTransform[i], i % 5 == 0 ? 1.0 : 0.0) << i;
    }
    for (int i = 0; i < kJointTrigSize; ++i)
    {
        // These are the terms for joint angles of zero: cosines of 1 come first, sines of 0 start
        // at kTrigSin0.
        EXPECT_EQ(data.JointTrig[i], i < kTrigSin0 ? 1.0 : 0.0) << i;
    }
    EXPECT_EQ(data.VelocityFilter.GainB0, 0.0);
    EXPECT_EQ(data.EncoderTotal[3], 0);
    EXPECT_EQ(data.InkwellCount, 0);

    const MotorThermalState& t = data.MotorThermalState;
    EXPECT_EQ(t.AmbientTemp, 26.0);
    EXPECT_EQ(t.WindingTemp[5], 26.0);
    EXPECT_EQ(t.MeasuredWindingOffset[0], 10.0);
    EXPECT_EQ(t.DacOffset[2], 750.0);
    EXPECT_DOUBLE_EQ(t.WindingHousingDivisor[0], 0.01 / (80 * 12.566370614359));
    EXPECT_DOUBLE_EQ(t.HousingAmbientDivisor[0], 0.01 / (0.024 * 12.566370614359));
    EXPECT_EQ(t.TempLimit[0], 0.0);
}

TEST(DeviceData, TemperatureCheckCanBeSwitchedOffByTheEnvironment)
{
    platform::SetEnv("ZQV_DISABLE_TEMP_CHECK", "");
    _VELGRIN_DEVICE_DATA data;
    SetDeviceDataDefaults(data);
    EXPECT_EQ(data.TempCheckEnabled, 0);
    platform::UnsetEnv("ZQV_DISABLE_TEMP_CHECK");
    // The variable is read on each call, so a second call brings the check back to 1.
    SetDeviceDataDefaults(data);
    EXPECT_EQ(data.TempCheckEnabled, 1);
}

} // namespace
