// POSIX host layer: the system services the engine expects, for tests and headless runs.
#include <time.h>

int Sys_ElapsedMilliseconds(void) {
    static struct timespec base;
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (base.tv_sec == 0 && base.tv_nsec == 0)
        base = now;
    return (int)((now.tv_sec - base.tv_sec) * 1000 + (now.tv_nsec - base.tv_nsec) / 1000000);
}
