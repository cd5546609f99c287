/*
 * Fills a buffer from the kernel's getrandom, continuing after short reads and signals; on
 * failure, part of it may already be written.
 */
#include "platform/random.h"

#include <cerrno>
#include <cstdint>
#include <sys/random.h>

namespace platform
{

bool SystemRandomBytes(void* out, size_t length)
{
    auto* p = static_cast<uint8_t*>(out);
    while (length > 0)
    {
        const ssize_t n = ::getrandom(p, length, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace platform
