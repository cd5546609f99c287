/*
 * Turns a text script of timed steps into a simulated hand that moves, grips and disturbs an arm
 * model. The parser checks each line and yields steps in time order; the operator adds the ends of
 * timed faults and sorts again. Stepping then advances its own clock together with the arm's: it
 * applies the steps that are due, turns the grips into joint torques and lets the arm integrate
 * one substep. The grips are the shared state: steps start or drop them, and the torque
 * calculation reads them on every substep.
 */
#include "sim/virtual_operator.h"

#include "sim/arm_presets.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>

namespace sim
{

namespace
{

// The hand as a critically damped spring of this natural frequency on each joint's inertia:
// stiff enough to hold a count or two against friction, soft enough for the arm's substeps.
constexpr double kHandOmega = 150.0;      // rad/s
constexpr double kGimbalShare = 1.0 / 50; // of the hand's torque, for the fingers
constexpr double kLiftCounts = 400.0;     // how far a lift takes the stylus out of the inkwell
constexpr double kDefaultInkwellTime = 1.0;
constexpr double kDefaultLiftTime = 0.5;
constexpr double kSeatTime = 0.2; // the hand stays on a stylus put in the inkwell until it settles
// Script times are compared with a clock built by adding up substeps, so rounding can leave it a
// hair short of a step's time. This margin makes such a step count as due.
constexpr double kTimeEpsilon = 1e-9;
constexpr size_t kMaxScriptSize = 1 << 20;

// The order is the joint order: a name's position here indexes the step's targets, the grips and
// the arm's joints alike.
const char* const kAxisNames[kArmMaxJoints] = {"x", "y", "z", "gx", "gy", "gz"};

// Strips the '\r' too, so scripts with CR LF line ends parse the same. The result is a view into
// the caller's text, not a copy.
std::string_view Trim(std::string_view s)
{
    const char* ws = " \t\r";
    const size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos)
        return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The words are views into the line, so they are valid only as long as the script text behind it.
std::vector<std::string_view> Words(std::string_view line)
{
    std::vector<std::string_view> words;
    size_t pos = 0;
    while (pos < line.size())
    {
        const size_t b = line.find_first_not_of(" \t", pos);
        if (b == std::string_view::npos)
            break;
        size_t e = line.find_first_of(" \t", b);
        if (e == std::string_view::npos)
            e = line.size();
        words.push_back(line.substr(b, e - b));
        pos = e;
    }
    return words;
}

// A decimal number in the C locale, the whole word.
bool Number(std::string_view word, double& out)
{
    // Requiring the parse to stop at the word's end refuses "1.5s", and the finite check refuses
    // "inf" and "nan", which from_chars would accept.
    const char* end = word.data() + word.size();
    auto [p, ec] = std::from_chars(word.data(), end, out);
    return ec == std::errc() && p == end && std::isfinite(out);
}

int AxisIndex(std::string_view name)
{
    for (int j = 0; j < kArmMaxJoints; ++j)
        if (name == kAxisNames[j])
            return j;
    return -1;
}

// key=value options after the fixed words of a step. `allowed` lists the keys of the
// action besides the axes (which only moves take).
bool Options(const std::vector<std::string_view>& words, size_t first, bool axes,
             std::initializer_list<std::string_view> allowed, OperatorStep& step,
             std::string& error)
{
    // Options may come in any order, and a repeated key overwrites the earlier value. Steps
    // already changed when an error turns up are left so; the script parser discards them.
    for (size_t i = first; i < words.size(); ++i)
    {
        const std::string_view w = words[i];
        const size_t eq = w.find('=');
        if (eq == std::string_view::npos)
        {
            error = "unexpected \"" + std::string(w) + "\"";
            return false;
        }
        const std::string_view key = w.substr(0, eq);
        double value;
        if (!Number(w.substr(eq + 1), value))
        {
            error = "\"" + std::string(key) + "\" needs a number";
            return false;
        }
        // Axis keys are handled before the sign check below because a target may be negative,
        // while times and torques may not. With `axes` false an "x=5" falls through and is refused
        // as an unknown option.
        const int axis = axes ? AxisIndex(key) : -1;
        if (axis >= 0)
        {
            step.hasTarget[axis] = true;
            step.target[axis] = value;
            continue;
        }
        if (std::find(allowed.begin(), allowed.end(), key) == allowed.end())
        {
            error = "unknown option \"" + std::string(key) + "\"";
            return false;
        }
        if (value < 0.0)
        {
            error = "\"" + std::string(key) + "\" cannot be negative";
            return false;
        }
        if (key == "over")
            step.over = value;
        else if (key == "hand")
            step.hand = value;
        else if (key == "for")
            step.duration = value;
    }
    return true;
}

// Expects at least two words, the time and the action, which the caller has checked. Each path
// that returns false also fills `error`, and the caller relies on that text rather than on the
// result.
bool ParseStep(const std::vector<std::string_view>& w, OperatorStep& step, std::string& error)
{
    const std::string_view action = w[1];
    auto needs = [&](size_t n)
    {
        if (w.size() >= n)
            return true;
        error = "\"" + std::string(action) + "\" needs more words";
        return false;
    };
    if (action == "move" || action == "push")
    {
        step.action = OperatorAction::Move;
        // The default is set before the options are read, so a hand= on the line replaces it. This
        // torque is all that separates push from move.
        step.hand = action == "push" ? kPushHandTorque : kDefaultHandTorque;
        return Options(w, 2, true, {"over", "hand"}, step, error);
    }
    if (action == "press" || action == "release")
    {
        if (!needs(3))
            return false;
        step.action = action == "press" ? OperatorAction::Press : OperatorAction::Release;
        if (w[2] == "0" || w[2] == "1")
            step.button = w[2][0] - '0';
        else if (w[2] == "presence")
            step.button = kPresenceButton;
        else
        {
            error = "a switch is 0, 1 or presence";
            return false;
        }
        return Options(w, 3, false, {}, step, error);
    }
    if (action == "inkwell")
    {
        if (!needs(3))
            return false;
        if (w[2] == "rest")
            step.action = OperatorAction::InkwellRest, step.over = kDefaultInkwellTime;
        else if (w[2] == "lift")
            step.action = OperatorAction::InkwellLift, step.over = kDefaultLiftTime;
        else
        {
            error = "inkwell rest or inkwell lift";
            return false;
        }
        return Options(w, 3, false, {"over", "hand"}, step, error);
    }
    if (action == "letgo")
    {
        step.action = OperatorAction::LetGo;
        return Options(w, 2, false, {}, step, error);
    }
    if (action == "pinch")
    {
        double value;
        // The word count must be tested first, since it guards the access to w[2]. It also writes
        // its own message, which the check below keeps from being overwritten.
        if (!needs(3) || !Number(w[2], value) || value < 0 || value > 65535 ||
            value != std::floor(value))
        {
            if (error.empty())
                error = "pinch needs a whole number 0..65535";
            return false;
        }
        step.action = OperatorAction::Pinch;
        step.pinch = static_cast<uint16_t>(value);
        return Options(w, 3, false, {}, step, error);
    }
    if (action == "fault")
    {
        if (!needs(4))
            return false;
        step.action = OperatorAction::Fault;
        const std::string_view kind = w[2], state = w[3];
        if (kind == "overcurrent" || kind == "watchdog")
        {
            step.fault = kind == "watchdog" ? OperatorFault::Watchdog : OperatorFault::Overcurrent;
            if (state != "on" && state != "off")
            {
                error = "a fault is on or off";
                return false;
            }
            step.on = state == "on";
        }
        else if (kind == "link")
        {
            step.fault = OperatorFault::Link;
            if (state != "lost" && state != "back")
            {
                error = "a link is lost or back";
                return false;
            }
            // For a link, "on" means the fault is present, so "lost" is on and "back" is off.
            step.on = state == "lost";
        }
        else if (kind == "overspeed")
        {
            step.fault = OperatorFault::Overspeed;
            // "off" is recognised as a whole word before the letters are read one by one.
            // Otherwise "xz" sets the X and Z bits, and the first letter that is no axis refuses
            // the step.
            step.on = state != "off";
            if (step.on)
                for (char c : state)
                {
                    const uint8_t bit = c == 'x'   ? kOverspeedX
                                        : c == 'y' ? kOverspeedY
                                        : c == 'z' ? kOverspeedZ
                                                   : 0;
                    if (bit == 0)
                    {
                        error = "overspeed names axes x, y, z, or off";
                        return false;
                    }
                    step.overspeedBits |= bit;
                }
        }
        else
        {
            error = "unknown fault \"" + std::string(kind) + "\"";
            return false;
        }
        return Options(w, 4, false, {"for"}, step, error);
    }
    error = "unknown step \"" + std::string(action) + "\"";
    return false;
}

} // namespace

// All or nothing: the first bad line empties the script and is reported as source:line: reason.
// Blank and comment lines still count in the line number. Empty text is a valid script without
// steps.
bool ParseOperatorScript(std::string_view text, const std::string& source, OperatorScript& script,
                         std::string& error)
{
    script.clear();
    error.clear();
    int lineNo = 0;
    double last = 0.0;
    size_t pos = 0;
    while (pos <= text.size())
    {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = Trim(text.substr(pos, eol - pos));
        pos = eol + 1;
        ++lineNo;
        const size_t hash = line.find('#');
        if (hash != std::string_view::npos)
            line = Trim(line.substr(0, hash));
        if (line.empty())
            continue;
        const std::vector<std::string_view> words = Words(line);
        OperatorStep step;
        std::string why;
        // Times may repeat but not decrease, so steps at 1, 1 and 2 are accepted and steps at 2
        // and 1 are not.
        if (words.size() < 2 || !Number(words[0], step.at) || step.at < 0.0)
            why = "a step begins with its time in seconds and an action";
        else if (step.at < last)
            why = "the time goes back";
        else
            ParseStep(words, step, why);
        if (!why.empty())
        {
            error = source + ":" + std::to_string(lineNo) + ": " + why;
            script.clear();
            return false;
        }
        last = step.at;
        script.push_back(step);
    }
    return true;
}

bool ReadOperatorScript(const std::string& path, OperatorScript& script, std::string& error)
{
    script.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
    {
        error = path + ": cannot be read";
        return false;
    }
    // Room for one byte more than the limit tells a file of exactly the limit, which is accepted,
    // from a larger one, without reading the rest of it.
    std::string text(kMaxScriptSize + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxScriptSize)
    {
        error = path + ": larger than 1 MiB";
        return false;
    }
    return ParseOperatorScript(text, path, script, error);
}

VirtualOperator::VirtualOperator(OperatorScript script) : m_Steps(std::move(script))
{
    // A fault that lasts ends with a step of its own.
    const size_t count = m_Steps.size();
    // `count` is taken before the loop so that the appended ends are not visited. The step is
    // copied before push_back, which may move the storage `s` refers to. A fault switched on at 2
    // with for=0.5 gets an off step at 2.5.
    for (size_t i = 0; i < count; ++i)
    {
        const OperatorStep& s = m_Steps[i];
        if (s.action == OperatorAction::Fault && s.duration > 0.0)
        {
            OperatorStep end = s;
            end.at = s.at + s.duration;
            end.duration = 0.0;
            end.on = !s.on;
            end.overspeedBits = 0;
            m_Steps.push_back(end);
        }
    }
    // Stable, so steps of equal time keep their script order, and a generated end falling on the
    // same time as a script step is applied after it.
    std::stable_sort(m_Steps.begin(), m_Steps.end(),
                     [](const OperatorStep& a, const OperatorStep& b) { return a.at < b.at; });
}

bool VirtualOperator::Holding() const
{
    for (const Grip& g : m_Grip)
        if (g.held)
            return true;
    return false;
}

// Where the hand wants the joint now: a straight ramp in time, then the target for good. Going
// from 0.2 to 0.6 over 2 s, it asks for 0.3 after 0.5 s. A zero duration returns early, which also
// avoids dividing by it.
double VirtualOperator::Setpoint(const Grip& grip) const
{
    if (grip.over <= 0.0 || m_Time >= grip.start + grip.over)
        return grip.to;
    const double f = std::clamp((m_Time - grip.start) / grip.over, 0.0, 1.0);
    return grip.from + (grip.to - grip.from) * f;
}

void VirtualOperator::MoveTo(ArmModel& arm, int joint, double angle, double over, double hand)
{
    Grip& g = m_Grip[joint];
    // A joint already held continues from its present setpoint rather than its measured angle, so
    // a new move doesn't make the spring jump. This must be read before the fields below overwrite
    // the old ramp.
    g.from = g.held ? Setpoint(g) : arm.JointAngle(joint);
    g.to = angle;
    g.start = m_Time;
    g.over = over;
    // Joints from 3 on are gimbals: a hand torque of 1.0 limits them to 0.02.
    g.limit = joint < 3 ? hand : hand * kGimbalShare;
    g.held = true;
}

void VirtualOperator::Apply(ArmModel& arm, const OperatorStep& step)
{
    const ArmParameters& p = arm.Parameters();
    const int joints = arm.JointCount();
    // Holds each free joint at its present angle. Joints already held keep their ramp and limit,
    // so a move naming only x leaves an earlier y move running.
    auto grabTheRest = [&](double hand)
    {
        for (int j = 0; j < joints; ++j)
            if (!m_Grip[j].held)
                MoveTo(arm, j, arm.JointAngle(j), 0.0, hand);
    };
    switch (step.action)
    {
    case OperatorAction::Move:
        m_LetGoOnArrival = false;
        // Targets in the script are encoder counts and are converted to angles here. The named
        // joints go first, because once gripped they are passed over by the grab that follows.
        for (int j = 0; j < joints; ++j)
            if (step.hasTarget[j])
                MoveTo(arm, j, AngleOfCount(p.joints[j], step.target[j]), step.over, step.hand);
        grabTheRest(step.hand);
        break;
    case OperatorAction::Press:
    case OperatorAction::Release:
    {
        const bool on = step.action == OperatorAction::Press;
        if (step.button == kPresenceButton)
            arm.SetStylusPresent(on);
        else
            arm.SetStylusButton(step.button, on);
        break;
    }
    case OperatorAction::InkwellRest:
        for (int j = 0; j < 3 && j < joints; ++j)
            MoveTo(arm, j, p.inkwellPose[j], step.over, step.hand);
        grabTheRest(step.hand);
        // Seated, the stylus stays in the inkwell without the hand.
        m_LetGoOnArrival = true;
        // A rest begun at 4 s with over=1 lets go at 5.2 s. A move, lift or letgo before then
        // cancels it.
        m_ArrivalTime = m_Time + step.over + kSeatTime;
        break;
    case OperatorAction::InkwellLift:
        if (joints > 1)
        {
            m_LetGoOnArrival = false;
            // Gripping first ensures that joint 1 has a valid setpoint to read below.
            grabTheRest(step.hand);
            const ArmJointParameters& y = p.joints[1];
            const double middle = 0.5 * (y.lowerStop + y.upperStop);
            const double lift = kLiftCounts * arm.RadiansPerCount(1);
            const double from = Setpoint(m_Grip[1]);
            // The lift goes toward the middle of the joint's travel, away from the nearer stop:
            // from -0.5 with the middle at 0 it is positive.
            MoveTo(arm, 1, from + (middle >= from ? lift : -lift), step.over, step.hand);
        }
        break;
    case OperatorAction::LetGo:
        m_LetGoOnArrival = false;
        for (Grip& g : m_Grip)
            g.held = false;
        break;
    case OperatorAction::Pinch:
        arm.SetPinchWord(step.pinch);
        break;
    case OperatorAction::Fault:
    {
        // Reads the present faults and changes one, so faults of other kinds stay as they are.
        ArmFaults f = arm.Faults();
        switch (step.fault)
        {
        case OperatorFault::Overcurrent:
            f.overcurrent = step.on;
            break;
        case OperatorFault::Watchdog:
            f.watchdog = step.on;
            break;
        case OperatorFault::Overspeed:
            f.overspeedBits = step.on ? step.overspeedBits : 0;
            break;
        case OperatorFault::Link:
            f.linkLost = step.on;
            break;
        }
        arm.SetFaults(f);
        break;
    }
    }
}

void VirtualOperator::SetHandTorques(ArmModel& arm)
{
    for (int j = 0; j < arm.JointCount(); ++j)
    {
        const Grip& g = m_Grip[j];
        double torque = 0.0;
        if (g.held)
        {
            const double inertia = arm.Parameters().joints[j].inertia;
            const double k = inertia * kHandOmega * kHandOmega;
            const double c = 2.0 * inertia * kHandOmega;
            torque = k * (Setpoint(g) - arm.JointAngle(j)) - c * arm.JointVelocity(j);
            // The limit covers spring and damper together, so a blocked joint is pushed with at
            // most the hand's torque however far the setpoint runs ahead.
            torque = std::clamp(torque, -g.limit, g.limit);
        }
        // Free joints are written too, with zero, so that the torque from before a release doesn't
        // linger.
        arm.SetExternalTorque(j, torque);
    }
}

void VirtualOperator::Step(ArmModel& arm, double dt)
{
    // Written as a negation so that a NaN is turned away along with zero and negative times.
    if (!(dt > 0.0) || !std::isfinite(dt))
        return;
    const double substep = arm.Parameters().maxSubstep > 0.0 ? arm.Parameters().maxSubstep : dt;
    double remaining = dt;
    while (remaining > kTimeEpsilon)
    {
        // Applies all steps due at this instant, in order, before any torque is computed.
        while (m_Next < m_Steps.size() && m_Steps[m_Next].at <= m_Time + kTimeEpsilon)
            Apply(arm, m_Steps[m_Next++]);
        // Comes after the due steps, so a move scheduled for the very moment of arrival cancels
        // the release instead of losing its grip.
        if (m_LetGoOnArrival && m_Time >= m_ArrivalTime - kTimeEpsilon)
        {
            m_LetGoOnArrival = false;
            for (Grip& g : m_Grip)
                g.held = false;
        }
        // The substep is cut short at the next script step or release, so these take effect at
        // their own times whatever dt the caller uses. With substeps of 0.001, a clock at 0.0995
        // and a step at 0.1, it becomes 0.0005.
        double h = std::min(remaining, substep);
        if (m_Next < m_Steps.size())
        {
            const double until = m_Steps[m_Next].at - m_Time;
            if (until > kTimeEpsilon)
                h = std::min(h, until);
        }
        if (m_LetGoOnArrival && m_ArrivalTime - m_Time > kTimeEpsilon)
            h = std::min(h, m_ArrivalTime - m_Time);
        // Torques are renewed before each substep because the spring depends on the angle and
        // velocity the last one left.
        SetHandTorques(arm);
        arm.Step(h);
        m_Time += h;
        remaining -= h;
    }
}

} // namespace sim
