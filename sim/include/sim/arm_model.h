#pragma once
// The arm behind every simulated device: up to six joints with inertia, viscous damping,
// Coulomb friction, gravity and end stops, driven by the 12-bit DAC words of the links'
// output block and read through quantised 16-bit encoders, with the switch, temperature and
// fault bits the boards report.
//
// Sign convention, the one the boards wire: a DAC value above zero (a 12-bit word below
// 2047, the links invert) makes a positive motor torque, a positive torque turns the joint
// to larger angles, and larger angles count the encoder up.
//
// Time only moves in Step(dt): the model never reads a clock, so a test steps it exactly.
#include <cstdint>

namespace sim
{

constexpr int kArmMaxJoints = 6;
constexpr uint16_t kDacZeroWord = 2047;

// SI units throughout: radians, seconds, newton metres, kg m², amperes, kelvin (°C).
struct ArmJointParameters
{
    double inertia = 0.002;           // kg m²
    double damping = 0.004;           // N m s/rad, viscous
    double coulombFriction = 0.004;   // N m; also the torque that breaks a joint loose
    double gravityTorque = 0.0;       // N m at the horizontal, pulling toward gravityDown
    double gravityDown = 0.0;         // rad, where the joint hangs at rest
    double lowerStop = -1.5;          // rad
    double upperStop = 1.5;           // rad
    double stopStiffness = 40.0;      // N m/rad past a stop
    double stopDamping = 0.2;         // N m s/rad past a stop, against moving further in
    double torquePerCount = 0.0002;   // N m per DAC count away from zero; 0 = no motor
    double ampsPerCount = 3.0 / 2048; // motor current per DAC count
    int countsPerTurn = 4000;         // encoder counts per revolution of the joint
    double homeAngle = 0.0;           // rad, centre of the home (index-mark) sensor
    double homeHalfWidth = 0.01;      // rad
    double overspeed = 20.0;          // rad/s; faster sets the joint's overspeed bit
    // Motor winding as one thermal mass.
    double windingResistance = 2.3;  // ohm
    double thermalResistance = 14.0; // K/W to ambient
    double heatCapacity = 6.0;       // J/K
};

struct ArmParameters
{
    int jointCount = 6;
    ArmJointParameters joints[kArmMaxJoints];
    double ambientTemperature = 26.0;        // °C
    double overcurrentLimit = 3.5;           // A; a larger motor current sets the overcurrent bit
    double inkwellPose[3] = {0.0, 0.0, 0.0}; // base joint angles of the inkwell rest
    double inkwellTolerance = 0.02;          // rad, on each of the three
    double maxSubstep = 1e-4;                // s; Step splits longer steps
};

// Three driven base joints (the second and third carry gravity) and three sensed gimbal
// joints without motors.
ArmParameters DefaultArmParameters();

// Bits of the links' common status byte.
enum : uint8_t
{
    kStatusStylusAbsent = 0x01,   // active low: clear while the stylus is present
    kStatusSwitchReleased = 0x02, // active low: clear while the stylus switch is pressed
    kStatusHomeY = 0x04,          // home sensors, active low: clear on the mark
    kStatusHomeZ = 0x08,
    kStatusHomeX = 0x10,
    kStatusOvercurrent = 0x20,
    kStatusWatchdogOk = 0x40,
    kStatusWatchdogJumper = 0x80,
};

// Overspeed bits of the speed-error byte.
enum : uint8_t
{
    kOverspeedX = 0x40,
    kOverspeedY = 0x10,
    kOverspeedZ = 0x20,
};

// Faults a test switches on; they hold until switched off.
struct ArmFaults
{
    bool overcurrent = false;  // the motor current reads as 4 A and the bit is set
    bool watchdog = false;     // the watchdog reports a fault
    uint8_t overspeedBits = 0; // forced into the speed-error byte
};

class ArmModel
{
public:
    explicit ArmModel(const ArmParameters& parameters = DefaultArmParameters());

    const ArmParameters& Parameters() const { return m_Parameters; }
    int JointCount() const { return m_Parameters.jointCount; }

    // Motor commands: the 12-bit word of the output block, 2047 = no torque. Words above
    // 4095 count as 4095. Torque reaches the joints only while the amplifiers are on.
    void SetDacWord(int joint, uint16_t word);
    uint16_t DacWord(int joint) const;
    void SetAmplifiersEnabled(bool on) { m_AmplifiersOn = on; }
    bool AmplifiersEnabled() const { return m_AmplifiersOn; }

    // A hand on the arm: extra torque on one joint, N m.
    void SetExternalTorque(int joint, double torque);

    // Advances the arm by dt seconds (in substeps of at most maxSubstep). A dt that is not
    // positive and finite does nothing.
    void Step(double dt);
    double Time() const { return m_Time; }

    // Places a joint (at rest unless a velocity is given), e.g. a test's starting pose.
    void SetJointState(int joint, double angle, double velocity = 0.0);
    double JointAngle(int joint) const;
    double JointVelocity(int joint) const;
    double MotorTorque(int joint) const;  // N m the motor applies now
    double MotorCurrent(int joint) const; // A, signed

    // Encoder count of a joint: whole counts since the last reset, wrapping at 16 bits.
    uint16_t EncoderCount(int joint) const;
    double RadiansPerCount(int joint) const;
    // The reset pulse: every encoder reads 0 at the present pose.
    void ResetEncoders();
    // The same for one joint (a board that carries only some of the encoders).
    void ResetEncoder(int joint);

    // Motor winding temperature, °C.
    double MotorTemperature(int joint) const;
    void SetMotorTemperature(int joint, double celsius);

    // What the operator does with the stylus.
    void SetStylusPresent(bool present) { m_StylusPresent = present; }
    void SetStylusSwitch(bool pressed) { m_StylusPressed = pressed; }

    void SetFaults(const ArmFaults& faults) { m_Faults = faults; }
    const ArmFaults& Faults() const { return m_Faults; }

    bool HomeSensor(int joint) const;
    bool InkwellSwitch() const; // the three base joints rest at the inkwell pose
    bool Overcurrent() const;
    bool WatchdogFault() const { return m_Faults.watchdog; }
    // The largest motor current in amperes, as a board reports it (4 A under the fault).
    double ReportedCurrent() const;

    // The common status byte and the overspeed bits of the speed-error byte (joint 0 is X,
    // 1 is Y, 2 is Z).
    uint8_t StatusBits() const;
    uint8_t SpeedErrorBits() const;

private:
    struct Joint
    {
        double angle = 0.0;
        double velocity = 0.0;
        double externalTorque = 0.0;
        double temperature = 0.0;
        int64_t encoderZero = 0; // raw count at the last reset
        uint16_t dacWord = kDacZeroWord;
    };

    int64_t RawCount(int joint) const;
    void Substep(double dt);
    bool Valid(int joint) const { return joint >= 0 && joint < m_Parameters.jointCount; }

    ArmParameters m_Parameters;
    Joint m_Joints[kArmMaxJoints];
    double m_Time = 0.0;
    bool m_AmplifiersOn = false;
    bool m_StylusPresent = true;
    bool m_StylusPressed = false;
    ArmFaults m_Faults;
};

} // namespace sim
