// The codec registry (a list of codecs bound to file extensions) and the only
// codec, RIFF WAV with PCM data, read through the file system. The pool and the
// music streamer in snd_mem.cpp and snd_core.cpp are its callers.
#include "sound/snd_local.h"

#include <string.h>

#include "core/byte_reader.h"
#include "filesystem/filesystem.h"

namespace {

SoundCodec *codecs;

constexpr int WAV_MAX_RATE = 192000;   // above this the music read size and the resampler lose their bounds

// ---- the WAV reader: one bounded reader over a file or a memory block -----------

struct WavReader {
    FileHandle     file;     // 0: reading mem
    const uint8_t *mem;
    int            length;   // bytes of the whole file
    int            pos;
};

int WAV_Read(WavReader *r, void *buffer, int bytes) {
    if (bytes <= 0)
        return 0;
    int left = r->length - r->pos;
    if (bytes > left)
        bytes = left;
    if (bytes <= 0)
        return 0;
    int n;
    if (r->file) {
        n = FS_Read(buffer, bytes, r->file);
        if (n < 0)
            n = 0;
    } else {
        memcpy(buffer, r->mem + r->pos, (size_t)bytes);
        n = bytes;
    }
    r->pos += n;
    return n;
}

// False when the skip would pass the end of the file.
bool WAV_Skip(WavReader *r, int64_t bytes) {
    if (!Com_RangeInside(r->pos, bytes, 1, r->length))
        return false;
    if (r->file && bytes)
        FS_Seek(r->file, (long)bytes, FS_SEEK_CUR);
    r->pos += (int)bytes;
    return true;
}

// The chunk's length, or -1 when it is not found before the end.
int WAV_FindChunk(WavReader *r, const char *name) {
    for (;;) {
        uint8_t head[8];
        if (WAV_Read(r, head, 4) < 4)
            return -1;
        if (WAV_Read(r, head + 4, 4) < 4)
            return -1;
        int32_t length = (int32_t)Com_LoadLittle32(head + 4);
        if (length < 0) {
            Com_Print("^3WARNING: Negative chunk length\n");
            return -1;
        }
        if (!memcmp(head, name, 4))
            return length;
        // Rounded in 64 bits: 0x7fffffff would wrap.
        if (!WAV_Skip(r, ((int64_t)length + 1) & ~(int64_t)1))
            return -1;
    }
}

bool WAV_ReadHeader(WavReader *r, SoundInfo *info) {
    memset(info, 0, sizeof(*info));
    uint8_t riff[12];
    WAV_Read(r, riff, 12);   // the RIFF tags are not checked

    int fmtLength = WAV_FindChunk(r, "fmt ");
    if (fmtLength < 0) {
        Com_Print("^1ERROR: Couldn't find \"fmt\" chunk\n");
        return false;
    }
    // A shorter chunk would take its fields from whatever follows it.
    uint8_t fmt[16];
    if (fmtLength < 16 || WAV_Read(r, fmt, 16) < 16)
        return false;
    info->channels = (int)Com_LoadLittle16(fmt + 2);
    info->rate = (int32_t)Com_LoadLittle32(fmt + 4);
    int bits = (int)Com_LoadLittle16(fmt + 14);
    if (bits < 8) {
        Com_Print("^1ERROR: Less than 8 bit sound is not supported\n");
        return false;
    }
    info->width = bits / 8;
    info->dataofs = 0;
    // Every size and rate below divides by these.
    if (info->channels < 1 || info->channels > 2 || info->width < 1 || info->width > 2 ||
        info->rate <= 0 || info->rate > WAV_MAX_RATE)
        return false;
    if (fmtLength > 16 && !WAV_Skip(r, fmtLength - 16))
        return false;

    int size = WAV_FindChunk(r, "data");
    if (size < 0) {
        Com_Print("^1ERROR: Couldn't find \"data\" chunk\n");
        return false;
    }
    // A declared length past the end of the file is cut to what is there.
    if (size > r->length - r->pos)
        size = r->length - r->pos;
    info->size = size;
    info->samples = size / info->width / info->channels;
    return true;
}

void *WAV_LoadFile(const char *name, SoundInfo *info) {
    WavReader r = {};
    r.length = FS_FOpenFileRead(name, &r.file, true);
    if (!r.file)
        return nullptr;
    if (r.length < 0)
        r.length = 0;
    if (!WAV_ReadHeader(&r, info)) {
        FS_CloseFile(r.file);
        Com_Print("^1ERROR: Incorrect/unsupported format in \"%s\"\n", name);
        return nullptr;
    }
    // Hunk_AllocateTempMemory drops when the hunk is full; that would leave the file open.
    if (info->size + 64 > Hunk_MemoryRemaining()) {
        FS_CloseFile(r.file);
        Com_Print("^1ERROR: Out of memory reading \"%s\"\n", name);
        return nullptr;
    }
    void *data = Hunk_AllocateTempMemory(info->size > 0 ? info->size : 1);
    int got = WAV_Read(&r, data, info->size);
    FS_CloseFile(r.file);
    if (got < info->size) {
        info->size = got;
        info->samples = got / info->width / info->channels;
    }
    return data;
}

SoundStream *WAV_OpenStream(const char *name) {
    FileHandle file = 0;
    int length = FS_FOpenFileRead(name, &file, true);
    if (!file) {
        Com_DeveloperPrint("Can't read sound file %s\n", name);
        return nullptr;
    }
    SoundStream *stream = (SoundStream *)Z_MallocGeneral(sizeof(SoundStream));
    stream->codec = &wav_codec;
    stream->file = file;
    stream->length = length < 0 ? 0 : length;
    WavReader r = {file, nullptr, stream->length, 0};
    if (!WAV_ReadHeader(&r, &stream->info)) {
        FS_CloseFile(file);
        Z_Free(stream);
        return nullptr;
    }
    return stream;
}

int WAV_ReadStream(SoundStream *stream, int bytes, void *buffer) {
    int remaining = stream->info.size - stream->pos;
    if (remaining <= 0 || bytes <= 0)
        return 0;
    if (bytes > remaining)
        bytes = remaining;
    // What the file gave, not what was asked for: a short read ends the track.
    int n = FS_Read(buffer, bytes, stream->file);
    if (n <= 0)
        return 0;
    stream->pos += n;
    return n;
}

void WAV_CloseStream(SoundStream *stream) {
    FS_CloseFile(stream->file);
    Z_Free(stream);
}

// ---- the registry ------------------------------------------------------------------

enum CodecOperation { CODEC_LOAD, CODEC_OPEN };

void *S_CodecTry(SoundCodec *codec, CodecOperation op, const char *name, SoundInfo *info) {
    return op == CODEC_LOAD ? codec->load(name, info) : (void *)codec->open(name);
}

void *S_CodecGetSound(const char *filename, CodecOperation op, SoundInfo *info) {
    const char *opName = op == CODEC_LOAD ? "load" : "open";
    char localName[MAX_QPATH];
    Y_strncpyz(localName, filename, sizeof(localName));
    const char *ext = Y_GetExtension(localName);
    SoundCodec *matched = nullptr;
    bool orgNameFailed = false;

    if (*ext) {
        if (!codecs) {
            Com_Print("^3WARNING: Failed to %s sound %s!\n", opName, filename);
            return nullptr;
        }
        for (SoundCodec *c = codecs; c; c = c->next) {
            if (!Y_stricmp(ext, c->ext)) {
                matched = c;
                break;
            }
        }
        if (matched) {
            if (void *result = S_CodecTry(matched, op, localName, info))
                return result;
            char stripped[MAX_QPATH];
            Y_StripExtension(localName, stripped, sizeof(stripped));
            Y_strncpyz(localName, stripped, sizeof(localName));
            orgNameFailed = true;
        }
    }

    for (SoundCodec *c = codecs; c; c = c->next) {
        if (c == matched)
            continue;
        char altName[MAX_QPATH];
        Com_sprintf(altName, sizeof(altName), "%s.%s", localName, c->ext);
        if (void *result = S_CodecTry(c, op, altName, info)) {
            if (orgNameFailed)
                Com_DeveloperPrint("^3WARNING: %s not present, using %s instead\n", filename, altName);
            return result;
        }
    }
    Com_Print("^3WARNING: Failed to %s sound %s!\n", opName, filename);
    return nullptr;
}

}  // namespace

SoundCodec wav_codec = {"wav", WAV_LoadFile, WAV_OpenStream, WAV_ReadStream, WAV_CloseStream, nullptr};

void S_CodecInit(void) {
    wav_codec.next = nullptr;
    codecs = &wav_codec;
}

void S_CodecShutdown(void) { codecs = nullptr; }

void S_CodecRegister(SoundCodec *codec) {
    codec->next = nullptr;
    SoundCodec **link = &codecs;
    while (*link)
        link = &(*link)->next;
    *link = codec;
}

void *S_CodecLoad(const char *name, SoundInfo *info) { return S_CodecGetSound(name, CODEC_LOAD, info); }

SoundStream *S_CodecOpenStream(const char *name) {
    return (SoundStream *)S_CodecGetSound(name, CODEC_OPEN, nullptr);
}

int S_CodecReadStream(SoundStream *stream, int bytes, void *buffer) {
    return stream->codec->read(stream, bytes, buffer);
}

void S_CodecCloseStream(SoundStream *stream) { stream->codec->close(stream); }

bool WAV_ParseHeaderMemory(const uint8_t *data, int size, SoundInfo *info, int *dataOffset) {
    WavReader r = {0, data, size, 0};
    if (!WAV_ReadHeader(&r, info))
        return false;
    *dataOffset = r.pos;
    return true;
}
