#pragma once
// The device model interface: one object per open device turns the raw exchange with its
// connection into joint angles, the stylus transform, the Jacobian and velocities, and
// forces, joint torques or voltages into DAC words. All measured and commanded values live
// in the device instance's data record, which the device only points to.
#include <cstdint>

#include <VelgrinIoLib42/velgrin_device_data.h>

class CIOConnection;
class CVELGRINCalibration;

// The operations keep this slot order. Results are status codes (0 success) unless an
// operation says that it passes the connection's value through.
class CHapticDevice
{
public:
    CHapticDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName);
    CHapticDevice(const CHapticDevice&) = delete;
    CHapticDevice& operator=(const CHapticDevice&) = delete;

    virtual ~CHapticDevice();                                 // 0
    virtual int CreateConnection() = 0;                       // 1
    virtual void DeleteConnection() = 0;                      // 2
    virtual int ExchangeData(int arg, int type) = 0;          // 3: 0/1 read, 2 write
    virtual CIOConnection* GetConnection() = 0;               // 4
    virtual CIOConnection* GetHapticConnection() = 0;         // 5
    virtual CIOConnection* GetIOConnection() = 0;             // 6
    virtual CVELGRINCalibration* GetCalibration() = 0;        // 7
    virtual int GetCalibrationStatus(int& status);            // 8
    virtual int UpdateCalibration();                          // 9
    virtual void ResetCalibration() = 0;                      // 10
    virtual int EnableAmplifiers(bool on) = 0;                // 11
    virtual int ResetEncoders() = 0;                          // 12
    virtual int GetEncoders(int16_t counts[6]) = 0;           // 13
    virtual int GetPinchValue(double& value) = 0;             // 14
    virtual int WaitForDeviceReady(bool wait) = 0;            // 15: 0 ready, 1 not
    virtual int GetDeviceStatus() = 0;                        // 16
    virtual int ReadSwitch(int button) = 0;                   // 17
    virtual int ReservedOperation();                          // 18
    virtual int ReadPresence() = 0;                           // 19
    virtual int ReadInkwell() = 0;                            // 20
    virtual int SendZeroDACValues() = 0;                      // 21
    virtual int SendDACValues(const uint16_t words[6]) = 0;   // 22
    virtual int GetHardwareRevNum() = 0;                      // 23
    virtual int OverrideStatusLight(int mode) = 0;            // 24
    virtual int RestoreStatusLight() = 0;                     // 25
    virtual int IsStatusLightEnabled() = 0;                   // 26
    virtual int ReadStatusLight() = 0;                        // 27
    virtual int GetNumMotors() = 0;                           // 28
    virtual int UpdateJointAngles() = 0;                      // 29
    virtual int UpdateEndpointTransform() = 0;                // 30
    virtual int UpdateJacobian() = 0;                         // 31
    virtual int SetAngleOffsets(const double degrees[3]) = 0; // 32
    virtual int CalculateJointAngles(const int32_t counts[6], double angles[6],
                                     bool store) = 0;                             // 33
    virtual int CalculateEncoders(const double angles[6], int32_t counts[6]) = 0; // 34
    virtual void ApplyEncoderSigns(const int32_t in[6], int32_t out[6]) = 0;      // 35
    virtual int CalculateEndpointTransform(const double angles[6], double transform[16],
                                           const double* trig) = 0;                  // 36
    virtual int UpdateJointVelocity() = 0;                                           // 37
    virtual int UpdateEndpointVelocity() = 0;                                        // 38
    virtual int CheckVelocityLimit() = 0;                                            // 39
    virtual int CalculateJointTorques(const double force[6], double torques[6]) = 0; // 40
    virtual int CalculateMotorTorques(const double joint[6], double motor[6]) = 0;   // 41
    virtual int CommandMotorVoltages(const double volts[6], double applied[6]) = 0;  // 42
    virtual int CommandMotorDACValues(bool saturate) = 0;                            // 43
    virtual int WriteMotorDACValues() = 0;                                           // 44
    virtual int ApplyMotorSaturation() = 0;                                          // 45
    virtual int UpdateMotorTemperature() = 0;                                        // 46
    virtual bool IsForceRampResetNeeded() = 0;                                       // 47

    const char* GetDeviceName() const { return m_DeviceName; }
    _VELGRIN_DEVICE_DATA* GetData() const { return m_Data; }

protected:
    bool IsNullModel() const { return m_Data->ModelType == 7; }
    // Whether there is hardware to talk to: the null device never has any.
    bool HasLink() const { return !IsNullModel() && m_Connection != nullptr; }

    // The connection's result as a status code, for the link the device is configured on.
    int Translate(int connectionResult) const;

    // Behaviour of the base three-joint model that the two-joint controller shares although
    // it does not derive from it.
    int CreateConnectionFor(int cardType);
    void DeleteOwnedConnection();
    int ExchangeThroughConnection(int arg, int type, int failedCode);
    int PassSwitchRead(int result) const;
    // Adds the change of each 16-bit counter of axes 0 .. axes-1 to its total.
    void UnwrapEncoderCounts(const int16_t counts[6], int axes);
    int WaitUntilReady(bool wait);
    int CalculateJointAnglesCommon(const int32_t counts[6], double angles[6], bool store);
    int CalculateEncodersCommon(const double angles[6], int32_t counts[6]);
    int UpdateJointVelocityCommon();
    int CheckVelocityLimitCommon();
    int CalculateMotorTorquesCommon(const double joint[6], double motor[6]);
    int CommandMotorVoltagesCommon(const double volts[6], double applied[6]);
    int CommandMotorDACValuesCommon(bool saturate);
    int WriteMotorDACValuesCommon();
    int ApplyMotorSaturationCommon();

    const char* m_DeviceName;
    _VELGRIN_DEVICE_DATA* m_Data;
    CIOConnection* m_Connection;        // owned; null for the null device
    CVELGRINCalibration* m_Calibration; // owned by the models that make one
};

// The offset-binary DAC word that commands the negated value of `word`. The most negative
// word has no positive twin, so it becomes the most positive one instead of staying put.
uint16_t NegateDACWord(uint16_t word);

// The signed DAC counts the hardware can be given: the 16-bit offset-binary word with 32768
// as zero output. Every count is held to this range before the temperature model or a link
// sees it.
inline constexpr int32_t kDACCountMin = -32768;
inline constexpr int32_t kDACCountMax = 32767;

// The signed DAC count of a motor torque: torque x DAC counts per torque, plus one half,
// truncated toward zero, held inside the int range.
int32_t TorqueToDACCount(double torque, double dacPerTorque);
