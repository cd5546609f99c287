/*
 * Gives code written against ServoDeviceFace, such as DeviceMailbox::Drain, a concrete way to the
 * device. The class declares no fields of its own, so each call names its device through the
 * handle h.
 */
#pragma once
// The servo tick's face onto the device library: each call is the C interface's own.
#include "testapp/servo_dispatcher.h"

namespace testapp
{

class VelgrinLibraryFace final : public ServoDeviceFace
{
public:
    int Update(int h) override;
    double PinchValue(int h) override;
    // The bounds in these array parameters decay to plain pointers, so the compiler does not
    // enforce them: the caller must supply storage of the written length.
    int Position(int h, float pos[3]) override;
    int SendForce(int h, const float force[3]) override;
    int SendForce6(int h, const float force[6]) override;
    int ForcesEnabled(int h) override;
    int EnableForces(int h) override;
    int EnableForcesNoWait(int h) override;
    int DisableForces(int h) override;
    int CommandVoltages(int h, const float volts[6], float applied[6]) override;
    int CommandDac(int h, long dac[6]) override;
    float InstRate(int h) override;
    int Encoders(int h, long counts[6]) override;
    int JointAngles(int h, float angles[6]) override;
    int JointVelocities(int h, float velocities[6]) override;
    int UpdateCalibration(int h) override;
    int Reset(int h) override;
    int SetPinchLimits(int h, int min, int max) override;
    int ResetCalibration(int h) override;
};

} // namespace testapp
