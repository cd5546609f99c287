#include "support/network_namespace.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velgrin::test
{

namespace
{

// Records from the child, one per reported result.
enum RecordKind : char
{
    kSkipNamespace = 'N', // no namespace could be made
    kSkip = 'S',          // the body skipped
    kFailure = 'F',
};

void WriteAll(int fd, const void* data, size_t size)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0)
    {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        p += n;
        size -= static_cast<size_t>(n);
    }
}

void WriteRecord(int fd, char kind, const std::string& file, int line, const std::string& message)
{
    std::string r;
    r += kind;
    auto put32 = [&](uint32_t v) { r.append(reinterpret_cast<const char*>(&v), 4); };
    put32(static_cast<uint32_t>(line));
    put32(static_cast<uint32_t>(file.size()));
    r += file;
    put32(static_cast<uint32_t>(message.size()));
    r += message;
    WriteAll(fd, r.data(), r.size());
}

std::string Errno(const char* what)
{
    return std::string(what) + ": " + std::strerror(errno);
}

// lo up with multicast, and the multicast range routed through it, so that a socket
// without an explicit multicast interface can still send to a group.
std::string ConfigureLoopback()
{
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Errno("socket");
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    std::string error;
    if (::ioctl(fd, SIOCGIFFLAGS, &ifr) != 0)
        error = Errno("SIOCGIFFLAGS lo");
    else
    {
        ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP | IFF_MULTICAST);
        if (::ioctl(fd, SIOCSIFFLAGS, &ifr) != 0)
            error = Errno("SIOCSIFFLAGS lo");
    }
    if (error.empty())
    {
        rtentry rt{};
        auto* dst = reinterpret_cast<sockaddr_in*>(&rt.rt_dst);
        dst->sin_family = AF_INET;
        dst->sin_addr.s_addr = htonl(0xE0000000);
        auto* mask = reinterpret_cast<sockaddr_in*>(&rt.rt_genmask);
        mask->sin_family = AF_INET;
        mask->sin_addr.s_addr = htonl(0xF0000000);
        reinterpret_cast<sockaddr_in*>(&rt.rt_gateway)->sin_family = AF_INET;
        rt.rt_flags = RTF_UP;
        char dev[] = "lo";
        rt.rt_dev = dev;
        if (::ioctl(fd, SIOCADDRT, &rt) != 0 && errno != EEXIST)
            error = Errno("SIOCADDRT 224.0.0.0/4 dev lo");
    }
    ::close(fd);
    return error;
}

[[noreturn]] void RunChild(int fd, const std::function<void()>& body)
{
    if (::unshare(CLONE_NEWNET) != 0)
    {
        WriteRecord(fd, kSkipNamespace, "", 0,
                    "this test needs a network namespace of its own and may not make one here (" +
                        Errno("unshare(CLONE_NEWNET)") +
                        "); run it as root or with CAP_SYS_ADMIN, as CI does");
        ::_exit(0);
    }
    if (std::string error = ConfigureLoopback(); !error.empty())
    {
        WriteRecord(fd, kFailure, __FILE__, __LINE__, "setting up the namespace: " + error);
        ::_exit(0);
    }
    ::testing::TestPartResultArray results;
    {
        ::testing::ScopedFakeTestPartResultReporter reporter(
            ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        try
        {
            body();
        }
        catch (const std::exception& e)
        {
            ADD_FAILURE() << "exception in the namespace: " << e.what();
        }
        catch (...)
        {
            ADD_FAILURE() << "unknown exception in the namespace";
        }
    }
    for (int i = 0; i < results.size(); ++i)
    {
        const auto& r = results.GetTestPartResult(i);
        WriteRecord(fd, r.skipped() ? kSkip : kFailure, r.file_name() ? r.file_name() : "",
                    r.line_number(), r.message());
    }
    std::fflush(nullptr);
    ::_exit(0);
}

} // namespace

NamespaceRun RunInNetworkNamespace(const std::function<void()>& body, int timeoutSeconds)
{
    NamespaceRun run;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
    {
        ADD_FAILURE() << Errno("pipe2");
        return run;
    }
    std::fflush(nullptr); // nothing buffered is written twice
    pid_t pid = ::fork();
    if (pid < 0)
    {
        ADD_FAILURE() << Errno("fork");
        ::close(fds[0]);
        ::close(fds[1]);
        return run;
    }
    if (pid == 0)
    {
        ::close(fds[0]);
        RunChild(fds[1], body);
    }
    ::close(fds[1]);

    std::string data;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    bool timedOut = false;
    for (;;)
    {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
        {
            timedOut = true;
            break;
        }
        pollfd pfd{fds[0], POLLIN, 0};
        int r = ::poll(&pfd, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            continue;
        char buf[4096];
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        data.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    if (timedOut)
        ADD_FAILURE() << "the namespace body did not finish within " << timeoutSeconds << " s";
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the namespace body ended abnormally (wait status " << status << ")";

    size_t p = 0;
    auto get32 = [&](uint32_t& v)
    {
        if (data.size() - p < 4)
            return false;
        std::memcpy(&v, data.data() + p, 4);
        p += 4;
        return true;
    };
    while (p < data.size())
    {
        char kind = data[p++];
        uint32_t line = 0, fileSize = 0, messageSize = 0;
        if (!get32(line) || !get32(fileSize) || data.size() - p < fileSize)
            break;
        std::string file = data.substr(p, fileSize);
        p += fileSize;
        if (!get32(messageSize) || data.size() - p < messageSize)
            break;
        std::string message = data.substr(p, messageSize);
        p += messageSize;
        if (kind == kSkipNamespace || kind == kSkip)
        {
            run.skipped = true;
            run.message = message;
        }
        else
            ADD_FAILURE_AT(file.c_str(), static_cast<int>(line)) << message;
    }
    return run;
}

} // namespace velgrin::test
