// The shared library VelgrinIoLib42: the objects of the five layers, exporting only the
// symbols marked VELGRIN_API.
#include "sim/simulated_hardware.h"

namespace
{

// A program that loads the library sees the simulated devices that
// VELGRIN_SIMULATED_HARDWARE describes; sim/ is the library's simulated backend.
const bool g_SimulatedHardwareInstalled = []
{
    sim::InstallSimulatedHardware();
    return true;
}();

} // namespace
