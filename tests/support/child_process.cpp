/*
 * Spawns programs with posix_spawn, and for a ChildProcess also collects standard output through a
 * pipe. Start fills m_Pid and m_Out; ReadSome moves bytes from the pipe to m_Buffer, and ReadLine
 * cuts lines out of that buffer. Wait keeps draining the pipe while it polls for the child's end,
 * and Terminate is a SIGTERM followed by Wait. m_Pid and m_Out go back to -1 separately, so lines
 * already buffered outlive both the process and the pipe.
 */
#include "support/child_process.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace velgrin::test
{

ChildProcess::~ChildProcess()
{
    Terminate();
}

int RunProgram(const std::vector<std::string>& argv)
{
    if (argv.empty())
        return -1;
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawnp returns its error number instead of setting errno, so anything but 0 means that
    // there is no child to wait for.
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
    {
        if (errno != EINTR)
            return -1;
    }
    return ExitCode(status);
}

int ExitCode(int waitStatus)
{
    // A wait status packs the code with the way the process ended: 768 (3 * 256) gives 3, while 9,
    // a death by SIGKILL, gives -1.
    return waitStatus != -1 && WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

bool ChildProcess::Start(const std::vector<std::string>& argv, std::string* error, Errors errors)
{
    if (m_Pid > 0 || argv.empty())
        return false;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
    {
        if (error)
            *error = std::string("pipe2: ") + std::strerror(errno);
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves close-on-exec off on the copy, so the program keeps its standard output while
    // both pipe descriptors from pipe2 close at exec.
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (errors == Errors::kDiscarded)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (rc != 0)
    {
        ::close(fds[0]);
        if (error)
            *error = "spawn " + argv[0] + ": " + std::strerror(rc);
        return false;
    }
    m_Pid = pid;
    m_Out = fds[0];
    m_Buffer.clear();
    return true;
}

bool ChildProcess::ReadLine(std::string& line, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        // The buffer is looked at before m_Out, so lines can still be taken after the pipe has
        // closed. With "a\nb" buffered, the call returns "a" and keeps "b" until its newline
        // arrives.
        if (size_t nl = m_Buffer.find('\n'); nl != std::string::npos)
        {
            line = m_Buffer.substr(0, nl);
            m_Buffer.erase(0, nl + 1);
            return true;
        }
        if (m_Out < 0)
            return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        // The result is not needed: the next round finds a new line, a closed pipe or a passed
        // deadline by itself.
        ReadSome(static_cast<int>(left));
    }
}

int ChildProcess::Kill()
{
    if (m_Pid <= 0)
        return -1;
    ::kill(m_Pid, SIGKILL);
    int status = -1;
    while (::waitpid(m_Pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    m_Pid = -1;
    return status;
}

bool ChildProcess::ReadSome(int timeoutMs)
{
    if (m_Out < 0)
        return false;
    pollfd pfd{m_Out, POLLIN, 0};
    if (::poll(&pfd, 1, timeoutMs) <= 0)
        return false;
    char buf[1024];
    ssize_t n = ::read(m_Out, buf, sizeof buf);
    // Nothing was read, but true makes Drain try again instead of taking the interruption for the
    // end.
    if (n < 0 && errno == EINTR)
        return true;
    if (n <= 0)
    {
        ::close(m_Out);
        m_Out = -1;
        return false;
    }
    m_Buffer.append(buf, static_cast<size_t>(n));
    return true;
}

void ChildProcess::Drain()
{
    // Keeps reading, so that a child reporting as it ends neither blocks nor gets SIGPIPE.
    while (ReadSome(0))
    {
    }
}

int ChildProcess::Wait(int timeoutMs)
{
    // After Kill the pipe is still open for ReadLine; this branch is what closes it.
    if (m_Pid <= 0)
    {
        if (m_Out >= 0)
            ::close(m_Out);
        m_Out = -1;
        return -1;
    }
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        // A child blocked on a full pipe could not exit, so the pipe is emptied before each check.
        Drain();
        pid_t r = ::waitpid(m_Pid, &status, WNOHANG);
        if (r == m_Pid)
            break;
        if (r < 0 && errno != EINTR)
        {
            status = -1;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline)
        {
            ::kill(m_Pid, SIGKILL);
            while (::waitpid(m_Pid, &status, 0) < 0 && errno == EINTR)
            {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_Pid = -1;
    // The child may have written between the last drain and its end; this moves the rest to
    // m_Buffer before the pipe closes.
    Drain();
    if (m_Out >= 0)
        ::close(m_Out);
    m_Out = -1;
    return status;
}

int ChildProcess::Terminate(int graceMs)
{
    // The guard matters because kill with -1 signals every process the caller may signal.
    if (m_Pid > 0)
        ::kill(m_Pid, SIGTERM);
    return Wait(graceMs);
}

} // namespace velgrin::test
