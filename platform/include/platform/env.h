#pragma once
// Process environment, as the Windows-era callers expect it.
#include <optional>
#include <string>
#include <vector>

namespace platform
{

// The value of a variable, or nothing when it is not set. An empty value counts as set.
std::optional<std::string> GetEnv(const char* name);

// True when the variable is set, whatever its value.
bool IsEnvSet(const char* name);

// Sets (overwrite) or removes a variable; false when the C library refuses.
bool SetEnv(const char* name, const char* value);
bool UnsetEnv(const char* name);

// Every "NAME=value" entry of the process environment, in its order.
std::vector<std::string> EnvironmentEntries();

} // namespace platform
