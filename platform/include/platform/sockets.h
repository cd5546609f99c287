#pragma once
// BSD sockets behind the Winsock 2 calling conventions the callers were written for: calls
// answer kSocketError (or kInvalidSocket) on failure and leave a Winsock error number for
// WsaGetLastError, which is what the callers log and compare.
#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

namespace platform
{

using Socket = int;
constexpr Socket kInvalidSocket = -1;
constexpr int kSocketError = -1;

// The Winsock error numbers the shim reports.
constexpr int kWsaEIntr = 10004;
constexpr int kWsaEBadF = 10009;
constexpr int kWsaEAccess = 10013;
constexpr int kWsaEFault = 10014;
constexpr int kWsaEInval = 10022;
constexpr int kWsaEMFile = 10024;
constexpr int kWsaEWouldBlock = 10035;
constexpr int kWsaEInProgress = 10036;
constexpr int kWsaEAlready = 10037;
constexpr int kWsaENotSock = 10038;
constexpr int kWsaEDestAddrReq = 10039;
constexpr int kWsaEMsgSize = 10040;
constexpr int kWsaEProtoType = 10041;
constexpr int kWsaENoProtoOpt = 10042;
constexpr int kWsaEProtoNoSupport = 10043;
constexpr int kWsaESocktNoSupport = 10044;
constexpr int kWsaEOpNotSupp = 10045;
constexpr int kWsaEPfNoSupport = 10046;
constexpr int kWsaEAfNoSupport = 10047;
constexpr int kWsaEAddrInUse = 10048;
constexpr int kWsaEAddrNotAvail = 10049;
constexpr int kWsaENetDown = 10050;
constexpr int kWsaENetUnreach = 10051;
constexpr int kWsaENetReset = 10052;
constexpr int kWsaEConnAborted = 10053;
constexpr int kWsaEConnReset = 10054;
constexpr int kWsaENoBufs = 10055;
constexpr int kWsaEIsConn = 10056;
constexpr int kWsaENotConn = 10057;
constexpr int kWsaEShutdown = 10058;
constexpr int kWsaETimedOut = 10060;
constexpr int kWsaEConnRefused = 10061;
constexpr int kWsaELoop = 10062;
constexpr int kWsaENameTooLong = 10063;
constexpr int kWsaEHostDown = 10064;
constexpr int kWsaEHostUnreach = 10065;
constexpr int kWsaVerNotSupported = 10092;
constexpr int kWsaNotInitialised = 10093;
// Host-name resolution.
constexpr int kWsaHostNotFound = 11001; // no such host: the name is known to be unknown
constexpr int kWsaTryAgain = 11002;     // no answer from a name server; may succeed later
constexpr int kWsaNoRecovery = 11003;   // the resolver failed for good
constexpr int kWsaNoData = 11004;       // the name exists but has no IPv4 address

// The Winsock number for an errno value. Values without a Winsock counterpart pass through
// unchanged, so that nothing is reported as success.
int WsaErrorFromErrno(int error);

// The error of the calling thread's last failed call, as WSAGetLastError answers it.
int WsaGetLastError();
void WsaSetLastError(int error);

// Start-up and clean-up are counted as Winsock counts them. Start-up answers 0, or
// kWsaVerNotSupported for a version below 1.0 (low byte major, high byte minor, as
// MAKEWORD builds it); clean-up answers 0, or kSocketError with kWsaNotInitialised when
// every start-up has already been cleaned up.
int WsaStartup(uint16_t version);
int WsaCleanup();

// A socket opened before any start-up fails with kWsaNotInitialised, as on Winsock.
// Sockets are close-on-exec.
Socket OpenSocket(int family, int type, int protocol);
int CloseSocket(Socket s);

// ioctlsocket(FIONBIO).
int SetSocketNonBlocking(Socket s, bool nonBlocking);

int SetSocketOption(Socket s, int level, int name, const void* value, int length);
int GetSocketOption(Socket s, int level, int name, void* value, int* length);
int BindSocket(Socket s, const sockaddr_in& address);
int ConnectSocket(Socket s, const sockaddr_in& address);
int GetSocketName(Socket s, sockaddr_in* address);

// Sends the socket's multicast datagrams out of the adapter whose IPv4 address is
// `ipv4Address` (dotted text). 0, or the Winsock error: kWsaEInval for text that is no IPv4
// address, else what setsockopt failed with (also left for WsaGetLastError).
int SetMulticastInterface(Socket s, const char* ipv4Address);

// Byte counts or kSocketError. A datagram longer than the buffer fills the buffer and
// fails with kWsaEMsgSize, and an ICMP port-unreachable reported on a datagram socket
// fails with kWsaEConnReset, as Winsock reports both. Sends never raise SIGPIPE.
int SendSocket(Socket s, const void* data, int length);
int SendTo(Socket s, const void* data, int length, const sockaddr_in& to);
int ReceiveSocket(Socket s, void* buffer, int length);
int ReceiveFrom(Socket s, void* buffer, int length, sockaddr_in* from);

// select() on one socket for reading: 1 when readable, 0 when the time ran out,
// kSocketError on failure. A signal does not cut the wait short.
int WaitSocketReadable(Socket s, long seconds, long microseconds);

} // namespace platform
