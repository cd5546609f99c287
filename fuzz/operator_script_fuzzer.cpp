// libFuzzer target for the virtual operator's scripts (a description file names them, and
// the LAN emulator takes one with --script): a bad script is reported with its line and
// gives no steps, a good one gives only steps the operator can play, and playing it on an
// arm keeps the arm's state finite.
#include "fuzz_support.h"
#include "sim/arm_model.h"
#include "sim/arm_presets.h"
#include "sim/virtual_operator.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

using fuzz::Require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 64 * 1024)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    sim::OperatorScript script;
    script.resize(3); // a parse starts from nothing
    std::string error;
    if (!sim::ParseOperatorScript(text, "fuzz.script", script, error))
    {
        Require(script.empty() && error.rfind("fuzz.script:", 0) == 0);
        return 0;
    }
    Require(error.empty());
    double last = 0.0;
    for (const sim::OperatorStep& s : script)
    {
        Require(std::isfinite(s.at) && s.at >= last);
        last = s.at;
        Require(std::isfinite(s.over) && s.over >= 0.0);
        Require(std::isfinite(s.hand) && s.hand >= 0.0);
        Require(std::isfinite(s.duration) && s.duration >= 0.0);
        Require(s.button == 0 || s.button == 1 || s.button == sim::kPresenceButton);
        for (int j = 0; j < sim::kArmMaxJoints; ++j)
            Require(!s.hasTarget[j] || std::isfinite(s.target[j]));
        Require((s.overspeedBits & ~(sim::kOverspeedX | sim::kOverspeedY | sim::kOverspeedZ)) == 0);
    }
    if (script.size() > 64)
        return 0; // long scripts are parsed, not played: the play below is the slow part

    // Played on the arm of a model the first byte picks, for the script's first second (the
    // arm steps in 0.1 ms substeps; later steps are the parse checks' alone).
    static const int kModels[] = {1, 3, 4, 5, 6, 8};
    sim::ArmModel arm(sim::ArmParametersFor(kModels[data[0] % 6], data[0] & 0x40 ? 8 : 200));
    sim::VirtualOperator hand(script);
    const double span = std::min(script.empty() ? 0.0 : script.back().at + 0.1, 1.0);
    for (int i = 0; i < 50; ++i)
        hand.Step(arm, std::max(span / 50, 1e-3));
    for (int j = 0; j < arm.JointCount(); ++j)
    {
        Require(std::isfinite(arm.JointAngle(j)) && std::isfinite(arm.JointVelocity(j)));
        (void)arm.EncoderCount(j);
    }
    return 0;
}
