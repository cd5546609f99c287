#pragma once
// The status box's logger: time-stamped, counted lines, and text gathered until it is
// flushed. It computes the paragraphs; the dialog appends them to its box.
#include "platform/clock.h"

#include <string>
#include <string_view>
#include <vector>

namespace configapp
{

class StatusLog
{
public:
    // Modes: 0 a counted, time-stamped line; 1 the same after dropping the gathered text;
    // 2 gather the text, show nothing; 3 the gathered text (when any), then the text
    // unstamped. The paragraphs to append, in order.
    std::vector<std::string> Log(std::string_view text, int mode, const platform::LocalTime& now);

    // Counted lines so far; clearing the box does not reset it.
    int LineCount() const { return m_LineCount; }
    const std::string& Pending() const { return m_Pending; }

private:
    int m_LineCount = 0;
    std::string m_Pending;
};

// "%d - %d,%d,%d.%03d: ": the line number, hour, minute, second and millisecond.
std::string StatusPrefix(int line, const platform::LocalTime& now);

// How the status box is saved, by the file name's extension.
enum class StatusBoxFormat
{
    Unknown,
    PlainText,
    Html,
    OpenDocument,
};

// ".txt", ".html", ".odf" (tried in this order, without regard to case) count only when
// their first occurrence in the name ends the name.
StatusBoxFormat StatusBoxFormatOf(std::string_view fileName);

} // namespace configapp
