// The model registry (names to handles, the loader table and its extension
// fallback), the MD3 loader with its LOD files, LOD choice, MD3 entity surfaces,
// tags, extents and "modellist". Every offset and count of a model file is checked
// before the file is copied: the copy is then used in place.
//
// [SECTION] registry: R_StartModels R_AllocModel RE_RegisterModel
// [SECTION] MD3 loading: R_LoadMD3 R_RegisterMD3
// [SECTION] MD3 surfaces: R_ChooseModelLod R_AddMD3Surfaces
// [SECTION] tags, extents, list: RE_InterpolateTag RE_ModelExtents R_ModelListCommand
#include "renderer/tr_model.h"
#include "renderer/tr_world.h"
#include "core/byte_reader.h"

#include <math.h>
#include <stdio.h>

// Slots 0 to tr_numModels - 1 are filled, and a handle is the index of its slot. Slot 0 holds a
// MODEL_BAD record, which lets 0 stand for failure.
ModelRecord *tr_models[MAX_MOD_KNOWN];
int          tr_numModels;

int R_RegisterMDR(const char *name, ModelRecord *model);
int R_RegisterIQM(const char *name, ModelRecord *model);

namespace {

// Declared ahead because the loader table below needs its address.
int R_RegisterMD3(const char *name, ModelRecord *model);

struct ModelLoaderEntry {
    const char *extension;
    int (*load)(const char *name, ModelRecord *model);
};
// The order matters: when the requested file does not load, the remaining formats are tried from
// top to bottom.
const ModelLoaderEntry modelLoaders[] = {
    {"iqm", R_RegisterIQM},
    {"mdr", R_RegisterMDR},
    {"md3", R_RegisterMD3},
};

// A drop inside a load frees the file buffer it held, and the record was never
// published, so the registry stays as it was. The hunk space goes back too,
// unless shaders or images were registered since: their tables point into it.
struct LoadUndo {
    // The hunk position from before the record was allocated, so going back to it gives up the
    // record together with its data.
    HunkPosition hunk;
    // The file buffer held at the moment, or null. There is room for one, so a file must be freed
    // before the next is read.
    void        *file;
    // The two counters as they stood when the load began; a difference later means that something
    // was registered in between.
    int          shaderCalls, numImages;
};
LoadUndo loadUndo;
// Counts requests, not new shaders. A request for a shader that already existed also keeps the
// hunk space from being given back.
int      modelShaderCalls;

// Runs when a drop leaves RE_RegisterModel before its cleanup is popped. The file pointer is
// cleared after the free, so it is not freed a second time.
void R_UndoModelLoad(void *arg) {
    LoadUndo *undo = (LoadUndo *)arg;
    if (undo->file) {
        ri.FS_FreeFile(undo->file);
        undo->file = nullptr;
    }
    if (undo->shaderCalls == modelShaderCalls && undo->numImages == tr_numImages)
        Hunk_RestorePosition(&undo->hunk);
}

}  // namespace

// Model files are read through this, so that a drop while the buffer is held
// frees it.
int R_ReadModelFile(const char *name, void **buffer) {
    int length = ri.FS_ReadFile(name, buffer);
    // A missing file and a read without a buffer end the same way: -1 and a null pointer, with
    // nothing to free.
    if (length < 0 || !*buffer) {
        *buffer = nullptr;
        return -1;
    }
    loadUndo.file = *buffer;
    return length;
}

// Counterpart of R_ReadModelFile. The note for the undo is cleared before the buffer goes, so a
// later drop cannot free it again.
void R_FreeModelFile(void *buffer) {
    if (loadUndo.file == buffer)
        loadUndo.file = nullptr;
    ri.FS_FreeFile(buffer);
}

int R_ModelShaderIndex(const char *name) {
    if (!name[0])
        return 0;
    // Counted before the registration starts, so that a drop inside it already finds the hunk
    // marked as in use.
    modelShaderCalls++;
    return RE_RegisterShader2D(name);
}

// [SECTION] registry

void R_StartModels(void) {
    // Forgets the old records without freeing them. This must run before any lookup, because
    // R_ModelForHandle answers bad handles with slot 0.
    memset(tr_models, 0, sizeof(tr_models));
    tr_numModels = 0;
    ModelRecord *model = R_AllocModel();
    model->type = MODEL_BAD;
}

// Callers may pass any number: 0, negative handles and those past the end give the MODEL_BAD
// record in slot 0, so they can read the type without a null test.
ModelRecord *R_ModelForHandle(ModelHandle handle) {
    if (handle < 1 || handle >= tr_numModels)
        return tr_models[0];
    return tr_models[handle];
}

// Takes the next slot and publishes the cleared record at once, with the type left for the caller
// to set. Returns null when the table is full.
ModelRecord *R_AllocModel(void) {
    if (tr_numModels == MAX_MOD_KNOWN)
        return nullptr;
    ModelRecord *model = (ModelRecord *)ri.Hunk_Alloc(sizeof(ModelRecord), HUNK_PREFER_LOW);
    memset(model, 0, sizeof(*model));
    model->index = tr_numModels;
    tr_models[tr_numModels++] = model;
    return model;
}

// Inline models of the world ("*N") are brush models of the registry, drawn as
// entities through the world's surface records.
int R_WorldAllocSubmodel(const char *name, WorldSubmodel *submodel) {
    ModelRecord *model = R_AllocModel();
    if (!model)
        return 0;
    model->type = MODEL_BRUSH;
    Y_strncpyz(model->name, name, sizeof(model->name));
    // The pointer is kept, not the contents, so the submodel must live as long as this record.
    model->brushModel = submodel;
    model->dataSize = (int)sizeof(*submodel);
    return 1;
}

// A world load that is abandoned gives back the inline models it registered.
int  R_ModelCount(void) { return tr_numModels; }
// Drops the newest records down to count. With 12 models and a count of 9, slots 11, 10 and 9 are
// emptied. Slot 0 stays even for a count of 0, since R_ModelForHandle relies on it.
void R_TruncateModels(int count) {
    while (tr_numModels > count && tr_numModels > 1)
        tr_models[--tr_numModels] = nullptr;
}

// Finds or loads a model and returns its handle, or 0. A name that no loader could serve still
// takes a slot as MODEL_BAD, so asking for it again returns 0 without touching the files.
ModelHandle RE_RegisterModel(const char *name) {
    if (!name || !name[0]) {
        ri.Print(PRINT_ALL, "RE_RegisterModel: NULL name\n");
        return 0;
    }
    if (strlen(name) >= MAX_QPATH) {
        ri.Print(PRINT_ALL, "Model name exceeds MAX_QPATH\n");
        return 0;
    }
    // The comparison is exact, so two spellings that differ in case make two records.
    for (int i = 1; i < tr_numModels; i++) {
        if (!strcmp(tr_models[i]->name, name))
            return tr_models[i]->type == MODEL_BAD ? 0 : i;
    }
    if (tr_numModels >= MAX_MOD_KNOWN) {
        ri.Print(PRINT_WARNING, "RE_RegisterModel: R_AllocModel() failed for '%s'\n", name);
        return 0;
    }
    R_FlushCommandList();

    int depth = Com_PushDropCleanup(R_UndoModelLoad, &loadUndo);
    // Taken ahead of the record's allocation; taken later, the undo would leave the record on the
    // hunk.
    Hunk_GetPosition(&loadUndo.hunk);
    loadUndo.file = nullptr;
    loadUndo.shaderCalls = modelShaderCalls;
    loadUndo.numImages = tr_numImages;
    // Allocated here and not by R_AllocModel, which would put the unfinished record into the table
    // right away.
    ModelRecord *model = (ModelRecord *)ri.Hunk_Alloc(sizeof(ModelRecord), HUNK_PREFER_LOW);
    memset(model, 0, sizeof(*model));
    // The slot the record will get at the end. Loaders return this index as the handle, so no
    // other model may be registered while one is loading.
    model->index = tr_numModels;
    // Stays in place if every loader fails, and is what makes the name lookup above return 0.
    model->type = MODEL_BAD;
    Y_strncpyz(model->name, name, sizeof(model->name));

    char localName[MAX_QPATH];
    Y_strncpyz(localName, name, sizeof(localName));
    const char *extension = Y_GetExtension(localName);
    int handle = 0, orgLoader = -1;
    bool requestedFailed = false;
    if (extension && extension[0]) {
        for (int i = 0; i < (int)(sizeof(modelLoaders) / sizeof(modelLoaders[0])); i++) {
            if (!Y_stricmp(extension, modelLoaders[i].extension)) {
                orgLoader = i;
                break;
            }
        }
        if (orgLoader >= 0) {
            handle = modelLoaders[orgLoader].load(localName, model);
            if (!handle) {
                char stripped[MAX_QPATH];
                // The fallback names are built from the bare name: after "a.md3" fails, "a.iqm"
                // and "a.mdr" are tried. A name with an unknown extension is not stripped, so
                // "a.foo" leads to "a.foo.iqm".
                Y_StripExtension(name, stripped, sizeof(stripped));
                Y_strncpyz(localName, stripped, sizeof(localName));
                requestedFailed = true;
            }
        }
    }
    for (int i = 0; !handle && i < (int)(sizeof(modelLoaders) / sizeof(modelLoaders[0])); i++) {
        // This loader has already failed on the requested name.
        if (i == orgLoader)
            continue;
        char altName[MAX_QPATH + 8];
        snprintf(altName, sizeof(altName), "%s.%s", localName, modelLoaders[i].extension);
        // The buffer has room beyond MAX_QPATH, so an overlong name shows up here and is skipped
        // instead of being cut to the name of another file.
        if (strlen(altName) >= MAX_QPATH)
            continue;
        handle = modelLoaders[i].load(altName, model);
        if (handle && requestedFailed)
            ri.Print(PRINT_DEVELOPER, "WARNING: %s not present, using %s instead\n", name, altName);
    }
    // The record goes into the table only now: a drop above left no trace of it.
    tr_models[tr_numModels++] = model;
    // Popped once the table holds the record. From here on, going back on the hunk would pull the
    // memory from under a published model.
    Com_PopDropCleanup(depth);
    return handle;
}

// [SECTION] MD3 loading

namespace {

// MD3 blocks start on four-byte boundaries.
inline bool RangeInside(int64_t offset, int64_t count, int64_t size, int64_t limit) {
    return (offset & 3) == 0 && Com_RangeInside(offset, count, size, limit);
}

// Checks one MD3 LOD file; the reason of a refusal in why. The warnings the
// loader gives for its limits are printed here.
bool R_CheckMD3(const byte *data, int length, const char *modelName, const char **why) {
    MD3Header h;
    // Copied out because the file buffer is raw bytes. The caller has already made sure that a
    // whole header is there.
    memcpy(&h, data, sizeof(h));
    *why = nullptr;
    // The file may be longer than its end offset. Only ofsEnd bytes are copied later, so the
    // checks below measure against that and not against the file length.
    if (h.ofsEnd < (int)sizeof(MD3Header) || h.ofsEnd > length || (h.ofsEnd & 3)) {
        *why = "end offset";
        return false;
    }
    int64_t end = h.ofsEnd;
    // Frame 0 is read without further tests by the extents and the LOD choice, so one frame is the
    // least a model can have. Returning with why still null tells the caller that the message is
    // already out.
    if (h.numFrames < 1) {
        ri.Print(PRINT_WARNING, "R_LoadMD3: %s has no frames\n", modelName);
        return false;
    }
    // The frame and tag counts are multiplied in 64 bits, so two large values cannot wrap around
    // to a small product that passes.
    if (!RangeInside(h.ofsFrames, h.numFrames, sizeof(MD3Frame), end) || h.numTags < 0 ||
        !RangeInside(h.ofsTags, (int64_t)h.numFrames * h.numTags, sizeof(MD3Tag), end) || h.numSurfaces < 0) {
        *why = "frames or tags";
        return false;
    }
    // The loader writes into the surfaces (kind, name, shader indexes), so they
    // must not overlap the header.
    int64_t at = h.ofsSurfaces;
    if (h.numSurfaces > 0 && at < (int64_t)sizeof(MD3Header)) {
        *why = "surface offset";
        return false;
    }
    // Surfaces form a chain in which the end offset of one leads to the next, so each must pass
    // before the next can be located.
    for (int s = 0; s < h.numSurfaces; s++) {
        // The surface header has to lie inside the file before its fields can be read.
        if (!RangeInside(at, 1, sizeof(MD3Surface), end)) {
            *why = "surface offset";
            return false;
        }
        MD3Surface surf;
        memcpy(&surf, data + at, sizeof(surf));
        char surfName[64];
        memcpy(surfName, surf.name, sizeof(surfName));
        // The name in the file may lack a terminator, and the warnings below print it as a string.
        surfName[63] = '\0';
        // The count limits have their own warnings and come before the general test, which would
        // report the surface as damaged. The triangle limit also keeps the index count in the loop
        // below from overflowing.
        if (surf.numVerts > MD3_MAX_VERTS) {
            ri.Print(PRINT_WARNING, "R_LoadMD3: %s has more than %i verts on %s (%i).\n", modelName, MD3_MAX_VERTS,
                     surfName[0] ? surfName : "a surface", surf.numVerts);
            return false;
        }
        if (surf.numTriangles > MD3_MAX_TRIANGLES) {
            ri.Print(PRINT_WARNING, "R_LoadMD3: %s has more than %i triangles on %s (%i).\n", modelName,
                     MD3_MAX_TRIANGLES, surfName[0] ? surfName : "a surface", surf.numTriangles);
            return false;
        }
        // Each array lies inside its own surface, behind the surface's header; the
        // shader entries (written at load) share no byte with the triangles.
        int64_t surfEnd = surf.ofsEnd;
        // Offsets smaller than the surface header would let an array overlap the fields that
        // describe it.
        const int64_t H = sizeof(MD3Surface);
        int64_t shadersEnd = surf.ofsShaders + (int64_t)surf.numShaders * (int64_t)sizeof(MD3ShaderRef);
        // Two blocks overlap when each starts before the other ends. Two triangles at 300 end at
        // 324, so shaders that start at 324 pass, while shaders that start at 320 and have an
        // entry are refused.
        int64_t trianglesEnd = surf.ofsTriangles + 12 * (int64_t)surf.numTriangles;
        // The end offset must be at least a header long, which makes the walk move forward and
        // keeps surfaces apart. Frame counts must match the model's, as entity frames are checked
        // against the header. An overlap of shaders and triangles would let the shader indexes
        // written at load change triangle indexes that were already checked.
        if (surf.ofsEnd < H || !RangeInside(surf.ofsEnd, 0, 1, end - at) || surf.numVerts < 0 ||
            surf.numTriangles < 0 || surf.numShaders < 0 || surf.numFrames != h.numFrames ||
            surf.ofsTriangles < H || !RangeInside(surf.ofsTriangles, surf.numTriangles, 12, surfEnd) ||
            surf.ofsShaders < H || !RangeInside(surf.ofsShaders, surf.numShaders, sizeof(MD3ShaderRef), surfEnd) ||
            surf.ofsSt < H || !RangeInside(surf.ofsSt, surf.numVerts, 8, surfEnd) || surf.ofsXyzNormals < H ||
            !RangeInside(surf.ofsXyzNormals, (int64_t)surf.numVerts * surf.numFrames, sizeof(MD3Vertex), surfEnd) ||
            (surf.numShaders && surf.numTriangles && surf.ofsShaders < trianglesEnd &&
             surf.ofsTriangles < shadersEnd)) {
            *why = "surface";
            return false;
        }
        const byte *tri = data + at + surf.ofsTriangles;
        // Each index is tested against the surface's own vertex count, because the copied arrays
        // are used without another check.
        for (int i = 0; i < surf.numTriangles * 3; i++) {
            int32_t index;
            memcpy(&index, tri + 4 * i, 4);
            if (index < 0 || index >= surf.numVerts) {
                *why = "triangle index";
                return false;
            }
        }
        at += surf.ofsEnd;
    }
    return true;
}

// Loads the LOD files from the coarsest to the full model. "a.md3" is looked up with names such as
// "a_1.md3" first and "a.md3" last. Returns the record's index, or 0 if no file was accepted.
int R_RegisterMD3(const char *name, ModelRecord *model) {
    char base[MAX_QPATH];
    Y_strncpyz(base, name, sizeof(base));
    const char *extension = "md3";
    // The name is cut at its first dot and all that follows counts as the extension: "a.foo.md3"
    // gives "a_1.foo.md3" for LOD 1.
    char *dot = strchr(base, '.');
    if (dot) {
        *dot = '\0';
        extension = dot + 1;
    }
    MD3Header *loaded[MD3_MAX_LODS] = {};
    int numFrames = 0;
    for (int lod = MD3_MAX_LODS - 1; lod >= 0; lod--) {
        char fileName[MAX_QPATH * 2];
        if (lod)
            snprintf(fileName, sizeof(fileName), "%s_%d.%s", base, lod, extension);
        else
            snprintf(fileName, sizeof(fileName), "%s.%s", base, extension);
        void *buffer = nullptr;
        int length = R_ReadModelFile(fileName, &buffer);
        // A missing LOD is no error; the next more detailed one is tried.
        if (length < 0)
            continue;
        bool accepted = R_LoadMD3(model, lod, buffer, length, name) != 0;
        // Freed whether accepted or not: R_LoadMD3 has made its own copy, and the undo can track
        // just one buffer.
        R_FreeModelFile(buffer);
        // Entity frames are checked against md3[0] and then used with whichever LOD is chosen, so
        // a file with another frame count is taken out again.
        if (accepted && numFrames && model->md3[lod]->numFrames != numFrames) {
            ri.Print(PRINT_WARNING, "R_LoadMD3: %s has LODs of different frame counts\n", name);
            model->md3[lod] = nullptr;
            model->numLods--;
            accepted = false;
        }
        // A refused file ends the search, so more detailed files are not read. Coarser ones
        // accepted before it remain in use.
        if (!accepted)
            break;
        numFrames = model->md3[lod]->numFrames;
        loaded[lod] = model->md3[lod];
    }
    if (!model->numLods) {
        model->type = MODEL_BAD;
        return 0;
    }
    // Slots 0 .. numLods - 1 hold the accepted files in detail order.
    int n = 0;
    // Closes the gaps, since R_ChooseModelLod counts from 0 to numLods - 1. If only LODs 0 and 2
    // were loaded, they end up in slots 0 and 1.
    for (int lod = 0; lod < MD3_MAX_LODS; lod++)
        if (loaded[lod])
            model->md3[n++] = loaded[lod];
    // Clears the old places of files that moved down, so no model appears in two slots.
    for (; n < MD3_MAX_LODS; n++)
        model->md3[n] = nullptr;
    model->type = MODEL_MD3;
    return model->index;
}

}  // namespace

// Checks one file, copies it to the hunk and prepares the copy for drawing. The model is changed
// only after all checks have passed. Returns 1 or 0.
int R_LoadMD3(ModelRecord *model, int lod, void *buffer, int length, const char *name) {
    const byte *data = (const byte *)buffer;
    // The length test comes first, so the reads of the identifier, the version and the header stay
    // inside the buffer.
    if (length < (int)sizeof(MD3Header) || memcmp(data, "KMD3", 4)) {
        ri.Print(PRINT_WARNING, "R_RegisterMD3: unknown fileid for %s\n", name);
        return 0;
    }
    int32_t version;
    memcpy(&version, data + 4, 4);
    if (version != MD3_VERSION) {
        ri.Print(PRINT_WARNING, "R_LoadMD3: %s has wrong version (%i should be %i)\n", name, version, MD3_VERSION);
        return 0;
    }
    const char *why;
    if (!R_CheckMD3(data, length, name, &why)) {
        // No reason means that R_CheckMD3 has printed its own warning.
        if (why)
            ri.Print(PRINT_WARNING, "R_LoadMD3: %s is damaged (%s)\n", name, why);
        return 0;
    }
    int32_t ofsEnd;
    memcpy(&ofsEnd, data + 104, 4);
    MD3Header *h = (MD3Header *)ri.Hunk_Alloc(ofsEnd, HUNK_PREFER_LOW);
    memcpy(h, data, ofsEnd);
    model->type = MODEL_MD3;
    // Adds up over the LOD files, so the model list shows their total.
    model->dataSize += h->ofsEnd;
    model->md3[lod] = h;
    // Frame and tag names are only compared with a bound: nothing is written
    // where frames or tags might overlap what was checked.
    h->name[63] = '\0';
    MD3Surface *surf = (MD3Surface *)((byte *)h + h->ofsSurfaces);
    for (int s = 0; s < h->numSurfaces; s++) {
        // Overwrites the file's identifier with the kind of surface. R_AddMD3Surfaces queues the
        // address of this field as the surface itself.
        surf->ident = MODEL_SURFACE_MD3;
        surf->name[63] = '\0';
        // Skins are matched by exact comparison in R_ModelSkinShader, so their surface names have
        // to be in lower case as well.
        Y_strlwr(surf->name);
        int len = (int)strlen(surf->name);
        // Removes an underscore and the single character after it at the end: "h_head_1" becomes
        // "h_head", so one skin entry can serve the surface in every LOD.
        if (len > 2 && surf->name[len - 2] == '_')
            surf->name[len - 2] = '\0';
        MD3ShaderRef *shader = (MD3ShaderRef *)((byte *)surf + surf->ofsShaders);
        for (int i = 0; i < surf->numShaders; i++, shader++) {
            shader->name[63] = '\0';
            // An empty shader name gives index 0 and is not counted as a registration.
            shader->shaderIndex = R_ModelShaderIndex(shader->name);
        }
        surf = (MD3Surface *)((byte *)surf + surf->ofsEnd);
    }
    model->numLods++;
    return 1;
}

// [SECTION] MD3 surfaces

int R_ChooseModelLod(const SceneEntity *ent) {
    ModelRecord *model = tr_view.currentModel;
    // With one LOD there is nothing to choose, and the bias is not applied either.
    if (!model || model->numLods < 2)
        return 0;
    float radius;
    if (model->type == MODEL_MDR) {
        const MDRHeader *mdr = (const MDRHeader *)model->modelData;
        // The modulo keeps the frame in range even if it is negative or past the end.
        int frame = R_PositiveModulo(ent->e.frame, mdr->numFrames);
        const MDRFrame *f = MDR_Frame(mdr, frame);
        radius = Bounds_Radius(f->bounds[0], f->bounds[1]);
    } else {
        const MD3Header *h = model->md3[0];
        int frame = R_PositiveModulo(ent->e.frame, h->numFrames);
        const MD3Frame *f = (const MD3Frame *)((const byte *)h + h->ofsFrames) + frame;
        radius = Bounds_Radius(f->bounds[0], f->bounds[1]);
    }
    const ViewParameters *view = &tr_view.viewParms;
    int lod = 0;
    // Distance of the entity along the view's forward axis. At zero or less it is level with or
    // behind the viewer, and the most detailed LOD is the starting point.
    float depth = Vec3_Dot(ent->e.origin, view->orientation.axis[0]) -
                  Vec3_Dot(view->orientation.origin, view->orientation.axis[0]);
    if (depth > 0) {
        const float *m = view->projectionMatrix;
        // Projects a point one radius above the view axis at that depth. After the division by w,
        // 1 means the radius reaches from the centre to the edge of the view.
        float y = m[1] * 0 + m[5] * fabsf(radius) + m[9] * -depth + m[13];
        float w = m[3] * 0 + m[7] * fabsf(radius) + m[11] * -depth + m[15];
        float projected = w != 0 ? y / w : 0;
        if (projected > 1)
            projected = 1;
        // True only for NaN, which fails a comparison with itself. Converting it to int below
        // would be undefined.
        if (!(projected == projected))
            projected = 0;
        if (projected != 0) {
            float scale = r_lodscale->value < 20 ? r_lodscale->value : 20;
            // Large on screen means a low LOD number. With 3 LODs and a scale of 5, a projected
            // 0.2 gives 3 * (1 - 1) = 0, while 0.1 gives 1.5 and so LOD 1.
            float f = model->numLods * (1 - projected * scale);
            lod = f < 0 ? 0 : f > model->numLods - 1 ? model->numLods - 1 : (int)f;
        }
    }
    // The bias can push the result out of range in both directions, so it is clamped after the
    // addition. This is what lets the caller index md3 directly.
    lod += r_lodbias->integer;
    if (lod >= model->numLods)
        lod = model->numLods - 1;
    if (lod < 0)
        lod = 0;
    return lod;
}

// Applies the frame wrap and range check of the scene pass; the corrected frames
// are written back, since the back end reads them again.
void R_CheckModelFrames(SceneEntity *ent, int numFrames, const char *function, const char *modelName) {
    // A remainder keeps the sign of the frame: with 10 frames, 23 becomes 3 but -3 stays -3 and is
    // caught by the range check below.
    if ((ent->e.renderFlags & RF_WRAP_FRAMES) && numFrames > 0) {
        ent->e.frame %= numFrames;
        ent->e.oldFrame %= numFrames;
    }
    if (ent->e.frame < 0 || ent->e.frame >= numFrames || ent->e.oldFrame < 0 || ent->e.oldFrame >= numFrames) {
        ri.Print(PRINT_DEVELOPER, "%s: no such frame %d to %d for '%s'\n", function, ent->e.oldFrame, ent->e.frame,
                 modelName);
        // Both frames are reset even if one was valid, so the entity stands still in frame 0
        // instead of blending from an unrelated pose.
        ent->e.frame = 0;
        ent->e.oldFrame = 0;
    }
}

// Culls by the two frames' spheres and their bounds; counted for r_speeds.
int R_CullFramePair(const SceneEntity *ent, const float *newOrigin, float newRadius, const float *oldOrigin,
                    float oldRadius, const float newBounds[2][3], const float oldBounds[2][3], bool sameFrame) {
    // The stored radius holds only for axes of unit length. A scaled entity goes straight to the
    // box test.
    if (!ent->e.axesUnnormalized) {
        int cull = R_CullLocalSphere(newOrigin, newRadius);
        bool decided = sameFrame;
        if (!sameFrame) {
            int oldCull = R_CullLocalSphere(oldOrigin, oldRadius);
            // The spheres decide only if both frames agree, because the drawn pose lies between
            // them. If they disagree or are cut by the view, the box has the last word.
            decided = oldCull == cull;
        }
        if (decided) {
            if (cull == CULL_OUT) {
                tr.pc.cullMd3Out++;
                return CULL_OUT;
            }
            if (cull == CULL_IN) {
                tr.pc.cullMd3In++;
                return CULL_IN;
            }
            tr.pc.cullMd3Clip++;
        }
    }
    // The smallest box around both frames, so that an interpolated vertex lies inside it as well.
    float bounds[2][3];
    for (int i = 0; i < 3; i++) {
        bounds[0][i] = newBounds[0][i] < oldBounds[0][i] ? newBounds[0][i] : oldBounds[0][i];
        bounds[1][i] = newBounds[1][i] > oldBounds[1][i] ? newBounds[1][i] : oldBounds[1][i];
    }
    int cull = R_CullModelBox(bounds);
    if (cull == CULL_IN)
        tr.pc.cullMd3BoxIn++;
    else if (cull == CULL_CLIP)
        tr.pc.cullMd3BoxClip++;
    else
        tr.pc.cullMd3BoxOut++;
    return cull;
}

// The shader a skin gives a model surface; null when the entity names no skin.
// warn: the MD3 pass says why it falls back to the default shader.
Shader *R_ModelSkinShader(const SceneEntity *ent, const char *surfaceName, bool warn) {
    SkinHandle handle = ent->e.skinHandle;
    SkinRecord *skin = R_SkinForHandle(handle);
    // A handle that resolves to the record of skin 0 counts as no skin, so the caller goes on to
    // the surface's own shaders.
    if (handle < 1 || skin == R_SkinForHandle(0))
        return nullptr;
    for (int i = 0; i < skin->numSurfaces; i++) {
        const SkinSurface *entry = &skin->surfaces[i];
        if (strcmp(entry->name, surfaceName))
            continue;
        // An entry without a usable shader ends the search: the first entry with the name decides,
        // and the result is the default shader.
        if (entry->shader && entry->shader != tr_defaultShader) {
            if (warn && entry->shader->defaulted)
                ri.Print(PRINT_DEVELOPER, "WARNING: shader %s in skin %s not found\n", entry->shader->name, skin->name);
            // A shader marked as defaulted is still returned; the message is all that differs.
            return entry->shader;
        }
        break;
    }
    if (warn)
        ri.Print(PRINT_DEVELOPER, "WARNING: no shader for surface %s in skin %s\n", surfaceName, skin->name);
    return tr_defaultShader;
}

// A model surface with its shadow surfaces: stencil shadows of opaque surfaces
// for cg_shadows 2, projection shadows onto the entity's plane for 3.
void R_QueueModelSurface(int *surface, Shader *shader, int fogNum, const SceneEntity *ent, bool personal) {
    int flags = ent->e.renderFlags;
    if (shader->sort == SS_OPAQUE && fogNum == 0) {
        // A personal surface, one meant for portal views, gets no stencil shadow. The projection
        // shadow below has no such test, so a player's own model can cast it without being drawn.
        if (cg_shadows->integer == 2 && !personal && !(flags & (RF_NOSHADOW | RF_DEPTHHACK)) && tr_shaders.shadowShader)
            R_QueueDrawSurface(surface, tr_shaders.shadowShader->sortRank, 0, 0);
        else if (cg_shadows->integer == 3 && (flags & RF_SHADOW_PLANE) && tr_shaders.projectionShadowShader)
            R_QueueDrawSurface(surface, tr_shaders.projectionShadowShader->sortRank, 0, 0);
    }
    if (!personal)
        R_QueueDrawSurface(surface, shader->sortRank, fogNum, 0);
}

void R_AddMD3Surfaces(SceneEntity *ent) {
    ModelRecord *model = tr_view.currentModel;
    // Such an entity is visible in portal views, and in the main view it contributes shadows at
    // most.
    bool personal = (ent->e.renderFlags & RF_THIRD_PERSON) && !tr_view.viewParms.isPortal;
    // Runs first, because the LOD choice and the frame pointers below index with these values
    // without another check.
    R_CheckModelFrames(ent, model->md3[0]->numFrames, "R_AddMD3Surfaces", model->name);
    int lod = R_ChooseModelLod(ent);
    MD3Header *h = model->md3[lod];
    const MD3Frame *frames = (const MD3Frame *)((byte *)h + h->ofsFrames);
    const MD3Frame *nf = frames + ent->e.frame, *of = frames + ent->e.oldFrame;
    if (R_CullFramePair(ent, nf->localOrigin, nf->radius, of->localOrigin, of->radius, nf->bounds, of->bounds,
                        nf == of) == CULL_OUT)
        return;
    // A personal model is not drawn here, so its light matters only for the shadow modes.
    if (!personal || cg_shadows->integer > 1)
        R_LightEntity(&tr_refdef, ent);
    // Mode 2 lights models per pixel too: keep the lights whose sphere reaches the
    // frames' bounds, in the entity's own space.
    DynamicLight *kept[MAX_DLIGHTS];
    int numKept = 0;
    if (r_dlightMode->integer >= 2 && !personal) {
        ViewParameters *view = &tr_view.viewParms;
        // Writes the lights' positions in this entity's space into the view's own light records.
        // They hold for the entity at hand and have to be computed anew for the next.
        R_DlightsToLocal(view->numDlights, view->dlights, &tr_view.orientation);
        float mins[3], maxs[3];
        for (int k = 0; k < 3; k++) {
            mins[k] = fminf(nf->bounds[0][k], of->bounds[0][k]);
            maxs[k] = fmaxf(nf->bounds[1][k], of->bounds[1][k]);
        }
        for (int i = 0; i < view->numDlights && i < MAX_DLIGHTS; i++) {
            DynamicLight *dl = &view->dlights[i];
            // Tested against the union of both frames, so a light that reaches just one pose of
            // the blend is kept too.
            if (R_LightTouchesBox(dl->transformed, dl->transformed2, dl->linear, dl->radius, mins, maxs))
                kept[numKept++] = dl;
        }
    }
    int fogNum = 0;
    // Views without a world model keep fog number 0, which R_QueueModelSurface treats as no fog
    // when it adds shadows.
    if (!(tr_refdef.flags & RDF_NOWORLDMODEL)) {
        float mins[3], maxs[3];
        for (int i = 0; i < 3; i++) {
            float centre = ent->e.origin[i] + nf->localOrigin[i];
            mins[i] = centre - nf->radius;
            maxs[i] = centre + nf->radius;
        }
        fogNum = R_FogForBox(mins, maxs, 1);
    }
    MD3Surface *surf = (MD3Surface *)((byte *)h + h->ofsSurfaces);
    for (int s = 0; s < h->numSurfaces; s++) {
        Shader *shader;
        // The order of preference is the entity's own shader, then its skin, then the list in the
        // surface, with the default shader if that list is empty.
        if (ent->e.shaderHandle) {
            shader = R_GetShaderByHandle(ent->e.shaderHandle);
        } else if (!(shader = R_ModelSkinShader(ent, surf->name, true))) {
            shader = tr_defaultShader;
            if (surf->numShaders > 0) {
                const MD3ShaderRef *refs = (const MD3ShaderRef *)((byte *)surf + surf->ofsShaders);
                // The skin index wraps over the surface's shaders, so index 5 with 3 shaders picks
                // entry 2.
                shader = R_GetShaderByHandle(refs[R_PositiveModulo(ent->e.skinIndex, surf->numShaders)].shaderIndex);
            }
        }
        R_QueueModelSurface(&surf->ident, shader, fogNum, ent, personal);
        // The lit passes come on top of the normal surface, one for each kept light. Personal
        // entities keep no lights, so they add none.
        if (shader->dlightStage >= 0)
            for (int i = 0; i < numKept; i++)
                R_QueueLitSurface(kept[i], &surf->ident, shader->sortRank, fogNum);
        surf = (MD3Surface *)((byte *)surf + surf->ofsEnd);
    }
}

// [SECTION] tags, extents, list

MD3Tag *R_MD3FrameTag(MD3Header *header, int frame, const char *name) {
    // Frames out of range are clamped to the nearest end here, unlike the reset to 0 for drawn
    // entities.
    if (frame >= header->numFrames)
        frame = header->numFrames - 1;
    if (frame < 0)
        frame = 0;
    // Tags are stored frame by frame: with 3 tags per frame, those of frame 2 start at entry 6.
    MD3Tag *tag = (MD3Tag *)((byte *)header + header->ofsTags) + (size_t)frame * header->numTags;
    // A longer name cannot match, and the bounded comparison below would otherwise accept one that
    // agrees in its first characters. The bound is needed because tag names in the file may lack a
    // terminator.
    if (strlen(name) >= sizeof(tag->name))
        return nullptr;
    for (int i = 0; i < header->numTags; i++, tag++)
        if (!strncmp(tag->name, name, sizeof(tag->name)))
            return tag;
    return nullptr;
}

int RE_InterpolateTag(TagOrientation *tag, ModelHandle handle, int startFrame, int endFrame, float frac,
                      const char *tagName) {
    ModelRecord *model = R_ModelForHandle(handle);
    MD3Tag *start = nullptr, *end = nullptr;
    MD3Tag startCopy, endCopy;
    if (!tagName)
        tagName = "";
    // MD3 models are recognised by their first LOD, which R_RegisterMD3 fills whenever a file was
    // accepted. Tags therefore come from that slot, whichever LOD is drawn.
    if (model->md3[0]) {
        start = R_MD3FrameTag(model->md3[0], startFrame, tagName);
        end = R_MD3FrameTag(model->md3[0], endFrame, tagName);
    } else if (model->type == MODEL_MDR) {
        start = R_MDRFrameTag((const MDRHeader *)model->modelData, startFrame, tagName, &startCopy);
        end = R_MDRFrameTag((const MDRHeader *)model->modelData, endFrame, tagName, &endCopy);
    } else if (model->type == MODEL_IQM) {
        // This format does its own blending and writes to tag itself, so the shared code below is
        // skipped.
        return R_IQMTag(tag, (const IQMData *)model->modelData, startFrame, endFrame, frac, tagName);
    }
    if (!start || !end) {
        // A bad handle, a model without tags and an unknown name all end here, with a zero origin
        // and identity axes, so callers that ignore the result still get defined values.
        memset(tag->origin, 0, sizeof(tag->origin));
        Axis_Clear(tag->axis);
        return 0;
    }
    float back = 1 - frac;
    for (int i = 0; i < 3; i++) {
        // A plain blend of the two frames: from 10 to 20 with frac 0.25 gives 7.5 + 5 = 12.5.
        tag->origin[i] = start->origin[i] * back + end->origin[i] * frac;
        for (int j = 0; j < 3; j++)
            tag->axis[i][j] = start->axis[i][j] * back + end->axis[i][j] * frac;
    }
    // Blending two unit vectors in different directions gives a shorter one, so without this an
    // attached model would shrink between frames.
    for (int i = 0; i < 3; i++)
        Vec3_Normalize(tag->axis[i]);
    return 1;
}

void RE_ModelExtents(ModelHandle handle, float *mins, float *maxs) {
    ModelRecord *model = R_ModelForHandle(handle);
    // Set first, so that bad handles and models without bounds report an empty box at the origin.
    for (int i = 0; i < 3; i++)
        mins[i] = maxs[i] = 0;
    if (model->type == MODEL_BRUSH && model->brushModel) {
        // The submodel is read as six floats: three minimums, then three maximums. This relies on
        // its bounds being its first members.
        const float *b = (const float *)model->brushModel;
        for (int i = 0; i < 3; i++) {
            mins[i] = b[i];
            maxs[i] = b[3 + i];
        }
    } else if (model->type == MODEL_MD3 && model->md3[0]) {
        // Extents come from frame 0 of the first LOD, so other frames of an animation may reach
        // outside them.
        const MD3Frame *f = (const MD3Frame *)((byte *)model->md3[0] + model->md3[0]->ofsFrames);
        Vec3_Copy(f->bounds[0], mins);
        Vec3_Copy(f->bounds[1], maxs);
    } else if (model->type == MODEL_MDR) {
        const MDRFrame *f = MDR_Frame((const MDRHeader *)model->modelData, 0);
        Vec3_Copy(f->bounds[0], mins);
        Vec3_Copy(f->bounds[1], maxs);
    } else if (model->type == MODEL_IQM) {
        const IQMData *data = (const IQMData *)model->modelData;
        // Bounds are optional here; without them the zeros from above stay.
        if (data->bounds) {
            Vec3_Copy(data->bounds, mins);
            Vec3_Copy(data->bounds + 3, maxs);
        }
    }
}

void R_ModelListCommand(void) {
    int total = 0;
    // Slot 0 is the placeholder and is left out. Names that failed to load are listed, since they
    // hold a slot as well.
    for (int i = 1; i < tr_numModels; i++) {
        ModelRecord *model = tr_models[i];
        int lods = 1;
        // Starts at the second slot, so models without MD3 data show 1. Empty slots and repeats of
        // the previous pointer are not counted.
        for (int j = 1; j < MD3_MAX_LODS; j++)
            if (model->md3[j] && model->md3[j] != model->md3[j - 1])
                lods++;
        ri.Print(PRINT_ALL, "%8i : (%i) %s\n", model->dataSize, lods, model->name);
        total += model->dataSize;
    }
    ri.Print(PRINT_ALL, "%8i : Total models\n", total);
}
