#pragma once
// One open device of the library: its data record, its device model object and the safety
// layer in front of it. The C interface reaches an instance through the device table by
// handle; the virtual operations below keep their slot order.
#include <VelgrinIoLib42/export.h>
#include <VelgrinIoLib42/velgrin_device_data.h>

#include <VelgrinIoLib42/velgrin_timer.h>

#include <atomic>

#include "platform/adapters.h"

class CHapticDevice;
class CIOConnection;
class CVELGRINDevice;
class CDeviceConfigList;

constexpr int kVelgrinTableSize = 20;
constexpr int kVelgrinNameSize = 128;
constexpr int kMaxAdapterEntries = 10;

// One network adapter of the LAN lookup.
struct AdapterEntry
{
    int Class; // platform::kAdapterClass*
    int Index; // position in the table
    platform::AdapterInfo Info;
};

class VELGRIN_API CIOLibAPI
{
public:
    CIOLibAPI();
    // Two instances sharing one device model would delete it twice.
    CIOLibAPI(const CIOLibAPI&) = delete;
    CIOLibAPI& operator=(const CIOLibAPI&) = delete;

    // Slots 0..88.
    virtual int InitVelgrin(char* name);
    virtual int DisableVelgrin();
    virtual int EnableVelgrinForces(unsigned char wait);
    virtual int DisableVelgrinForces();
    virtual int IsVelgrinForcesEnabled() const;
    virtual int CheckForGimbal();
    virtual int CheckForPinch();
    virtual int WhichPinch();
    virtual int GetVelgrinInfo(_VELGRIN_INFO_STRUCT* info, unsigned size);
    virtual int GetHardwareRevNum();
    virtual const char* GetVelgrinSerialNumber() const;
    virtual const char* GetVelgrinModelType();
    virtual int UpdateVelgrin();
    virtual int VelgrinStatus();
    virtual int IsVelgrinResetSupported() const;
    virtual int ResetVelgrin();
    virtual int IsCalibrationSupported() const;
    virtual int GetCalibrationStatus(int& status);
    virtual int UpdateCalibration();
    virtual int SetVelgrinMaxVelocity(double velocity);
    virtual double GetVelgrinMaxVelocity() const;
    virtual int EnableVelgrinVelocityCheck(unsigned char on);
    virtual int IsVelgrinVelocityCheckEnabled() const;
    virtual int ZeroForceSaturation();
    virtual int TruncateForceSaturation();
    virtual int IsVelgrinSaturationEnabled() const;
    virtual int EnableVelgrinForceCheck(unsigned char on);
    virtual int IsVelgrinForceCheckEnabled() const;
    virtual int SetVelgrinRampForcesRate(double rate);
    virtual double GetVelgrinRampForcesRate() const;
    virtual int EnableVelgrinRampForces(unsigned char on);
    virtual int IsVelgrinRampForcesEnabled() const;
    virtual int SetVelgrinForceKickSafety(double threshold);
    virtual double GetVelgrinForceKickSafety() const;
    virtual int EnableVelgrinForceKickSafety(unsigned char on);
    virtual int IsVelgrinForceKickSafetyEnabled() const;
    virtual int SendVelgrinForce(const double force[3]);
    virtual int SendVelgrinForce6DOF(const double force[6]);
    virtual int SendVelgrinJointTorques(const double torque[6]);
    virtual int ApplyEncoderSigns(long* in, long* out);
    virtual int GetVelgrinPos(double pos[3]);
    virtual int GetVelgrinVel(double vel[3]);
    virtual int GetVelgrinVel6DOF(double vel[6]);
    virtual int GetVelgrinInstVel(double vel[3]);
    virtual double GetVelgrinInstRate();
    virtual double GetVelgrinRate();
    virtual int GetStylusSwitch(int button);
    virtual int GetStylusPresence();
    virtual int GetInkwellSwitch();
    virtual int GetVelgrinTemp(double temps[3]);
    virtual int GetVelgrinTempNormalized(double temps[3]);
    virtual int GetVelgrinTemp6DOF(double temps[6]);
    virtual int GetVelgrinTempNormalized6DOF(double temps[6]);
    virtual int GetVelgrinTempAdvance(int kind, double values[6]);
    virtual int SetVelgrinTempAdvance(int kind, const double values[6]);
    virtual int GetEndpointTransform(double matrix[4][4]);
    virtual int GetJointAngles(double angles[6]);
    virtual int GetJointVelocity(double velocities[6]);
    virtual int GetVelgrinJacobian(double jacobian[6][6]);
    virtual double GetVelgrinNominalMaxStiffness();
    virtual double GetVelgrinNominalMaxDamping();
    virtual double GetVelgrinNominalMaxForce();
    virtual double GetVelgrinNominalMaxContinuousForce();
    virtual double GetVelgrinNominalMaxTorqueStiffness();
    virtual double GetVelgrinNominalMaxTorqueDamping();
    virtual double GetVelgrinNominalMaxTorqueForce();
    virtual double GetVelgrinNominalMaxTorqueContinuousForce();
    virtual int OverrideStatusLight(int pattern);
    virtual int RestoreStatusLight();
    virtual int IsStatusLightEnabled();
    virtual int ReadStatusLight();
    virtual int SetAngleOffsets(float* degrees);
    virtual int CalculateJointAngles(const long* counts, double angles[6]);
    virtual int CalculateEncoders(const double angles[6], long* counts);
    virtual int CalculateEndpointTransform(const double angles[6], double matrix[4][4]);
    virtual int EnableServoLoopTimer(void* event, int on);
    virtual int SetServoLoopRate(unsigned long rate);
    virtual unsigned long GetServoLoopRate() const;
    virtual char* GetLibraryVersion();
    virtual int GetEncoderValues(long counts[6]);
    virtual double GetPinchValue();
    virtual void SetPinchLimits(int min, int max);
    virtual int IsPinchCalibrated();
    virtual bool ReadPinchParameters(char* name);
    virtual bool WritePinchParameters(char* name);
    virtual int CommandMotorDACValues(long dac[6]);
    virtual int GetLastMotorDACValues(long dac[6]);
    virtual int CommandMotorVoltages(double volts[6], double applied[6]);
    virtual int GetUnfilteredDeviceFault();
    // Declared after the operations so that their slots stay 0..88.
    virtual ~CIOLibAPI();

    // The device table. Its slots are read by any thread at any time (calls on a handle,
    // the servo timer) and changed only under the table lock (api/device_lease.h), which
    // also makes each open and close one step for all threads. A slot's instance lives while
    // a call holds it through a DeviceLease: removing it waits for those calls to end.
    static std::atomic<CIOLibAPI*> m_VelgrinArray[kVelgrinTableSize];
    static int m_NumVelgrins;
    static int m_MaxVelgrins;
    static int AddVelgrin(CIOLibAPI* instance);
    // Clears the instance's slot, then waits until no call holds it any more.
    static int RemoveVelgrin(CIOLibAPI* instance);
    static CIOLibAPI* FindVelgrin(char* name);

    // The instance in slot `handle`, or null for a bad handle or an empty slot. It is not
    // held: code that may run beside a close takes a DeviceLease instead.
    static CIOLibAPI* FromHandle(int handle);
    // init_velgrin: the handle of the open device of that name, else a new instance opened
    // by InitVelgrin; a negative code when it cannot be opened. Opens and closes of the
    // table run one at a time, so one name never gets two instances.
    static int OpenVelgrin(const char* name);
    // disable_velgrin: takes the instance out of the table, waits for the calls that hold
    // it, then closes and deletes it.
    static int CloseVelgrin(int handle);
    // Library unload: closes every open device.
    static void CloseAllVelgrins();

    _VELGRIN_DEVICE_DATA* GetMemberData() { return &m_Data; }
    void* GetConnectionData();
    void* GetCalibrationData();

    int GetHandle() const { return m_Handle; }
    const char* GetDeviceName() const { return m_DeviceName; }
    CHapticDevice* GetDevice() const { return m_Device; }
    // The joint torques that the last force or torque command stored.
    const double* GetLastJointTorques() const { return m_Data.JointTorque; }

protected:
    int InitializeState();
    void ResetRunState();
    int CreateWatchdogProcess();
    int ConfigureVelgrin(char* name);
    int AllocateDevice();
    int DeleteDevice();
    int SetVelgrinVelocityFilter(unsigned long rate);
    int ReadVelgrinSwitch();
    int ReadVelgrinPresence();
    int ReadVelgrinInkwell();
    int InitAdaptorInfo();
    void LoadVelgrinSerialNumber(CVELGRINDevice* record);

private:
    // InitVelgrin after the name was resolved to a listed device name.
    int InitResolved(const char* name, bool watchdogPrefix);
    int ConfigureFromRecord(CVELGRINDevice& record, CDeviceConfigList& list);
    int FindLanDevice(CDeviceConfigList& list);
    void ClearMotionState();
    int NumThermalMotors() const;
    bool CheckMotorsTooWarm() const;
    int ForceCommandTail(bool saturate);

    char m_DeviceName[kVelgrinNameSize];
    char m_SerialNumber[kVelgrinNameSize];
    int m_Handle;
    CTimer m_UpdateTimer;
    _VELGRIN_DEVICE_DATA m_Data;
    _VELGRIN_INFO_STRUCT m_Info;
    CHapticDevice* m_Device;
    CIOConnection* m_Connection;
    AdapterEntry m_Adapters[kMaxAdapterEntries];
    int m_NumAdapters;
    // Failed velocity checks in a row: an arm that stays too fast fails every tick, and only
    // the first failure of such a run is logged in full.
    int m_VelocityErrorTicks;
};

// The device name that `name` stands for: the "qmvrs" prefix of the watchdog program is
// dropped (watchdogPrefix tells), and an empty name stands for the first listed device.
// kVelgrinConfigUnusable when the name cannot name a listed device.
int ResolveVelgrinName(const char* name, char resolved[kVelgrinNameSize], bool* watchdogPrefix);

// Puts the device table in view of the servo timer (idempotent); AddVelgrin calls it.
void RegisterTableWithServoTimer();
