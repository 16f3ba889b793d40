// Test support for sound: one engine start-up with the WAV fixtures of
// sound_fixture.cpp (written by tools/mkwav.py into the installation), a fake
// engine clock, the virtual device under a script, and a session that starts
// and stops the sound system around a test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine_fixture.h"
#include "core/sys.h"
#include "platform/posix/snd_virtual.h"
#include "sound/snd_local.h"

namespace sndtest {

extern int clockMsec;   // what the sound system reads as the engine clock

void Start();                          // engine, fixtures, scripted device; once
std::string GameFolder();              // the installation's basek4 folder
void WriteWavs(const std::string &json);   // a mkwav.py batch into GameFolder()
std::string RunPython(const std::string &code);   // its standard output

// Starts sound at a rate (the s_khz value) with registration done, the window
// active and nothing muted, and shuts it down at the end.
struct Session {
    explicit Session(const char *khz = "22", bool beginRegistration = true);
    ~Session();
};

// Moves the scripted play cursor by frames and the clock by msec, then one update.
void Step(int frames, int msec);
// The played stream of the device, left and right interleaved.
std::vector<short> Played();

// Capture hook: every block handed to AVI capture, in order.
struct CaptureLog {
    std::vector<int> blockFrames;
    std::vector<short> samples;
};
extern CaptureLog capture;
extern bool capturing;

// Sample i of a registered sound (walks its chunk chain), and its chunk count.
int SfxSample(SoundHandle h, int i);
int SfxChunks(SoundHandle h);

}  // namespace sndtest
