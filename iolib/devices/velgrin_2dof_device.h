/*
 * Declares the two-joint device as a full implementation of the CHapticDevice interface, so code
 * holding the base class can run it like the three-joint one. Settings and results pass through
 * the m_Data block shared with the base class, and the only state added here is the angle origin.
 * Array parameters keep six elements although two axes are used, because the interface is common
 * to devices with more axes.
 */
#pragma once
// ModelType 8: the two-joint controller on IEEE 1394. It keeps no calibration: its joint
// angles count from the pose of its first update.
#include "devices/haptic_device.h"

class CVELGRIN2DOFDevice : public CHapticDevice
{
public:
    CVELGRIN2DOFDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName);
    ~CVELGRIN2DOFDevice() override;

    int CreateConnection() override;
    void DeleteConnection() override;
    int ExchangeData(int arg, int type) override;
    CIOConnection* GetConnection() override;
    CIOConnection* GetHapticConnection() override;
    CIOConnection* GetIOConnection() override;
    CVELGRINCalibration* GetCalibration() override;
    int GetCalibrationStatus(int& status) override;
    int UpdateCalibration() override;
    void ResetCalibration() override;
    int EnableAmplifiers(bool on) override;
    int ResetEncoders() override;
    int GetEncoders(int16_t counts[6]) override;
    int GetPinchValue(double& value) override;
    int WaitForDeviceReady(bool wait) override;
    int GetDeviceStatus() override;
    int ReadSwitch(int button) override;
    int ReservedOperation() override;
    int ReadPresence() override;
    int ReadInkwell() override;
    int SendZeroDACValues() override;
    int SendDACValues(const uint16_t words[6]) override;
    int GetHardwareRevNum() override;
    int OverrideStatusLight(int mode) override;
    int RestoreStatusLight() override;
    int IsStatusLightEnabled() override;
    int ReadStatusLight() override;
    int GetNumMotors() override;
    int UpdateJointAngles() override;
    int UpdateEndpointTransform() override;
    int UpdateJacobian() override;
    // The offsets are accepted and ignored: the call returns 0 and the angles do not change.
    int SetAngleOffsets(const double degrees[3]) override;
    int CalculateJointAngles(const int32_t counts[6], double angles[6], bool store) override;
    int CalculateEncoders(const double angles[6], int32_t counts[6]) override;
    void ApplyEncoderSigns(const int32_t in[6], int32_t out[6]) override;
    // trig may be null, in which case the terms are computed from angles; otherwise trig must
    // already match angles, since angles is then not read.
    int CalculateEndpointTransform(const double angles[6], double transform[16],
                                   const double* trig) override;
    int UpdateJointVelocity() override;
    int UpdateEndpointVelocity() override;
    int CheckVelocityLimit() override;
    int CalculateJointTorques(const double force[6], double torques[6]) override;
    int CalculateMotorTorques(const double joint[6], double motor[6]) override;
    int CommandMotorVoltages(const double volts[6], double applied[6]) override;
    int CommandMotorDACValues(bool saturate) override;
    int WriteMotorDACValues() override;
    int ApplyMotorSaturation() override;
    int UpdateMotorTemperature() override;
    bool IsForceRampResetNeeded() override;

private:
    // Angles of joints 0 and 1 at the first successful encoder read, subtracted from every later
    // result of UpdateJointAngles.
    double m_Origin0;
    double m_Origin1;
    // Zero until UpdateJointAngles has stored the origin. It is set once, so a later update keeps
    // measuring from the same pose.
    int m_OriginTaken;
};
