// What the native tests may reach of the host layer beyond core/sys.h.
#pragma once

// Test seams. The clock: once driven it stands still but for Sys_HostAdvanceClock,
// and a positive Sys_Sleep advances it instead of sleeping, so pacing and time-outs
// test in milliseconds.
void Sys_HostDriveClock(int now);
void Sys_HostAdvanceClock(int msec);
void Sys_HostReleaseClock(void);
