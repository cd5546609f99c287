/*
 * Finds the resource folder by trying the working directory first, then the installed data below
 * the program folder, then the program folder itself, and falls back to the relative path when
 * none exists.
 */
#include "testapp/resource_folder.h"

#include <system_error>

namespace testapp
{

namespace
{

constexpr const char* kFolderName = "Resources";

bool IsFolder(const std::filesystem::path& path)
{
    // The overload with an error code makes a path that cannot be examined count as no folder
    // instead of throwing.
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

} // namespace

std::string FindResourceFolder(const std::filesystem::path& workingDirectory,
                               const std::filesystem::path& programFolder,
                               const std::filesystem::path& installedData)
{
    const std::string here = std::string("./") + kFolderName;
    if (IsFolder(workingDirectory / kFolderName))
        return here;
    for (const std::filesystem::path& folder :
         {programFolder / installedData / kFolderName, programFolder / kFolderName})
        if (!programFolder.empty() && IsFolder(folder))
            return folder.lexically_normal().string();
    return here;
}

} // namespace testapp
