// The host layer's sound device: a 64 KiB ring like the Windows one, whose play
// cursor follows the wall clock, or, for tests, only a script. Frames the cursor
// passes are recorded as "played", which is what hardware would have sounded.
#pragma once

#include "platform/snd_dma.h"

constexpr int VIRTUAL_SOUND_RECORD_FRAMES = 48000 * 4;   // four seconds at the highest rate

struct VirtualSoundDevice {
    // Set by tests before SNDDMA_Init (kept across it):
    int scripted;       // the cursor moves only through VirtualSound_Advance
    int failInit;       // SNDDMA_Init answers 0
    int lostLocks;      // this many of the next lock attempts find the buffer lost
    int failLocks;      // this many of the next locks fail for good (the failure flag is raised)
    int failActivate;   // the next SNDDMA_Activate fails
    // Read by tests:
    int   open;
    int   inits, shutdowns, locks, unlocks;
    int   playedFrames;                            // frames the cursor has passed since start-up
    int   recordedFrames;                          // of them kept below (the first ones)
    short record[VIRTUAL_SOUND_RECORD_FRAMES * 2];
};
extern VirtualSoundDevice snd_virtual;

// Moves the scripted cursor by frames, recording what it passes.
void VirtualSound_Advance(int frames);
// Clears the script and the counters (not the device state).
void VirtualSound_Reset(void);
