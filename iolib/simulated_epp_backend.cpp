// Programs reach simulated hardware through the shared library: its EPP driver is the
// simulated one, with the ports of the file that VELGRIN_SIMULATED_HARDWARE names.
#include "platform/epp.h"
#include "sim/epp_driver.h"

namespace
{

const bool g_SimulatedEppDriver =
    (platform::SetEppDriverLoader(&sim::SimulatedEppDriverLoader), true);

} // namespace
