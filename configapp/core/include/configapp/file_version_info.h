#pragma once
// The version information of one file, as the About page asks for it, and the About page's
// text with the utility's and the library's versions put in.
#include "platform/version_info.h"

#include <string>
#include <vector>

namespace configapp
{

class FileVersionInfo
{
public:
    // Status codes.
    static constexpr int kRead = 0;
    static constexpr int kNoFileName = 2;
    static constexpr int kSizeQueryFailed = 3;
    static constexpr int kReadFailed = 4;
    static constexpr int kNoTranslation = 5;
    static constexpr int kOutOfMemory = 6;

    // Reads `fileName`; an empty name means the running program's own file.
    explicit FileVersionInfo(const std::string& fileName);

    // The value of `name` in the strings of the first translation; empty when there is no
    // block or no such value.
    std::string QueryValue(const char* name) const;
    std::string ProductVersion() const { return QueryValue("ProductVersion"); }

    int Status() const { return m_Status; }
    // The system error of the failed step (8 out of memory, 5 no translation), else 0.
    int Error() const { return m_Error; }

private:
    platform::VersionInfo m_Info;
    int m_Status = 1;
    int m_Error = 0;
};

// Where the About page finds the two files.
struct AboutSources
{
    std::string ownFile;      // empty: the running program
    std::string systemFolder; // the library's folder (a setting); empty when unknown
    std::string libraryFile;  // the library's file name in that folder
};

// `text` with the first "Version 5.0.x" replaced by the utility's product version cut
// before its last '.', and the first "Version 5.0.y" by the library's whole product
// version. A version that cannot be read leaves its mark and appends its line to `log`.
std::string FillAboutVersions(std::string text, const AboutSources& sources,
                              std::vector<std::string>& log);

} // namespace configapp
