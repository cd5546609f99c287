#pragma once
// The base model: a three-joint arm with optional gimbal encoders. The other models derive
// from it and replace single operations.
#include "devices/haptic_device.h"

class CVELGRIN3DOFDevice : public CHapticDevice
{
public:
    static constexpr int kMaxGimbalFilterSize = 200;

    CVELGRIN3DOFDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName);
    ~CVELGRIN3DOFDevice() override;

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
    int SetAngleOffsets(const double degrees[3]) override;
    int CalculateJointAngles(const int32_t counts[6], double angles[6], bool store) override;
    int CalculateEncoders(const double angles[6], int32_t counts[6]) override;
    void ApplyEncoderSigns(const int32_t in[6], int32_t out[6]) override;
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

    // The pinch value of a raw reading with the device's pinch calibration.
    static double PinchValueOf(const _VELGRIN_DEVICE_DATA& data, int16_t raw);

protected:
    // Per gimbal encoder: samples 0 .. N-1 of the moving average and, at N, their sum.
    double EncoderHistory[3][kMaxGimbalFilterSize + 1];

    // Smooths the three gimbal values raw[3..5] in place.
    void SmoothGimbalEncoders(int16_t raw[6]);

    // The destructor of the models with a calibration object.
    void DeleteCalibrationAndConnection();
    // The exchange of the calibrated models: status light, the calibration's sampling and
    // the subtraction of its offsets. With `resetOnRequest` a failed exchange or the
    // application's reset request discards the calibration.
    int ExchangeCalibrated(int arg, int type, bool resetOnRequest);
    // The amplifiers of the calibrated models: switching them on restarts the detection.
    int EnableAmplifiersCalibrated(bool on);
    // The ready poll of the calibrated models; `logFaults` adds the Kestal fault lines.
    int WaitUntilReadyRestarting(bool wait, int pauseMs, bool logFaults);

    // The status of a fault that outlasted the amplifier restart of the ready poll, which
    // then had to leave the amplifiers off; 0 when none is pending. The device reports it
    // as its status until the poll finds the fault gone and the amplifiers back on, or the
    // amplifiers are switched explicitly.
    int m_AmplifierRestartFault = 0;
};
