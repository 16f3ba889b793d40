// Support for the server tests: one engine per test program with the generated maps
// and the test game module installed where the server looks, level start and stop in
// each module form, and printed text captured around commands.
#pragma once

#include <string>

#include "core/engine_fixture.h"
#include "server/sv_local.h"

// Starts the engine once and installs maps/srvtest.bsp, maps/slabs.bsp, vm/yagame.yvm
// and the native library in the game folder.
void ServerTestStart();
// The test maps, installed again (a game module may write over any of them).
void ServerTestInstallMaps();

// Runs one console command now; its printed text. dropped (when given) tells whether it
// ended in a drop-kind error.
std::string Command(const std::string &text, bool *dropped = nullptr);

// "map srvtest" with the module in this form; the printed text.
std::string StartLevel(VmMode mode, const char *command = "map");
void StopLevel();

// Runs server frames of the given length; the printed text.
std::string Frames(int msec, int count = 1);

// Zone use: the main zone's bytes and both zones' block counts (the small zone's bytes
// vary with where its short strings land, since small remainders stay in their block).
std::string ZoneUsed();

const char *ModeName(VmMode mode);

// Index of the line equal to text (after a trailing "\n" is dropped), or -1.
int LineIndex(const std::string &output, const std::string &line, int from = 0);

// Packets: a recorder takes every outgoing datagram instead of the sockets (null:
// the sockets again); a delivered one reaches the server or client as if a socket
// had it, from whatever address the test makes up.
typedef void (*SysHostPacketRecorder)(const NetAddress *to, const void *data, int length);
void Sys_HostRecordPackets(SysHostPacketRecorder recorder);
void Sys_HostDeliverPacket(const NetAddress *from, const void *data, int length);
