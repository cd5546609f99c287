#pragma once
// The device models by ModelType. Each constructor sets the model's axis map, signs and
// voltage scale in the data record and creates the model's calibration object.
#include "devices/haptic_device.h"
#include "devices/velgrin_3dof_device.h"

// ModelType 1.
class CVELGRINVantorADevice : public CVELGRIN3DOFDevice
{
public:
    CVELGRINVantorADevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName);
};

// ModelType 3: automatic calibration from the index marks of the base axes.
class CVELGRINTabrelDevice : public CVELGRIN3DOFDevice
{
public:
    CVELGRINTabrelDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName);
    ~CVELGRINTabrelDevice() override;

    int ExchangeData(int arg, int type) override;
    int EnableAmplifiers(bool on) override;
    int ResetEncoders() override;
    int WaitForDeviceReady(bool wait) override;
    int SetAngleOffsets(const double degrees[3]) override;

protected:
    struct NoCalibration
    {
    };
    // The Tabrel settings without its calibration object, for the Zylith model.
    CVELGRINTabrelDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName, NoCalibration);
};

// ModelType 6: the Tabrel model with the inkwell calibration and its own arm.
class CVELGRINZylithDevice : public CVELGRINTabrelDevice
{
public:
    static constexpr int16_t kInkwellReferences[6] = {0, -1781, 3132, 0, 500, 0};

    CVELGRINZylithDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName);
    ~CVELGRINZylithDevice() override;

    int CreateConnection() override;
    int GetEncoders(int16_t counts[6]) override;
    int UpdateJacobian() override;
    int CalculateEndpointTransform(const double angles[6], double transform[16],
                                   const double* trig) override;
    int UpdateJointVelocity() override;
    bool IsForceRampResetNeeded() override;
};

// ModelType 4: six motors, the gimbal driven too, with optional power assist.
class CVELGRIN6DOFDevice : public CVELGRIN3DOFDevice
{
public:
    static constexpr double kGimbalVelocityLimit = 50.0; // rad/s

    CVELGRIN6DOFDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName);

    int EnableAmplifiers(bool on) override;
    int WaitForDeviceReady(bool wait) override;
    int GetNumMotors() override;
    int CheckVelocityLimit() override;
    int CommandMotorDACValues(bool saturate) override;
    int ApplyMotorSaturation() override;
    int UpdateMotorTemperature() override;
    virtual int ApplyPowerAssist(); // 48

    bool IsPowerAssistOn() const { return m_PowerAssist != 0; }

private:
    uint8_t m_PowerAssist;
};

// ModelType 5: inkwell calibration, two stylus buttons, its own temperature model.
class CVELGRINKestalDevice : public CVELGRIN3DOFDevice
{
public:
    static constexpr int16_t kInkwellReferences[6] = {0, -659, -910, 2048, 2654, 2048};

    CVELGRINKestalDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName);
    ~CVELGRINKestalDevice() override;

    int ExchangeData(int arg, int type) override;
    int EnableAmplifiers(bool on) override;
    int ResetEncoders() override;
    int WaitForDeviceReady(bool wait) override;
    int ReadSwitch(int button) override;
    int SetAngleOffsets(const double degrees[3]) override;
    int UpdateMotorTemperature() override;
    bool IsForceRampResetNeeded() override;
};

// ModelType 7: runs without hardware; never given a connection.
class CVELGRINNullDevice : public CVELGRIN3DOFDevice
{
public:
    CVELGRINNullDevice(_VELGRIN_DEVICE_DATA* data, const char* deviceName);
    ~CVELGRINNullDevice() override;

    int ExchangeData(int arg, int type) override;
    int ResetEncoders() override;
    int WaitForDeviceReady(bool wait) override;
    int ReadSwitch(int button) override;
    int UpdateMotorTemperature() override;
};

// The device model for a ModelType (1, 3..8), constructed on the device instance's data
// record; null for any other code or when it cannot be allocated. The connection is not
// created here.
CHapticDevice* CreateDeviceModel(int32_t modelType, _VELGRIN_DEVICE_DATA* data,
                                 const char* deviceName);
