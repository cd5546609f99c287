#pragma once
// The simulated hardware's programs in the build tree, for tests that run a device or its
// multicast-DNS answers as a process of its own (with ChildProcess). A test program that
// starts them depends on their targets (tests/CMakeLists.txt).
#include <string>

namespace velgrin::test
{

std::string LanEmulatorProgram();   // velgrin-lan-emulator
std::string MdnsResponderProgram(); // velgrin-mdns-responder

} // namespace velgrin::test
