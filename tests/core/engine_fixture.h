// Test support: one engine start-up per test program (engine_fixture.cpp, with the
// whole engine), or the core helpers alone (core_fixture.cpp), and helpers that
// catch the core's errors and printed text.
#pragma once

#include <string>

#include "core/common_local.h"

// Starts the engine once (a small hunk, no client) and returns.
void StartEngine();
// Starts only the core helpers once (zones, cvars, commands; no hunk, no file
// system), for tests that link nothing above them. Not mixed with StartEngine.
void StartCoreHelpers();

// Runs fn with a recovery point of its own; true when a drop-kind error landed there.
// Forgets earlier errors first, so the storm rule does not carry between cases.
// With keepErrorHistory the storm rule sees the earlier errors.
bool RaisesDrop(void (*fn)(void *), void *arg, bool keepErrorHistory = false);

template <typename F>
bool RaisesDrop(F &&f, bool keepErrorHistory = false) {
    return RaisesDrop([](void *p) { (*static_cast<F *>(p))(); }, &f, keepErrorHistory);
}

// Zone use and hunk position, to check that a drop left the arenas as they were
// (com_errorMessage is emptied first: every error replaces its text).
struct ArenaState {
    HunkPosition hunk;
    int          mainZone, smallZone;
};
ArenaState TakeArenaState();
// Empty when both are the same, else what differs.
std::string ArenaDifference(const ArenaState &before, const ArenaState &after);

// Collects everything printed while it lives (through the redirect buffer).
class PrintCapture {
  public:
    PrintCapture();
    ~PrintCapture();
    std::string text();

  private:
    char buffer[16384];
};

// Tab in an edit field 40 characters wide holding line, the cursor at its end: the
// field afterwards; *printed (when given) gets what Tab listed.
EditField TabField(const char *line, std::string *printed = nullptr);
