// Fuzz target of the shader script language and skin files: the first byte picks
// the kind (even: a ".shader" file, odd: a ".skin" file), the rest is the file.
// Every definition of a script is registered with three lightmap indexes; what a
// run takes from the hunk is given back before the next one.
#include <setjmp.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include <vector>

#include "core/parse.h"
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
    if (size < 1 || size > (1 << 18))
        return 0;
    std::vector<uint8_t> file(data + 1, data + size);
    bool skin = data[0] & 1;
    WriteGameFile(skin ? "models/fuzz/fuzz.skin" : "scripts/fuzz.shader", file);

    auto savedError = ri.Error;
    ri.Error = FuzzError;
    if (!setjmp(dropRecovery)) {
        R_InitializeShaders();
        R_StartSkins();
        if (skin) {
            RE_RegisterSkin("models/fuzz/fuzz.skin");
        } else {
            // The definitions' names, read from the text as the index reads them.
            static char text[(1 << 18) + 1];
            memcpy(text, data + 1, size - 1);
            text[size - 1] = '\0';
            const char *cursor = text;
            for (int n = 0; n < 16 && cursor; n++) {
                char name[MAX_QPATH];
                const char *token = Com_ParseTokenExt(&cursor, true);
                if (!token[0])
                    break;
                Y_strncpyz(name, token, sizeof(name));
                Com_SkipBracedSection(&cursor, 0);
                static const int lightmaps[3] = {-1, -4, 0};
                for (int lightmap : lightmaps)
                    R_ShaderByName(name, lightmap, true);
            }
        }
    }
    ri.Error = savedError;
    Hunk_RestorePosition(&start);
    WriteGameFile(skin ? "models/fuzz/fuzz.skin" : "scripts/fuzz.shader", std::vector<uint8_t>(1, (uint8_t)'\n'));
    ClearTranscript();
    return 0;
}
