// Skins: a ".skin" file maps surface names of a model to shaders; any other name is
// one shader for every surface. Skin 0 is the default skin.
#include "renderer/tr_local.h"

#include <ctype.h>

namespace {

// Slots 0 to numSkins - 1 are filled. A slot is kept even when its file fails to load, as a record
// with no surfaces.
SkinRecord *skins[MAX_SKINS];
int         numSkins;

}  // namespace

SkinRecord *R_SkinForHandle(SkinHandle handle) {
    if (handle < 1 || handle >= numSkins)
        return skins[0];
    return skins[handle];
}

// Must run before a skin is looked up or registered: it fills slot 0, the fallback for bad
// handles, and drops the earlier registrations by resetting the count.
void R_StartSkins(void) {
    numSkins = 1;
    SkinRecord *skin = skins[0] = (SkinRecord *)ri.Hunk_Alloc(sizeof(SkinRecord), HUNK_PREFER_LOW);
    Y_strncpyz(skin->name, "<default skin>", sizeof(skin->name));
    skin->numSurfaces = 1;
    skin->surfaces = (SkinSurface *)ri.Hunk_Alloc(sizeof(SkinSurface), HUNK_PREFER_LOW);
    skin->surfaces[0].name[0] = '\0';
    skin->surfaces[0].shader = tr_defaultShader;
}

// The result lives in a static buffer that the next call overwrites, and an empty token marks the
// end of the text. For "head,models/a" the first call returns "head" and leaves the cursor on the
// comma; the next returns "models/a".
const char *R_SkinParseToken(const char **cursor) {
    static char token[1024];
    token[0] = '\0';
    if (!cursor || !*cursor)
        return token;
    const char *p = *cursor;
    for (;;) {
        // A comma standing apart from its surface name separates like white space.
        while (*p && ((unsigned char)*p <= ' ' || *p == ','))
            p++;
        if (p[0] == '/' && p[1] == '/') {
            while (*p && *p != '\n')
                p++;
            continue;
        }
        if (p[0] == '/' && p[1] == '*') {
            p += 2;
            while (*p && !(p[0] == '*' && p[1] == '/'))
                p++;
            if (*p)
                p += 2;
            continue;
        }
        break;
    }
    int len = 0;
    // Quotes let a token hold spaces and commas; the closing quote is consumed but not stored.
    if (*p == '"') {
        p++;
        while (*p && *p != '"') {
            // Characters beyond 1023 are dropped but still consumed, so the cursor ends after the
            // whole token.
            if (len < (int)sizeof(token) - 1)
                token[len++] = *p;
            p++;
        }
        if (*p == '"')
            p++;
    } else {
        while ((unsigned char)*p > ' ' && *p != ',') {
            if (len < (int)sizeof(token) - 1)
                token[len++] = *p;
            p++;
        }
    }
    token[len] = '\0';
    *cursor = p;
    return token;
}

SkinHandle RE_RegisterSkin(const char *name) {
    if (!name || !name[0]) {
        ri.Print(PRINT_DEVELOPER, "Empty name passed to RE_RegisterSkin\n");
        return 0;
    }
    if (strlen(name) >= MAX_QPATH) {
        ri.Print(PRINT_DEVELOPER, "Skin name exceeds MAX_QPATH\n");
        return 0;
    }
    // The search ignores case and starts at 1 to pass over the default skin. A record without
    // surfaces is a remembered failure: it returns 0 without reading the file again.
    for (int i = 1; i < numSkins; i++)
        if (!Y_stricmp(skins[i]->name, name))
            return skins[i]->numSurfaces ? i : 0;
    if (numSkins == MAX_SKINS) {
        ri.Print(PRINT_WARNING, "WARNING: RE_RegisterSkin( '%s' ) MAX_SKINS hit\n", name);
        return 0;
    }
    // The slot is claimed before loading, with zero surfaces, so that an early return below leaves
    // the failure on record.
    SkinHandle handle = numSkins;
    SkinRecord *skin = (SkinRecord *)ri.Hunk_Alloc(sizeof(SkinRecord), HUNK_PREFER_LOW);
    skins[numSkins++] = skin;
    Y_strncpyz(skin->name, name, sizeof(skin->name));
    skin->numSurfaces = 0;
    skin->surfaces = nullptr;
    R_FlushCommandList();

    size_t length = strlen(name);
    // The length test comes first because stepping back five characters in a shorter name would
    // point before its start.
    if (length < 5 || strcmp(name + length - 5, ".skin")) {
        skin->numSurfaces = 1;
        skin->surfaces = (SkinSurface *)ri.Hunk_Alloc(sizeof(SkinSurface), HUNK_PREFER_LOW);
        skin->surfaces[0].name[0] = '\0';
        skin->surfaces[0].shader = R_ShaderByName(name, -1, true);
        return handle;
    }
    void *data = nullptr;
    if (ri.FS_ReadFile(name, &data) < 0 || !data)
        return 0;
    // Scratch space, so the permanent hunk block can be sized to the number of surfaces found.
    static SkinSurface parsed[MAX_SKIN_SURFACES];
    int stored = 0, pairs = 0;
    const char *cursor = (const char *)data;
    for (;;) {
        char surfaceName[MAX_QPATH];
        const char *token = R_SkinParseToken(&cursor);
        if (!token[0])
            break;
        // Copied before the shader token is read, because that read reuses the same static buffer.
        Y_strncpyz(surfaceName, token, sizeof(surfaceName));
        Y_strlwr(surfaceName);
        if (*cursor == ',')
            cursor++;
        // A tag entry has no shader after its comma, so reading goes straight on to the next name.
        if (Y_stristr(token, "tag_"))
            continue;
        token = R_SkinParseToken(&cursor);
        if (stored < MAX_SKIN_SURFACES) {
            Y_strncpyz(parsed[stored].name, surfaceName, sizeof(parsed[stored].name));
            parsed[stored].shader = R_ShaderByName(token, -1, true);
            stored++;
        }
        // Counts beyond the storage limit too, so that the warning can report how many the file
        // held.
        pairs++;
    }
    ri.FS_FreeFile(data);
    if (pairs > MAX_SKIN_SURFACES)
        ri.Print(PRINT_WARNING, "WARNING: Ignoring excess surfaces (found %d, max is %d) in skin '%s'!\n", pairs,
                 MAX_SKIN_SURFACES, name);
    if (!stored)
        return 0;
    skin->surfaces = (SkinSurface *)ri.Hunk_Alloc((int)sizeof(SkinSurface) * stored, HUNK_PREFER_LOW);
    memcpy(skin->surfaces, parsed, sizeof(SkinSurface) * (size_t)stored);
    skin->numSurfaces = stored;
    return handle;
}

void R_SkinListCommand(void) {
    ri.Print(PRINT_ALL, "------------------\n");
    for (int i = 0; i < numSkins; i++) {
        const SkinRecord *skin = skins[i];
        ri.Print(PRINT_ALL, "%3i:%s (%d surfaces)\n", i, skin->name, skin->numSurfaces);
        for (int j = 0; j < skin->numSurfaces; j++)
            ri.Print(PRINT_ALL, "       %s = %s\n", skin->surfaces[j].name, skin->surfaces[j].shader->name);
    }
    ri.Print(PRINT_ALL, "------------------\n");
}
