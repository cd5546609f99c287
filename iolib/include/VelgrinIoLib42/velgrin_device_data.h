#pragma once
// Plain data records that the library shares with applications: the data record of one open
// device (handed out by get_member_data), the model information record (get_velgrin_info)
// and the raw exchange blocks of a connection (get_connection_data). Their layouts are part
// of the binary interface; the sizes that applications rely on are checked below.
#include <cstdint>
#include <type_traits>

// Indices into the six-element per-axis arrays: 0..2 the base joints, 3..5 the gimbal.
constexpr int kVelgrinAxes = 6;

// The IPv4 socket address of a network-attached device as discovery found it: laid out like
// the C library's IPv4 socket address (family, port and address in network order, 8 zero
// bytes), so that it can be handed to the socket calls unchanged.
struct VelgrinSocketAddress
{
    uint16_t Family;
    uint16_t Port;    // network byte order
    uint32_t Address; // network byte order
    uint8_t Zero[8];
};
static_assert(sizeof(VelgrinSocketAddress) == 16);

// Identifiers handed to the connection of a device; the connection keeps only its address.
struct ConnectionConfig
{
    int32_t CardType;
    int32_t Port; // EPP port (EPPDevice - 1) or the IEEE 1394 device index
    int32_t Channel;
    uint8_t SoftwareInterrupt;
    uint8_t SafetyKey[16];
    char HostName[256];
    VelgrinSocketAddress DeviceAddress;
};

// Newest input of one controller board, as received (words in host byte order).
struct ConnectionInputBlock
{
    uint16_t EncoderY;    // base joint 1
    uint16_t EncoderZ;    // base joint 2
    uint16_t EncoderX;    // base joint 0
    uint16_t GimbalWord1; // also the raw pinch value
    uint16_t GimbalWord2;
    uint16_t GimbalWord3; // bit 12: switch bit 3
    uint8_t TimerCounter;
    uint8_t StatusBits;          // see the kStatus* bits
    uint8_t WatchdogCounter;     // bit 0: switch bit 4
    uint8_t SpeedErrorsRevision; // high nibble overspeed bits, low nibble hardware revision
};
static_assert(sizeof(ConnectionInputBlock) == 16);
static_assert(std::is_standard_layout_v<ConnectionInputBlock>);

// What is sent to one controller board.
struct ConnectionOutputBlock
{
    uint16_t DACWord[3];  // 12-bit, inverted: 4095 - (dac >> 4); 2047 is zero torque
    uint8_t ControlFlags; // see the kControl* bits
    uint8_t Sequence;
};
static_assert(sizeof(ConnectionOutputBlock) == 8);
static_assert(std::is_standard_layout_v<ConnectionOutputBlock>);

// ConnectionInputBlock::StatusBits.
enum : uint8_t
{
    kStatusPresenceLow = 0x01, // clear while the stylus is present
    kStatusSwitchLow = 0x02,   // clear while the stylus switch is pressed
    kStatusHomeY = 0x04,       // index-mark sensors, active low
    kStatusHomeZ = 0x08,
    kStatusHomeX = 0x10,
    kStatusOverCurrent = 0x20,
    kStatusWatchdogOk = 0x40,
    kStatusWatchdogJumper = 0x80,
};

// ConnectionInputBlock::SpeedErrorsRevision.
enum : uint8_t
{
    kSpeedErrorY = 0x10,
    kSpeedErrorZ = 0x20,
    kSpeedErrorX = 0x40,
    kSpeedErrorMask = 0x70,
    kRevisionMask = 0x0F,
};

// ConnectionOutputBlock::ControlFlags.
enum : uint8_t
{
    kControlStatusLightMask = 0x07,
    kControlAmplifiers = 0x08,
    kControlEncoderReset = 0x10,
    kControlTimerBit1 = 0x20,
    kControlTimerBit2 = 0x40,
    kControlTimerBit3 = 0x80,
};

// The model information record copied out by get_velgrin_info: 24 signed 32-bit integers.
// Boxes are x min, x max, y min, y max, z min, z max in mm of the stylus position.
struct _VELGRIN_INFO_STRUCT
{
    int32_t GimbalEncoders;
    int32_t GimbalMotors;
    int32_t ModelClass; // 1 for the ModelType 3 and 6 family
    int32_t Is1394;
    int32_t Box1[6];
    int32_t Box2[6];
    int32_t Box3[6];
    int32_t ReferenceHeight;
    int32_t PinchOption;
};
static_assert(sizeof(_VELGRIN_INFO_STRUCT) == 96);
static_assert(std::is_standard_layout_v<_VELGRIN_INFO_STRUCT>);

// Motor types, torque conversion and limits of one device; limits in the units of
// MotorTorque (N mm at the motor). A DACBudget of -1 selects the per-axis clamp.
struct MotorTable
{
    int32_t MotorType[6];
    double DACPerTorque[6];
    double TorqueHardLimit[6];
    double TorqueSaturation[6];
    int32_t DACBudget;
};

// State and parameters of the two-mass motor temperature model, per motor 0..5.
struct MotorThermalState
{
    double WindingSpecificHeat;
    double HousingSpecificHeat;
    double ResistanceTempCoeff;
    double AmbientTemp;
    double WindingMass[6];
    double HousingMass[6];
    double WindingResistance[6];
    double ResWindingHousing[6];
    double ResHousingAmbient[6];
    double AmpsPerCount[6];
    double TempLimit[6];
    double CoolMargin[6];
    double WindingTemp[6];
    double HousingTemp[6];
    double CoolCoeff1[6];
    double CoolCoeff2[6];
    double CoolCoeff3[6];
    double CoolCoeff4[6];
    double CoolCoeff5[6];
    double CoolCoeff6[6];
    double CoolCoeff7[6];
    double IdleCurrent[6];
    double DacOffset[6];
    double WindingHousingCoeff[6];
    double HousingAmbientCoeff[6];
    double HeatFlowBase[6];
    double WindingHousingDivisor[6];
    double HousingAmbientDivisor[6];
    double DivisorConstant1;
    double DivisorConstant2;
    int32_t UpdateType; // 0 computed by the model, 1 measured by the device
    double MeasuredWindingTemp[6];
    double MeasuredHousingTemp[6];
    double MeasuredWindingOffset[6];
};

// VelocityFilter::Flags.
enum : uint8_t
{
    kVelocityFromLink = 0x01,   // the link supplies the velocities of axes 0..2
    kFilterLinkVelocity = 0x02, // and those velocities are filtered too
};

// State and coefficients of the first-order joint-velocity filter (motor velocities).
struct VelocityFilter
{
    double RawVelocity[6];
    double FilteredVelocity[6];
    double PrevRawVelocity[6];
    double PrevFilteredVelocity[6];
    double PrewarpTangent;
    double GainB0; // on the new raw value
    double GainB1; // on the previous raw value
    double GainA1; // on the previous filtered value
    double CutoffFrequency;
    uint8_t Flags;
    double SuppliedVelocity[3];
};

// JointTrig layout: cosines of joints 0..5, cos(q1 + q2), sines of joints 0..5, sin(q1 + q2).
constexpr int kJointTrigSize = 14;
constexpr int kTrigCos12 = 6;
constexpr int kTrigSin0 = 7;
constexpr int kTrigSin12 = 13;

// The data record of one open device. Blocks share their type's name as the field name, as
// the rest of the library spells them (data.MotorTable.DACBudget); the elaborated type
// specifiers keep the type names usable outside the record.
struct _VELGRIN_DEVICE_DATA
{
    int32_t ModelType;
    uint8_t LaunchWatchdog;
    uint8_t HasGimbalMotors;
    uint8_t HasGimbalEncoders;
    uint32_t GimbalFilterSize;
    uint8_t CoupledThirdJoint;
    uint32_t PinchType;
    uint8_t ThreeButtonStylus;
    struct ConnectionConfig ConnectionConfig;

    double L1, L2, L3;
    double ServoRate, InstRate, NominalRate;
    double RateUpper, RateLower;
    int32_t UpdateCount;

    double EndpointTransform[16]; // column-major 4x4, position in elements 12..14
    double Jacobian[36];          // row-major 6x6
    double EndpointVelocity[6];
    double WorkspaceOffset[3];
    double LastForce[6];
    double PrevStylusPosition[3];

    double NominalMaxStiffness;
    double NominalMaxDamping;
    double NominalMaxForce;
    double NominalMaxContinuousForce;
    double NominalMaxTorqueStiffness;
    double NominalMaxTorqueDamping;
    double NominalMaxTorqueForce;
    double NominalMaxTorqueContinuousForce;

    // Reduction1..Reduction6 of the device record; Reduction[3] (Reduction4) is also the
    // coupling coefficient of the third joint.
    double Reduction[6];

    int32_t MotorSign[6];
    int32_t EncoderSign[6];
    int32_t AxisMap[6];
    int32_t EncoderTotal[6];
    int32_t LastRawEncoder[6];

    double PinchValue;
    int32_t PinchMin;
    int32_t PinchMax;
    int32_t PinchCalibrated;

    double RadiansPerCount[6];
    double MotorAngle[6];
    double PrevMotorAngle[6];

    // Gimbal power assist of the 6-DOF model (motors 3..5).
    double PowerAssistVelocityGain[6];
    double PowerAssistFirstClamp[6];
    double PowerAssistSecondClamp[6];

    double MotorTorque[6];
    struct MotorTable MotorTable;
    double VoltageScale;
    struct MotorThermalState MotorThermalState;

    double JointAngle[6];
    double JointVelocity[6];
    double ResetAngle[6];
    struct VelocityFilter VelocityFilter;
    double JointTrig[kJointTrigSize];
    int32_t MotorDAC[6];
    double JointTorque[6];

    uint8_t ResetDone;
    uint8_t ForcesEnabled;
    uint8_t ForceCheckEnabled;
    int32_t FaultCount;
    uint8_t RampForcesEnabled;
    uint8_t RampActive;
    double RampRate;
    uint8_t KickSafetyEnabled;
    double KickSafetyThreshold;
    uint8_t TempCheckEnabled;
    uint8_t MotorsTooWarm;
    uint8_t VelocityCheckEnabled;
    double MaxVelocitySquared;
    uint8_t InkwellOverride;

    uint8_t SwitchState[3];
    int32_t SwitchCount[3];
    uint8_t PresenceState;
    int32_t PresenceCount;
    uint8_t InkwellState;
    int32_t InkwellCount;
};
static_assert(std::is_standard_layout_v<_VELGRIN_DEVICE_DATA>);
static_assert(std::is_trivially_copyable_v<_VELGRIN_DEVICE_DATA>);
