/*
 * Each path is one string literal, the build directory macro joined at compile time.
 */
#include "support/sim_programs.h"

namespace velgrin::test
{

std::string LanEmulatorProgram()
{
    return VELGRIN_BINARY_DIR "/sim/velgrin-lan-emulator";
}

std::string MdnsResponderProgram()
{
    return VELGRIN_BINARY_DIR "/sim/velgrin-mdns-responder";
}

} // namespace velgrin::test
