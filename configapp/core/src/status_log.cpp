/*
 * Formats the lines of a status log and derives a save format from a file name. Log draws nothing:
 * it returns the paragraphs to append, while the line counter and the gathered text live on in the
 * object between calls.
 */
#include "configapp/status_log.h"

#include <cctype>
#include <cstdio>

namespace configapp
{

std::string StatusPrefix(int line, const platform::LocalTime& now)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d - %d,%d,%d.%03d: ", line, now.hour, now.minute,
                  now.second, now.millisecond);
    return buffer;
}

std::vector<std::string> StatusLog::Log(std::string_view text, int mode,
                                        const platform::LocalTime& now)
{
    std::vector<std::string> out;
    switch (mode)
    {
    case 1:
        m_Pending.clear();
        [[fallthrough]];
    case 0:
        // Only modes 0 and 1 advance the counter, so gathered and flushed texts leave no gap in
        // the numbering.
        out.push_back(StatusPrefix(++m_LineCount, now) + std::string(text));
        break;
    case 2:
        m_Pending += text;
        break;
    case 3:
        // Gathered text becomes a paragraph of its own, ahead of the new text.
        if (!m_Pending.empty())
            out.push_back(m_Pending);
        out.emplace_back(text);
        m_Pending.clear();
        break;
    default:
        break;
    }
    return out;
}

namespace
{

size_t FindNoCase(std::string_view haystack, std::string_view needle)
{
    if (needle.size() > haystack.size())
        return std::string_view::npos;
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i)
    {
        size_t j = 0;
        // The casts matter because tolower is undefined for negative char values.
        while (j < needle.size() && std::tolower(static_cast<unsigned char>(haystack[i + j])) ==
                                        std::tolower(static_cast<unsigned char>(needle[j])))
            ++j;
        if (j == needle.size())
            return i;
    }
    return std::string_view::npos;
}

} // namespace

StatusBoxFormat StatusBoxFormatOf(std::string_view fileName)
{
    struct Extension
    {
        std::string_view text;
        StatusBoxFormat format;
    };
    static constexpr Extension kExtensions[] = {
        {".txt", StatusBoxFormat::PlainText},
        {".html", StatusBoxFormat::Html},
        {".odf", StatusBoxFormat::OpenDocument},
    };
    for (const Extension& e : kExtensions)
    {
        const size_t at = FindNoCase(fileName, e.text);
        // The match must end the name: in "Log.TXT" it is at 3, and 7 - 4 = 3. The npos test is
        // needed because a three-character name makes 3 - 4 wrap round to npos itself.
        if (at != std::string_view::npos && at == fileName.size() - e.text.size())
            return e.format;
    }
    return StatusBoxFormat::Unknown;
}

} // namespace configapp
