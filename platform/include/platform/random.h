#pragma once
// The system's random source, for salts, nonces and first sequence numbers.
#include <cstddef>

namespace platform
{

// Fills `out` with `length` bytes from the kernel's random source; false when it fails.
bool SystemRandomBytes(void* out, size_t length);

} // namespace platform
