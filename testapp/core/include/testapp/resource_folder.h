#pragma once
// Where the window finds its pictures (the tab icons).
#include <filesystem>
#include <string>

namespace testapp
{

// ./Resources of the working directory when there is one, so that a folder of pictures
// beside the operator's files wins. Otherwise the installed data folder, found relative to
// the program's folder (`installedData`, e.g. ../share/velgrin), then a Resources folder
// beside the program (the build tree). With none of them, ./Resources as it would be.
std::string FindResourceFolder(const std::filesystem::path& workingDirectory,
                               const std::filesystem::path& programFolder,
                               const std::filesystem::path& installedData);

} // namespace testapp
