#pragma once
// The boundary between the library and its callers: no exception leaves a C function of the
// library. The call helpers of the C interface run each call inside GuardedCall, which
// catches whatever escaped, logs it once (one line naming the call) and answers the call's
// error result.
//
// Memory exhaustion follows one policy throughout the library:
// - where a failed allocation has an answer of its own (a device instance, the adapter list,
//   a link's buffers), the code allocates with new (std::nothrow) or catches std::bad_alloc
//   right there and answers that code (kVelgrinNoDeviceModel for the device and the adapter
//   list);
// - everywhere else std::bad_alloc unwinds, releasing what it passes, to GuardedCall, which
//   answers the call's out-of-memory result: kVelgrinNoDeviceModel for a status, the
//   bad-handle value for a number, null for a pointer;
// - the library's threads (the servo loop, the LAN worker) allocate nothing once running;
//   starting one answers failure when its thread or buffers cannot be had.
#include <exception>
#include <new>
#include <source_location>

// Writes "<call>: <what>" to the diagnostic log.
void LogEscapedException(const char* call, const char* what) noexcept;

template <typename Result, typename Op>
Result GuardedCall(Result onError, Result onNoMemory, Op&& op,
                   const std::source_location where = std::source_location::current()) noexcept
{
    try
    {
        return op();
    }
    catch (const std::bad_alloc&)
    {
        LogEscapedException(where.function_name(), "out of memory");
        return onNoMemory;
    }
    catch (const std::exception& e)
    {
        LogEscapedException(where.function_name(), e.what());
    }
    catch (...)
    {
        LogEscapedException(where.function_name(), "unknown exception");
    }
    return onError;
}
