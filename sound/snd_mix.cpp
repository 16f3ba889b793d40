// The mixer: paints the raw ring, the playing channels and the loop channels into
// a 32-bit paint buffer in passes of at most 4096 frames, then writes the clamped
// result into the device ring (or the mute buffer) and hands it to AVI capture.
#include "sound/snd_local.h"

#include <math.h>
#include <string.h>

#include "core/sys.h"

int s_paintBuffer[PAINT_BUFFER_SIZE * 2];

namespace {

int  masterVolume;
bool muted;

// A read cursor over a chunk chain that wraps at the sound's length.
struct ChunkCursor {
    const sfx_t      *sfx;
    const SoundChunk *chunk;
    int               index;      // within the chunk
    int               position;   // within the sound
};

void S_CursorSeek(ChunkCursor *c, const sfx_t *sfx, int offset) {
    c->sfx = sfx;
    c->chunk = sfx->soundData;
    c->position = offset;
    while (offset > SOUND_CHUNK_SAMPLES - 1) {
        offset -= SOUND_CHUNK_SAMPLES;
        c->chunk = c->chunk->next ? c->chunk->next : sfx->soundData;
    }
    c->index = offset;
}

inline int S_CursorNext(ChunkCursor *c) {
    int s = c->chunk->sndChunk[c->index];
    if (++c->position >= c->sfx->soundLength) {
        c->position = 0;
        c->index = 0;
        c->chunk = c->sfx->soundData;
    } else if (++c->index == SOUND_CHUNK_SAMPLES) {
        c->index = 0;
        c->chunk = c->chunk->next ? c->chunk->next : c->sfx->soundData;
    }
    return s;
}

bool S_Muted(void) {
    if (windowMinimized)
        return s_muteWhenMinimized->integer != 0;
    return !windowActive && s_muteWhenUnfocused->integer != 0;
}

}  // namespace

void S_ResetMixer(void) { muted = false; }

void S_WriteStereo16Block(short *output, const int *paint, int count) {
    for (int i = 0; i < count; i++) {
        int v = paint[i];
        if (v > 0x7fffff)
            output[i] = 32767;
        else if ((v >> 8) < -32768)
            output[i] = -32768;
        else
            output[i] = (short)(v >> 8);
    }
}

void S_CopyStereo16ToDevice(short *output, int endTime) {
    int frames = snd_dma.samples / 2;
    const int *paint = s_paintBuffer;
    bool capturing = snd_hooks.isVideoCapturing && snd_hooks.isVideoCapturing() && snd_hooks.captureAudioSamples;
    for (int t = s_core.paintedTime; t < endTime;) {
        int position = t & (frames - 1);
        int n = frames - position;
        if (n > endTime - t)
            n = endTime - t;
        S_WriteStereo16Block(output + 2 * position, paint, 2 * n);
        paint += 2 * n;
        t += n;
        if (capturing)
            snd_hooks.captureAudioSamples(output + 2 * position, 4 * n);
    }
}

void S_PaintChannel16(const SoundChannel *ch, const sfx_t *sfx, int count, int sampleOffset, int bufferOffset) {
    int leftScale = ch->leftVolume * masterVolume;
    int rightScale = ch->rightVolume * masterVolume;
    int *out = s_paintBuffer + 2 * bufferOffset;
    ChunkCursor c;
    S_CursorSeek(&c, sfx, sampleOffset);

    if (!ch->doppler || ch->dopplerScale == 1.0f) {
        // The plain path: the chunk walk without the wrap test of the cursor where a
        // whole run lies in one chunk.
        const SoundChunk *chunk = c.chunk;
        int index = c.index;
        while (count > 0) {
            int run = SOUND_CHUNK_SAMPLES - index;
            if (run > count)
                run = count;
            const short *s = chunk->sndChunk + index;
            for (int i = 0; i < run; i++) {
                out[0] += (s[i] * leftScale) >> 8;
                out[1] += (s[i] * rightScale) >> 8;
                out += 2;
            }
            count -= run;
            index = 0;
            chunk = chunk->next ? chunk->next : sfx->soundData;
        }
        return;
    }

    // Doppler: each output sample averages the source samples it covers. The read
    // position wraps at the sound's length, not at the end of its last chunk.
    float p = (float)c.position;
    float scale = ch->dopplerScale;
    float length = (float)sfx->soundLength;
    for (int i = 0; i < count; i++) {
        int a = (int)p;
        p += scale;
        int b = (int)p;
        int covered = b - a > 0 ? b - a : 1;
        float sum = 0;
        for (int k = 0; k < covered; k++)
            sum += (float)S_CursorNext(&c);
        if (p >= length)
            p -= length;
        out[0] = (int)(out[0] + leftScale * sum / (covered * 256));
        out[1] = (int)(out[1] + rightScale * sum / (covered * 256));
        out += 2;
    }
}

void S_PaintChannels(int endTime) {
    masterVolume = (int)(255 * s_volume->value);

    bool nowMuted = S_Muted();
    size_t bytes = snd_dma.samples > 0 ? (size_t)snd_dma.samples * snd_dma.samplebits / 8 : 0;
    short *output;
    if (nowMuted) {
        output = (short *)snd_dma.muteBuffer;
        if (!muted && snd_dma.buffer)
            memset(snd_dma.buffer, 0, bytes);
    } else {
        output = (short *)snd_dma.buffer;
        if (muted) {
            if (snd_dma.buffer)
                memset(snd_dma.buffer, 0, bytes);
            if (snd_dma.muteBuffer)
                memset(snd_dma.muteBuffer, 0, bytes);
        }
    }
    muted = nowMuted;
    // No locked buffer, or no device at all: the ring mask would be meaningless.
    if (!output || snd_dma.samples <= 0)
        return;

    while (s_core.paintedTime < endTime) {
        int painted = s_core.paintedTime;
        int end = endTime - painted <= PAINT_BUFFER_SIZE ? endTime : painted + PAINT_BUFFER_SIZE;
        memset(s_paintBuffer, 0, (size_t)(end - painted) * 2 * sizeof(int));

        if (s_core.rawEnd >= painted) {
            int stop = s_core.rawEnd < end ? s_core.rawEnd : end;
            for (int t = painted; t < stop; t++) {
                const RawSamplePair &pair = s_rawSamples[t & (MAX_RAW_SAMPLES - 1)];
                s_paintBuffer[2 * (t - painted)] = pair.left;
                s_paintBuffer[2 * (t - painted) + 1] = pair.right;
            }
        }

        for (const SoundChannel &ch : s_channels) {
            const sfx_t *sfx = ch.sound;
            if (!sfx || (!ch.leftVolume && !ch.rightVolume) || !sfx->soundData || !sfx->soundLength)
                continue;
            int sampleOffset = painted - ch.startSample;
            // Only a channel that was never retired could start in the future.
            if (sampleOffset < 0)
                continue;
            int count = sfx->soundLength < end - ch.startSample ? sfx->soundLength - sampleOffset : end - painted;
            if (count > 0)
                S_PaintChannel16(&ch, sfx, count, sampleOffset, 0);
        }

        for (int n = 0; n < s_core.numLoopChannels; n++) {
            const SoundChannel &ch = s_loopChannels[n];
            const sfx_t *sfx = ch.sound;
            if (!sfx || (!ch.leftVolume && !ch.rightVolume) || !sfx->soundData || !sfx->soundLength)
                continue;
            int length = sfx->soundLength;
            for (int i = painted; i < end;) {
                int offset = i % length;
                int count = end - i;
                if (offset + count > length)
                    count = length - offset;
                S_PaintChannel16(&ch, sfx, count, offset, i - painted);
                i += count;
            }
        }

        if (s_testsound->integer) {
            for (int t = painted; t < end; t++) {
                int v = (int)(sin(t * 0.1) * 5120000);
                s_paintBuffer[2 * (t - painted)] = v;
                s_paintBuffer[2 * (t - painted) + 1] = v;
            }
        }

        S_CopyStereo16ToDevice(output, end);
        s_core.paintedTime = end;
    }
}
