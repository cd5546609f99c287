/*
 * Fills a device record with a usable starting state and checks at compile time that the record's
 * socket address type matches the system's. SetDeviceDataDefaults clears the whole record, writes
 * the non-zero values and hands the nested thermal state to SetThermalStateDefaults, which clears
 * and fills that part itself. Both overwrite what they are given, so values of a particular device
 * have to be stored afterwards.
 */
#include "devices/device_data.h"

#include <cstddef>
#include <cstring>
#include <netinet/in.h>

#include "platform/env.h"

// The build stops if the size or the port and address offsets differ between the two types.
static_assert(sizeof(sockaddr_in) == sizeof(VelgrinSocketAddress));
static_assert(offsetof(sockaddr_in, sin_port) == offsetof(VelgrinSocketAddress, Port));
static_assert(offsetof(sockaddr_in, sin_addr) == offsetof(VelgrinSocketAddress, Address));

namespace
{

void Fill(double* values, int count, double value)
{
    for (int i = 0; i < count; ++i)
    {
        values[i] = value;
    }
}

} // namespace

void SetThermalStateDefaults(MotorThermalState& state)
{
    std::memset(&state, 0, sizeof state);
    state.WindingSpecificHeat = 385.0;
    state.HousingSpecificHeat = 434.0;
    state.ResistanceTempCoeff = 0.00392;
    state.AmbientTemp = 26.0;
    state.DivisorConstant1 = 80.0;
    state.DivisorConstant2 = 0.024;
    state.UpdateType = 0;
    Fill(state.WindingTemp, 6, 26.0);
    Fill(state.HousingTemp, 6, 26.0);
    Fill(state.IdleCurrent, 6, 0.26);
    Fill(state.DacOffset, 6, 750.0);
    Fill(state.WindingHousingCoeff, 6, 0.00015);
    Fill(state.HousingAmbientCoeff, 6, 0.000145);
    Fill(state.HeatFlowBase, 6, 0.01);
    // These two quotients repeat 0.01, 80.0 and 0.024 from above as literals, so a change to those
    // fields does not reach them.
    Fill(state.WindingHousingDivisor, 6, 0.01 / (80.0 * kThermalFourPi));
    Fill(state.HousingAmbientDivisor, 6, 0.01 / (0.024 * kThermalFourPi));
    Fill(state.MeasuredWindingTemp, 6, 26.0);
    Fill(state.MeasuredHousingTemp, 6, 26.0);
    Fill(state.MeasuredWindingOffset, 6, 10.0);
}

void SetDeviceDataDefaults(_VELGRIN_DEVICE_DATA& data)
{
    // Zero every byte, padding included: the record is handed to applications as it stands.
    std::memset(&data, 0, sizeof data);

    data.LaunchWatchdog = 1;
    data.GimbalFilterSize = 1;
    std::strcpy(data.ConnectionConfig.HostName, "N/A");

    data.L1 = 139.7;
    data.L2 = 139.7;
    data.L3 = 0.0;

    for (int i = 0; i < 4; ++i)
    {
        // Index 4 * i + i gives 0, 5, 10 and 15, the diagonal of the 4x4 matrix.
        data.EndpointTransform[4 * i + i] = 1.0;
    }
    Fill(data.Reduction, 6, 1.0);
    Fill(data.RadiansPerCount, 6, 1.0);

    // The value -1 makes ApplyMotorSaturationCommon limit torques per joint instead of using a
    // budget.
    data.MotorTable.DACBudget = -1;
    // The voltage path divides by this factor, so it starts at one, not zero.
    Fill(data.MotorTable.DACPerTorque, 6, 1.0);
    data.VoltageScale = 1.0;
    SetThermalStateDefaults(data.MotorThermalState);

    Fill(data.JointTrig, kTrigSin0, 1.0); // cosines (and cos(q1 + q2)) of zero angles

    data.ForceCheckEnabled = 1;
    data.RampForcesEnabled = 1;
    data.RampActive = 1;
    data.RampRate = 0.5;
    data.KickSafetyThreshold = 4.0;
    data.TempCheckEnabled = platform::IsEnvSet("ZQV_DISABLE_TEMP_CHECK") ? 0 : 1;
    data.VelocityCheckEnabled = 1;
    // Kept squared, 1,440,000, because the check compares a sum of squares without taking a root.
    data.MaxVelocitySquared = 1200.0 * 1200.0;
}
