// The sound core behind the 20 slots of SoundInterface: the table of registered
// sounds, the playing channels and their start and stealing rules, looping sounds
// and spatialisation, the music and raw-sample ring, and the clock that ties them
// to the device. Loading lives in snd_mem.cpp, painting in snd_mix.cpp.
//
// [SECTION] state and helpers
// [SECTION] registration
// [SECTION] channels: start, steal, retire
// [SECTION] looping sounds and the listener
// [SECTION] raw samples and music
// [SECTION] the frame update
// [SECTION] start-up, shut-down and printing
#include "sound/snd_local.h"

#include <string.h>

#include "core/sys.h"

// =============================================================================
// [SECTION] state and helpers
// =============================================================================

SoundCoreState s_core;
sfx_t          s_knownSfx[MAX_SFX];
SoundChannel   s_channels[MAX_CHANNELS];
// S_UpdateListener rebuilds this list from s_loopSounds on each call. Only the first
// numLoopChannels entries belong to the current list; the rest are leftovers.
SoundChannel   s_loopChannels[MAX_CHANNELS];
// Besides the loops themselves, each record holds the last known origin of its entity. A playing
// channel without a fixed origin is placed by that origin even when the entity has no active loop.
LoopSound      s_loopSounds[MAX_LOOP_SOUNDS];
// Indexed by sample time masked with MAX_RAW_SAMPLES - 1, so time 16384 lands on slot 0 again.
RawSamplePair  s_rawSamples[MAX_RAW_SAMPLES];
// Either pointer may be null; S_AdvanceClock tests both before use.
SoundHooks     snd_hooks;
ConsoleVariable *s_testsound;

namespace {

sfx_t        *sfxHash[SFX_HASH_SIZE];
SoundChannel *freeChannels;
// The mute buffer of the usual 64 KiB ring; a larger ring gets a zone block.
alignas(16) uint8_t staticMuteBuffer[SNDDMA_BUFFER_BYTES];

ConsoleVariable *s_khz;
ConsoleVariable *s_mixahead;
ConsoleVariable *s_mixPreStep;
ConsoleVariable *s_show;

// A free channel's first pointer-sized word links the free list.
SoundChannel *&S_FreeLink(SoundChannel *ch) { return *(SoundChannel **)ch; }

// The null sound marks the channel as free for every loop over s_channels. The link overwrites
// allocTime (and startSample with 8-byte pointers), so neither may be read as a time afterwards;
// entityNumber keeps its old value.
void S_FreeChannel(SoundChannel *ch) {
    ch->sound = nullptr;
    S_FreeLink(ch) = freeChannels;
    freeChannels = ch;
}

// Start-up leaves sounds disabled, so this stays false until S_BeginRegistration has run, even
// with a working device.
bool S_Playing(void) { return s_core.started && !s_core.soundsDisabled; }

// The device ring is there and sane: after a device shut-down it is all zero.
bool S_DeviceReady(void) { return snd_dma.samples > 0 && snd_dma.channels > 0 && snd_dma.speed > 0; }

// Handle 0 passes as soon as one sound is registered, and 0 is also what a failed S_RegisterSound
// returns.
bool S_ValidHandle(SoundHandle handle) { return handle >= 0 && handle < s_core.numSfx; }

bool S_ValidLoopEntity(int entityNumber) { return entityNumber >= 0 && entityNumber < MAX_LOOP_SOUNDS; }

}  // namespace

int S_Milliseconds(void) { return Com_Milliseconds(); }

// =============================================================================
// [SECTION] registration
// =============================================================================

namespace {

// Case is folded because S_FindName compares without case, and both spellings must land in the
// same chain. The extension is left out: "a.wav" hashes only 'a', 97 * 119 = 11543, and the mask
// gives bucket 23.
int S_HashName(const char *name) {
    int hash = 0;
    for (int i = 0; name[i] && name[i] != '.'; i++) {
        int c = y_lowerTable[(unsigned char)name[i]];
        if (c == '\\')
            c = '/';
        hash += c * (119 + i);
    }
    return hash & (SFX_HASH_SIZE - 1);
}

// inMemory is set after a failure too, so starting the sound again does not retry the load each
// time. defaultSound records the failure.
void S_LoadSfx(sfx_t *sfx) {
    if (!S_LoadSoundData(sfx)) {
        Com_DeveloperPrint("^3WARNING: couldn't load sound: %s\n", sfx->soundName);
        sfx->defaultSound = 1;
    } else {
        sfx->defaultSound = 0;
    }
    sfx->inMemory = 1;
}

// Returns the existing record or makes a new one with no sample data yet. Records must not move
// once made: handles are indices into s_knownSfx, and channels, loops and hash chains hold
// pointers to them.
sfx_t *S_FindName(const char *name) {
    int hash = S_HashName(name);
    for (sfx_t *sfx = sfxHash[hash]; sfx; sfx = sfx->next)
        if (!Y_stricmp(sfx->soundName, name))
            return sfx;

    int i;
    // A slot whose name is empty is reused before the table grows. Such a slot must not be in a
    // hash chain any more, because the memset below wipes its next link.
    for (i = 0; i < s_core.numSfx; i++)
        if (!s_knownSfx[i].soundName[0])
            break;
    if (i == s_core.numSfx) {
        // Names come from servers and modules: a full table drops the map, not the program.
        if (s_core.numSfx == MAX_SFX)
            Com_Error(ERROR_DROP, "S_FindName: out of sfx_t");
        s_core.numSfx++;
    }
    sfx_t *sfx = &s_knownSfx[i];
    memset(sfx, 0, sizeof(*sfx));
    Y_strncpyz(sfx->soundName, name, sizeof(sfx->soundName));
    sfx->next = sfxHash[hash];
    sfxHash[hash] = sfx;
    return sfx;
}

}  // namespace

// Returns the index in s_knownSfx, or 0 for every failure. The length test runs before S_FindName,
// so the copy into soundName keeps the whole name and its terminator.
SoundHandle S_RegisterSound(const char *name, int compressed) {
    if (!s_core.started)
        return 0;
    if (strlen(name) >= (size_t)MAX_QPATH) {
        Com_Print("Sound name exceeds MAX_QPATH\n");
        return 0;
    }
    if (!name[0]) {
        Com_Print("^3WARNING: Sound name is empty\n");
        return 0;
    }
    if (name[0] == '*') {
        Com_Print("^3WARNING: Tried to load player sound directly: %s\n", name);
        return 0;
    }
    sfx_t *sfx = S_FindName(name);
    // Looks at the data and not at inMemory, so registering a name again reloads a sound that has
    // no samples, including one whose earlier load failed and left none.
    if (!sfx->soundData) {
        sfx->inMemory = 0;
        S_LoadSfx(sfx);
    }
    if (sfx->defaultSound) {
        Com_Print("^3WARNING: could not find %s - using default\n", sfx->soundName);
        return 0;
    }
    return (SoundHandle)(sfx - s_knownSfx);
}

// Ends the disabled state set by S_InitCore or S_DisableSounds. The tables are rebuilt only when
// numSfx is 0, as after S_ShutdownCore; otherwise the registered sounds and their handles stay
// valid.
void S_BeginRegistration(void) {
    s_core.soundsDisabled = 0;
    if (s_core.numSfx == 0) {
        S_InitSoundMemory();
        memset(s_knownSfx, 0, sizeof(s_knownSfx));
        memset(sfxHash, 0, sizeof(sfxHash));
        // Must be the first registration into the empty table: it takes slot 0, so the handle 0
        // that failed registrations return names this sound.
        S_RegisterSound("sound/feedback/hit.wav", 0);
    }
}

// =============================================================================
// [SECTION] channels: start, steal, retire
// =============================================================================

namespace {

// Drops all channels, loops and stored entity positions, then builds the free list and silences
// the device ring. The tables are reset even without a device; only the ring part needs one.
void S_ResetChannels(void) {
    memset(s_loopSounds, 0, sizeof(s_loopSounds));
    s_core.numLoopChannels = 0;
    memset(s_channels, 0, sizeof(s_channels));
    memset(s_loopChannels, 0, sizeof(s_loopChannels));
    freeChannels = nullptr;
    // Each slot is pushed on the front, so the list hands out the last slot first: 95, 94 and so
    // on down to 0. The links must be written after the memset, which would erase them.
    for (int i = 0; i < MAX_CHANNELS; i++) {
        S_FreeLink(&s_channels[i]) = freeChannels;
        freeChannels = &s_channels[i];
    }
    Com_DeveloperPrint("Channel memory manager started\n");
    s_core.rawEnd = 0;
    if (!s_core.started || !S_DeviceReady())
        return;
    SNDDMA_BeginPainting();
    // The buffer pointer is looked at only between the begin and end calls, and it can be null
    // there. samples counts single samples over all channels, so samples * samplebits / 8 is the
    // size of the whole ring in bytes.
    if (snd_dma.buffer)
        memset(snd_dma.buffer, 0, (size_t)snd_dma.samples * snd_dma.samplebits / 8);
    SNDDMA_EndPainting();
}

// Called only when the free list is empty. It looks for the oldest channel in three passes: the
// same entity's, then any entity's but the listener's, then any at all. The first two spare
// entityChannel 7. Starting from t with a strict comparison means a channel begun in this very
// millisecond is not taken; null means the new sound is dropped.
SoundChannel *S_StealChannel(int entityNumber, int t) {
    int listener = s_core.listenerNumber;
    SoundChannel *chosen = nullptr;
    int oldest = t;
    // The listener skips the first pass, so its new sound takes another entity's channel before
    // one of its own.
    if (entityNumber != listener) {
        for (SoundChannel &ch : s_channels)
            if (ch.entityNumber == entityNumber && ch.entityChannel != 7 && ch.allocTime < oldest) {
                oldest = ch.allocTime;
                chosen = &ch;
            }
    }
    if (!chosen) {
        for (SoundChannel &ch : s_channels)
            if (ch.entityNumber != listener && ch.entityChannel != 7 && ch.allocTime < oldest) {
                oldest = ch.allocTime;
                chosen = &ch;
            }
    }
    // The last pass ignores both owner and entityChannel, so 7 is no protection here. It runs only
    // while slot 0 belongs to the listener.
    if (!chosen && s_channels[0].entityNumber == listener) {
        for (SoundChannel &ch : s_channels)
            if (ch.allocTime < oldest) {
                oldest = ch.allocTime;
                chosen = &ch;
            }
    }
    return chosen;
}

}  // namespace

// A null origin means the sound follows the entity, through the origin in its looping-sound
// record; a given origin is copied and stays fixed. Volumes begin at 127 on both sides and hold
// until the next S_UpdateListener places the channel.
void S_StartSound(const Vec3 origin, int entityNumber, int entityChannel, SoundHandle handle) {
    if (!S_Playing())
        return;
    // Also negative numbers: the listener update reads the looping-sound record of the entity.
    if (!origin && !S_ValidLoopEntity(entityNumber))
        Com_Error(ERROR_DROP, "S_StartSound: bad entitynum %i", entityNumber);
    if (!S_ValidHandle(handle)) {
        Com_Print("^3S_StartSound: handle %i out of range\n", handle);
        return;
    }
    sfx_t *sfx = &s_knownSfx[handle];
    if (!sfx->inMemory)
        S_LoadSfx(sfx);
    if (s_show->integer == 1)
        Com_Print("%i : %s\n", s_core.paintedTime, sfx->soundName);

    int t = S_Milliseconds();
    // An exact repeat in the same millisecond only refreshes lastTimeUsed. LISTENER_FREE_ENTITY
    // skips this test but not the 19 ms test below.
    if (entityNumber != LISTENER_FREE_ENTITY) {
        for (const SoundChannel &ch : s_channels)
            if (ch.sound == sfx && ch.entityNumber == entityNumber && ch.allocTime == t) {
                sfx->lastTimeUsed = t;
                return;
            }
    }
    int copies = 0;
    for (const SoundChannel &ch : s_channels) {
        if (ch.sound != sfx || ch.entityNumber != entityNumber)
            continue;
        // A sound begun at 1000 blocks its own repeat by the same entity up to 1019; at 1020 it
        // may start again.
        if (t - ch.allocTime <= 19)
            return;
        copies++;
    }
    // The count is taken before the new copy is added, so an entity with 8 copies still gets a
    // ninth and one with 9 gets no more. For the listener the last accepted copy is the
    // seventeenth.
    if (copies > (entityNumber == s_core.listenerNumber ? 16 : 8))
        return;

    sfx->lastTimeUsed = t;
    SoundChannel *ch = freeChannels;
    if (ch) {
        // The link has to be read before allocTime is written, since both occupy the first word of
        // the channel.
        freeChannels = S_FreeLink(ch);
        ch->allocTime = S_Milliseconds();
    } else {
        // A stolen channel is not in the free list and is simply overwritten in place, so it must
        // not be pushed or popped here.
        ch = S_StealChannel(entityNumber, t);
        if (!ch) {
            Com_Print("dropping sound %s\n", sfx->soundName);
            return;
        }
        ch->allocTime = t;
    }
    if (origin) {
        Vec3_Copy(origin, ch->origin);
        ch->fixedOrigin = 1;
    } else {
        ch->fixedOrigin = 0;
    }
    ch->entityNumber = entityNumber;
    ch->entityChannel = entityChannel;
    ch->sound = sfx;
    // The real start time is filled in by S_RetireChannels in the next update that reaches
    // painting, so the sound begins at the paint position of that update and not at the time of
    // this call.
    ch->startSample = STARTSAMPLE_UNSET;
    ch->leftVolume = ch->rightVolume = ch->masterVolume = 127;
    ch->doppler = 0;
}

void S_StartLocalSound(SoundHandle handle, int channel) {
    if (!S_Playing())
        return;
    if (!S_ValidHandle(handle)) {
        Com_Print("^3S_StartLocalSound: handle %i out of range\n", handle);
        return;
    }
    // A null origin and the listener's own number give full volume on both sides. The listener
    // number must be inside the looping-sound table, or S_StartSound drops with an error.
    S_StartSound(nullptr, s_core.listenerNumber, channel, handle);
}

namespace {

// Runs after the clock has moved and before painting. A new channel gets its start time here; one
// that began at 1000 with 500 samples is freed once paintedTime reaches 1500. The sum is 64-bit so
// that it cannot overflow late in the clock's range.
void S_RetireChannels(void) {
    for (SoundChannel &ch : s_channels) {
        if (!ch.sound)
            continue;
        if (ch.startSample == STARTSAMPLE_UNSET)
            ch.startSample = s_core.paintedTime;
        else if ((int64_t)ch.startSample + ch.sound->soundLength <= s_core.paintedTime)
            S_FreeChannel(&ch);
    }
}

}  // namespace

void S_StopBackgroundTrack(void) {
    if (s_core.music) {
        S_CodecCloseStream(s_core.music);
        s_core.music = nullptr;
    }
    // Zero is below any running soundTime, so the next S_RawSamples or S_StreamMusic moves the
    // write position up to the present.
    s_core.rawEnd = 0;
}

// Unlike S_StopAllSounds this leaves the music stream open: queued raw samples are given up, and
// the next update reads on from where the file stands.
void S_ClearSoundBuffer(void) {
    if (!s_core.started)
        return;
    S_ResetChannels();
}

void S_StopAllSounds(void) {
    if (!s_core.started)
        return;
    S_StopBackgroundTrack();
    S_ResetChannels();
}

// The flag stays set until S_BeginRegistration clears it, and it is set even when the system is
// not started.
void S_DisableSounds(void) {
    S_StopAllSounds();
    s_core.soundsDisabled = 1;
}

// =============================================================================
// [SECTION] looping sounds and the listener
// =============================================================================

void S_ClearLoopingSounds(int killAll) {
    // Loops from S_AddLoopingSound carry kill 1 and end here, so they must be added again after
    // each clear. Those from S_AddRealLoopingSound carry 0 and last until S_StopLoopingSound or
    // killAll. The origin stays in the record, for channels that follow the entity.
    for (LoopSound &loop : s_loopSounds)
        if (killAll || loop.kill == 1 || (loop.sound && loop.sound->soundLength == 0)) {
            loop.active = 0;
            loop.kill = 0;
        }
    s_core.numLoopChannels = 0;
}

namespace {

// The looping-sound table has one record per entity; numbers from modules are checked.
sfx_t *S_LoopingSfx(const char *function, int entityNumber, SoundHandle handle) {
    if (!S_ValidLoopEntity(entityNumber)) {
        Com_Print("^3%s: bad entitynum %i\n", function, entityNumber);
        return nullptr;
    }
    if (!S_ValidHandle(handle)) {
        Com_Print("^3%s: handle %i out of range\n", function, handle);
        return nullptr;
    }
    sfx_t *sfx = &s_knownSfx[handle];
    if (!sfx->inMemory)
        S_LoadSfx(sfx);
    // Tested after the load, because soundLength may only be known then. Callers can rely on a
    // non-null result having a non-zero length.
    if (!sfx->soundLength)
        Com_Error(ERROR_DROP, "%s has length 0", sfx->soundName);
    return sfx;
}

}  // namespace

void S_AddLoopingSound(int entityNumber, const Vec3 origin, const Vec3 velocity, SoundHandle handle) {
    if (!S_Playing())
        return;
    sfx_t *sfx = S_LoopingSfx("S_AddLoopingSound", entityNumber, handle);
    if (!sfx)
        return;
    LoopSound &loop = s_loopSounds[entityNumber];
    Vec3_Copy(origin, loop.origin);
    Vec3_Copy(velocity, loop.velocity);
    loop.sound = sfx;
    loop.active = 1;
    loop.kill = 1;
    loop.doppler = 0;
    loop.dopplerScale = 1.0f;
    // Compares the squared distance to the listener after adding the velocity with the one before
    // it, times 0.01. A loop 100 units away moving off at 1100 gives 0.01 * 1440000 / 10000 =
    // 1.44. Only a scale above 1 sets the doppler flag.
    if (s_doppler->integer && (velocity[0] || velocity[1] || velocity[2])) {
        // Prefers the origin stored for the listener's entity; a listener number outside the table
        // falls back to the position given to S_UpdateListener.
        const float *listener = S_ValidLoopEntity(s_core.listenerNumber) ? s_loopSounds[s_core.listenerNumber].origin
                                                                         : s_core.listenerOrigin;
        Vec3 moved, out1, out2;
        Vec3_Add(origin, velocity, moved);
        Vec3_Subtract(moved, listener, out1);
        Vec3_Subtract(origin, listener, out2);
        float near = Vec3_Dot(out2, out2);
        // A loop at the listener's own position would divide by zero: no pitch change.
        float scale = near > 0 ? 0.01f * Vec3_Dot(out1, out1) / near : 1.0f;
        loop.dopplerScale = scale;
        loop.doppler = scale > 1.0f;
        if (scale > 50.0f)
            loop.dopplerScale = 50.0f;
    }
}

// Kill 0 sets it apart from S_AddLoopingSound: the loop survives an ordinary clear, and
// S_UpdateListener starts it from a master volume of 90 and not 127.
void S_AddRealLoopingSound(int entityNumber, const Vec3 origin, const Vec3 velocity, SoundHandle handle) {
    if (!S_Playing())
        return;
    sfx_t *sfx = S_LoopingSfx("S_AddRealLoopingSound", entityNumber, handle);
    if (!sfx)
        return;
    LoopSound &loop = s_loopSounds[entityNumber];
    Vec3_Copy(origin, loop.origin);
    Vec3_Copy(velocity, loop.velocity);
    loop.sound = sfx;
    loop.active = 1;
    loop.kill = 0;
    loop.doppler = 0;
}

void S_StopLoopingSound(int entityNumber) {
    if (!S_ValidLoopEntity(entityNumber)) {
        Com_Print("^3S_StopLoopingSound: bad entitynum %i\n", entityNumber);
        return;
    }
    s_loopSounds[entityNumber].active = 0;
    s_loopSounds[entityNumber].kill = 0;
}

// Works while sounds are disabled too, so positions are already in place when playing begins. A
// bad number is an error here, where the loop functions only print.
void S_UpdateEntityPosition(int entityNumber, const Vec3 origin) {
    if (!S_ValidLoopEntity(entityNumber))
        Com_Error(ERROR_DROP, "S_UpdateEntityPosition: bad entitynum %i", entityNumber);
    Vec3_Copy(origin, s_loopSounds[entityNumber].origin);
}

// Origins and axes come from the modules: a NaN or a huge value must not reach the
// integer conversion, and the mixer's products hold only volumes up to 255.
static int S_VolumeFromFloat(float v) {
    // The negated test also catches NaN, for which every comparison is false; a plain v <= 0 would
    // let it through to the cast.
    if (!(v > 0))
        return 0;
    return v >= 255 ? 255 : (int)v;
}

// Full volume within 80 units, then a loss of 0.0008 per unit, down to silence at 1330. A sound
// 580 units straight ahead has f = 0.6 and half on each side, so a master of 127 gives 38 left and
// 38 right.
void S_ComputeStereoVolumes(const Vec3 origin, int master, int *left, int *right) {
    Vec3 v;
    Vec3_Subtract(origin, s_core.listenerOrigin, v);
    float d = Vec3_Normalize(v);
    float f = d < 80 ? 1.0f : 1.0f - (d - 80) * 0.0008f;
    // listenerAxis[1] points to the left: a sound along it gives r = -1, which is all left and
    // nothing right.
    float r = -Vec3_Dot(v, s_core.listenerAxis[1]);
    float rs = (1 + r) * 0.5f, ls = (1 - r) * 0.5f;
    *right = S_VolumeFromFloat(f * (rs > 0 ? rs : 0) * master);
    *left = S_VolumeFromFloat(f * (ls > 0 ? ls : 0) * master);
}

void S_UpdateListener(int entityNumber, const Vec3 origin, const Vec3 axis[3], int inWater) {
    if (!S_Playing())
        return;
    s_core.listenerNumber = entityNumber;
    Vec3_Copy(origin, s_core.listenerOrigin);
    for (int i = 0; i < 3; i++)
        Vec3_Copy(axis[i], s_core.listenerAxis[i]);

    for (SoundChannel &ch : s_channels) {
        if (!ch.sound)
            continue;
        // The listener's own sounds are not spatialised, even when they were started with a fixed
        // origin.
        if (ch.entityNumber == entityNumber) {
            ch.leftVolume = ch.rightVolume = ch.masterVolume;
        } else if (ch.fixedOrigin) {
            S_ComputeStereoVolumes(ch.origin, ch.masterVolume, &ch.leftVolume, &ch.rightVolume);
        } else if (S_ValidLoopEntity(ch.entityNumber)) {
            S_ComputeStereoVolumes(s_loopSounds[ch.entityNumber].origin, ch.masterVolume, &ch.leftVolume,
                                   &ch.rightVolume);
        }
    }

    s_core.numLoopChannels = 0;
    // The new number makes the merge marks of the previous pass stale without clearing them. It is
    // raised before use, so a freshly zeroed record does not count as merged.
    s_core.loopFrame++;
    int t = S_Milliseconds();
    // When all loop channels are taken, loops of higher entity numbers are not heard in this pass.
    for (int i = 0; i < MAX_LOOP_SOUNDS && s_core.numLoopChannels < MAX_CHANNELS; i++) {
        LoopSound &loop = s_loopSounds[i];
        if (!loop.active || !loop.sound || loop.mergeFrame == s_core.loopFrame)
            continue;
        int left, right;
        S_ComputeStereoVolumes(loop.origin, loop.kill ? 127 : 90, &left, &right);
        loop.sound->lastTimeUsed = t;
        // Later records with the same sound add their volumes to this one and share its channel. A
        // record with doppler is not folded in, because the shared channel carries only the pitch
        // of the first.
        for (int j = i + 1; j < MAX_LOOP_SOUNDS; j++) {
            LoopSound &other = s_loopSounds[j];
            if (!other.active || other.doppler || other.sound != loop.sound)
                continue;
            other.mergeFrame = s_core.loopFrame;
            int l2, r2;
            S_ComputeStereoVolumes(other.origin, other.kill ? 127 : 90, &l2, &r2);
            left += l2;
            right += r2;
            other.sound->lastTimeUsed = t;
        }
        // Tested after merging, so a loop that is silent by itself still gets a channel when
        // others with its sound are audible.
        if (!left && !right)
            continue;
        SoundChannel &ch = s_loopChannels[s_core.numLoopChannels++];
        // Merged volumes can exceed what the mixer holds: three loops at 100 give 300, stored as
        // 255.
        ch.leftVolume = left > 255 ? 255 : left;
        ch.rightVolume = right > 255 ? 255 : right;
        ch.masterVolume = 127;
        ch.sound = loop.sound;
        ch.doppler = loop.doppler;
        ch.dopplerScale = loop.dopplerScale;
    }
}

// =============================================================================
// [SECTION] raw samples and music
// =============================================================================

void S_RawSamples(int samples, int rate, int width, int channels, const void *data, float volume) {
    // Anything else writes nothing, and a stream that never advances would spin the music loop.
    if (!S_DeviceReady() || rate <= 0 || (width != 1 && width != 2) || (channels != 1 && channels != 2))
        return;
    // The writer has fallen behind playback, so it starts again from the present; samples placed
    // in the past would not be heard.
    if (s_core.rawEnd < s_core.soundTime) {
        Com_DeveloperPrint("S_RawSamples: resetting minimum: %i < %i\n", s_core.rawEnd, s_core.soundTime);
        s_core.rawEnd = s_core.soundTime;
    }
    // Volume as fixed point with 8 fraction bits: 0.25 becomes 64, and a sample of 1000 is stored
    // as 64000, which is 250 * 256.
    int v = (int)(256 * volume);
    float scale = (float)rate / (float)snd_dma.speed;
    const uint8_t *bytes = (const uint8_t *)data;
    int k = 0;
    // Resamples by picking the nearest earlier frame. From 11025 to 22050 the scale is 0.5 and the
    // frames read are 0, 0, 1, 1; from 44100 it is 2 and every other frame is skipped.
    for (int i = 0; i < samples; i = (int)(++k * scale)) {
        RawSamplePair &pair = s_rawSamples[s_core.rawEnd & (MAX_RAW_SAMPLES - 1)];
        if (width == 2) {
            const uint8_t *p = bytes + (size_t)i * 2 * channels;
            // Joins little-endian bytes, so data needs no alignment; the cast to short restores
            // the sign, and FF FF becomes -1.
            int l = (short)(p[0] | (p[1] << 8));
            int r = channels == 2 ? (short)(p[2] | (p[3] << 8)) : l;
            pair.left = l * v;
            pair.right = r * v;
        } else if (channels == 2) {
            const uint8_t *p = bytes + (size_t)i * 2;
            pair.left = (signed char)p[0] * v * 256;
            pair.right = (signed char)p[1] * v * 256;
        } else {
            pair.left = pair.right = (bytes[i] - 128) * v * 256;
        }
        s_core.rawEnd++;
    }
    // This only reports. By now the pairs beyond one ring length have already overwritten the
    // oldest ones.
    if (s_core.rawEnd > s_core.soundTime + MAX_RAW_SAMPLES)
        Com_DeveloperPrint("S_RawSamples: overflowed %i > %i\n", s_core.rawEnd, s_core.soundTime);
}

// The entry for outside callers. S_StreamMusic calls S_RawSamples directly because S_Update has
// already made this test.
void S_RawSamplesChecked(int samples, int rate, int width, int channels, const void *data, float volume) {
    if (S_Playing())
        S_RawSamples(samples, rate, width, channels, data, volume);
}

namespace {

// The old stream is closed before the new one is opened, so after a failure no music is left and
// s_core.music is null.
bool S_OpenMusicFile(const char *name) {
    if (s_core.music) {
        S_CodecCloseStream(s_core.music);
        s_core.music = nullptr;
    }
    SoundStream *stream = S_CodecOpenStream(name);
    if (!stream) {
        Com_Print("^3WARNING: couldn't open music file %s\n", name);
        return false;
    }
    const SoundInfo &info = stream->info;
    // Keeps out formats that S_RawSamples would refuse, and with them a frame size of zero, by
    // which S_StreamMusic divides.
    if (info.rate <= 0 || (info.width != 1 && info.width != 2) || (info.channels != 1 && info.channels != 2)) {
        Com_Print("^3WARNING: music file %s has an unsupported format\n", name);
        S_CodecCloseStream(stream);
        return false;
    }
    if (info.channels != 2 || info.rate != 22050)
        Com_Print("^3WARNING: music file %s is not 22k stereo\n", name);
    s_core.music = stream;
    return true;
}

// Tops up the raw ring to one full length ahead of soundTime. At zero volume the file is not read
// but stays open, so the track holds its place and goes on from there.
void S_StreamMusic(void) {
    static uint8_t raw[30000];
    if (!s_core.music || s_musicVolume->value <= 0)
        return;
    if (s_core.rawEnd < s_core.soundTime)
        s_core.rawEnd = s_core.soundTime;
    bool reopened = false;
    while (s_core.music && s_core.rawEnd <= s_core.soundTime + MAX_RAW_SAMPLES - 1) {
        const SoundInfo &info = s_core.music->info;
        int frameBytes = info.width * info.channels;
        // Converts the free room from device frames to file frames. An empty ring at 44100 takes
        // 8192 frames of a 22050 file. When the room is less than one file frame this gives 0 and
        // the loop ends.
        int64_t n = (int64_t)info.rate * (MAX_RAW_SAMPLES - (s_core.rawEnd - s_core.soundTime)) / snd_dma.speed;
        if (n <= 0)
            break;
        // The buffer holds 7500 frames of 16-bit stereo, so filling an empty ring at equal rates
        // takes passes of 7500, 7500 and 1384.
        if (n * frameBytes > (int64_t)sizeof(raw))
            n = (int64_t)sizeof(raw) / frameBytes;
        int got = S_CodecReadStream(s_core.music, (int)n * frameBytes, raw);
        // A piece shorter than one sample frame counts as nothing.
        int64_t frames = got > 0 ? got / frameBytes : 0;
        if (frames < n)
            n = frames;
        // End of file or a failed read. The loop file is opened in place of the finished one, and
        // the raw samples already queued are kept, so the new data follows them directly.
        if (n <= 0) {
            // A loop file that gives nothing at once would be reopened for ever.
            if (!s_core.loopName[0] || reopened) {
                S_StopBackgroundTrack();
                return;
            }
            if (!S_OpenMusicFile(s_core.loopName))
                return;
            reopened = true;
            continue;
        }
        reopened = false;
        S_RawSamples((int)n, info.rate, info.width, info.channels, raw, s_musicVolume->value);
    }
}

}  // namespace

void S_StartBackgroundTrack(const char *intro, const char *loop) {
    const char *loopShown = (!loop || !loop[0]) ? (intro ? intro : "") : loop;
    Com_DeveloperPrint("S_StartBackgroundTrack( %s, %s )\n", intro ? intro : "", loopShown);
    if (!intro || !intro[0]) {
        S_StopBackgroundTrack();
        return;
    }
    // Without a loop name the intro itself is repeated. The name is stored before opening because
    // S_StreamMusic needs it when the intro ends.
    Y_strncpyz(s_core.loopName, (!loop || !loop[0]) ? intro : loop, sizeof(s_core.loopName));
    S_OpenMusicFile(intro);
}

int S_RawEnd(void) { return s_core.rawEnd; }
int S_SoundTime(void) { return s_core.soundTime; }
void S_SetRawEnd(int sampleTime) { s_core.rawEnd = sampleTime; }

// =============================================================================
// [SECTION] the frame update
// =============================================================================

namespace {

// Sets soundTime, the frame being heard, and outside capture also paintedTime, from which painting
// goes on. Both count frames, not single samples.
void S_AdvanceClock(void) {
    // During capture time follows the video frames and not the device. At 22050 Hz and 60 frames a
    // second each step is 367.5, so the carried remainder makes steps of 367 and 368 in turn and
    // no drift builds up.
    if (snd_hooks.isVideoCapturing && snd_hooks.isVideoCapturing()) {
        ConsoleVariable *rateVar = Cvar_Find("cl_aviFrameRate");
        int rate = rateVar ? rateVar->integer : 0;
        if (rate > 1000)
            rate = 1000;
        // A missing or zero variable would otherwise divide by zero below.
        if (rate < 1)
            rate = 1;
        float *remainder = snd_hooks.captureRemainder ? snd_hooks.captureRemainder : &s_core.captureRemainder;
        float step = (float)snd_dma.speed / (float)rate;
        if (step < 1.0f)
            step = 1.0f;
        step += *remainder;
        int whole = (int)step;
        s_core.soundTime += whole;
        *remainder = step - (float)whole;
        return;
    }
    int full = snd_dma.samples / snd_dma.channels;
    int pos = SNDDMA_GetPlayPosition();
    // A play position lower than the last one means the ring has wrapped. Only one wrap can be
    // seen per call, so updates must come more often than the ring goes round.
    if (pos < s_core.oldPlayPosition) {
        s_core.buffers++;
        // Keeps the sample clock far from overflow: everything restarts about every 13 hours.
        if (s_core.paintedTime > 0x40000000) {
            s_core.buffers = 0;
            s_core.paintedTime = full;
            // Channel start times and rawEnd belong to the old clock and would lie far in the
            // future of the new one, so everything that holds them is reset.
            S_StopAllSounds();
        }
    }
    s_core.oldPlayPosition = pos;
    // With 32768 samples and 2 channels the ring is 16384 frames: after 3 wraps, position 1000
    // gives 3 * 16384 + 500 = 49652.
    s_core.soundTime = s_core.buffers * full + pos / snd_dma.channels;
    // paintedTime is set afresh from the play position, not carried on from the last paint. With
    // the default pre-step of 0.05 at 22050 Hz and a small chunk, a soundTime of 10000 gives
    // 11102.
    if (snd_dma.submission_chunk > 255)
        s_core.paintedTime = s_core.soundTime + snd_dma.submission_chunk;
    else
        s_core.paintedTime = (int)(snd_dma.speed * s_mixPreStep->value + s_core.soundTime);
}

}  // namespace

void S_Update(void) {
    if (!S_Playing() || !S_DeviceReady())
        return;
    if (s_show->integer == 2) {
        int total = 0;
        for (const SoundChannel &ch : s_channels)
            if (ch.sound && (ch.leftVolume || ch.rightVolume)) {
                Com_Print("%d %d %s\n", ch.leftVolume, ch.rightVolume, ch.sound->soundName);
                total++;
            }
        Com_Print("----(%i)---- painted: %i\n", total, s_core.paintedTime);
    }
    S_StreamMusic();
    if (!s_core.started)
        return;

    int t = S_Milliseconds();
    S_AdvanceClock();
    // Nothing new has been played, so there is nothing to paint. lastPaintMsec is left alone, and
    // the next paint therefore counts the time of the skipped updates too.
    if (s_core.soundTime == s_core.lastSoundTime)
        return;
    s_core.lastSoundTime = s_core.soundTime;
    S_RetireChannels();

    float elapsed = (float)t - s_core.lastPaintMsec;
    if (elapsed < 11)
        elapsed = 11;
    // The look-ahead grows with the time since the last paint, so slow frames get more sound in
    // advance. At 22050 Hz the minimum of 11 ms gives about 2425 frames, and from about 20 ms on
    // the default s_mixahead of 0.2 caps it at 4410.
    float ahead = s_mixPreStep->value + 0.01f * elapsed * snd_dma.speed;
    float limit = s_mixahead->value * snd_dma.speed;
    if (ahead > limit)
        ahead = limit;
    int chunk = snd_dma.submission_chunk > 0 ? snd_dma.submission_chunk : 1;
    int end = (int)(ahead + s_core.soundTime);
    // Rounds up to a whole submission chunk: with a chunk of 256, an end of 1000 becomes 1024. The
    // 64-bit step keeps the addition from overflowing.
    end = (int)(((int64_t)end + chunk - 1) / chunk * chunk);
    int whole = snd_dma.samples >> (snd_dma.channels - 1);
    // Never more than one ring ahead of playback, or the paint would overwrite frames not yet
    // heard. This comes after the rounding, which could otherwise push the end past the limit.
    if (end - s_core.soundTime > whole)
        end = s_core.soundTime + whole;

    SNDDMA_BeginPainting();
    // The lock may have failed for good; the device then only recorded it.
    if (s_core.started && S_DeviceReady())
        S_PaintChannels(end);
    SNDDMA_EndPainting();
    s_core.lastPaintMsec = (float)t;
}

// =============================================================================
// [SECTION] start-up, shut-down and printing
// =============================================================================

void S_PrintSoundInfo(void) {
    Com_Print("----- Sound Info -----\n");
    if (!s_core.started) {
        Com_Print("sound system not started\n");
    } else {
        Com_Print("%5d channels\n", snd_dma.channels);
        Com_Print("%5d samples\n", snd_dma.samples);
        Com_Print("%5d samplebits\n", snd_dma.samplebits);
        Com_Print("%5d submission_chunk\n", snd_dma.submission_chunk);
        Com_Print("%5d speed\n", snd_dma.speed);
        Com_Print("%p dma buffer\n", snd_dma.buffer);
        // Shows the loop file, also while the intro is still playing.
        if (s_core.music)
            Com_Print("Background file: %s\n", s_core.loopName);
        else
            Com_Print("No background file.\n");
    }
    Com_Print("----------------------\n");
}

void S_PrintSoundList(void) {
    int total = 0;
    for (int i = 0; i < s_core.numSfx; i++) {
        const sfx_t *sfx = &s_knownSfx[i];
        // An empty name marks a slot that S_FindName may reuse.
        if (!sfx->soundName[0])
            continue;
        total += sfx->soundLength;
        Com_Print("%6i[%s] : %s[%s]\n", sfx->soundLength, "16bit", sfx->soundName,
                  sfx->inMemory ? "resident " : "paged out");
    }
    Com_Print("Total resident: %i\n", total);
    S_PrintFreeMemory();
}

// Setting numSfx to 0 voids all handles and makes the next S_BeginRegistration rebuild the tables.
// The sample pool is released here only on a dedicated server.
void S_ShutdownCore(void) {
    if (!s_core.started)
        return;
    if (s_core.music) {
        S_CodecCloseStream(s_core.music);
        s_core.music = nullptr;
    }
    SNDDMA_Shutdown();
    if (Cvar_IntegerValue("dedicated"))
        S_FreeSoundMemory();
    s_core.started = 0;
    s_core.numSfx = 0;
    // Only a zone block may go to Z_Free; the static buffer serves rings that fit it.
    if (snd_dma.muteBuffer && snd_dma.muteBuffer != staticMuteBuffer)
        Z_Free(snd_dma.muteBuffer);
    snd_dma.muteBuffer = nullptr;
    Cmd_RemoveCommand("s_info");
}

// On failure it returns before filling any slot of the interface, and started is not set.
int S_InitCore(SoundInterface *si) {
    s_khz = Cvar_Get("s_khz", "22", CVAR_ARCHIVE | CVAR_LATCH | CVAR_ARCHIVE_ND);
    s_mixahead = Cvar_Get("s_mixahead", "0.2", CVAR_ARCHIVE | CVAR_ARCHIVE_ND);
    s_mixPreStep = Cvar_Get("s_mixPreStep", "0.05", CVAR_ARCHIVE | CVAR_ARCHIVE_ND);
    s_show = Cvar_Get("s_show", "0", CVAR_CHEAT);
    s_testsound = Cvar_Get("s_testsound", "0", CVAR_CHEAT);

    if (!SNDDMA_Init())
        return 0;
    // Must be set before S_StopAllSounds below, which does nothing on a stopped system and would
    // leave the free list unbuilt. soundsDisabled then holds back playing until the first
    // registration.
    s_core.started = 1;
    s_core.soundsDisabled = 1;
    memset(sfxHash, 0, sizeof(sfxHash));
    s_core.soundTime = s_core.paintedTime = 0;
    s_core.oldPlayPosition = s_core.buffers = s_core.lastSoundTime = 0;
    s_core.lastPaintMsec = 0;
    s_core.captureRemainder = 0;
    S_ResetMixer();
    S_StopAllSounds();

    // The mute buffer must be at least as large as the device ring: 32768 samples of 16 bits need
    // 65536 bytes.
    int bytes = snd_dma.samples * snd_dma.samplebits / 8;
    if (bytes > (int)sizeof(staticMuteBuffer)) {
        snd_dma.muteBuffer = Z_MallocGeneral(bytes);
    } else {
        memset(staticMuteBuffer, 0, sizeof(staticMuteBuffer));
        snd_dma.muteBuffer = staticMuteBuffer;
    }

    si->Shutdown = S_ShutdownCore;
    si->StartSound = S_StartSound;
    si->StartLocalSound = S_StartLocalSound;
    si->StartBackgroundTrack = S_StartBackgroundTrack;
    si->StopBackgroundTrack = S_StopBackgroundTrack;
    si->RawSamples = S_RawSamplesChecked;
    si->StopAllSounds = S_StopAllSounds;
    si->ClearLoopingSounds = S_ClearLoopingSounds;
    si->AddLoopingSound = S_AddLoopingSound;
    si->AddRealLoopingSound = S_AddRealLoopingSound;
    si->StopLoopingSound = S_StopLoopingSound;
    si->UpdateListener = S_UpdateListener;
    si->UpdateEntityPosition = S_UpdateEntityPosition;
    si->Update = S_Update;
    si->DisableSounds = S_DisableSounds;
    si->BeginRegistration = S_BeginRegistration;
    si->RegisterSound = S_RegisterSound;
    si->ClearSoundBuffer = S_ClearSoundBuffer;
    si->PrintSoundInfo = S_PrintSoundInfo;
    si->PrintSoundList = S_PrintSoundList;
    return 1;
}
