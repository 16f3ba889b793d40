// AVI capture during demo playback: every rendered frame and the mixed sound go
// into an AVI file (index in a side file, appended at close), or the same stream
// goes through a pipe into an external encoder. The encoder's command line runs
// through the platform's shell, so nothing the format or the name holds may change
// what that line does.
//
// [SECTION] state and the header
// [SECTION] names and the encoder command
// [SECTION] open and close: CL_OpenVideoCapture CL_CloseVideoCapture
// [SECTION] frames and audio: CL_CaptureVideoFrame CL_CaptureAudioSamples
// [SECTION] commands
#include "client/cl_local.h"
#include "core/sys.h"

#include "filesystem/filesystem.h"
#include "platform/snd_dma.h"

#include <string.h>

// [SECTION] state and the header

constexpr int AVI_AUDIO_BUFFER = 44100;
// The size includes the terminator, so a name has at most 63 characters.
constexpr int AVI_MAX_FILE_NAME = 64;
// 314 bytes reach to the end of the stream headers with audio, and 12 more hold the start of the
// "movi" list: its tag, size and type.
constexpr int AVI_HEADER_MAX = 314 + 12;

// State of the one file or pipe being written. Opening clears it completely, so whatever must
// outlive a split into several files belongs in aviSession.
static struct {
    // Besides guarding the entry points, this decides whether the header gets zero sizes (set) or
    // the final ones (clear).
    int        capturing;
    int        pipe;
    FileHandle file;
    FileHandle indexFile;
    char       fileName[AVI_MAX_FILE_NAME];
    int        frameRate;
    int        framePeriod;
    int        width, height;
    int        motionJpeg;
    int        numVideoFrames, numAudioFrames;
    int        maxRecordSize;
    // Bytes written to the file so far, and so the position of the next chunk. It is not advanced
    // for a pipe.
    uint32_t   fileSize;
    uint32_t   moviSize;
    int        numIndices;
    int        audio;
    int        channels, bits, rate, sampleSize;
    uint32_t   audioBytes;
    // Bytes of sound that go with one video frame, rounded up.
    int        audioThreshold;
    uint8_t    pcm[AVI_AUDIO_BUFFER];
    int        pcmCount;
    // Both buffers are allocated at open and freed at close.
    uint8_t   *captureBuffer;
    uint8_t   *encodeBuffer;
    // Length up to the "movi" list, while headerLength also counts the 12 bytes that begin that
    // list. Index offsets depend on the difference.
    int        headerSize;
    uint8_t    header[AVI_HEADER_MAX];
    int        headerLength;
} avi;

// Survives the clearing of avi when a recording continues in another file, and is reset by the
// command that starts a recording.
static struct {
    char  baseName[AVI_MAX_FILE_NAME];
    int   splitCount;
    float audioCarry;
} aviSession;

// Writes little-endian, as AVI requires, whatever the host's byte order, and moves the position
// on. 0x110 becomes 10 01 00 00.
static void Avi_Put4(int *pos, uint32_t v) {
    avi.header[*pos] = (uint8_t)v;
    avi.header[*pos + 1] = (uint8_t)(v >> 8);
    avi.header[*pos + 2] = (uint8_t)(v >> 16);
    avi.header[*pos + 3] = (uint8_t)(v >> 24);
    *pos += 4;
}
static void Avi_Put2(int *pos, int v) {
    avi.header[*pos] = (uint8_t)v;
    avi.header[*pos + 1] = (uint8_t)(v >> 8);
    *pos += 2;
}
// Copies exactly four characters without a terminator, which is why "AVI " carries its trailing
// space.
static void Avi_PutTag(int *pos, const char *tag) {
    memcpy(avi.header + *pos, tag, 4);
    *pos += 4;
}
static void Avi_Zero(int *pos, int n) {
    memset(avi.header + *pos, 0, (size_t)n);
    *pos += n;
}

// A file gets this header twice, with zero sizes at open and final values at close. The length
// depends only on avi.audio, which stays fixed during a capture, so the second copy covers the
// first exactly. A change to the fields must keep the literal list and chunk sizes in step.
static void CL_BuildAviHeader(void) {
    int p = 0;
    bool mjpg = avi.motionJpeg && !avi.pipe;
    avi.headerSize = avi.audio ? 314 : 212;
    Avi_PutTag(&p, "RIFF");
    // A RIFF size leaves out its own tag and size field, hence the 8.
    Avi_Put4(&p, avi.capturing ? 0 : avi.fileSize - 8);
    Avi_PutTag(&p, "AVI ");
    Avi_PutTag(&p, "LIST");
    // The list's contents start at byte 20 and end at headerSize.
    Avi_Put4(&p, (uint32_t)(avi.headerSize - 20));
    Avi_PutTag(&p, "hdrl");
    Avi_PutTag(&p, "avih");
    Avi_Put4(&p, 56);
    Avi_Put4(&p, (uint32_t)avi.framePeriod);
    // An upper limit for bytes per second: the largest video chunk times the frame rate. It is
    // zero in the first header, before a frame has been seen.
    Avi_Put4(&p, (uint32_t)(avi.maxRecordSize * avi.frameRate));
    Avi_Put4(&p, 0);
    Avi_Put4(&p, avi.pipe ? 0x100 : 0x110);
    Avi_Put4(&p, (uint32_t)avi.numVideoFrames);
    Avi_Put4(&p, 0);
    Avi_Put4(&p, avi.audio ? 2 : 1);
    Avi_Put4(&p, (uint32_t)avi.maxRecordSize);
    Avi_Put4(&p, (uint32_t)avi.width);
    Avi_Put4(&p, (uint32_t)avi.height);
    Avi_Zero(&p, 16);
    // The 116 that follows is 4 for "strl", 8 + 56 for the stream header and 8 + 40 for the
    // format.
    Avi_PutTag(&p, "LIST");
    Avi_Put4(&p, 116);
    Avi_PutTag(&p, "strl");
    Avi_PutTag(&p, "strh");
    Avi_Put4(&p, 56);
    Avi_PutTag(&p, "vids");
    if (mjpg)
        Avi_PutTag(&p, "MJPG");
    else
        Avi_Put4(&p, 0);
    Avi_Zero(&p, 8);
    Avi_Put4(&p, 0);
    // Scale 1 and then the rate: the frame rate is their quotient.
    Avi_Put4(&p, 1);
    Avi_Put4(&p, (uint32_t)avi.frameRate);
    Avi_Put4(&p, 0);
    Avi_Put4(&p, (uint32_t)avi.numVideoFrames);
    Avi_Put4(&p, (uint32_t)avi.maxRecordSize);
    Avi_Put4(&p, 0xFFFFFFFFu);
    Avi_Zero(&p, 8);
    Avi_Put2(&p, avi.width);
    Avi_Put2(&p, avi.height);
    Avi_PutTag(&p, "strf");
    Avi_Put4(&p, 40);
    Avi_Put4(&p, 40);
    Avi_Put4(&p, (uint32_t)avi.width);
    Avi_Put4(&p, (uint32_t)avi.height);
    Avi_Put2(&p, 1);
    Avi_Put2(&p, 24);
    if (mjpg)
        Avi_PutTag(&p, "MJPG");
    else
        Avi_Put4(&p, 0);
    Avi_Put4(&p, (uint32_t)(mjpg ? avi.width * avi.height : avi.width * avi.height * 3));
    Avi_Zero(&p, 16);
    if (avi.audio) {
        Avi_PutTag(&p, "LIST");
        // Made up of 4 for "strl", 8 + 56 for the stream header and 8 + 18 for the format.
        Avi_Put4(&p, 94);
        Avi_PutTag(&p, "strl");
        Avi_PutTag(&p, "strh");
        Avi_Put4(&p, 56);
        Avi_PutTag(&p, "auds");
        Avi_Zero(&p, 16);
        Avi_Put4(&p, (uint32_t)avi.sampleSize);
        // Divided by the scale just before it, this gives sample frames per second: 176400 / 4 =
        // 44100.
        Avi_Put4(&p, (uint32_t)(avi.rate * avi.sampleSize));
        Avi_Put4(&p, 0);
        // The length counts sample frames, not bytes. The divisor is not zero here, since
        // avi.audio is set together with a sampleSize of 4.
        Avi_Put4(&p, avi.audioBytes / (uint32_t)avi.sampleSize);
        Avi_Put4(&p, 0);
        Avi_Put4(&p, 0xFFFFFFFFu);
        Avi_Put4(&p, (uint32_t)avi.sampleSize);
        Avi_Zero(&p, 8);
        Avi_PutTag(&p, "strf");
        Avi_Put4(&p, 18);
        Avi_Put2(&p, 1);
        Avi_Put2(&p, avi.channels);
        Avi_Put4(&p, (uint32_t)avi.rate);
        Avi_Put4(&p, (uint32_t)(avi.rate * avi.sampleSize));
        Avi_Put2(&p, avi.sampleSize);
        Avi_Put2(&p, avi.bits);
        Avi_Put2(&p, 0);
    }
    Avi_PutTag(&p, "LIST");
    Avi_Put4(&p, avi.capturing ? 0 : avi.moviSize);
    Avi_PutTag(&p, "movi");
    avi.headerLength = p;
}

// Header, chunks and the appended index go through here, so a short write to the video raises a
// drop error. Writes to the index side file do not pass through.
static void CL_AviWrite(const void *data, int length) {
    if (FS_Write(data, length, avi.file) < length)
        Com_Error(ERROR_DROP, "Failed to write avi file");
}

// [SECTION] names and the encoder command

// Encoder options: words, numbers, flags and key=value pairs. No shell character of
// either platform (quotes, redirections, separators, variables, escapes, line ends).
bool CL_ValidPipeFormat(const char *format) {
    // One character outside the list refuses the whole format. An empty format passes.
    for (const char *s = format; *s; s++) {
        unsigned char c = (unsigned char)*s;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                  c == '+' || c == '-' || c == '_' || c == '.' || c == ':' || c == '=' || c == ',' || c == '/';
        if (!ok)
            return false;
    }
    // These sequences consist of characters the list allows one by one, so they need their own
    // test.
    return !strstr(format, "::") && !strstr(format, "../");
}

// A video name: one plain file name in "videos".
bool CL_ValidVideoName(const char *name) {
    // No empty and no hidden names. Since the list below has no slash or backslash, the name
    // cannot lead into another directory.
    if (!name[0] || name[0] == '.')
        return false;
    for (const char *s = name; *s; s++) {
        unsigned char c = (unsigned char)*s;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '.' || c == '-';
        if (!ok)
            return false;
    }
    return !strstr(name, "..");
}

// The home path sits inside double quotes on the command line: nothing in it may
// end the quotes or be expanded there.
static bool CL_QuotableOSPath(const char *path) {
    for (const char *s = path; *s; s++)
        if (*s == '"' || *s == '%' || *s == '$' || *s == '`' || *s == '!' || *s == '^' || *s == '\n' || *s == '\r')
            return false;
    return true;
}

// [SECTION] open and close

int CL_IsVideoCapturing(void) { return avi.capturing; }
int CL_VideoRecording(void) { return avi.capturing; }

void CL_CaptureAudioSamples(const void *samples, int bytes);

// Clears the state before anything else, so a running capture must be closed first or its handles
// and buffers are lost. CL_OpenVideoCaptureIfIdle checks that. On a 0 return avi.capturing is
// still 0.
int CL_OpenVideoCapture(const char *name, int pipe) {
    memset(&avi, 0, sizeof(avi));
    if ((int)strlen(name) >= AVI_MAX_FILE_NAME) {
        Com_Print("^3Video name too long: %s\n", name);
        return 0;
    }
    if (pipe) {
        const char *format = Cvar_StringValue("cl_aviPipeFormat");
        if (!CL_ValidPipeFormat(format)) {
            Com_Print("^3Invalid pipe format: %s\n", format);
            return 0;
        }
        char osPath[MAX_OSPATH];
        Y_strncpyz(osPath, FS_MakeOSPath(FS_GetHomePath(), FS_GetCurrentGameDir(), name), sizeof(osPath));
        // The shell on this host wants its own separators.
        for (char *s = osPath; *s; s++)
            if (*s == '\\')
                *s = SYS_PATH_SEPARATOR;
        if (!CL_QuotableOSPath(osPath)) {
            Com_Print("^3Invalid video path: %s\n", osPath);
            return 0;
        }
        // A cut command could lose its closing quote: refuse what does not fit.
        char command[4096];
        // The path occurs twice in the command. The fixed text takes 50 characters and the
        // terminator one more, which the 64 covers.
        if (strlen(format) + 2 * strlen(osPath) + 64 >= sizeof(command)) {
            Com_Print("^3Invalid pipe format: %s\n", format);
            return 0;
        }
        // The encoder reads the AVI stream from its standard input, and its messages go to a log
        // beside the output.
        Com_sprintf(command, sizeof(command), "ffmpeg -f avi -i - -threads 0 -y %s \"%s\" 2> \"%s-log.txt\"", format,
                    osPath, osPath);
        avi.file = FS_PipeOpenWrite(command, name);
        if (!avi.file)
            return 0;
        avi.motionJpeg = 0;
    } else {
        avi.file = FS_FOpenFileWrite(name);
        if (!avi.file)
            return 0;
        char indexName[MAX_QPATH + 16];
        Com_sprintf(indexName, sizeof(indexName), "%s.index.dat", name);
        avi.indexFile = FS_FOpenFileWrite(indexName);
        if (!avi.indexFile) {
            // A file needs its index partner, so the first handle is given back when the second
            // cannot be opened.
            FS_CloseFile(avi.file);
            avi.file = 0;
            return 0;
        }
        avi.motionJpeg = Cvar_IntegerValue("cl_aviMotionJpeg") ? 1 : 0;
    }
    Y_strncpyz(avi.fileName, name, sizeof(avi.fileName));
    // A rate of zero or less falls back to 25, which also keeps the divisions by it valid.
    avi.frameRate = cl_aviFrameRate->integer > 0 ? cl_aviFrameRate->integer : 25;
    // Microseconds per frame: 25 frames a second give 40000.
    avi.framePeriod = 1000000 / avi.frameRate;
    avi.width = cls.captureWidth > 0 ? cls.captureWidth : cls.glconfig.vidWidth;
    avi.height = cls.captureHeight > 0 ? cls.captureHeight : cls.glconfig.vidHeight;
    avi.captureBuffer = (uint8_t *)Z_MallocGeneral(avi.width * avi.height * 4 + 15);
    // Rows of three bytes per pixel are rounded up to a multiple of four: a width of 630 needs
    // 1890 bytes and gets 1892.
    avi.encodeBuffer = (uint8_t *)Z_MallocGeneral(((avi.width * 3 + 3) & ~3) * avi.height);

    if (snd_dma.speed > 0 && snd_dma.channels > 0) {
        // Only 16-bit stereo is recorded. With another format the capture goes on without a sound
        // stream.
        if (snd_dma.channels == 2 && snd_dma.samplebits == 16) {
            avi.audio = 1;
            avi.channels = 2;
            avi.bits = 16;
            avi.rate = snd_dma.speed;
            avi.sampleSize = 4;
            int perSecond = avi.rate * avi.sampleSize;
            // Rounds up: 48000 Hz at 35 frames a second is 192000 / 35, stored as 5486.
            avi.audioThreshold = (perSecond + avi.frameRate - 1) / avi.frameRate;
        } else {
            Com_Print("^3WARNING: Audio format of %d bit/%d channels not supported", snd_dma.samplebits,
                      snd_dma.channels);
        }
    }
    // The hooks stay installed after a close, and the functions behind them test avi.capturing
    // themselves. The remainder points into aviSession, so it keeps its value across a split.
    snd_hooks.isVideoCapturing = CL_IsVideoCapturing;
    snd_hooks.captureAudioSamples = CL_CaptureAudioSamples;
    snd_hooks.captureRemainder = &aviSession.audioCarry;

    // Must be set before the header is built, so that the sizes not yet known go out as zero.
    avi.capturing = 1;
    if (pipe) {
        avi.pipe = 1;
        CL_BuildAviHeader();
        // A pipe cannot be rewound, so this first header is also its last and the sizes stay zero.
        CL_AviWrite(avi.header, avi.headerLength);
    } else {
        CL_BuildAviHeader();
        CL_AviWrite(avi.header, avi.headerLength);
        avi.fileSize = (uint32_t)avi.headerLength;
        // The side file begins with the index chunk's tag and a zero size, which is filled in at
        // close.
        uint8_t start[8] = {'i', 'd', 'x', '1', 0, 0, 0, 0};
        FS_Write(start, 8, avi.indexFile);
        // The list size counts the "movi" tag that ends the header.
        avi.moviSize = 4;
    }
    return 1;
}

int CL_OpenVideoCaptureIfIdle(const char *name, int pipe) {
    if (avi.capturing)
        return 0;
    return CL_OpenVideoCapture(name, pipe);
}

// Writes tag, size and data as one RIFF chunk and, for a file, records it in the index. The stored
// size leaves out the padding byte.
static void CL_WriteChunk(const char *tag, const void *data, int size, int indexFlags) {
    uint8_t head[8];
    memcpy(head, tag, 4);
    for (int i = 0; i < 4; i++)
        head[4 + i] = (uint8_t)((uint32_t)size >> (8 * i));
    // Offsets count from the "movi" tag and must be taken before fileSize moves. The first chunk
    // of a file with sound gets 326 - 314 - 8 = 4.
    uint32_t offset = avi.fileSize - (uint32_t)avi.headerSize - 8;
    CL_AviWrite(head, 8);
    CL_AviWrite(data, size);
    // RIFF chunks start at even positions: 7 bytes of data take up 8.
    int padded = (size + 1) & ~1;
    if (padded != size) {
        uint8_t zero = 0;
        CL_AviWrite(&zero, 1);
    }
    if (avi.pipe)
        return;
    avi.fileSize += (uint32_t)padded + 8;
    avi.moviSize += (uint32_t)padded + 8;
    // Sixteen bytes for each chunk: tag, flags, offset and unpadded size, the numbers
    // little-endian.
    uint8_t entry[16];
    memcpy(entry, tag, 4);
    uint32_t fields[3] = {(uint32_t)indexFlags, offset, (uint32_t)size};
    for (int f = 0; f < 3; f++)
        for (int i = 0; i < 4; i++)
            entry[4 + 4 * f + i] = (uint8_t)(fields[f] >> (8 * i));
    FS_Write(entry, 16, avi.indexFile);
    avi.numIndices++;
}

static void CL_WriteBufferedAudio(void) {
    // Without this a close or a flush with nothing pending would write an empty chunk.
    if (!avi.pcmCount)
        return;
    avi.numAudioFrames++;
    CL_WriteChunk("01wb", avi.pcm, avi.pcmCount, 0);
    if (!avi.pipe)
        avi.audioBytes += (uint32_t)avi.pcmCount;
    avi.pcmCount = 0;
}

// Does nothing when no capture runs, so it can be called at any time. For a file the order is
// pending sound, index size, index copy, final header.
int CL_CloseVideoCapture(void) {
    if (!avi.capturing)
        return 0;
    // The last sound has to be written while the file and its index are still open, as it adds an
    // index entry.
    CL_WriteBufferedAudio();
    Z_Free(avi.captureBuffer);
    Z_Free(avi.encodeBuffer);
    avi.captureBuffer = avi.encodeBuffer = nullptr;
    if (avi.pipe) {
        Com_Print("Wrote %d:%d frames to pipe:%s\n", avi.numVideoFrames, avi.numAudioFrames, avi.fileName);
        FS_PipeClose(avi.file);
        avi.file = 0;
        avi.capturing = 0;
        avi.pipe = 0;
        return 1;
    }
    // Cleared before the header is rebuilt below, which then holds the real sizes.
    avi.capturing = 0;
    uint32_t indexSize = (uint32_t)avi.numIndices * 16;
    uint8_t sizeBytes[4] = {(uint8_t)indexSize, (uint8_t)(indexSize >> 8), (uint8_t)(indexSize >> 16),
                            (uint8_t)(indexSize >> 24)};
    // Skips the "idx1" tag to reach the size field left as zero at open.
    FS_Seek(avi.indexFile, 4, FS_SEEK_SET);
    FS_Write(sizeBytes, 4, avi.indexFile);
    // Closed before it is opened again for reading, so the copy below finds all the entries.
    FS_CloseFile(avi.indexFile);
    avi.indexFile = 0;
    char indexName[MAX_QPATH + 16];
    Com_sprintf(indexName, sizeof(indexName), "%s.index.dat", avi.fileName);
    FileHandle index = 0;
    int length = FS_FOpenFileRead(indexName, &index, true);
    // Without an index the file still gets its final header, so it plays.
    if (index && length > 0) {
        uint8_t piece[2048];
        for (int done = 0; done < length;) {
            int n = length - done < (int)sizeof(piece) ? length - done : (int)sizeof(piece);
            if (FS_Read(piece, n, index) != n)
                break;
            CL_AviWrite(piece, n);
            // Only fileSize grows here: the index lies behind the "movi" list and is not part of
            // it.
            avi.fileSize += (uint32_t)n;
            done += n;
        }
    }
    if (index)
        FS_CloseFile(index);
    FS_HomeRemove(indexName);
    CL_BuildAviHeader();
    // The final header has the same length as the first, so the chunks after it stay in place.
    FS_Seek(avi.file, 0, FS_SEEK_SET);
    CL_AviWrite(avi.header, avi.headerLength);
    FS_CloseFile(avi.file);
    avi.file = 0;
    Com_DeveloperPrint("Wrote %d:%d frames to %s\n", avi.numVideoFrames, avi.numAudioFrames, avi.fileName);
    return 1;
}

void CL_CloseAVI(void) { CL_CloseVideoCapture(); }

// [SECTION] frames and audio

// A file about to pass 4 GiB is closed and continued in "<base>-NN.avi".
static bool CL_SplitIfFull(uint32_t bytes) {
    if (avi.pipe)
        return false;
    // Summed in 64 bits, because the total may pass the 32-bit limit being tested. The callers'
    // extra 10 covers the chunk's eight-byte head and its padding, and the index needs 16 bytes
    // for each entry so far.
    uint64_t total = (uint64_t)avi.fileSize + bytes + (uint64_t)avi.numIndices * 16 + 4;
    if (total <= 0xFFFFFFFFull)
        return false;
    CL_CloseVideoCapture();
    aviSession.splitCount++;
    char name[AVI_MAX_FILE_NAME + 8];
    // baseName carries no extension: "videos/video0003" continues in "videos/video0003-01.avi".
    Com_sprintf(name, sizeof(name), "%s-%02d.avi", aviSession.baseName, aviSession.splitCount);
    if (CL_OpenVideoCaptureIfIdle(name, 0))
        Com_Print("Video continues in %s\n", name);
    // True means the old file is closed, even if the next one could not be opened. Both callers
    // then return without writing their data.
    return true;
}

void CL_TakeVideoFrame(void) {
    if (!avi.capturing || !avi.captureBuffer)
        return;
    // Passes the size fixed at open and not the current window size, since the buffers were
    // allocated for it.
    re.RequestVideoFrame(avi.width, avi.height, avi.captureBuffer, avi.encodeBuffer, avi.motionJpeg);
}
void CL_RequestVideoFrame(void) { CL_TakeVideoFrame(); }

void CL_CaptureVideoFrame(const uint8_t *data, int size) {
    if (!avi.capturing || size < 0)
        return;
    if (CL_SplitIfFull((uint32_t)size + 10))
        return;
    avi.numVideoFrames++;
    CL_WriteChunk("00dc", data, size, 16);
    // A pipe's header is already gone, so the largest chunk matters for files only.
    if (!avi.pipe && size > avi.maxRecordSize)
        avi.maxRecordSize = size;
}

// Collects sound until about one video frame's worth is pending and then writes it as one chunk.
// With a threshold of 7056, a block of 4096 is held. The next would make 8192, so the first is
// written and the second held.
void CL_CaptureAudioSamples(const void *samples, int bytes) {
    if (!avi.audio || !avi.capturing || bytes <= 0)
        return;
    // The pending sound is counted too, since it will go into the same file.
    if (CL_SplitIfFull((uint32_t)bytes + (uint32_t)avi.pcmCount + 10))
        return;
    if (avi.pcmCount + bytes > AVI_AUDIO_BUFFER) {
        Com_Print("^3WARNING: Audio capture buffer overflow -- truncating\n");
        // Keeps what still fits: with 40000 bytes held and 8000 arriving, 4100 are taken.
        bytes = AVI_AUDIO_BUFFER - avi.pcmCount;
    }
    if (avi.pcmCount + bytes > avi.audioThreshold)
        CL_WriteBufferedAudio();
    if (bytes > AVI_AUDIO_BUFFER - avi.pcmCount)
        bytes = AVI_AUDIO_BUFFER - avi.pcmCount;
    memcpy(avi.pcm + avi.pcmCount, samples, (size_t)bytes);
    avi.pcmCount += bytes;
}

int CL_AviAudioThreshold(void) { return avi.audioThreshold; }

// [SECTION] commands

static void CL_Video_f(void) {
    const char *command = Cmd_Argument(0);
    if (!clc.demoPlaying) {
        Com_Print("The %s command can only be used when playing back demos\n", command);
        return;
    }
    // One handler serves both commands, and the name it was called by selects pipe or file.
    int pipe = !Y_stricmp(command, "video-pipe");
    const char *extension = pipe ? "mp4" : "avi";
    char base[AVI_MAX_FILE_NAME];
    if (Cmd_ArgumentCount() == 2) {
        const char *name = Cmd_Argument(1);
        if (pipe && !CL_ValidVideoName(name)) {
            Com_Print("^3Invalid video name: %s\n", name);
            return;
        }
        // The name, the extension and the index side file must all fit.
        if (Com_sprintf(base, sizeof(base), "videos/%s", name) >= (int)sizeof(base) - 8) {
            Com_Print("^3Video name too long: %s\n", name);
            return;
        }
    } else {
        int i;
        // Takes the first free number. The counter reaches 10000 only when all names from 0000 to
        // 9999 are in use.
        for (i = 0; i <= 9999; i++) {
            if (!FS_FileExists(Com_TempFormat("videos/video%04d.%s", i, extension)))
                break;
        }
        if (i > 9999) {
            Com_Print("^1ERROR: no free file names to create video\n");
            return;
        }
        Com_sprintf(base, sizeof(base), "videos/video%04d", i);
    }
    CL_ResetCaptureCarry();
    // Reset here and not in CL_OpenVideoCapture, because a split also goes through that function
    // and must keep the remainder, base name and count.
    aviSession.audioCarry = 0;
    Y_strncpyz(aviSession.baseName, base, sizeof(aviSession.baseName));
    aviSession.splitCount = 0;
    CL_OpenVideoCaptureIfIdle(Com_TempFormat("%s.%s", base, extension), pipe);
}

static void CL_StopVideo_f(void) { CL_CloseVideoCapture(); }

void CL_InitVideoCommands(void) {
    // Removing the commands first lets this run again without registering them twice.
    Cmd_RemoveCommand("video");
    Cmd_RemoveCommand("video-pipe");
    Cmd_RemoveCommand("stopvideo");
    Cmd_AddCommand("video", CL_Video_f);
    Cmd_AddCommand("video-pipe", CL_Video_f);
    Cmd_AddCommand("stopvideo", CL_StopVideo_f);
}
