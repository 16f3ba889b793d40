// Fonts: glyph sets read from pre-rendered glyph files ("fonts/fontImage_%i.dat"),
// one 2D shader per glyph, cached for the renderer's lifetime.
#include "renderer/tr_local.h"

#include <stdio.h>

namespace {

FontGlyphSet fontCache[MAX_FONTS];
int          numFonts;

int32_t ReadInt(const byte *at) { return (int32_t)((uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24); }
float ReadFloat(const byte *at) {
    int32_t bits = ReadInt(at);
    float value;
    memcpy(&value, &bits, sizeof(value));
    return value;
}

}  // namespace

void R_StartFonts(void) { numFonts = 0; }
void R_StopFonts(void) { numFonts = 0; }

void RE_RegisterFont(const char *name, int pointSize, FontGlyphSet *font) {
    if (!name) {
        ri.Print(PRINT_ALL, "RE_RegisterFont: called with empty name\n");
        return;
    }
    if (pointSize <= 0)
        pointSize = 12;
    R_FlushCommandList();
    char path[MAX_QPATH];
    Com_sprintf(path, sizeof(path), "fonts/fontImage_%i.dat", pointSize);
    // The cache is consulted before the limit: a size already registered is
    // always served, only a seventh new size is refused.
    for (int i = 0; i < numFonts; i++) {
        if (!Y_stricmp(path, fontCache[i].name)) {
            memcpy(font, &fontCache[i], sizeof(FontGlyphSet));
            return;
        }
    }
    if (numFonts >= MAX_FONTS) {
        ri.Print(PRINT_WARNING, "RE_RegisterFont: Too many fonts registered already.\n");
        return;
    }
    if (ri.FS_ReadFile(path, nullptr) != (int)sizeof(FontGlyphSet)) {
        ri.Print(PRINT_WARNING, "RE_RegisterFont: FreeType code not available\n");
        return;
    }
    void *buffer = nullptr;
    int length = ri.FS_ReadFile(path, &buffer);
    if (length != (int)sizeof(FontGlyphSet) || !buffer) {
        if (buffer)
            ri.FS_FreeFile(buffer);
        ri.Print(PRINT_WARNING, "RE_RegisterFont: FreeType code not available\n");
        return;
    }
    FontGlyphSet *entry = &fontCache[numFonts];
    const byte *data = (const byte *)buffer;
    for (int i = 0; i < GLYPHS_PER_FONT; i++) {
        const byte *g = data + i * sizeof(FontGlyph);
        FontGlyph *glyph = &entry->glyphs[i];
        glyph->height = ReadInt(g + 0);
        glyph->top = ReadInt(g + 4);
        glyph->bottom = ReadInt(g + 8);
        glyph->pitch = ReadInt(g + 12);
        glyph->xSkip = ReadInt(g + 16);
        glyph->imageWidth = ReadInt(g + 20);
        glyph->imageHeight = ReadInt(g + 24);
        glyph->s = ReadFloat(g + 28);
        glyph->t = ReadFloat(g + 32);
        glyph->s2 = ReadFloat(g + 36);
        glyph->t2 = ReadFloat(g + 40);
        glyph->glyph = ReadInt(g + 44);
        // The file's 32 bytes need not be terminated.
        memcpy(glyph->shaderName, g + 48, GLYPH_SHADER_NAME - 1);
        glyph->shaderName[GLYPH_SHADER_NAME - 1] = '\0';
    }
    entry->glyphScale = ReadFloat(data + offsetof(FontGlyphSet, glyphScale));
    Y_strncpyz(entry->name, path, sizeof(entry->name));
    // The file goes back before the shaders are registered: their images are
    // read into temporary blocks that must come after it.
    ri.FS_FreeFile(buffer);
    for (int i = 0; i < GLYPHS_PER_FONT; i++)
        entry->glyphs[i].glyph = RE_RegisterShader2DNoMip(entry->glyphs[i].shaderName);
    numFonts++;
    memcpy(font, entry, sizeof(FontGlyphSet));
}
