/*
 * Forks a server process on the first call, reads its port from a pipe and returns that stored
 * port on later calls. The process id is kept for an exit handler, which terminates the child and
 * waits for it.
 */
#include "http_service.h"

#if defined(CLIENT_HTTP_SERVER) && !defined(_WIN32)
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

pid_t servicePid;
int servicePort;

void StopHttpService() {
    if (servicePid > 0) {
        kill(servicePid, SIGTERM);
        waitpid(servicePid, nullptr, 0);
        servicePid = 0;
    }
}

}  // namespace

int StartHttpService() {
    if (servicePort)
        return servicePort;
    int in[2], out[2];
    if (pipe(in) || pipe(out))
        return 0;
    servicePid = fork();
    if (servicePid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        execlp(CLIENT_PYTHON, CLIENT_PYTHON, CLIENT_HTTP_SERVER, (char *)nullptr);
        _exit(127);
    }
    // With the parent's copy closed, a child that dies early ends the read loop and the port stays
    // 0.
    close(in[0]);
    close(out[1]);
    atexit(StopHttpService);
    // Its first line names the port; its standard input stays open so it runs until we go.
    char line[64] = {};
    int n = 0;
    while (n < (int)sizeof(line) - 1 && read(out[0], line + n, 1) == 1 && line[n] != '\n')
        n++;
    sscanf(line, "PORT %d", &servicePort);
    return servicePort;
}
#endif
