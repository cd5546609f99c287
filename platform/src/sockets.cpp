/*
 * Gives BSD sockets the calling style of Winsock: functions return kSocketError or kInvalidSocket
 * and leave a Winsock code in a per-thread last error. Failures pass through Fail, with errno
 * translated by WsaErrorFromErrno where a system call failed. WsaStartup must come before
 * OpenSocket, which checks a process-wide startup count that WsaCleanup lowers. Sends and receives
 * restart after a signal, and WaitSocketReadable does so against a fixed deadline.
 */
#include "platform/sockets.h"

#include "platform/clock.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/uio.h>
#include <unistd.h>

namespace platform
{

namespace
{

// Per thread, as in Winsock, so one thread's failure does not hide another's. Successful calls
// leave the old value in place, so it means something only after a failure.
thread_local int t_lastError = 0;
std::atomic<int> g_startups{0};

int Fail(int wsaError)
{
    t_lastError = wsaError;
    return kSocketError;
}

int FailErrno()
{
    // Must run straight after the failed call, before anything else can change errno.
    return Fail(WsaErrorFromErrno(errno));
}

bool IsDatagramSocket(Socket s)
{
    int type = 0;
    socklen_t len = sizeof type;
    return ::getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &len) == 0 && type == SOCK_DGRAM;
}

// Winsock reports an ICMP port-unreachable on a UDP socket as a reset connection.
int FailTransfer(Socket s)
{
    // Saved first, because the getsockopt in IsDatagramSocket may overwrite errno.
    int e = errno;
    if (e == ECONNREFUSED && IsDatagramSocket(s))
        return Fail(kWsaEConnReset);
    return Fail(WsaErrorFromErrno(e));
}

const sockaddr* AsSockaddr(const sockaddr_in& a)
{
    return reinterpret_cast<const sockaddr*>(&a);
}

// Shared by ReceiveSocket and ReceiveFrom. It uses recvmsg because the returned msg_flags tell
// whether a datagram was cut short, which a plain recv would hide.
int Receive(Socket s, void* buffer, int length, sockaddr_in* from)
{
    if (length < 0)
        return Fail(kWsaEInval);
    iovec iov{buffer, static_cast<size_t>(length)};
    msghdr msg{};
    sockaddr_in source{};
    msg.msg_name = &source;
    msg.msg_namelen = sizeof source;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    ssize_t n;
    do
        n = ::recvmsg(s, &msg, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return FailTransfer(s);
    // Copied before the truncation check, so the caller learns the sender of an oversized datagram
    // too.
    if (from != nullptr)
        *from = source;
    // A 150-byte datagram read into 100 bytes leaves the first 100 in the buffer, yet the call
    // fails with kWsaEMsgSize; the other 50 are lost.
    if (msg.msg_flags & MSG_TRUNC)
        return Fail(kWsaEMsgSize);
    return static_cast<int>(n);
}

} // namespace

int WsaErrorFromErrno(int error)
{
    switch (error)
    {
    case 0:
        return 0;
    case EINTR:
        return kWsaEIntr;
    case EBADF:
    case ENOTSOCK:
        // Winsock calls a handle that is no socket WSAENOTSOCK.
        return kWsaENotSock;
    case EACCES:
    case EPERM:
        return kWsaEAccess;
    case EFAULT:
        return kWsaEFault;
    case EINVAL:
        return kWsaEInval;
    case EMFILE:
    case ENFILE:
        return kWsaEMFile;
    // On Linux both names usually share one value, and a duplicate case label would not compile,
    // hence the guard.
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
        return kWsaEWouldBlock;
    case EINPROGRESS:
        return kWsaEInProgress;
    case EALREADY:
        return kWsaEAlready;
    case EDESTADDRREQ:
        return kWsaEDestAddrReq;
    case EMSGSIZE:
        return kWsaEMsgSize;
    case EPROTOTYPE:
        return kWsaEProtoType;
    case ENOPROTOOPT:
        return kWsaENoProtoOpt;
    case EPROTONOSUPPORT:
        return kWsaEProtoNoSupport;
    case ESOCKTNOSUPPORT:
        return kWsaESocktNoSupport;
    case EOPNOTSUPP:
        return kWsaEOpNotSupp;
    case EPFNOSUPPORT:
        return kWsaEPfNoSupport;
    case EAFNOSUPPORT:
        return kWsaEAfNoSupport;
    case EADDRINUSE:
        return kWsaEAddrInUse;
    case EADDRNOTAVAIL:
        return kWsaEAddrNotAvail;
    case ENETDOWN:
        return kWsaENetDown;
    case ENETUNREACH:
        return kWsaENetUnreach;
    case ENETRESET:
        return kWsaENetReset;
    case ECONNABORTED:
        return kWsaEConnAborted;
    case ECONNRESET:
        return kWsaEConnReset;
    case ENOBUFS:
    case ENOMEM:
        return kWsaENoBufs;
    case EISCONN:
        return kWsaEIsConn;
    case ENOTCONN:
        return kWsaENotConn;
    case ESHUTDOWN:
    case EPIPE: // a send after shutdown
        return kWsaEShutdown;
    case ETIMEDOUT:
        return kWsaETimedOut;
    case ECONNREFUSED:
        return kWsaEConnRefused;
    case ELOOP:
        return kWsaELoop;
    case ENAMETOOLONG:
        return kWsaENameTooLong;
    case EHOSTDOWN:
        return kWsaEHostDown;
    case EHOSTUNREACH:
        return kWsaEHostUnreach;
    // An errno without a counterpart here passes through as its own number, so callers may see a
    // code outside the Winsock range.
    default:
        return error;
    }
}

int WsaGetLastError()
{
    return t_lastError;
}
void WsaSetLastError(int error)
{
    t_lastError = error;
}

int WsaStartup(uint16_t version)
{
    // The low byte is the major version: 0x0002 is accepted, 0x0200 is refused. The error is the
    // return value itself and the last error stays untouched, since Winsock has no last error
    // before startup.
    if ((version & 0xFF) == 0)
        return kWsaVerNotSupported;
    g_startups.fetch_add(1);
    return 0;
}

int WsaCleanup()
{
    int n = g_startups.load();
    // A plain decrement could drop below zero when two threads race. With a count of 1, one
    // exchange succeeds; the other fails, reloads n as 0 and reports kWsaNotInitialised.
    while (n > 0 && !g_startups.compare_exchange_weak(n, n - 1))
    {
    }
    if (n <= 0)
        return Fail(kWsaNotInitialised);
    return 0;
}

Socket OpenSocket(int family, int type, int protocol)
{
    if (g_startups.load() <= 0)
    {
        Fail(kWsaNotInitialised);
        return kInvalidSocket;
    }
    // Close-on-exec is set in the same call, leaving no moment in which a child started by another
    // thread could inherit the socket.
    Socket s = ::socket(family, type | SOCK_CLOEXEC, protocol);
    if (s < 0)
    {
        FailErrno();
        return kInvalidSocket;
    }
    return s;
}

int CloseSocket(Socket s)
{
    if (s < 0)
        return Fail(kWsaENotSock);
    // Linux releases the descriptor even when close reports EINTR; never retry.
    if (::close(s) != 0 && errno != EINTR)
        return FailErrno();
    return 0;
}

int SetSocketNonBlocking(Socket s, bool nonBlocking)
{
    // The current flags are read first so that only O_NONBLOCK changes.
    int flags = ::fcntl(s, F_GETFL);
    if (flags < 0)
        return FailErrno();
    flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    if (::fcntl(s, F_SETFL, flags) != 0)
        return FailErrno();
    return 0;
}

int SetSocketOption(Socket s, int level, int name, const void* value, int length)
{
    // A negative length would turn into a huge unsigned socklen_t in the cast below.
    if (length < 0)
        return Fail(kWsaEFault);
    if (::setsockopt(s, level, name, value, static_cast<socklen_t>(length)) != 0)
        return FailErrno();
    return 0;
}

// Unlike its neighbours, this returns the error code itself, not kSocketError, and also leaves it
// as the last error. The address must be dotted IPv4 text; names are not resolved.
int SetMulticastInterface(Socket s, const char* ipv4Address)
{
    in_addr local{};
    if (ipv4Address == nullptr || ::inet_pton(AF_INET, ipv4Address, &local) != 1)
    {
        Fail(kWsaEInval);
        return kWsaEInval;
    }
    if (SetSocketOption(s, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) == kSocketError)
        return WsaGetLastError();
    return 0;
}

int GetSocketOption(Socket s, int level, int name, void* value, int* length)
{
    // The length goes in as the buffer's capacity and comes out as the bytes written; on failure
    // it keeps its old value.
    if (length == nullptr || *length < 0)
        return Fail(kWsaEFault);
    socklen_t len = static_cast<socklen_t>(*length);
    if (::getsockopt(s, level, name, value, &len) != 0)
        return FailErrno();
    *length = static_cast<int>(len);
    return 0;
}

int BindSocket(Socket s, const sockaddr_in& address)
{
    if (::bind(s, AsSockaddr(address), sizeof address) != 0)
        return FailErrno();
    return 0;
}

int ConnectSocket(Socket s, const sockaddr_in& address)
{
    if (::connect(s, AsSockaddr(address), sizeof address) == 0)
        return 0;
    // A non-blocking connect that has begun is Winsock's would-block.
    if (errno == EINPROGRESS)
        return Fail(kWsaEWouldBlock);
    return FailErrno();
}

int GetSocketName(Socket s, sockaddr_in* address)
{
    if (address == nullptr)
        return Fail(kWsaEFault);
    socklen_t len = sizeof *address;
    if (::getsockname(s, reinterpret_cast<sockaddr*>(address), &len) != 0)
        return FailErrno();
    return 0;
}

int SendSocket(Socket s, const void* data, int length)
{
    if (length < 0)
        return Fail(kWsaEInval);
    ssize_t n;
    // MSG_NOSIGNAL makes a send on a broken stream fail with EPIPE instead of raising SIGPIPE,
    // which would by default end the process. On a stream the result may be less than length, and
    // the caller must send the rest.
    do
        n = ::send(s, data, static_cast<size_t>(length), MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return FailTransfer(s);
    return static_cast<int>(n);
}

int SendTo(Socket s, const void* data, int length, const sockaddr_in& to)
{
    if (length < 0)
        return Fail(kWsaEInval);
    ssize_t n;
    do
        n = ::sendto(s, data, static_cast<size_t>(length), MSG_NOSIGNAL, AsSockaddr(to), sizeof to);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        return FailTransfer(s);
    return static_cast<int>(n);
}

int ReceiveSocket(Socket s, void* buffer, int length)
{
    return Receive(s, buffer, length, nullptr);
}

int ReceiveFrom(Socket s, void* buffer, int length, sockaddr_in* from)
{
    return Receive(s, buffer, length, from);
}

// Returns 1 when readable, 0 on timeout and kSocketError on failure.
int WaitSocketReadable(Socket s, long seconds, long microseconds)
{
    if (seconds < 0 || microseconds < 0)
        return Fail(kWsaEInval);
    // Fixed once, so repeated signals cannot stretch the wait: 1 s and 500000 µs always end 1.5 s
    // after entry.
    const int64_t deadline = MonotonicNanoseconds() +
                             static_cast<int64_t>(seconds) * 1'000'000'000 +
                             static_cast<int64_t>(microseconds) * 1'000;
    for (;;)
    {
        // ppoll rejects a negative time, so a passed deadline becomes 0, which still checks the
        // socket once.
        int64_t left = deadline - MonotonicNanoseconds();
        if (left < 0)
            left = 0;
        timespec ts{static_cast<time_t>(left / 1'000'000'000),
                    static_cast<long>(left % 1'000'000'000)};
        pollfd pfd{s, POLLIN, 0};
        int r = ::ppoll(&pfd, 1, &ts, nullptr);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return FailErrno();
        if (r == 0)
            return 0;
        // ppoll reports a closed descriptor through revents with a positive result, not as a
        // failure.
        if (pfd.revents & POLLNVAL)
            return Fail(kWsaENotSock);
        // Errors and hang-ups count as readable, as select reports them: the next
        // receive answers the error.
        return 1;
    }
}

} // namespace platform
