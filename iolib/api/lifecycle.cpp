// Building, opening, configuring and closing a device instance, and the device table.
#include "api/CIOLibAPI.h"
#include "api/device_lease.h"
#include "servo/servo_loop_internal.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "base/diagnostic_log.h"
#include "base/status_codes.h"
#include "config/device_config.h"
#include "config/fw1394.h"
#include "config/mdns.h"
#include "devices/device_data.h"
#include "devices/haptic_device.h"
#include "devices/model_tables.h"
#include "devices/motor_temperature.h"
#include "devices/velgrin_2dof_device.h"
#include "devices/velgrin_3dof_device.h"
#include "devices/velgrin_device_models.h"
#include "platform/env.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/sockets.h"
#include "servo/servo_devices.h"

// A handle is an index into this array. The entries are atomic because DeviceLease reads them
// without the table lock; adding and removing happen under it.
std::atomic<CIOLibAPI*> CIOLibAPI::m_VelgrinArray[kVelgrinTableSize] = {};
// Changed only by AddVelgrin and RemoveVelgrin, next to the store into the slot and under the
// table lock.
int CIOLibAPI::m_NumVelgrins = 0;
// The loops over the table stop here, while FromHandle and DeviceLease check against
// kVelgrinTableSize. It must not become larger than that constant, or the loops would run past the
// array.
int CIOLibAPI::m_MaxVelgrins = kVelgrinTableSize;

namespace
{

// A name that starts with this asks for the device without its watchdog process: "qmvrsArm" opens
// "Arm" with LaunchWatchdog cleared.
constexpr const char kWatchdogPrefix[] = "qmvrs";
// sizeof counts the closing zero as well, so one is taken off: 6 - 1 = 5 characters.
constexpr size_t kWatchdogPrefixLength = sizeof kWatchdogPrefix - 1;
// The one record name for which the 1394 search is called with allowFirst set.
constexpr const char kDefaultDeviceName[] = "Default VELGRIN";
constexpr double kFourPi = 12.566370614359;

// Taking the array by reference admits only buffers of exactly kVelgrinNameSize. A longer text is
// cut, and the result is terminated in either case.
void CopyName(char (&to)[kVelgrinNameSize], const char* from)
{
    std::snprintf(to, sizeof to, "%s", from);
}

bool BeginsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The folder of the library: the watchdog program is installed beside it.
std::string LibraryInstallDirectory()
{
    // The function's own address tells the platform which loaded module to look up, so the answer
    // is the library's folder and not that of the program using it.
    return platform::ModuleDirectory(reinterpret_cast<const void*>(&LibraryInstallDirectory));
}

// Accepts 1 and 3 to 8; 0, 2 and anything above 8 are refused before the model is stored in the
// device data.
bool ModelTypeKnown(int model)
{
    return model == 1 || (model >= 3 && model <= 8);
}

} // namespace

// Turns the caller's name into the name to open. It does not check that a given name is listed;
// InitResolved does that when it looks for the record.
int ResolveVelgrinName(const char* name, char resolved[kVelgrinNameSize], bool* watchdogPrefix)
{
    // The outputs are set before the first return, so `resolved` is an empty text after any
    // failure.
    resolved[0] = '\0';
    *watchdogPrefix = false;
    if (name == nullptr)
        return kVelgrinConfigUnusable;
    // The prefix is taken off before the length is measured, so it does not count towards the
    // limit on device names.
    if (std::strncmp(name, kWatchdogPrefix, kWatchdogPrefixLength) == 0)
    {
        name += kWatchdogPrefixLength;
        *watchdogPrefix = true;
    }
    // A longer name cannot be a listed device name; cutting it could name another device.
    if (std::strlen(name) >= static_cast<size_t>(kVelgrinNameSize))
        return kVelgrinConfigUnusable;
    if (name[0] != '\0')
    {
        // Nothing is cut here, since the length has just been checked.
        std::snprintf(resolved, kVelgrinNameSize, "%s", name);
        return kVelgrinOk;
    }
    // Reached when no name is left, for instance when the caller passed the prefix alone. The list
    // then picks the device.
    LoadedDeviceList devices;
    const CVELGRINDevice* first = devices.Find("");
    if (first == nullptr)
        return kVelgrinConfigUnusable;
    // The record belongs to the local list, so its name is copied out before the list is
    // destroyed.
    std::snprintf(resolved, kVelgrinNameSize, "%s", first->DeviceName);
    return kVelgrinOk;
}

// A handle of -1 means that the instance is not in the table; OpenVelgrin relies on that to see
// whether the opening got through.
CIOLibAPI::CIOLibAPI()
    : m_Handle(-1), m_Device(nullptr), m_Connection(nullptr), m_NumAdapters(0),
      m_VelocityErrorTicks(0)
{
    m_UpdateTimer.Init();
    InitializeState();
}

CIOLibAPI::~CIOLibAPI()
{
    // Out of the table before the device goes, so that no call can reach a deleted one.
    RemoveVelgrin(this);
    // Does nothing after DisableVelgrin, which has already deleted the device and set the pointer
    // to null.
    DeleteDevice();
    CloseForceLog();
    CloseLogFile();
}

// Overwrites the device pointer without deleting the device, so a device that the instance still
// owns has to be deleted before this runs. m_Handle is left alone.
int CIOLibAPI::InitializeState()
{
    std::memset(m_DeviceName, 0, sizeof m_DeviceName);
    std::memset(m_SerialNumber, 0, sizeof m_SerialNumber);
    SetDeviceDataDefaults(m_Data);
    std::memset(&m_Info, 0, sizeof m_Info);
    std::memset(m_Adapters, 0, sizeof m_Adapters);
    m_NumAdapters = 0;
    m_VelocityErrorTicks = 0;
    m_Device = nullptr;
    m_Connection = nullptr;
    return kVelgrinOk;
}

// Shared by opening and resetting, so both start with the ramp active, an update count of zero and
// a fresh timer.
void CIOLibAPI::ResetRunState()
{
    m_Data.RampActive = 1;
    m_Data.UpdateCount = 0;
    m_UpdateTimer.Init();
}

// On success the result is the slot number from AddVelgrin and not a plain kVelgrinOk. OpenVelgrin
// resolves the name itself instead, because it first has to look for an open device of that name.
int CIOLibAPI::InitVelgrin(char* name)
{
    char resolved[kVelgrinNameSize];
    bool watchdogPrefix = false;
    const int r = ResolveVelgrinName(name, resolved, &watchdogPrefix);
    if (r != kVelgrinOk)
        return r;
    return InitResolved(resolved, watchdogPrefix);
}

// The steps build on one another: record, adapters, configuration, device object, saved
// temperatures, and the table last, so that no call by handle can find a half-built instance. A
// failure returns at once and leaves the clean-up to the instance's destructor.
int CIOLibAPI::InitResolved(const char* name, bool watchdogPrefix)
{
    SetDebugLevelFromEnvironment();
    InitializeState();
    // Has to follow InitializeState, which puts the defaults back into m_Data.
    if (watchdogPrefix)
        m_Data.LaunchWatchdog = 0;

    // Lives to the end of the function, because the record found below belongs to it and the LAN
    // search uses its discovery socket.
    LoadedDeviceList devices;
    CVELGRINDevice* record = devices.Find(name);
    if (record == nullptr || record->ReadDeviceConfigFile() == 0)
        return kVelgrinConfigUnusable;
    // Set before the configuration, which uses this name for the pinch parameters and the log
    // file.
    CopyName(m_DeviceName, record->DeviceName);

    int r = kVelgrinOk;
    // The adapter list is needed only for finding a LAN device, so other cards open even where the
    // adapters cannot be read.
    if (record->CardType == kCardLAN && (r = InitAdaptorInfo()) != kVelgrinOk)
        return r;
    if ((r = ConfigureFromRecord(*record, devices.List())) != kVelgrinOk)
        return r;
    if ((r = AllocateDevice()) != kVelgrinOk)
        return r;

    // Read after the configuration, which fills the same thermal state from the motor tables.
    // DisableVelgrin writes the file under the same device name.
    ReadTemperatureFile(m_Data.MotorThermalState, m_DeviceName);
    ResetRunState();
    r = AddVelgrin(this);

    // Any value that does not start with 0 turns the log on, an empty one included: "1" and ""
    // open it, "0" and "01" do not.
    const auto logForces = platform::GetEnv("ZQV_LOG_FORCES");
    if (logForces && (logForces->empty() || (*logForces)[0] != '0'))
        OpenForceLog(m_DeviceName);
    return r;
}

// Configures only: it creates no device object and adds nothing to the table. Unlike InitResolved
// it does not gather the adapters either, so a LAN record is searched for on those an earlier
// InitAdaptorInfo left.
int CIOLibAPI::ConfigureVelgrin(char* name)
{
    if (name == nullptr)
        return kVelgrinConfigError;
    if (BeginsWith(name, kWatchdogPrefix))
    {
        name += kWatchdogPrefixLength;
        m_Data.LaunchWatchdog = 0;
    }
    LoadedDeviceList devices;
    CVELGRINDevice* record = devices.Find(name);
    if (record == nullptr || record->ReadDeviceConfigFile() == 0)
        return kVelgrinConfigError;
    CopyName(m_DeviceName, record->DeviceName);
    return ConfigureFromRecord(*record, devices.List());
}

// Fills m_Data and m_Info step by step and returns at the first failure with the earlier steps
// kept, so a failed instance is not fit for use.
int CIOLibAPI::ConfigureFromRecord(CVELGRINDevice& record, CDeviceConfigList& list)
{
    _VELGRIN_DEVICE_DATA& d = m_Data;
    d.PinchValue = 0;
    d.PinchMin = 0;
    d.PinchMax = 1;
    d.PinchCalibrated = ReadPinchParameters(m_DeviceName) ? 1 : 0;
    // Opened ahead of the connection search, which writes its failures to the log.
    OpenLogFile(m_DeviceName);

    if (!ModelTypeKnown(record.ModelType))
        return kVelgrinConfigUnusable;
    d.ModelType = record.ModelType;
    // The null model has no card, motors or encoders, so it skips the checks and tables below.
    if (d.ModelType == kModelNull)
        return kVelgrinOk;

    if (record.CardType < kCardEPP || record.CardType > kCardLAN)
        return kVelgrinConfigUnusable;
    // The cast also catches negative channels: -1 becomes 4294967295 and is refused. Valid
    // channels are 0 to 3.
    if (static_cast<uint32_t>(record.Channel) > 3)
        return kVelgrinConfigError;
    ConnectionConfig& c = d.ConnectionConfig;
    c.CardType = record.CardType;
    c.Channel = record.Channel;
    c.SoftwareInterrupt = record.SoftwareInterrupt != 0 ? 1 : 0;
    std::snprintf(c.HostName, sizeof c.HostName, "%s", record.HostName);
    std::memcpy(c.SafetyKey, record.SafetyKey, sizeof c.SafetyKey);
    switch (record.CardType)
    {
    case kCardEPP:
    case kCardDoubleEPP:
        // The record counts from 1 and the port from 0, so device 1 is port 0.
        c.Port = record.EPPDevice - 1;
        break;
    case kCard1394:
    {
        // The search takes a pointer to the serial number, so it gets a copy and the record stays
        // as it was read.
        int32_t serial = record.SerialNumber1394;
        int index = -1;
        const bool allowFirst = std::strcmp(record.DeviceName, kDefaultDeviceName) == 0;
        if (!Find1394DeviceBySerial(&serial, &index, allowFirst))
            return kVelgrinConfigError;
        c.Port = index;
        break;
    }
    case kCardLAN:
    {
        // Fills in the device address; a LAN connection gets no port number here.
        const int r = FindLanDevice(list);
        if (r != kVelgrinOk)
            return r;
        break;
    }
    default: // the null interface drives no device
        return kVelgrinConfigUnusable;
    }

    d.HasGimbalMotors = d.ModelType == kModelVantor6DOF ? 1 : 0;
    const int m = d.ModelType;
    // A gimbal is assumed for models 3 to 6 whatever the record says; for the others the record
    // decides.
    if (record.Gimbal != 0 || m == 3 || m == 4 || m == 5 || m == 6)
    {
        d.HasGimbalEncoders = 1;
        uint32_t size = record.FilterGimbalSize;
        // Limited to 1 to 200: a size of 0 becomes 1 and 500 becomes 200.
        d.GimbalFilterSize = size < 1 ? 1 : (size > 200 ? 200 : size);
        m_Info.GimbalEncoders = 1;
    }
    // GetVelgrinModelType later reads 1 as the thumb-pad and 2 as the scissors.
    d.PinchType = static_cast<uint32_t>(record.Extra6DOFOption);
    m_Info.PinchOption = record.Extra6DOFOption;
    d.ThreeButtonStylus = record.Zylith3Button != 0 ? 1 : 0;
    d.CoupledThirdJoint = (m == 3 || m == 5 || m == 6) ? 1 : 0;

    d.L1 = record.L1;
    d.L2 = record.L2;
    d.L3 = record.L3;
    const double reductions[6] = {record.Reduction1, record.Reduction2, record.Reduction3,
                                  record.Reduction4, record.Reduction5, record.Reduction6};
    for (int i = 0; i < 6; ++i)
        d.Reduction[i] = reductions[i];
    // The order matters: the motor table has to be filled before its MotorType can select the
    // thermal parameters.
    if (!GetMotorTable(c, d.L1, d.L2, d.ModelType, d.MotorTable) ||
        !GetThermalModelParameters(d.MotorThermalState, d.MotorTable.MotorType))
        return kVelgrinConfigError;

    MotorThermalState& t = d.MotorThermalState;
    // Replaces part of what GetThermalModelParameters has just set, so it has to come after that
    // call.
    if (record.CardType == kCardLAN)
    {
        for (int i = 0; i < 6; ++i)
        {
            t.IdleCurrent[i] = 0;
            t.DacOffset[i] = 0;
            t.HeatFlowBase[i] = 0.0065;
            // With a divisor constant of 1 this is 0.0065 / 12.566, about 0.000517.
            t.WindingHousingDivisor[i] = 0.0065 / (t.DivisorConstant1 * kFourPi);
            t.HousingAmbientDivisor[i] = 0.0065 / (t.DivisorConstant2 * kFourPi);
        }
        t.UpdateType = (record.ConfigOption & 1u) != 0 ? 1 : 0;
        const bool bit2 = (record.ConfigOption & 4u) != 0;
        const bool bit4 = (record.ConfigOption & 16u) != 0;
        // Bit 4 counts only together with bit 2: an option of 4 gives 1, 20 gives 3, and 16 alone
        // gives 0.
        d.VelocityFilter.Flags = bit2 ? (bit4 ? 3 : 1) : 0;
        if (m == kModelKestal)
            for (int i = 0; i < 3; ++i)
            {
                // One factor is divided and the other multiplied by the same 2.7, so their product
                // stays the same. Change both or neither.
                d.MotorTable.DACPerTorque[i] /= 2.7;
                t.AmpsPerCount[i] *= 2.7;
            }
    }
    // Applies to any card type, and only to the first two axes. The value equals 1 / 20480.
    if (m == kModelBrantel2DOF)
        t.AmpsPerCount[0] = t.AmpsPerCount[1] = 0.000048828125;

    if (!GetEncoderResolutions(d.L1, d.L2, d.RadiansPerCount, d.ModelType))
        return kVelgrinConfigError;
    d.NominalMaxStiffness = record.NominalMaxStiffness;
    d.NominalMaxDamping = record.NominalMaxDamping;
    d.NominalMaxForce = record.NominalMaxForce;
    d.NominalMaxContinuousForce = record.NominalMaxContinuousForce;
    d.NominalMaxTorqueStiffness = record.NominalMaxTorqueStiffness;
    d.NominalMaxTorqueDamping = record.NominalMaxTorqueDamping;
    d.NominalMaxTorqueForce = record.NominalMaxTorqueForce;
    d.NominalMaxTorqueContinuousForce = record.NominalMaxTorqueContinuousForce;
    const double resetAngles[6] = {record.ResetAngle0, record.ResetAngle1, record.ResetAngle2,
                                   record.ResetAngle3, record.ResetAngle4, record.ResetAngle5};
    for (int i = 0; i < 6; ++i)
        d.ResetAngle[i] = resetAngles[i];
    d.WorkspaceOffset[0] = record.WorkspaceOffset0;
    d.WorkspaceOffset[1] = record.WorkspaceOffset1;
    d.WorkspaceOffset[2] = record.WorkspaceOffset2;
    LoadVelgrinSerialNumber(&record);
    if (!ConfigureWorkspaceInfo(c, d.L1, d.L2, d, m_Info))
        return kVelgrinConfigError;

    // These two models start in the truncating mode; the others keep the mode set by the defaults.
    if (m == kModelKestal || m == kModelBrantel2DOF)
        TruncateForceSaturation();
    // Kept squared: 1440000 is 1200 * 1200.
    d.MaxVelocitySquared = 1440000.0;
    d.UpdateCount = 0;
    const auto override = platform::GetEnv("ZQV_KESTAL_OVERRIDE_INKWELL");
    // Only emptiness is tested here, so the variable set to 0 also turns the override on, unlike
    // the force log's variable.
    d.InkwellOverride =
        ((record.ConfigOption & 0x100u) != 0 || (override && !override->empty())) ? 1 : 0;
    SetVelgrinVelocityFilter(1000);
    return kVelgrinOk;
}

// Goes through the adapters in order, sends the discovery out through each suitable one, and stops
// at the first device whose host name matches.
int CIOLibAPI::FindLanDevice(CDeviceConfigList& list)
{
    ConnectionConfig& c = m_Data.ConnectionConfig;
    // Only the configured length is compared, so a configured "unit7" also matches a device that
    // reports "unit7.local".
    const size_t hostLength = std::strlen(c.HostName);
    for (int i = 0; i < m_NumAdapters; ++i)
    {
        const AdapterEntry& a = m_Adapters[i];
        if (a.Class != platform::kAdapterClassAssigned &&
            a.Class != platform::kAdapterClassLinkLocal)
            continue;
        const int error = platform::SetMulticastInterface(list.DiscoverySocket(),
                                                          a.Info.IpAddressList[0].IpAddress);
        // Ends the whole search instead of trying the next adapter, and returns the system's own
        // error number, not one of the library's codes.
        if (error != 0)
        {
            WriteToLogFile("Faile to setsockopt, error = %d\n", error);
            return error;
        }
        DiscoveredDevice* found = list.DiscoverLanDevices(0.2);
        bool matched = false;
        for (DiscoveredDevice* f = found; f != nullptr && !matched; f = f->next)
            if (std::strncmp(f->targetHost, c.HostName, hostLength) == 0)
            {
                // The address is copied out here because the list that holds it is freed right
                // after the loop.
                std::memcpy(&c.DeviceAddress, &f->address, sizeof c.DeviceAddress);
                matched = true;
            }
        FreeLanDeviceList(found);
        if (matched)
            return kVelgrinOk;
    }
    WriteToLogFile("Faile to read the eVelgrin IP address. The eVelgrin [%s] is not connected.\n",
                   c.HostName);
    return kVelgrinConfigError;
}

// A failed allocation and a model without a class give the same answer. The device gets pointers
// to m_Data and m_DeviceName, which outlive it because the instance deletes it first.
int CIOLibAPI::AllocateDevice()
{
    _VELGRIN_DEVICE_DATA* d = &m_Data;
    const char* n = m_DeviceName;
    switch (m_Data.ModelType)
    {
    case kModelVantor:
        m_Device = new (std::nothrow) CVELGRINVantorADevice(d, n);
        break;
    case kModelTabrel:
        m_Device = new (std::nothrow) CVELGRINTabrelDevice(d, n);
        break;
    case kModelVantor6DOF:
        m_Device = new (std::nothrow) CVELGRIN6DOFDevice(d, n);
        break;
    case kModelKestal:
        m_Device = new (std::nothrow) CVELGRINKestalDevice(d, n);
        break;
    case kModelZylith:
        m_Device = new (std::nothrow) CVELGRINZylithDevice(d, n);
        break;
    case kModelNull:
        m_Device = new (std::nothrow) CVELGRINNullDevice(d, n);
        break;
    case kModelBrantel2DOF:
        m_Device = new (std::nothrow) CVELGRIN2DOFDevice(d, n);
        break;
    default:
        m_Device = nullptr;
        break;
    }
    if (m_Device == nullptr)
        return kVelgrinNoDeviceModel;
    // The null device opens no connection, so m_Connection stays null for it.
    if (m_Data.ModelType == kModelNull)
        return kVelgrinOk;
    const int r = m_Device->CreateConnection();
    // Borrowed from the device, which is why DeleteDevice only clears it. A device whose
    // connection failed stays in m_Device until the destructor deletes it.
    m_Connection = m_Device->GetHapticConnection();
    return r;
}

// Can be called more than once, since deleting a null pointer does nothing.
int CIOLibAPI::DeleteDevice()
{
    delete m_Device;
    m_Device = nullptr;
    m_Connection = nullptr;
    return kVelgrinOk;
}

int CIOLibAPI::DisableVelgrin()
{
    // Calls on the handle end (or answer a bad handle) before the device is taken down.
    RemoveVelgrin(this);
    if (m_Device != nullptr)
    {
        // The motors are set to zero while the amplifiers are still on, and only then are the
        // amplifiers switched off.
        m_Device->SendZeroDACValues();
        m_Device->EnableAmplifiers(false);
    }
    // Saves the thermal state for the next opening, which reads it back in InitResolved.
    WriteTemperatureFile(m_Data.MotorThermalState, m_DeviceName);
    m_Data.ForcesEnabled = 0;
    DeleteDevice();
    return kVelgrinOk;
}

int CIOLibAPI::IsVelgrinResetSupported() const
{
    return (m_Data.ModelType == kModelVantor || m_Data.ModelType == kModelVantor6DOF) ? 1 : 0;
}

// Current, previous and filtered values are cleared together; keeping some of them would mix
// positions from before the reset with those after it.
void CIOLibAPI::ClearMotionState()
{
    _VELGRIN_DEVICE_DATA& d = m_Data;
    for (int i = 0; i < 6; ++i)
    {
        d.JointAngle[i] = 0;
        d.JointVelocity[i] = 0;
        d.JointTorque[i] = 0;
        d.EncoderTotal[i] = 0;
        d.LastRawEncoder[i] = 0;
        d.MotorAngle[i] = 0;
        d.PrevMotorAngle[i] = 0;
        d.VelocityFilter.RawVelocity[i] = 0;
        d.VelocityFilter.FilteredVelocity[i] = 0;
        d.VelocityFilter.PrevRawVelocity[i] = 0;
        d.VelocityFilter.PrevFilteredVelocity[i] = 0;
        d.MotorTorque[i] = 0;
        d.MotorDAC[i] = 0;
    }
    for (double& v : d.VelocityFilter.SuppliedVelocity)
        v = 0;
}

// Clears the stored state first, then resets the encoders, then zeroes the motors. Without a
// device the state is still cleared, but the answer is kVelgrinNotSupported.
int CIOLibAPI::ResetVelgrin()
{
    ResetRunState();
    ClearMotionState();
    if (m_Device == nullptr)
        return kVelgrinNotSupported;
    int r = m_Device->ResetEncoders();
    if (r == kVelgrinOk)
        r = m_Device->SendZeroDACValues();
    if (r != kVelgrinOk)
        return r;
    // Refills the cleared state from the device. Its result does not affect the answer, and
    // ResetDone is set only once the steps above have succeeded.
    UpdateVelgrin();
    m_Data.ResetDone = 1;
    return kVelgrinOk;
}

int CIOLibAPI::InitAdaptorInfo()
{
    m_NumAdapters = 0;
    // Marks old entries as unusable, so a failure below leaves none that FindLanDevice would try.
    for (AdapterEntry& a : m_Adapters)
        a.Class = platform::kAdapterClassOther;

    // Starts with room for one adapter. If there are three, the first call reports an overflow and
    // sets the capacity to 3, and the second fills the new buffer. A second overflow counts as a
    // failure.
    size_t capacity = 1;
    std::unique_ptr<platform::AdapterInfo[]> buffer(new (std::nothrow) platform::AdapterInfo[1]);
    if (!buffer)
    {
        WriteToLogFile("Fail to allocate memory for IP_ADAPTER_INFO pointer\n");
        return kVelgrinNoDeviceModel;
    }
    int r = platform::GetAdaptersInfo(buffer.get(), &capacity);
    if (r == platform::kAdapterBufferOverflow)
    {
        buffer.reset(new (std::nothrow) platform::AdapterInfo[capacity]);
        if (!buffer)
        {
            WriteToLogFile("Fail to allocate memory for IP_ADAPTER_INFO pointer\n");
            return kVelgrinNoDeviceModel;
        }
        r = platform::GetAdaptersInfo(buffer.get(), &capacity);
    }
    if (r != platform::kAdapterListOk)
    {
        WriteToLogFile("Fail to call GetAdaptersInfo(), error = %d\n", r);
        return kVelgrinAdapterListFailed;
    }
    for (size_t i = 0; i < capacity && m_NumAdapters < kMaxAdapterEntries; ++i)
    {
        // Skipped adapters use up no entry, so m_Adapters is filled without gaps.
        if (buffer[i].Type != platform::kAdapterTypeEthernet)
            continue;
        AdapterEntry& a = m_Adapters[m_NumAdapters];
        a.Info = buffer[i];
        a.Index = m_NumAdapters;
        a.Class = platform::ClassifyAdapter(a.Info);
        ++m_NumAdapters;
    }
    return kVelgrinOk;
}

void CIOLibAPI::LoadVelgrinSerialNumber(CVELGRINDevice* record)
{
    char text[kVelgrinNameSize] = {};
    if (record->CardType == kCard1394 && FormatSerialNumber(record->SerialNumber1394, text))
    {
        CopyName(m_SerialNumber, text);
        return;
    }
    const size_t length = std::strlen(record->HostName);
    // Nine characters are the least that leave one to print. The text loses two characters in
    // front and six at the end: "ab1234cdefgh" has 12, so 12 - 8 = 4 are printed from the third
    // on, giving "1234".
    if (record->CardType == kCardLAN && length >= 9 && record->HostName[2] >= '0' &&
        record->HostName[2] <= '9')
    {
        std::snprintf(m_SerialNumber, sizeof m_SerialNumber, "%.*s", static_cast<int>(length - 8),
                      record->HostName + 2);
        return;
    }
    CopyName(m_SerialNumber, "Unavailable");
}

const char* CIOLibAPI::GetVelgrinSerialNumber() const
{
    return m_SerialNumber;
}

int CIOLibAPI::GetHardwareRevNum()
{
    return m_Device != nullptr ? m_Device->GetHardwareRevNum() : 0;
}

int CIOLibAPI::GetVelgrinInfo(_VELGRIN_INFO_STRUCT* info, unsigned size)
{
    if (info != nullptr)
        std::memcpy(info, &m_Info, size < sizeof m_Info ? size : sizeof m_Info);
    return kVelgrinOk;
}

const char* CIOLibAPI::GetVelgrinModelType()
{
    const double l1 = m_Data.L1;
    const double l2 = m_Data.L2;
    // Compares exactly, with no tolerance: an arm length of 209.5501 matches no size and ends in
    // the general name at the bottom.
    const auto sized = [&](double length) { return l1 == length && l2 == length; };
    const uint32_t pinch = m_Data.PinchType;
    switch (m_Data.ModelType)
    {
    case kModelVantor:
        if (sized(139.7))
            return "VELGRIN Vantor 1.0";
        if (sized(209.55))
            return "VELGRIN Vantor 1.5";
        if (sized(457.2))
            return "VELGRIN Vantor 3.0";
        break;
    case kModelTabrel:
        return "VELGRIN Tabrel";
    case kModelVantor6DOF:
        if (sized(457.2))
            return pinch == 1   ? "VELGRIN Vantor 3.0 6DOF with Thumb-pad"
                   : pinch == 2 ? "VELGRIN Vantor 3.0 6DOF with Scissors"
                                : "VELGRIN Vantor 3.0 6DOF";
        if (sized(209.55))
            return pinch == 1   ? "VELGRIN Vantor 1.5 6DOF with Thumb-pad"
                   : pinch == 2 ? "VELGRIN Vantor 1.5 6DOF with Scissors"
                                : "VELGRIN Vantor 1.5 6DOF";
        break;
    case kModelKestal:
        return "VELGRIN Kestal";
    case kModelZylith:
        return "VELGRIN Zylith";
    case kModelNull:
        return "Null VELGRIN";
    case kModelBrantel2DOF:
        return "Brantel Controller";
    default:
        break;
    }
    return "VELGRIN Device";
}

int CIOLibAPI::CreateWatchdogProcess()
{
    // Not wanting a watchdog counts as success, so 0 means only that the start failed.
    if (m_Data.LaunchWatchdog == 0)
        return 1;
    // The watchdog lives beside the library; it gets our process id and the device name as
    // separate arguments, so no name can change what is run.
    const std::vector<std::string> argv{
        LibraryInstallDirectory() + "/qmvrs42",
        std::to_string(static_cast<long>(platform::CurrentProcessId())), m_DeviceName};
    return platform::CurrentProcessStarter().Start(argv, nullptr) == 0 ? 1 : 0;
}

// The device table.

namespace device_table
{

// Indexed by handle, like m_VelgrinArray.
std::atomic<int> g_Calls[kVelgrinTableSize] = {};

std::recursive_mutex& Lock()
{
    // Created on first use, which keeps it independent of the order in which static objects are
    // built.
    static std::recursive_mutex lock;
    return lock;
}

void WaitForCalls(int slot)
{
    // Calls on a handle are short (a servo tick, a query); the longest, enabling forces,
    // waits at most 3 s for the device. Spin a little, then give the processor away.
    for (int spins = 0; g_Calls[slot].load() != 0; ++spins)
        if (spins < 64)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::microseconds(100));
}

} // namespace device_table

// Adding an instance twice returns the slot it already has. The lowest free slot is taken, so the
// number of a closed device is given out again. A full table answers -1.
int CIOLibAPI::AddVelgrin(CIOLibAPI* instance)
{
    std::lock_guard<std::recursive_mutex> lock(device_table::Lock());
    for (int i = 0; i < m_MaxVelgrins; ++i)
        if (m_VelgrinArray[i].load() == instance)
            return i;
    for (int i = 0; i < m_MaxVelgrins; ++i)
        if (m_VelgrinArray[i].load() == nullptr)
        {
            // Registered after the library's own load-time objects, so that at unload (or
            // exit) every open device is closed while the logs and timers it uses still
            // exist; here, so that an instance opened through the class counts as well.
            // The servo timer's view of the table is made first, so it outlives the
            // close-down registered after it.
            RegisterTableWithServoTimer();
            // A static is initialised once, so the exit handler is registered once however many
            // devices are opened.
            static const bool closeAtUnload = std::atexit(CloseAllVelgrins) == 0;
            (void)closeAtUnload;
            // The handle is set before the slot is seen, so a call that finds the
            // instance finds it complete.
            instance->m_Handle = i;
            m_VelgrinArray[i].store(instance);
            ++m_NumVelgrins;
            return i;
        }
    return -1;
}

// Waits with the table lock held, which cannot block the calls it waits for, since they do not
// take that lock. An instance that is not listed gives -1, so the destructor may repeat the call
// after DisableVelgrin.
int CIOLibAPI::RemoveVelgrin(CIOLibAPI* instance)
{
    std::lock_guard<std::recursive_mutex> lock(device_table::Lock());
    for (int i = 0; i < m_MaxVelgrins; ++i)
        if (m_VelgrinArray[i].load() == instance)
        {
            m_VelgrinArray[i].store(nullptr);
            --m_NumVelgrins;
            device_table::WaitForCalls(i);
            return i;
        }
    return -1;
}

// Looks among the open devices only and needs the exact resolved name. The pointer is dependable
// only while the caller itself holds the table lock.
CIOLibAPI* CIOLibAPI::FindVelgrin(char* name)
{
    if (name == nullptr)
        return nullptr;
    std::lock_guard<std::recursive_mutex> lock(device_table::Lock());
    for (int i = 0; i < m_MaxVelgrins; ++i)
    {
        CIOLibAPI* instance = m_VelgrinArray[i].load();
        if (instance != nullptr && std::strcmp(instance->m_DeviceName, name) == 0)
            return instance;
    }
    return nullptr;
}

// Does not count the caller in as DeviceLease does, so the instance may be closed at any moment
// unless the table lock is held, as CloseVelgrin does.
CIOLibAPI* CIOLibAPI::FromHandle(int handle)
{
    if (static_cast<unsigned>(handle) >= static_cast<unsigned>(kVelgrinTableSize))
        return nullptr;
    return m_VelgrinArray[handle].load();
}

int CIOLibAPI::OpenVelgrin(const char* name)
{
    // Held for the whole opening, so two threads that ask for the same name end up with one
    // instance and one handle.
    std::lock_guard<std::recursive_mutex> lock(device_table::Lock());
    char resolved[kVelgrinNameSize];
    bool watchdogPrefix = false;
    int r = ResolveVelgrinName(name, resolved, &watchdogPrefix);
    if (r != kVelgrinOk)
        return r;
    if (CIOLibAPI* open = FindVelgrin(resolved))
        return open->m_Handle;

    // Owned here until it is in the table: an exception from the opening releases it too.
    std::unique_ptr<CIOLibAPI> instance(new (std::nothrow) CIOLibAPI);
    if (!instance)
        return kVelgrinNoDeviceModel;
    r = instance->InitResolved(resolved, watchdogPrefix);
    // An error number can be positive, such as the socket error from FindLanDevice, so the sign of
    // r is not enough. A handle still at -1 shows that the instance never reached the table, and
    // the answer is then -1.
    if (r < 0 || instance->m_Handle < 0)
        return r < 0 ? r : -1;
    // From here on the table holds the instance, and CloseVelgrin or CloseAllVelgrins deletes it.
    return instance.release()->m_Handle;
}

// Two threads may close the same handle: the second waits for the lock, finds the slot empty and
// answers kVelgrinBadHandle.
int CIOLibAPI::CloseVelgrin(int handle)
{
    std::lock_guard<std::recursive_mutex> lock(device_table::Lock());
    CIOLibAPI* instance = FromHandle(handle);
    if (instance == nullptr)
        return kVelgrinBadHandle;
    const int r = instance->DisableVelgrin();
    delete instance;
    return r;
}

void CIOLibAPI::CloseAllVelgrins()
{
    // The servo loop ends and its timer stops looking at the table before the devices go,
    // so no library thread outlives them.
    ShutdownServoLoop();
    SetServoDevices(nullptr);
    std::lock_guard<std::recursive_mutex> lock(device_table::Lock());
    for (int i = 0; i < m_MaxVelgrins; ++i)
        if (CIOLibAPI* instance = m_VelgrinArray[i].load())
        {
            // Clears slot i and waits for its calls, so the delete that follows has no reader
            // left.
            instance->DisableVelgrin();
            delete instance;
        }
}

void* CIOLibAPI::GetConnectionData()
{
    return m_Device != nullptr ? static_cast<void*>(m_Device->GetIOConnection()) : nullptr;
}

void* CIOLibAPI::GetCalibrationData()
{
    return m_Device != nullptr ? static_cast<void*>(m_Device->GetCalibration()) : nullptr;
}

char* CIOLibAPI::GetLibraryVersion()
{
    static char version[] = "5.1.7";
    return version;
}
