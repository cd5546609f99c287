#pragma once
// The variable that selects the simulated backends of the IEEE 1394 bus and the EPP driver:
// it names a description file of simulated devices (its format: sim/simulated_hardware.h).
// Without it a program sees the real-hardware backends.
namespace platform
{

constexpr const char* kSimulatedHardwareVariable = "VELGRIN_SIMULATED_HARDWARE";

} // namespace platform
