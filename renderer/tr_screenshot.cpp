// Screenshots (TGA, JPEG, BMP, the clipboard), level shots and video frames. The
// commands only record a request; the back end's swap step takes the captures
// once the frame is complete and before the buffers are swapped.
#include "renderer/tr_local.h"

#include <stdio.h>

#include "renderer/images/img_local.h"

namespace {

// Reads drawn pixels back from GL and turns them into image files, a clipboard bitmap or video
// frames. R_ScreenshotCommand settles a name and sets a bit in backEnd.captureFlags;
// RB_TakePendingCaptures later tests those bits and runs the matching writer, while a levelshot is
// read and written on the spot. The still-image writers get their pixels from RB_ReadPixels, which
// can leave room for a file header in front of them, and each writer frees that temporary buffer.
// Video frames use the buffers supplied in their request instead.
enum { TGA_HEADER = 18, BMP_FILE_HEADER = 14, BMP_INFO_HEADER = 40, BMP_HEADER = 54, MAX_SHOT_COUNTER = 999 };

// This table and shotFlags are indexed by the SHOT_ format values, so a new format needs an entry
// at the same position in both.
const char *const shotExtensions[SHOT_FORMATS] = {"tga", "jpg", "bmp"};
const int shotFlags[SHOT_FORMATS] = {CAPTURE_TGA, CAPTURE_JPEG, CAPTURE_BMP};

// Stores the low byte first whatever the host's byte order: 640 is 0x0280 and becomes 0x80, 0x02.
// Bits above the sixteenth are dropped.
void PutLittle16(byte *at, int value) {
    at[0] = (byte)value;
    at[1] = (byte)(value >> 8);
}
void PutLittle32(byte *at, uint32_t value) {
    for (int i = 0; i < 4; i++)
        at[i] = (byte)(value >> (8 * i));
}

void WriteTGAHeader(byte *header, int width, int height) {
    // Fields left at zero matter too: the zero descriptor byte means the rows run bottom to top,
    // which is the order glReadPixels delivers, so no writer has to flip the image.
    memset(header, 0, TGA_HEADER);
    header[2] = 2;
    PutLittle16(header + 12, width);
    PutLittle16(header + 14, height);
    header[16] = 24;
}

// A name from the command line stays inside "screenshots": no parent folders,
// drive or back-slash separators, absolute paths or control characters.
bool R_ScreenshotNameAllowed(const char *name) {
    // Two dots are refused anywhere, so "a..b" fails as well. A slash is refused only at the
    // start: "maps/one" passes and names a subfolder.
    if (!name[0] || name[0] == '/' || strstr(name, ".."))
        return false;
    for (const char *p = name; *p; p++)
        if (*p == ':' || *p == '\\' || (unsigned char)*p < ' ')
            return false;
    return true;
}

// The automatic name; false when every numbered variant is taken.
bool R_AutomaticScreenshotName(char *out, int size, const char *extension) {
    BrokenDownTime t;
    memset(&t, 0, sizeof(t));
    ri.Com_LocalTime(&t);
    char stem[MAX_SCREENSHOT_NAME];
    Com_sprintf(stem, sizeof(stem), "screenshots/shot-%04d%02d%02d-%02d%02d%02d", t.year + 1900, t.month + 1,
                t.dayOfMonth, t.hours, t.minutes, t.seconds);
    Com_sprintf(out, size, "%s.%s", stem, extension);
    // The plain name is tried first, then "-1" up to "-999". When "-999" exists too, n reaches
    // 1000 and the function gives up, leaving the last name tried in the output.
    for (int n = 1; ri.FS_FileExists(out); n++) {
        // Past the last counter an existing shot would be overwritten: refused.
        if (n > MAX_SHOT_COUNTER)
            return false;
        Com_sprintf(out, size, "%s-%d.%s", stem, n, extension);
    }
    return true;
}

// Shrinks the current view to a 128 by 128 TGA named after the loaded map. It reads the
// framebuffer immediately instead of setting a capture flag, so the picture is whatever has been
// drawn when the command runs.
void R_LevelShot(void) {
    if (!tr.worldLoaded) {
        ri.Print(PRINT_WARNING, "WARNING: levelshot requires a loaded map\n");
        return;
    }
    char name[MAX_SCREENSHOT_NAME];
    Com_sprintf(name, sizeof(name), "levelshots/%s.tga", tr.worldBaseName);
    int offset = 0, padding;
    int width = glConfig.vidWidth, height = glConfig.vidHeight;
    byte *source = RB_ReadPixels(0, 0, width, height, &offset, &padding, 0);
    const byte *pixels = source + offset;
    int lineLength = width * 3 + padding;
    byte *shot = (byte *)ri.Hunk_AllocateTempMemory(128 * 128 * 3 + TGA_HEADER);
    WriteTGAHeader(shot, 128, 128);
    for (int y = 0; y < 128; y++) {
        for (int x = 0; x < 128; x++) {
            int r = 0, g = 0, b = 0;
            for (int yy = 0; yy < 3; yy++) {
                // Each output pixel averages 3 rows by 4 columns of samples, spread evenly over a
                // 512 by 384 grid laid on the screen. At width 1024, x = 1 and xx = 1 give column
                // 1024 * 5 / 512 = 10. The largest grid positions, 383 and 511, still map inside
                // the image.
                int row = (int)((float)height * (float)(y * 3 + yy) * (1.0f / 384));
                for (int xx = 0; xx < 4; xx++) {
                    int column = (int)((float)width * (float)(x * 4 + xx) * (1.0f / 512));
                    const byte *p = pixels + (int64_t)row * lineLength + column * 3;
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
            }
            byte *dst = shot + TGA_HEADER + (y * 128 + x) * 3;
            // Twelve samples were summed, so the largest sum, 12 * 255 = 3060, divides back to 255
            // and fits a byte. Blue goes first because TGA stores B, G, R.
            dst[0] = (byte)(b / 12);
            dst[1] = (byte)(g / 12);
            dst[2] = (byte)(r / 12);
        }
    }
    if (glConfig.deviceSupportsGamma)
        R_ApplyGammaToBuffer(shot + TGA_HEADER, 128 * 128 * 3);
    ri.FS_WriteFile(name, shot, 128 * 128 * 3 + TGA_HEADER);
    ri.Hunk_FreeTempMemory(shot);
    ri.Hunk_FreeTempMemory(source);
    ri.Print(PRINT_ALL, "Wrote %s\n", name);
}

void RB_CaptureScreenshotTGA(int x, int y, int width, int height, const char *name) {
    // The offset goes in as the header room wanted and comes back as the actual distance from the
    // buffer to the pixels, which alignment may have made larger.
    int offset = TGA_HEADER, padding;
    byte *buffer = RB_ReadPixels(x, y, width, height, &offset, &padding, 0);
    byte *pixels = buffer + offset;
    // R, G, B rows with padding become packed B, G, R rows, in place.
    const byte *src = pixels;
    byte *dst = pixels;
    // The write position never passes the read position, so going forward is essential. With width
    // 5 and padding 1, the second row is read from byte 16 and written from byte 15.
    for (int row = 0; row < height; row++, src += padding) {
        for (int column = 0; column < width; column++, src += 3, dst += 3) {
            // The three channels are copied out first because source and destination are the same
            // bytes until some padding has been skipped.
            byte r = src[0], g = src[1], b = src[2];
            dst[0] = b;
            dst[1] = g;
            dst[2] = r;
        }
    }
    int pixelBytes = width * height * 3;
    if (glConfig.deviceSupportsGamma)
        R_ApplyGammaToBuffer(pixels, pixelBytes);
    // The header goes directly in front of the pixels, not at the start of the buffer, so that one
    // write covers both without a gap.
    WriteTGAHeader(pixels - TGA_HEADER, width, height);
    ri.FS_WriteFile(name, pixels - TGA_HEADER, pixelBytes + TGA_HEADER);
    ri.Hunk_FreeTempMemory(buffer);
}

void RB_CaptureScreenshotJPEG(int x, int y, int width, int height, const char *name) {
    int offset = 0, padding;
    byte *buffer = RB_ReadPixels(x, y, width, height, &offset, &padding, 0);
    byte *pixels = buffer + offset;
    if (glConfig.deviceSupportsGamma)
        R_ApplyGammaToBuffer(pixels, height * (width * 3 + padding));
    // The encoder is told the row padding, so the rows stay as GL delivered them and need no
    // repacking. The gamma step above therefore runs over the padding bytes as well.
    WriteJPEGFile(name, r_screenshotJpegQuality->integer, width, height, pixels, padding);
    ri.Hunk_FreeTempMemory(buffer);
}

void RB_CaptureScreenshotBMP(int x, int y, int width, int height, const char *name, bool toClipboard) {
    int offset = BMP_HEADER, padding;
    byte *buffer = RB_ReadPixels(x, y, width, height, &offset, &padding, 4);
    byte *pixels = buffer + offset;
    int readLine = width * 3 + padding;
    // BMP rows end on a 4-byte boundary: a width of 5 needs 15 bytes and takes 16. The spare bytes
    // are zeroed below, since they would otherwise keep leftover pixel data.
    int bmpLine = (width * 3 + 3) & ~3;
    // Read rows are padded to at least 4 bytes, so the BMP rows never outgrow them:
    // the rewrite runs forward in place.
    for (int row = 0; row < height; row++) {
        const byte *src = pixels + (int64_t)row * readLine;
        byte *dst = pixels + (int64_t)row * bmpLine;
        for (int column = 0; column < width; column++) {
            byte r = src[column * 3], g = src[column * 3 + 1], b = src[column * 3 + 2];
            dst[column * 3] = b;
            dst[column * 3 + 1] = g;
            dst[column * 3 + 2] = r;
        }
        memset(dst + width * 3, 0, bmpLine - width * 3);
    }
    uint32_t pixelBytes = (uint32_t)bmpLine * height;
    byte *header = pixels - BMP_HEADER;
    memset(header, 0, BMP_HEADER);
    header[0] = 'B';
    header[1] = 'M';
    PutLittle32(header + 2, pixelBytes + BMP_HEADER);
    PutLittle32(header + 10, BMP_HEADER);
    PutLittle32(header + 14, BMP_INFO_HEADER);
    PutLittle32(header + 18, (uint32_t)width);
    // A positive height marks the rows as bottom-up, matching the order in which they were read.
    PutLittle32(header + 22, (uint32_t)height);
    PutLittle16(header + 26, 1);
    PutLittle16(header + 28, 24);
    PutLittle32(header + 34, pixelBytes);
    PutLittle32(header + 38, 3780);
    PutLittle32(header + 42, 3780);
    if (glConfig.deviceSupportsGamma)
        R_ApplyGammaToBuffer(pixels, (int)pixelBytes);
    // The clipboard takes the bitmap from its info header on, so the 14-byte file header is
    // skipped and the length counts 40 header bytes instead of 54.
    if (toClipboard)
        ri.Sys_SetClipboardBitmap(header + BMP_FILE_HEADER, (int)pixelBytes + BMP_INFO_HEADER);
    else
        ri.FS_WriteFile(name, header, (int)pixelBytes + BMP_HEADER);
    ri.Hunk_FreeTempMemory(buffer);
}

void RB_CaptureVideoFrame(const VideoFrameRequest *request) {
    GLint packAlign = 1;
    yglGetIntegerv(GL_PACK_ALIGNMENT, &packAlign);
    if (packAlign < 1)
        packAlign = 1;
    int width = request->width, height = request->height;
    int lineLength = (width * 3 + packAlign - 1) / packAlign * packAlign;
    int padding = lineLength - width * 3;
    // Rounding up can move the start by as much as packAlign - 1 bytes, so the capture buffer
    // needs that much room beyond the padded rows.
    byte *pixels = (byte *)(((uintptr_t)request->captureBuffer + packAlign - 1) / packAlign * packAlign);
    yglReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    if (glConfig.deviceSupportsGamma)
        R_ApplyGammaToBuffer(pixels, lineLength * height);
    // Motion JPEG is encoded straight from the padded rows; the raw path below has to reorder
    // channels and change the row length first.
    if (request->motionJpeg) {
        int size = CompressJPEGToBuffer(request->encodeBuffer, width * 3 * height, r_aviMotionJpegQuality->integer,
                                        width, height, pixels, padding);
        ri.CL_CaptureVideoFrame(request->encodeBuffer, size);
        return;
    }
    // The raw frame uses rows rounded to 4 bytes whatever the GL pack alignment is. Source and
    // destination are separate buffers here, so the copy has no overlap to respect.
    int aviLine = (width * 3 + 3) & ~3;
    for (int row = 0; row < height; row++) {
        const byte *src = pixels + (int64_t)row * lineLength;
        byte *dst = request->encodeBuffer + (int64_t)row * aviLine;
        for (int column = 0; column < width; column++) {
            dst[column * 3] = src[column * 3 + 2];
            dst[column * 3 + 1] = src[column * 3 + 1];
            dst[column * 3 + 2] = src[column * 3];
        }
        memset(dst + width * 3, 0, aviLine - width * 3);
    }
    ri.CL_CaptureVideoFrame(request->encodeBuffer, aviLine * height);
}

}  // namespace

// Reads an RGB rectangle into temporary memory that the caller must free through the returned
// pointer, not through the pixel address. On entry *offset is the room wanted before the pixels;
// on return it is where they start. *padding receives the unused bytes at the end of each row, and
// an alignment of 0 leaves row alignment to GL.
byte *RB_ReadPixels(int x, int y, int width, int height, int *offset, int *padding, int alignment) {
    GLint packAlign = 1;
    yglGetIntegerv(GL_PACK_ALIGNMENT, &packAlign);
    if (packAlign < 1)
        packAlign = 1;
    int rowAlign = packAlign > alignment ? packAlign : alignment;
    int startAlign = packAlign > 16 ? packAlign : 16;
    // With a row alignment of 4, a width of 5 gives 15 bytes rounded up to 16, hence a padding of
    // 1.
    int lineLength = (width * 3 + rowAlign - 1) / rowAlign * rowAlign;
    // The sum is made in 64 bits and checked before the allocation, which takes an int. The extra
    // startAlign - 1 bytes cover the worst shift of the pixel start.
    int64_t size = (int64_t)lineLength * height + *offset + startAlign - 1;
    if (size > 0x7FFFFFF0)
        ri.Error(ERROR_DROP, "RB_ReadPixels: %dx%d is too large", width, height);
    byte *buffer = (byte *)ri.Hunk_AllocateTempMemory((int)size);
    // If the buffer sits on a 16-byte boundary and 18 bytes are wanted in front, the pixels start
    // at byte 32, and an 18-byte header fits in bytes 14 to 31.
    byte *pixels = (byte *)(((uintptr_t)buffer + *offset + startAlign - 1) / startAlign * startAlign);
    if (rowAlign == packAlign) {
        yglReadPixels(x, y, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    } else {
        // GL packs rows to its own alignment: one row at a time for a wider one.
        for (int row = 0; row < height; row++)
            yglReadPixels(x, y + row, width, 1, GL_RGB, GL_UNSIGNED_BYTE, pixels + (int64_t)row * lineLength);
    }
    *offset = (int)(pixels - buffer);
    *padding = lineLength - width * 3;
    return buffer;
}

void RB_TakePendingCaptures(void) {
    int width = glStart.captureWidth, height = glStart.captureHeight;
    if (backEnd.captureFlags & CAPTURE_TGA)
        RB_CaptureScreenshotTGA(0, 0, width, height, backEnd.screenshotName[SHOT_TGA]);
    if (backEnd.captureFlags & CAPTURE_JPEG)
        RB_CaptureScreenshotJPEG(0, 0, width, height, backEnd.screenshotName[SHOT_JPEG]);
    if (backEnd.captureFlags & (CAPTURE_BMP | CAPTURE_BMP_CLIPBOARD))
        RB_CaptureScreenshotBMP(0, 0, width, height, backEnd.screenshotName[SHOT_BMP],
                                (backEnd.captureFlags & CAPTURE_BMP_CLIPBOARD) != 0);
    // The clipboard bit is not in shotFlags, so a clipboard capture alone prints no file name.
    for (int i = 0; i < SHOT_FORMATS; i++)
        if ((backEnd.captureFlags & shotFlags[i]) && !backEnd.screenshotSilent[i])
            ri.Print(PRINT_ALL, "Wrote %s\n", backEnd.screenshotName[i]);
    if (backEnd.captureFlags & CAPTURE_VIDEO)
        RB_CaptureVideoFrame(&backEnd.video);
}

void R_ScreenshotCommand(void) {
    // A minimized window can still be captured while rendering goes to a framebuffer object.
    if (ri.CL_IsWindowMinimized() && !glStart.framebufferActive) {
        ri.Print(PRINT_WARNING, "WARNING: unable to take screenshot when minimized because FBO is not available/enabled.\n");
        return;
    }
    int argc = ri.Cmd_ArgumentCount();
    if (!strcmp(ri.Cmd_Argument(1), "levelshot")) {
        R_LevelShot();
        return;
    }
    const char *command = ri.Cmd_Argument(0);
    int format = !Y_stricmp(command, "screenshotJPEG") ? SHOT_JPEG : !Y_stricmp(command, "screenshotBMP") ? SHOT_BMP : SHOT_TGA;
    // Each format has a single name slot, so a second request is dropped while the first is
    // pending; going on would overwrite the name the back end is about to use.
    if (backEnd.captureFlags & shotFlags[format])
        return;
    char *name = backEnd.screenshotName[format];
    int flag = shotFlags[format];
    bool silent = false;
    if (!strcmp(ri.Cmd_Argument(1), "silent")) {
        silent = true;
        if (!R_AutomaticScreenshotName(name, MAX_SCREENSHOT_NAME, shotExtensions[format])) {
            ri.Print(PRINT_WARNING, "WARNING: no free screenshot name\n");
            return;
        }
    } else if (format == SHOT_BMP && !strcmp(ri.Cmd_Argument(1), "clipboard")) {
        flag = CAPTURE_BMP_CLIPBOARD;
        silent = true;
        // A clipboard capture writes no file, so its name is left empty.
        name[0] = '\0';
    } else if (argc == 2) {
        if (!R_ScreenshotNameAllowed(ri.Cmd_Argument(1))) {
            ri.Print(PRINT_WARNING, "WARNING: bad screenshot name \"%s\"\n", ri.Cmd_Argument(1));
            return;
        }
        Com_sprintf(name, MAX_SCREENSHOT_NAME, "screenshots/%s.%s", ri.Cmd_Argument(1), shotExtensions[format]);
    } else if (!R_AutomaticScreenshotName(name, MAX_SCREENSHOT_NAME, shotExtensions[format])) {
        ri.Print(PRINT_WARNING, "WARNING: no free screenshot name\n");
        return;
    }
    // The flag is set last, after the early returns above, so a refused name never leaves a
    // capture pending. Different formats can be pending together.
    backEnd.captureFlags |= flag;
    backEnd.screenshotSilent[format] = silent;
}
