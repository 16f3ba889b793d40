// The host layer's SNDDMA_ device (snd_virtual.h): the same ring and record as
// the DirectSound output, with a cursor from the wall clock or a test's script,
// and failures a test can ask for.
#include "platform/posix/snd_virtual.h"

#include <string.h>

#include "core/core.h"
#include "core/sys.h"

// Simulates a sound card: the mixer paints into a ring and a cursor moves over it, copying what it
// passes into a record. SNDDMA_Init opens the device, painting is bracketed by
// SNDDMA_BeginPainting and SNDDMA_EndPainting, and SNDDMA_GetPlayPosition moves the cursor by the
// clock unless a script drives it. Failures are requested through counters and flags in
// snd_virtual, and lasting ones are collected with SNDDMA_TakeFailure.
SoundDma snd_dma;
VirtualSoundDevice snd_virtual;

namespace {

alignas(16) short ring[SNDDMA_BUFFER_BYTES / 2];
int startMsec;
int failed;

int VirtualSound_Frames(void) { return snd_dma.samples / snd_dma.channels; }

}  // namespace

void VirtualSound_Advance(int frames) {
    if (!snd_virtual.open)
        return;
    int full = VirtualSound_Frames();
    for (int i = 0; i < frames; i++) {
        // The cursor counts on without wrapping; the remainder gives its place in the ring. Frames
        // are copied as they are passed, so they must be painted beforehand.
        int position = snd_virtual.playedFrames % full;
        // A full record stops the copying, not the cursor.
        if (snd_virtual.recordedFrames < VIRTUAL_SOUND_RECORD_FRAMES) {
            snd_virtual.record[2 * snd_virtual.recordedFrames] = ring[2 * position];
            snd_virtual.record[2 * snd_virtual.recordedFrames + 1] = ring[2 * position + 1];
            snd_virtual.recordedFrames++;
        }
        snd_virtual.playedFrames++;
    }
}

void VirtualSound_Reset(void) {
    int open = snd_virtual.open;
    memset(&snd_virtual, 0, sizeof(snd_virtual));
    // The ring stays open, so the flag has to survive the clearing.
    snd_virtual.open = open;
}

int SNDDMA_Init(void) {
    memset(&snd_dma, 0, sizeof(snd_dma));
    snd_virtual.inits++;
    snd_virtual.playedFrames = snd_virtual.recordedFrames = 0;
    failed = 0;
    Com_Print("Initializing virtual sound device\n");
    if (snd_virtual.failInit) {
        Com_Print("failed\n");
        return 0;
    }
    snd_dma.channels = 2;
    snd_dma.samplebits = 16;
    snd_dma.speed = SNDDMA_SpeedForKhz(Cvar_IntegerValue("s_khz"));
    snd_dma.submission_chunk = 1;
    snd_dma.samples = SNDDMA_BUFFER_BYTES / (snd_dma.samplebits / 8);
    memset(ring, 0, sizeof(ring));
    startMsec = Sys_ElapsedMilliseconds();
    snd_virtual.open = 1;
    Com_DeveloperPrint("Completed successfully\n");
    return 1;
}

void SNDDMA_Shutdown(void) {
    Com_DeveloperPrint("Shutting down sound system\n");
    if (snd_virtual.open)
        snd_virtual.shutdowns++;
    snd_virtual.open = 0;
    failed = 0;
    memset(&snd_dma, 0, sizeof(snd_dma));
}

int SNDDMA_GetPlayPosition(void) {
    if (!snd_virtual.open)
        return 0;
    if (!snd_virtual.scripted) {
        // 10 ms at a speed of 44100 give 441 frames. The 64-bit product keeps long runs from
        // overflowing.
        int frames = (int)((int64_t)(Sys_ElapsedMilliseconds() - startMsec) * snd_dma.speed / 1000);
        if (frames > snd_virtual.playedFrames)
            VirtualSound_Advance(frames - snd_virtual.playedFrames);
    }
    // The mask wraps like a remainder because the sample count is a power of two: with 32768
    // samples, frame 16385 gives 32770 and wraps to 2.
    return (snd_virtual.playedFrames * snd_dma.channels) & (snd_dma.samples - 1);
}

void SNDDMA_BeginPainting(void) {
    if (!snd_virtual.open)
        return;
    snd_dma.buffer = nullptr;
    // Two lost locks still succeed on the third attempt; three leave the buffer null without
    // raising the failure flag.
    for (int attempt = 0; attempt < 3; attempt++) {
        snd_virtual.locks++;
        if (snd_virtual.lostLocks > 0) {
            snd_virtual.lostLocks--;
            continue;
        }
        if (snd_virtual.failLocks > 0) {
            snd_virtual.failLocks--;
            Com_Print("SNDDMA_BeginPainting: Lock failed with error '%s'\n", "unknown");
            failed = 1;
            return;
        }
        snd_dma.buffer = ring;
        return;
    }
}

void SNDDMA_EndPainting(void) {
    // Only a lock that gave a buffer counts as unlocked.
    if (snd_dma.buffer)
        snd_virtual.unlocks++;
    snd_dma.buffer = nullptr;
}

void SNDDMA_Activate(void) {
    if (!snd_virtual.open)
        return;
    if (snd_virtual.failActivate) {
        snd_virtual.failActivate = 0;
        Com_Print("sound SetCooperativeLevel failed\n");
        SNDDMA_Shutdown();
        failed = 1;   // after the shut-down, which forgets earlier failures
    }
}

int SNDDMA_TakeFailure(void) {
    // Reading clears the flag, so each failure is reported once.
    int f = failed;
    failed = 0;
    return f;
}
