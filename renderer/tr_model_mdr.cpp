// MDR skeletal models: the loader converts a file (frames compressed or not) into
// one block with uncompressed frames, checking every read against the file and
// every write against the block; the scene pass, the skinning arithmetic and tags.
//
// [SECTION] loading: R_RegisterMDR R_LoadMDR MDR_DecompressBone
// [SECTION] scene and skinning: R_MDRAddAnimSurfaces R_SkinMDRVertexes R_MDRFrameTag
#include "renderer/tr_model.h"
#include "core/byte_reader.h"

#include <math.h>

int  R_ReadModelFile(const char *name, void **buffer);
void R_FreeModelFile(void *buffer);
void R_CheckModelFrames(SceneEntity *ent, int numFrames, const char *function, const char *modelName);
int  R_CullFramePair(const SceneEntity *ent, const float *newOrigin, float newRadius, const float *oldOrigin,
                     float oldRadius, const float newBounds[2][3], const float oldBounds[2][3], bool sameFrame);

namespace {

// Reads and writes of the conversion; a failing one marks the structure broken.
struct MDRConvert {
    const byte *file;
    // Taken from the header's ofsEnd, not from the size of the buffer, so bytes after the declared
    // end of the model count as outside the file.
    int64_t     fileLength;
    byte       *out;      // null while only measuring
    int64_t     outSize;
    // Advances in both passes, with or without a block, so its value after the measuring pass is
    // the size to allocate.
    int64_t     outUsed;
    // Stays set once raised, and Reserve then refuses further room. R_LoadMDR reads it to decide
    // whether a failure still needs the general warning.
    bool        broken;
};

// On failure dst is left untouched, so callers must return before using it.
bool ReadAt(MDRConvert *c, int64_t offset, void *dst, int64_t size) {
    if (!Com_RangeInside(offset, size, 1, c->fileLength)) {
        c->broken = true;
        return false;
    }
    memcpy(dst, c->file + offset, (size_t)size);
    return true;
}

// For data that is then read in place through c->file, such as triangles and tags, instead of
// being copied out first.
bool RangeOk(MDRConvert *c, int64_t offset, int64_t size) {
    if (!Com_RangeInside(offset, size, 1, c->fileLength)) {
        c->broken = true;
        return false;
    }
    return true;
}

// Room for size bytes in the block; the offset of the room, or -1.
int64_t Reserve(MDRConvert *c, int64_t size) {
    if (c->broken || size < 0 || c->outUsed + size > c->outSize) {
        c->broken = true;
        return -1;
    }
    int64_t at = c->outUsed;
    c->outUsed += size;
    return at;
}

void Write(MDRConvert *c, int64_t at, const void *src, int64_t size) {
    // Does nothing while measuring or when the offset is the -1 of a failed Reserve, so the same
    // calls can serve both passes.
    if (c->out && at >= 0)
        memcpy(c->out + at, src, (size_t)size);
}

// Runs twice over the same input: first with c->out null to check and measure, then with a block
// to fill. Both passes must reserve the same sizes in the same order, because the second gets
// exactly the room the first one counted. Returns 0 on failure, with c->broken set unless a
// warning was already printed here.
int R_ConvertMDR(MDRConvert *c, const MDRHeader *h, const char *name) {
    // A negative ofsFrames marks compressed frames, and its magnitude is the file offset: -200
    // means compressed frames starting at byte 200.
    bool compressed = h->ofsFrames < 0;
    int64_t fileFrames = compressed ? -(int64_t)h->ofsFrames : h->ofsFrames;
    // A bone is 3x4 floats (48 bytes) in the block but twelve 16-bit values (24 bytes) in a
    // compressed file, so source and destination advance by different strides. With 2 bones that
    // is 96 against 48 bytes after the frame header.
    int64_t frameSize = MDR_FRAME_HEADER + 48 * (int64_t)h->numBones;
    int64_t fileFrameSize = compressed ? MDR_COMPRESSED_FRAME_HEADER + 24 * (int64_t)h->numBones : frameSize;

    // The header takes offset 0, which the negative ofsHeader of each surface relies on. Its
    // contents are written last, when the section offsets are known.
    int64_t headerAt = Reserve(c, sizeof(MDRHeader));
    int64_t framesAt = Reserve(c, frameSize * h->numFrames);
    if (c->broken)
        return 0;
    MDRHeader outHeader = *h;
    outHeader.ofsFrames = (int32_t)framesAt;
    // Frames.
    for (int f = 0; f < h->numFrames && c->out; f++) {
        int64_t src = fileFrames + f * fileFrameSize;
        byte *dst = c->out + framesAt + f * frameSize;
        MDRFrame *frame = (MDRFrame *)dst;
        if (!compressed) {
            if (!ReadAt(c, src, dst, frameSize))
                return 0;
            // The name comes straight from the file and may lack a terminator.
            frame->name[15] = '\0';
        } else {
            if (!ReadAt(c, src, dst, MDR_COMPRESSED_FRAME_HEADER))
                return 0;
            // No name is read for a compressed frame, so the field is cleared rather than left
            // with whatever the block held.
            memset(frame->name, 0, sizeof(frame->name));
            for (int b = 0; b < h->numBones; b++) {
                uint16_t values[12];
                if (!ReadAt(c, src + MDR_COMPRESSED_FRAME_HEADER + 24 * (int64_t)b, values, 24))
                    return 0;
                MDR_DecompressBone(frame->bones[b], values);
            }
        }
    }
    // The frame loop is skipped while measuring, so the whole frame range is tested here in one
    // step, before anything is allocated.
    if (!c->out && !(fileFrames >= 0 && fileFrames + fileFrameSize * h->numFrames <= c->fileLength)) {
        c->broken = true;
        return 0;
    }
    // LODs and their surfaces.
    outHeader.ofsLods = (int32_t)c->outUsed;
    int64_t lodIn = h->ofsLods;
    for (int l = 0; l < h->numLods; l++) {
        MDRLod lod;
        if (!ReadAt(c, lodIn, &lod, sizeof(lod)))
            return 0;
        int64_t lodAt = Reserve(c, sizeof(MDRLod));
        if (lodAt < 0 || lod.numSurfaces < 0) {
            c->broken = true;
            return 0;
        }
        // Offsets in the file are relative to the record that holds them: surfaces to their LOD,
        // vertexes and triangles to their surface.
        int64_t surfIn = lodIn + lod.ofsSurfaces;
        for (int s = 0; s < lod.numSurfaces; s++) {
            MDRSurface surf;
            if (!ReadAt(c, surfIn, &surf, sizeof(surf)))
                return 0;
            surf.name[63] = '\0';
            surf.shader[63] = '\0';
            // The two limit checks return without setting broken, since they print their own
            // message and R_LoadMDR would otherwise add a second one.
            if (surf.numVerts > MD3_MAX_VERTS) {
                ri.Print(PRINT_WARNING, "R_LoadMDR: %s has more than %i verts on %s (%i).\n", name, MD3_MAX_VERTS,
                         surf.name[0] ? surf.name : "a surface", surf.numVerts);
                return 0;
            }
            if (surf.numTriangles > MD3_MAX_TRIANGLES) {
                ri.Print(PRINT_WARNING, "R_LoadMDR: %s has more than %i triangles on %s (%i).\n", name,
                         MD3_MAX_TRIANGLES, surf.name[0] ? surf.name : "a surface", surf.numTriangles);
                return 0;
            }
            if (surf.numVerts < 0 || surf.numTriangles < 0) {
                c->broken = true;
                return 0;
            }
            int64_t surfAt = Reserve(c, sizeof(MDRSurface));
            if (surfAt < 0)
                return 0;
            // Vertexes with their weights.
            int64_t vertIn = surfIn + surf.ofsVerts;
            for (int v = 0; v < surf.numVerts; v++) {
                int32_t numWeights;
                // A vertex has 20 bytes of normal and texture coordinates, then the weight count
                // at byte 20, then 20 bytes for each weight. Three weights give 24 + 60 = 84
                // bytes. The size varies, so vertexes can only be walked in order.
                if (!ReadAt(c, vertIn + 20, &numWeights, 4))
                    return 0;
                int64_t size = 24 + 20 * (int64_t)numWeights;
                // Must pass before the loop below, which reads bone indexes directly from the file
                // without ReadAt.
                if (numWeights < 0 || vertIn + size > c->fileLength) {
                    c->broken = true;
                    return 0;
                }
                int64_t at = Reserve(c, size);
                if (at < 0)
                    return 0;
                for (int w = 0; w < numWeights; w++) {
                    int32_t bone;
                    memcpy(&bone, c->file + vertIn + 24 + 20 * (int64_t)w, 4);
                    // R_SkinMDRVertexes indexes the bone matrices with this value and does no
                    // check of its own. With 40 bones, 0 to 39 pass.
                    if (bone < 0 || bone >= h->numBones) {
                        c->broken = true;
                        return 0;
                    }
                }
                Write(c, at, c->file + vertIn, size);
                vertIn += size;
            }
            int64_t trisAt = Reserve(c, 12 * (int64_t)surf.numTriangles);
            if (trisAt < 0 || !RangeOk(c, surfIn + surf.ofsTriangles, 12 * (int64_t)surf.numTriangles))
                return 0;
            const byte *tris = c->file + surfIn + surf.ofsTriangles;
            for (int i = 0; i < 3 * surf.numTriangles; i++) {
                int32_t index;
                memcpy(&index, tris + 4 * i, 4);
                // Indexes count from the surface's own first vertex, so a surface without vertexes
                // can have no triangles.
                if (index < 0 || index >= surf.numVerts) {
                    c->broken = true;
                    return 0;
                }
            }
            Write(c, trisAt, tris, 12 * (int64_t)surf.numTriangles);
            // Shader lookup happens only in the writing pass, so a file refused while measuring
            // registers no shaders and each surface is looked up once.
            if (c->out) {
                MDRSurface outSurf = surf;
                outSurf.ident = MODEL_SURFACE_MDR;
                Y_strlwr(outSurf.name);
                outSurf.shaderIndex = R_ModelShaderIndex(outSurf.shader);
                // Added to the surface's address this leads back to the header: a surface at
                // offset 5000 stores -5000.
                outSurf.ofsHeader = (int32_t)-surfAt;
                outSurf.ofsVerts = sizeof(MDRSurface);
                outSurf.ofsTriangles = (int32_t)(trisAt - surfAt);
                // The bone reference list is not copied into the block, so its count and offset
                // are zeroed to keep them from pointing at other data.
                outSurf.numBoneReferences = 0;
                outSurf.ofsBoneReferences = 0;
                outSurf.ofsEnd = (int32_t)(c->outUsed - surfAt);
                Write(c, surfAt, &outSurf, sizeof(outSurf));
            }
            // The input moves by the file's ofsEnd, while the output has its own value. If the
            // file's value is 0 the same surface is read again, but each repeat uses up room, so
            // Reserve ends the loop at the latest.
            surfIn += surf.ofsEnd;
        }
        MDRLod outLod = {lod.numSurfaces, (int32_t)sizeof(MDRLod), (int32_t)(c->outUsed - lodAt)};
        Write(c, lodAt, &outLod, sizeof(outLod));
        lodIn += lod.ofsEnd;
    }
    // Tags.
    if (h->numTags < 0) {
        c->broken = true;
        return 0;
    }
    outHeader.ofsTags = (int32_t)c->outUsed;
    int64_t tagsAt = Reserve(c, 36 * (int64_t)h->numTags);
    if (tagsAt < 0 || !RangeOk(c, h->ofsTags, 36 * (int64_t)h->numTags))
        return 0;
    for (int t = 0; t < h->numTags; t++) {
        MDRTag tag;
        memcpy(&tag, c->file + h->ofsTags + 36 * (int64_t)t, sizeof(tag));
        // R_MDRFrameTag uses this index unchecked, just as skinning does with the weights.
        if (tag.boneIndex < 0 || tag.boneIndex >= h->numBones) {
            c->broken = true;
            return 0;
        }
        tag.name[31] = '\0';
        Write(c, tagsAt + 36 * (int64_t)t, &tag, sizeof(tag));
    }
    outHeader.ofsEnd = (int32_t)c->outUsed;
    Write(c, headerAt, &outHeader, sizeof(outHeader));
    return 1;
}

}  // namespace

// [SECTION] loading

void MDR_DecompressBone(float matrix[3][4], const uint16_t values[12]) {
    // Values are stored with a bias of 32768. The first three are the translation in steps of
    // 1/64, so 32832 becomes 64 / 64 = 1.0. The other nine are the rotation, row by row, where
    // 65534 becomes 1.0 and 2 becomes -1.0.
    const float rotationScale = 1.0f / 32766.0f;
    for (int i = 0; i < 3; i++)
        matrix[i][3] = ((int)values[i] - 32768) / 64.0f;
    for (int r = 0; r < 3; r++)
        for (int col = 0; col < 3; col++)
            matrix[r][col] = ((int)values[3 + 3 * r + col] - 32768) * rotationScale;
}

// Returns the model index, or 0 on failure. The model record is changed only after the measuring
// pass has accepted the file, and the result keeps no pointer into buffer, so the caller can free
// it.
int R_LoadMDR(ModelRecord *model, void *buffer, int length, const char *name) {
    const byte *file = (const byte *)buffer;
    MDRHeader h;
    if (length < (int)sizeof(MDRHeader) || memcmp(file, "RDM5", 4))
        return 0;
    memcpy(&h, file, sizeof(h));
    if (h.version != MDR_VERSION) {
        ri.Print(PRINT_WARNING, "R_LoadMDR: %s has wrong version (%i should be %i)\n", name, h.version, MDR_VERSION);
        return 0;
    }
    if (h.ofsEnd > length) {
        ri.Print(PRINT_WARNING, "R_LoadMDR: Header of %s is broken. Wrong filesize declared!\n", name);
        return 0;
    }
    if (h.numFrames < 1) {
        ri.Print(PRINT_WARNING, "R_LoadMDR: %s has no frames\n", name);
        return 0;
    }
    // Upper bound for the converted size. Compressed frames grow by 16 bytes plus 24 per bone: 10
    // frames of 50 bones add 10 * (16 + 1200) = 12160 bytes. The ceiling tested below keeps block
    // offsets within the int32_t fields they are stored in.
    int64_t blockSize = h.ofsEnd;
    if (h.ofsFrames < 0)
        blockSize += (int64_t)h.numFrames * (16 + 24 * (int64_t)h.numBones);
    // More bones than the skinning buffer holds are refused.
    if (h.numBones < 0 || h.numBones > MDR_MAX_BONES || h.ofsFrames == INT32_MIN || h.numLods < 0 ||
        blockSize < (int64_t)sizeof(MDRHeader) + (int64_t)h.numFrames * (MDR_FRAME_HEADER + 48 * (int64_t)h.numBones) ||
        blockSize > 0x7FFFFFF0) {
        ri.Print(PRINT_WARNING, "R_LoadMDR: %s has broken structure.\n", name);
        return 0;
    }
    h.name[63] = '\0';
    // The records are laid out once without writing (every check), then written.
    MDRConvert c = {file, h.ofsEnd, nullptr, blockSize, 0, false};
    if (!R_ConvertMDR(&c, &h, name)) {
        if (c.broken)
            ri.Print(PRINT_WARNING, "R_LoadMDR: %s has broken structure.\n", name);
        return 0;
    }
    // Allocated only after measuring succeeded, and at the measured size rather than the larger
    // estimate.
    byte *block = (byte *)ri.Hunk_Alloc((int)c.outUsed, HUNK_PREFER_LOW);
    // outUsed restarts at 0, and the measured size becomes the limit for the second pass.
    c = {file, h.ofsEnd, block, c.outUsed, 0, false};
    R_ConvertMDR(&c, &h, name);
    model->type = MODEL_MDR;
    model->modelData = block;
    model->numLods = h.numLods;
    model->dataSize += (int32_t)c.outUsed;
    return model->index;
}

int R_RegisterMDR(const char *name, ModelRecord *model) {
    void *buffer;
    int length = R_ReadModelFile(name, &buffer);
    if (length < 0)
        return 0;
    // The returned index doubles as the success flag, so the record must have a nonzero index.
    int ok = R_LoadMDR(model, buffer, length, name);
    // Freed before the result is tested, so both outcomes release the file.
    R_FreeModelFile(buffer);
    if (!ok) {
        ri.Print(PRINT_WARNING, "R_RegisterMDR: couldn't load mdr file %s\n", name);
        model->type = MODEL_BAD;
        return 0;
    }
    return model->index;
}

// [SECTION] scene and skinning

void R_MDRAddAnimSurfaces(SceneEntity *ent) {
    ModelRecord *model = tr_view.currentModel;
    const MDRHeader *h = (const MDRHeader *)model->modelData;
    // Such an entity is the viewer's own body, shown only in portal views. The flag goes on to the
    // surface queue, and lighting is skipped for it unless cg_shadows is above 1.
    bool personal = (ent->e.renderFlags & RF_THIRD_PERSON) && !tr_view.viewParms.isPortal;
    // Has to come before MDR_Frame, which gets the entity's frame numbers with no other check
    // here.
    R_CheckModelFrames(ent, h->numFrames, "R_MDRAddAnimSurfaces", model->name);
    const MDRFrame *nf = MDR_Frame(h, ent->e.frame), *of = MDR_Frame(h, ent->e.oldFrame);
    if (R_CullFramePair(ent, nf->localOrigin, nf->radius, of->localOrigin, of->radius, nf->bounds, of->bounds,
                        ent->e.frame == ent->e.oldFrame) == CULL_OUT)
        return;
    int lodIndex = R_ChooseModelLod(ent);
    if (h->numLods <= 0)
        return;
    if (lodIndex > h->numLods - 1)
        lodIndex = h->numLods - 1;
    const MDRLod *lod = (const MDRLod *)((const byte *)h + h->ofsLods);
    // LODs differ in size, so the wanted one is reached by following ofsEnd from the first.
    for (int i = 0; i < lodIndex; i++)
        lod = (const MDRLod *)((const byte *)lod + lod->ofsEnd);
    if (!personal || cg_shadows->integer > 1)
        R_LightEntity(&tr_refdef, ent);
    int fogNum = 0;
    // Fog is looked up only when the scene has a world; otherwise it stays 0. The box is a cube
    // around the current frame: origin 100, local origin 4 and radius 20 give 84 to 124 on that
    // axis.
    if (!(tr_refdef.flags & RDF_NOWORLDMODEL)) {
        float mins[3], maxs[3];
        for (int i = 0; i < 3; i++) {
            float centre = ent->e.origin[i] + nf->localOrigin[i];
            mins[i] = centre - nf->radius;
            maxs[i] = centre + nf->radius;
        }
        fogNum = R_FogForBox(mins, maxs, 1);
    }
    MDRSurface *surf = (MDRSurface *)((byte *)lod + lod->ofsSurfaces);
    for (int s = 0; s < lod->numSurfaces; s++) {
        Shader *shader;
        // The entity's own shader wins over its skin, and the skin over the shader found at load
        // time. Without a usable index, handle 0 is taken.
        if (ent->e.shaderHandle)
            shader = R_GetShaderByHandle(ent->e.shaderHandle);
        else if (!(shader = R_ModelSkinShader(ent, surf->name, false)))
            shader = R_GetShaderByHandle(surf->shaderIndex > 0 ? surf->shaderIndex : 0);
        R_QueueModelSurface(&surf->ident, shader, fogNum, ent, personal);
        surf = (MDRSurface *)((byte *)surf + surf->ofsEnd);
    }
}

// The output arrays need room for surface->numVerts entries. Only the first three components of
// xyz and normal are written.
void R_SkinMDRVertexes(const MDRSurface *surface, const MDRHeader *header, int frame, int oldFrame, float backLerp,
                       float (*xyz)[4], float (*normal)[4], float (*st)[2]) {
    // Wrapped before the comparison below, because different numbers can mean the same frame: with
    // 10 frames, 12 and 2 are equal and need no blending.
    frame = R_PositiveModulo(frame, header->numFrames);
    oldFrame = R_PositiveModulo(oldFrame, header->numFrames);
    float frontLerp = 1;
    if (frame == oldFrame)
        backLerp = 0;
    else
        frontLerp = 1 - backLerp;
    const MDRFrame *nf = MDR_Frame(header, frame), *of = MDR_Frame(header, oldFrame);
    // Shared by all calls, so two of them must not run at once. The bone limit in R_LoadMDR
    // guarantees that the matrices fit.
    static float lerped[MDR_MAX_BONES][3][4];
    const float(*bones)[3][4] = nf->bones;
    // A backLerp of 0.25 mixes 0.75 of the new frame with 0.25 of the old. At 0 the frame's
    // matrices are used directly, without a copy.
    if (backLerp != 0) {
        for (int b = 0; b < header->numBones; b++)
            for (int r = 0; r < 3; r++)
                for (int col = 0; col < 4; col++)
                    lerped[b][r][col] = nf->bones[b][r][col] * frontLerp + of->bones[b][r][col] * backLerp;
        bones = lerped;
    }
    const MDRVertex *v = (const MDRVertex *)((const byte *)surface + surface->ofsVerts);
    for (int j = 0; j < surface->numVerts; j++) {
        float p[3] = {0, 0, 0}, n[3] = {0, 0, 0};
        // Each weight holds the vertex position relative to its own bone, and the results are
        // summed: x values of 10 and 14 at weight 0.5 each give 12. Normals skip the translation
        // column and are not rescaled afterwards. A vertex without weights ends up at 0, 0, 0.
        for (int k = 0; k < v->numWeights; k++) {
            const MDRWeight *w = &v->weights[k];
            const float(*m)[4] = bones[w->boneIndex];
            for (int r = 0; r < 3; r++) {
                p[r] += w->boneWeight * (m[r][0] * w->offset[0] + m[r][1] * w->offset[1] + m[r][2] * w->offset[2] + m[r][3]);
                n[r] += w->boneWeight * (m[r][0] * v->normal[0] + m[r][1] * v->normal[1] + m[r][2] * v->normal[2]);
            }
        }
        for (int r = 0; r < 3; r++) {
            xyz[j][r] = p[r];
            normal[j][r] = n[r];
        }
        st[j][0] = v->texCoords[0];
        st[j][1] = v->texCoords[1];
        // The next vertex starts right after the last weight, matching the packed layout
        // R_ConvertMDR writes.
        v = (const MDRVertex *)&v->weights[v->numWeights];
    }
}

MD3Tag *R_MDRFrameTag(const MDRHeader *data, int frame, const char *name, MD3Tag *out) {
    // Frames are clamped here, not wrapped as in skinning: with 10 frames, 12 gives 9.
    if (frame >= data->numFrames)
        frame = data->numFrames - 1;
    if (frame < 0)
        frame = 0;
    const MDRTag *tag = (const MDRTag *)((const byte *)data + data->ofsTags);
    for (int i = 0; i < data->numTags; i++, tag++) {
        // The comparison is case sensitive and the first match wins. If none matches, out is left
        // unwritten and null is returned.
        if (strcmp(tag->name, name))
            continue;
        const float(*m)[4] = MDR_Frame(data, frame)->bones[tag->boneIndex];
        Y_strncpyz(out->name, tag->name, sizeof(out->name));
        // The fourth matrix column is the origin, and each of the first three becomes one axis
        // vector, so the rotation is stored transposed.
        for (int r = 0; r < 3; r++) {
            out->origin[r] = m[r][3];
            for (int col = 0; col < 3; col++)
                out->axis[col][r] = m[r][col];
        }
        return out;
    }
    return nullptr;
}
