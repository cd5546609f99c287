/*
 * Finds the directory of the loaded module that contains an address, giving "." when dladdr fails
 * or the path has no slash.
 */
#include "platform/module.h"

#include <dlfcn.h>

namespace platform
{

std::string ModuleDirectory(const void* address)
{
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return ".";
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

} // namespace platform
