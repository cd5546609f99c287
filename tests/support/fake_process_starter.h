#pragma once
// A process starter that starts nothing: it records each argument vector and answers the
// result the test chose. Installed for the fixture's lifetime.
#include "platform/process.h"

#include <string>
#include <vector>

namespace velgrin::test
{

class FakeProcessStarter final : public platform::ProcessStarter
{
public:
    FakeProcessStarter() { platform::SetProcessStarter(this); }
    ~FakeProcessStarter() override { platform::SetProcessStarter(nullptr); }
    FakeProcessStarter(const FakeProcessStarter&) = delete;
    FakeProcessStarter& operator=(const FakeProcessStarter&) = delete;

    int Start(const std::vector<std::string>& argv, pid_t* pid) override
    {
        started.push_back(argv);
        if (result == 0 && pid != nullptr)
            *pid = 4242;
        return result;
    }

    int result = 0; // 0, or the errno value to fail with
    std::vector<std::vector<std::string>> started;
};

} // namespace velgrin::test
