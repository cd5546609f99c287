/*
 * Builds a simulated bench from a model's arm preset plus the text keys of a device description.
 * The preset is loaded first and the keys are applied over it in order, so a later duplicate wins.
 * The first bad value stops the work with an error that starts with the key's line number, and the
 * device variant puts the source name in front. The clock settings gathered here also drive a
 * repeatable lateness computed per tick.
 */
#include "sim/bench_setup.h"

#include "sim/arm_presets.h"

#include <charconv>
#include <cmath>
#include <filesystem>

namespace sim
{

namespace
{

// The whole text must be the number: from_chars stops at the first character it cannot use, and it
// skips no leading blanks, so the caller trims. It does accept inf and nan, hence the finite
// check.
bool Real(const std::string& text, double& out)
{
    const char* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && p == end && std::isfinite(out) && out >= 0.0;
}

// One value for the three base joints, or three separated by commas (X, Y, Z).
bool BaseJointReals(const std::string& text, double out[3])
{
    std::string parts[3];
    int n = 0;
    size_t start = 0;
    for (;;)
    {
        const size_t comma = text.find(',', start);
        // Tested before the part is stored, so a fourth value is refused rather than written past
        // the array.
        if (n == 3)
            return false;
        std::string part =
            text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const size_t first = part.find_first_not_of(" \t");
        const size_t last = part.find_last_not_of(" \t");
        parts[n++] =
            first == std::string::npos ? std::string() : part.substr(first, last - first + 1);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    // Two values are ambiguous and refused. An empty part, as in 1,,3, passes here but fails in
    // Real.
    if (n != 1 && n != 3)
        return false;
    for (int j = 0; j < 3; ++j)
        if (!Real(parts[n == 1 ? 0 : j], out[j]))
            return false;
    return true;
}

} // namespace

int64_t BoardClockKnobs::JitterNanoseconds(uint64_t tick) const
{
    if (jitterMicroseconds <= 0)
        return 0;
    // splitmix64 of the seed and the tick: the same lateness for the same tick, every run.
    uint64_t z = (uint64_t{seed} << 32) + tick + 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    // The added 1 makes the upper bound inclusive: 5 microseconds gives 0 to 5000 ns.
    return static_cast<int64_t>(z % (uint64_t(jitterMicroseconds) * 1000 + 1));
}

bool BenchSetupFor(int model, int revision, const std::vector<SimulatedHardwareKey>& keys,
                   const std::string& directory, BenchSetup& setup, std::string& error)
{
    // Clears whatever the caller passed in. After a failure, setup still holds the preset and the
    // keys applied before the bad one.
    setup = BenchSetup{};
    setup.arm = ArmParametersFor(model, revision);
    error.clear();
    for (const SimulatedHardwareKey& k : keys)
    {
        auto bad = [&](const std::string& what)
        {
            error = std::to_string(k.line) + ": " + what;
            return false;
        };
        uint64_t n = 0;
        if (k.key == "script")
        {
            std::filesystem::path path(k.value);
            // Relative script paths are taken from the given directory, not the process's working
            // directory, unless that directory is empty.
            if (path.is_relative())
                path = std::filesystem::path(directory) / path;
            std::string why;
            if (!ReadOperatorScript(path.string(), setup.script, why))
                return bad(why);
        }
        else if (k.key == "breakaway" || k.key == "slip_torque" || k.key == "slip_rate")
        {
            double values[3];
            if (!BaseJointReals(k.value, values))
                return bad(k.key + " must be a number, 0 or more, or three of them for X, Y and Z");
            for (int j = 0; j < 3; ++j)
            {
                // Only the three base joints are touched; the gimbal keeps its preset values.
                ArmJointParameters& joint = setup.arm.joints[j];
                (k.key == "breakaway"     ? joint.breakawayTorque
                 : k.key == "slip_torque" ? joint.slipTorque
                                          : joint.slipRate) = values[j];
            }
        }
        else if (k.key == "clock_jitter_us")
        {
            if (!ParseSimulatedNumber(k.value, 1'000'000, n))
                return bad("clock_jitter_us must be 0..1000000");
            setup.clock.jitterMicroseconds = static_cast<int>(n);
        }
        else if (k.key == "drop_every")
        {
            if (!ParseSimulatedNumber(k.value, 0xFFFFFFFF, n))
                return bad("drop_every must be a 32-bit number");
            setup.clock.dropEvery = static_cast<uint32_t>(n);
        }
        else if (k.key == "clock_seed")
        {
            if (!ParseSimulatedNumber(k.value, 0xFFFFFFFF, n))
                return bad("clock_seed must be a 32-bit number");
            setup.clock.seed = static_cast<uint32_t>(n);
        }
    }
    return true;
}

bool BenchSetupForDevice(int model, int revision, const SimulatedDevice& device,
                         const std::string& source, BenchSetup& setup, std::string& error)
{
    // A source of benches/a.conf resolves scripts in benches; a bare file name gives an empty
    // directory.
    const std::string directory = std::filesystem::path(source).parent_path().string();
    if (BenchSetupFor(model, revision, device.keys, directory, setup, error))
        return true;
    // Completes the usual file:line: message form, for example benches/a.conf:12: drop_every must
    // be a 32-bit number.
    error = source + ":" + error;
    return false;
}

} // namespace sim
