#pragma once
// Arithmetic of the arm: encoder counts and joint angles, the joint-velocity filter, the
// stylus transform and Jacobian of the three-joint arm with gimbal and of the Zylith arm,
// 6x6 products and the two saturation methods of the motor torques.
//
// None of these functions keeps state; they work on arrays of the device data record that
// the caller passes. Joint 0 is the base rotation, 1 the shoulder, 2 the elbow, 3..5 the
// gimbal. Lengths in mm, angles in radians, the transform is column-major (position in
// elements 12..14), the Jacobian row-major (rows 0..2 linear, 3..5 angular velocity, base
// frame). Nothing here allocates: every function is meant for the servo tick.
#include <VelgrinIoLib42/velgrin_device_data.h>

#include <cstdint>

// Joint angles from motor angles m (counts times RadiansPerCount). Base joints and, with
// gimbal motors, the gimbal go through their reductions; gimbal encoders alone read the
// joint directly; without either, angles[3..5] are left as they are. The third joint is
// measured relative to the second (through Reduction4 when it is coupled).
void EncodersToJointAngles(double angles[6], const double resetAngle[6],
                           const double motorAngles[6], const double reductions[6],
                           const _VELGRIN_DEVICE_DATA& data);

// The inverse of EncodersToJointAngles. An axis whose reduction is zero (or whose result is
// not a number) gets the motor angle 0 instead of a division by zero.
void JointAnglesToEncoderValues(double motorAngles[6], const double resetAngle[6],
                                const double angles[6], const double reductions[6],
                                const _VELGRIN_DEVICE_DATA& data);

// counts[i] = m[i] / RadiansPerCount[i], rounded half away from zero, for all six axes. An
// axis without resolution (0) or a value that is not a number gives 0; values beyond the
// int range are held at its ends.
void RoundEncoderCounts(const double motorAngles[6], const double radiansPerCount[6],
                        int32_t counts[6]);

// One step of the first-order joint-velocity filter over the motor angles, once per tick
// after the angles are known. The rate window and the update count are taken from `data`
// (InstRate, RateLower, RateUpper, UpdateCount); `filter` and `prevMotorAngle` are updated.
// With kVelocityFromLink the link's velocities of axes 0..2 replace the differences.
void FilterJointVelocities(const _VELGRIN_DEVICE_DATA& data, const double motorAngles[6],
                           VelocityFilter& filter, double prevMotorAngle[6]);

// The same without the link's velocities, and with the angle wrap of axis 3 (an endless
// roll joint): a step of more than half a turn is taken the short way round.
void FilterJointVelocitiesWrapped(const _VELGRIN_DEVICE_DATA& data, const double motorAngles[6],
                                  VelocityFilter& filter, double prevMotorAngle[6]);

// Filtered motor velocities to joint velocities, as EncodersToJointAngles maps angles.
void ScaleJointVelocities(double jointVelocity[6], const double motorVelocity[6],
                          const double reductions[6], const _VELGRIN_DEVICE_DATA& data);

// Cosines and sines of the six joint angles and of q1 + q2 (layout kJointTrigSize).
void ComputeJointTrig(const double angles[6], double trig[kJointTrigSize]);

// Stylus transform of the three-joint arm with gimbal; at zero angles the stylus is at the
// workspace offset with the identity rotation.
void ComputeEndpointTransform(double transform[16], const double workspaceOffset[3],
                              const double trig[kJointTrigSize], double L1, double L2);

// Stylus transform of the Zylith arm: no roll joint, and the stylus point sits L3 ahead of
// the gimbal centre, shifted so that it meets the offset point at zero angles.
void ComputeEndpointTransformZylith(double transform[16], const double workspaceOffset[3],
                                    const double trig[kJointTrigSize], double L1, double L2,
                                    double L3);

// Full 6x6 Jacobian of the three-joint arm with gimbal.
void ComputeJacobian(double L1, double L2, double jacobian[36], const double trig[kJointTrigSize]);

// Linear rows (0..2) of the Zylith Jacobian; rows 3..5 are not touched.
void ComputeJacobianZylith(double L1, double L2, double L3, double jacobian[36],
                           const double trig[kJointTrigSize]);

// v = M x and v = transposed M times x for a row-major 6x6 M; v may be x.
void MultiplyMatrixVector6(double v[6], const double matrix[36], const double x[6]);
void MultiplyTransposedMatrixVector6(double v[6], const double matrix[36], const double x[6]);

// Per-axis clamp over six motors with gimbal motors, else three: a motor with a positive
// saturation level is clamped to it; one without is only compared with its hard limit.
// 0, or -2 at the first motor beyond its hard limit with saturation off. When a torque is
// not a finite number all the torques are set to 0 and the result is -2: nothing may be
// commanded from them.
int LimitJointTorques(const _VELGRIN_DEVICE_DATA& data, double torques[6],
                      const double saturation[6], const double hardLimits[6]);

// Direction-keeping saturation of the first three motors and the DAC budget. With all
// three saturation levels positive, the torques are scaled so that the motor furthest over
// its level lands on it, the DAC counts are scaled into the budget, and the torques are
// replaced by the whole counts they produce: 0. Otherwise -2 when a torque exceeds its hard
// limit or the counts exceed the budget, else 0 with the torques unchanged. When a torque
// is not a finite number the three torques are set to 0 and the result is -2.
int SaturateForceVector(const double hardLimits[3], const double saturation[3], double torques[3],
                        const double dacPerTorque[3], int32_t dacBudget);
