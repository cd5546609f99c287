#pragma once
// A virtual operator: a script of timed steps that a hand performs on a simulated arm. The
// hand holds the stylus at a setpoint like a stiff, well-damped spring whose torque is
// limited on each joint, so a motor stronger than the hand pushes the stylus away; it moves
// the setpoint in straight lines over a given time, presses and releases the stylus
// switches, puts the stylus in its inkwell, lets go, and switches faults at set times.
//
// The operator has no clock of its own: Step(arm, dt) advances the arm and the script
// together, so two runs of one script give the same encoder trace.
//
// Script text, one step a line, times in seconds from the start and never decreasing; '#'
// starts a comment line:
//
//     0.0  move x=11250 y=-100 z=0 over=3 hand=0.3   # counts of the joints' frames
//     3.0  push z=6400 over=1                        # a strong hand: through a box wall
//     4.0  press 0                                   # 0, 1 (second button) or presence
//     4.5  release 0
//     5.0  inkwell rest over=1
//     7.0  inkwell lift
//     8.0  pinch 880                                 # the pinch attachment's raw word
//     9.0  fault overcurrent on for=0.5              # overcurrent, watchdog: on or off
//     9.5  fault overspeed xz                        # overspeed bits x, y, z; or off
//     10.0 fault link lost for=0.2                   # lost or back
//     11.0 letgo
//
// Axes of a move: x, y, z (base joints 0..2) and gx, gy, gz (gimbal joints 3..5); an axis
// not named stays where the hand holds it. hand= is the torque (N m) the hand holds against
// on a base joint; the fingers hold a gimbal joint with a fiftieth of it.
#include "sim/arm_model.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim
{

constexpr double kDefaultHandTorque = 0.3; // N m: holds, but gives way to a full motor
constexpr double kPushHandTorque = 2.0;    // N m: stronger than any preset's motors
constexpr int kPresenceButton = 2;         // the presence sensor, as a "button" of the hand

enum class OperatorAction
{
    Move,
    Press,
    Release,
    InkwellRest,
    InkwellLift,
    LetGo,
    Pinch,
    Fault,
};

enum class OperatorFault
{
    Overcurrent,
    Watchdog,
    Overspeed,
    Link,
};

struct OperatorStep
{
    double at = 0.0; // s from the start of the script
    OperatorAction action = OperatorAction::LetGo;
    bool hasTarget[kArmMaxJoints] = {};
    double target[kArmMaxJoints] = {}; // counts of the joints' frames
    double over = 0.0;                 // s to reach the target
    double hand = kDefaultHandTorque;  // N m
    int button = 0;                    // 0, 1 or kPresenceButton
    uint16_t pinch = 0;
    OperatorFault fault = OperatorFault::Overcurrent;
    bool on = false;           // the fault is switched on (link: lost)
    uint8_t overspeedBits = 0; // for OperatorFault::Overspeed
    double duration = 0.0;     // s the fault lasts; 0: until switched off
};

using OperatorScript = std::vector<OperatorStep>;

// False with "<source>:<line>: ..." on the first line that is not a step.
bool ParseOperatorScript(std::string_view text, const std::string& source, OperatorScript& script,
                         std::string& error);
bool ReadOperatorScript(const std::string& path, OperatorScript& script, std::string& error);

class VirtualOperator
{
public:
    VirtualOperator() = default; // an empty script: the arm is left alone
    explicit VirtualOperator(OperatorScript script);

    // Advances the arm by dt seconds with the hand on it, applying the steps that fall due.
    // A dt that is not positive and finite does nothing.
    void Step(ArmModel& arm, double dt);

    double Time() const { return m_Time; }
    bool Holding() const;
    // Every step of the script (and the end of every timed fault) has been applied.
    bool Finished() const { return m_Next >= m_Steps.size(); }

private:
    struct Grip
    {
        bool held = false;
        double from = 0.0; // rad
        double to = 0.0;   // rad
        double start = 0.0;
        double over = 0.0;
        double limit = 0.0; // N m
    };

    void Apply(ArmModel& arm, const OperatorStep& step);
    void MoveTo(ArmModel& arm, int joint, double angle, double over, double hand);
    double Setpoint(const Grip& grip) const;
    void SetHandTorques(ArmModel& arm);

    std::vector<OperatorStep> m_Steps;
    size_t m_Next = 0;
    double m_Time = 0.0;
    Grip m_Grip[kArmMaxJoints];
    bool m_LetGoOnArrival = false;
    double m_ArrivalTime = 0.0;
};

} // namespace sim
