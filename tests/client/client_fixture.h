// Support for the client tests: one non-dedicated engine per test program, started
// with the recording renderer and the test UI module (bytecode, or the native library
// when the program is built with CLIENT_NATIVE_UI), and helpers that drive frames,
// key events and commands.
#pragma once

#include <string>
#include <vector>

#include "client/cl_local.h"
#include "core/engine_fixture.h"
#include "recording_renderer.h"

// Starts the engine once; what it printed to the console while starting.
const std::string &StartClient();
// The installation's base folder and the game folder the client writes into.
std::string BaseDir();
// Runs one command now; what it printed (through the redirect, not the console).
std::string Command(const std::string &text, bool *dropped = nullptr);
// Runs client frames of msec each and then the command buffer.
void Frames(int count, int msec = 8);
// Key events through the event queue, as the platform sends them.
void Press(int key);
void Release(int key);
void Tap(int key);
void Type(const std::string &text);
// The console text through "condump": its rows, newest last.
std::vector<std::string> ConsoleRows();
// Back to a disconnected client with no key catcher, the console closed and the
// recording renderer at the given size (the renderer is restarted when it changes).
void ResetClient(int width = 1024, int height = 768);
// Index of the first line at or after from that starts with prefix, or -1.
int FindLine(const std::vector<std::string> &lines, const std::string &prefix, int from = 0);
