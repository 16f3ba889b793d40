// What the native tests may reach of the host layer beyond core/sys.h.
#pragma once

// Types a line into the console as if it came from stdin (echo, slash stripping).
void Sys_HostTypeLine(const char *line);
int Sys_HostConsoleLevel(void);
const char *Sys_HostConsoleStatus(void);

// Test seams. The clock: once driven it stands still but for Sys_HostAdvanceClock,
// and a positive Sys_Sleep advances it instead of sleeping, so pacing and time-outs
// test in milliseconds. Packets: a recorder takes every outgoing datagram instead of
// the sockets; a delivered one reaches the server or client as if a socket had it,
// from whatever address the test makes up.
struct NetAddress;
void Sys_HostDriveClock(int now);
void Sys_HostAdvanceClock(int msec);
void Sys_HostReleaseClock(void);
typedef void (*SysHostPacketRecorder)(const NetAddress *to, const void *data, int length);
void Sys_HostRecordPackets(SysHostPacketRecorder recorder);   // null: the sockets again
void Sys_HostDeliverPacket(const NetAddress *from, const void *data, int length);
