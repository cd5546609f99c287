#pragma once
// What a simulated board needs besides its link registers: the arm of its model, the
// operator script and the run-time knobs of one device section of the description file
// (sim/simulated_hardware.h). The keys read here:
//
//     script = bench.script      # the operator script, relative to the description file
//     breakaway = 0.02           # N m a resting base joint needs before it moves
//     slip_torque = 0.3          # N m of motor torque into a stop beyond which the capstan
//     slip_rate = 2000           #   slips, and the counts per second its encoder runs on
//     breakaway = 0, 0.2, 0      # the three: one value for X, Y and Z, or one each
//     clock_jitter_us = 50       # the board's servo clock is late by up to this much
//     drop_every = 100           # every Nth tick of the clock is lost (0: none)
//     clock_seed = 7             # seeds the jitter; one seed gives one sequence
//
// Every other key belongs to the link's own parser, which passes these over.
#include "sim/arm_model.h"
#include "sim/simulated_hardware.h"
#include "sim/virtual_operator.h"

#include <cstdint>
#include <string>
#include <vector>

namespace sim
{

// The knobs of a board's servo clock, deterministic per tick number.
struct BoardClockKnobs
{
    int jitterMicroseconds = 0;
    uint32_t dropEvery = 0;
    uint32_t seed = 1;

    bool Dropped(uint64_t tick) const { return dropEvery > 0 && (tick + 1) % dropEvery == 0; }
    // How late tick `tick` comes: 0 .. jitterMicroseconds, in nanoseconds.
    int64_t JitterNanoseconds(uint64_t tick) const;
};

struct BenchSetup
{
    ArmParameters arm;
    OperatorScript script;
    BoardClockKnobs clock;
};

// The arm preset of `model` and `revision` with the knobs of `keys` applied, and the script
// they name. `directory` is that of the description file. False with "<line>: ..." on a bad
// value or a script that cannot be read.
bool BenchSetupFor(int model, int revision, const std::vector<SimulatedHardwareKey>& keys,
                   const std::string& directory, BenchSetup& setup, std::string& error);

// The same for a device section of the description file `source`: its script is found
// beside the file, and an error reads "<source>:<line>: ...".
bool BenchSetupForDevice(int model, int revision, const SimulatedDevice& device,
                         const std::string& source, BenchSetup& setup, std::string& error);

} // namespace sim
