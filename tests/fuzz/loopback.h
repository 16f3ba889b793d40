// Sockets on 127.0.0.1 for the fuzz targets that play a peer of the engine (a proxy,
// a relay, a download service): bound to a free port, with the waits they need.
#pragma once

#include <stdint.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

inline struct sockaddr_in LoopbackAddress(int port) {
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons((uint16_t)port);
    return a;
}

// A socket of the type bound to a free loopback port (-1 when that fails).
inline int LoopbackSocket(int type) {
    int s = socket(AF_INET, type, 0);
    if (s < 0)
        return -1;
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
    struct sockaddr_in a = LoopbackAddress(0);
    if (bind(s, (struct sockaddr *)&a, sizeof(a)))
        return -1;
    return s;
}

inline int LoopbackPort(int s) {
    struct sockaddr_in a = {};
    socklen_t len = sizeof(a);
    getsockname(s, (struct sockaddr *)&a, &len);
    return ntohs(a.sin_port);
}

inline bool Readable(int s, int ms) {
    struct pollfd p = {s, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}
