// RoQ cinematics: 16 video handles sharing one decoder, chunk parsing, the vector
// quantised frames and their motion blocks, the audio chunks to the raw-sample
// stream, drawing and upload to the renderer, and the full-screen "cinematic".
// Videos come from packs, downloaded ones too: every size, read and motion source
// is bounded by the buffers here, whatever the file says.
//
// [SECTION] state and tables
// [SECTION] decoding: CIN_RecurseQuad CIN_BlitVQFrame CIN_DecodeChunks
// [SECTION] handles: CIN_PlayCinematic CIN_AdvanceVideo trFMV_stop
// [SECTION] drawing: CIN_DrawCinematic CIN_UploadVideoFrame
// [SECTION] full-screen video and the command
#include "client/cl_local.h"

#include "core/byte_reader.h"
#include "core/sys.h"
#include "filesystem/filesystem.h"

#include <string.h>

// [SECTION] state and tables

constexpr int MAX_VIDEO_HANDLES = 16;
// CIN_QuadInfo refuses wider or taller frames, so this one limit sizes both frame buffers and the
// block list.
constexpr int ROQ_MAX_SIDE = 512;
constexpr int ROQ_MAX_CHUNK = 65536;
constexpr int ROQ_ID = 0x1084;
constexpr int ROQ_QUAD_INFO = 0x1001;
constexpr int ROQ_CODEBOOK = 0x1002;
constexpr int ROQ_QUAD_VQ = 0x1011;
constexpr int ROQ_QUAD_JPEG = 0x1012;
constexpr int ROQ_QUAD_HANG = 0x1013;
constexpr int ROQ_AUDIO_MONO = 0x1020;
constexpr int ROQ_AUDIO_STEREO = 0x1021;
constexpr int ROQ_PACKET = 0x1030;
// Each 16x16 region gives 4 x (1 + 4) entries; 64 empty entries end a list.
constexpr int BLOCK_LIST_SIZE = (ROQ_MAX_SIDE / 16) * (ROQ_MAX_SIDE / 16) * 20 + 64;

// One slot of cinTable. A non-empty fileName marks the slot as taken, so zeroing the whole struct
// is what frees it.
struct CinematicHandle {
    char       fileName[MAX_OSPATH];
    FileHandle file;
    int        fileLength;
    // Starts at 24 and grows by the size of each read; once it reaches fileLength the video has
    // ended.
    int        played;
    // These three describe the chunk whose payload comes next: its header was already read at the
    // tail of the previous read.
    int        chunkId;
    int        chunkSize;
    int        chunkArg;
    // The same two header bytes as chunkArg, taken as signed values: the frame's mean motion,
    // added to every entry of the motion table.
    int        motionX, motionY;
    int        status;
    int        flags;
    // 1 while uploads run normally. With r_inGameVideo off it steps through 0, -1 and -2, and
    // below -1 CIN_AdvanceVideo stops decoding.
    int        inGameVideo;
    int        x, y, w, h;
    // Set when the picture or its rectangle changes, handed to the renderer with the frame and
    // cleared after that.
    int        dirty;
    int        width, height;
    // Equal to width and height unless the renderer's textures stop at 256; a difference makes
    // drawing go through CIN_ResampleFrame.
    int        drawWidth, drawHeight;
    int        frameCount;   // -1 before the first frame
    int        startTime, lastTime;
    int        rowBytes;
    int        bufferDistance;   // pixels between the two frame buffers
    // Chunks of the current packet that still have to be decoded from the bytes already in
    // cin.chunk, without another file read.
    int        inMemory;
    uint32_t  *frame;            // the shown frame; null before the first
};

// Chunk buffer: one payload of at most 64 KB plus the next chunk's header.
static struct {
    // Two frames lie back to back, the second starting bufferDistance pixels in, so a small video
    // uses only the front part.
    uint32_t buffers[2 * ROQ_MAX_SIDE * ROQ_MAX_SIDE];
    // Codebooks of ready RGBA pixels: 2x2 cells, 4x4 cells built from four of those, and the 4x4
    // cells doubled to 8x8. Entries that a codebook chunk does not rewrite keep their earlier
    // pixels.
    uint32_t cells2[256][4];
    uint32_t cells4[256][16];
    uint32_t cells8[256][64];
    int      motion[256][2];   // source of a moved block: x and y steps back
    int      blocks[BLOCK_LIST_SIZE];   // pixel offsets in buffer 0; -1 ends
    int      blockCount;
    // Frame size the block list was built for; 0 forces a rebuild at the next size chunk.
    int      listWidth, listHeight;
    int      UB[256], VR[256], UG[256], VG[256], YY[256];
    int16_t  sq[256];
    uint8_t  chunk[ROQ_MAX_CHUNK + 8];
    int16_t  samples[ROQ_MAX_CHUNK * 2];   // a mono chunk of 64 KB gives 64 K stereo samples
    uint32_t resampled[256 * 256];
    int      current;   // handle decoded last, -1 none
} cin;

static CinematicHandle cinTable[MAX_VIDEO_HANDLES];
// All decoded sound leaves through this pointer as 16-bit stereo at 22050 Hz, mono chunks
// included.
void (*cin_rawSamples)(int samples, int rate, int width, int channels, const void *data, float volume) = Snd_RawSamples;
// Slot of the full-screen video, or -1. CIN_Shutdown clears it too, so callers must not expect it
// to survive a stop.
static int cl_fullscreenHandle = -1;

// Scaling by com_timescale makes videos slow down and speed up with the game.
static int CIN_Now(void) { return (int)((float)Sys_ElapsedMilliseconds() * com_timescale->value); }

static bool CIN_ValidHandle(int handle) { return handle >= 0 && handle < MAX_VIDEO_HANDLES; }

// Colour tables in fixed point with 6 fraction bits; the 32 is one half, for rounding, and green
// takes it once, through VG. YY[255] is 16320 + 63 = 16383, which shifts down to exactly 255.
// CIN_PlayCinematic wipes cin, so the tables must be rebuilt before anything is decoded.
static void CIN_BuildTables(void) {
    for (int i = 0; i < 256; i++) {
        double x = (double)(2 * i - 255);
        cin.UB[i] = (int)(x * 57.204 + 32);
        cin.VR[i] = (int)(x * 45.364 + 32);
        cin.UG[i] = (int)(x * -11.51248);
        cin.VG[i] = (int)(x * -23.35248 + 32);
        cin.YY[i] = i * 64 + i / 4;
    }
    // Audio steps are signed squares: codes 0 to 127 add i * i, codes 128 to 255 subtract it. Code
    // 130 gives -4, and the largest step, 127 * 127 = 16129, fits 16 bits.
    for (int i = 0; i < 128; i++) {
        cin.sq[i] = (int16_t)(i * i);
        cin.sq[i + 128] = (int16_t)(-(i * i));
    }
}

static int CIN_Clamp255(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }

// Each argument indexes a 256-entry table, so it must be 0 to 255. Sums may leave the byte range
// and are clamped: y 255 with v 128 gives (16383 + 77) >> 6 = 257, stored as 255.
uint32_t CIN_YUVToRGBA(int y, int u, int v) {
    int r = CIN_Clamp255((cin.YY[y] + cin.VR[v]) >> 6);
    int g = CIN_Clamp255((cin.YY[y] + cin.UG[u] + cin.VG[v]) >> 6);
    int b = CIN_Clamp255((cin.YY[y] + cin.UB[u]) >> 6);
    // Building the pixel from bytes fixes the memory order as R, G, B, A on any byte order.
    uint8_t px[4] = {(uint8_t)r, (uint8_t)g, (uint8_t)b, 255};
    uint32_t out;
    memcpy(&out, px, 4);
    return out;
}

// [SECTION] decoding

// One chunk's payload is read through a ByteReader: past the end it reads zeros
// and marks the chunk as spent (overflow), so decoding stops there.

static void CIN_RecurseQuad(int width, int height) {
    int n = 0;
    // The frame data carries no positions, so this order is part of the format: 16x16 regions by
    // rows, and in each the four 8x8 blocks left to right, top to bottom. CIN_BlitVQFrame takes
    // its codes in the same order.
    for (int ry = 0; ry < height; ry += 16)
        for (int rx = 0; rx < width; rx += 16)
            for (int b = 0; b < 4; b++) {
                int bx = rx + (b & 1) * 8, by = ry + (b >> 1) * 8;
                // Blocks that cross the right or bottom edge get no entry and therefore use up no
                // code. With width 24, the region at x = 16 keeps its left blocks and drops those
                // at x = 24.
                if (bx + 8 > width || by + 8 > height)
                    continue;
                // An entry is five offsets: the 8x8 block, then its four 4x4 quarters. At width
                // 512 the block at (8, 8) gives 8 * 512 + 8 = 4104, and its last quarter 12 * 512
                // + 12 = 6156.
                cin.blocks[n++] = by * width + bx;
                for (int q = 0; q < 4; q++)
                    cin.blocks[n++] = (by + (q >> 1) * 4) * width + bx + (q & 1) * 4;
            }
    // Counted before the end marks are added, so they are not taken for blocks.
    cin.blockCount = n / 5;
    for (int i = 0; i < 64; i++)
        cin.blocks[n++] = -1;
    cin.listWidth = width;
    cin.listHeight = height;
}

// A motion byte holds x in its high four bits and y in the low four, each offset by 8 and shifted
// by the frame's mean. With motionX 2 and motionY 0, byte 0x9A gives x = 9 + 2 - 8 = 3 and y = 10
// - 8 = 2, so the source lies 3 pixels left and 2 up. The mean changes with each frame header, so
// the table is rebuilt per frame.
static void CIN_PrepareMotionTable(const CinematicHandle *c) {
    int scale = c->width == 4 * c->height ? 2 : 1;
    for (int m = 0; m < 256; m++) {
        cin.motion[m][0] = ((m >> 4) + c->motionX - 8) * scale;
        cin.motion[m][1] = ((m & 15) + c->motionY - 8) * scale;
    }
}

// The cell's rows are packed, size pixels apart, while the target's rows are width apart. There is
// no bounds test here: dst must come from the block list, which holds only blocks wholly inside
// the frame.
static void CIN_PaintBlock(uint32_t *dst, int width, const uint32_t *src, int size) {
    for (int y = 0; y < size; y++)
        memcpy(dst + y * width, src + y * size, (size_t)size * 4);
}

// A move whose source block is not wholly inside the frame leaves the block as it is.
static void CIN_MoveBlock(uint32_t *dst, const uint32_t *from, int offset, int width, int height, int size, int m) {
    // The list stores flat offsets, so x and y are recovered first; on the flat offset alone, a
    // source past the left edge would wrap into the row above.
    int bx = offset % width, by = offset / width;
    int sx = bx - cin.motion[m][0], sy = by - cin.motion[m][1];
    if (sx < 0 || sy < 0 || sx + size > width || sy + size > height)
        return;
    for (int y = 0; y < size; y++)
        memmove(dst + offset + y * width, from + (sy + y) * width + sx, (size_t)size * 4);
}

// Draws one frame into dst. Code 0 keeps the block, 1 moves one from the other buffer, 2 paints a
// codebook cell, and 3 splits the block into quarters with a code each. As the buffers alternate,
// a kept block shows what dst held two frames ago, not the frame just shown.
static void CIN_BlitVQFrame(const CinematicHandle *c, uint32_t *dst, const uint32_t *from, ByteReader *r) {
    int width = c->width, height = c->height;
    unsigned word = 0;
    int codesLeft = 0;
    auto nextCode = [&]() -> int {
        // Eight 2-bit codes share a 16-bit little-endian word, highest bits first: a word starting
        // with bits 01 10 11 gives 1, 2, 3. Index and motion bytes lie between the words, so a new
        // word may be read only when its first code is needed; reading it earlier would shift
        // every byte after it.
        if (codesLeft == 0) {
            int lo = ByteReader_Byte(r);
            word = (unsigned)(lo | (ByteReader_Byte(r) << 8));
            codesLeft = 8;
        }
        codesLeft--;
        return (int)(word >> (2 * codesLeft)) & 3;
    };
    for (int b = 0; b < cin.blockCount && !r->overflow; b++) {
        const int *entry = &cin.blocks[b * 5];
        int code = nextCode();
        // Fetching a new word can itself run past the end, and its zero bits are not real codes.
        if (r->overflow)
            break;
        switch (code) {
        case 0: break;
        case 1: CIN_MoveBlock(dst, from, entry[0], width, height, 8, ByteReader_Byte(r)); break;
        case 2: CIN_PaintBlock(dst + entry[0], width, cin.cells8[ByteReader_Byte(r)], 8); break;
        case 3:
            for (int q = 0; q < 4 && !r->overflow; q++) {
                int offset = entry[1 + q];
                switch (nextCode()) {
                case 0: break;
                case 1: CIN_MoveBlock(dst, from, offset, width, height, 4, ByteReader_Byte(r)); break;
                case 2: CIN_PaintBlock(dst + offset, width, cin.cells4[ByteReader_Byte(r)], 4); break;
                case 3:
                    // Four bytes name the 2x2 cells of this quarter: bit 0 of k steps right, bit 1
                    // steps down. For k = 3 the target is offset + 2 * width + 2.
                    for (int k = 0; k < 4; k++) {
                        const uint32_t *cell = cin.cells2[ByteReader_Byte(r)];
                        uint32_t *p = dst + offset + (k >> 1) * 2 * width + (k & 1) * 2;
                        p[0] = cell[0];
                        p[1] = cell[1];
                        p[width] = cell[2];
                        p[width + 1] = cell[3];
                    }
                    break;
                }
            }
            break;
        }
    }
}

// The argument holds the counts: 2x2 cells in the high byte, 4x4 cells in the low one. A zero high
// byte means 256, but a zero low byte means 256 only if the whole argument is 0. So 0x8000 is 128
// small cells and no large ones, and 0x0000 is 256 of both.
static void CIN_ReadCodebook(const CinematicHandle *c, ByteReader *r) {
    int cells2 = (c->chunkArg >> 8) & 255, cells4 = c->chunkArg & 255;
    if (!cells2)
        cells2 = 256;
    if (!cells4 && c->chunkArg == 0)
        cells4 = 256;
    for (int i = 0; i < cells2 && !r->overflow; i++) {
        // Six bytes per cell: four brightness values, then one u and one v shared by the four
        // pixels.
        int y[4];
        for (int k = 0; k < 4; k++)
            y[k] = ByteReader_Byte(r);
        int u = ByteReader_Byte(r), v = ByteReader_Byte(r);
        for (int k = 0; k < 4; k++)
            cin.cells2[i][k] = CIN_YUVToRGBA(y[k], u, v);
    }
    // Indices are turned into pixels here, so the 2x2 cells must be complete first, and a later
    // change to them does not alter 4x4 cells already built.
    for (int i = 0; i < cells4 && !r->overflow; i++) {
        uint32_t *out = cin.cells4[i];
        for (int k = 0; k < 4; k++) {
            const uint32_t *cell = cin.cells2[ByteReader_Byte(r)];
            int ox = (k & 1) * 2, oy = (k >> 1) * 2;
            out[oy * 4 + ox] = cell[0];
            out[oy * 4 + ox + 1] = cell[1];
            out[(oy + 1) * 4 + ox] = cell[2];
            out[(oy + 1) * 4 + ox + 1] = cell[3];
        }
        uint32_t *big = cin.cells8[i];
        // Every pixel of the 4x4 cell becomes a 2x2 square, so code 2 on a whole block is a plain
        // copy.
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                big[y * 8 + x] = out[(y >> 1) * 4 + (x >> 1)];
    }
}

// Each byte is a step added to the running sample, which starts from the chunk's argument. Every
// chunk carries its own start, so a skipped one does not disturb the next.
static void CIN_Audio(CinematicHandle *c, const uint8_t *data, int size, int stereo) {
    float volume = Cvar_FloatValue("s_volume");
    int count;
    if (!stereo) {
        // For mono the argument is the full 16-bit start value, and each sample is written to both
        // channels.
        int16_t s = (int16_t)c->chunkArg;
        for (int i = 0; i < size; i++) {
            s = (int16_t)(s + cin.sq[data[i]]);
            cin.samples[2 * i] = cin.samples[2 * i + 1] = s;
        }
        count = size;
    } else {
        // Until the first frame is decoded, the raw stream's end is moved up to the current sound
        // time, so the sound starts from now.
        if (c->frameCount < 1) {
            Snd_Update();
            S_SetRawEnd(S_SoundTime());
        }
        // Each channel gets one byte of the argument as the high byte of its start: 0x1234 starts
        // left at 0x1200 and right at 0x3400.
        int16_t left = (int16_t)(c->chunkArg & 0xff00), right = (int16_t)((c->chunkArg & 0xff) << 8);
        // Bytes come in left and right pairs; an odd last byte is dropped.
        count = size / 2;
        for (int i = 0; i < count; i++) {
            left = (int16_t)(left + cin.sq[data[2 * i]]);
            right = (int16_t)(right + cin.sq[data[2 * i + 1]]);
            cin.samples[2 * i] = left;
            cin.samples[2 * i + 1] = right;
        }
    }
    if (count > 0)
        cin_rawSamples(count, 22050, 2, 2, cin.samples, volume);
}

// Only the first size chunk after a start or restart, when frameCount is -1, sets the size; later
// ones leave it alone.
static void CIN_QuadInfo(CinematicHandle *c, ByteReader *r) {
    if (c->frameCount == -1) {
        int w = ByteReader_Byte(r);
        w |= ByteReader_Byte(r) << 8;
        int h = ByteReader_Byte(r);
        h |= ByteReader_Byte(r) << 8;
        // The frame buffers hold 512x512: a larger or empty frame ends the video.
        if (r->overflow || w <= 0 || h <= 0 || w > ROQ_MAX_SIDE || h > ROQ_MAX_SIDE) {
            Com_DeveloperPrint("RoQ frame size %dx%d refused\n", w, h);
            c->status = CIN_STATUS_EOF;
            return;
        }
        c->width = w;
        c->height = h;
        c->rowBytes = w * 4;
        c->bufferDistance = w * h;
        c->drawWidth = w;
        c->drawHeight = h;
        const GLConfiguration *config = re.GetGLConfiguration ? re.GetGLConfiguration() : nullptr;
        // On such a renderer a 512x256 video gets a draw size of 256x256, and the mismatch with
        // its real size is what triggers resampling.
        if (config && config->maxTextureSize <= 256) {
            if (c->drawWidth > 256)
                c->drawWidth = 256;
            if (c->drawHeight > 256)
                c->drawHeight = 256;
            if (w != 256 || h != 256)
                Com_Print("HACK: approxmimating cinematic for Rage Pro or Voodoo\n");
        }
        if (w != cin.listWidth || h != cin.listHeight)
            CIN_RecurseQuad(w, h);
        // The clock starts again here, so time spent before the first size chunk does not count as
        // missed frames. CIN_AdvanceVideo notices the new startTime and works out its target anew.
        c->startTime = c->lastTime = CIN_Now();
    }
    if (c->frameCount != 1)
        c->frameCount = 0;
}

// Even frames go into the first buffer and odd ones into the second, each using the other as its
// motion source.
static void CIN_VQFrame(CinematicHandle *c, ByteReader *r) {
    // Until a quad-info chunk gives a size there is no frame to draw into.
    if (c->width <= 0 || c->height <= 0 || c->width != cin.listWidth || c->height != cin.listHeight)
        return;
    uint32_t *b0 = cin.buffers, *b1 = cin.buffers + c->bufferDistance;
    bool odd = (c->frameCount & 1) != 0;
    uint32_t *dst = odd ? b1 : b0;
    const uint32_t *from = odd ? b0 : b1;
    CIN_PrepareMotionTable(c);
    CIN_BlitVQFrame(c, dst, from, r);
    // The first frame is copied to the second buffer, so that blocks the second frame keeps show
    // the first frame and not empty pixels.
    if (c->frameCount == 0 && !c->frame)
        memcpy(b1, b0, (size_t)c->bufferDistance * 4);
    c->frame = dst;
    c->frameCount++;
    c->dirty = 1;
}

// Runs the chunk described by the handle's header fields. Setting chunkSize to 0 here tells
// CIN_DecodeChunks not to step over the payload.
static void CIN_DecodeOne(CinematicHandle *c, const uint8_t *payload, int size) {
    ByteReader r;
    ByteReader_Init(&r, payload, size);
    switch (c->chunkId) {
    case ROQ_QUAD_INFO: CIN_QuadInfo(c, &r); break;
    case ROQ_CODEBOOK: CIN_ReadCodebook(c, &r); break;
    case ROQ_QUAD_VQ: CIN_VQFrame(c, &r); break;
    case ROQ_QUAD_JPEG: break;
    case ROQ_QUAD_HANG: c->chunkSize = 0; break;
    case ROQ_AUDIO_MONO:
        // A silent video still steps over its audio chunks, so its frames stay in place.
        if (!(c->flags & CIN_SILENT))
            CIN_Audio(c, payload, size, 0);
        break;
    case ROQ_AUDIO_STEREO:
        if (!(c->flags & CIN_SILENT))
            CIN_Audio(c, payload, size, 1);
        break;
    // A packet's argument is the number of chunks inside its payload. With size 0 the caller looks
    // for the next header at the payload's start and decodes them from memory.
    case ROQ_PACKET:
        c->inMemory = c->chunkArg;
        c->chunkSize = 0;
        break;
    default: c->status = CIN_STATUS_EOF; break;
    }
}

// Needs 8 bytes at h, low byte first. The size is taken from three bytes, so it is never negative
// and an upper limit is enough to check it.
static void CIN_ParseHeader(CinematicHandle *c, const uint8_t *h) {
    c->chunkId = h[0] | (h[1] << 8);
    c->chunkSize = h[2] | (h[3] << 8) | (h[4] << 16);
    c->chunkArg = h[6] | (h[7] << 8);
    c->motionX = (int8_t)h[7];
    c->motionY = (int8_t)h[6];
}

// Exactly 65536 is still accepted, as cin.chunk has room for that plus a header. A second file
// header in the stream also ends decoding.
static bool CIN_HeaderRefused(const CinematicHandle *c) {
    return c->chunkSize > ROQ_MAX_CHUNK || c->chunkId == ROQ_ID;
}

static void CIN_Reset(int handle);

// Hold wins when both flags are set: the idle status keeps the last frame on screen while
// CIN_AdvanceVideo stops decoding.
static void CIN_EndOfFile(int handle) {
    CinematicHandle *c = &cinTable[handle];
    if (c->flags & CIN_HOLD)
        c->status = CIN_STATUS_IDLE;
    else if (c->flags & CIN_LOOP)
        CIN_Reset(handle);
    else
        c->status = CIN_STATUS_EOF;
}

// Does one file read: the pending payload plus the 8-byte header after it. With chunkSize 100 it
// reads 108 bytes, decodes 0 to 99 and parses the next header from 100. A packet makes the loop
// decode several chunks from the same read.
static void CIN_DecodeChunks(int handle) {
    CinematicHandle *c = &cinTable[handle];
    if (c->played >= c->fileLength || !c->file) {
        CIN_EndOfFile(handle);
        return;
    }
    int want = c->chunkSize + 8;   // the chunk size was checked when its header was read
    int got = FS_Read(cin.chunk, want, c->file);
    if (got < 0)
        got = 0;
    // After a short read the tail is cleared, so bytes left from the previous read are not decoded
    // as part of this chunk.
    memset(cin.chunk + got, 0, (size_t)(want - got));
    int pos = 0;
    for (;;) {
        int size = c->chunkSize;
        if (pos + size + 8 > want)
            size = want - pos - 8 > 0 ? want - pos - 8 : 0;
        CIN_DecodeOne(c, cin.chunk + pos, size);
        if (c->status == CIN_STATUS_EOF)
            return;
        // Checked before the next header is parsed, since nothing follows the last chunk.
        if (c->played >= c->fileLength) {
            CIN_EndOfFile(handle);
            return;
        }
        pos += c->chunkSize;   // 0 after a packet or hang
        if (pos + 8 > want)
            pos = want - 8;
        CIN_ParseHeader(c, cin.chunk + pos);
        if (CIN_HeaderRefused(c)) {
            Com_DeveloperPrint("roq_size>65536||roq_id==0x1084\n");
            c->status = CIN_STATUS_EOF;
            if (c->flags & CIN_LOOP)
                CIN_Reset(handle);
            return;
        }
        // While packet chunks remain, the header just parsed belongs to one of them: step past its
        // 8 bytes and decode in place.
        if (c->inMemory > 0 && c->status != CIN_STATUS_EOF) {
            c->inMemory--;
            pos += 8;
            // A chunk said to be in memory must lie inside what was read.
            if (pos + c->chunkSize + 8 > want) {
                c->status = CIN_STATUS_EOF;
                return;
            }
            continue;
        }
        break;
    }
    // The header that was read last is the one at the end of this read.
    if (pos != want - 8)
        CIN_ParseHeader(c, cin.chunk + want - 8);
    if (CIN_HeaderRefused(c)) {
        Com_DeveloperPrint("roq_size>65536||roq_id==0x1084\n");
        c->status = CIN_STATUS_EOF;
        return;
    }
    c->played += want;
}

// [SECTION] handles

static void CIN_InitTiming(CinematicHandle *c, const uint8_t *header) {
    // The -1 set below lets the next size chunk set up the frame, and the first chunk's header
    // follows the 8-byte file header, hence header + 8.
    c->startTime = c->lastTime = CIN_Now();
    c->played = 24;
    c->frameCount = -1;
    CIN_ParseHeader(c, header + 8);
}

// On failure the file stays open; closing it is left to the caller or to a later CIN_Shutdown.
static bool CIN_ReadHeader(CinematicHandle *c) {
    uint8_t header[16];
    if (FS_Read(header, 16, c->file) != 16)
        return false;
    if ((header[0] | (header[1] << 8)) != ROQ_ID)
        return false;
    CIN_InitTiming(c, header);
    // The first chunk's size comes from the file header: the same bound as every other.
    return !CIN_HeaderRefused(c);
}

// Closes the file and frees the slot. The system flag has to be acted on before the memset clears
// it.
static void CIN_Shutdown(int handle) {
    CinematicHandle *c = &cinTable[handle];
    Com_DeveloperPrint("finished cinematic\n");
    c->status = CIN_STATUS_IDLE;
    if (c->file) {
        FS_CloseFile(c->file);
        c->file = 0;
    }
    if (c->flags & CIN_SYSTEM) {
        cls.state = CA_DISCONNECTED;
        const char *next = Cvar_StringValue("nextmap");
        // The command is copied into text before nextmap is cleared, so it does not depend on next
        // staying valid, and the cleared cvar keeps it from being queued twice.
        if (next[0]) {
            char text[MAX_STRING_CHARS];
            Com_sprintf(text, sizeof(text), "%s\n", next);
            Cvar_Set("nextmap", "");
            Cbuf_AddText(text);
        }
        cl_fullscreenHandle = -1;
    }
    memset(c, 0, sizeof(*c));
    c->status = CIN_STATUS_IDLE;
    // Without this, a new video in the same slot could be taken for the one the decoder's state
    // belongs to.
    if (cin.current == handle)
        cin.current = -1;
}

// Starts the video again from the top of its file, keeping name, length, flags and rectangle. The
// result is left in status: looped on success, EOF on failure.
static void CIN_Reset(int handle) {
    CinematicHandle *c = &cinTable[handle];
    if (c->file)
        FS_CloseFile(c->file);
    c->file = 0;
    FS_FOpenFileRead(c->fileName, &c->file, true);
    if (!c->file || !CIN_ReadHeader(c)) {
        c->status = CIN_STATUS_EOF;
        return;
    }
    // A null frame makes CIN_VQFrame copy the first frame to both buffers again, and the zero
    // sizes make it wait for a new size chunk.
    c->frame = nullptr;
    c->width = c->height = 0;
    cin.listWidth = cin.listHeight = 0;
    c->status = CIN_STATUS_LOOPED;
}

// Takes virtual 640x480 coordinates; CIN_DrawCinematic scales them to the screen.
void CIN_SetExtents(int handle, int x, int y, int w, int h) {
    if (!CIN_ValidHandle(handle) || !cinTable[handle].fileName[0] || cinTable[handle].status == CIN_STATUS_EOF)
        return;
    CinematicHandle *c = &cinTable[handle];
    c->x = x;
    c->y = y;
    c->w = w;
    c->h = h;
    c->dirty = 1;
}

// Returns a handle, or -1 if the file is missing, empty or has a bad header. A bare name is looked
// up under video/.
int CIN_PlayCinematic(const char *name, int x, int y, int w, int h, int flags) {
    char path[MAX_OSPATH];
    if (strchr(name, '/') || strchr(name, '\\'))
        Y_strncpyz(path, name, sizeof(path));
    else
        Com_sprintf(path, sizeof(path), "video/%s", name);
    // A video that already has a slot is returned as it is, with its old rectangle and flags.
    // Full-screen videos skip this and take a slot of their own.
    if (!(flags & CIN_SYSTEM))
        for (int i = 0; i < MAX_VIDEO_HANDLES; i++)
            if (cinTable[i].fileName[0] && !strcmp(cinTable[i].fileName, path))
                return i;

    Com_DeveloperPrint("CIN_PlayCinematic( %s )\n", name);
    // A first frame may keep blocks "unchanged": they must not show the last video.
    memset(&cin, 0, sizeof(cin));
    // The memset left 0 here, which is a valid handle.
    cin.current = -1;
    int handle = -1;
    for (int i = 0; i < MAX_VIDEO_HANDLES; i++)
        if (!cinTable[i].fileName[0]) {
            handle = i;
            break;
        }
    if (handle < 0)
        Com_Error(ERROR_DROP, "CIN_HandleForVideo: none free");

    CinematicHandle *c = &cinTable[handle];
    memset(c, 0, sizeof(*c));
    Y_strncpyz(c->fileName, path, sizeof(c->fileName));
    c->fileLength = FS_FOpenFileRead(path, &c->file, true);
    if (c->fileLength < 1) {
        Com_DeveloperPrint("play(%s), ROQSize<=0\n", name);
        if (c->file)
            FS_CloseFile(c->file);
        memset(c, 0, sizeof(*c));
        return -1;
    }
    CIN_SetExtents(handle, x, y, w, h);
    c->flags = flags;
    c->width = c->height = 0;
    c->inGameVideo = 1;
    if (flags & CIN_SYSTEM) {
        CL_UISetActiveMenu(UIMENU_NONE);
    } else {
        // A full-screen video ignores r_inGameVideo; the others start from its value.
        c->inGameVideo = Cvar_IntegerValue("r_inGameVideo");
    }
    CIN_BuildTables();
    if (!CIN_ReadHeader(c)) {
        Com_DeveloperPrint("trFMV::play(), invalid RoQ ID\n");
        FS_CloseFile(c->file);
        memset(c, 0, sizeof(*c));
        return -1;
    }
    c->status = CIN_STATUS_PLAY;
    // Marks the decoder as set up for this handle; otherwise the first CIN_AdvanceVideo would
    // restart the file.
    cin.current = handle;
    Com_DeveloperPrint("trFMV::play(), playing %s\n", name);
    if (flags & CIN_SYSTEM)
        cls.state = CA_CINEMATIC;
    Con_HideConsole();
    if (!(flags & CIN_SILENT))
        S_SetRawEnd(S_SoundTime());
    return handle;
}

// Decodes until the picture has caught up with the clock, then reports the status. When the file
// ends and cannot loop, the slot is freed here, so the handle must not be used after an EOF
// result.
int CIN_AdvanceVideo(int handle) {
    if (!CIN_ValidHandle(handle) || !cinTable[handle].fileName[0] || cinTable[handle].status == CIN_STATUS_EOF)
        return CIN_STATUS_EOF;
    CinematicHandle *c = &cinTable[handle];
    if (cin.current != handle) {
        // The decoder serves one video at a time: the one chosen now starts over.
        cin.current = handle;
        c->status = CIN_STATUS_EOF;
        CIN_Reset(handle);
        if (c->status == CIN_STATUS_EOF) {
            CIN_Shutdown(handle);
            return CIN_STATUS_EOF;
        }
    }
    // Paused by CIN_UploadVideoFrame while r_inGameVideo is off.
    if (c->inGameVideo < -1)
        return c->status;
    if (((c->flags & CIN_SYSTEM) && cls.state != CA_CINEMATIC) || c->status == CIN_STATUS_IDLE)
        return c->status;

    int now = CIN_Now();
    // A shader video that was not advanced for over 100 ms is treated as paused: after a gap of
    // 5000 ms the start moves 5000 ms later, instead of 150 frames being decoded at once.
    if ((c->flags & CIN_SHADER) && now - c->lastTime > 100)
        c->startTime += now - c->lastTime;
    int start = c->startTime;
    // 30 frames a second: 1000 ms gives 30. The product is taken in 64 bits because three times a
    // long running time could overflow an int.
    int target = (int)((int64_t)(now - c->startTime) * 3 / 100);
    // The first frame shows at the start, frame n + 1 once n frame times have passed;
    // the file's end stops the loop, and a looping file without frames starts over
    // at most once per call.
    int restarts = 0;
    while (c->frameCount <= target && (c->status == CIN_STATUS_PLAY || c->status == CIN_STATUS_LOOPED)) {
        if (c->status == CIN_STATUS_LOOPED) {
            if (++restarts > 1)
                break;
            c->status = CIN_STATUS_PLAY;
        }
        CIN_DecodeChunks(handle);
        // A size chunk or a restart moved startTime, and the old target would make the fresh video
        // race ahead.
        if (start != c->startTime) {
            start = c->startTime;
            target = (int)((int64_t)(now - c->startTime) * 3 / 100);
        }
    }
    c->lastTime = now;
    if (c->status == CIN_STATUS_LOOPED) {
        c->status = CIN_STATUS_PLAY;
        return CIN_STATUS_PLAY;
    }
    if (c->status == CIN_STATUS_EOF) {
        // One more restart is tried before giving up. On success the looped status is returned,
        // and the next call turns it back into play.
        if (c->flags & CIN_LOOP) {
            CIN_Reset(handle);
            if (c->status != CIN_STATUS_EOF)
                return c->status;
        }
        CIN_Shutdown(handle);
        return CIN_STATUS_EOF;
    }
    return c->status;
}

// Does not check the handle itself, so callers must pass a valid one. A full-screen video is left
// alone unless the client is in the cinematic state.
int trFMV_stop(int handle) {
    CinematicHandle *c = &cinTable[handle];
    cin.current = handle;
    Com_DeveloperPrint("trFMV::stop(), closing %s\n", c->fileName);
    if (!c->frame && !c->file) {
        return CIN_STATUS_EOF;
    }
    if ((c->flags & CIN_SYSTEM) && cls.state != CA_CINEMATIC)
        return c->status;
    c->status = CIN_STATUS_EOF;
    CIN_Shutdown(handle);
    return CIN_STATUS_EOF;
}

int CIN_StopCinematic(int handle) {
    if (!CIN_ValidHandle(handle) || !cinTable[handle].fileName[0] || cinTable[handle].status == CIN_STATUS_EOF)
        return CIN_STATUS_EOF;
    return trFMV_stop(handle);
}

void CIN_CloseAllVideos(void) {
    for (int i = 0; i < MAX_VIDEO_HANDLES; i++)
        if (cinTable[i].fileName[0] && cinTable[i].status != CIN_STATUS_EOF)
            trFMV_stop(i);
}

// [SECTION] drawing

static const uint8_t *CIN_ResampleFrame(const CinematicHandle *c) {
    // Shrinks the shown frame to 256x256; callers make sure there is one.
    const uint32_t *src = c->frame;
    uint32_t *out = cin.resampled;
    if (c->width == 512 && c->height == 512) {
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) {
                const uint8_t *p = (const uint8_t *)(src + (2 * y) * 512 + 2 * x);
                const uint8_t *q = (const uint8_t *)(src + (2 * y + 1) * 512 + 2 * x);
                uint8_t px[4];
                // Averages a 2x2 square per channel: p and q point into two neighbouring rows, and
                // + 4 is the next pixel. The sum is an int, so four bytes cannot overflow it.
                for (int k = 0; k < 4; k++)
                    px[k] = (uint8_t)((p[k] + p[4 + k] + q[k] + q[4 + k]) >> 2);
                memcpy(&out[y * 256 + x], px, 4);
            }
    } else if (c->width == 512 && c->height == 256) {
        // Rows already match at height 256, so only pairs along x are averaged.
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) {
                const uint8_t *p = (const uint8_t *)(src + y * 512 + 2 * x);
                uint8_t px[4];
                for (int k = 0; k < 4; k++)
                    px[k] = (uint8_t)((p[k] + p[4 + k]) >> 1);
                memcpy(&out[y * 256 + x], px, 4);
            }
    } else {
        // The frame's own row length: sampling stays inside the frame for any size.
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++)
                out[y * 256 + x] = src[(y * c->height / 256) * c->width + x * c->width / 256];
    }
    // The result lies in one buffer shared by all handles and holds only until the next call.
    return (const uint8_t *)out;
}

void CIN_DrawCinematic(int handle) {
    if (!CIN_ValidHandle(handle) || cinTable[handle].status == CIN_STATUS_EOF || !cinTable[handle].frame)
        return;
    CinematicHandle *c = &cinTable[handle];
    float x = (float)c->x, y = (float)c->y, w = (float)c->w, h = (float)c->h;
    SCR_AdjustFrom640(&x, &y, &w, &h);
    if (c->dirty && (c->width != c->drawWidth || c->height != c->drawHeight))
        re.DrawStretchRaw((int)x, (int)y, (int)w, (int)h, 256, 256, CIN_ResampleFrame(c), handle, 1);
    else
        re.DrawStretchRaw((int)x, (int)y, (int)w, (int)h, c->drawWidth, c->drawHeight, (const uint8_t *)c->frame,
                          handle, c->dirty);
    // Cleared only after both branches have used it to tell the renderer whether the pixels are
    // new.
    c->dirty = 0;
}

// Hands the frame to the renderer as a texture and keeps the pause state of in-game videos.
void CIN_UploadVideoFrame(int handle) {
    if (!CIN_ValidHandle(handle) || !cinTable[handle].frame)
        return;
    CinematicHandle *c = &cinTable[handle];
    // With the cvar off, two more changed frames are uploaded while the value goes 0, -1, -2; from
    // then on dirty is dropped and CIN_AdvanceVideo decodes nothing.
    if (c->inGameVideo <= 0 && c->dirty) {
        if (c->inGameVideo == 0)
            c->inGameVideo = -1;
        else if (c->inGameVideo == -1)
            c->inGameVideo = -2;
        else
            c->dirty = 0;
    }
    if (c->dirty && (c->width != c->drawWidth || c->height != c->drawHeight))
        re.UploadCinematicFrame(256, 256, 256, 256, CIN_ResampleFrame(c), handle, 1);
    else
        re.UploadCinematicFrame(c->drawWidth, c->drawHeight, c->drawWidth, c->drawHeight,
                                (const uint8_t *)c->frame, handle, c->dirty);
    c->dirty = 0;
    // Read after the upload, so switching the cvar off starts the countdown with the next call,
    // while switching it on resumes from any step.
    if (!Cvar_IntegerValue("r_inGameVideo")) {
        if (c->inGameVideo == 1)
            c->inGameVideo = 0;
    } else {
        c->inGameVideo = 1;
    }
}

// [SECTION] full-screen video and the command

void SCR_RunCinematic(void) {
    if (CIN_ValidHandle(cl_fullscreenHandle))
        CIN_AdvanceVideo(cl_fullscreenHandle);
}

void SCR_DrawCinematic(void) {
    if (CIN_ValidHandle(cl_fullscreenHandle))
        CIN_DrawCinematic(cl_fullscreenHandle);
}

void SCR_StopCinematic(void) {
    if (CIN_ValidHandle(cl_fullscreenHandle)) {
        // Kept in a local because stopping can reset cl_fullscreenHandle through CIN_Shutdown.
        int handle = cl_fullscreenHandle;
        if (cinTable[handle].status != CIN_STATUS_EOF)
            CIN_StopCinematic(handle);
        Snd_StopAllSounds();
        cl_fullscreenHandle = -1;
    }
}

int CIN_FullscreenHandle(void) { return cl_fullscreenHandle; }

static void CL_PlayCinematic_f(void) {
    Com_DeveloperPrint("CL_PlayCinematic_f\n");
    if (Cmd_ArgumentCount() < 2)
        return;
    // The old video must go first: starting a new one clears the decoder state they share.
    SCR_StopCinematic();
    const char *name = Cmd_Argument(1);
    const char *option = Cmd_Argument(2);
    int flags = CIN_SYSTEM;
    // Option 1 and the two ending videos hold their last frame; option 2 loops.
    if (option[0] == '1' || !Y_stricmp(name, "demoend.roq") || !Y_stricmp(name, "end.roq"))
        flags |= CIN_HOLD;
    if (option[0] == '2')
        flags |= CIN_LOOP;
    Snd_StopAllSounds();
    int handle = CIN_PlayCinematic(name, 0, 0, 640, 480, flags);
    cl_fullscreenHandle = handle;
    if (handle < 0)
        return;
    // The first frame is decoded at once, whatever the clock says.
    CinematicHandle *c = &cinTable[handle];
    // Goes on until a frame exists or the status leaves play, so a file without frames stops at
    // its end.
    while (!c->frame && c->status == CIN_STATUS_PLAY)
        CIN_DecodeChunks(handle);
    if (c->status == CIN_STATUS_EOF)
        CIN_Shutdown(handle);
}

void CIN_InitCommands(void) {
    // Zero-initialised memory would name handle 0 as the one decoded last.
    cin.current = -1;
    // Removing the command first lets this run again without registering it twice.
    Cmd_RemoveCommand("cinematic");
    Cmd_AddCommand("cinematic", CL_PlayCinematic_f);
}
