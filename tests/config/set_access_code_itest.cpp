// scripts/set-access-code as an administrator runs it: the code typed at its prompt (twice,
// not echoed) or piped in, stored through the tool and then accepted exactly as typed.
#include "config/access_code.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace
{

constexpr const char* kKey = "configapp.advance_password";

// Reads `fd` into `seen` until it holds `text`; false at its end or after `timeoutMs`.
bool ReadUntil(int fd, std::string& seen, const std::string& text, int timeoutMs)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (seen.find(text) == std::string::npos)
    {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              until - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
            return false;
        char buffer[256];
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) // a terminal whose other side closed answers EIO
            return false;
        seen.append(buffer, static_cast<size_t>(n));
    }
    return true;
}

int ExitCodeOf(pid_t pid)
{
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class SetAccessCodeScript : public ::testing::Test
{
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velgrin-set-code-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir = tmpl;
        file = dir + "/installation.conf";
        // Set before the fork: the child only execs.
        ASSERT_EQ(::setenv("VELGRIN_ACCESS_CODE_TOOL", VELGRIN_ACCESS_CODE_TOOL, 1), 0);
        script = std::string(VELGRIN_SOURCE_DIR) + "/scripts/set-access-code";
        argv = {script.c_str(), kKey, file.c_str(), nullptr};
    }
    void TearDown() override
    {
        ::unsetenv("VELGRIN_ACCESS_CODE_TOOL");
        fs::remove_all(dir);
    }

    // Types `code` at both prompts on a terminal; the script's exit code.
    int TypeAtTheTerminal(const std::string& code)
    {
        int terminal = -1;
        const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
        if (pid == 0)
        {
            ::execv(argv[0], const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        EXPECT_GT(pid, 0);
        std::string seen;
        for (const char* prompt : {"New code for", "Again: "})
        {
            EXPECT_TRUE(ReadUntil(terminal, seen, prompt, 10000)) << seen;
            const std::string line = code + "\n";
            EXPECT_EQ(::write(terminal, line.data(), line.size()),
                      static_cast<ssize_t>(line.size()));
        }
        // To the end of its output: closing the terminal before the script is done would
        // hang it up.
        EXPECT_FALSE(ReadUntil(terminal, seen, std::string(1, '\0'), 10000)) << seen;
        EXPECT_NE(seen.find("written to"), std::string::npos) << seen;
        EXPECT_EQ(seen.find(code), std::string::npos) << "the code was echoed: " << seen;
        const int exitCode = ExitCodeOf(pid);
        ::close(terminal);
        return exitCode;
    }

    // Pipes `code` as the first line of the standard input; the script's exit code.
    int Pipe(const std::string& code)
    {
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        const pid_t pid = ::fork();
        if (pid == 0)
        {
            ::dup2(fds[0], 0);
            ::close(fds[0]);
            ::close(fds[1]);
            ::execv(argv[0], const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
        ::close(fds[0]);
        const std::string line = code + "\n";
        EXPECT_EQ(::write(fds[1], line.data(), line.size()), static_cast<ssize_t>(line.size()));
        ::close(fds[1]);
        return ExitCodeOf(pid);
    }

    std::string Stored()
    {
        InstallationSettings s;
        std::string error;
        EXPECT_TRUE(ReadInstallationSettings(file, s, error)) << error;
        const std::vector<std::string> values = s.Values(kKey);
        EXPECT_EQ(values.size(), 1u);
        return values.empty() ? std::string() : values.front();
    }

    std::string dir, file, script;
    std::vector<const char*> argv;
};

// Blanks at either end are part of the code as typed: stored with them, the code is accepted
// only with them.
TEST_F(SetAccessCodeScript, ACodeWithBlanksIsStoredAsTyped)
{
    const std::string code = "  two  blanks\t ";
    for (const bool terminal : {true, false})
    {
        SCOPED_TRACE(terminal ? "typed at the terminal" : "piped");
        fs::remove(file);
        ASSERT_EQ(terminal ? TypeAtTheTerminal(code) : Pipe(code), 0);
        const std::string stored = Stored();
        EXPECT_TRUE(VerifyAccessCode(code, stored));
        for (const char* other : {"two  blanks", "  two  blanks", "two  blanks\t "})
            EXPECT_FALSE(VerifyAccessCode(other, stored)) << "[" << other << "]";
    }
}

} // namespace
