#pragma once
// The description file of simulated hardware that VELGRIN_SIMULATED_HARDWARE names:
// one section per device, headed by its link in brackets, then "key = value" lines.
//
//     # A controller board on IEEE 1394.
//     [1394]
//     serial = 0x80000002
//     text = VELGRIN Tabrel
//
// Blank lines and lines whose first non-blank character is '#' are skipped; keys and
// values are trimmed; a value runs to the end of its line. The parser knows the section
// names of every simulated link (kSimulatedLinks in simulated_hardware.cpp); each link's
// backend interprets the keys of its own sections (ieee1394_board.h for [1394]).
#include "platform/simulated_hardware.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim
{

struct SimulatedHardwareKey
{
    std::string key;
    std::string value;
    int line;
};

struct SimulatedDevice
{
    std::string link; // the section name, e.g. "1394"
    int line;         // of the section header
    std::vector<SimulatedHardwareKey> keys;
};

// False with a message "<source>:<line>: ..." on the first malformed line, an unknown
// link, or a file that cannot be read.
bool ParseSimulatedHardware(std::string_view text, const std::string& source,
                            std::vector<SimulatedDevice>& devices, std::string& error);
bool ReadSimulatedHardwareFile(const std::string& path, std::vector<SimulatedDevice>& devices,
                               std::string& error);

// The devices of the file the variable names: none without the variable, and none (with
// the error set) when the file is malformed.
std::vector<SimulatedDevice> SimulatedHardwareFromEnvironment(std::string& error);

// The keys of the simulated arm, its operator and its knobs (read in sim/bench_setup.h),
// which a link's parser passes over in any device section.
bool IsSimulatedBenchKey(std::string_view key);

// A number of a value: decimal, or hexadecimal after "0x"; the whole value must be the
// number and fit in `max`.
bool ParseSimulatedNumber(const std::string& value, uint64_t max, uint64_t& out);

// Installs sim/'s backends as the process's simulated hardware (the IEEE 1394 bus), which
// VELGRIN_SIMULATED_HARDWARE then selects. The shared library calls it when it loads.
void InstallSimulatedHardware();

} // namespace sim
