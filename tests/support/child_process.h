#pragma once
// Programs run by tests: spawned with an argument vector (no shell). A ChildProcess has its
// standard output read line by line and is ended by the test (responders and device emulators,
// often inside network namespaces); RunProgram runs a tool to its end (ip, to set up a
// namespace).
#include <string>
#include <sys/types.h>
#include <vector>

namespace velgrin::test
{

// Runs `argv` (argv[0] a path, or a name looked up in PATH) and waits for it; its exit code,
// or -1 when it could not start or did not exit by itself.
int RunProgram(const std::vector<std::string>& argv);

// The exit code in a wait status, or -1 when the process did not exit by itself.
int ExitCode(int waitStatus);

class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess(); // terminates a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    enum class Errors
    {
        kShown,     // standard error is the test's
        kDiscarded, // for programs that are expected to complain
    };

    // argv[0] is the program's path. False with `error` set when it cannot be spawned.
    bool Start(const std::vector<std::string>& argv, std::string* error = nullptr,
               Errors errors = Errors::kShown);
    // The next line of standard output (without its end), or false at its end or after
    // timeoutMs.
    bool ReadLine(std::string& line, int timeoutMs);
    // SIGTERM, then SIGKILL after graceMs; the exit status as waitpid reports it, or -1.
    // What the child writes meanwhile stays readable with ReadLine.
    int Terminate(int graceMs = 2000);
    // Waits for the child to end by itself, SIGKILL after timeoutMs; the exit status as
    // waitpid reports it, or -1. Its output stays readable with ReadLine.
    int Wait(int timeoutMs = 10000);
    // SIGKILL, and back once the child is gone (its sockets closed with it); the exit status
    // as waitpid reports it, or -1.
    int Kill();
    pid_t Pid() const { return m_Pid; }

private:
    // Reads what the child wrote within timeoutMs; false when nothing came or its output ended.
    bool ReadSome(int timeoutMs);
    void Drain();

    pid_t m_Pid = -1;
    int m_Out = -1;
    std::string m_Buffer;
};

} // namespace velgrin::test
