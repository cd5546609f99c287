/*
 * Reads version data from files and writes the product versions of the program and of a library
 * into the about text. The FileVersionInfo constructor does all the reading and leaves a status
 * with an error code; queries give text only when that status is kRead. FillAboutVersions builds
 * one such object per file, then either replaces that file's placeholder or logs a line with both
 * codes.
 */
#include "configapp/file_version_info.h"

#include <cstdio>

namespace configapp
{

// An empty file name stands for the running program itself. Each failing step sets its status and
// returns, so kRead is reached only with a parsed block that has a translation.
FileVersionInfo::FileVersionInfo(const std::string& fileName)
{
    const std::string path = fileName.empty() ? platform::OwnExecutablePath() : fileName;
    if (path.empty())
    {
        m_Status = kNoFileName;
        m_Error = platform::kErrorFileNotFound;
        return;
    }
    std::vector<uint8_t> block;
    if (const int error = platform::ReadVersionBlock(path, block); error != 0)
    {
        m_Status = error == platform::kErrorNotEnoughMemory ? kOutOfMemory : kSizeQueryFailed;
        m_Error = error;
        return;
    }
    if (!platform::ParseVersionBlock(block.data(), block.size(), m_Info))
    {
        m_Status = kReadFailed;
        m_Error = platform::kErrorInvalidData;
        return;
    }
    if (m_Info.translations.empty())
    {
        m_Status = kNoTranslation;
        m_Error = 5;
        return;
    }
    m_Status = kRead;
}

std::string FileVersionInfo::QueryValue(const char* name) const
{
    if (m_Status != kRead)
        return {};
    const std::string* v = m_Info.Find(name);
    return v ? *v : std::string();
}

namespace
{

// The label is rich text; a version text from a file is shown as it stands, never as markup.
std::string Escaped(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Only the inserted text is escaped, so the markup around the mark stays in force. A text without
// the mark is left as it is.
void ReplaceFirst(std::string& text, const std::string& mark, const std::string& with)
{
    const size_t at = text.find(mark);
    if (at != std::string::npos)
        text.replace(at, mark.size(), Escaped(with));
}

// Also used for a file that was read but has no product version; the status in the message is then
// kRead.
std::string Failure(const char* what, const FileVersionInfo& info)
{
    char buffer[128];
    std::snprintf(buffer, sizeof buffer,
                  "Failed to retrieve the %s version information, (status, error) = (%d, %d)", what,
                  info.Status(), info.Error());
    return buffer;
}

} // namespace

// The two files are handled independently: a failure for the program does not stop the library's
// part. A placeholder whose version is unknown stays in the text.
std::string FillAboutVersions(std::string text, const AboutSources& sources,
                              std::vector<std::string>& log)
{
    {
        const FileVersionInfo own(sources.ownFile);
        std::string v = own.ProductVersion();
        if (!v.empty())
        {
            if (const size_t dot = v.rfind('.'); dot != std::string::npos)
                v.resize(dot);
            ReplaceFirst(text, "Version 5.0.x", "Version " + v);
        }
        else
            log.push_back(Failure("EXE", own));
    }
    if (sources.systemFolder.empty())
    {
        log.emplace_back(
            "Failed to retrieve the JRV version information - Windows directory is unknown");
        return text;
    }
    std::string path = sources.systemFolder;
    if (path.back() != '/')
        path += '/';
    const FileVersionInfo library(path + sources.libraryFile);
    const std::string v = library.ProductVersion();
    if (!v.empty())
        ReplaceFirst(text, "Version 5.0.y", "Version " + v);
    else
        log.push_back(Failure("JRV", library));
    return text;
}

} // namespace configapp
