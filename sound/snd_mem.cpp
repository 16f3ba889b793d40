// The chunk pool that holds every sound effect as 16-bit samples at the device
// rate, paging out the least recently used sound when it runs dry, and the loader
// that converts a file's samples into a chain of chunks.
#include "sound/snd_local.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Zero or a negative setting would give a pool without chunks, so the value is raised to this.
constexpr int SOUND_MEGS_MIN = 1;
constexpr int SOUND_MEGS_MAX = 1024;   // keeps the pool size inside an int at 48 kHz

// One malloc block cut into equal chunks. After S_InitSoundMemory, freeBytes plus usedBytes stays
// equal to the size of the whole block, because a chunk moves between the two by the same amount.
struct SoundPool {
    uint8_t    *base;
    int         chunkCount;
    // Linked through the first bytes of each free chunk, so the list needs no memory of its own.
    SoundChunk *freeList;
    int         freeBytes;
    int         usedBytes;
};
SoundPool pool;

// The cast makes the multiplication run in size_t instead of int.
SoundChunk *S_ChunkAt(int index) { return (SoundChunk *)(pool.base + (size_t)index * SOUND_CHUNK_BYTES); }

void S_FreeChain(sfx_t *sfx) {
    SoundChunk *chunk = sfx->soundData;
    while (chunk) {
        // Read before the free, because S_FreeChunk writes its list link over the start of the
        // chunk. The inMemory flag is left to the caller.
        SoundChunk *next = chunk->next;
        S_FreeChunk(chunk);
        chunk = next;
    }
    sfx->soundData = nullptr;
}

int S_SourceValue(const uint8_t *data, int width, int index) {
    // 8-bit samples are unsigned with silence at 128: 0 becomes -32768, 128 becomes 0 and 255
    // becomes 32512.
    if (width == 1)
        return (data[index] - 128) << 8;
    // Low byte first, whatever the host's byte order. The cast restores the sign: bytes 00 80 make
    // 0x8000, which reads as -32768.
    return (short)(data[2 * index] | (data[2 * index + 1] << 8));
}

// Stereo files are mixed down to one value per frame; mono files read as they are.
int S_FrameValue(const uint8_t *data, const SoundInfo *info, int frame) {
    if (info->channels == 2)
        return (S_SourceValue(data, info->width, 2 * frame) + S_SourceValue(data, info->width, 2 * frame + 1)) / 2;
    return S_SourceValue(data, info->width, frame);
}

}  // namespace

// The pool size follows snd_dma.speed, so the device must be open by now. An unchanged size reuses
// the block, but it is wiped and relinked either way, so chains built earlier are no longer valid.
void S_InitSoundMemory(void) {
    ConsoleVariable *megs = Cvar_Get("com_soundMegs", "8", CVAR_ARCHIVE | CVAR_LATCH);
    int m = megs->integer;
    if (m < SOUND_MEGS_MIN || m > SOUND_MEGS_MAX) {
        Com_Print("^3WARNING: com_soundMegs %i out of range %i to %i\n", m, SOUND_MEGS_MIN, SOUND_MEGS_MAX);
        m = m < SOUND_MEGS_MIN ? SOUND_MEGS_MIN : SOUND_MEGS_MAX;
    }
    // The division comes before the factor 128, so the count is a multiple of 128. With 8 megs,
    // 22050 Hz gives 128 * 96 = 12288 chunks and 44100 Hz gives 24576.
    int64_t chunks = 128 * (((int64_t)m * snd_dma.speed * 12) / 22050);
    int chunkCount = (int)chunks;
    if (!pool.base || pool.chunkCount != chunkCount) {
        // The old block goes first, so the two are never held together.
        free(pool.base);
        pool.base = nullptr;
        size_t bytes = (size_t)chunkCount * SOUND_CHUNK_BYTES;
        // malloc(0) may return null, which would look like a failed allocation. Asking for one
        // byte avoids that.
        pool.base = (uint8_t *)malloc(bytes ? bytes : 1);
        if (!pool.base)
            Com_Error(ERROR_FATAL, "Error allocating %i bytes for sound buffer", (int)bytes);
        pool.chunkCount = chunkCount;
    }
    memset(pool.base, 0, (size_t)chunkCount * SOUND_CHUNK_BYTES);
    pool.freeBytes = chunkCount * SOUND_CHUNK_BYTES;
    pool.usedBytes = 0;
    // Linked downwards, so chunks are handed out from the top of the pool.
    pool.freeList = nullptr;
    for (int i = 0; i < chunkCount; i++) {
        SoundChunk *c = S_ChunkAt(i);
        *(SoundChunk **)c = pool.freeList;
        pool.freeList = c;
    }
    Com_Print("Sound memory manager started\n");
}

SoundChunk *S_AllocChunk(void) {
    // Each round pages out one sound, until a chunk is free or nothing is left to give up.
    while (!pool.freeList) {
        if (!S_FreeOldestSound())
            return nullptr;
    }
    SoundChunk *c = pool.freeList;
    pool.freeList = *(SoundChunk **)c;
    pool.freeBytes -= SOUND_CHUNK_BYTES;
    pool.usedBytes += SOUND_CHUNK_BYTES;
    // Only the link is reset. The samples hold old data until the caller writes them.
    c->next = nullptr;
    return c;
}

// The chunk must not be on the free list already: pushing it twice in a row would link it to
// itself.
void S_FreeChunk(SoundChunk *chunk) {
    *(SoundChunk **)chunk = pool.freeList;
    pool.freeList = chunk;
    pool.freeBytes += SOUND_CHUNK_BYTES;
    pool.usedBytes -= SOUND_CHUNK_BYTES;
}

int S_FreeOldestSound(void) {
    int t = S_Milliseconds();
    int oldest = t;
    int used = 0;
    for (int i = 1; i < s_core.numSfx; i++) {
        sfx_t *sfx = &s_knownSfx[i];
        // Times are compared by their signed difference. Only a sound last used before this moment
        // can win, and if none does, used stays 0 and the default sound is the last resort.
        if (sfx->inMemory && sfx->lastTimeUsed - oldest < 0) {
            used = i;
            oldest = sfx->lastTimeUsed;
        }
    }
    sfx_t *sfx = &s_knownSfx[used];
    // Nothing left to page out: the caller fails instead of waiting for a chunk.
    if (!sfx->soundData)
        return 0;
    Com_DeveloperPrint("S_FreeOldestSound: freeing sound %s\n", sfx->soundName);
    S_FreeChain(sfx);
    // Cleared along with the chain, so the next scan passes over this entry.
    sfx->inMemory = 0;
    return 1;
}

void S_FreeSoundMemory(void) {
    free(pool.base);
    // The zero chunk count and null base make the next S_InitSoundMemory allocate afresh. The
    // soundData pointers of loaded sounds are not reset here.
    pool = SoundPool{};
}

int S_LoadSoundData(sfx_t *sfx) {
    SoundInfo info;
    uint8_t *data = (uint8_t *)S_CodecLoad(sfx->soundName, &info);
    if (!data)
        return 0;
    if (info.width == 1)
        Com_DeveloperPrint("^3WARNING: %s is a 8 bit wav file\n", sfx->soundName);
    if (info.rate != 22050)
        Com_DeveloperPrint("^3WARNING: %s is not a 22kHz wav file\n", sfx->soundName);

    // One millisecond ahead, so a scan in S_FreeOldestSound within the same millisecond sees a
    // difference of 1 and does not pick the sound being loaded.
    sfx->lastTimeUsed = S_Milliseconds() + 1;
    sfx->soundData = nullptr;
    int speed = snd_dma.speed;
    bool doubled = info.rate == 22050 && speed == 44100;
    int64_t length;
    float step = 0;
    int fixedStep = 0;
    if (doubled) {
        length = 2 * (int64_t)info.samples;
    } else {
        // Source frames per output frame: 11025 Hz on a 22050 Hz device gives 0.5, and so twice as
        // many output samples.
        step = (float)info.rate / (float)speed;
        length = (int64_t)((double)info.samples / step);
        // The step with 8 fractional bits: 0.5 becomes 128. A rate below 1/256 of the device speed
        // becomes 0 and would never advance, so it is refused below.
        fixedStep = (int)(step * 256);
    }
    // A sound that cannot fit the whole pool is refused before any chunk moves.
    if (length > (int64_t)pool.chunkCount * SOUND_CHUNK_SAMPLES || (!doubled && fixedStep <= 0 && length > 0)) {
        Hunk_FreeTempMemory(data);
        return 0;
    }
    sfx->soundLength = (int)length;

    SoundChunk *chunk = nullptr;
    int srcIndex = 0, fraction = 0;
    for (int i = 0; i < sfx->soundLength; i++) {
        int value;
        if (doubled) {
            // Even outputs copy a frame and odd ones average it with the next. 16-bit frames 100,
            // 200 become 100, 150, 200, 150. 8-bit files repeat each frame instead.
            int k = i / 2;
            if (!(i & 1) || info.width == 1) {
                value = S_FrameValue(data, &info, k);
            } else {
                // The last sample averages with the first rather than reading past the end.
                int nextValue = k + 1 < info.samples ? S_FrameValue(data, &info, k + 1) : S_FrameValue(data, &info, 0);
                value = (S_FrameValue(data, &info, k) + nextValue) / 2;
            }
        } else {
            // The whole part of the last step moves the index and the remainder carries over. A
            // step of 384 (1.5) reads frames 0, 1, 3, 4, 6.
            srcIndex += fraction >> 8;
            fraction = (fraction & 255) + fixedStep;
            // Rounding may carry the index past the last frame; silence is stored there.
            value = srcIndex < info.samples ? S_FrameValue(data, &info, srcIndex) : 0;
        }
        if (!(i % SOUND_CHUNK_SAMPLES)) {
            SoundChunk *next = S_AllocChunk();
            if (!next) {
                // The pool ran dry midway: the chunks already linked go back, so no half-loaded
                // sound remains.
                S_FreeChain(sfx);
                sfx->soundLength = 0;
                Hunk_FreeTempMemory(data);
                return 0;
            }
            if (chunk)
                chunk->next = next;
            else
                sfx->soundData = next;
            chunk = next;
        }
        chunk->sndChunk[i % SOUND_CHUNK_SAMPLES] = (short)value;
    }
    Hunk_FreeTempMemory(data);
    return 1;
}

void S_PrintFreeMemory(void) {
    Com_Print("%d bytes free sound buffer memory, %d total used\n", pool.freeBytes, pool.usedBytes);
}

// These read the pool's counters directly, and all three give 0 after S_FreeSoundMemory.
int S_PoolChunkCount(void) { return pool.chunkCount; }
int S_PoolFreeBytes(void) { return pool.freeBytes; }
int S_PoolUsedBytes(void) { return pool.usedBytes; }
