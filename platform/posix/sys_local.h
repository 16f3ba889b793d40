// Helpers shared by the files of the POSIX host layer.
#pragma once
#include <stddef.h>

void Sys_SleepMilliseconds(int msec);
// Engine paths use '\\'; the host wants '/'. False when the result does not fit.
bool Sys_HostPath(const char *path, char *out, size_t size);
