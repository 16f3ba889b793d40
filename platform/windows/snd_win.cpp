// DirectSound output behind the SNDDMA_ seam (platform/snd_dma.h): a looping
// 64 KiB secondary buffer the sound system paints ahead of the play cursor.
// Failures that must end sound are only recorded here; the sound front end acts
// on them between paints (SNDDMA_TakeFailure).
#include "platform/snd_dma.h"
#include "platform/windows/sys_local.h"

#include <string.h>

#include <dsound.h>

#include "core/core.h"

// Start-up creates the device object and the buffer, sets it looping, and describes it in snd_dma
// for the code that paints. Each paint then runs SNDDMA_BeginPainting, which locks the whole
// buffer and puts its address in snd_dma.buffer, and SNDDMA_EndPainting, which unlocks it and
// clears that address; while it is null there is nothing to write to. The DirectSound side of the
// state stays private in ds. SNDDMA_Shutdown empties both records, and a start that fails part way
// goes through it as well.
SoundDma snd_dma;

namespace {

// All zero means nothing is open. SNDDMA_Shutdown returns to that state, so a second shut-down
// finds nothing to release.
struct DirectSoundState {
    LPDIRECTSOUND8      object;   // an IDirectSound when version 8 was not there
    LPDIRECTSOUNDBUFFER buffer;
    DWORD               bufferBytes;
    int                 sampleShift;   // bytes to samples
    // Unlock must be given the same pointer and length that Lock returned, so the length is kept
    // from one call to the other.
    DWORD               lockedBytes;
    int                 initialized;
    int                 comStarted;
    int                 failed;
};
DirectSoundState ds;

// The game window owns the cooperative level; before it exists the desktop stands in.
HWND SNDDMA_Window(void) { return sysMainWindow ? sysMainWindow : GetDesktopWindow(); }

const char *SNDDMA_LockError(HRESULT hr) {
    switch (hr) {
    case DSERR_INVALIDCALL: return "DSERR_INVALIDCALLS";
    case DSERR_PRIOLEVELNEEDED: return "DSERR_PRIOLEVELNEEDED";
    case E_INVALIDARG: return "DSERR_INVALIDPARAM";
    default: return "unknown";
    }
}

int SNDDMA_InitDirectSound(void) {
    Com_Print("Initializing DirectSound\n");
    bool version8 = true;
    void *object = nullptr;
    // Version 8 is tried first and the older interface second. Which one answered matters again
    // below, where only version 8 gets the extra buffer flag.
    HRESULT hr = CoCreateInstance(CLSID_DirectSound8, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound8, &object);
    if (FAILED(hr)) {
        version8 = false;
        object = nullptr;
        hr = CoCreateInstance(CLSID_DirectSound, nullptr, CLSCTX_INPROC_SERVER, IID_IDirectSound, &object);
        if (FAILED(hr)) {
            Com_Print("failed: DirectSound is not available (error 0x%08lX), no sound\n", (unsigned long)hr);
            // Shut-down copes with a half-built state: it releases only what is non-null and
            // balances the CoInitialize made by SNDDMA_Init.
            SNDDMA_Shutdown();
            return 0;
        }
    }
    ds.object = (LPDIRECTSOUND8)object;
    // Both interfaces share these first methods, so one pointer type serves. Without
    // a working driver this is where it fails (Wine answers E_INVALIDARG, not
    // DSERR_NODRIVER), so any failure here means no device.
    hr = ds.object->Initialize(nullptr);
    if (FAILED(hr)) {
        Com_Print("failed: no sound device could be opened (error 0x%08lX), no sound\n", (unsigned long)hr);
        SNDDMA_Shutdown();
        return 0;
    }
    Com_DeveloperPrint("ok\n");

    Com_DeveloperPrint("...setting DSSCL_PRIORITY coop level: ");
    if (FAILED(ds.object->SetCooperativeLevel(SNDDMA_Window(), DSSCL_PRIORITY))) {
        Com_Print("failed\n");
        SNDDMA_Shutdown();
        return 0;
    }
    Com_DeveloperPrint("ok\n");

    snd_dma.channels = 2;
    snd_dma.samplebits = 16;
    snd_dma.speed = SNDDMA_SpeedForKhz(Cvar_IntegerValue("s_khz"));

    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = (WORD)snd_dma.channels;
    format.wBitsPerSample = (WORD)snd_dma.samplebits;
    format.nSamplesPerSec = (DWORD)snd_dma.speed;
    // A stereo frame of 16-bit samples takes 2 * 16 / 8 = 4 bytes. At 22050 Hz the byte rate on
    // the next line would be 88200.
    format.nBlockAlign = (WORD)(format.nChannels * format.wBitsPerSample / 8);
    format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;

    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof(desc);
    // DSBCAPS_GLOBALFOCUS keeps the buffer audible while another program's window has the focus.
    desc.dwFlags = DSBCAPS_LOCHARDWARE | DSBCAPS_GLOBALFOCUS;
    if (version8)
        desc.dwFlags |= DSBCAPS_GETCURRENTPOSITION2;
    desc.dwBufferBytes = SNDDMA_BUFFER_BYTES;
    desc.lpwfxFormat = &format;

    Com_DeveloperPrint("...creating secondary buffer: ");
    if (SUCCEEDED(ds.object->CreateSoundBuffer(&desc, &ds.buffer, nullptr))) {
        Com_Print("locked hardware.  ok\n");
    } else {
        // The two location flags exclude each other, so one is taken out as the other goes in; the
        // remaining flags carry over to the second try.
        desc.dwFlags = (desc.dwFlags & ~(DWORD)DSBCAPS_LOCHARDWARE) | DSBCAPS_LOCSOFTWARE;
        if (SUCCEEDED(ds.object->CreateSoundBuffer(&desc, &ds.buffer, nullptr))) {
            Com_DeveloperPrint("forced to software.  ok\n");
        } else {
            ds.buffer = nullptr;
            Com_Print("failed\n");
            SNDDMA_Shutdown();
            return 0;
        }
    }

    if (FAILED(ds.buffer->Play(0, 0, DSBPLAY_LOOPING))) {
        Com_Print("*** Looped sound play failed ***\n");
        SNDDMA_Shutdown();
        return 0;
    }
    DSBCAPS caps = {};
    caps.dwSize = sizeof(caps);
    if (FAILED(ds.buffer->GetCaps(&caps))) {
        Com_Print("*** GetCaps failed ***\n");
        SNDDMA_Shutdown();
        return 0;
    }

    snd_dma.channels = format.nChannels;
    snd_dma.samplebits = format.wBitsPerSample;
    snd_dma.speed = (int)format.nSamplesPerSec;
    snd_dma.submission_chunk = 1;
    snd_dma.buffer = nullptr;
    // The size comes from GetCaps, not from the request, so later locks and the sample count match
    // the buffer that was really made.
    ds.bufferBytes = caps.dwBufferBytes;
    // For 16 bits this is 16 / 8 - 1 = 1, so halving a byte offset gives a sample index. Samples
    // are counted per channel: 65536 bytes hold 32768 samples, or 16384 stereo pairs.
    ds.sampleShift = snd_dma.samplebits / 8 - 1;
    snd_dma.samples = (int)(caps.dwBufferBytes / (DWORD)(snd_dma.samplebits / 8));

    void *p1 = nullptr, *p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    // Zero is silence for 16-bit samples. A lock that fails here does not fail the start-up.
    if (SUCCEEDED(ds.buffer->Lock(0, ds.bufferBytes, &p1, &n1, &p2, &n2, 0))) {
        memset(p1, 0, n1);
        if (p2)
            memset(p2, 0, n2);
        ds.buffer->Unlock(p1, n1, p2, n2);
    }
    return 1;
}

}  // namespace

// COM has to be running before the first CoCreateInstance. The initialized mark is set last, so
// SNDDMA_GetPlayPosition answers 0 until everything is in place.
int SNDDMA_Init(void) {
    ds.initialized = 0;
    memset(&snd_dma, 0, sizeof(snd_dma));
    ds.failed = 0;
    CoInitialize(nullptr);
    ds.comStarted = 1;
    if (!SNDDMA_InitDirectSound())
        return 0;
    ds.initialized = 1;
    Com_DeveloperPrint("Completed successfully\n");
    return 1;
}

// The order is fixed: the cooperative level needs the live object, the buffer goes before the
// object that made it, and COM ends last because both belong to it. The comStarted flag is copied
// out first, since clearing ds would lose it.
void SNDDMA_Shutdown(void) {
    Com_DeveloperPrint("Shutting down sound system\n");
    if (ds.object) {
        Com_DeveloperPrint("Destroying DS buffers\n");
        Com_DeveloperPrint("...setting NORMAL coop level\n");
        ds.object->SetCooperativeLevel(SNDDMA_Window(), DSSCL_NORMAL);
    }
    if (ds.buffer) {
        Com_DeveloperPrint("...stopping and releasing sound buffer\n");
        ds.buffer->Stop();
        ds.buffer->Release();
    }
    snd_dma.buffer = nullptr;
    if (ds.object) {
        Com_DeveloperPrint("...releasing DS object\n");
        ds.object->Release();
    }
    int comStarted = ds.comStarted;
    ds = DirectSoundState{};
    memset(&snd_dma, 0, sizeof(snd_dma));
    if (comStarted)
        CoUninitialize();
}

int SNDDMA_GetPlayPosition(void) {
    if (!ds.initialized || !ds.buffer)
        return 0;
    DWORD play = 0, write = 0;
    ds.buffer->GetCurrentPosition(&play, &write);
    // The mask wraps the index and works only while the sample count is a power of two. With 32768
    // samples, byte 40000 becomes sample 20000.
    return (int)((play >> ds.sampleShift) & (DWORD)(snd_dma.samples - 1));
}

void SNDDMA_BeginPainting(void) {
    if (!ds.buffer)
        return;
    DWORD status = 0;
    if (FAILED(ds.buffer->GetStatus(&status)))
        Com_Print("Couldn't get sound buffer status\n");
    if (status & DSBSTATUS_BUFFERLOST)
        ds.buffer->Restore();
    if (!(status & DSBSTATUS_PLAYING))
        ds.buffer->Play(0, 0, DSBPLAY_LOOPING);

    snd_dma.buffer = nullptr;
    // A buffer can be lost again between Restore and Lock, so that one error is retried, three
    // tries in all. If they run out, snd_dma.buffer stays null, no failure is recorded and
    // SNDDMA_EndPainting does nothing.
    for (int attempt = 0; attempt < 3; attempt++) {
        void *p1 = nullptr, *p2 = nullptr;
        DWORD n1 = 0, n2 = 0;
        HRESULT hr = ds.buffer->Lock(0, ds.bufferBytes, &p1, &n1, &p2, &n2, 0);
        if (hr == DS_OK) {
            snd_dma.buffer = p1;
            ds.lockedBytes = n1;
            return;
        }
        if (hr != DSERR_BUFFERLOST) {
            Com_Print("SNDDMA_BeginPainting: Lock failed with error '%s'\n", SNDDMA_LockError(hr));
            // The whole sound system ends, but not from inside this paint.
            ds.failed = 1;
            return;
        }
        ds.buffer->Restore();
    }
}

void SNDDMA_EndPainting(void) {
    if (!ds.buffer || !snd_dma.buffer)
        return;
    // The lock began at offset 0 and covered the buffer once, so it did not wrap and there is no
    // second region to hand back.
    ds.buffer->Unlock(snd_dma.buffer, ds.lockedBytes, nullptr, 0);
    snd_dma.buffer = nullptr;
}

void SNDDMA_Activate(void) {
    if (!ds.object)
        return;
    if (FAILED(ds.object->SetCooperativeLevel(SNDDMA_Window(), DSSCL_PRIORITY))) {
        Com_Print("sound SetCooperativeLevel failed\n");
        SNDDMA_Shutdown();
        ds.failed = 1;   // after the shut-down, which forgets earlier failures
    }
}

// Reading clears the mark, so one failure is reported once.
int SNDDMA_TakeFailure(void) {
    int f = ds.failed;
    ds.failed = 0;
    return f;
}
