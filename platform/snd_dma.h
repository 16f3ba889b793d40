// The sound output seam: a ring buffer the device plays in a loop while the sound
// system paints ahead of the play cursor. DirectSound on Windows
// (platform/windows/snd_win.cpp), a virtual device with a scripted clock in the
// host layer (platform/posix/snd_virtual.cpp). Main thread only.
#pragma once

// Describes the device ring to the sound core, the mixer and AVI capture. Cleared
// at device start-up and shut-down.
struct SoundDma {
    int   channels;          // interleaved channels: 2
    int   samples;           // ring length in single-channel samples, a power of two
    int   submission_chunk;  // painting ends on a multiple of this: 1
    int   samplebits;        // 16
    int   speed;             // sample frames per second
    void *buffer;            // the locked ring while painting, null otherwise
    void *muteBuffer;        // painted instead while muted; owned by the sound core
};
extern SoundDma snd_dma;

constexpr int SNDDMA_BUFFER_BYTES = 65536;  // the ring: 32768 samples, 16384 stereo frames

// Output rate by `s_khz` (read once at start-up; the cvar is latched).
inline int SNDDMA_SpeedForKhz(int khz) {
    switch (khz) {
    case 11: return 11025;
    case 44: return 44100;
    case 48: return 48000;
    default: return 22050;
    }
}

int  SNDDMA_Init(void);              // 1 open and playing, 0 no sound
void SNDDMA_Shutdown(void);
int  SNDDMA_GetPlayPosition(void);   // sample index of the play cursor; 0 while closed
void SNDDMA_BeginPainting(void);     // locks: snd_dma.buffer, or null when the lock failed
void SNDDMA_EndPainting(void);
void SNDDMA_Activate(void);          // the game window's focus changed
// 1 once after the device failed in a way that ends the whole sound system (a
// lock error other than a lost buffer, a failed re-activation). The device only
// records it: shutting sound down from inside a paint would re-enter the paint.
int  SNDDMA_TakeFailure(void);
