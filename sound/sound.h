// Sound: registered sounds in a chunk pool, 96 playing channels, looping sounds,
// the music and cinematic raw-sample stream, and the mixer that paints ahead into
// the output device's ring (platform/snd_dma.h). The client reaches all of it
// through the Snd_ front end below; the front end reaches the sound core only
// through the 20 slots of SoundInterface. Calls down only: core, file system and
// the platform's SNDDMA_ seam; the client's capture and the engine clock come in
// through snd_hooks.
#pragma once

#include "core/vecmath.h"

typedef int SoundHandle;   // index of a registered sound; 0 is the default sound

// The sound core's operations, in this fixed order. All null while sound is not
// running; the core fills every slot when it starts.
struct SoundInterface {
    void (*Shutdown)(void);
    void (*StartSound)(const Vec3 origin, int entityNumber, int entityChannel, SoundHandle sound);
    void (*StartLocalSound)(SoundHandle sound, int channel);
    void (*StartBackgroundTrack)(const char *intro, const char *loop);
    void (*StopBackgroundTrack)(void);
    void (*RawSamples)(int samples, int rate, int width, int channels, const void *data, float volume);
    void (*StopAllSounds)(void);
    void (*ClearLoopingSounds)(int killAll);
    void (*AddLoopingSound)(int entityNumber, const Vec3 origin, const Vec3 velocity, SoundHandle sound);
    void (*AddRealLoopingSound)(int entityNumber, const Vec3 origin, const Vec3 velocity, SoundHandle sound);
    void (*StopLoopingSound)(int entityNumber);
    void (*UpdateListener)(int entityNumber, const Vec3 origin, const Vec3 axis[3], int inWater);
    void (*UpdateEntityPosition)(int entityNumber, const Vec3 origin);
    void (*Update)(void);
    void (*DisableSounds)(void);
    void (*BeginRegistration)(void);
    SoundHandle (*RegisterSound)(const char *name, int compressed);
    void (*ClearSoundBuffer)(void);
    void (*PrintSoundInfo)(void);
    void (*PrintSoundList)(void);
};
constexpr int SOUND_INTERFACE_SLOTS = 20;
static_assert(sizeof(SoundInterface) == SOUND_INTERFACE_SLOTS * sizeof(void (*)(void)), "20 slots, nothing else");

// ---- the front end: start-up, shut-down and the frame --------------------------
// Snd_Init registers the sound cvars and commands and opens the device; when the
// device cannot open, sound stays off and every call below does nothing. A core
// that leaves a slot empty is ERROR_FATAL "Sound interface invalid".
void Snd_Init(void);
void Snd_Shutdown(void);           // harmless while not running, and re-entry safe
void Snd_Update(void);             // once per client frame, after the screen
void Snd_BeginRegistration(void);  // re-enables sounds; the first time builds the pool
void Snd_DisableSounds(void);      // stops everything, refuses sounds until BeginRegistration
void Snd_StopAllSounds(void);      // also "s_stop"
void Snd_ClearSoundBuffer(void);

// ---- sounds and the listener (cgame and UI system calls) -----------------------
// Bad handles warn and are ignored. ERROR_DROP: an entity number outside 0..1023
// for a sound without origin or an entity position, a looping sound of length 0.
SoundHandle Snd_RegisterSound(const char *name, int compressed);   // 0: the default sound
void Snd_StartSound(const Vec3 origin, int entityNumber, int entityChannel, SoundHandle sound);
void Snd_StartLocalSound(SoundHandle sound, int channel);
void Snd_ClearLoopingSounds(int killAll);
void Snd_AddLoopingSound(int entityNumber, const Vec3 origin, const Vec3 velocity, SoundHandle sound);
void Snd_AddRealLoopingSound(int entityNumber, const Vec3 origin, const Vec3 velocity, SoundHandle sound);
void Snd_StopLoopingSound(int entityNumber);
void Snd_UpdateListener(int entityNumber, const Vec3 origin, const Vec3 axis[3], int inWater);
void Snd_UpdateEntityPosition(int entityNumber, const Vec3 origin);

// ---- music and the raw-sample stream (music, cinematics) -----------------------
void Snd_StartBackgroundTrack(const char *intro, const char *loop);
void Snd_StopBackgroundTrack(void);
// 16-bit little-endian (or 8-bit) samples, interleaved for 2 channels, resampled
// to the output rate.
void Snd_RawSamples(int samples, int rate, int width, int channels, const void *data, float volume);
// The cinematic player restarts the raw stream at the current sound time.
int  S_RawEnd(void);
int  S_SoundTime(void);
void S_SetRawEnd(int sampleTime);

// ---- console text ----------------------------------------------------------
void Snd_SoundInfo_f(void);   // "s_info"
void Snd_SoundList_f(void);   // "s_list"

// ---- what sound needs from above ---------------------------------------------
// Filled by the client for AVI capture; an empty entry means no capture. (The
// clock is Com_Milliseconds.)
struct SoundHooks {
    int  (*isVideoCapturing)(void);                              // CL_IsVideoCapturing
    void (*captureAudioSamples)(const void *samples, int bytes); // CL_CaptureAudioSamples
    // The client's carry of fractional sample time while capturing (reset when a
    // capture starts); empty: the core keeps its own.
    float *captureRemainder;
};
extern SoundHooks snd_hooks;
