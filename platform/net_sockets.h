// The socket API seam: Winsock on Windows, BSD sockets elsewhere. The network
// layer includes only this header for sockets; every platform difference it
// needs (handles, errors and their names, non-blocking mode, select, sleeping,
// multicast option names) is settled here.
#pragma once

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// Gives the network layer one set of socket calls, chosen at compile time from a Winsock half and
// a POSIX half that declare the same names and signatures. NetSock_Startup has to succeed before
// the other calls, which Winsock demands and the POSIX half meets with a no-op. After a failed
// call, NetSock_LastError turns the platform's code into a NetSockError to branch on, while
// NetSock_ErrorName gives text for the raw code. The helpers at the end share a signature and
// split only where the two APIs differ.
typedef SOCKET NetSocket;
typedef int NetSockLen;
// SOCKET is unsigned, so a failed handle is found by comparing with this value, not by testing for
// less than zero.
constexpr NetSocket NETSOCK_INVALID = INVALID_SOCKET;
#else
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>
typedef int NetSocket;
typedef socklen_t NetSockLen;
constexpr NetSocket NETSOCK_INVALID = -1;
#endif

// Error classes the network layer reacts to, whatever the platform's codes.
enum NetSockError {
    NETSOCK_OK,
    NETSOCK_WOULDBLOCK,
    NETSOCK_CONNRESET,        // ICMP unreachable reported on a datagram socket
    NETSOCK_ADDRNOTAVAIL,
    NETSOCK_AFNOSUPPORT,
    NETSOCK_MSGSIZE,          // a datagram longer than the receive buffer
    NETSOCK_OTHER,
};

#ifdef _WIN32
// Asks for Winsock 2.0. Winsock counts successful start-ups, so each one needs its own
// NetSock_Cleanup.
inline int  NetSock_Startup(void) { WSADATA d; return WSAStartup(MAKEWORD(2, 0), &d); }   // 0 done
inline void NetSock_Cleanup(void) { WSACleanup(); }
inline void NetSock_Close(NetSocket s) { closesocket(s); }
inline int  NetSock_LastErrorCode(void) { return WSAGetLastError(); }
// A non-zero value for FIONBIO turns blocking off; a receive with nothing queued then fails with a
// code classified as NETSOCK_WOULDBLOCK.
inline bool NetSock_SetNonBlocking(NetSocket s) { u_long on = 1; return ioctlsocket(s, FIONBIO, &on) != SOCKET_ERROR; }
inline void NetSock_SleepMilliseconds(int ms) { Sleep(DWORD(ms > 0 ? ms : 0)); }
inline const char *NetSock_GaiError(int code) { return gai_strerrorA(code); }
inline NetSockError NetSock_Classify(int code) {
    switch (code) {
    case 0: return NETSOCK_OK;
    case WSAEWOULDBLOCK: return NETSOCK_WOULDBLOCK;
    case WSAECONNRESET: return NETSOCK_CONNRESET;
    case WSAEADDRNOTAVAIL: return NETSOCK_ADDRNOTAVAIL;
    case WSAEAFNOSUPPORT: return NETSOCK_AFNOSUPPORT;
    case WSAEMSGSIZE: return NETSOCK_MSGSIZE;
    // WSAECONNREFUSED ends up here, whereas the POSIX half counts a refusal as NETSOCK_CONNRESET.
    default: return NETSOCK_OTHER;
    }
}
// Keeps this platform's column and drops the other, so a row may name constants that the
// platform's headers lack.
#define NETSOCK_CODE(name, wsa, posix) { wsa, name }
#else
inline int  NetSock_Startup(void) { return 0; }
inline void NetSock_Cleanup(void) {}
inline void NetSock_Close(NetSocket s) { close(s); }
// Read this directly after the failed call, because a later library call may change errno.
inline int  NetSock_LastErrorCode(void) { return errno; }
inline bool NetSock_SetNonBlocking(NetSocket s) { int on = 1; return ioctl(s, FIONBIO, &on) != -1; }
inline void NetSock_SleepMilliseconds(int ms) {
    // 1500 ms becomes 1 s and 500000000 ns; nanosleep rejects a nanosecond part of a full second
    // or more.
    struct timespec t = { ms / 1000, long(ms % 1000) * 1000000L };
    if (ms > 0)
        nanosleep(&t, nullptr);
}
inline const char *NetSock_GaiError(int code) { return gai_strerror(code); }
inline NetSockError NetSock_Classify(int code) {
    if (code == 0)
        return NETSOCK_OK;
    // Tests rather than a switch: where both names are the same number, as on Linux, two case
    // labels would not compile.
    if (code == EAGAIN || code == EWOULDBLOCK)
        return NETSOCK_WOULDBLOCK;
    // Linux reports an ICMP unreachable on an unconnected datagram socket as refused.
    if (code == ECONNRESET || code == ECONNREFUSED)
        return NETSOCK_CONNRESET;
    if (code == EADDRNOTAVAIL)
        return NETSOCK_ADDRNOTAVAIL;
    if (code == EAFNOSUPPORT)
        return NETSOCK_AFNOSUPPORT;
    if (code == EMSGSIZE)
        return NETSOCK_MSGSIZE;
    return NETSOCK_OTHER;
}
#define NETSOCK_CODE(name, wsa, posix) { posix, name }
#ifndef IPV6_JOIN_GROUP
// The same option under its older name, for headers that define only that one.
#define IPV6_JOIN_GROUP IPV6_ADD_MEMBERSHIP
#endif
#ifndef IPV6_LEAVE_GROUP
#define IPV6_LEAVE_GROUP IPV6_DROP_MEMBERSHIP
#endif
#endif

inline NetSockError NetSock_LastError(void) { return NetSock_Classify(NetSock_LastErrorCode()); }

// Symbolic names of socket errors, spelled as Winsock names them on every platform.
inline const char *NetSock_ErrorName(int code) {
    struct Name { int code; const char *name; };
    static const Name names[] = {
        NETSOCK_CODE("WSAEINTR", WSAEINTR, EINTR),
        NETSOCK_CODE("WSAEBADF", WSAEBADF, EBADF),
        NETSOCK_CODE("WSAEACCES", WSAEACCES, EACCES),
        NETSOCK_CODE("WSAEFAULT", WSAEFAULT, EFAULT),
        NETSOCK_CODE("WSAEINVAL", WSAEINVAL, EINVAL),
        NETSOCK_CODE("WSAEMFILE", WSAEMFILE, EMFILE),
        NETSOCK_CODE("WSAEWOULDBLOCK", WSAEWOULDBLOCK, EWOULDBLOCK),
        NETSOCK_CODE("WSAEINPROGRESS", WSAEINPROGRESS, EINPROGRESS),
        NETSOCK_CODE("WSAEALREADY", WSAEALREADY, EALREADY),
        NETSOCK_CODE("WSAENOTSOCK", WSAENOTSOCK, ENOTSOCK),
        NETSOCK_CODE("WSAEDESTADDRREQ", WSAEDESTADDRREQ, EDESTADDRREQ),
        NETSOCK_CODE("WSAEMSGSIZE", WSAEMSGSIZE, EMSGSIZE),
        NETSOCK_CODE("WSAEPROTOTYPE", WSAEPROTOTYPE, EPROTOTYPE),
        NETSOCK_CODE("WSAENOPROTOOPT", WSAENOPROTOOPT, ENOPROTOOPT),
        NETSOCK_CODE("WSAEPROTONOSUPPORT", WSAEPROTONOSUPPORT, EPROTONOSUPPORT),
        NETSOCK_CODE("WSAEOPNOTSUPP", WSAEOPNOTSUPP, EOPNOTSUPP),
        NETSOCK_CODE("WSAEAFNOSUPPORT", WSAEAFNOSUPPORT, EAFNOSUPPORT),
        NETSOCK_CODE("WSAEADDRINUSE", WSAEADDRINUSE, EADDRINUSE),
        NETSOCK_CODE("WSAEADDRNOTAVAIL", WSAEADDRNOTAVAIL, EADDRNOTAVAIL),
        NETSOCK_CODE("WSAENETDOWN", WSAENETDOWN, ENETDOWN),
        NETSOCK_CODE("WSAENETUNREACH", WSAENETUNREACH, ENETUNREACH),
        NETSOCK_CODE("WSAENETRESET", WSAENETRESET, ENETRESET),
        NETSOCK_CODE("WSAECONNABORTED", WSAECONNABORTED, ECONNABORTED),
        NETSOCK_CODE("WSAECONNRESET", WSAECONNRESET, ECONNRESET),
        NETSOCK_CODE("WSAENOBUFS", WSAENOBUFS, ENOBUFS),
        NETSOCK_CODE("WSAEISCONN", WSAEISCONN, EISCONN),
        NETSOCK_CODE("WSAENOTCONN", WSAENOTCONN, ENOTCONN),
        NETSOCK_CODE("WSAETIMEDOUT", WSAETIMEDOUT, ETIMEDOUT),
        NETSOCK_CODE("WSAECONNREFUSED", WSAECONNREFUSED, ECONNREFUSED),
        NETSOCK_CODE("WSAEHOSTUNREACH", WSAEHOSTUNREACH, EHOSTUNREACH),
#ifdef _WIN32
        NETSOCK_CODE("WSASYSNOTREADY", WSASYSNOTREADY, 0),
        NETSOCK_CODE("WSAVERNOTSUPPORTED", WSAVERNOTSUPPORTED, 0),
        NETSOCK_CODE("WSANOTINITIALISED", WSANOTINITIALISED, 0),
        NETSOCK_CODE("WSAHOST_NOT_FOUND", WSAHOST_NOT_FOUND, 0),
        NETSOCK_CODE("WSATRY_AGAIN", WSATRY_AGAIN, 0),
        NETSOCK_CODE("WSANO_RECOVERY", WSANO_RECOVERY, 0),
        NETSOCK_CODE("WSANO_DATA", WSANO_DATA, 0),
#endif
    };
    // A linear search in which the first match wins. Code 0 is ruled out, so zero and codes absent
    // from the table both give "NO ERROR"; that text alone does not prove success.
    for (const Name &n : names)
        if (n.code == code && code != 0)
            return n.name;
    return "NO ERROR";
}

// select over a set of sockets; the first argument only matters to BSD sockets.
inline int NetSock_Select(NetSocket highest, fd_set *readSet, int microseconds) {
    struct timeval tv;
    // select wants whole seconds plus a rest below one million: 1500000 microseconds become 1 s
    // and 500000.
    tv.tv_sec = microseconds / 1000000;
    tv.tv_usec = microseconds % 1000000;
#ifdef _WIN32
    (void)highest;
    // Winsock ignores the count, since its fd_set is a list of handles.
    return select(0, readSet, nullptr, nullptr, &tv);
#else
    // BSD select takes a count, one above the highest descriptor: for sockets 5 and 9 it is 10. On
    // return readSet holds just the ready sockets, so refill it before the next call.
    return select(highest + 1, readSet, nullptr, nullptr, &tv);
#endif
}

// Bounds the blocking receives of a handshake, so a silent proxy cannot stall start-up.
inline void NetSock_SetReceiveTimeout(NetSocket s, int milliseconds) {
#ifdef _WIN32
    // Winsock reads this option as a DWORD of milliseconds, not as a timeval.
    DWORD ms = DWORD(milliseconds);
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char *>(&ms), sizeof(ms));
#else
    // 2500 ms becomes 2 s and 500000 microseconds. Zero means no timeout, so the receive would
    // block without limit.
    struct timeval tv = { milliseconds / 1000, (milliseconds % 1000) * 1000 };
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
#endif
}
