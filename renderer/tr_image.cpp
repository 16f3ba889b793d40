// Images and textures: the image table with its name hash, upload of RGBA data as
// GL textures (power-of-two rounding, picmip, size limit, internal format, light
// scale, mip chain), the loader table with its extension fallback, the built-in
// images, texture filtering modes, colour mappings and the fog table.
//
// [SECTION] upload: ResampleTexture R_HalveImage R_UploadImage R_CreateImage R_UploadSubImage
// [SECTION] loading: R_LoadImageData R_FindImageFile
// [SECTION] built-ins and colour: R_MakeBuiltinImages RE_ApplyColorMappings R_FogCoverage
// [SECTION] table: R_SetTextureMode R_ImageListCommand R_FreeAllTextures R_SumFrameTexels
#include "renderer/tr_local.h"

#include <math.h>
#include <stdio.h>

#include "renderer/images/img_local.h"

// Turns pixels from files or code into GL textures and keeps a record of each one, so a name is
// loaded once and then shared. A request goes through R_FindImageFile, which searches the hash,
// decodes on a miss and passes the pixels to R_CreateImage; that links the record and sends the
// data through R_UploadImage. Uploads read the colour tables, so RE_ApplyColorMappings has to come
// before them, as R_StartImages arranges. R_BuildFogTable must also run before R_StartImages,
// because the fog image is drawn from tr_fogTable. Later table changes don't alter textures
// already uploaded.
ImageRecord *tr_images[MAX_DRAWIMAGES];
int          tr_numImages;
ImageRecord *tr_defaultImage, *tr_whiteImage, *tr_identityLightImage, *tr_dlightImage, *tr_fogImage;
ImageRecord *tr_scratchImage[NUM_SCRATCH_IMAGES];
int          tr_overbrightShift;
float        tr_lightScale = 1.0f;
int          tr_lightScaleByte = 255;
byte         tr_gammaTable[256];
byte         tr_intensityTable[256];
float        tr_fogTable[256];

namespace {

// Heads of chains linked through hashNext, newest record first. R_FreeAllTextures leaves them
// alone; R_StartImages clears them.
ImageRecord *imageHash[IMAGE_HASH_SIZE];

struct TextureFilterMode {
    const char *name;
    int         minimize, maximize;
};
// Magnification is only ever nearest or linear, since GL has no mipmapped filter for enlarging;
// the mipmap variants therefore differ in the minimize column alone.
const TextureFilterMode textureModes[] = {
    {"GL_NEAREST", GL_NEAREST, GL_NEAREST},
    {"GL_LINEAR", GL_LINEAR, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_NEAREST", GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_NEAREST", GL_LINEAR_MIPMAP_NEAREST, GL_LINEAR},
    {"GL_NEAREST_MIPMAP_LINEAR", GL_NEAREST_MIPMAP_LINEAR, GL_NEAREST},
    {"GL_LINEAR_MIPMAP_LINEAR", GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR},
};
// The current choice, applied to mipmapped images only. R_CreateImage reads it for new images,
// while R_SetTextureMode changes it and updates the existing ones.
int filterMinimize = GL_LINEAR_MIPMAP_NEAREST;
int filterMaximize = GL_LINEAR;

struct ImageLoaderEntry {
    const char *extension;
    void (*load)(const char *name, byte **pixels, int *width, int *height);
};
// The order is the search order: R_LoadImageData tries the entries from the top when a name has no
// known extension or its own file fails to load, so a png wins over a tga of the same base name.
const ImageLoaderEntry imageLoaders[] = {
    {"png", DecodePNG}, {"tga", LoadTGA}, {"jpg", LoadJPG}, {"jpeg", LoadJPG}, {"pcx", DecodePCX}, {"bmp", LoadBMP},
};
constexpr int NUM_IMAGE_LOADERS = sizeof(imageLoaders) / sizeof(imageLoaders[0]);

// Temporary blocks sized from image dimensions: products in 64 bits, refused
// (drop) past what an int can hold.
void *R_TempImageBlock(int64_t width, int64_t height) {
    int64_t size = width * height * 4;
    if (size <= 0 || size > 0x7FFFFFF0)
        ri.Error(ERROR_DROP, "R_UploadImage: %lldx%lld is too large", (long long)width, (long long)height);
    return ri.Hunk_AllocateTempMemory((int)size);
}

// Maps the three colour bytes through the lookup tables in place and leaves alpha as it is. Gamma
// is baked into the pixels only when the device has no gamma support; otherwise the full mode
// applies intensity alone and onlyGamma changes nothing.
void R_LightScaleTexture(byte *data, int width, int height, bool onlyGamma) {
    int64_t count = (int64_t)width * height;
    for (int64_t i = 0; i < count; i++, data += 4) {
        for (int c = 0; c < 3; c++) {
            if (onlyGamma) {
                if (!glConfig.deviceSupportsGamma)
                    data[c] = tr_gammaTable[data[c]];
            } else if (glConfig.deviceSupportsGamma) {
                data[c] = tr_intensityTable[data[c]];
            } else {
                // Intensity comes first, and its clamped result is the index into the gamma table.
                // Swapping the two would give different colours whenever both tables are in
                // effect.
                data[c] = tr_gammaTable[tr_intensityTable[data[c]]];
            }
        }
    }
}

void R_BlendOverTexture(byte *data, int64_t pixelCount, const byte blend[4]) {
    int inverse = 255 - blend[3];
    int premult[3] = {blend[0] * blend[3], blend[1] * blend[3], blend[2] * blend[3]};
    for (int64_t i = 0; i < pixelCount; i++, data += 4)
        for (int c = 0; c < 3; c++)
            data[c] = (byte)((data[c] * inverse + premult[c]) >> 9);
}

// Tints for r_colorMipLevels. Level 0 is never tinted; level 1 takes the first entry, and level 7
// wraps round to it again through (level - 1) % 6.
const byte mipBlendColors[6][4] = {
    {255, 0, 0, 128}, {255, 255, 0, 128}, {0, 255, 0, 128}, {0, 255, 255, 128}, {0, 0, 255, 128}, {255, 0, 255, 128},
};

// A full upload defines the level's storage and format, and null data there reserves the level
// without filling it. A sub-image upload writes into storage that already exists, so x and y
// matter only in that case.
void R_UploadLevel(int level, int x, int y, int width, int height, const byte *data, bool subImage,
                   const ImageRecord *image) {
    if (subImage)
        yglTexSubImage2D(GL_TEXTURE_2D, level, x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, data);
    else
        yglTexImage2D(GL_TEXTURE_2D, level, (GLint)image->internalFormat, width, height, 0, GL_RGBA,
                      GL_UNSIGNED_BYTE, data);
}

int RGBAFormat(void) {
    if (r_texturebits->integer == 16)
        return GL_RGBA4;
    if (r_texturebits->integer == 32)
        return GL_RGBA8;
    return GL_RGBA;
}

// Works in stages: round to powers of two and resample, work out the target size, choose a format,
// halve down to the target, then send level 0 and the mip chain. Null data passes through the same
// size steps, so storage of the right dimensions is still reserved. At most one temporary block is
// held in temp, because a copy is made only while scaled still equals data, which means no
// resampling took place.
void R_UploadImage(const byte *data, int x, int y, int width, int height, ImageRecord *image, bool subImage) {
    int scaledWidth = width, scaledHeight = height;
    const uint32_t flags = image->flags;
    byte *temp = nullptr;
    byte *scaled = (byte *)data;

    if (!(flags & IMAGE_NO_SCALE)) {
        // Finds the smallest power of two not below the size: 300 becomes 512. With
        // r_roundImagesDown it then drops back to 256, while an exact 256 stays as it is.
        for (scaledWidth = 1; scaledWidth < width; scaledWidth <<= 1) {
        }
        for (scaledHeight = 1; scaledHeight < height; scaledHeight <<= 1) {
        }
        if (r_roundImagesDown->integer && scaledWidth > width)
            scaledWidth >>= 1;
        if (r_roundImagesDown->integer && scaledHeight > height)
            scaledHeight >>= 1;
        if (scaledWidth < 1)
            scaledWidth = 1;
        if (scaledHeight < 1)
            scaledHeight = 1;
        if ((scaledWidth != width || scaledHeight != height) && data) {
            temp = (byte *)R_TempImageBlock(scaledWidth, scaledHeight);
            ResampleTexture(data, width, height, temp, scaledWidth, scaledHeight);
            scaled = temp;
        }
    }
    width = scaledWidth;
    height = scaledHeight;

    int targetWidth = width, targetHeight = height;
    if ((flags & IMAGE_PICMIP) && (tr.worldMapLoading || !r_nomip->integer)) {
        // The mask keeps the shift within 0 to 31, since shifting an int by 32 or more, or by a
        // negative count, is undefined. With a picmip of 2, a 256x64 image gets a target of 64x16,
        // and the sub-image offset shrinks by the same factor to stay over the same part of the
        // picture.
        int shift = r_picmip->integer & 31;
        targetWidth >>= shift;
        targetHeight >>= shift;
        x >>= shift;
        y >>= shift;
    }
    // A small side can be shifted down to 0, as with 4 >> 3, but a texture needs at least one
    // texel each way.
    if (targetWidth < 1)
        targetWidth = 1;
    if (targetHeight < 1)
        targetHeight = 1;
    // A driver that reported no limit (0) is not halved for ever.
    while (glConfig.maxTextureSize > 0 &&
           (targetWidth > glConfig.maxTextureSize || targetHeight > glConfig.maxTextureSize)) {
        // Both sides are halved even when only one is over the limit, which keeps the proportions:
        // 4096x1024 under a limit of 2048 becomes 2048x512.
        targetWidth = targetWidth > 1 ? targetWidth >> 1 : 1;
        targetHeight = targetHeight > 1 ? targetHeight >> 1 : 1;
        x >>= 1;
        y >>= 1;
    }

    if (!subImage) {
        // A format set beforehand, such as the GL_RGB that R_CreateImage stores for IMAGE_RGB, is
        // kept. Otherwise one is chosen here and stored in the record, where R_UploadLevel and
        // R_ImageListCommand read it.
        if (!image->internalFormat) {
            if (flags & IMAGE_LIGHTMAP) {
                image->internalFormat = GL_RGB;
            } else if (scaled) {
                bool alpha = false;
                // Width and height are still the sizes before picmip here, matching the pixels in
                // scaled. One texel with alpha other than 255 is enough to pick an RGBA format and
                // rule out the compressed RGB ones below.
                int64_t count = (int64_t)width * height;
                for (int64_t i = 0; i < count; i++) {
                    if (scaled[i * 4 + 3] != 255) {
                        alpha = true;
                        break;
                    }
                }
                if (alpha) {
                    image->internalFormat = RGBAFormat();
                } else if (!(flags & IMAGE_NO_COMPRESSION) && glConfig.textureCompression == 2) {
                    image->internalFormat = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
                } else if (!(flags & IMAGE_NO_COMPRESSION) && glConfig.textureCompression == 1) {
                    image->internalFormat = GL_RGB4_S3TC;
                } else if (r_texturebits->integer == 16) {
                    image->internalFormat = GL_RGB5;
                } else if (r_texturebits->integer == 32) {
                    image->internalFormat = GL_RGB8;
                } else {
                    image->internalFormat = GL_RGB;
                }
            } else {
                image->internalFormat = RGBAFormat();
            }
        }
        // The size actually sent to GL, which R_ImageListCommand and R_SumFrameTexels count with;
        // width and height in the record keep the source size. A sub-image upload must not replace
        // it, as it covers just part of the texture.
        image->uploadWidth = targetWidth;
        image->uploadHeight = targetHeight;
    }

    bool mipmap = (flags & IMAGE_MIPMAP) != 0;
    // Null data turns light scaling off too, so the branches below can call R_LightScaleTexture
    // without testing the pointer again.
    bool lightScale = !(flags & IMAGE_NO_LIGHT_SCALE) && scaled;
    bool chain = false;
    if (width == targetWidth && height == targetHeight) {
        // An image that needs no halving and has no mipmaps goes up with its colours unmapped; the
        // light tables are not applied on this path.
        if (!mipmap) {
            R_UploadLevel(0, x, y, width, height, scaled, subImage, image);
        } else {
            if (lightScale) {
                if (scaled == data) {
                    // The caller's data stays as given: scale a copy.
                    temp = (byte *)R_TempImageBlock(width, height);
                    memcpy(temp, data, (size_t)width * height * 4);
                    scaled = temp;
                }
                R_LightScaleTexture(scaled, width, height, false);
            }
            R_UploadLevel(0, x, y, width, height, scaled, subImage, image);
            chain = true;
        }
    } else {
        // Halving works in place, so pixels that still belong to the caller are copied first.
        if (scaled && scaled == data) {
            temp = (byte *)R_TempImageBlock(width, height);
            memcpy(temp, data, (size_t)width * height * 4);
            scaled = temp;
        }
        // Halves step by step until both sides reach the target. With 256x4 and a picmip of 3 the
        // target is 32x1, and the steps are 128x2, 64x1 and 32x1; a side already at 1 stays there
        // while the other goes on shrinking.
        while (width > targetWidth || height > targetHeight) {
            R_HalveImage(scaled, width, height);
            width = width > 1 ? width >> 1 : 1;
            height = height > 1 ? height >> 1 : 1;
        }
        if (!lightScale) {
            R_UploadLevel(0, x, y, width, height, scaled, subImage, image);
            chain = mipmap;
        } else if (!mipmap) {
            // Without mipmaps a reduced image gets gamma only, and that only where the device
            // can't apply it; intensity is left out.
            R_LightScaleTexture(scaled, width, height, true);
            R_UploadLevel(0, x, y, width, height, scaled, subImage, image);
        } else {
            // Scaling comes after the halving to the target and before level 0, so each smaller
            // level is averaged from pixels already mapped. Mapping again per level would apply
            // the tables repeatedly.
            R_LightScaleTexture(scaled, width, height, false);
            R_UploadLevel(0, x, y, width, height, scaled, subImage, image);
            chain = true;
        }
    }

    if (chain) {
        int level = 0;
        // Goes on until both sides are 1, so GL gets a complete chain: 8x2 is followed by 4x1, 2x1
        // and 1x1 as levels 1 to 3. With null data R_HalveImage returns at once, but the sizes
        // still shrink and each level is reserved.
        while (width > 1 || height > 1) {
            R_HalveImage(scaled, width, height);
            width = width > 1 ? width >> 1 : 1;
            height = height > 1 ? height >> 1 : 1;
            x >>= 1;
            y >>= 1;
            level++;
            // The tint is written into the working pixels, so the next level is averaged from an
            // already tinted one.
            if (r_colorMipLevels->integer && scaled)
                R_BlendOverTexture(scaled, (int64_t)width * height, mipBlendColors[(level - 1) % 6]);
            R_UploadLevel(level, x, y, width, height, scaled, subImage, image);
        }
    }
    if (temp)
        ri.Hunk_FreeTempMemory(temp);
    GL_CheckErrors();
}

}  // namespace

// [SECTION] upload

void ResampleTexture(const byte *in, int inWidth, int inHeight, byte *out, int outWidth, int outHeight) {
    enum { MAX_RESAMPLE_WIDTH = 2048 };
    uint32_t p1[MAX_RESAMPLE_WIDTH], p2[MAX_RESAMPLE_WIDTH];
    if (outWidth > MAX_RESAMPLE_WIDTH)
        ri.Error(ERROR_DROP, "ResampleTexture: max width");
    // Source step per output texel in 16.16 fixed point, multiplied in 64 bits because a width of
    // 65536 would overflow 32. From 3 texels to 4 the step is 49152; the quarter positions then
    // pick columns 0, 0, 1, 2 and the three-quarter positions 0, 1, 2, 2.
    uint32_t step = (uint32_t)(((uint64_t)inWidth * 65536) / (uint32_t)outWidth);
    uint32_t frac = step >> 2;
    for (int i = 0; i < outWidth; i++) {
        // Stored as byte offsets, four per texel, so the inner loop can add them to a row pointer
        // directly.
        p1[i] = 4 * (frac >> 16);
        frac += step;
    }
    frac = 3 * (step >> 2);
    for (int i = 0; i < outWidth; i++) {
        p2[i] = 4 * (frac >> 16);
        frac += step;
    }
    for (int i = 0; i < outHeight; i++) {
        const byte *row1 = in + (int64_t)inWidth * 4 * (int)((i + 0.25) * inHeight / outHeight);
        const byte *row2 = in + (int64_t)inWidth * 4 * (int)((i + 0.75) * inHeight / outHeight);
        byte *dst = out + (int64_t)i * outWidth * 4;
        for (int j = 0; j < outWidth; j++, dst += 4) {
            const byte *a = row1 + p1[j], *b = row1 + p2[j], *c = row2 + p1[j], *d = row2 + p2[j];
            for (int k = 0; k < 4; k++)
                dst[k] = (byte)((a[k] + b[k] + c[k] + d[k]) >> 2);
        }
    }
}

// Plain box filter: averages 2x2 blocks, or pairs when one side is 1. It can write over its own
// input because the output position never gets ahead of the texels still to be read. An odd last
// row or column is dropped: a width of 5 gives 2.
static void R_HalveImageSimple(byte *data, int width, int height) {
    int halfWidth = width >> 1, halfHeight = height >> 1;
    if (width == 1 && height == 1)
        return;
    if (halfWidth >= 1 && halfHeight >= 1) {
        byte *out = data;
        for (int y = 0; y < halfHeight; y++) {
            const byte *in = data + (int64_t)y * 2 * width * 4;
            for (int x = 0; x < halfWidth; x++, out += 4, in += 8)
                for (int c = 0; c < 4; c++)
                    out[c] = (byte)((in[c] + in[c + 4] + in[width * 4 + c] + in[width * 4 + c + 4]) >> 2);
        }
        return;
    }
    // A row or a column: pairs of neighbours.
    int count = (width > height ? width : height) >> 1;
    byte *out = data;
    const byte *in = data;
    for (int i = 0; i < count; i++, out += 4, in += 8)
        for (int c = 0; c < 4; c++)
            out[c] = (byte)((in[c] + in[c + 4]) >> 1);
}

// Halves in place with a 4x4 weighted filter, or with the box filter when r_simpleMipMaps is set
// or a side is 1. Callers track the new size themselves, since nothing is returned. Null data is
// accepted and ignored, which R_UploadImage relies on for images without pixels.
void R_HalveImage(byte *data, int width, int height) {
    if (!data)
        return;
    if (r_simpleMipMaps->integer || width == 1 || height == 1) {
        R_HalveImageSimple(data, width, height);
        return;
    }
    // The weights add up to 36 (rows of 6, 12, 12 and 6), hence the division below; a flat colour
    // comes out unchanged.
    static const int weights[4][4] = {{1, 2, 2, 1}, {2, 4, 4, 2}, {2, 4, 4, 2}, {1, 2, 2, 1}};
    int halfWidth = width >> 1, halfHeight = height >> 1;
    // The filter reads one texel beyond each 2x2 block and wraps round the edges, so later texels
    // still need original values that in-place writing would have replaced.
    byte *temp = (byte *)R_TempImageBlock(halfWidth, halfHeight);
    // Size minus one wraps an index only when the size is a power of two. For width 8 and x = 0
    // the first column is -1 & 7 = 7, the opposite edge, which suits textures that repeat.
    int wMask = width - 1, hMask = height - 1;
    byte *out = temp;
    for (int y = 0; y < halfHeight; y++) {
        for (int x = 0; x < halfWidth; x++, out += 4) {
            int sum[4] = {0, 0, 0, 0};
            for (int j = 0; j < 4; j++) {
                const byte *row = data + (int64_t)((y * 2 - 1 + j) & hMask) * width * 4;
                for (int i = 0; i < 4; i++) {
                    const byte *p = row + ((x * 2 - 1 + i) & wMask) * 4;
                    for (int c = 0; c < 4; c++)
                        sum[c] += p[c] * weights[j][i];
                }
            }
            for (int c = 0; c < 4; c++)
                out[c] = (byte)(sum[c] / 36);
        }
    }
    memcpy(data, temp, (size_t)halfWidth * halfHeight * 4);
    ri.Hunk_FreeTempMemory(temp);
}

// The drop error R_CreateImage would raise for these arguments, or null; checked
// before anything changes, so a refused image leaves the table as it was.
static const char *R_CreateImageRefusal(const char *name, const byte *data, int width, int height, uint32_t flags) {
    // Shared by successive calls, so the returned text has to be used before the next one.
    static char text[128];
    if (strlen(name) >= MAX_IMAGE_NAME) {
        Com_sprintf(text, sizeof(text), "R_CreateImage: \"%s\" is too long", name);
        return text;
    }
    if (tr_numImages == MAX_DRAWIMAGES)
        return "R_CreateImage: MAX_DRAWIMAGES hit";
    if (data && !(flags & IMAGE_NO_SCALE)) {
        // Must follow the same rounding as R_UploadImage, and 2048 must match MAX_RESAMPLE_WIDTH.
        // A 3000 wide image rounds to 4096 and is refused, but passes with r_roundImagesDown at
        // 2048; a 4096x4096 image passes because it needs no resampling. Null data skips the test,
        // since nothing is resampled then.
        int64_t scaledWidth = 1, scaledHeight = 1;
        while (scaledWidth < width)
            scaledWidth <<= 1;
        while (scaledHeight < height)
            scaledHeight <<= 1;
        if (r_roundImagesDown->integer && scaledWidth > width)
            scaledWidth >>= 1;
        if (r_roundImagesDown->integer && scaledHeight > height)
            scaledHeight >>= 1;
        if ((scaledWidth != width || scaledHeight != height) && scaledWidth > 2048)
            return "ResampleTexture: max width";
    }
    return nullptr;
}

ImageRecord *R_CreateImage(const char *name, const byte *data, int width, int height, uint32_t flags) {
    if (const char *refusal = R_CreateImageRefusal(name, data, width, height, flags))
        ri.Error(ERROR_DROP, "%s", refusal);
    size_t nameLength = strlen(name);

    // One block holds the record with its name right behind it, so the name lives exactly as long
    // as the record and is not freed separately.
    ImageRecord *image = (ImageRecord *)ri.Hunk_Alloc((int)(sizeof(ImageRecord) + nameLength + 1), HUNK_PREFER_LOW);
    image->name = (char *)(image + 1);
    memcpy(image->name, name, nameLength + 1);
    uint32_t hash = Y_HashFileName(name, IMAGE_HASH_SIZE);
    // Duplicate names are not checked here. The newest goes to the front of its chain, so a lookup
    // finds it first; the scratch images all share one name this way.
    image->hashNext = imageHash[hash];
    imageHash[hash] = image;
    tr_images[tr_numImages++] = image;
    image->width = (uint32_t)width;
    image->height = (uint32_t)height;
    image->flags = flags;
    GLuint texture = 0;
    yglGenTextures(1, &texture);
    image->textureName = texture;
    // Zero tells R_UploadImage to choose the format from the flags and pixels.
    image->internalFormat = (flags & IMAGE_RGB) ? (uint32_t)GL_RGB : 0;

    if (R_MultitextureUsable()) {
        // Lightmaps are set up on unit 1 when multitexturing is usable. The unit is selected
        // before binding because a GL binding belongs to the active unit.
        image->textureUnit = (flags & IMAGE_LIGHTMAP) ? 1 : 0;
        GL_SelectTexture(image->textureUnit);
    } else {
        image->textureUnit = 0;
    }
    GL_Bind(image);
    R_UploadImage(data, 0, 0, width, height, image, false);

    if (flags & IMAGE_MIPMAP) {
        if (glStart.anisotropyAvailable) {
            // Held between 1 and the driver's maximum: a request for 16 on hardware offering 8
            // gives 8, and 0 gives 1, the lowest value GL accepts.
            float wanted = r_ext_max_anisotropy->value;
            if (wanted > glStart.maxAnisotropy)
                wanted = glStart.maxAnisotropy;
            if (wanted < 1)
                wanted = 1;
            yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, (int)wanted);
        }
        yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filterMinimize);
        yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filterMaximize);
    } else {
        if (glStart.anisotropyAvailable)
            yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_ANISOTROPY_EXT, 1);
        yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    }
    // Border clamping wins if both clamp flags are set; with neither, the texture repeats.
    int wrap = (flags & IMAGE_CLAMP_BORDER) ? (int)GL_CLAMP_TO_BORDER : (flags & IMAGE_CLAMP_EDGE) ? (int)GL_CLAMP_TO_EDGE : (int)GL_REPEAT;
    yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
    yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);

    // The raw GL call bypasses GL_Bind, so the cached binding has to be cleared by hand. A stale
    // entry would describe a texture that is no longer bound.
    yglBindTexture(GL_TEXTURE_2D, 0);
    glState.currentTextures[glState.currentUnit] = 0;
    if (image->textureUnit == 1)
        GL_SelectTexture(0);
    return image;
}

// Replaces a rectangle of an existing image, using the image's own flags for scaling and mipmaps.
// The record's format and upload size stay as they were, and a null image is ignored.
void R_UploadSubImage(const byte *data, int x, int y, int width, int height, ImageRecord *image) {
    if (!image)
        return;
    GL_Bind(image);
    R_UploadImage(data, x, y, width, height, image, true);
    yglBindTexture(GL_TEXTURE_2D, 0);
    glState.currentTextures[glState.currentUnit] = 0;
}

// [SECTION] loading

void R_LoadImageData(const char *name, byte **pixels, int *width, int *height) {
    *pixels = nullptr;
    *width = 0;
    *height = 0;
    char localName[MAX_IMAGE_NAME];
    Y_strncpyz(localName, name, sizeof(localName));
    const char *extension = Y_GetExtension(localName);
    int tried = -1;
    bool missing = false;
    if (*extension) {
        for (int i = 0; i < NUM_IMAGE_LOADERS; i++) {
            if (!Y_stricmp(extension, imageLoaders[i].extension)) {
                tried = i;
                break;
            }
        }
        if (tried >= 0) {
            imageLoaders[tried].load(localName, pixels, width, height);
            if (*pixels)
                return;
            missing = true;
            // Only a known extension is removed. If "wall.tga" fails, the search goes on with
            // "wall.png", "wall.jpg" and so on, skipping tga, whereas "wall.abc" keeps its ending
            // and becomes "wall.abc.png".
            Y_StripExtension(localName, localName, sizeof(localName));
        }
    }
    for (int i = 0; i < NUM_IMAGE_LOADERS; i++) {
        if (i == tried)
            continue;
        // The extra 8 bytes leave room for the dot, the longest extension, "jpeg", and the
        // terminator.
        char candidate[MAX_IMAGE_NAME + 8];
        Com_sprintf(candidate, sizeof(candidate), "%s.%s", localName, imageLoaders[i].extension);
        imageLoaders[i].load(candidate, pixels, width, height);
        if (*pixels) {
            if (missing)
                ri.Print(PRINT_DEVELOPER, "^3WARNING: %s not present, using %s instead\n", name, candidate);
            return;
        }
    }
}

// Returns the existing record on an exact, case-sensitive name match, even when the flags differ:
// the first caller's flags stay in force and only a developer message is printed. Null means no
// name, a name too long or no loadable file. Failures are not remembered, so a missing file is
// searched for again on each call.
ImageRecord *R_FindImageFile(const char *name, uint32_t flags) {
    if (!name)
        return nullptr;
    // Names from scripts, skins and models: an over-long one is not found rather
    // than a drop error in R_CreateImage.
    if (strlen(name) >= MAX_IMAGE_NAME) {
        ri.Print(PRINT_WARNING, "R_FindImageFile: image name \"%.64s...\" is too long\n", name);
        return nullptr;
    }
    for (ImageRecord *image = imageHash[Y_HashFileName(name, IMAGE_HASH_SIZE)]; image; image = image->hashNext) {
        if (!strcmp(name, image->name)) {
            if (strcmp(name, "*white") && image->flags != flags)
                ri.Print(PRINT_DEVELOPER, "WARNING: reused image %s with mixed flags (%i vs %i)\n", name,
                         (int)image->flags, (int)flags);
            return image;
        }
    }
    byte *pixels;
    int width, height;
    R_LoadImageData(name, &pixels, &width, &height);
    if (!pixels)
        return nullptr;
    // Applies only to images first loaded with the world map; one already in the table was
    // returned above, unchanged.
    if (tr.worldMapLoading && r_mapGreyScale->value > 0) {
        float g = r_mapGreyScale->value;
        int64_t count = (int64_t)width * height;
        for (int64_t i = 0; i < count; i++) {
            byte *p = pixels + i * 4;
            // Computed before the channels are overwritten, so the three use the same value. Pure
            // red has a luminance of about 54; at 0.5 it becomes 154, 27, 27. A setting of 1 or
            // more replaces the colour with the luminance outright.
            float luminance = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
            for (int c = 0; c < 3; c++)
                p[c] = r_mapGreyScale->integer ? (byte)(int)luminance : (byte)(int)(p[c] * (1 - g) + g * luminance);
        }
    }
    // The pixels are zone memory: freed before R_CreateImage's drop would lose them.
    if (const char *refusal = R_CreateImageRefusal(name, pixels, width, height, flags)) {
        ri.Free(pixels);
        ri.Error(ERROR_DROP, "%s", refusal);
    }
    ImageRecord *image = R_CreateImage(name, pixels, width, height, flags);
    ri.Free(pixels);
    return image;
}

// [SECTION] built-ins and colour

static int HexDigit(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// "#rgb" or "#rrggbb": true with the colour.
static bool R_ParseHexColor(const char *text, byte rgb[3]) {
    if (text[0] != '#')
        return false;
    size_t n = strlen(text + 1);
    if (n != 3 && n != 6)
        return false;
    // Digits are checked before anything is written, so rgb is untouched when the parse fails.
    for (size_t i = 1; i <= n; i++)
        if (HexDigit(text[i]) < 0)
            return false;
    // In the short form 17 repeats the digit, as f becomes ff: "#f80" gives 255, 136, 0.
    for (int c = 0; c < 3; c++)
        rgb[c] = n == 3 ? (byte)(HexDigit(text[1 + c]) * 17)
                        : (byte)(HexDigit(text[1 + c * 2]) * 16 + HexDigit(text[2 + c * 2]));
    return true;
}

// Runs after the colour tables are set, since tr_lightScaleByte and the uploads read them. The
// small images share one static buffer, refilled before each upload; that works because
// R_CreateImage is done with the pixels when it returns.
static void R_MakeBuiltinImages(void) {
    constexpr int DEFAULT_SIZE = 16, DLIGHT_SIZE = 16, FOG_S = 256, FOG_T = 32;
    static byte data[DEFAULT_SIZE * DEFAULT_SIZE * 4];
    byte rgb[3];
    // Cleared first so that a file that can't be found leaves null here and leads to the drawn box
    // below. A text that fails to parse as a colour is tried as a file name.
    tr_defaultImage = nullptr;
    if (R_ParseHexColor(r_defaultImage->string, rgb)) {
        for (int i = 0; i < DEFAULT_SIZE * DEFAULT_SIZE; i++) {
            memcpy(data + i * 4, rgb, 3);
            data[i * 4 + 3] = 255;
        }
        tr_defaultImage = R_CreateImage("*default", data, DEFAULT_SIZE, DEFAULT_SIZE, IMAGE_MIPMAP);
    } else if (r_defaultImage->string[0]) {
        tr_defaultImage = R_FindImageFile(r_defaultImage->string, IMAGE_MIPMAP | IMAGE_PICMIP);
    }
    if (!tr_defaultImage) {
        memset(data, 32, sizeof(data));
        for (int i = 0; i < DEFAULT_SIZE; i++) {
            memset(data + i * 4, 255, 4);
            memset(data + (i * DEFAULT_SIZE) * 4, 255, 4);
            memset(data + (i * DEFAULT_SIZE + DEFAULT_SIZE - 1) * 4, 255, 4);
            memset(data + ((DEFAULT_SIZE - 1) * DEFAULT_SIZE + i) * 4, 255, 4);
        }
        tr_defaultImage = R_CreateImage("*default", data, DEFAULT_SIZE, DEFAULT_SIZE, IMAGE_MIPMAP);
    }

    memset(data, 255, 8 * 8 * 4);
    tr_whiteImage = R_CreateImage("*white", data, 8, 8, 0);
    for (int i = 0; i < 8 * 8; i++) {
        data[i * 4 + 0] = data[i * 4 + 1] = data[i * 4 + 2] = (byte)tr_lightScaleByte;
        data[i * 4 + 3] = 255;
    }
    tr_identityLightImage = R_CreateImage("*identityLight", data, 8, 8, 0);
    // Null pixels reserve storage only, leaving the contents undefined until something is uploaded
    // into it.
    for (int i = 0; i < NUM_SCRATCH_IMAGES; i++)
        tr_scratchImage[i] = R_CreateImage("*scratch", nullptr, 16, 16, IMAGE_RGB | IMAGE_CLAMP_EDGE | IMAGE_PICMIP);

    for (int y = 0; y < DLIGHT_SIZE; y++) {
        for (int x = 0; x < DLIGHT_SIZE; x++) {
            // The centre lies between texels, so the distance is never 0 and the division is
            // always defined. The four middle texels reach 8000 and are capped at 255. On the
            // outer border the highest value is 70, which the cut at 75 turns to black, so
            // clamping to the edge extends black and not a faint glow.
            float dx = 7.5f - x, dy = 7.5f - y;
            int d = (int)(4000 / (dx * dx + dy * dy));
            int v = d > 255 ? 255 : d < 75 ? 0 : d;
            byte *p = data + (y * DLIGHT_SIZE + x) * 4;
            p[0] = p[1] = p[2] = (byte)v;
            p[3] = 255;
        }
    }
    tr_dlightImage = R_CreateImage("*dlight", data, DLIGHT_SIZE, DLIGHT_SIZE, IMAGE_CLAMP_EDGE);

    byte *fog = (byte *)ri.Hunk_AllocateTempMemory(FOG_S * FOG_T * 4);
    for (int y = 0; y < FOG_T; y++) {
        for (int x = 0; x < FOG_S; x++) {
            byte *p = fog + (y * FOG_S + x) * 4;
            p[0] = p[1] = p[2] = 255;
            // Sampling at texel centres puts the first column exactly at s = 1/512 and the first
            // row below t = 1/32, so both get alpha 0. Colour stays white and the coverage lives
            // in alpha alone.
            p[3] = (byte)(int)(255 * R_FogCoverage((x + 0.5f) / FOG_S, (y + 0.5f) / FOG_T));
        }
    }
    tr_fogImage = R_CreateImage("*fog", fog, FOG_S, FOG_T, IMAGE_CLAMP_EDGE);
    ri.Hunk_FreeTempMemory(fog);
}

// Works out the overbright shift, then fills the gamma and intensity tables from it. The shift
// darkens light by a power of two and the gamma table multiplies it back, so the two must be
// computed together.
void RE_ApplyColorMappings(void) {
    int shift = glConfig.deviceSupportsGamma ? abs(r_overBrightBits->integer) : 0;
    // In a window the shift is 0 unless a framebuffer is active or r_overBrightBits is negative,
    // which forces it on. The limit is 2 bits above 16-bit colour and 1 otherwise, so a request of
    // 3 gives 2 on a 32-bit display.
    if (glConfig.isFullscreen || r_overBrightBits->integer < 0 || glStart.framebufferActive) {
        int limit = glConfig.colorBits > 16 ? 2 : 1;
        if (shift > limit)
            shift = limit;
        if (shift < 0)
            shift = 0;
    } else {
        shift = 0;
    }
    tr_overbrightShift = shift;
    tr_lightScale = 1.0f / (float)(1 << shift);
    tr_lightScaleByte = (int)(255 * tr_lightScale);

    float gamma = r_gamma->value;
    for (int i = 0; i < 256; i++) {
        int v = i;
        if (gamma != 1.0f)
            v = (int)(pow(i / 255.0, 1.0 / gamma) * 255 + 0.5);
        // The shift comes after the gamma curve. With gamma 1 and a shift of 1, entry 100 becomes
        // 200, while 128 becomes 256 and is capped at 255.
        v <<= shift;
        tr_gammaTable[i] = (byte)(v > 255 ? 255 : v < 0 ? 0 : v);
    }
    for (int i = 0; i < 256; i++) {
        int v = (int)(i * r_intensity->value);
        tr_intensityTable[i] = (byte)(v > 255 ? 255 : v);
    }
    // With a framebuffer active the device ramp is left alone, and R_ApplyGammaToBuffer skips its
    // work in that case too.
    if (glConfig.deviceSupportsGamma && !glStart.framebufferActive)
        ri.GLW_SetGammaRamp(tr_gammaTable, tr_gammaTable, tr_gammaTable);
}

// Length counts bytes, not pixels, and each byte is mapped, so a buffer with an alpha channel
// would have its alpha changed as well.
void R_ApplyGammaToBuffer(byte *bytes, int length) {
    if (glStart.framebufferActive)
        return;
    for (int i = 0; i < length; i++)
        bytes[i] = tr_gammaTable[bytes[i]];
}

void R_BuildFogTable(void) {
    // The square root makes fog thicken quickly at first: entry 64, a quarter of the way, already
    // gives about 0.5, and the last entry gives 1.
    for (int i = 0; i < 256; i++)
        tr_fogTable[i] = sqrtf(i / 255.0f);
}

// Gives the fog opacity for a coordinate pair, with s as the depth and t as a fade that grows from
// 1/32 to full strength at 31/32. The factor 1.0666667 is 32/30, which makes the ramp reach 1
// where it ends.
float R_FogCoverage(float s, float t) {
    if (t < 1.0f / 32 || s < 1.0f / 512)
        return 0;
    s -= 1.0f / 512;
    if (t < 31.0f / 32)
        s *= (t - 1.0f / 32) * 1.0666667f;
    // 2040 is 8 * 255, so full fog is reached at s = 1/8. An s of 1/16 gives index 127 and a
    // coverage of about 0.71. The early return keeps s from going negative, so the index stays
    // within 0 to 255.
    int index = s > 1.0f / 8 ? 255 : (int)(s * 2040);
    return tr_fogTable[index];
}

void R_StartImages(void) {
    memset(imageHash, 0, sizeof(imageHash));
    RE_ApplyColorMappings();
    R_MakeBuiltinImages();
}

// [SECTION] table

void R_SetTextureMode(const char *name) {
    const TextureFilterMode *mode = nullptr;
    for (const TextureFilterMode &m : textureModes)
        if (!Y_stricmp(m.name, name))
            mode = &m;
    if (!mode) {
        ri.Print(PRINT_ALL, "bad texture filter name '%s'\n", name);
        return;
    }
    filterMinimize = mode->minimize;
    filterMaximize = mode->maximize;
    for (int i = 0; i < tr_numImages; i++) {
        ImageRecord *image = tr_images[i];
        if (image->flags & IMAGE_MIPMAP) {
            GL_Bind(image);
            yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filterMinimize);
            yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filterMaximize);
        }
    }
}

// Sizes are estimates from the internal format and the level 0 dimensions, not figures from the
// driver. Mipmapped images get half as much again, so a 256x256 DXT1 image counts 32768 + 16384
// bytes and is listed as 48kb.
void R_ImageListCommand(void) {
    ri.Print(PRINT_ALL, "\n -n- --w-- --h-- type  -size- --name-------\n");
    int64_t total = 0;
    for (int i = 0; i < tr_numImages; i++) {
        const ImageRecord *image = tr_images[i];
        int64_t texels = (int64_t)image->uploadWidth * image->uploadHeight;
        const char *type;
        int64_t bytes;
        switch (image->internalFormat) {
        case GL_RGB: case GL_RGB5: case GL_RGB8:
            type = "RGB  "; bytes = texels * 3; break;
        case GL_RGBA: case GL_RGBA4: case GL_RGBA8:
            type = "RGBA "; bytes = texels * 4; break;
        case GL_RGB4_S3TC:
            type = "S3TC "; bytes = texels / 2; break;
        case GL_COMPRESSED_RGB_S3TC_DXT1_EXT: case GL_COMPRESSED_RGBA_S3TC_DXT1_EXT:
            type = "DXT1 "; bytes = texels / 2; break;
        default:
            type = "???? "; bytes = texels; break;
        }
        if (image->flags & IMAGE_MIPMAP)
            bytes += bytes / 2;
        total += bytes;
        int64_t shown = bytes;
        const char *suffix = "b ";
        if (bytes >= 2048) {
            // Rounds up to whole units; the test on bytes + 1023 moves to megabytes as soon as the
            // rounded figure reaches 2048 kb.
            shown = (bytes + 1023) >> 10;
            suffix = "kb";
            if (bytes + 1023 > 2097151) {
                shown = (shown + 1023) >> 10;
                suffix = "Mb";
            }
        }
        ri.Print(PRINT_ALL, " %3i %5i %5i %s %4i%s %s\n", i, image->uploadWidth, image->uploadHeight, type,
                 (int)shown, suffix, image->name);
    }
    ri.Print(PRINT_ALL, " -----------------------\n");
    ri.Print(PRINT_ALL, " approx %i kbytes\n", (int)((total + 1023) >> 10));
    ri.Print(PRINT_ALL, " %i total images\n\n", tr_numImages);
}

// Deletes the GL objects and empties the table, but the records themselves and the hash chains
// remain. No image may be looked up until R_StartImages has cleared the hash, or a record with a
// deleted texture would be returned.
void R_FreeAllTextures(void) {
    for (int i = 0; i < tr_numImages; i++) {
        GLuint texture = tr_images[i]->textureName;
        yglDeleteTextures(1, &texture);
    }
    memset(tr_images, 0, sizeof(tr_images));
    tr_numImages = 0;
    // Deleted names can be handed out again by GL, so an old cache entry could match a new texture
    // and hide a needed bind. Unit 0 is handled last to leave it selected.
    memset(glState.currentTextures, 0, sizeof(glState.currentTextures));
    if (R_MultitextureUsable()) {
        GL_SelectTexture(1);
        yglBindTexture(GL_TEXTURE_2D, 0);
        GL_SelectTexture(0);
    }
    yglBindTexture(GL_TEXTURE_2D, 0);
}

// Counts level 0 texels of images whose frameUsed equals the current frame, each image once
// however often it was drawn. The sum is kept in 64 bits and capped at the largest int.
int R_SumFrameTexels(void) {
    int64_t sum = 0;
    for (int i = 0; i < tr_numImages; i++)
        if (tr_images[i]->frameUsed == (uint32_t)tr.frameCount)
            sum += (int64_t)tr_images[i]->uploadWidth * tr_images[i]->uploadHeight;
    return (int)(sum > 0x7FFFFFFF ? 0x7FFFFFFF : sum);
}
