// What the native tests may reach of the host layer beyond core/sys.h.
#pragma once

// Types a line into the console as if it came from stdin (echo, slash stripping).
void Sys_HostTypeLine(const char *line);
int Sys_HostConsoleLevel(void);
const char *Sys_HostConsoleStatus(void);
