// Shader records and registry, and the shader script language: the scan of the
// "scripts" files into one text with a name index, the definition and stage
// parsers, conditions on cvars, the default stages of a name without a script,
// the finishing step (sort, collapses, iterator choice), the sorted table,
// remapping and "shaderlist".
//
// [SECTION] registry state and the workspace
// [SECTION] script text: R_ScanShaderFiles R_LoadShaderFiles R_FindShaderText
// [SECTION] parser helpers: waves, vectors, sort, blend names
// [SECTION] stages: R_ParseShaderStage
// [SECTION] definitions: deforms, skyparms, conditions, R_ParseShaderBody
// [SECTION] finishing: collapses, R_FindLightingStage, GeneratePermanentShader
// [SECTION] lookup and registration exports, remapping, "shaderlist"
#include "renderer/tr_local.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "core/parse.h"

// [SECTION] registry state and the workspace

ShaderRegistry tr_shaders;
Shader *tr_defaultShader;
// Optional hook, called when a new shader is inserted before the end of the sorted table. Each
// shader behind that place has then moved up one rank, so surfaces already queued under old ranks
// need new keys.
void (*r_rekeyQueuedSurfaces)(int insertedAt);

namespace {

// Limit for each of the two extensions separately; the offsets table has room for both lists, the
// .shaderx half starting at this index.
constexpr int MAX_SHADER_FILES = 16384;
constexpr int SHADERTEXT_HASH_SIZE = 2048;

// Finished shaders by hash of the stripped name, chained through next with the newest first. One
// name can occur several times, once for each lightmap index it was requested with.
Shader      *shaderHash[SHADER_HASH_SIZE];
// Compressed text of the accepted script files, null when none were found. The index below points
// into it, so it has to stay in place as long as names are looked up.
char        *shaderText;
// Each bucket is a null-terminated list of pointers to the start of a definition's name.
const char **shaderTextHash[SHADERTEXT_HASH_SIZE];

// The shader under construction.
Shader      shader;
// Active stages must sit side by side from index 0, because the first inactive one ends the count
// in R_FinishShader.
ShaderStage stages[MAX_SHADER_STAGES];
// Each row backs the first bundle's tcModList of the stage with the same index. Moving a stage
// therefore also means moving its row or redirecting the pointer.
TexMod      texMods[MAX_SHADER_STAGES][TR_MAX_TEXMODS];

// Must run before each new definition, since the parsers store only what the script mentions and
// count on zeros for the rest. The requested lightmap index is kept twice: finishing may reset
// lightmapIndex to -1, while lookups still compare the original request.
void R_ClearWorkspace(const char *name, int lightmapIndex) {
    memset(&shader, 0, sizeof(shader));
    memset(stages, 0, sizeof(stages));
    memset(texMods, 0, sizeof(texMods));
    Y_strncpyz(shader.name, name, sizeof(shader.name));
    shader.lookupLightmapIndex = shader.lightmapIndex = lightmapIndex;
    // Has to follow the memset of the stages, which wipes these pointers.
    for (int i = 0; i < MAX_SHADER_STAGES; i++)
        stages[i].bundles[0].tcModList = texMods[i];
    shader.copyNormals = 1;
}

}  // namespace

// [SECTION] script text

namespace {

// Two known stock files carry a broken definition each; commenting it out keeps
// the rest of the file.
void R_RepairShaderFile(const char *name, char *text, int length) {
    // Length and marker text together identify one exact file; the length test comes first and
    // keeps the comparison inside the buffer. The comment marks overwrite bytes in place, so the
    // offsets of everything else hold.
    if (!strcmp(name, "sky.shader") && length == 35910 && !memcmp(text + 15678, "\tcloudparms ", 12)) {
        memcpy(text + 10199, "/*", 2);
        memcpy(text + 15529, "/*", 2);
        memcpy(text + 10899, "*/", 2);
        memcpy(text + 16322, "*/", 2);
    }
    if (!strcmp(name, "sfx.shader") && length == 116073 && !memcmp(text + 93457, "textures/sfx/xfinalfog\r\n", 24)) {
        memcpy(text + 93457, "/*", 2);
        memcpy(text + 93663, "*/", 2);
    }
}

}  // namespace

namespace {

// Reads one listed file; a listed file that cannot be read is a drop error.
char *R_ReadShaderFile(const char *name, int *length, char *path, int pathSize) {
    snprintf(path, (size_t)pathSize, "scripts/%s", name);
    void *data = nullptr;
    *length = ri.FS_ReadFile(path, &data);
    if (*length < 0 || !data)
        ri.Error(ERROR_DROP, "Couldn't load %s", path);
    // Done on each read, so the counting pass and the copying pass see the same text.
    R_RepairShaderFile(name, (char *)data, *length);
    // The caller owns the buffer and returns it with ri.FS_FreeFile.
    return (char *)data;
}

// Where each accepted file's text starts after its leading junk; -1 for a dropped file.
int shaderFileKeep[2 * MAX_SHADER_FILES];

}  // namespace

// Reads and checks each file and frees it again: the joined text is made by a
// second read, so no file buffer stays below the permanent text on the hunk.
int R_LoadShaderFiles(char **names, int count, int *keep) {
    // Returns the compressed size of the accepted files and stores in keep where each one's usable
    // text begins. A file is accepted when each header is followed by "{" and each body closes.
    // Stray text before the first good definition is skipped; the same error later drops the file,
    // because it is then unclear where definitions begin.
    int total = 0;
    char path[MAX_QPATH * 2];
    for (int i = 0; i < count; i++) {
        int length;
        char *text = R_ReadShaderFile(names[i], &length, path, sizeof(path));
        Com_BeginParseSession(path);
        const char *cursor = text, *start = text;
        bool goodSeen = false, dropped = false;
        for (;;) {
            char name[MAX_TOKEN_CHARS];
            // Copied, because the brace is parsed next while the name is still needed for the
            // messages.
            Y_strncpyz(name, Com_ParseTokenExt(&cursor, true), sizeof(name));
            if (!name[0] || !cursor)
                break;
            int nameLine = Com_ParseLine();
            const char *brace = Com_ParseTokenExt(&cursor, true);
            if (strcmp(brace, "{")) {
                if (brace[0])
                    ri.Print(PRINT_DEVELOPER, "File %s: shader \"%s\" on line %d missing opening brace (found \"%s\" on line %d)\n",
                             path, name, nameLine, brace, Com_ParseLine());
                else
                    ri.Print(PRINT_DEVELOPER, "File %s: shader \"%s\" on line %d missing opening brace\n", path, name,
                             nameLine);
                if (!goodSeen) {
                    if (cursor)
                        Com_SkipRestOfLine(&cursor);
                    // Restarts the usable text on the next line. When the text ends there, start
                    // is set to its end, so the file is accepted but contributes nothing.
                    start = cursor ? cursor : text + length;
                    if (!cursor)
                        break;
                    continue;
                }
                ri.Print(PRINT_ALL, "Ignoring entire file '%s' due to error.\n", path);
                dropped = true;
                break;
            }
            // The opening brace is already consumed, hence depth 1; the index passes in
            // R_ScanShaderFiles start in front of the brace and pass 0.
            if (!Com_SkipBracedSection(&cursor, 1)) {
                ri.Print(PRINT_WARNING, "WARNING: Ignoring shader file %s. Shader \"%s\" on line %d missing closing brace.\n",
                         path, name, nameLine);
                dropped = true;
                break;
            }
            goodSeen = true;
            if (!cursor)
                break;
        }
        // Counted from the same offset and with the same compression as in the second read;
        // otherwise the joined text would not match the space allocated for it.
        keep[i] = dropped ? -1 : (int)(start - text);
        if (!dropped)
            total += Com_CompressText(text + keep[i]);
        ri.FS_FreeFile(text);
    }
    return total;
}

// Joins the accepted files into one text and indexes it by name. Files are visited twice, first to
// check and measure and then to copy, and so is the joined text, first to count each bucket and
// then to fill it. Each first pass gives the exact size of the one allocation that follows it.
void R_ScanShaderFiles(void) {
    int shaderCount = 0, shaderxCount = 0;
    char **shaderFiles = ri.FS_ListFiles("scripts", ".shader", &shaderCount);
    char **shaderxFiles = nullptr;
    if (tr_shaders.arbProgramsInUse)
        shaderxFiles = ri.FS_ListFiles("scripts", ".shaderx", &shaderxCount);
    if (!shaderFiles || shaderCount <= 0)
        shaderCount = 0;
    if (!shaderxFiles || shaderxCount <= 0)
        shaderxCount = 0;
    // shaderText stays null here, which R_FindShaderText takes as "no scripts"; names then resolve
    // to plain images.
    if (!shaderCount && !shaderxCount) {
        ri.Print(PRINT_WARNING, "WARNING: no shader files found\n");
        if (shaderFiles)
            ri.FS_FreeFileList(shaderFiles);
        if (shaderxFiles)
            ri.FS_FreeFileList(shaderxFiles);
        return;
    }
    // Longer lists are cut, since the table of offsets holds only this many entries per extension.
    if (shaderCount > MAX_SHADER_FILES)
        shaderCount = MAX_SHADER_FILES;
    if (shaderxCount > MAX_SHADER_FILES)
        shaderxCount = MAX_SHADER_FILES;
    int *keep = shaderFileKeep, *keepx = shaderFileKeep + MAX_SHADER_FILES;
    int total = 0;
    if (shaderxCount)
        total += R_LoadShaderFiles(shaderxFiles, shaderxCount, keepx);
    if (shaderCount)
        total += R_LoadShaderFiles(shaderFiles, shaderCount, keep);

    int files = shaderCount + shaderxCount;
    // Room for the text plus two bytes per file, of which the copy uses one for a newline, and a
    // final terminator. The newline keeps the last token of one file from joining the first of the
    // next.
    shaderText = (char *)ri.Hunk_Alloc(total + 2 * files + 1, HUNK_PREFER_LOW);
    char *out = shaderText, *end = shaderText + total + 2 * files;
    char path[MAX_QPATH * 2];
    // The order decides which duplicate wins, because the index puts the last definition in the
    // text first. The .shaderx files go in after the .shader files and so override them, and each
    // list is written backwards, so a file listed earlier beats a later one.
    for (int pass = 0; pass < 2; pass++) {
        char **names = pass ? shaderxFiles : shaderFiles;
        int n = pass ? shaderxCount : shaderCount;
        const int *kept = pass ? keepx : keep;
        for (int i = n - 1; i >= 0; i--) {
            if (kept[i] < 0)
                continue;
            int length;
            char *text = R_ReadShaderFile(names[i], &length, path, sizeof(path));
            size_t used = 0;
            // A file that has become shorter than its recorded offset since the first read adds
            // only the newline.
            if (kept[i] <= length) {
                used = (size_t)Com_CompressText(text + kept[i]);
                // A file that changed between the two reads is cut to the room counted.
                if (used > (size_t)(end - out - 1))
                    used = (size_t)(end - out - 1);
                memcpy(out, text + kept[i], used);
            }
            out += used;
            *out++ = '\n';
            ri.FS_FreeFile(text);
        }
    }
    *out = '\0';
    if (shaderFiles)
        ri.FS_FreeFileList(shaderFiles);
    if (shaderxFiles)
        ri.FS_FreeFileList(shaderxFiles);

    // Index pass 1: count the definitions of each bucket.
    static int counts[SHADERTEXT_HASH_SIZE];
    // The counters are static and still hold the values of an earlier scan.
    memset(counts, 0, sizeof(counts));
    int size = 0;
    const char *cursor = shaderText;
    for (;;) {
        const char *token = Com_ParseTokenExt(&cursor, true);
        if (!token[0])
            break;
        // The same hash, over the same bucket count, is used here, in the second pass and in
        // R_FindShaderText; all three have to agree.
        counts[Y_HashFileName(token, SHADERTEXT_HASH_SIZE)]++;
        size++;
        Com_SkipBracedSection(&cursor, 0);
        if (!cursor)
            break;
    }
    // One extra slot per bucket for the null that ends its list: three definitions take four
    // slots.
    size += SHADERTEXT_HASH_SIZE;
    const char **block = (const char **)ri.Hunk_Alloc((int)sizeof(char *) * size, HUNK_PREFER_LOW);
    memset(block, 0, sizeof(char *) * (size_t)size);
    static int fill[SHADERTEXT_HASH_SIZE];
    for (int i = 0; i < SHADERTEXT_HASH_SIZE; i++) {
        // Hands out consecutive slices of the block. The zero fill above already supplies each
        // terminator, and the second pass never writes that slot.
        shaderTextHash[i] = block;
        block += counts[i] + 1;
        fill[i] = counts[i];
    }
    // Index pass 2: positions go in from the back, so the last in the text comes first.
    cursor = shaderText;
    for (;;) {
        // Remembered before the name is parsed, so that a reader starting here meets the name
        // first, as R_ParseShaderBody expects.
        const char *position = cursor;
        const char *token = Com_ParseTokenExt(&cursor, true);
        if (!token[0])
            break;
        uint32_t hash = Y_HashFileName(token, SHADERTEXT_HASH_SIZE);
        // With three definitions the slots are filled 2, 1, 0, which puts the last one in front.
        // The test stops a bucket from being written below its start.
        if (fill[hash] > 0)
            shaderTextHash[hash][--fill[hash]] = position;
        Com_SkipBracedSection(&cursor, 0);
        if (!cursor)
            break;
    }
}

// Expects a name without extension and ignores case. The result points at the name inside
// shaderText, so it must not be freed; of several definitions the last one in the text is
// returned.
const char *R_FindShaderText(const char *strippedName) {
    if (!shaderText)
        return nullptr;
    const char **bucket = shaderTextHash[Y_HashFileName(strippedName, SHADERTEXT_HASH_SIZE)];
    for (int i = 0; bucket && bucket[i]; i++) {
        const char *cursor = bucket[i];
        if (!Y_stricmp(Com_ParseTokenExt(&cursor, true), strippedName))
            return bucket[i];
    }
    return nullptr;
}

// [SECTION] parser helpers

int R_NameToGenFunc(const char *name) {
    // The position in this list plus one is the function's code, so the order must follow the GF_
    // constants. An unknown name becomes a sine with a warning.
    static const char *const names[] = {"sin", "square", "triangle", "sawtooth", "inversesawtooth", "noise"};
    for (int i = 0; i < 6; i++)
        if (!Y_stricmp(name, names[i]))
            return i + 1;
    ri.Print(PRINT_WARNING, "WARNING: invalid genfunc name '%s' in shader '%s'\n", name, shader.name);
    return GF_SIN;
}

namespace {

// Reads function, base, amplitude, phase and frequency in that order: "sin 0.5 0.5 0 1" swings
// between 0 and 1 once per unit of time. If the line ends early, the values read so far stay and
// the others keep their zeros from the cleared workspace.
void R_ParseWaveForm(const char **cursor, WaveForm *wave) {
    const char *token = Com_ParseTokenExt(cursor, false);
    if (!token[0]) {
        ri.Print(PRINT_WARNING, "WARNING: missing waveform parm in shader '%s'\n", shader.name);
        return;
    }
    wave->func = R_NameToGenFunc(token);
    float *fields[4] = {&wave->base, &wave->amplitude, &wave->phase, &wave->frequency};
    for (float *f : fields) {
        token = Com_ParseTokenExt(cursor, false);
        if (!token[0]) {
            ri.Print(PRINT_WARNING, "WARNING: missing waveform parm in shader '%s'\n", shader.name);
            return;
        }
        *f = (float)atof(token);
    }
}

// Waves other than rgbGen's are read from the tables, which have no noise: such a
// wave would stop every frame that draws it with a drop error.
void R_TableWaveOnly(WaveForm *wave) {
    if (wave->func == GF_NOISE || wave->func == GF_NONE) {
        ri.Print(PRINT_WARNING, "WARNING: wave without a table in shader '%s', using sin\n", shader.name);
        wave->func = GF_SIN;
    }
}

// The parentheses have to be tokens of their own, separated by spaces. On failure the elements
// already read remain in v, so a caller that goes on must reset or accept them.
bool R_ParseVector(const char **cursor, float *v) {
    const char *token = Com_ParseTokenExt(cursor, false);
    if (strcmp(token, "(")) {
        ri.Print(PRINT_WARNING, "WARNING: missing parenthesis in shader '%s'\n", shader.name);
        return false;
    }
    for (int i = 0; i < 3; i++) {
        token = Com_ParseTokenExt(cursor, false);
        if (!token[0]) {
            ri.Print(PRINT_WARNING, "WARNING: missing vector element in shader '%s'\n", shader.name);
            return false;
        }
        v[i] = (float)atof(token);
    }
    token = Com_ParseTokenExt(cursor, false);
    if (strcmp(token, ")")) {
        ri.Print(PRINT_WARNING, "WARNING: missing parenthesis in shader '%s'\n", shader.name);
        return false;
    }
    return true;
}

// Accepts a name or a number. A word that is neither converts to 0, which R_FinishShader takes as
// unset and replaces with a sort chosen from the stages.
void R_ParseSort(const char **cursor) {
    const char *token = Com_ParseTokenExt(cursor, false);
    if (!token[0]) {
        ri.Print(PRINT_WARNING, "WARNING: missing sort parameter in shader '%s'\n", shader.name);
        return;
    }
    static const struct { const char *name; float sort; } sorts[] = {
        {"portal", SS_PORTAL},      {"sky", SS_ENVIRONMENT}, {"opaque", SS_OPAQUE},  {"decal", SS_DECAL},
        {"seeThrough", SS_SEE_THROUGH}, {"banner", SS_BANNER}, {"additive", SS_BLEND1}, {"nearest", SS_NEAREST},
        {"underwater", SS_UNDERWATER},
    };
    for (const auto &s : sorts)
        if (!Y_stricmp(token, s.name)) {
            shader.sort = s.sort;
            return;
        }
    shader.sort = (float)atof(token);
}

// Separate source and destination tables are needed because the accepted names differ: the
// destination colour and saturate factors exist only here, the source colour factors only in the
// other. Unknown names fall back to GL_ONE, so the stage still draws.
uint32_t R_NameToSrcBlend(const char *name) {
    static const struct { const char *name; uint32_t bits; } table[] = {
        {"GL_ONE", GLS_SRCBLEND_ONE},
        {"GL_ZERO", GLS_SRCBLEND_ZERO},
        {"GL_DST_COLOR", GLS_SRCBLEND_DST_COLOR},
        {"GL_ONE_MINUS_DST_COLOR", GLS_SRCBLEND_ONE_MINUS_DST_COLOR},
        {"GL_SRC_ALPHA", GLS_SRCBLEND_SRC_ALPHA},
        {"GL_ONE_MINUS_SRC_ALPHA", GLS_SRCBLEND_ONE_MINUS_SRC_ALPHA},
        {"GL_DST_ALPHA", GLS_SRCBLEND_DST_ALPHA},
        {"GL_ONE_MINUS_DST_ALPHA", GLS_SRCBLEND_ONE_MINUS_DST_ALPHA},
        {"GL_SRC_ALPHA_SATURATE", GLS_SRCBLEND_ALPHA_SATURATE},
    };
    for (const auto &t : table)
        if (!Y_stricmp(name, t.name))
            return t.bits;
    ri.Print(PRINT_WARNING, "WARNING: unknown blend mode '%s' in shader '%s', substituting GL_ONE\n", name, shader.name);
    return GLS_SRCBLEND_ONE;
}

uint32_t R_NameToDstBlend(const char *name) {
    static const struct { const char *name; uint32_t bits; } table[] = {
        {"GL_ONE", GLS_DSTBLEND_ONE},
        {"GL_ZERO", GLS_DSTBLEND_ZERO},
        {"GL_SRC_ALPHA", GLS_DSTBLEND_SRC_ALPHA},
        {"GL_ONE_MINUS_SRC_ALPHA", GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA},
        {"GL_DST_ALPHA", GLS_DSTBLEND_DST_ALPHA},
        {"GL_ONE_MINUS_DST_ALPHA", GLS_DSTBLEND_ONE_MINUS_DST_ALPHA},
        {"GL_SRC_COLOR", GLS_DSTBLEND_SRC_COLOR},
        {"GL_ONE_MINUS_SRC_COLOR", GLS_DSTBLEND_ONE_MINUS_SRC_COLOR},
    };
    for (const auto &t : table)
        if (!Y_stricmp(name, t.name))
            return t.bits;
    ri.Print(PRINT_WARNING, "WARNING: unknown blend mode '%s' in shader '%s', substituting GL_ONE\n", name, shader.name);
    return GLS_DSTBLEND_ONE;
}

// Uses the load flags as they stand at this moment. Images load while their stage is parsed, so
// "nomipmaps" or "nopicmip" affects only the stages written after it.
uint32_t R_ImageFlagsForShader(uint32_t extra) {
    uint32_t flags = extra;
    if (!(shader.loadFlags & SLF_NOMIPMAPS))
        flags |= IMAGE_MIPMAP;
    if (!(shader.loadFlags & SLF_NOPICMIP))
        flags |= IMAGE_PICMIP;
    return flags;
}

// Negative indexes and a missing world give the white image, which leaves the other texture
// unchanged when the two are multiplied.
ImageRecord *R_LightmapImage(int index) {
    if (index < 0 || index >= tr_shaders.worldLightmapCount || !tr_shaders.worldLightmaps)
        return tr_whiteImage;
    return tr_shaders.worldLightmaps[index];
}

// [SECTION] stages

void R_ParseTexMod(const char *text, ShaderStage *stage) {
    // Parses one joined tcMod line into the next free entry. The entry is counted before its
    // parameters are read and gets its kind only when all are present, so a faulty line still
    // occupies a place, with its kind left at zero.
    StageTexture *bundle = &stage->bundles[0];
    // The workspace row has exactly this many entries, so one more would run into the next stage's
    // row.
    if (bundle->tcModCount == TR_MAX_TEXMODS)
        ri.Error(ERROR_DROP, "ERROR: too many tcMod stages in shader '%s'", shader.name);
    TexMod *mod = &bundle->tcModList[bundle->tcModCount++];
    const char *cursor = text;
    char kind[MAX_TOKEN_CHARS];
    Y_strncpyz(kind, Com_ParseTokenExt(&cursor, false), sizeof(kind));
    // Returns false at the end of the line and leaves the target untouched, which lets the callers
    // chain reads with || and stop at the first gap.
    auto number = [&](float *out) {
        const char *token = Com_ParseTokenExt(&cursor, false);
        if (!token[0])
            return false;
        *out = (float)atof(token);
        return true;
    };
    if (!Y_stricmp(kind, "turb")) {
        // No function name is read here: turbulence uses the sine table whatever the wave says.
        if (!number(&mod->wave.base)) {
            ri.Print(PRINT_WARNING, "WARNING: missing tcMod turb parms in shader '%s'\n", shader.name);
            return;
        }
        if (!number(&mod->wave.amplitude) || !number(&mod->wave.phase) || !number(&mod->wave.frequency)) {
            ri.Print(PRINT_WARNING, "WARNING: missing tcMod turb in shader '%s'\n", shader.name);
            return;
        }
        mod->kind = TMOD_TURBULENT;
    } else if (!Y_stricmp(kind, "scale")) {
        if (!number(&mod->scale[0]) || !number(&mod->scale[1])) {
            ri.Print(PRINT_WARNING, "WARNING: missing scale parms in shader '%s'\n", shader.name);
            return;
        }
        mod->kind = TMOD_SCALE;
    } else if (!Y_stricmp(kind, "scroll")) {
        if (!number(&mod->scroll[0]) || !number(&mod->scroll[1])) {
            ri.Print(PRINT_WARNING, "WARNING: missing scale scroll parms in shader '%s'\n", shader.name);
            return;
        }
        mod->kind = TMOD_SCROLL;
    } else if (!Y_stricmp(kind, "stretch")) {
        const char *token = Com_ParseTokenExt(&cursor, false);
        if (!token[0]) {
            ri.Print(PRINT_WARNING, "WARNING: missing stretch parms in shader '%s'\n", shader.name);
            return;
        }
        mod->wave.func = R_NameToGenFunc(token);
        if (!number(&mod->wave.base) || !number(&mod->wave.amplitude) || !number(&mod->wave.phase) ||
            !number(&mod->wave.frequency)) {
            ri.Print(PRINT_WARNING, "WARNING: missing stretch parms in shader '%s'\n", shader.name);
            return;
        }
        R_TableWaveOnly(&mod->wave);
        mod->kind = TMOD_STRETCH;
    } else if (!Y_stricmp(kind, "transform")) {
        // The order is m00 m01 m10 m11 t0 t1. The first pair is what s adds to the new s and t,
        // the second pair what the old t adds, as R_ApplyTransform reads them.
        if (!number(&mod->matrix[0][0]) || !number(&mod->matrix[0][1]) || !number(&mod->matrix[1][0]) ||
            !number(&mod->matrix[1][1]) || !number(&mod->translate[0]) || !number(&mod->translate[1])) {
            ri.Print(PRINT_WARNING, "WARNING: missing transform parms in shader '%s'\n", shader.name);
            return;
        }
        mod->kind = TMOD_TRANSFORM;
    } else if (!Y_stricmp(kind, "rotate")) {
        if (!number(&mod->rotateSpeed)) {
            ri.Print(PRINT_WARNING, "WARNING: missing tcMod rotate parms in shader '%s'\n", shader.name);
            return;
        }
        mod->kind = TMOD_ROTATE;
    } else if (!Y_stricmp(kind, "entityTranslate")) {
        mod->kind = TMOD_ENTITY_TRANSLATE;
    } else {
        ri.Print(PRINT_WARNING, "WARNING: unknown tcMod '%s' in shader '%s'\n", kind, shader.name);
    }
}

// Loads a stage image; null (with the warning) when it is missing.
ImageRecord *R_StageImage(const char *name, uint32_t clamp) {
    ImageRecord *image = R_FindImageFile(name, R_ImageFlagsForShader(clamp));
    if (!image)
        ri.Print(PRINT_WARNING, "WARNING: R_FindImageFile could not find '%s' in shader '%s'\n", name, shader.name);
    return image;
}

}  // namespace

// Parses from just after "{" through the matching "}". Returns 0 when the text ends, a required
// image or parameter is missing or a keyword is unknown, and the caller then marks the whole
// shader as defaulted. Blend, depth and alpha test gather in local variables and are combined at
// the end, because later keywords can change what earlier ones imply.
int R_ParseShaderStage(ShaderStage *stage, const char **cursor) {
    uint32_t srcBlend = 0, dstBlend = 0, alphaTest = 0, depthTest = 0, depthMask = GLS_DEPTHMASK_TRUE;
    bool explicitDepthWrite = false, rgbGenSet = false, alphaGenSet = false;
    stage->active = 1;
    for (;;) {
        char token[MAX_TOKEN_CHARS];
        Y_strncpyz(token, Com_ParseTokenExt(cursor, true), sizeof(token));
        if (!token[0]) {
            ri.Print(PRINT_WARNING, "WARNING: no matching '}' found\n");
            return 0;
        }
        if (!strcmp(token, "}"))
            break;
        if (!Y_stricmp(token, "map")) {
            const char *name = Com_ParseTokenExt(cursor, false);
            if (!name[0]) {
                ri.Print(PRINT_WARNING, "WARNING: missing parameter for 'map' keyword in shader '%s'\n", shader.name);
                return 0;
            }
            if (!Y_stricmp(name, "$whiteimage")) {
                stage->bundles[0].images[0] = tr_whiteImage;
            } else if (!Y_stricmp(name, "$lightmap")) {
                stage->bundles[0].lightmapped = 1;
                stage->bundles[0].images[0] = R_LightmapImage(shader.lightmapIndex);
            } else {
                if (!(stage->bundles[0].images[0] = R_StageImage(name, 0)))
                    return 0;
            }
        } else if (!Y_stricmp(token, "clampmap") || !Y_stricmp(token, "screenMap")) {
            bool screen = !Y_stricmp(token, "screenMap");
            const char *name = Com_ParseTokenExt(cursor, false);
            if (!name[0]) {
                ri.Print(PRINT_WARNING, "WARNING: missing parameter for '%s' keyword in shader '%s'\n",
                         screen ? "screenMap" : "clampMap", shader.name);
                return 0;
            }
            uint32_t clamp = IMAGE_CLAMP_EDGE;
            // Without a framebuffer a screenMap behaves exactly like a clampMap. With one, the
            // stage is marked and the registry notes that the screen map is needed; the named
            // image must load in both cases.
            if (screen && tr_shaders.framebufferInUse) {
                stage->bundles[0].screenMapped = 1;
                shader.usesScreenMap = 1;
                tr_shaders.needScreenMap = 1;
                clamp = 0;
            }
            if (!(stage->bundles[0].images[0] = R_StageImage(name, clamp)))
                return 0;
        } else if (!Y_stricmp(token, "animMap")) {
            const char *rate = Com_ParseTokenExt(cursor, false);
            if (!rate[0]) {
                ri.Print(PRINT_WARNING, "WARNING: missing parameter for 'animMap' keyword in shader '%s'\n", shader.name);
                return 0;
            }
            stage->bundles[0].animFrameRate = atof(rate);
            int found = 0;
            for (;;) {
                char name[MAX_TOKEN_CHARS];
                Y_strncpyz(name, Com_ParseTokenExt(cursor, false), sizeof(name));
                if (!name[0])
                    break;
                // Excess names are read only to use up the line and count them for the warning. A
                // missing image within the limit fails the whole stage.
                if (found < MAX_IMAGE_ANIMATIONS) {
                    ImageRecord *image = R_StageImage(name, 0);
                    if (!image)
                        return 0;
                    stage->bundles[0].images[found] = image;
                    stage->bundles[0].animFrameCount = found + 1;
                }
                found++;
            }
            if (found > MAX_IMAGE_ANIMATIONS)
                ri.Print(PRINT_WARNING, "WARNING: ignoring excess images for 'animMap' (found %d, max is %d) in shader '%s'\n",
                         found, MAX_IMAGE_ANIMATIONS, shader.name);
        } else if (!Y_stricmp(token, "videoMap")) {
            const char *name = Com_ParseTokenExt(cursor, false);
            if (!name[0]) {
                ri.Print(PRINT_WARNING, "WARNING: missing parameter for 'videoMap' keyword in shader '%s'\n", shader.name);
                return 0;
            }
            // The handle also indexes tr_scratchImage, so one beyond that array counts as a
            // failure. The stage is still accepted, but unless another keyword gives it an image,
            // R_FinishShader switches it off.
            int handle = ri.CIN_PlayCinematic ? ri.CIN_PlayCinematic(name, 0, 0, 256, 256, 26) : -1;
            if (handle < 0 || handle >= NUM_SCRATCH_IMAGES) {
                ri.Print(PRINT_WARNING, "WARNING: could not load '%s' for 'videoMap' keyword in shader '%s'\n", name,
                         shader.name);
            } else {
                stage->bundles[0].cinematicHandle = handle;
                stage->bundles[0].usesCinematic = 1;
                stage->bundles[0].images[0] = tr_scratchImage[handle];
            }
        } else if (!Y_stricmp(token, "alphaFunc")) {
            const char *name = Com_ParseTokenExt(cursor, false);
            if (!name[0]) {
                ri.Print(PRINT_WARNING, "WARNING: missing parameter for 'alphaFunc' keyword in shader '%s'\n", shader.name);
                return 0;
            }
            if (!Y_stricmp(name, "GT0"))
                alphaTest = GLS_ATEST_GT_0;
            else if (!Y_stricmp(name, "LT128"))
                alphaTest = GLS_ATEST_LT_80;
            else if (!Y_stricmp(name, "GE128"))
                alphaTest = GLS_ATEST_GE_80;
            else {
                ri.Print(PRINT_WARNING, "WARNING: invalid alphaFunc name '%s' in shader '%s'\n", name, shader.name);
                alphaTest = 0;
            }
        } else if (!Y_stricmp(token, "depthfunc")) {
            const char *name = Com_ParseTokenExt(cursor, false);
            if (!name[0]) {
                ri.Print(PRINT_WARNING, "WARNING: missing parameter for 'depthfunc' keyword in shader '%s'\n", shader.name);
                return 0;
            }
            if (!Y_stricmp(name, "lequal"))
                depthTest = 0;
            else if (!Y_stricmp(name, "equal"))
                depthTest = GLS_DEPTHFUNC_EQUAL;
            else
                ri.Print(PRINT_WARNING, "WARNING: unknown depthfunc '%s' in shader '%s'\n", name, shader.name);
        } else if (!Y_stricmp(token, "detail")) {
            stage->detailStage = 1;
        } else if (!Y_stricmp(token, "blendfunc")) {
            char first[MAX_TOKEN_CHARS];
            Y_strncpyz(first, Com_ParseTokenExt(cursor, false), sizeof(first));
            if (!first[0]) {
                ri.Print(PRINT_WARNING, "WARNING: missing parm for blendFunc in shader '%s'\n", shader.name);
                continue;
            }
            if (!Y_stricmp(first, "add")) {
                srcBlend = GLS_SRCBLEND_ONE;
                dstBlend = GLS_DSTBLEND_ONE;
            } else if (!Y_stricmp(first, "filter")) {
                srcBlend = GLS_SRCBLEND_DST_COLOR;
                dstBlend = GLS_DSTBLEND_ZERO;
            } else if (!Y_stricmp(first, "blend")) {
                srcBlend = GLS_SRCBLEND_SRC_ALPHA;
                dstBlend = GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
            } else {
                // Kept aside until the second factor is known; a line with only one name leaves
                // the earlier blend unchanged.
                uint32_t src = R_NameToSrcBlend(first);
                const char *second = Com_ParseTokenExt(cursor, false);
                if (!second[0]) {
                    ri.Print(PRINT_WARNING, "WARNING: missing parm for blendFunc in shader '%s'\n", shader.name);
                    continue;
                }
                srcBlend = src;
                dstBlend = R_NameToDstBlend(second);
            }
            // Blended stages normally leave depth alone, so surfaces behind them can still be
            // drawn. An explicit "depthwrite" wins whether it stands before this line, through the
            // flag, or after it, by setting the mask again.
            if (!explicitDepthWrite)
                depthMask = 0;
        } else if (!Y_stricmp(token, "rgbGen")) {
            char kind[MAX_TOKEN_CHARS];
            Y_strncpyz(kind, Com_ParseTokenExt(cursor, false), sizeof(kind));
            if (!kind[0]) {
                ri.Print(PRINT_WARNING, "WARNING: missing parameters for rgbGen in shader '%s'\n", shader.name);
                continue;
            }
            rgbGenSet = true;
            if (!Y_stricmp(kind, "wave")) {
                R_ParseWaveForm(cursor, &stage->rgbGenWave);
                stage->rgbGen = CGEN_WAVEFORM;
            } else if (!Y_stricmp(kind, "const")) {
                float color[3] = {0, 0, 0};
                if (!R_ParseVector(cursor, color))
                    color[0] = color[1] = color[2] = 0;
                // Stored as bytes with truncation, so 0.5 becomes 127. Components above 1 do not
                // fit.
                for (int i = 0; i < 3; i++)
                    stage->constRGBA[i] = (byte)(int)(color[i] * 255);
                stage->rgbGen = CGEN_CONST;
            } else if (!Y_stricmp(kind, "identity")) {
                stage->rgbGen = CGEN_IDENTITY;
            } else if (!Y_stricmp(kind, "identityLighting")) {
                stage->rgbGen = CGEN_IDENTITY_LIGHTING;
            } else if (!Y_stricmp(kind, "entity")) {
                stage->rgbGen = CGEN_ENTITY;
            } else if (!Y_stricmp(kind, "oneMinusEntity")) {
                stage->rgbGen = CGEN_ONE_MINUS_ENTITY;
            } else if (!Y_stricmp(kind, "vertex")) {
                stage->rgbGen = CGEN_VERTEX;
                // Vertex colour brings vertex alpha along unless the script chose an alphaGen
                // earlier. One that follows later still replaces it.
                if (!alphaGenSet) {
                    stage->alphaGen = AGEN_VERTEX;
                    alphaGenSet = true;
                }
            } else if (!Y_stricmp(kind, "exactVertex")) {
                stage->rgbGen = CGEN_EXACT_VERTEX;
            } else if (!Y_stricmp(kind, "lightingDiffuse")) {
                stage->rgbGen = CGEN_LIGHTING_DIFFUSE;
            } else if (!Y_stricmp(kind, "oneMinusVertex")) {
                stage->rgbGen = CGEN_ONE_MINUS_VERTEX;
            } else {
                // An unknown name does not count as a choice, so the default by blend mode applies
                // at the end, unless an earlier rgbGen of this stage was valid.
                rgbGenSet = stage->rgbGen != CGEN_BAD;
                ri.Print(PRINT_WARNING, "WARNING: unknown rgbGen parameter '%s' in shader '%s'\n", kind, shader.name);
            }
        } else if (!Y_stricmp(token, "alphaGen")) {
            char kind[MAX_TOKEN_CHARS];
            Y_strncpyz(kind, Com_ParseTokenExt(cursor, false), sizeof(kind));
            if (!kind[0]) {
                ri.Print(PRINT_WARNING, "WARNING: missing parameters for alphaGen in shader '%s'\n", shader.name);
                continue;
            }
            alphaGenSet = true;
            if (!Y_stricmp(kind, "wave")) {
                R_ParseWaveForm(cursor, &stage->alphaGenWave);
                R_TableWaveOnly(&stage->alphaGenWave);
                stage->alphaGen = AGEN_WAVEFORM;
            } else if (!Y_stricmp(kind, "const")) {
                stage->constRGBA[3] = (byte)(int)(atof(Com_ParseTokenExt(cursor, false)) * 255);
                stage->alphaGen = AGEN_CONST;
            } else if (!Y_stricmp(kind, "identity")) {
                stage->alphaGen = AGEN_IDENTITY;
            } else if (!Y_stricmp(kind, "entity")) {
                stage->alphaGen = AGEN_ENTITY;
            } else if (!Y_stricmp(kind, "oneMinusEntity")) {
                stage->alphaGen = AGEN_ONE_MINUS_ENTITY;
            } else if (!Y_stricmp(kind, "vertex")) {
                stage->alphaGen = AGEN_VERTEX;
            } else if (!Y_stricmp(kind, "lightingSpecular")) {
                stage->alphaGen = AGEN_LIGHTING_SPECULAR;
            } else if (!Y_stricmp(kind, "oneMinusVertex")) {
                stage->alphaGen = AGEN_ONE_MINUS_VERTEX;
            } else if (!Y_stricmp(kind, "portal")) {
                stage->alphaGen = AGEN_PORTAL;
                const char *range = Com_ParseTokenExt(cursor, false);
                if (!range[0]) {
                    // The range belongs to the shader, not the stage, so with several portal
                    // stages the last one decides. It is the divisor when the alpha is computed.
                    shader.portalAlphaRange = 256;
                    ri.Print(PRINT_WARNING,
                             "WARNING: missing range parameter for alphaGen portal in shader '%s', defaulting to 256\n",
                             shader.name);
                } else {
                    shader.portalAlphaRange = (float)atof(range);
                }
            } else {
                alphaGenSet = stage->alphaGen != AGEN_IDENTITY;
                ri.Print(PRINT_WARNING, "WARNING: unknown alphaGen parameter '%s' in shader '%s'\n", kind, shader.name);
            }
        } else if (!Y_stricmp(token, "texgen") || !Y_stricmp(token, "tcGen")) {
            char kind[MAX_TOKEN_CHARS];
            Y_strncpyz(kind, Com_ParseTokenExt(cursor, false), sizeof(kind));
            StageTexture *bundle = &stage->bundles[0];
            if (!kind[0]) {
                ri.Print(PRINT_WARNING, "WARNING: missing texgen parm in shader '%s'\n", shader.name);
            } else if (!Y_stricmp(kind, "environment")) {
                // "firstPerson" is optional, so the next token is read on trial and the cursor put
                // back when it is something else.
                const char *saved = *cursor;
                const char *next = Com_ParseTokenExt(cursor, false);
                if (!Y_stricmp(next, "firstPerson")) {
                    bundle->tcGen = TCGEN_ENVIRONMENT_MAPPED_FP;
                } else {
                    bundle->tcGen = TCGEN_ENVIRONMENT_MAPPED;
                    *cursor = saved;
                }
            } else if (!Y_stricmp(kind, "lightmap")) {
                bundle->tcGen = TCGEN_LIGHTMAP;
            } else if (!Y_stricmp(kind, "texture") || !Y_stricmp(kind, "base")) {
                bundle->tcGen = TCGEN_TEXTURE;
            } else if (!Y_stricmp(kind, "vector")) {
                R_ParseVector(cursor, bundle->genVectors[0]);
                R_ParseVector(cursor, bundle->genVectors[1]);
                bundle->tcGen = TCGEN_VECTOR;
            } else {
                ri.Print(PRINT_WARNING, "WARNING: unknown texgen parm in shader '%s'\n", shader.name);
            }
        } else if (!Y_stricmp(token, "tcMod")) {
            // Gathers the rest of the line into one string with single spaces, because
            // R_ParseTexMod works on a text and cursor of its own. Anything past 1023 characters
            // is cut.
            char line[1024] = "";
            for (;;) {
                const char *t = Com_ParseTokenExt(cursor, false);
                if (!t[0])
                    break;
                if (line[0] && strlen(line) + 1 < sizeof(line))
                    strcat(line, " ");
                size_t used = strlen(line), room = sizeof(line) - 1 - used;
                strncat(line, t, room);
            }
            R_ParseTexMod(line, stage);
        } else if (!Y_stricmp(token, "depthwrite")) {
            depthMask = GLS_DEPTHMASK_TRUE;
            explicitDepthWrite = true;
        } else if (!Y_stricmp(token, "depthFragment")) {
            stage->depthFragment = 1;
        } else {
            ri.Print(PRINT_WARNING, "WARNING: unknown parameter '%s' in shader '%s'\n", token, shader.name);
            return 0;
        }
    }

    // Defaults by blend.
    if (!rgbGenSet) {
        if (srcBlend == 0 || srcBlend == GLS_SRCBLEND_ONE || srcBlend == GLS_SRCBLEND_SRC_ALPHA) {
            stage->rgbGen = CGEN_IDENTITY_LIGHTING;
        } else {
            stage->rgbGen = CGEN_IDENTITY;
            if (!alphaGenSet)
                stage->alphaGen = AGEN_SKIP;
            stage->drawState = depthMask | alphaTest | depthTest | srcBlend | dstBlend;
            return 1;
        }
    }
    // Both of these colour steps write alpha themselves, so an unset alphaGen can become skip and
    // save a pass over the vertexes.
    bool colourOnly = stage->rgbGen == CGEN_IDENTITY || stage->rgbGen == CGEN_LIGHTING_DIFFUSE;
    // GL_ONE with GL_ZERO simply overwrites, so it is stored as no blending, with depth writes on.
    // Finishing then sees the stage as opaque when it sorts and collapses.
    if (srcBlend == GLS_SRCBLEND_ONE && dstBlend == GLS_DSTBLEND_ZERO) {
        if (!alphaGenSet && colourOnly)
            stage->alphaGen = AGEN_SKIP;
        srcBlend = dstBlend = 0;
        depthMask = GLS_DEPTHMASK_TRUE;
    } else {
        if (!alphaGenSet && colourOnly)
            stage->alphaGen = AGEN_SKIP;
        // Vertex-coloured alpha blending never writes depth, even where the script asked for it.
        if (srcBlend == GLS_SRCBLEND_SRC_ALPHA && dstBlend == GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA && explicitDepthWrite &&
            stage->rgbGen == CGEN_VERTEX)
            depthMask = 0;
    }
    stage->drawState = depthMask | alphaTest | depthTest | srcBlend | dstBlend;
    return 1;
}

// [SECTION] definitions

namespace {

// Takes the next deform slot and fills it from the rest of the line. As with tcMod, the slot is
// counted first and, for kinds with parameters, the kind is stored last, so an incomplete line
// leaves an entry without a kind for R_DeformGeometry to pass over.
void R_ParseDeform(const char **cursor) {
    char kind[MAX_TOKEN_CHARS];
    Y_strncpyz(kind, Com_ParseTokenExt(cursor, false), sizeof(kind));
    if (!kind[0]) {
        ri.Print(PRINT_WARNING, "WARNING: missing deform parm in shader '%s'\n", shader.name);
        return;
    }
    if (shader.numDeforms == MAX_SHADER_DEFORMS) {
        ri.Print(PRINT_WARNING, "WARNING: MAX_SHADER_DEFORMS in '%s'\n", shader.name);
        return;
    }
    DeformEntry *d = &shader.deforms[shader.numDeforms++];
    auto number = [&](float *out) {
        const char *token = Com_ParseTokenExt(cursor, false);
        if (!token[0])
            return false;
        *out = (float)atof(token);
        return true;
    };
    if (!Y_stricmp(kind, "projectionShadow")) {
        d->kind = DEFORM_PROJECTION_SHADOW;
    } else if (!Y_stricmp(kind, "autosprite")) {
        d->kind = DEFORM_AUTOSPRITE;
    } else if (!Y_stricmp(kind, "autosprite2")) {
        d->kind = DEFORM_AUTOSPRITE2;
    } else if (!Y_strnicmp(kind, "text", 4)) {
        // The digit after "text" picks one of eight strings: "text3" gives 3. A bare "text" reads
        // the terminator, falls outside 0..7 and becomes 0.
        int n = kind[4] - '0';
        d->kind = DEFORM_TEXT0 + ((n >= 0 && n <= 7) ? n : 0);
    } else if (!Y_stricmp(kind, "wave")) {
        float div;
        if (!number(&div)) {
            ri.Print(PRINT_WARNING, "WARNING: missing deformVertexes parm in shader '%s'\n", shader.name);
            return;
        }
        // The script gives a distance and the deform needs its inverse: 100 becomes 0.01 cycles
        // per unit. Zero cannot be inverted and gets a fixed spread instead.
        if (div != 0)
            d->deformationSpread = 1.0f / div;
        else {
            d->deformationSpread = 100.0f;
            ri.Print(PRINT_WARNING, "WARNING: illegal div value of 0 in deformVertexes command for shader '%s'\n",
                     shader.name);
        }
        R_ParseWaveForm(cursor, &d->deformationWave);
        R_TableWaveOnly(&d->deformationWave);
        d->kind = DEFORM_WAVE;
    } else if (!Y_stricmp(kind, "normal")) {
        if (!number(&d->deformationWave.amplitude) || !number(&d->deformationWave.frequency)) {
            ri.Print(PRINT_WARNING, "WARNING: missing deformVertexes parm in shader '%s'\n", shader.name);
            return;
        }
        d->kind = DEFORM_NORMALS;
    } else if (!Y_stricmp(kind, "bulge")) {
        if (!number(&d->bulgeWidth) || !number(&d->bulgeHeight) || !number(&d->bulgeSpeed)) {
            ri.Print(PRINT_WARNING, "WARNING: missing deformVertexes bulge parm in shader '%s'\n", shader.name);
            return;
        }
        d->kind = DEFORM_BULGE;
    } else if (!Y_stricmp(kind, "move")) {
        for (int i = 0; i < 3; i++)
            if (!number(&d->moveVector[i])) {
                ri.Print(PRINT_WARNING, "WARNING: missing deformVertexes parm in shader '%s'\n", shader.name);
                return;
            }
        R_ParseWaveForm(cursor, &d->deformationWave);
        R_TableWaveOnly(&d->deformationWave);
        d->kind = DEFORM_MOVE;
    } else {
        ri.Print(PRINT_WARNING, "WARNING: unknown deformVertexes subtype '%s' found in shader '%s'\n", kind, shader.name);
    }
}

// Loads six sides in a fixed order, so "env/x" asks for "env/x_rt.tga" first. A path too long for
// the buffer and an image that is missing both end as the default image, so no side of a loaded
// box is null.
void R_LoadSkyBox(const char *base, ImageRecord **box, uint32_t flags) {
    static const char *const suffixes[6] = {"rt", "bk", "lf", "ft", "up", "dn"};
    for (int i = 0; i < 6; i++) {
        char path[MAX_QPATH];
        int n = snprintf(path, sizeof(path), "%s_%s.tga", base, suffixes[i]);
        box[i] = (n > 0 && n < (int)sizeof(path)) ? R_FindImageFile(path, flags) : nullptr;
        if (!box[i])
            box[i] = tr_defaultImage;
    }
}

void R_ParseSkyParms(const char **cursor) {
    // Sky images clamp at the edges so that no seam shows where two sides meet. With r_neatsky set
    // they also keep full resolution, without mipmaps or picmip.
    uint32_t flags = IMAGE_CLAMP_EDGE;
    if (!r_neatsky->integer)
        flags |= IMAGE_MIPMAP | IMAGE_PICMIP;
    const char *token = Com_ParseTokenExt(cursor, false);
    if (!token[0]) {
        ri.Print(PRINT_WARNING, "WARNING: 'skyParms' missing parameter in shader '%s'\n", shader.name);
        return;
    }
    // "-" means no outer box and leaves the six images null.
    if (strcmp(token, "-")) {
        char base[MAX_TOKEN_CHARS];
        Y_strncpyz(base, token, sizeof(base));
        R_LoadSkyBox(base, shader.sky.outerbox, flags);
    }
    token = Com_ParseTokenExt(cursor, false);
    if (!token[0]) {
        ri.Print(PRINT_WARNING, "WARNING: 'skyParms' missing parameter in shader '%s'\n", shader.name);
        return;
    }
    shader.sky.cloudHeight = (float)atof(token);
    // A height of 0, which is also what "-" converts to, means the default of 512.
    if (!shader.sky.cloudHeight)
        shader.sky.cloudHeight = 512;
    R_InitCloudTexCoords(shader.sky.cloudHeight);
    token = Com_ParseTokenExt(cursor, false);
    if (!token[0]) {
        ri.Print(PRINT_WARNING, "WARNING: 'skyParms' missing parameter in shader '%s'\n", shader.name);
        return;
    }
    if (strcmp(token, "-")) {
        char base[MAX_TOKEN_CHARS];
        Y_strncpyz(base, token, sizeof(base));
        // The inner box is loaded without edge clamping, unlike the outer one.
        R_LoadSkyBox(base, shader.sky.innerbox, flags & ~(uint32_t)IMAGE_CLAMP_EDGE);
    }
    // Set only once all three parameters were present; an incomplete line leaves the shader an
    // ordinary one, although images may already be loaded.
    shader.isSky = 1;
}

// Conditions: operands, comparisons and connectives from left to right.
enum ConditionResult { COND_FALSE = 0, COND_TRUE = 1, COND_ERROR = -1 };

// A value after cvar substitution. The quoted flag records how it was written and decides between
// string and number comparison.
struct Operand {
    char text[MAX_TOKEN_CHARS];
    bool quoted;
};

// Quoted strings are taken literally, with no "$" substitution. A cvar's value counts as unquoted,
// so it compares as a number unless the other side is quoted.
bool R_ReadOperand(const char **cursor, Operand *op) {
    const char *token = Com_ParseComplexToken(cursor, false);
    if (com_tokenType == TT_STRING) {
        Y_strncpyz(op->text, token, sizeof(op->text));
        op->quoted = true;
        return true;
    }
    op->quoted = false;
    if (com_tokenType != TT_WORD)
        return false;
    if (token[0] == '$') {
        char value[256];
        if (token[1]) {
            ri.Cvar_StringValueToBuffer(token + 1, value, sizeof(value));
        } else {
            // "$" alone: the name is the next word.
            const char *name = Com_ParseComplexToken(cursor, false);
            if (com_tokenType != TT_WORD)
                return false;
            ri.Cvar_StringValueToBuffer(name, value, sizeof(value));
        }
        Y_strncpyz(op->text, value, sizeof(op->text));
    } else {
        Y_strncpyz(op->text, token, sizeof(op->text));
    }
    return true;
}

// A quoted "0" is true because it is not empty, while a bare 0 is false.
bool R_OperandTrue(const Operand &op) { return op.quoted ? op.text[0] != 0 : atoi(op.text) != 0; }

// One quoted side is enough to compare as text. The difference matters: 10 > 9 holds for numbers,
// but as strings "10" sorts before "9". Subtracting the two comparison results gives -1, 0 or 1
// without the overflow that subtracting the numbers could cause.
bool R_Compare(const Operand &a, TokenType op, const Operand &b) {
    int c = (a.quoted || b.quoted) ? strcmp(a.text, b.text) : ((atoi(a.text) > atoi(b.text)) - (atoi(a.text) < atoi(b.text)));
    switch (op) {
    case TT_EQUAL: return c == 0;
    case TT_NOT_EQUAL: return c != 0;
    case TT_GREATER: return c > 0;
    case TT_GREATER_EQUAL: return c >= 0;
    case TT_LESS: return c < 0;
    default: return c <= 0;
    }
}

// Relies on the comparison tokens being consecutive in TokenType; a value inserted between them
// would be taken for a comparison.
bool IsComparison(TokenType t) { return t >= TT_EQUAL && t <= TT_LESS_EQUAL; }

// Evaluates strictly from left to right without precedence: 1 || 1 && 0 is (1 || 1) && 0, which is
// false. Each term is parsed even when the result is settled, so the cursor always ends behind ")"
// on success. Nested parentheses are not accepted as operands.
ConditionResult R_ParseCondition(const char **cursor) {
    Com_ParseComplexToken(cursor, false);
    if (com_tokenType != TT_OPEN_PAREN) {
        ri.Print(PRINT_WARNING, "WARNING: expecting '(' in '%s'\n", shader.name);
        return COND_ERROR;
    }
    bool result = false;
    TokenType connective = TT_OR;
    bool first = true;
    // Static, so the two large buffers stay off the stack; the function must not call itself.
    static Operand left, right;
    for (;;) {
        if (!R_ReadOperand(cursor, &left)) {
            ri.Print(PRINT_WARNING, "WARNING: expecting lvalue for condition in shader %s\n", shader.name);
            ri.Print(PRINT_WARNING, "WARNING: error parsing condition in '%s'\n", shader.name);
            return COND_ERROR;
        }
        char opText[MAX_TOKEN_CHARS];
        Y_strncpyz(opText, Com_ParseComplexToken(cursor, true), sizeof(opText));
        // The type is saved right after the parse because the next call replaces com_tokenType.
        TokenType op = com_tokenType;
        bool term;
        if (IsComparison(op)) {
            if (!R_ReadOperand(cursor, &right)) {
                ri.Print(PRINT_WARNING, "WARNING: expecting rvalue for condition in shader %s\n", shader.name);
                ri.Print(PRINT_WARNING, "WARNING: error parsing condition in '%s'\n", shader.name);
                return COND_ERROR;
            }
            term = R_Compare(left, op, right);
            Y_strncpyz(opText, Com_ParseComplexToken(cursor, true), sizeof(opText));
            op = com_tokenType;
        } else {
            term = R_OperandTrue(left);
        }
        // The first term replaces the starting value; only later terms combine through the
        // connective read before them.
        if (first)
            result = term;
        else if (connective == TT_OR)
            result = result || term;
        else
            result = result && term;
        first = false;
        if (op == TT_CLOSE_PAREN)
            return result ? COND_TRUE : COND_FALSE;
        if (op == TT_OR || op == TT_AND) {
            connective = op;
            continue;
        }
        if (op == TT_PUNCTUATION || op == TT_STAR) {
            ri.Print(PRINT_WARNING, "WARNING: unexpected operator '%s' for comparison in shader %s\n", opText, shader.name);
        } else {
            ri.Print(PRINT_WARNING, "WARNING: expecting ')' in shader %s\n", shader.name);
        }
        ri.Print(PRINT_WARNING, "WARNING: error parsing condition in '%s'\n", shader.name);
        return COND_ERROR;
    }
}

}  // namespace

// Fills the workspace from a definition whose text starts at the name. Nothing is returned:
// success shows as scriptDefined and failure as defaulted, and the caller finishes the shader in
// both cases. Whatever was parsed before an error stays in the workspace.
void R_ParseShaderBody(const char *text) {
    const char *cursor = text;
    Com_ParseTokenExt(&cursor, true);   // the name
    const char *token = Com_ParseTokenExt(&cursor, true);
    if (strcmp(token, "{")) {
        ri.Print(PRINT_WARNING, "WARNING: expecting '{', found '%s' instead in shader '%s'\n", token, shader.name);
        shader.defaulted = 1;
        return;
    }
    // A condition governs exactly the next item; the chain stays open after it
    // for an "elif" or "else".
    enum { CHAIN_NONE, CHAIN_LOOKING, CHAIN_TAKEN } chain = CHAIN_NONE;
    // skipNext makes the loop jump over the coming item. governed says that the coming item
    // belongs to a condition just read, so reaching it must not close the chain.
    bool skipNext = false, governed = false;
    int stageCount = 0;
    for (;;) {
        char word[MAX_TOKEN_CHARS];
        Y_strncpyz(word, Com_ParseComplexToken(&cursor, true), sizeof(word));
        if (com_tokenType == TT_END_OF_TEXT) {
            ri.Print(PRINT_WARNING, "WARNING: no concluding '}' in shader %s\n", shader.name);
            shader.defaulted = 1;
            return;
        }
        bool isIf = !Y_stricmp(word, "if"), isElif = !Y_stricmp(word, "elif"), isElse = !Y_stricmp(word, "else");
        // A skipped item is either a whole braced stage or the rest of a line. The closing brace
        // is never skipped, so a condition with nothing after it cannot run past the definition.
        // The chain stays as it is: in "if (0) {A} elif (1) {B} else {C}" A is jumped, the elif
        // takes B, and the else finds the chain taken and jumps C.
        if (skipNext && strcmp(word, "}")) {
            skipNext = false;
            governed = false;
            if (!strcmp(word, "{"))
                Com_SkipBracedSection(&cursor, 1);
            else
                Com_SkipRestOfLine(&cursor);
            continue;
        }
        if (!isIf && !isElif && !isElse) {
            // The first item after a condition uses up the flag; a further one without a condition
            // ends the chain, so an "else" after it is an error.
            if (governed)
                governed = false;
            else
                chain = CHAIN_NONE;
        }
        if (!strcmp(word, "}")) {
            // A definition needs at least one stage, a sky or the fog contents flag to count. One
            // with only surface parameters ends as defaulted.
            if ((shader.contentFlags & CONTENTS_FOG) || shader.isSky || stageCount > 0)
                shader.scriptDefined = 1;
            else
                shader.defaulted = 1;
            return;
        }
        if (!strcmp(word, "{")) {
            if (stageCount == MAX_SHADER_STAGES) {
                ri.Print(PRINT_WARNING, "WARNING: too many stages in shader %s (max is %i)\n", shader.name,
                         MAX_SHADER_STAGES);
                shader.defaulted = 1;
                return;
            }
            if (!R_ParseShaderStage(&stages[stageCount], &cursor)) {
                shader.defaulted = 1;
                return;
            }
            stages[stageCount].active = 1;
            stageCount++;
            continue;
        }
        if (isIf || isElif || isElse) {
            if ((isElif || isElse) && chain == CHAIN_NONE) {
                ri.Print(PRINT_WARNING, "WARNING: unexpected '%s' in '%s'\n", word, shader.name);
                shader.defaulted = 1;
                return;
            }
            if (isElse) {
                // An else ends the chain at once, so a second one is reported as unexpected.
                skipNext = chain == CHAIN_TAKEN;
                chain = CHAIN_NONE;
                governed = true;
                continue;
            }
            // Parsed even when an earlier branch was taken, since the cursor has to get past it
            // and its errors still count.
            ConditionResult r = R_ParseCondition(&cursor);
            if (r == COND_ERROR) {
                shader.defaulted = 1;
                return;
            }
            if (isElif && chain == CHAIN_TAKEN) {
                skipNext = true;
            } else if (r == COND_TRUE) {
                chain = CHAIN_TAKEN;
            } else {
                chain = CHAIN_LOOKING;
                skipNext = true;
            }
            governed = true;
            continue;
        }
        // Shader-level keywords.
        if (!Y_strnicmp(word, "yer", 3)) {
            if (cursor)
                Com_SkipRestOfLine(&cursor);
        } else if (!Y_stricmp(word, "k4map_sun") || !Y_stricmp(word, "k4map_sunExt")) {
            // These two names must be tested before the general "k4map" prefix further down, which
            // would swallow the line. The six numbers are colour, intensity, then compass angle
            // and elevation in degrees; missing ones read as 0.
            float v[6] = {0, 0, 0, 0, 0, 0};
            for (float &f : v)
                f = (float)atof(Com_ParseTokenExt(&cursor, false));
            float color[3] = {v[0], v[1], v[2]};
            // Only the colour's direction is kept, so the fourth number alone sets the brightness.
            Vec3_Normalize(color);
            for (int i = 0; i < 3; i++)
                tr_shaders.sunLight[i] = color[i] * v[3];
            // Turns the angles into a unit vector towards the sun: angle 90 with elevation 0
            // points along +y, elevation 90 straight up.
            float a = v[4] / 180.0f * (float)Y_PI, e = v[5] / 180.0f * (float)Y_PI;
            tr_shaders.sunDirection[0] = cosf(a) * cosf(e);
            tr_shaders.sunDirection[1] = sinf(a) * cosf(e);
            tr_shaders.sunDirection[2] = sinf(e);
            if (cursor)
                Com_SkipRestOfLine(&cursor);
        } else if (!Y_stricmp(word, "deformVertexes")) {
            R_ParseDeform(&cursor);
        } else if (!Y_stricmp(word, "tesssize")) {
            if (cursor)
                Com_SkipRestOfLine(&cursor);
        } else if (!Y_stricmp(word, "clampTime")) {
            const char *t = Com_ParseTokenExt(&cursor, false);
            if (t[0])
                shader.clampTime = atof(t);
        } else if (!Y_strnicmp(word, "k4map", 5)) {
            if (cursor)
                Com_SkipRestOfLine(&cursor);
        } else if (!Y_stricmp(word, "surfaceParm")) {
            // Each entry sets either a surface flag or a contents flag. The array size must equal
            // the number of entries, because a spare one would hand a null name to the comparison.
            // Flags add up over several lines, and unknown names are ignored without a message.
            static const struct { const char *name; int surface, contents; } parms[32] = {
                {"water", 0, 0x20},        {"slime", 0, 0x10},          {"lava", 0, 0x8},
                {"playerclip", 0, 0x10000}, {"monsterclip", 0, 0x20000}, {"nodrop", 0, (int)0x80000000},
                {"nonsolid", 0x4000, 0},   {"origin", 0, 0x1000000},    {"trans", 0, 0x20000000},
                {"detail", 0, 0x8000000},  {"structural", 0, 0x10000000}, {"areaportal", 0, 0x8000},
                {"clusterportal", 0, 0x100000}, {"donotenter", 0, 0x200000}, {"fog", 0, 0x40},
                {"sky", 0x4, 0},           {"lightfilter", 0x8000, 0},  {"alphashadow", 0x10000, 0},
                {"hint", 0x100, 0},        {"slick", 0x2, 0},           {"noimpact", 0x10, 0},
                {"nomarks", 0x20, 0},      {"ladder", 0x8, 0},          {"nodamage", 0x1, 0},
                {"metalsteps", 0x1000, 0}, {"flesh", 0x40, 0},          {"nosteps", 0x2000, 0},
                {"nodraw", 0x80, 0},       {"pointlight", 0x800, 0},    {"nolightmap", 0x400, 0},
                {"nodlight", 0x20000, 0},  {"dust", 0x40000, 0},
            };
            const char *name = Com_ParseTokenExt(&cursor, false);
            for (const auto &p : parms)
                if (!Y_stricmp(name, p.name)) {
                    shader.surfaceFlags |= p.surface;
                    shader.contentFlags |= p.contents;
                    break;
                }
        } else if (!Y_stricmp(word, "nomipmaps")) {
            // Turning off mipmaps also turns off picmip. Stages parsed earlier have already loaded
            // their images and are not affected.
            shader.loadFlags |= SLF_NOMIPMAPS | SLF_NOPICMIP;
        } else if (!Y_stricmp(word, "nopicmip")) {
            shader.loadFlags |= SLF_NOPICMIP;
        } else if (!Y_stricmp(word, "novlcollapse")) {
            shader.loadFlags |= SLF_NOVLCOLLAPSE;
        } else if (!Y_stricmp(word, "polygonOffset")) {
            shader.polygonOffset = 1;
        } else if (!Y_stricmp(word, "entityMergable")) {
            shader.entityMergable = 1;
        } else if (!Y_stricmp(word, "fogParms")) {
            // A malformed colour rejects the shader, while a missing depth only warns and leaves
            // it at 0.
            if (!R_ParseVector(&cursor, shader.fogParms.color)) {
                shader.defaulted = 1;
                return;
            }
            const char *t = Com_ParseTokenExt(&cursor, false);
            if (!t[0]) {
                ri.Print(PRINT_WARNING, "WARNING: missing parm for 'fogParms' keyword in shader '%s'\n", shader.name);
            } else {
                shader.fogParms.depthForOpaque = (float)atof(t);
                if (cursor)
                    Com_SkipRestOfLine(&cursor);
            }
        } else if (!Y_stricmp(word, "portal")) {
            shader.sort = SS_PORTAL;
        } else if (!Y_stricmp(word, "skyparms")) {
            R_ParseSkyParms(&cursor);
            // Comes after the sky images are loaded, so it acts on the stages that follow;
            // R_ParseSkyParms reads the cvar itself.
            if (r_neatsky->integer)
                shader.loadFlags |= SLF_NOMIPMAPS | SLF_NOPICMIP;
        } else if (!Y_stricmp(word, "light")) {
            Com_ParseTokenExt(&cursor, false);
        } else if (!Y_stricmp(word, "cull")) {
            const char *t = Com_ParseTokenExt(&cursor, false);
            if (!t[0])
                ri.Print(PRINT_WARNING, "WARNING: missing cull parms in shader '%s'\n", shader.name);
            else if (!Y_stricmp(t, "none") || !Y_stricmp(t, "twosided") || !Y_stricmp(t, "disable"))
                shader.cullKind = CULL_NONE;
            else if (!Y_stricmp(t, "back") || !Y_stricmp(t, "backside") || !Y_stricmp(t, "backsided"))
                shader.cullKind = CULL_BACK;
            else
                ri.Print(PRINT_WARNING, "WARNING: invalid cull parm '%s' in shader '%s'\n", t, shader.name);
        } else if (!Y_stricmp(word, "sort")) {
            R_ParseSort(&cursor);
        } else {
            // An unknown keyword rejects the whole definition, because its number of parameters is
            // not known and the rest could not be read reliably.
            ri.Print(PRINT_WARNING, "WARNING: unknown general shader parameter '%s' in '%s'\n", word, shader.name);
            shader.defaulted = 1;
            return;
        }
    }
}

// [SECTION] finishing

namespace {

bool IsLightmapBundle(const StageTexture *b) { return b->lightmapped != 0; }

// Zero means the stage does not blend at all, which several tests use as "opaque".
uint32_t BlendBits(uint32_t state) { return state & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS); }

// Tries to fold st1 into st0 as a second texture, so both draw in one pass. It changes nothing
// until all checks have passed; on success the caller has to remove st1. Each table row gives the
// two blend modes, the combine mode and the blend of the merged stage: an opaque lightmap followed
// by a "filter" texture matches the second row, becoming modulate with no blending.
bool R_CollapseMultitexture(ShaderStage *st0, ShaderStage *st1) {
    static const struct { uint32_t a, b; int env; uint32_t result; } table[] = {
        {0, GLS_SRCBLEND_ZERO | GLS_DSTBLEND_SRC_COLOR, GL_MODULATE, 0},
        {0, GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO, GL_MODULATE, 0},
        {GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO, GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO, GL_MODULATE,
         GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO},
        {GLS_SRCBLEND_ZERO | GLS_DSTBLEND_SRC_COLOR, GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO, GL_MODULATE,
         GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO},
        {GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO, GLS_SRCBLEND_ZERO | GLS_DSTBLEND_SRC_COLOR, GL_MODULATE,
         GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO},
        {GLS_SRCBLEND_ZERO | GLS_DSTBLEND_SRC_COLOR, GLS_SRCBLEND_ZERO | GLS_DSTBLEND_SRC_COLOR, GL_MODULATE,
         GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO},
        {0, GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE, GL_ADD, 0},
        {GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE, GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE, GL_ADD,
         GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE},
    };
    // Everything outside blend and depth mask must agree, such as alpha test and depth function,
    // since one pass can have only one of each.
    const uint32_t ignore = GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS | GLS_DEPTHMASK_TRUE;
    if ((st0->drawState & ~ignore) != (st1->drawState & ~ignore))
        return false;
    int found = -1;
    for (int i = 0; i < 8; i++)
        if (BlendBits(st0->drawState) == table[i].a && BlendBits(st1->drawState) == table[i].b) {
            found = i;
            break;
        }
    if (found < 0)
        return false;
    // Adding needs support from the driver, and the first stage must be unscaled white.
    if (table[found].env == GL_ADD && (!glConfig.textureEnvAddAvailable || st0->rgbGen != CGEN_IDENTITY))
        return false;
    // The merged stage has only one colour and one alpha generator, so the two stages must use the
    // same; for waveforms the parameters have to match as well.
    if (st0->rgbGen != st1->rgbGen || st0->alphaGen != st1->alphaGen)
        return false;
    if (st0->rgbGen == CGEN_WAVEFORM && memcmp(&st0->rgbGenWave, &st1->rgbGenWave, sizeof(WaveForm)))
        return false;
    if (st0->alphaGen == AGEN_WAVEFORM && memcmp(&st0->alphaGenWave, &st1->alphaGenWave, sizeof(WaveForm)))
        return false;
    // The tcMod lists point into the workspace per stage; bundle 1 keeps its source's.
    if (IsLightmapBundle(&st0->bundles[0])) {
        // The lightmap always goes to the second unit, whichever stage came first. Swapping is
        // harmless because both multiplying and adding give the same result in either order.
        st0->bundles[1] = st0->bundles[0];
        st0->bundles[0] = st1->bundles[0];
    } else {
        st0->bundles[1] = st1->bundles[0];
    }
    st0->drawState = (st0->drawState & ~(GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) | table[found].result;
    st0->unit1Env = table[found].env;
    // The shader-wide copy serves the "shaderlist" output and holds the mode of the last collapse.
    shader.unit1Env = table[found].env;
    return true;
}

// Reduces a multi-stage shader to a single stage lit by vertex colours. It needs the tcGen
// defaults that R_FinishShader fills in first, because the ranking looks at them.
void R_VertexLightingCollapse(void) {
    if (shader.sort == SS_OPAQUE) {
        // Picks the stage that looks most like the plain surface texture. A lightmap stage scores
        // -100 - 5 = -105 and a texture with identity colour 0, so the texture wins; on a tie the
        // earlier stage is kept.
        int best = 0, bestRank = -999999;
        for (int i = 0; i < MAX_SHADER_STAGES && stages[i].active; i++) {
            const ShaderStage *s = &stages[i];
            int rank = 0;
            if (IsLightmapBundle(&s->bundles[0]))
                rank -= 100;
            if (s->bundles[0].tcGen != TCGEN_TEXTURE)
                rank -= 5;
            if (s->bundles[0].tcModCount)
                rank -= 5;
            if (s->rgbGen != CGEN_IDENTITY && s->rgbGen != CGEN_IDENTITY_LIGHTING)
                rank -= 3;
            if (rank > bestRank) {
                bestRank = rank;
                best = i;
            }
        }
        // Only the bundle moves, together with its pointer to the chosen stage's tcMod row; that
        // row stays untouched until the next R_ClearWorkspace.
        stages[0].bundles[0] = stages[best].bundles[0];
        stages[0].alphaGen = AGEN_SKIP;
        stages[0].drawState = (stages[0].drawState & ~(GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) | GLS_DEPTHMASK_TRUE;
        // Reads lightmapIndex before it is reset below; after the reset, surfaces with a lightmap
        // would wrongly take the diffuse lighting of models.
        stages[0].rgbGen = shader.lightmapIndex == -1 ? CGEN_LIGHTING_DIFFUSE : CGEN_EXACT_VERTEX;
    } else {
        if (IsLightmapBundle(&stages[0].bundles[0]))
            stages[0] = stages[1];
        const ShaderStage &a = stages[0], &b = stages[1];
        bool oneMinus = a.rgbGen == CGEN_ONE_MINUS_ENTITY || b.rgbGen == CGEN_ONE_MINUS_ENTITY;
        bool saw = a.rgbGen == CGEN_WAVEFORM && b.rgbGen == CGEN_WAVEFORM &&
                   ((a.rgbGenWave.func == GF_SAWTOOTH && b.rgbGenWave.func == GF_INVERSE_SAWTOOTH) ||
                    (a.rgbGenWave.func == GF_INVERSE_SAWTOOTH && b.rgbGenWave.func == GF_SAWTOOTH));
        // Two stages fading against each other, by entity colour or by opposite sawtooth waves,
        // add up to a steady brightness. With one of them gone the other would pulse alone, so it
        // gets a constant colour.
        if (oneMinus || saw)
            stages[0].rgbGen = CGEN_IDENTITY_LIGHTING;
    }
    for (int i = 1; i < MAX_SHADER_STAGES; i++)
        memset(&stages[i], 0, sizeof(stages[i]));
    if (shader.lightmapIndex >= 0) {
        ri.Print(PRINT_DEVELOPER, "WARNING: shader '%s' has lightmap but no lightmap stage!\n", shader.name);
        shader.lightmapIndex = -1;
    }
}

// Chooses the stage whose texture dynamic lights use, or -1 for none. It works on the permanent
// stages after collapsing, so the base texture can sit in either bundle. Sky, blended and
// no-dlight shaders are left out, as is everything when the program functions are not available.
void R_FindLightingStage(Shader *sh) {
    sh->dlightStage = -1;
    if (!yglGenProgramsARB || sh->isSky || (sh->surfaceFlags & (SURF_SKY | SURF_NODLIGHT)) || sh->sort > SS_OPAQUE)
        return;
    for (int i = 0; i < sh->numStages; i++) {
        const ShaderStage *s = sh->stages[i];
        uint32_t blend = BlendBits(s->drawState);
        if (!IsLightmapBundle(&s->bundles[0]) && s->bundles[0].tcGen == TCGEN_TEXTURE &&
            blend != (GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE)) {
            // The last suitable texture stage wins, but a multiplying stage does not displace one
            // already found, since it usually only tints the base texture.
            if (s->rgbGen == CGEN_IDENTITY && blend == (GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO) &&
                sh->dlightStage != -1)
                continue;
            sh->dlightStage = i;
            sh->dlightBundle = 0;
        }
    }
    // A single collapsed stage with lightmap coordinates in the first bundle has its real texture
    // in the second.
    if (sh->dlightStage == -1 && sh->numStages == 1) {
        const ShaderStage *s = sh->stages[0];
        if (s->unit1Env == GL_MODULATE && !IsLightmapBundle(&s->bundles[0]) && s->bundles[0].tcGen == TCGEN_LIGHTMAP &&
            s->bundles[1].images[0] && s->bundles[1].tcGen == TCGEN_TEXTURE && s->rgbGen == CGEN_IDENTITY) {
            sh->dlightStage = 0;
            sh->dlightBundle = 1;
        }
    }
}

Shader *GeneratePermanentShader(void) {
    // A full table returns the default shader at once: entering it again would
    // relink its hash chain.
    if (tr_shaders.numShaders == MAX_SHADERS) {
        ri.Print(PRINT_WARNING, "WARNING: GeneratePermanentShader - MAX_SHADERS hit\n");
        return tr_defaultShader;
    }
    // The workspace is reused for the next definition, so the shader, its stages and their tcMod
    // lists are all copied to permanent memory; no pointer into the workspace may remain.
    Shader *sh = (Shader *)ri.Hunk_Alloc(sizeof(Shader), HUNK_PREFER_LOW);
    *sh = shader;
    // index never changes and serves as the public handle. sortRank starts equal to it and shifts
    // as shaders are inserted in front.
    sh->index = sh->sortRank = tr_shaders.numShaders;
    tr_shaders.shaders[tr_shaders.numShaders] = sh;
    tr_shaders.sortedShaders[tr_shaders.numShaders] = sh;
    tr_shaders.numShaders++;
    for (int i = 0; i < sh->numStages; i++) {
        ShaderStage *st = (ShaderStage *)ri.Hunk_Alloc(sizeof(ShaderStage), HUNK_PREFER_LOW);
        *st = stages[i];
        for (int b = 0; b < NUM_TEXTURE_BUNDLES; b++) {
            StageTexture *bundle = &st->bundles[b];
            // Only the entries in use are copied, and an empty list becomes null, which
            // R_ComputeStageTexCoords checks for.
            int n = bundle->tcModCount;
            if (!n || !bundle->tcModList) {
                bundle->tcModList = nullptr;
                continue;
            }
            TexMod *mods = (TexMod *)ri.Hunk_Alloc((int)sizeof(TexMod) * n, HUNK_PREFER_LOW);
            memcpy(mods, bundle->tcModList, sizeof(TexMod) * (size_t)n);
            bundle->tcModList = mods;
        }
        sh->stages[i] = st;
    }
    for (int i = sh->numStages; i < MAX_SHADER_STAGES; i++)
        sh->stages[i] = nullptr;
    // Reads sh->stages, so it has to wait until the copies above are in place.
    R_FindLightingStage(sh);

    // Sorted insertion; equal sorts keep the older shader first.
    int place = tr_shaders.numShaders - 1;
    // Shifts larger sorts up one place and raises their rank to match: inserting sort 3 into 3, 3,
    // 8 moves only the 8 and lands at position 2.
    while (place > 0 && tr_shaders.sortedShaders[place - 1]->sort > sh->sort) {
        Shader *moved = tr_shaders.sortedShaders[place - 1];
        tr_shaders.sortedShaders[place] = moved;
        moved->sortRank++;
        place--;
    }
    tr_shaders.sortedShaders[place] = sh;
    sh->sortRank = place;
    // Appending at the end changes no other rank, so the hook is needed only when something moved.
    if (place != tr_shaders.numShaders - 1 && r_rekeyQueuedSurfaces)
        r_rekeyQueuedSurfaces(place);

    uint32_t hash = Y_HashFileName(sh->name, SHADER_HASH_SIZE);
    // Placed at the head of the chain, so lookups by name alone find the newest shader first.
    sh->next = shaderHash[hash];
    shaderHash[hash] = sh;
    return sh;
}

}  // namespace

// Turns the workspace into a registered shader. The order matters: image-less and detail stages go
// first and coordinate defaults are set, then stages collapse, and only the remaining count
// decides the iterator. It changes the workspace as it goes, which R_InitializeShaders takes into
// account when it finishes twice from the same stage.
Shader *R_FinishShader(void) {
    bool hasLightmapStage = false;
    // A sky always sorts as environment, even against an explicit sort; polygon offset only
    // supplies a default when the script gave none.
    if (shader.isSky)
        shader.sort = SS_ENVIRONMENT;
    else if (shader.polygonOffset && !shader.sort)
        shader.sort = SS_DECAL;

    int stage = 0;
    while (stage < MAX_SHADER_STAGES && stages[stage].active) {
        ShaderStage *s = &stages[stage];
        // Switching the stage off also ends the run of active stages, so the stages after it are
        // not kept.
        if (!s->bundles[0].images[0]) {
            ri.Print(PRINT_WARNING, "Shader %s has a stage with no image\n", shader.name);
            s->active = 0;
            stage++;
            continue;
        }
        // Detail stages are cut out by moving the later ones down. The index is not advanced,
        // because the same place now holds a stage not yet examined.
        if (s->detailStage && !r_detailtextures->integer) {
            int last = stage;
            while (last + 1 < MAX_SHADER_STAGES && stages[last + 1].active)
                last++;
            for (int i = stage; i < last; i++) {
                TexMod *own = texMods[i];
                stages[i] = stages[i + 1];
                // Keep each stage's tcMod list in its own workspace row.
                memcpy(own, stages[i].bundles[0].tcModList, sizeof(TexMod) * TR_MAX_TEXMODS);
                stages[i].bundles[0].tcModList = own;
            }
            memset(&stages[last], 0, sizeof(stages[last]));
            stages[last].bundles[0].tcModList = texMods[last];
            continue;
        }
        if (IsLightmapBundle(&s->bundles[0])) {
            // Coordinates follow the image unless the script chose a generator: the lightmap set
            // for lightmaps, the texture set for everything else.
            if (!s->bundles[0].tcGen)
                s->bundles[0].tcGen = TCGEN_LIGHTMAP;
            hasLightmapStage = true;
        } else if (!s->bundles[0].tcGen) {
            s->bundles[0].tcGen = TCGEN_TEXTURE;
        }
        uint32_t blend = BlendBits(s->drawState), blend0 = BlendBits(stages[0].drawState);
        // Fading applies only when the first stage blends too, that is, when nothing opaque lies
        // beneath. Additive stages fade their colour to black, alpha-blended ones fade alpha, and
        // premultiplied ones need both. An opaque first stage leaves fogging to the separate fog
        // pass.
        if (blend && blend0) {
            if (blend == (GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE) ||
                blend == (GLS_SRCBLEND_ZERO | GLS_DSTBLEND_ONE_MINUS_SRC_COLOR))
                s->fogAdjust = ACFF_MODULATE_RGB;
            else if (blend == (GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA))
                s->fogAdjust = ACFF_MODULATE_ALPHA;
            else if (blend == (GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA))
                s->fogAdjust = ACFF_MODULATE_RGBA;
            // The first blended stage that gets here sets the sort: with depth writes it is
            // see-through, such as a grate, otherwise ordinary blending.
            if (!shader.sort)
                shader.sort = (s->drawState & GLS_DEPTHMASK_TRUE) ? SS_SEE_THROUGH : SS_BLEND0;
        }
        stage++;
    }
    if (!shader.sort)
        shader.sort = SS_OPAQUE;

    // Counts the unbroken run of active stages from 0; everything below works on this number.
    int kept = 0;
    while (kept < MAX_SHADER_STAGES && stages[kept].active)
        kept++;
    bool collapsedVertexLight = false;
    if (kept > 1) {
        if (r_vertexLight->integer && tr.vertexLightingAllowed && !(shader.loadFlags & SLF_NOVLCOLLAPSE)) {
            R_VertexLightingCollapse();
            collapsedVertexLight = true;
            kept = 1;
        } else if (R_MultitextureUsable()) {
            // Merges neighbours pairwise from the front. With stages A B C D, A takes in B, the
            // rest move down, and C is then tried with D; a merged stage already uses both texture
            // units.
            for (int i = 0; i + 1 < kept;) {
                if (R_CollapseMultitexture(&stages[i], &stages[i + 1])) {
                    for (int j = i + 1; j + 1 < kept; j++) {
                        TexMod *own = texMods[j];
                        stages[j] = stages[j + 1];
                        memcpy(own, stages[j].bundles[0].tcModList, sizeof(TexMod) * TR_MAX_TEXMODS);
                        stages[j].bundles[0].tcModList = own;
                    }
                    kept--;
                    memset(&stages[kept], 0, sizeof(stages[kept]));
                    stages[kept].bundles[0].tcModList = texMods[kept];
                }
                i++;   // a collapsed stage is not collapsed again
            }
        }
    }
    // Without a lightmap stage the index would only split batches that could be drawn together.
    // The vertex-light collapse has already reset it.
    if (!collapsedVertexLight && shader.lightmapIndex >= 0 && !hasLightmapStage) {
        ri.Print(PRINT_DEVELOPER, "WARNING: shader '%s' has lightmap but no lightmap stage!\n", shader.name);
        shader.lightmapIndex = -1;
    }

    shader.numStages = kept;
    // No stages and no sky leaves a pure fog volume or an undrawn surface, sorted as fog.
    if (!kept && !shader.isSky) {
        shader.sort = SS_FOG;
        if (shader.contentFlags & CONTENTS_FOG)
            shader.fogPass = FP_LE;
        shader.stageIterator = RB_IterateGeneric;
    } else {
        // Opaque surfaces have written their depth, so the fog pass can match it exactly. Fog
        // volumes themselves need less-or-equal, as nothing was drawn at their own depth.
        if (shader.sort <= SS_OPAQUE)
            shader.fogPass = FP_EQUAL;
        else if (shader.contentFlags & CONTENTS_FOG)
            shader.fogPass = FP_LE;
        shader.stageIterator = shader.isSky ? RB_IterateSky : RB_IterateGeneric;
    }

    // The specialised iterators are chosen only for one plain stage without deforms or polygon
    // offset. They cover a texture with diffuse lighting and a texture paired with a lightmap; all
    // other shaders keep the iterator chosen above.
    if (!r_ignoreFastPath->integer && kept == 1 && !shader.polygonOffset && !shader.numDeforms) {
        const ShaderStage *s = &stages[0];
        // Skip is what an unset alphaGen becomes beside rgbGen identity: the colour
        // step already wrote full alpha.
        bool alphaPlain = s->alphaGen == AGEN_IDENTITY || s->alphaGen == AGEN_SKIP;
        bool pair = s->bundles[1].images[0] != nullptr;
        if (alphaPlain && s->rgbGen == CGEN_LIGHTING_DIFFUSE && s->bundles[0].tcGen == TCGEN_TEXTURE && !pair)
            shader.stageIterator = RB_IterateVertexLit;
        else if (alphaPlain && s->rgbGen == CGEN_IDENTITY && s->bundles[0].tcGen == TCGEN_TEXTURE &&
                 s->bundles[1].tcGen == TCGEN_LIGHTMAP && pair)
            shader.stageIterator = RB_IterateLightmappedMultitexture;
    }
    return GeneratePermanentShader();
}

// [SECTION] lookup and registration exports

Shader *R_ShaderForName(const char *name, int lightmapIndex, bool mipRawImage) {
    // Indexes past the loaded lightmaps fall back to -3, vertex colours, without a message; values
    // below -4 do the same with a warning. From here on the index is between -4 and the last
    // lightmap.
    if (lightmapIndex >= 0 && lightmapIndex >= tr_shaders.worldLightmapCount)
        lightmapIndex = -3;
    else if (lightmapIndex < -4) {
        ri.Print(PRINT_WARNING, "WARNING: shader '%s' has invalid lightmap index of %d\n", name, lightmapIndex);
        lightmapIndex = -3;
    }
    // Scripts and the hash use names without extension, so "a/b.tga" and "a/b" are the same
    // shader.
    char stripped[MAX_QPATH];
    Y_StripExtension(name, stripped, sizeof(stripped));
    // The same name with another lightmap index is a different shader, because its stages differ.
    // A defaulted one matches any index, so a missing name is searched for and reported only once.
    for (Shader *s = shaderHash[Y_HashFileName(stripped, SHADER_HASH_SIZE)]; s; s = s->next)
        if (!Y_stricmp(s->name, stripped) && (s->lookupLightmapIndex == lightmapIndex || s->defaulted))
            return s;

    R_ClearWorkspace(stripped, lightmapIndex);
    if (const char *text = R_FindShaderText(stripped)) {
        if (r_printShaders->integer)
            ri.Print(PRINT_ALL, "*SHADER* %s\n", name);
        // Finished even if the definition was faulty: the defaulted shader is then registered and
        // later requests find it at once.
        R_ParseShaderBody(text);
        return R_FinishShader();
    }
    // The full name goes in here, not the stripped one, so an extension given by the caller
    // reaches the image loader.
    ImageRecord *image = R_FindImageFile(name, mipRawImage ? (IMAGE_MIPMAP | IMAGE_PICMIP) : IMAGE_CLAMP_EDGE);
    if (!image) {
        ri.Print(PRINT_DEVELOPER, "Couldn't find image file for shader %s\n", name);
        shader.defaulted = 1;
        return R_FinishShader();
    }
    ShaderStage *s0 = &stages[0], *s1 = &stages[1];
    s0->active = 1;
    s0->bundles[0].images[0] = image;
    // Without a script the lightmap index decides the look: -4 is 2D drawing with vertex colour
    // and alpha and no depth test, -3 uses exact vertex colours, -2 a constant light level and -1
    // diffuse entity lighting. Zero and up draws the lightmap opaque and multiplies the texture
    // over it, a pair that R_CollapseMultitexture can merge into one stage.
    switch (lightmapIndex) {
    case -4:
        s0->rgbGen = CGEN_VERTEX;
        s0->alphaGen = AGEN_VERTEX;
        s0->drawState = GLS_DEPTHTEST_DISABLE | GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
        break;
    case -3:
        s0->rgbGen = CGEN_EXACT_VERTEX;
        s0->alphaGen = AGEN_SKIP;
        s0->drawState = GLS_DEPTHMASK_TRUE;
        break;
    case -2:
        s0->rgbGen = CGEN_IDENTITY_LIGHTING;
        s0->drawState = GLS_DEPTHMASK_TRUE;
        break;
    case -1:
        s0->rgbGen = CGEN_LIGHTING_DIFFUSE;
        s0->drawState = GLS_DEPTHMASK_TRUE;
        break;
    default:
        s0->bundles[0].images[0] = R_LightmapImage(lightmapIndex);
        s0->bundles[0].lightmapped = 1;
        s0->rgbGen = CGEN_IDENTITY;
        s0->drawState = GLS_DEPTHMASK_TRUE;
        s1->active = 1;
        s1->bundles[0].images[0] = image;
        s1->rgbGen = CGEN_IDENTITY;
        s1->drawState = GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ZERO;
        break;
    }
    return R_FinishShader();
}

// Always ends in a shader: empty and overlong names give the default one, so callers do not have
// to check for failure.
Shader *R_ShaderByName(const char *name, int lightmapIndex, bool mipRawImage) {
    if (!name || !name[0])
        return tr_defaultShader;
    // File-supplied names: one of 64 characters or more cannot be stored whole.
    if (strlen(name) >= MAX_QPATH) {
        ri.Print(PRINT_WARNING, "WARNING: shader name \"%.64s...\" is too long\n", name);
        return tr_defaultShader;
    }
    return R_ShaderForName(name, lightmapIndex, mipRawImage);
}

ShaderHandle R_RegisterShaderLightmapped(const char *name, int lightmapIndex) {
    if (strlen(name) >= MAX_QPATH) {
        ri.Print(PRINT_ALL, "Shader name exceeds MAX_QPATH\n");
        return 0;
    }
    Shader *sh = R_ShaderByName(name, lightmapIndex, true);
    // A defaulted shader is reported as handle 0, the index of the default shader, so callers can
    // test for "not found".
    return sh->defaulted ? 0 : sh->index;
}

ShaderHandle RE_RegisterShader2D(const char *name) {
    if (!name) {
        ri.Print(PRINT_ALL, "NULL shader\n");
        return 0;
    }
    if (strlen(name) >= MAX_QPATH) {
        ri.Print(PRINT_ALL, "Shader name exceeds MAX_QPATH\n");
        return 0;
    }
    // Index -4 selects the 2D look for names without a script.
    Shader *sh = R_ShaderForName(name, -4, true);
    return sh->defaulted ? 0 : sh->index;
}

ShaderHandle RE_RegisterShader2DNoMip(const char *name) {
    if (!name || strlen(name) >= MAX_QPATH) {
        ri.Print(PRINT_ALL, "Shader name exceeds MAX_QPATH\n");
        return 0;
    }
    // Differs from RE_RegisterShader2D only for names that resolve to a plain image: it is clamped
    // and loaded without mipmaps or picmip. Scripts keep their own keywords, and whichever call
    // registers a name first decides.
    Shader *sh = R_ShaderForName(name, -4, false);
    return sh->defaulted ? 0 : sh->index;
}

Shader *R_GetShaderByHandle(ShaderHandle handle) {
    if (handle < 0 || handle >= tr_shaders.numShaders) {
        ri.Print(PRINT_WARNING, "R_GetShaderByHandle: out of range hShader '%d'\n", handle);
        return tr_defaultShader;
    }
    return tr_shaders.shaders[handle];
}

// Searches by name alone, whatever the lightmap index, and never loads anything. The default
// shader doubles as "not found".
Shader *R_LookupShaderName(const char *name) {
    char stripped[MAX_QPATH];
    Y_StripExtension(name, stripped, sizeof(stripped));
    for (Shader *s = shaderHash[Y_HashFileName(stripped, SHADER_HASH_SIZE)]; s; s = s->next)
        if (!Y_stricmp(s->name, stripped))
            return s;
    return tr_defaultShader;
}

namespace {

Shader *R_RemapLookup(const char *name) {
    Shader *sh = (name && name[0]) ? R_LookupShaderName(name) : tr_defaultShader;
    // A name not registered yet is loaded now with lightmap index 0. If that fails the handle is
    // 0, so the result is again the default shader, which the caller tests for.
    if (sh == tr_defaultShader && name && strlen(name) < MAX_QPATH)
        sh = R_GetShaderByHandle(R_RegisterShaderLightmapped(name, 0));
    return sh;
}

}  // namespace

// Redirects each shader that carries the old name, whatever its lightmap index. Both names are
// resolved first, so an unknown one leaves existing remaps alone.
void RE_RemapShader(const char *oldName, const char *newName, const char *timeOffset) {
    Shader *oldShader = R_RemapLookup(oldName);
    if (oldShader == tr_defaultShader) {
        ri.Print(PRINT_WARNING, "WARNING: RE_RemapShader: shader %s not found\n", oldName);
        return;
    }
    Shader *newShader = R_RemapLookup(newName);
    if (newShader == tr_defaultShader) {
        ri.Print(PRINT_WARNING, "WARNING: RE_RemapShader: new shader %s not found\n", newName);
        return;
    }
    char stripped[MAX_QPATH];
    Y_StripExtension(oldName, stripped, sizeof(stripped));
    for (int i = 0; i < tr_shaders.numShaders; i++) {
        Shader *sh = tr_shaders.shaders[i];
        // Remapping a shader to itself clears the target, which is how an earlier remap is undone.
        if (!Y_stricmp(sh->name, stripped))
            sh->remapTarget = sh == newShader ? nullptr : newShader;
    }
    // Stored on the new shader, so all shaders remapped to it share the latest offset.
    if (timeOffset)
        newShader->remapTimeOffset = atof(timeOffset);
}

void R_ListShaders_f(void) {
    ri.Print(PRINT_ALL, "-----------------------\n");
    // Any argument switches from registration order to sorted order. Each line shows the stage
    // count, lightmap, combine mode, script origin, iterator and name.
    bool sorted = ri.Cmd_ArgumentCount() > 1;
    for (int i = 0; i < tr_shaders.numShaders; i++) {
        const Shader *sh = sorted ? tr_shaders.sortedShaders[i] : tr_shaders.shaders[i];
        ri.Print(PRINT_ALL, "%i ", sh->numStages);
        ri.Print(PRINT_ALL, sh->lightmapIndex >= 0 ? "L " : "  ");
        if (sh->unit1Env == GL_ADD)
            ri.Print(PRINT_ALL, "MT(a) ");
        else if (sh->unit1Env == GL_MODULATE)
            ri.Print(PRINT_ALL, "MT(m) ");
        else if (sh->unit1Env == GL_DECAL)
            ri.Print(PRINT_ALL, "MT(d) ");
        else if (sh->unit1Env)
            ri.Print(PRINT_ALL, "MT(x) ");
        else
            ri.Print(PRINT_ALL, "      ");
        ri.Print(PRINT_ALL, sh->scriptDefined ? "E " : "  ");
        if (sh->stageIterator == RB_IterateGeneric)
            ri.Print(PRINT_ALL, "gen ");
        else if (sh->stageIterator == RB_IterateSky)
            ri.Print(PRINT_ALL, "sky ");
        else if (sh->stageIterator == RB_IterateLightmappedMultitexture)
            ri.Print(PRINT_ALL, "lmmt");
        else if (sh->stageIterator == RB_IterateVertexLit)
            ri.Print(PRINT_ALL, "vlt ");
        else
            ri.Print(PRINT_ALL, "    ");
        if (sh->defaulted)
            ri.Print(PRINT_ALL, ": %s (DEFAULTED)\n", sh->name);
        else
            ri.Print(PRINT_ALL, ": %s\n", sh->name);
    }
    ri.Print(PRINT_ALL, "%i total shaders\n", tr_shaders.numShaders);
    ri.Print(PRINT_ALL, "------------------\n");
}

// Rebuilds the registry from nothing. Old pointers are simply dropped, and the default shader
// comes before anything that might fall back on it. The default image has to exist by now, because
// it is used here.
void R_InitializeShaders(void) {
    ri.Print(PRINT_ALL, "Initializing Shaders\n");
    memset(shaderHash, 0, sizeof(shaderHash));
    memset(shaderTextHash, 0, sizeof(shaderTextHash));
    shaderText = nullptr;
    // These two flags are set outside this reset and must survive it; the script scan and the
    // screenMap keyword depend on them.
    int arb = tr_shaders.arbProgramsInUse, fbo = tr_shaders.framebufferInUse;
    memset(&tr_shaders, 0, sizeof(tr_shaders));
    tr_shaders.arbProgramsInUse = arb;
    tr_shaders.framebufferInUse = fbo;
    tr_shaders.lightmapScale[0] = tr_shaders.lightmapScale[1] = 1;
    tr_defaultShader = nullptr;

    R_ClearWorkspace("<default>", -1);
    stages[0].active = 1;
    stages[0].bundles[0].images[0] = tr_defaultImage;
    stages[0].drawState = GLS_DEPTHMASK_TRUE;
    shader.copyNormals = 0;
    // The first shader registered, which gives it index 0.
    tr_defaultShader = tr_shaders.defaultShader = R_FinishShader();

    // The stencil shadow shader keeps the default shader's stage.
    Y_strncpyz(shader.name, "<stencil shadow>", sizeof(shader.name));
    // Set again because finishing the default shader left its own sort in the workspace; otherwise
    // the shadows would be sorted as opaque.
    shader.sort = SS_STENCIL_SHADOW;
    stages[0].active = 1;
    tr_shaders.shadowShader = R_FinishShader();

    // Must precede the lookups below, which would otherwise miss their script definitions and
    // settle for plain images.
    R_ScanShaderFiles();
    tr_shaders.projectionShadowShader = R_ShaderForName("projectionShadow", -1, true);
    tr_shaders.flareShader = R_ShaderForName("flareShader", -1, true);
    if (!tr_shaders.flareShader->defaulted)
        for (int i = 0; i < tr_shaders.flareShader->numStages; i++) {
            // Changed on the permanent stages because finishing would have overwritten an earlier
            // fogAdjust. Flares are then drawn without fog fading or depth test; a defaulted flare
            // shader is left alone.
            tr_shaders.flareShader->stages[i]->fogAdjust = ACFF_NONE;
            tr_shaders.flareShader->stages[i]->drawState |= GLS_DEPTHTEST_DISABLE;
        }
    tr_shaders.sunShader = R_ShaderForName("sun", -1, true);
}
