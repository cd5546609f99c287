/*
 * Forwards each operation to the VelgrinIoLib42 function behind it, with the handle and the
 * caller's arrays passed straight through and the answer handed back uninterpreted, so the
 * library's own result codes reach the caller. Nothing is stored between calls. ResetCalibration
 * alone works on an object it first gets from the library and makes its own result code.
 */
#include "testapp/velgrin_library_face.h"

#include <VelgrinIoLib42/VelgrinIoLib42.h>
#include <VelgrinIoLib42/velgrin_calibration.h>

namespace testapp
{

int VelgrinLibraryFace::Update(int h)
{
    return update_velgrin(h);
}
double VelgrinLibraryFace::PinchValue(int h)
{
    return get_pinch_value(h);
}
// The language does not enforce the bound of an array parameter: pos arrives as a plain pointer,
// as do the arrays of the methods below, so the caller must supply the stated number of elements.
int VelgrinLibraryFace::Position(int h, float pos[3])
{
    return get_velgrin_pos(h, pos);
}
int VelgrinLibraryFace::SendForce(int h, const float force[3])
{
    return send_velgrin_force(h, force);
}
int VelgrinLibraryFace::SendForce6(int h, const float force[6])
{
    return send_velgrin_force_6dof(h, force);
}
int VelgrinLibraryFace::ForcesEnabled(int h)
{
    return is_velgrin_forces_enabled(h);
}
int VelgrinLibraryFace::EnableForces(int h)
{
    return enable_velgrin_forces(h);
}
int VelgrinLibraryFace::EnableForcesNoWait(int h)
{
    return enable_velgrin_forces_no_wait(h);
}
int VelgrinLibraryFace::DisableForces(int h)
{
    return disable_velgrin_forces(h);
}
int VelgrinLibraryFace::CommandVoltages(int h, const float volts[6], float applied[6])
{
    return command_motor_voltages(h, volts, applied);
}
// Unlike volts above, dac is not const, so the library may write to the caller's array.
int VelgrinLibraryFace::CommandDac(int h, long dac[6])
{
    return command_motor_dac_values(h, dac);
}
float VelgrinLibraryFace::InstRate(int h)
{
    return get_velgrin_inst_rate(h);
}
int VelgrinLibraryFace::Encoders(int h, long counts[6])
{
    return get_encoder_values(h, counts);
}
int VelgrinLibraryFace::JointAngles(int h, float angles[6])
{
    return get_velgrin_joint_angles(h, angles);
}
int VelgrinLibraryFace::JointVelocities(int h, float velocities[6])
{
    return get_velgrin_joint_vel(h, velocities);
}
int VelgrinLibraryFace::UpdateCalibration(int h)
{
    return update_calibration(h);
}
int VelgrinLibraryFace::Reset(int h)
{
    return velgrin_reset(h);
}
int VelgrinLibraryFace::SetPinchLimits(int h, int min, int max)
{
    return set_pinch_limits(h, min, max);
}
// The library exports the calibration's operations, not its type information, which the
// undefined-behaviour sanitizer's check of a virtual call would look up.
__attribute__((no_sanitize("vptr"))) int VelgrinLibraryFace::ResetCalibration(int h)
{
    // The object stays the library's; it is null for a closed handle and for models that
    // keep no calibration.
    auto* calibration = static_cast<CVELGRINCalibration*>(get_calibration_data(h));
    // Tested first, as a member call through a null pointer is undefined behaviour.
    if (calibration == nullptr)
        return -11;
    calibration->ResetCalibration();
    // Zero says that a calibration object was there and its reset was called; nothing is read
    // back.
    return 0;
}

} // namespace testapp
