// Fuzz target of the glyph files ("fonts/fontImage_%i.dat"): the first byte picks the
// point size asked for and whether the rest is taken at its own length (bit 7) or
// cut or padded with zeros to a glyph set's size (the only size that loads), so the
// fields themselves are what varies. What the renderer hands back must hold
// terminated names and registered shaders whatever the file says; what a run takes
// from the hunk is given back before the next one.
#include <setjmp.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "renderer/tr_local.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

jmp_buf dropRecovery;

Y_NORETURN void FuzzError(int, const char *, ...) { longjmp(dropRecovery, 1); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static HunkPosition start;
    static bool started = [] {
        StartTestRenderer();
        Hunk_GetPosition(&start);
        return true;
    }();
    (void)started;
    if (size < 1 || size > 2 * sizeof(FontGlyphSet))
        return 0;
    std::vector<uint8_t> file(data + 1, data + size);
    if (!(data[0] & 0x80))
        file.resize(sizeof(FontGlyphSet));
    int pointSize = (data[0] & 0x7f) % 40 - 4;   // a few of them not positive
    int shownSize = pointSize <= 0 ? 12 : pointSize;
    char path[MAX_QPATH];
    Com_sprintf(path, sizeof(path), "fonts/fontImage_%i.dat", shownSize);
    WriteGameFile(path, file);

    static FontGlyphSet font;
    memset(&font, 0x55, sizeof(font));
    auto savedError = ri.Error;
    ri.Error = FuzzError;
    if (!setjmp(dropRecovery)) {
        R_InitializeShaders();
        R_StartFonts();
        RE_RegisterFont("fuzz", pointSize, &font);
        if (file.size() == sizeof(FontGlyphSet)) {
            if (strcmp(font.name, path))
                __builtin_trap();
            for (const FontGlyph &g : font.glyphs)
                if (!memchr(g.shaderName, 0, sizeof(g.shaderName)) || g.glyph < 0 || g.glyph >= tr_shaders.numShaders)
                    __builtin_trap();
        }
    }
    ri.Error = savedError;
    R_StopFonts();
    Hunk_RestorePosition(&start);
    WriteGameFile(path, std::vector<uint8_t>());
    ClearTranscript();
    return 0;
}
