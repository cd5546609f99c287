#pragma once
// Where loaded code lives on disk: the library finds the programs installed beside it.
#include <string>

namespace platform
{

// The folder of the shared library or program that holds `address` (any function or object
// of it), without a trailing '/'; "." when the system cannot tell.
std::string ModuleDirectory(const void* address);

} // namespace platform
