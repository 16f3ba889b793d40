// Test seams of the POSIX host layer.
#pragma once

// The clock: once driven it stands still but for Sys_HostAdvanceClock, and a
// positive Sys_Sleep advances it instead of sleeping, so pacing tests in milliseconds.
void Sys_HostDriveClock(int now);
void Sys_HostAdvanceClock(int msec);
void Sys_HostReleaseClock(void);
