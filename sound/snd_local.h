// Shared by the files of the sound system only: the core's records and state
// (snd_core.cpp), the chunk pool (snd_mem.cpp), the mixer (snd_mix.cpp) and the
// codec registry with the WAV codec (snd_codec.cpp).
#pragma once

#include <stdint.h>

#include "core/core.h"
#include "platform/snd_dma.h"
#include "sound/sound.h"

// ---- limits ------------------------------------------------------------------
constexpr int MAX_SFX = 4096;            // registered sounds; the handle is the index
constexpr int MAX_CHANNELS = 96;         // playing channels, and loop channels
constexpr int MAX_LOOP_SOUNDS = 1024;    // one looping-sound record per entity number
constexpr int SFX_HASH_SIZE = 128;
constexpr int MAX_RAW_SAMPLES = 16384;   // pairs in the raw ring; a power of two (mask)
constexpr int LISTENER_FREE_ENTITY = 1022;   // entity number that is never merged by time
constexpr int STARTSAMPLE_UNSET = 0x7fffffff;
constexpr int SOUND_CHUNK_SAMPLES = 1024;
constexpr int SOUND_CHUNK_BYTES = 2064;  // 1024 samples, a link, reserved bytes
constexpr int PAINT_BUFFER_SIZE = 4096;  // frames of one mixer pass

// One chunk of the pool: 1024 samples then the link to the next chunk of the same
// sound. While free, the first pointer-sized word links the free list.
struct SoundChunk {
    short       sndChunk[SOUND_CHUNK_SAMPLES];
    SoundChunk *next;
};
static_assert(sizeof(SoundChunk) <= SOUND_CHUNK_BYTES, "a chunk fits its slot of the pool");

struct sfx_t {
    SoundChunk *soundData;
    int         defaultSound;
    int         inMemory;
    int         soundLength;      // samples at the device rate
    char        soundName[MAX_QPATH];
    int         lastTimeUsed;
    sfx_t      *next;             // hash chain
};

struct SoundChannel {
    int    allocTime;             // while free, the channel's first word is the free-list link
    int    startSample;
    int    entityNumber;
    int    entityChannel;
    int    leftVolume;
    int    rightVolume;
    int    masterVolume;
    float  dopplerScale;
    Vec3   origin;
    int    fixedOrigin;
    sfx_t *sound;
    int    doppler;
};

struct LoopSound {
    Vec3   origin;
    Vec3   velocity;
    sfx_t *sound;
    int    mergeFrame;
    int    active;
    int    kill;
    int    doppler;
    float  dopplerScale;
};

struct RawSamplePair {
    int left;
    int right;
};

// ---- codecs ------------------------------------------------------------------
struct SoundInfo {
    int rate;
    int width;      // bytes per sample
    int channels;
    int samples;    // frames
    int size;       // bytes of sample data
    int dataofs;
};

struct SoundCodec;
struct SoundStream {
    SoundCodec *codec;
    FileHandle  file;
    SoundInfo   info;
    int         length;   // of the file
    int         pos;      // bytes of sample data read so far
};

struct SoundCodec {
    const char  *ext;
    void        *(*load)(const char *name, SoundInfo *info);
    SoundStream *(*open)(const char *name);
    int          (*read)(SoundStream *stream, int bytes, void *buffer);
    void         (*close)(SoundStream *stream);
    SoundCodec  *next;
};

void         S_CodecInit(void);
void         S_CodecShutdown(void);
void         S_CodecRegister(SoundCodec *codec);   // appended; tests add a second codec
// Temporary hunk memory, freed by the caller (Hunk_FreeTempMemory); null on failure.
void        *S_CodecLoad(const char *name, SoundInfo *info);
SoundStream *S_CodecOpenStream(const char *name);  // zone record; null on failure
int          S_CodecReadStream(SoundStream *stream, int bytes, void *buffer);
void         S_CodecCloseStream(SoundStream *stream);
extern SoundCodec wav_codec;

// Parses a RIFF header in memory (the WAV reader's rules), for the fuzz target.
bool WAV_ParseHeaderMemory(const uint8_t *data, int size, SoundInfo *info, int *dataOffset);

// ---- the core's state (snd_core.cpp) ---------------------------------------------
struct SoundCoreState {
    int   started;
    int   soundsDisabled;
    int   numSfx;
    int   listenerNumber;
    Vec3  listenerOrigin;
    Vec3  listenerAxis[3];
    int   soundTime;
    int   paintedTime;
    int   oldPlayPosition;
    int   buffers;          // wraps of the device ring
    int   lastSoundTime;    // soundTime of the last paint
    float lastPaintMsec;
    int   loopFrame;
    int   numLoopChannels;
    int   rawEnd;
    float captureRemainder;
    SoundStream *music;
    char  loopName[MAX_QPATH];
};
extern SoundCoreState s_core;
extern sfx_t          s_knownSfx[MAX_SFX];
extern SoundChannel   s_channels[MAX_CHANNELS];
extern SoundChannel   s_loopChannels[MAX_CHANNELS];
extern LoopSound      s_loopSounds[MAX_LOOP_SOUNDS];
extern RawSamplePair  s_rawSamples[MAX_RAW_SAMPLES];

extern ConsoleVariable *s_volume;
extern ConsoleVariable *s_musicVolume;
extern ConsoleVariable *s_doppler;
extern ConsoleVariable *s_muteWhenUnfocused;
extern ConsoleVariable *s_muteWhenMinimized;
extern ConsoleVariable *s_testsound;

int  S_InitCore(SoundInterface *si);   // 1 started, 0 no device
SoundHandle S_RegisterSound(const char *name, int compressed);
void S_PrintSoundInfo(void);
int  S_Milliseconds(void);
void S_RawSamples(int samples, int rate, int width, int channels, const void *data, float volume);

// ---- the pool (snd_mem.cpp) --------------------------------------------------
void        S_InitSoundMemory(void);
SoundChunk *S_AllocChunk(void);        // null when nothing could be paged out
void        S_FreeChunk(SoundChunk *chunk);
int         S_FreeOldestSound(void);   // 1 when a sound was paged out
void        S_FreeSoundMemory(void);
int         S_LoadSoundData(sfx_t *sfx);
void        S_PrintFreeMemory(void);
int         S_PoolChunkCount(void);
int         S_PoolFreeBytes(void);
int         S_PoolUsedBytes(void);

// ---- the mixer (snd_mix.cpp) -------------------------------------------------
void S_PaintChannels(int endTime);
void S_PaintChannel16(const SoundChannel *ch, const sfx_t *sfx, int count, int sampleOffset, int bufferOffset);
void S_CopyStereo16ToDevice(short *output, int endTime);
void S_WriteStereo16Block(short *output, const int *paint, int count);
void S_ResetMixer(void);   // forgets the muted state (device start-up)
extern int s_paintBuffer[PAINT_BUFFER_SIZE * 2];
