/*
 * Wraps the process environment, copying values into strings that outlive later changes and
 * keeping an unset variable (nullopt) distinct from an empty one.
 */
#include "platform/env.h"

#include <cstdlib>

extern char** environ;

namespace platform
{

std::optional<std::string> GetEnv(const char* name)
{
    const char* v = std::getenv(name);
    if (v == nullptr)
        return std::nullopt;
    return std::string(v);
}

bool IsEnvSet(const char* name)
{
    return std::getenv(name) != nullptr;
}

bool SetEnv(const char* name, const char* value)
{
    return ::setenv(name, value, 1) == 0;
}

bool UnsetEnv(const char* name)
{
    return ::unsetenv(name) == 0;
}

std::vector<std::string> EnvironmentEntries()
{
    std::vector<std::string> out;
    // The array ends with a null pointer; entries are whole "NAME=value" strings.
    for (char** e = environ; e != nullptr && *e != nullptr; ++e)
        out.emplace_back(*e);
    return out;
}

} // namespace platform
