#pragma once
// The device I/O library: open a configured device by name, run its servo tick, read its
// state, command forces through the safety layer, and close it.
//
// Every device function takes the handle that init_velgrin returned (0..19). A bad handle
// (out of range or closed) gives VELGRIN_BAD_HANDLE from a status function, -11.0 from a
// float or double getter and a null pointer from a text or object getter. Status results are
// 0 for success and a negative code otherwise. An output array is written only when the
// function succeeds; on an error the caller's array keeps what it held. A float output holds
// only what a float can: a pose or value beyond the largest float (about 3.4e38, as from a
// record with absurd lengths or offsets) gives -22 with nothing written, and update_velgrin
// gives -22 for such a pose and turns the forces off, as for a pose that is not finite. A
// float getter without a status gives the largest float of that sign for such a value.
//
// Pointer arguments are checked after the handle: a null array, buffer or pointer gives
// VELGRIN_NULL_ARGUMENT (-10, the not-supported code) and the device is not asked; nothing is
// read or written through it. Two functions answer otherwise: init_velgrin(NULL) gives -22
// (no such device), and is_velgrin_reset_needed keeps its answer 0 and writes no result
// through a null pointer.
//
// A close may race calls on the same handle from other threads: disable_velgrin waits until
// the calls that have reached the device are done, and calls that come later answer the
// bad-handle result. (The device functions otherwise take no lock: a query beside a servo
// tick may combine values of two ticks.) Opening is one step for all threads: one name
// gives one device and one handle however many threads ask at once.
//
// Encoder counts and DAC values are passed as arrays of six `long`. Encoder counts beyond the
// 32-bit range the device works with are clamped to it; DAC values are clamped to the
// signed range of the hardware's 16-bit DAC, -32768..32767.
#include <VelgrinIoLib42/export.h>
#include <VelgrinIoLib42/servo_loop.h>

#ifdef __cplusplus
#include <VelgrinIoLib42/velgrin_device_data.h>
#include <VelgrinIoLib42/velgrin_log.h>
#include <VelgrinIoLib42/velgrin_status.h>
#include <VelgrinIoLib42/velgrin_timer.h>
#else
struct _VELGRIN_INFO_STRUCT;
struct _VELGRIN_DEVICE_DATA;
#endif

#define VELGRIN_MAX_DEVICES 20
#define VELGRIN_BAD_HANDLE (-11)
#define VELGRIN_NULL_ARGUMENT (-10)

#ifdef __cplusplus
extern "C"
{
#endif

    // Opening and closing. init_velgrin gives the handle of the device of that name (an empty
    // name opens the first configured device), the same handle again while it is open, or a
    // negative code. disable_velgrin closes it for every user of the handle.
    VELGRIN_API int init_velgrin(const char* name);
    VELGRIN_API int disable_velgrin(int handle);

    // Forces on and off. enable_velgrin_forces waits up to 3 s for the device to become ready.
    VELGRIN_API int enable_velgrin_forces(int handle);
    VELGRIN_API int enable_velgrin_forces_no_wait(int handle);
    VELGRIN_API int disable_velgrin_forces(int handle);
    VELGRIN_API int disable_velgrin_forces_no_wait(int handle);
    VELGRIN_API int is_velgrin_forces_enabled(int handle);

    // What the device is.
    VELGRIN_API int velgrin_check_for_gimbal(int handle);
    VELGRIN_API int velgrin_check_for_pinch(int handle);
    VELGRIN_API int velgrin_which_pinch(int handle);
    VELGRIN_API int get_velgrin_info(int handle, struct _VELGRIN_INFO_STRUCT* info, unsigned size);
    VELGRIN_API int get_hardware_rev(int handle);
    VELGRIN_API const char* get_hardware_serial_number(int handle);
    VELGRIN_API const char* get_velgrin_model_type(int handle);

    // The servo tick and the device status (with and without the fault filter).
    VELGRIN_API int update_velgrin(int handle);
    VELGRIN_API int velgrin_status(int handle);
    VELGRIN_API int unfiltered_device_fault(int handle);

    // Reset position and calibration. update_calibration answers 1 or more on success.
    VELGRIN_API int is_velgrin_reset_supported(int handle);
    VELGRIN_API int velgrin_reset(int handle);
    VELGRIN_API int is_velgrin_reset_needed(int* flags, int count, int* result);
    VELGRIN_API int is_calibration_supported(int handle);
    VELGRIN_API int get_calibration_status(int handle, int* status);
    VELGRIN_API int update_calibration(int handle);

    // Safety settings.
    VELGRIN_API int set_velgrin_max_velocity(int handle, float velocity);
    VELGRIN_API float get_velgrin_max_velocity(int handle);
    VELGRIN_API int enable_velgrin_velocity_check(int handle, int on);
    VELGRIN_API int is_velgrin_velocity_check_enabled(int handle);
    VELGRIN_API int zero_force_saturation(int handle);
    VELGRIN_API int truncate_force_saturation(int handle);
    VELGRIN_API int is_force_saturation_enabled(int handle);
    VELGRIN_API int enable_velgrin_force_check(int handle, int on);
    VELGRIN_API int is_velgrin_force_check_enabled(int handle);
    VELGRIN_API int set_velgrin_ramp_forces_rate(int handle, float rate);
    VELGRIN_API float get_velgrin_ramp_forces_rate(int handle);
    VELGRIN_API int enable_velgrin_ramp_forces(int handle, int on);
    VELGRIN_API int is_velgrin_ramp_forces_enabled(int handle);
    VELGRIN_API int set_velgrin_force_kick_safety(int handle, float threshold);
    VELGRIN_API float get_velgrin_force_kick_safety(int handle);
    VELGRIN_API int enable_velgrin_force_kick_safety(int handle, int on);
    VELGRIN_API int is_velgrin_force_kick_safety_enabled(int handle);

    // Forces and torques (N, N mm) through the safety layer.
    VELGRIN_API int send_velgrin_force(int handle, const float force[3]);
    VELGRIN_API int send_velgrin_force_6dof(int handle, const float force[6]);
    VELGRIN_API int send_velgrin_joint_torques(int handle, const float torque[6]);
    VELGRIN_API int write_velgrin_joint_torques(int handle);

    // State of the last servo tick.
    VELGRIN_API int get_velgrin_pos(int handle, float pos[3]);
    VELGRIN_API int get_velgrin_vel(int handle, float vel[3]);
    VELGRIN_API int get_velgrin_inst_vel(int handle, float vel[3]);
    VELGRIN_API int get_velgrin_vel_6dof(int handle, float vel[6]);
    VELGRIN_API float get_velgrin_inst_rate(int handle);
    VELGRIN_API float get_velgrin_rate(int handle);
    VELGRIN_API int get_stylus_switch(int handle, int button);
    VELGRIN_API int get_stylus_presence(int handle);
    VELGRIN_API int get_inkwell_switch(int handle);
    VELGRIN_API int get_stylus_matrix(int handle, float matrix[16]);
    VELGRIN_API int get_velgrin_joint_angles(int handle, float angles[6]);
    VELGRIN_API int get_velgrin_joint_vel(int handle, float velocities[6]);
    VELGRIN_API int get_velgrin_jacobian(int handle, double jacobian[6][6]);
    VELGRIN_API int get_velgrin_encoders(int handle, float angles[3]);
    VELGRIN_API int get_velgrin_encoders_6dof(int handle, float angles[6]);
    VELGRIN_API int get_gimbal_encoders(int handle, float angles[3]);
    VELGRIN_API int get_encoder_values(int handle, long counts[6]);
    VELGRIN_API int get_last_motor_dac_values(int handle, long dac[6]);

    // Nominal limits of the device as configured.
    VELGRIN_API float get_velgrin_nominal_max_stiffness(int handle);
    VELGRIN_API float get_velgrin_nominal_max_damping(int handle);
    VELGRIN_API float get_velgrin_nominal_max_force(int handle);
    VELGRIN_API float get_velgrin_nominal_max_continuous_force(int handle);
    VELGRIN_API float get_velgrin_nominal_max_torque_stiffness(int handle);
    VELGRIN_API float get_velgrin_nominal_max_torque_damping(int handle);
    VELGRIN_API float get_velgrin_nominal_max_torque_force(int handle);
    VELGRIN_API float get_velgrin_nominal_max_torque_continuous_force(int handle);

    // Motor temperatures (degrees C, or normalised 0 at ambient, 1 at the limit) and the
    // parameters of the temperature model by kind.
    VELGRIN_API int get_velgrin_temp(int handle, float temps[3]);
    VELGRIN_API int get_velgrin_temp_normalized(int handle, float temps[3]);
    VELGRIN_API int get_velgrin_temp_6dof(int handle, float temps[6]);
    VELGRIN_API int get_velgrin_temp_normalized_6dof(int handle, float temps[6]);
    VELGRIN_API int get_velgrin_temp_advance(int handle, int kind, float values[6]);
    VELGRIN_API int set_velgrin_temp_advance(int handle, int kind, const float values[6]);

    // Status light (Tabrel and Zylith models).
    VELGRIN_API int override_status_light(int handle, int mode);
    VELGRIN_API int restore_status_light(int handle);
    VELGRIN_API int is_status_light_enabled(int handle);
    VELGRIN_API int get_status_light(int handle);

    // Joint-angle reference and conversions between encoder counts, joint angles and the stylus
    // transform.
    VELGRIN_API int set_joint_angle_references(int handle, float* degrees);
    VELGRIN_API int apply_encoders_sign(int handle, long* in, long* out);
    VELGRIN_API int calc_joint_angles_from_enc(int handle, const long counts[6], float angles[6]);
    VELGRIN_API int calc_encoders_from_joint_angles(int handle, long counts[6],
                                                    const float angles[6]);
    VELGRIN_API int calc_endpoint_from_joint(int handle, const float angles[6], float matrix[16]);

    // Direct motor commands; they bypass the ramp and the kick safety.
    VELGRIN_API int command_motor_dac_values(int handle, long dac[6]);
    VELGRIN_API int command_motor_voltages(int handle, const float volts[6], float applied[6]);

    // Pinch attachment.
    VELGRIN_API double get_pinch_value(int handle);
    VELGRIN_API int set_pinch_limits(int handle, int min, int max);
    VELGRIN_API int is_pinch_calibrated(int handle);

    VELGRIN_API const char* get_vendor_string(void);
    VELGRIN_API char* get_library_version(void);

#ifdef __cplusplus
} // extern "C"

// The library's own objects behind a handle; they stay owned by the library and live while
// the handle is open. Null for a bad handle.
VELGRIN_API _VELGRIN_DEVICE_DATA* get_member_data(int handle);
VELGRIN_API void* get_connection_data(int handle);
VELGRIN_API void* get_calibration_data(int handle);
#endif
