/*
 * Runs test bodies in network namespaces of their own and builds veth links for them.
 * RunInNetworkNamespace forks, because unshare changes the calling process for good; RunChild sets
 * up loopback, runs the body, and sends its test results as records through a pipe, which the
 * parent replays as its own failures or as a skip. The mount helpers and AddVethAdapter change the
 * namespace of the process that calls them, so they belong inside such a body. PeerNamespace forks
 * a second process that holds the far end of a veth pair until Stop closes its control pipe.
 */
#include "support/network_namespace.h"

#include "support/child_process.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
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

// write may take only part of the data, so the loop goes on from where it stopped. An error ends
// it silently; the reader then sees a short stream.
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

// The layout is kind (1 byte), line (4), file size (4), file, message size (4), message. File
// "a.cc" with message "no" makes 1 + 4 + 4 + 4 + 4 + 2 = 19 bytes. The integers are in host byte
// order, which works because both ends are the same program; the parsing in RunInNetworkNamespace
// must change together with this.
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

// To be called right after the failing call, before another one can overwrite errno.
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
        // The flags were read first so that those already set survive the write. The interface has
        // to be up before the route below can be added to it.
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
        // EEXIST means that the route is there already, which is just as good.
        if (::ioctl(fd, SIOCADDRT, &rt) != 0 && errno != EEXIST)
            error = Errno("SIOCADDRT 224.0.0.0/4 dev lo");
    }
    ::close(fd);
    return error;
}

// Leaves by _exit on each path: an ordinary exit would run the exit handlers and static
// destructors copied from the test process. The exit code is 0 even after failures, since those
// travel as records; another code tells the parent that the body broke down.
[[noreturn]] void RunChild(int fd, const std::function<void()>& body)
{
    if (::unshare(CLONE_NEWNET) != 0)
    {
        // Missing permission becomes a skip and not a failure, so the tests can still be run by an
        // ordinary user.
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
        // The handlers lie inside the reporter's scope, so their ADD_FAILURE lands in results with
        // the rest. An exception that escaped would unwind into the copied test runner.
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
    // _exit does not flush stdio, so what the body printed would be lost without this.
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

    // The parent has closed its write end, so read reports the end of the stream once the child's
    // copy is gone too. Reading comes before waitpid because a child with more records than the
    // pipe holds blocks until someone reads.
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
        // A poll that timed out goes round once more, and the deadline check at the top then sets
        // timedOut.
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
    // Without the kill, waitpid below would block for as long as the body hangs.
    if (timedOut)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR)
    {
    }
    // Checked first, because the status of a killed child would otherwise be reported as an
    // abnormal end as well.
    if (timedOut)
        ADD_FAILURE() << "the namespace body did not finish within " << timeoutSeconds << " s";
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        ADD_FAILURE() << "the namespace body ended abnormally (wait status " << status << ")";

    size_t p = 0;
    auto get32 = [&](uint32_t& v)
    {
        // p never passes data.size(), so the subtraction cannot wrap. Comparing with the bytes
        // left, here and below, also avoids adding an untested size to p.
        if (data.size() - p < 4)
            return false;
        std::memcpy(&v, data.data() + p, 4);
        p += 4;
        return true;
    };
    // A child that died while writing leaves a cut-off last record; parsing stops there and the
    // complete ones before it still count.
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
            // The skip is only handed back, so the caller has to act on it. With several skip
            // records the last message stays.
            run.skipped = true;
            run.message = message;
        }
        else
            ADD_FAILURE_AT(file.c_str(), static_cast<int>(line)) << message;
    }
    return run;
}

// Looks at fixed places and not at PATH; empty when none of them has the program.
std::string IpProgram()
{
    for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"})
    {
        if (std::filesystem::exists(path))
            return path;
    }
    return {};
}

// The new mount namespace starts as a copy whose mounts may still be shared with the old one.
// Making them private, recursively from the root, keeps later mounts from spreading back to the
// system.
std::string UsePrivateMounts()
{
    if (::unshare(CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Errno("a mount namespace of the body's own");
    return {};
}

// A sysfs shows the network devices of the namespace it was mounted from, so this has to come
// after the move to the new network namespace; the inherited /sys would still list the old
// devices.
std::string MountOwnSysfs()
{
    if (std::string why = UsePrivateMounts(); !why.empty())
        return why;
    if (::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
        return Errno("a sysfs of the namespace's own");
    return {};
}

// A bind mount needs an existing target, so path must name a file that is already there. The file
// itself is not changed: processes in this mount namespace see the contents in its place.
std::string OverlayFile(const std::string& path, const std::string& contents)
{
    if (std::string why = UsePrivateMounts(); !why.empty())
        return why;
    char name[] = "/tmp/velgrin-overlay-XXXXXX";
    const int fd = ::mkstemp(name);
    if (fd < 0)
        return Errno("mkstemp");
    WriteAll(fd, contents.data(), contents.size());
    ::close(fd);
    std::string error;
    if (::mount(name, path.c_str(), nullptr, MS_BIND, nullptr) != 0)
        error = Errno(("a bind mount over " + path).c_str());
    // The mount keeps the file's contents; its name is not needed any more.
    ::unlink(name);
    return error;
}

namespace
{

// Runs ip with each argument list in turn; empty, or the one that failed.
std::string RunIp(const std::vector<std::vector<std::string>>& steps)
{
    const std::string ip = IpProgram();
    if (ip.empty())
        return "no ip program (iproute2)";
    for (const auto& step : steps)
    {
        std::vector<std::string> argv{ip};
        argv.insert(argv.end(), step.begin(), step.end());
        // The first failing step ends the run, and the steps before it stay in effect. A failing
        // {"link", "set", "lo", "up"} gives "'ip link set lo up' failed".
        if (RunProgram(argv) != 0)
        {
            std::string text = "ip";
            for (const auto& a : step)
                text += " " + a;
            return "'" + text + "' failed";
        }
    }
    return {};
}

// False at the end of the stream as well as on an error, which is how each side of PeerNamespace
// notices that the other is gone.
bool ReadByte(int fd, char* byte)
{
    for (;;)
    {
        ssize_t n = ::read(fd, byte, 1);
        if (n < 0 && errno == EINTR)
            continue;
        return n == 1;
    }
}

} // namespace

// Both ends stay in the caller's namespace. The peer is set up too because a veth end has no
// carrier while its partner is down.
std::string AddVethAdapter(const std::string& name, const std::string& peerName,
                           const std::string& address)
{
    return RunIp({
        {"link", "add", name, "type", "veth", "peer", "name", peerName},
        {"addr", "add", address, "dev", name},
        {"link", "set", name, "up"},
        {"link", "set", peerName, "up"},
    });
}

PeerNamespace::~PeerNamespace()
{
    Stop();
}

void PeerNamespace::Stop()
{
    // Closing the pipe is the signal to leave: the holder's read ends and it exits. Waiting before
    // the close would block for good. Both members are reset, so a second call, such as the
    // destructor's, does nothing.
    if (m_Control >= 0)
        ::close(m_Control);
    m_Control = -1;
    if (m_Pid > 0)
    {
        int status = 0;
        while (::waitpid(m_Pid, &status, 0) < 0 && errno == EINTR)
        {
        }
    }
    m_Pid = -1;
}

// The two processes take turns. The holder sends 'u' once it has its own namespace; the test
// creates the pair, moves one end over and sends 'g'; the holder configures that end and sends
// 'k'. An 'x' or a closed pipe at either wait makes Start fail. On success the holder stays until
// Stop.
std::string PeerNamespace::Start(const VethLink& link)
{
    if (m_Pid > 0)
        return "the peer namespace runs already";
    if (IpProgram().empty())
        return "no ip program (iproute2)";
    int toPeer[2];
    int fromPeer[2];
    if (::pipe2(toPeer, O_CLOEXEC) != 0)
        return Errno("pipe2");
    if (::pipe2(fromPeer, O_CLOEXEC) != 0)
    {
        ::close(toPeer[0]);
        ::close(toPeer[1]);
        return Errno("pipe2");
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0)
    {
        for (int fd : {toPeer[0], toPeer[1], fromPeer[0], fromPeer[1]})
            ::close(fd);
        return Errno("fork");
    }
    if (pid == 0)
    {
        // The holder: a namespace of its own, its end configured once the pair is there, then
        // nothing until the test lets it go.
        ::close(toPeer[1]);
        ::close(fromPeer[0]);
        char result = ::unshare(CLONE_NEWNET) == 0 ? 'u' : 'x';
        WriteAll(fromPeer[1], &result, 1);
        char go = 0;
        if (result == 'u' && ReadByte(toPeer[0], &go))
        {
            std::vector<std::vector<std::string>> steps = {{"link", "set", "lo", "up"}};
            if (!link.peerAddress.empty())
                steps.push_back({"addr", "add", link.peerAddress, "dev", link.peerName});
            steps.push_back({"link", "set", link.peerName, "up"});
            const std::string error = RunIp(steps);
            result = error.empty() ? 'k' : 'x';
            WriteAll(fromPeer[1], &result, 1);
            // The holder has closed its own copy of the write end, so this read ends when the test
            // closes m_Control or dies.
            while (ReadByte(toPeer[0], &go))
            {
            }
        }
        ::_exit(0);
    }
    ::close(toPeer[0]);
    ::close(fromPeer[1]);
    // Stored before the first step that can fail, so that Stop, called by fail, can release the
    // holder and reap it.
    m_Pid = pid;
    m_Control = toPeer[1];
    auto fail = [&](const std::string& why)
    {
        ::close(fromPeer[0]);
        Stop();
        return why;
    };
    char state = 0;
    if (!ReadByte(fromPeer[0], &state) || state != 'u')
        return fail("the peer may not have a network namespace of its own");

    // The place of "address" decides whose it is: before "type" it belongs to the local end, after
    // the peer's name to the peer.
    std::vector<std::string> add = {"link", "add", link.localName};
    if (!link.localHardware.empty())
        add.insert(add.end(), {"address", link.localHardware});
    add.insert(add.end(), {"type", "veth", "peer", "name", link.peerName});
    if (!link.peerHardware.empty())
        add.insert(add.end(), {"address", link.peerHardware});
    // The pid names the target namespace, so the move has to wait for the 'u'; before it, the
    // holder would still be in the test's own namespace. The peer's IP address is left to the
    // holder because an interface loses its addresses when it changes namespace.
    std::vector<std::vector<std::string>> steps = {
        add, {"link", "set", link.peerName, "netns", std::to_string(pid)}};
    if (!link.localAddress.empty())
        steps.push_back({"addr", "add", link.localAddress, "dev", link.localName});
    steps.push_back({"link", "set", link.localName, "up"});
    if (std::string error = RunIp(steps); !error.empty())
        return fail(error);
    const char go = 'g';
    WriteAll(m_Control, &go, 1);
    if (!ReadByte(fromPeer[0], &state) || state != 'k')
        return fail("the peer's end of the pair could not be configured");
    ::close(fromPeer[0]);
    return {};
}

} // namespace velgrin::test
