// JPEG through libjpeg: decoding of textures from memory, and encoding of
// screenshots and motion-JPEG video frames into a caller's buffer.
// libjpeg reports errors through a jump back here, so nothing in this file holds
// an object with a destructor, and what changes after setjmp is volatile.
#include "renderer/images/img_local.h"

#include <setjmp.h>
#include <stdio.h>

#include <jpeglib.h>

namespace {

struct JpegError {
    jpeg_error_mgr manager;
    jmp_buf        recovery;
};

[[noreturn]] void JPEG_ErrorExit(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    ri.Print(PRINT_ALL, "Error: %s", text);
    longjmp(((JpegError *)info->err)->recovery, 1);
}

void JPEG_OutputMessage(j_common_ptr info) {
    char text[JMSG_LENGTH_MAX];
    info->err->format_message(info, text);
    ri.Print(PRINT_ALL, "%s\n", text);
}

}  // namespace

void R_DecodeJPGMemory(const char *name, const byte *data, int length, ImageDecodeResult *out) {
    if (length <= 0)
        return;
    jpeg_decompress_struct cinfo;
    JpegError error;
    byte *volatile pixels = nullptr;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JPEG_ErrorExit;
    error.manager.output_message = JPEG_OutputMessage;
    if (setjmp(error.recovery)) {
        jpeg_destroy_decompress(&cinfo);
        if (pixels)
            ri.Free(pixels);
        out->pixels = nullptr;
        ri.Print(PRINT_ALL, ", loading file %s\n", name);
        return;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, (const unsigned char *)data, (unsigned long)length);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    // A progressive or multi-scan file buffers every coefficient of the image when
    // decompression starts, so the size is judged from the header first, and the
    // library's own allocations are capped.
    cinfo.mem->max_memory_to_use = IMAGE_MAX_PIXELS * 8;
    jpeg_calc_output_dimensions(&cinfo);
    int64_t w = cinfo.output_width, h = cinfo.output_height;
    if (w * h > 0x1FFFFFFF || w * h > IMAGE_MAX_PIXELS || w == 0 || h == 0 || cinfo.output_components != 3) {
        int components = cinfo.output_components;
        jpeg_destroy_decompress(&cinfo);
        R_ImageDecodeFail(out, "LoadJPG: %s has an invalid image format: %dx%d*4=%d, components: %d", name, (int)w,
                          (int)h, (int)(uint32_t)(w * h * 4), components);
        return;
    }
    jpeg_start_decompress(&cinfo);
    pixels = R_ImageAllocate(out, (int)w, (int)h);
    // Scan lines packed as 3-byte pixels from the start, then widened in place.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels + (int64_t)cinfo.output_scanline * w * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    for (int64_t i = w * h - 1; i >= 0; i--) {
        pixels[i * 4 + 3] = 255;
        pixels[i * 4 + 2] = pixels[i * 3 + 2];
        pixels[i * 4 + 1] = pixels[i * 3 + 1];
        pixels[i * 4 + 0] = pixels[i * 3 + 0];
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    out->width = (int)w;
    out->height = (int)h;
}

namespace {

struct JpegDestination {
    jpeg_destination_mgr manager;
    byte                *buffer;
    int                  size;
    bool                 overflowed;
};

void JPEG_InitDestination(j_compress_ptr cinfo) {
    JpegDestination *dest = (JpegDestination *)cinfo->dest;
    dest->manager.next_output_byte = dest->buffer;
    dest->manager.free_in_buffer = dest->size;
}

// Running out of room ends this image only: the caller gets 0 bytes.
boolean JPEG_EmptyOutputBuffer(j_compress_ptr cinfo) {
    JpegDestination *dest = (JpegDestination *)cinfo->dest;
    dest->overflowed = true;
    ri.Print(PRINT_WARNING, "Output buffer for encoded JPEG image has insufficient size of %d bytes\n", dest->size);
    longjmp(((JpegError *)cinfo->err)->recovery, 1);
}

void JPEG_TermDestination(j_compress_ptr) {}

}  // namespace

int CompressJPEGToBuffer(byte *output, int outputSize, int quality, int width, int height, const byte *image,
                         int padding) {
    jpeg_compress_struct cinfo;
    JpegError error;
    JpegDestination dest;
    cinfo.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JPEG_ErrorExit;
    error.manager.output_message = JPEG_OutputMessage;
    if (setjmp(error.recovery)) {
        jpeg_destroy_compress(&cinfo);
        if (!dest.overflowed)
            ri.Print(PRINT_ALL, "\n");
        return 0;
    }
    dest.overflowed = false;
    jpeg_create_compress(&cinfo);
    dest.manager.init_destination = JPEG_InitDestination;
    dest.manager.empty_output_buffer = JPEG_EmptyOutputBuffer;
    dest.manager.term_destination = JPEG_TermDestination;
    dest.buffer = output;
    dest.size = outputSize;
    cinfo.dest = &dest.manager;

    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    if (quality > 84) {
        // Full-resolution colour at high quality.
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    int64_t stride = (int64_t)width * 3 + padding;
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows are stored bottom-up.
        JSAMPROW row = (JSAMPROW)(image + (int64_t)(height - 1 - (int)cinfo.next_scanline) * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    int written = outputSize - (int)dest.manager.free_in_buffer;
    jpeg_destroy_compress(&cinfo);
    return written;
}

// Room for the JPEG markers and tables of a tiny image.
enum { JPEG_HEADER_SLACK = 65536 };

void WriteJPEGFile(const char *name, int quality, int width, int height, const byte *image, int padding) {
    int64_t size = (int64_t)width * height * 4 + JPEG_HEADER_SLACK;
    if (size > 0x7FFFFFFF) {
        ri.Print(PRINT_WARNING, "WriteJPEGFile: %dx%d is too large\n", width, height);
        return;
    }
    byte *buffer = (byte *)ri.Hunk_AllocateTempMemory((int)size);
    int written = CompressJPEGToBuffer(buffer, (int)size, quality, width, height, image, padding);
    if (written > 0)
        ri.FS_WriteFile(name, buffer, written);
    ri.Hunk_FreeTempMemory(buffer);
}
