#pragma once
// A program run by a test: spawned with an argument vector (no shell), its standard output
// read line by line, ended by the test. Used inside network namespaces to run responders.
#include <string>
#include <sys/types.h>
#include <vector>

namespace velgrin::test
{

class ChildProcess
{
public:
    ChildProcess() = default;
    ~ChildProcess(); // terminates a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // argv[0] is the program's path. False with `error` set when it cannot be spawned.
    bool Start(const std::vector<std::string>& argv, std::string* error = nullptr);
    // The next line of standard output (without its end), or false at its end or after
    // timeoutMs.
    bool ReadLine(std::string& line, int timeoutMs);
    // SIGTERM, then SIGKILL after graceMs; the exit status as waitpid reports it, or -1.
    // What the child writes meanwhile stays readable with ReadLine.
    int Terminate(int graceMs = 2000);
    // SIGKILL, and back once the child is gone (its sockets closed with it); the exit status
    // as waitpid reports it, or -1.
    int Kill();
    pid_t Pid() const { return m_Pid; }

private:
    pid_t m_Pid = -1;
    int m_Out = -1;
    std::string m_Buffer;
};

} // namespace velgrin::test
