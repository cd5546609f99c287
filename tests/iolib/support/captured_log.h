#pragma once
// The library's log lines of one test: installed as the log sink for the object's lifetime,
// so that every line reaches it whatever the debug level, from any thread.
#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "base/diagnostic_log.h"

class CapturedLog final : public LogSink
{
public:
    CapturedLog() { SetLogSink(this); }
    ~CapturedLog() override { SetLogSink(nullptr); }
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    void Line(const char* line) override
    {
        std::lock_guard<std::mutex> l(m_Mutex);
        m_Lines.emplace_back(line);
    }

    std::vector<std::string> Lines() const
    {
        std::lock_guard<std::mutex> l(m_Mutex);
        return m_Lines;
    }
    // The lines that hold `part`.
    int Count(const std::string& part) const
    {
        std::lock_guard<std::mutex> l(m_Mutex);
        return static_cast<int>(std::count_if(m_Lines.begin(), m_Lines.end(),
                                              [&](const std::string& s)
                                              { return s.find(part) != std::string::npos; }));
    }
    void Clear()
    {
        std::lock_guard<std::mutex> l(m_Mutex);
        m_Lines.clear();
    }

private:
    mutable std::mutex m_Mutex;
    std::vector<std::string> m_Lines;
};
