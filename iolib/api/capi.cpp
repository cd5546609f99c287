// The flat C interface: each function looks its device up by handle, converts the caller's
// float vectors to the doubles of the device instance and back, and answers a bad handle
// with a fixed result.
#include <VelgrinIoLib42/VelgrinIoLib42.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <source_location>

#include "api/CIOLibAPI.h"
#include "api/device_lease.h"
#include "api/float_range.h"
#include "base/call_guard.h"
#include "base/status_codes.h"
#include "config/device_config.h"

namespace
{

// FloatValue gives this number for a bad handle and for an exception alike. A float result has no
// status beside it, so a caller can tell a failed call only by comparing with -11.
constexpr float kBadHandleFloat = -11.0f;
// Used by get_velgrin_encoders_6dof alone, as the constant offset of its third angle.
constexpr double kHalfPi = 1.5707963267948966;

// The caller's arrays and pointers of one call. They are checked after the handle: a null
// one answers kNullArgument and the device is not asked.
using Arrays = std::initializer_list<const void*>;
// Typed as int so that the lambdas that return it beside other ints deduce one return type; a
// lambda whose return statements disagree does not compile.
constexpr int kNullArgument = kVelgrinNotSupported;

// An empty list gives false, so the calls that pass no arrays go straight on to the device.
bool AnyNull(Arrays arrays)
{
    for (const void* p : arrays)
        if (p == nullptr)
            return true;
    return false;
}

// The call helpers: a bad handle answers the call's fixed result, and an exception from
// the device answers its error (see base/call_guard.h). The device is held for the length of
// the call (api/device_lease.h), so a close from another thread waits for it. `where` names
// the C function in the log.
template <typename Op>
int Status(int handle, Arrays arrays, Op op,
           const std::source_location where = std::source_location::current())
{
    // The lease is made inside the guarded lambda, so when op throws, unwinding destroys the lease
    // and counts the call out. Were the count left up, a later close of this handle would wait for
    // good.
    return GuardedCall(
        static_cast<int>(kVelgrinNotSupported), static_cast<int>(kVelgrinNoDeviceModel),
        [&]
        {
            // The lease comes before the array check, which fixes the order of the answers: a bad
            // handle together with a null array answers kVelgrinBadHandle, not kNullArgument.
            const DeviceLease api(handle);
            if (!api)
                return static_cast<int>(kVelgrinBadHandle);
            if (AnyNull(arrays))
                return kNullArgument;
            // op runs while the lease is held and has to return an int, like the two returns above
            // it. It also runs before Status returns, so callers can let their lambdas capture
            // parameters by reference.
            return op(*api);
        },
        where);
}

// For calls without arrays. The default argument is evaluated where the C function makes its call,
// so `where` has to be handed on; left out below, the log would name this helper.
template <typename Op>
int Status(int handle, Op op, const std::source_location where = std::source_location::current())
{
    return Status(handle, {}, op, where);
}

// For getters that return their value directly. NearestFloat limits the value instead of refusing
// it: 1e39 comes back as the largest float, about 3.4e38, and NaN stays NaN.
template <typename Op>
float FloatValue(int handle, Op op,
                 const std::source_location where = std::source_location::current())
{
    return GuardedCall(
        kBadHandleFloat, kBadHandleFloat,
        [&]
        {
            const DeviceLease api(handle);
            // The value is read and narrowed before the lease ends, so nothing of the instance is
            // touched after the call has counted itself out.
            return api ? NearestFloat(op(*api)) : kBadHandleFloat;
        },
        where);
}

// Result cannot be deduced from the arguments, so callers name it, as in Pointer<const char>. The
// lease covers only the fetching of the pointer; whoever reads through it later has to keep the
// handle open.
template <typename Result, typename Op>
Result* Pointer(int handle, Op op,
                const std::source_location where = std::source_location::current())
{
    return GuardedCall(
        static_cast<Result*>(nullptr), static_cast<Result*>(nullptr),
        [&]
        {
            const DeviceLease api(handle);
            // A bad handle gives null. The cast gives both branches a pointer type, so the
            // conditional has one result type.
            return api ? op(*api) : static_cast<Result*>(nullptr);
        },
        where);
}

// An operation that fills N doubles; the caller's floats change only on success, and only
// when every value fits a float: otherwise the answer is that no usable pose or value exists.
// `inputs` are the call's other arrays.
template <int N, typename Op>
int ToFloats(int handle, Arrays inputs, float* out, Op op,
             const std::source_location where = std::source_location::current())
{
    // Passes Status an empty list and does the null check inside the lambda, because an
    // initializer_list has a fixed length and `out` cannot be appended to `inputs`. The order
    // stays the same as elsewhere: handle first, then arrays.
    return Status(
        handle, {},
        [&](CIOLibAPI& a)
        {
            if (out == nullptr || AnyNull(inputs))
                return kNullArgument;
            // Zeroed, so that an element which op leaves alone reaches the caller as 0 and not as
            // a leftover of the stack.
            double local[N] = {};
            // op writes to the local array, not to the caller's. Any result other than kVelgrinOk
            // is passed on as it is, and the caller keeps the old floats.
            const int r = op(a, local);
            if (r != kVelgrinOk)
                return r;
            // One value out of range refuses the whole vector: {1, 2, 1e39} copies nothing, not
            // even the first two. NaN is refused as well, since its comparison in FitsFloat is
            // false; FloatValue, in contrast, lets NaN through.
            if (!AllFitFloat(local, N))
                return static_cast<int>(kVelgrinConfigUnusable);
            // Narrowing is well defined here, because each value has just been checked against the
            // range of a float.
            for (int i = 0; i < N; ++i)
                out[i] = static_cast<float>(local[i]);
            return r;
        },
        where);
}

// For calls with no input array. N has to be written out by the caller, since an array parameter
// such as pos[3] is a plain pointer and carries no length.
template <int N, typename Op>
int ToFloats(int handle, float* out, Op op,
             const std::source_location where = std::source_location::current())
{
    return ToFloats<N>(handle, {}, out, op, where);
}

// N is deduced from the destination, so the local array the caller declares decides how many
// floats are read: with double f[3], three. `in` must hold at least that many. Widening a float to
// a double loses nothing.
template <int N> void ToDoubles(const float* in, double (&out)[N])
{
    for (int i = 0; i < N; ++i)
        out[i] = in[i];
}

// Brings any non-zero int to 1 before it is narrowed. A plain conversion of 256 to unsigned char
// would give 0 and switch the feature off; Flag(256) gives 1.
unsigned char Flag(int on)
{
    return on != 0 ? 1 : 0;
}

} // namespace

// Templates cannot have C linkage, so the helpers stand outside this block and only the plain
// functions are in it.
extern "C"
{

    // There is no handle to lease yet, so this goes straight to OpenVelgrin, which takes the table
    // lock. A name that is already open gets its existing handle back, and a single
    // disable_velgrin then closes it for everyone who holds that handle.
    int init_velgrin(const char* name)
    {
        return GuardedCall(static_cast<int>(kVelgrinNotSupported),
                           static_cast<int>(kVelgrinNoDeviceModel),
                           [&] { return CIOLibAPI::OpenVelgrin(name); });
    }

    // Must not go through Status. CloseVelgrin waits until the slot's call count is zero, and a
    // lease held by this same thread would keep it at one, so the call would wait for itself.
    int disable_velgrin(int handle)
    {
        return GuardedCall(static_cast<int>(kVelgrinNotSupported),
                           static_cast<int>(kVelgrinNoDeviceModel),
                           [&] { return CIOLibAPI::CloseVelgrin(handle); });
    }

    // The argument 1 is the whole difference from the no_wait form below, which passes 0.
    int enable_velgrin_forces(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.EnableVelgrinForces(1); });
    }
    int enable_velgrin_forces_no_wait(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.EnableVelgrinForces(0); });
    }
    int disable_velgrin_forces(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.DisableVelgrinForces(); });
    }
    // Same path as the waiting form. The source location is taken inside disable_velgrin_forces,
    // so that is the name a log entry carries for this call too.
    int disable_velgrin_forces_no_wait(int handle)
    {
        return disable_velgrin_forces(handle);
    }
    // The yes or no shares its int with the error codes of Status, so a caller should rule those
    // out before reading it as a flag.
    int is_velgrin_forces_enabled(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.IsVelgrinForcesEnabled(); });
    }

    int velgrin_check_for_gimbal(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.CheckForGimbal(); });
    }
    int velgrin_check_for_pinch(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.CheckForPinch(); });
    }
    int velgrin_which_pinch(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.WhichPinch(); });
    }
    // A null info answers kNullArgument here, although GetVelgrinInfo itself would skip the copy
    // and answer kVelgrinOk. The method copies the smaller of `size` and its own structure, so a
    // shorter buffer gets only the first `size` bytes, and a longer one keeps its tail unchanged.
    int get_velgrin_info(int handle, _VELGRIN_INFO_STRUCT* info, unsigned size)
    {
        return Status(handle, {info}, [&](CIOLibAPI& a) { return a.GetVelgrinInfo(info, size); });
    }
    // An instance without a device object answers 0, which arrives through the same int as the
    // error codes.
    int get_hardware_rev(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.GetHardwareRevNum(); });
    }
    // The text lies in the instance, so the pointer is good only until the handle is closed. Copy
    // it to keep it longer.
    const char* get_hardware_serial_number(int handle)
    {
        return Pointer<const char>(handle, [](CIOLibAPI& a) { return a.GetVelgrinSerialNumber(); });
    }
    // The texts are string literals, so unlike the serial number this pointer stays good after the
    // device is closed.
    const char* get_velgrin_model_type(int handle)
    {
        return Pointer<const char>(handle, [](CIOLibAPI& a) { return a.GetVelgrinModelType(); });
    }

    int update_velgrin(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.UpdateVelgrin(); });
    }
    int velgrin_status(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.VelgrinStatus(); });
    }
    int unfiltered_device_fault(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.GetUnfilteredDeviceFault(); });
    }

    int is_velgrin_reset_supported(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.IsVelgrinResetSupported(); });
    }
    int velgrin_reset(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.ResetVelgrin(); });
    }

    // Asks about the configured devices in list order and not about open handles, so it can be
    // called before anything is opened. It therefore takes no lease, and the config file of each
    // flagged device is read afresh.
    int is_velgrin_reset_needed(int* flags, int count, int* result)
    {
        // With no place for the answer there is nothing to do, and the call ends before any config
        // file is read.
        if (result == nullptr)
            return kVelgrinOk;
        *result = 0;
        // The answer has already been set to 0, so an empty question reads as no reset needed.
        if (flags == nullptr || count <= 0)
            return kVelgrinOk;
        // There is no handle for Status to look up, so the guard is used directly with the same
        // two fixed answers that Status gives it.
        return GuardedCall(
            static_cast<int>(kVelgrinNotSupported), static_cast<int>(kVelgrinNoDeviceModel),
            [&]
            {
                // Each non-zero flag stands for the listed device in the same
                // position.
                LoadedDeviceList devices;
                // Bounded by both lengths: with count 10 and two listed devices, only flags[0] and
                // flags[1] are looked at.
                for (int i = 0; i < count && i < devices.Count(); ++i)
                {
                    CVELGRINDevice* record = devices.At(i);
                    // The tests run from left to right, so the config file of a device that is not
                    // flagged is not read. A record that is missing or cannot be read is passed
                    // over and does not fail the call.
                    if (flags[i] == 0 || record == nullptr || record->ReadDeviceConfigFile() == 0)
                        continue;
                    // The loop only ever sets the answer to 1, so a single flagged device outside
                    // these four models decides it, wherever it stands in the list.
                    const int m = record->ModelType;
                    if (m != kModelTabrel && m != kModelKestal && m != kModelZylith &&
                        m != kModelBrantel2DOF)
                        *result = 1;
                }
                return static_cast<int>(kVelgrinOk);
            });
    }

    int is_calibration_supported(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.IsCalibrationSupported(); });
    }
    // The null check on status comes first, because the lambda reads the caller's value as well as
    // writing it.
    int get_calibration_status(int handle, int* status)
    {
        return Status(handle, {status},
                      [&](CIOLibAPI& a)
                      {
                          // Starts from the caller's value, so if GetCalibrationStatus leaves its
                          // argument alone, the write-back changes nothing. The write-back happens
                          // whatever the result is.
                          int local = *status;
                          const int r = a.GetCalibrationStatus(local);
                          *status = local;
                          return r;
                      });
    }
    int update_calibration(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.UpdateCalibration(); });
    }

    int set_velgrin_max_velocity(int handle, float velocity)
    {
        return Status(handle, [&](CIOLibAPI& a) { return a.SetVelgrinMaxVelocity(velocity); });
    }
    float get_velgrin_max_velocity(int handle)
    {
        return FloatValue(handle, [](CIOLibAPI& a) { return a.GetVelgrinMaxVelocity(); });
    }
    // The int is reduced to 0 or 1 by Flag, as in the other on/off calls below.
    int enable_velgrin_velocity_check(int handle, int on)
    {
        return Status(handle, [&](CIOLibAPI& a) { return a.EnableVelgrinVelocityCheck(Flag(on)); });
    }
    int is_velgrin_velocity_check_enabled(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.IsVelgrinVelocityCheckEnabled(); });
    }
    int zero_force_saturation(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.ZeroForceSaturation(); });
    }
    // Opening a Kestal or a Brantel 2DOF device already makes this choice: ConfigureFromRecord
    // calls TruncateForceSaturation for those two models.
    int truncate_force_saturation(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.TruncateForceSaturation(); });
    }
    int is_force_saturation_enabled(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.IsVelgrinSaturationEnabled(); });
    }
    int enable_velgrin_force_check(int handle, int on)
    {
        return Status(handle, [&](CIOLibAPI& a) { return a.EnableVelgrinForceCheck(Flag(on)); });
    }
    int is_velgrin_force_check_enabled(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.IsVelgrinForceCheckEnabled(); });
    }
    int set_velgrin_ramp_forces_rate(int handle, float rate)
    {
        return Status(handle, [&](CIOLibAPI& a) { return a.SetVelgrinRampForcesRate(rate); });
    }
    float get_velgrin_ramp_forces_rate(int handle)
    {
        return FloatValue(handle, [](CIOLibAPI& a) { return a.GetVelgrinRampForcesRate(); });
    }
    int enable_velgrin_ramp_forces(int handle, int on)
    {
        return Status(handle, [&](CIOLibAPI& a) { return a.EnableVelgrinRampForces(Flag(on)); });
    }
    int is_velgrin_ramp_forces_enabled(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.IsVelgrinRampForcesEnabled(); });
    }
    int set_velgrin_force_kick_safety(int handle, float threshold)
    {
        return Status(handle, [&](CIOLibAPI& a) { return a.SetVelgrinForceKickSafety(threshold); });
    }
    float get_velgrin_force_kick_safety(int handle)
    {
        return FloatValue(handle, [](CIOLibAPI& a) { return a.GetVelgrinForceKickSafety(); });
    }
    int enable_velgrin_force_kick_safety(int handle, int on)
    {
        return Status(handle,
                      [&](CIOLibAPI& a) { return a.EnableVelgrinForceKickSafety(Flag(on)); });
    }
    int is_velgrin_force_kick_safety_enabled(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.IsVelgrinForceKickSafetyEnabled(); });
    }

    // The [3] in the parameter is not enforced by the language. A null pointer is caught, but
    // supplying three readable floats is up to the caller.
    int send_velgrin_force(int handle, const float force[3])
    {
        return Status(handle, {force},
                      [&](CIOLibAPI& a)
                      {
                          double f[3];
                          // The size of f makes this read exactly three floats; the six-value
                          // calls below use the same helper with a larger local array.
                          ToDoubles(force, f);
                          return a.SendVelgrinForce(f);
                      });
    }
    int send_velgrin_force_6dof(int handle, const float force[6])
    {
        return Status(handle, {force},
                      [&](CIOLibAPI& a)
                      {
                          double f[6];
                          ToDoubles(force, f);
                          return a.SendVelgrinForce6DOF(f);
                      });
    }
    int send_velgrin_joint_torques(int handle, const float torque[6])
    {
        return Status(handle, {torque},
                      [&](CIOLibAPI& a)
                      {
                          double t[6];
                          ToDoubles(torque, t);
                          return a.SendVelgrinJointTorques(t);
                      });
    }
    // Sends the last joint torques once more, with no input from the caller.
    int write_velgrin_joint_torques(int handle)
    {
        return Status(handle,
                      [](CIOLibAPI& a)
                      {
                          double t[6];
                          // Copied first, so the send works on six values of its own and not on
                          // the storage that GetLastJointTorques points to. The copy takes six
                          // doubles, so that storage must hold as many.
                          std::memcpy(t, a.GetLastJointTorques(), sizeof t);
                          return a.SendVelgrinJointTorques(t);
                      });
    }

    int get_velgrin_pos(int handle, float pos[3])
    {
        return ToFloats<3>(handle, pos, [](CIOLibAPI& a, double* v) { return a.GetVelgrinPos(v); });
    }
    int get_velgrin_vel(int handle, float vel[3])
    {
        return ToFloats<3>(handle, vel, [](CIOLibAPI& a, double* v) { return a.GetVelgrinVel(v); });
    }
    int get_velgrin_inst_vel(int handle, float vel[3])
    {
        return ToFloats<3>(handle, vel,
                           [](CIOLibAPI& a, double* v) { return a.GetVelgrinInstVel(v); });
    }
    int get_velgrin_vel_6dof(int handle, float vel[6])
    {
        return ToFloats<6>(handle, vel,
                           [](CIOLibAPI& a, double* v) { return a.GetVelgrinVel6DOF(v); });
    }
    float get_velgrin_inst_rate(int handle)
    {
        return FloatValue(handle, [](CIOLibAPI& a) { return a.GetVelgrinInstRate(); });
    }
    float get_velgrin_rate(int handle)
    {
        return FloatValue(handle, [](CIOLibAPI& a) { return a.GetVelgrinRate(); });
    }
    // The button number is passed on as it is; what an unknown number gives is for GetStylusSwitch
    // to decide.
    int get_stylus_switch(int handle, int button)
    {
        return Status(handle, [&](CIOLibAPI& a) { return a.GetStylusSwitch(button); });
    }
    int get_stylus_presence(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.GetStylusPresence(); });
    }
    int get_inkwell_switch(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.GetInkwellSwitch(); });
    }
    // ToFloats works on a flat run of 16 doubles while the device fills a 4 by 4 array, so the
    // lambda goes through a local matrix.
    int get_stylus_matrix(int handle, float matrix[16])
    {
        return ToFloats<16>(handle, matrix,
                            [](CIOLibAPI& a, double* v)
                            {
                                double m[4][4] = {};
                                const int r = a.GetEndpointTransform(m);
                                // The rows follow one another, so m[r][c] lands at index 4 * r +
                                // c: m[3][1] becomes matrix[13]. Copying after a failed call does
                                // no harm, since ToFloats then drops the values.
                                std::memcpy(v, m, sizeof m);
                                return r;
                            });
    }
    int get_velgrin_joint_angles(int handle, float angles[6])
    {
        return ToFloats<6>(handle, angles,
                           [](CIOLibAPI& a, double* v) { return a.GetJointAngles(v); });
    }
    int get_velgrin_joint_vel(int handle, float velocities[6])
    {
        return ToFloats<6>(handle, velocities,
                           [](CIOLibAPI& a, double* v) { return a.GetJointVelocity(v); });
    }
    // The array holds doubles on both sides, so it is handed over directly, with no local copy and
    // no check of the float range.
    int get_velgrin_jacobian(int handle, double jacobian[6][6])
    {
        return Status(handle, {jacobian},
                      [&](CIOLibAPI& a) { return a.GetVelgrinJacobian(jacobian); });
    }

    // Reads the joint angles held in the device data; it does not itself ask the hardware for new
    // ones.
    int get_velgrin_encoders(int handle, float angles[3])
    {
        return ToFloats<3>(handle, angles,
                           [](CIOLibAPI& a, double* v)
                           {
                               const double* q = a.GetMemberData()->JointAngle;
                               v[0] = q[0];
                               v[1] = q[1];
                               // The third value is a sum of two joints: joint angles 0.1, 0.2 and
                               // 0.3 give 0.1, 0.2 and 0.5.
                               v[2] = q[2] + q[1];
                               return kVelgrinOk;
                           });
    }
    // Not simply the longer form of get_velgrin_encoders: the third angle is also shifted by a
    // quarter turn, so the two calls differ there for the same pose.
    int get_velgrin_encoders_6dof(int handle, float angles[6])
    {
        return ToFloats<6>(handle, angles,
                           [](CIOLibAPI& a, double* v)
                           {
                               const _VELGRIN_DEVICE_DATA& d = *a.GetMemberData();
                               const double* q = d.JointAngle;
                               v[0] = q[0];
                               v[1] = q[1];
                               // With q[1] = 0.2 and q[2] = 0.3 this gives about 2.0708, where the
                               // three-value call gives 0.5.
                               v[2] = q[2] + q[1] + kHalfPi;
                               // The last three values are filled for the 6DOF model alone and are
                               // 0 for the others, even for a model that has gimbal encoders;
                               // get_gimbal_encoders serves those.
                               const bool sixDof = d.ModelType == kModelVantor6DOF;
                               for (int i = 3; i < 6; ++i)
                                   v[i] = sixDof ? q[i] : 0;
                               return kVelgrinOk;
                           });
    }
    int get_gimbal_encoders(int handle, float angles[3])
    {
        return ToFloats<3>(handle, angles,
                           [](CIOLibAPI& a, double* v)
                           {
                               const _VELGRIN_DEVICE_DATA& d = *a.GetMemberData();
                               // This result is not kVelgrinOk, so ToFloats leaves the caller's
                               // angles as they were.
                               if (!d.HasGimbalEncoders)
                                   return static_cast<int>(kVelgrinNoGimbalEncoders);
                               // The gimbal joints are 3 to 5 in the device data and become 0 to 2
                               // for the caller.
                               for (int i = 0; i < 3; ++i)
                                   v[i] = d.JointAngle[3 + i];
                               return static_cast<int>(kVelgrinOk);
                           });
    }
    int get_encoder_values(int handle, long counts[6])
    {
        return Status(handle, {counts},
                      [&](CIOLibAPI& a)
                      {
                          // The signs are applied by the instance this call holds: looking
                          // the handle up again could lose to a close on another thread.
                          long local[6] = {};
                          // Raw counts go to a local array first, so the caller does not see
                          // counts whose signs are still to be applied.
                          int r = a.GetEncoderValues(local);
                          if (r != kVelgrinOk)
                              return r;
                          long withSigns[6] = {};
                          r = a.ApplyEncoderSigns(local, withSigns);
                          // The copy waits for both steps. If either one fails, the caller's six
                          // counts stay unchanged.
                          if (r == kVelgrinOk)
                              std::memcpy(counts, withSigns, sizeof withSigns);
                          return r;
                      });
    }
    // Goes through a local array, so that a failed read leaves the caller's values alone.
    int get_last_motor_dac_values(int handle, long dac[6])
    {
        return Status(handle, {dac},
                      [&](CIOLibAPI& a)
                      {
                          long local[6] = {};
                          const int r = a.GetLastMotorDACValues(local);
                          if (r == kVelgrinOk)
                              std::memcpy(dac, local, sizeof local);
                          return r;
                      });
    }

    float get_velgrin_nominal_max_stiffness(int handle)
    {
        return FloatValue(handle, [](CIOLibAPI& a) { return a.GetVelgrinNominalMaxStiffness(); });
    }
    float get_velgrin_nominal_max_damping(int handle)
    {
        return FloatValue(handle, [](CIOLibAPI& a) { return a.GetVelgrinNominalMaxDamping(); });
    }
    float get_velgrin_nominal_max_force(int handle)
    {
        return FloatValue(handle, [](CIOLibAPI& a) { return a.GetVelgrinNominalMaxForce(); });
    }
    float get_velgrin_nominal_max_continuous_force(int handle)
    {
        return FloatValue(handle,
                          [](CIOLibAPI& a) { return a.GetVelgrinNominalMaxContinuousForce(); });
    }
    float get_velgrin_nominal_max_torque_stiffness(int handle)
    {
        return FloatValue(handle,
                          [](CIOLibAPI& a) { return a.GetVelgrinNominalMaxTorqueStiffness(); });
    }
    float get_velgrin_nominal_max_torque_damping(int handle)
    {
        return FloatValue(handle,
                          [](CIOLibAPI& a) { return a.GetVelgrinNominalMaxTorqueDamping(); });
    }
    float get_velgrin_nominal_max_torque_force(int handle)
    {
        return FloatValue(handle, [](CIOLibAPI& a) { return a.GetVelgrinNominalMaxTorqueForce(); });
    }
    float get_velgrin_nominal_max_torque_continuous_force(int handle)
    {
        return FloatValue(handle, [](CIOLibAPI& a)
                          { return a.GetVelgrinNominalMaxTorqueContinuousForce(); });
    }

    int get_velgrin_temp(int handle, float temps[3])
    {
        return ToFloats<3>(handle, temps,
                           [](CIOLibAPI& a, double* v) { return a.GetVelgrinTemp(v); });
    }
    int get_velgrin_temp_normalized(int handle, float temps[3])
    {
        return ToFloats<3>(handle, temps,
                           [](CIOLibAPI& a, double* v) { return a.GetVelgrinTempNormalized(v); });
    }
    int get_velgrin_temp_6dof(int handle, float temps[6])
    {
        return ToFloats<6>(handle, temps,
                           [](CIOLibAPI& a, double* v) { return a.GetVelgrinTemp6DOF(v); });
    }
    int get_velgrin_temp_normalized_6dof(int handle, float temps[6])
    {
        return ToFloats<6>(handle, temps,
                           [](CIOLibAPI& a, double* v)
                           { return a.GetVelgrinTempNormalized6DOF(v); });
    }
    // `kind` is passed on unchecked, here and in the setter below, so both rely on the device
    // method to judge it.
    int get_velgrin_temp_advance(int handle, int kind, float values[6])
    {
        return ToFloats<6>(handle, values,
                           [&](CIOLibAPI& a, double* v)
                           { return a.GetVelgrinTempAdvance(kind, v); });
    }
    // Six floats are read whatever `kind` is, so the caller always supplies a full array.
    int set_velgrin_temp_advance(int handle, int kind, const float values[6])
    {
        return Status(handle, {values},
                      [&](CIOLibAPI& a)
                      {
                          double v[6];
                          ToDoubles(values, v);
                          return a.SetVelgrinTempAdvance(kind, v);
                      });
    }

    int override_status_light(int handle, int mode)
    {
        return Status(handle, [&](CIOLibAPI& a) { return a.OverrideStatusLight(mode); });
    }
    int restore_status_light(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.RestoreStatusLight(); });
    }
    int is_status_light_enabled(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.IsStatusLightEnabled(); });
    }
    int get_status_light(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.ReadStatusLight(); });
    }

    // The caller's own float pointer goes to SetAngleOffsets, without the widening to doubles that
    // the force calls do.
    int set_joint_angle_references(int handle, float* degrees)
    {
        return Status(handle, {degrees}, [&](CIOLibAPI& a) { return a.SetAngleOffsets(degrees); });
    }
    // The result is built in a local array and copied at the end, so `in` and `out` may be the
    // same array, and a failure leaves `out` as it was.
    int apply_encoders_sign(int handle, long* in, long* out)
    {
        return Status(handle, {in, out},
                      [&](CIOLibAPI& a)
                      {
                          long local[6] = {};
                          const int r = a.ApplyEncoderSigns(in, local);
                          if (r == kVelgrinOk)
                              std::memcpy(out, local, sizeof local);
                          return r;
                      });
    }
    // `counts` is listed as an input so that it gets the same null check as the output; it needs
    // no conversion, being long on both sides.
    int calc_joint_angles_from_enc(int handle, const long counts[6], float angles[6])
    {
        return ToFloats<6>(handle, {counts}, angles,
                           [&](CIOLibAPI& a, double* v)
                           { return a.CalculateJointAngles(counts, v); });
    }
    // The output comes before the input in the parameter list. Both are checked for null before
    // the angles are read.
    int calc_encoders_from_joint_angles(int handle, long counts[6], const float angles[6])
    {
        return Status(handle, {counts, angles},
                      [&](CIOLibAPI& a)
                      {
                          double q[6];
                          ToDoubles(angles, q);
                          long local[6] = {};
                          const int r = a.CalculateEncoders(q, local);
                          if (r == kVelgrinOk)
                              std::memcpy(counts, local, sizeof local);
                          return r;
                      });
    }
    // Takes the pose from the caller's angles and lays the matrix out as get_stylus_matrix does,
    // row after row.
    int calc_endpoint_from_joint(int handle, const float angles[6], float matrix[16])
    {
        return ToFloats<16>(handle, {angles}, matrix,
                            [&](CIOLibAPI& a, double* v)
                            {
                                double q[6];
                                ToDoubles(angles, q);
                                double m[4][4];
                                const int r = a.CalculateEndpointTransform(q, m);
                                std::memcpy(v, m, sizeof m);
                                return r;
                            });
    }

    // The array is neither const nor copied, so whatever CommandMotorDACValues writes into it is
    // seen by the caller.
    int command_motor_dac_values(int handle, long dac[6])
    {
        return Status(handle, {dac}, [&](CIOLibAPI& a) { return a.CommandMotorDACValues(dac); });
    }
    // `applied` receives what the device method reports back. The float range is checked after the
    // command has run, so kVelgrinConfigUnusable can also mean that the command was given but its
    // values could not be returned.
    int command_motor_voltages(int handle, const float volts[6], float applied[6])
    {
        return ToFloats<6>(handle, {volts}, applied,
                           [&](CIOLibAPI& a, double* v)
                           {
                               double in[6];
                               ToDoubles(volts, in);
                               return a.CommandMotorVoltages(in, v);
                           });
    }

    // Returns a double, so FloatValue does not fit: it would narrow the value. The lease and the
    // guard are therefore written out here, with -11 again standing for a bad handle or an
    // exception.
    double get_pinch_value(int handle)
    {
        return GuardedCall(-11.0, -11.0,
                           [&]
                           {
                               const DeviceLease api(handle);
                               return api ? api->GetPinchValue() : -11.0;
                           });
    }
    // The outcome of SetPinchLimits is not reported, so any valid handle answers kVelgrinOk. The
    // two limits are not compared with each other here.
    int set_pinch_limits(int handle, int min, int max)
    {
        return Status(handle,
                      [&](CIOLibAPI& a)
                      {
                          a.SetPinchLimits(min, max);
                          return static_cast<int>(kVelgrinOk);
                      });
    }
    int is_pinch_calibrated(int handle)
    {
        return Status(handle, [](CIOLibAPI& a) { return a.IsPinchCalibrated(); });
    }

    // Needs no open device. The text is a literal, so it can be read at any time and must not be
    // freed.
    const char* get_vendor_string(void)
    {
        return "Ostrel";
    }

    // The result type is a non-const char*, which a literal cannot become, hence the static array.
    // It is shared by all callers. CIOLibAPI::GetLibraryVersion keeps a second copy of the same
    // text, so change both together.
    char* get_library_version(void)
    {
        static char version[] = "5.1.7";
        return version;
    }

} // extern "C"

// The lease ends when this returns, so the caller has to keep the handle open for as long as it
// uses the pointer, and nothing here shields the data from other threads.
_VELGRIN_DEVICE_DATA* get_member_data(int handle)
{
    return Pointer<_VELGRIN_DEVICE_DATA>(handle, [](CIOLibAPI& a) { return a.GetMemberData(); });
}

// Null has two causes: a bad handle, or an instance that has no device object.
void* get_connection_data(int handle)
{
    return Pointer<void>(handle, [](CIOLibAPI& a) { return a.GetConnectionData(); });
}

// Untyped like the connection pointer above, so the caller has to know what it points to. Here too
// an instance without a device gives null.
void* get_calibration_data(int handle)
{
    return Pointer<void>(handle, [](CIOLibAPI& a) { return a.GetCalibrationData(); });
}
