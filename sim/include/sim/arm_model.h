#pragma once
// The arm behind every simulated device: up to six joints with inertia, viscous damping,
// Coulomb friction, gravity and end stops, driven by the 12-bit DAC words of the links'
// output block and read through quantised 16-bit encoders, with the switch, temperature and
// fault bits the boards report.
//
// Sign convention, the one the boards wire: a DAC value above zero (a 12-bit word below
// 2047, the links invert) makes a positive motor torque and a positive torque turns the joint
// to larger angles; the encoder counts up with the angle, or down where encoderSign is -1.
//
// A joint's angle is that of its capstan drum: the encoder sits on the motor, which turns
// 1 / reduction times as far. Counts are those of the joint's own frame (the count the board
// shows once calibrated), plus the count it happened to read at power-up.
//
// Time only moves in Step(dt): the model never reads a clock, so a test steps it exactly.
#include <cstdint>

namespace sim
{

constexpr int kArmMaxJoints = 6;
constexpr int kArmMaxMarks = 3;
constexpr uint16_t kDacZeroWord = 2047;

// A stretch of a joint's counts that its index-mark sensor sees, both ends included.
struct IndexMark
{
    int32_t first = 0;
    int32_t last = 0;
};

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
    double stopDamping = 0.2;         // N m s/rad past a stop, against motion either way
    double torquePerCount = 0.0002;   // N m per DAC count away from zero; 0 = no motor
    double ampsPerCount = 3.0 / 2048; // motor current per DAC count
    int countsPerTurn = 4000;         // encoder counts per revolution of the motor
    double reduction = 1.0;           // drum turns per motor turn
    int encoderSign = 1;              // -1: the encoder counts down as the angle grows
    int32_t countAtZero = 0;          // count of the joint's frame at angle 0
    bool zeroAtPowerUp = false;       // the board reads 0 wherever the arm starts
    int markCount = 1;                // index marks, in counts of the joint's frame
    IndexMark marks[kArmMaxMarks] = {{-7, 6}};
    double overspeed = 20.0; // rad/s; faster sets the joint's overspeed bit
    // Knobs of a worn joint: the torque a resting joint needs before it moves (below
    // coulombFriction it is coulombFriction), and a capstan that slips when its motor pushes
    // into a stop with more than slipTorque: the encoder then runs on by slipRate counts/s.
    double breakawayTorque = 0.0; // N m
    double slipTorque = 0.0;      // N m; 0 = never slips
    double slipRate = 0.0;        // counts per second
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
    double startPose[kArmMaxJoints] = {};    // rad, where the arm is at power-up
    double maxSubstep = 1e-4;                // s; Step splits longer steps

    // What the board wires to its status bits. An index-mark bit reads clear on a mark, or set
    // with markBitSet. With two buttons, bit 0x01 is the second button (active low) instead of
    // the presence sensor. inkwellOnHomeBits: the three home bits together are the inkwell
    // switch, set while the stylus rests there. inkwellOnGimbalBit12: bit 12 of gimbal word 3
    // is set while the stylus is out of the inkwell, the encoder keeps the low 12 bits.
    bool markBitSet = false;
    int buttonCount = 1;
    bool inkwellOnHomeBits = false;
    bool inkwellOnGimbalBit12 = false;
    int pinchType = 0; // 0 none, 1 thumb pad, 2 scissors: the pinch word is read
    // The pinch word with the attachment untouched. Its board reads the stylus switch from
    // this word (pressed below 25), so it starts well above that.
    uint16_t pinchAtRest = 2000;
    uint8_t revision = 0; // board revision in the low nibble of the speed-error byte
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
    bool linkLost = false;     // the board stops answering its link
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

    // Encoder count of a joint as the board reads it, wrapping at 16 bits.
    uint16_t EncoderCount(int joint) const;
    // The count in the joint's own frame (no power-up count, reset or slip): what index marks
    // and a calibrated library see.
    int32_t FrameCount(int joint) const;
    double RadiansPerCount(int joint) const;
    // The board's gimbal word k (0..2): the count of joint 3 + k, with the inkwell bit where
    // the board wires it there.
    uint16_t GimbalWord(int k) const;
    // The reset pulse: every encoder reads 0 at the present pose.
    void ResetEncoders();
    // The same for one joint (a board that carries only some of the encoders).
    void ResetEncoder(int joint);

    // Motor winding temperature, °C.
    double MotorTemperature(int joint) const;
    void SetMotorTemperature(int joint, double celsius);

    // What the operator does with the stylus.
    void SetStylusPresent(bool present) { m_StylusPresent = present; }
    void SetStylusSwitch(bool pressed) { m_StylusPressed[0] = pressed; }
    void SetStylusButton(int button, bool pressed);
    bool StylusButton(int button) const;
    bool StylusPresent() const { return m_StylusPresent; }
    // The raw reading of the pinch attachment (thumb pad or scissors).
    void SetPinchWord(uint16_t word) { m_PinchWord = word; }
    uint16_t PinchWord() const { return m_PinchWord; }
    // The analog word a pinch attachment gives its board: the pinch word, pulled to 0 while
    // the stylus switch is pressed (the switch closes across the same line).
    uint16_t PinchChannel() const { return m_StylusPressed[0] ? 0 : m_PinchWord; }

    void SetFaults(const ArmFaults& faults) { m_Faults = faults; }
    const ArmFaults& Faults() const { return m_Faults; }

    bool HomeSensor(int joint) const; // the joint is on one of its index marks
    bool InkwellSwitch() const;       // the three base joints rest at the inkwell pose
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
        double slip = 0.0;       // counts the capstan slipped by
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
    bool m_StylusPressed[2] = {false, false};
    uint16_t m_PinchWord = 0;
    ArmFaults m_Faults;
};

} // namespace sim
