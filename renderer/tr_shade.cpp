// The tessellator and stage iteration: batches begin with a shader and a fog
// index, surfaces append to them, and ending a batch draws it through its
// shader's stage iterator (with the dynamic-light and fog passes), by the
// element path `r_primitives` picks.
//
// [SECTION] batches: RB_BeginBatch RB_CheckOverflow RB_EndSurface
// [SECTION] drawing elements and binding bundles
// [SECTION] iterators: generic, vertex-lit, lightmapped multitexture
// [SECTION] dynamic lights and fog
#include "renderer/tr_local.h"

// Gathers triangles in this one global batch and draws them through GL. RB_BeginBatch resets it
// for a shader and fog index, surfaces append vertices and indexes, and RB_EndSurface hands the
// result to the light pass, the world buffer or the shader's stage iterator. An iterator points GL
// at the arrays in tess, binds textures and calls RB_DrawElements, then lets RB_Passes add
// projected lights and fog. The fog pass overwrites the batch's colors and texture coordinates, so
// it has to come last.
Tessellator tess;

// [SECTION] batches

void RB_BeginBatch(Shader *shader, int fogIndex) {
    // From here on the batch uses the remap target's stages, sort and flags; the shader that was
    // asked for is not kept.
    Shader *sh = shader->remapTarget ? shader->remapTarget : shader;
    // The flag is only raised here, never cleared, so a change noted earlier survives a batch that
    // keeps the same fog.
    if (fogIndex != tess.fogIndex)
        tess.programStateChanged = 1;
    tess.fogIndex = fogIndex;
    tess.numIndexes = tess.numVertexes = 0;
    tess.shader = sh;
    // Depends on tess.lightPass, which must therefore be set before the batch begins.
    tess.allowWorldBuffer = !tess.lightPass && sh->inWorldBuffer;
    tess.dlightMask = 0;
    tess.stages = sh->stages;
    tess.stageCount = sh->numStages;
    tess.worldBufferBatch = 0;
    // Shader time counts from the remap offset and stops at clampTime, where zero means no limit.
    // At floatTime 12.5 with an offset of 10 the batch time is 2.5, and a clampTime of 2 holds it
    // at 2.
    tess.batchTime = backEnd.floatTime - sh->remapTimeOffset;
    if (sh->clampTime && tess.batchTime >= sh->clampTime)
        tess.batchTime = sh->clampTime;
}

void RB_BeginSurface(Shader *shader, int fogIndex) { RB_BeginBatch(shader, fogIndex); }

// To be called before appending, with the amounts about to be added. If they do not fit, the
// current batch is drawn and a new one starts with the same shader and fog index, so pointers or
// base indexes taken from tess earlier are out of date afterwards.
void RB_CheckOverflow(int vertexes, int indexes) {
    if (tess.numVertexes + vertexes < SHADER_MAX_VERTEXES && tess.numIndexes + indexes < SHADER_MAX_INDEXES)
        return;
    RB_EndSurface();
    // A surface that cannot fit even in an empty batch is an error, since flushing again would not
    // help. The limit itself is already too many, as in the test above.
    if (vertexes >= SHADER_MAX_VERTEXES)
        ri.Error(ERROR_DROP, "RB_CheckOverflow: verts > MAX (%d > %d)", vertexes, SHADER_MAX_VERTEXES);
    if (indexes >= SHADER_MAX_INDEXES)
        ri.Error(ERROR_DROP, "RB_CheckOverflow: indices > MAX (%d > %d)", indexes, SHADER_MAX_INDEXES);
    RB_BeginBatch(tess.shader, tess.fogIndex);
}

namespace {

void RB_ShowTris(void) {
    GL_Bind(tr_whiteImage);
    yglColor3f(1, 1, 1);
    GL_State(GLS_DEPTHMASK_TRUE | GLS_POLYMODE_LINE);
    // Squeezing the depth range to the nearest value makes the lines show through walls. It has to
    // be restored below, or later surfaces would be drawn in front of everything too.
    yglDepthRange(0, 0);
    // With the color array off, the constant white set above applies. The iterators enable the
    // arrays they need again.
    yglDisableClientState(GL_COLOR_ARRAY);
    yglDisableClientState(GL_TEXTURE_COORD_ARRAY);
    yglVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    if (yglLockArraysEXT)
        yglLockArraysEXT(0, tess.numVertexes);
    RB_DrawElements(tess.numIndexes, tess.indexes);
    if (yglUnlockArraysEXT)
        yglUnlockArraysEXT();
    yglDepthRange(0, 1);
}

void RB_ShowNormals(void) {
    GL_Bind(tr_whiteImage);
    yglColor3f(1, 1, 1);
    yglDepthRange(0, 0);
    GL_State(GLS_DEPTHMASK_TRUE | GLS_POLYMODE_LINE);
    yglBegin(GL_LINES);
    for (int i = 0; i < tess.numVertexes; i++) {
        const float *p = tess.xyz[i], *n = tess.normal[i];
        yglVertex3fv(p);
        // Each line is two units long when the normal has unit length.
        yglVertex3f(p[0] + 2 * n[0], p[1] + 2 * n[1], p[2] + 2 * n[2]);
    }
    yglEnd();
    yglDepthRange(0, 1);
}

}  // namespace

// Draws the batch and empties it. Each normal exit zeroes both counts, so calling it twice draws
// once, but tess.shader and tess.fogIndex stay set because RB_CheckOverflow restarts the batch
// from them.
void RB_EndSurface(void) {
    // The test also applies to world-buffer batches, so their queued items have to show up in
    // numIndexes or nothing is drawn.
    if (!tess.numIndexes || !tess.shader) {
        tess.numIndexes = tess.numVertexes = 0;
        return;
    }
    if (tess.numIndexes > SHADER_MAX_INDEXES)
        ri.Error(ERROR_DROP, "RB_EndSurface() - SHADER_MAX_INDEXES hit");
    if (tess.numVertexes > SHADER_MAX_VERTEXES)
        ri.Error(ERROR_DROP, "RB_EndSurface() - SHADER_MAX_VERTEXES hit");
    if (tess.shader == tr_shaders.shadowShader) {
        RB_DrawShadowVolumes();
        tess.numIndexes = tess.numVertexes = 0;
        return;
    }
    // A debugging aid: with r_debugSort at 3, shaders with a sort above 3 are discarded until
    // backEnd.doneSurfaces is set.
    if (r_debugSort->integer && r_debugSort->integer < tess.shader->sort && !backEnd.doneSurfaces) {
        tess.numIndexes = tess.numVertexes = 0;
        return;
    }
    if (tess.lightPass) {
        backEnd.pc.dlightVertexes += tess.numVertexes;
        backEnd.pc.dlightIndexes += tess.numIndexes;
    } else {
        backEnd.pc.shaders++;
        backEnd.pc.vertexes += tess.numVertexes;
        backEnd.pc.indexes += tess.numIndexes;
    }
    // Counts the indexes once per stage, as an estimate of what is really submitted: 300 indexes
    // through 2 stages add 600.
    backEnd.pc.totalIndexes += tess.numIndexes * tess.stageCount;

    // A world-buffer batch holds queued items, not geometry.
    bool worldBuffer = tess.worldBufferBatch != 0;
    // A light pass replaces the normal stages and skips the debug overlays.
    if (tess.lightPass) {
        RB_LightPass();
        tess.numIndexes = tess.numVertexes = 0;
        return;
    }
    if (worldBuffer)
        R_DrawWorldBufferBatch();
    else
        tess.shader->stageIterator();

    if (r_showtris->integer && !worldBuffer) {
        // The overlay changes GL state behind the programs' back, so the next user of that state
        // is told to set it up again.
        tess.programStateChanged = 1;
        RB_ShowTris();
    }
    if (r_shownormals->integer && !worldBuffer)
        RB_ShowNormals();
    tess.numIndexes = tess.numVertexes = 0;
}

// [SECTION] drawing elements and binding bundles

namespace {

// Joins consecutive triangles into strips where their indexes allow it and starts a new strip
// where they don't. A count above zero must be at least 3, because the first triangle is read
// without a further check.
void R_ArrayElementStrips(int numIndexes, const uint32_t *indexes, bool immediate) {
    if (numIndexes <= 0)
        return;
    auto emit = [immediate](uint32_t i) {
        if (!immediate) {
            yglArrayElement((GLint)i);
            return;
        }
        yglColor4ubv(tess.colors[i]);
        if (glState.currentUnit != 0 && yglMultiTexCoord2fARB) {
            yglMultiTexCoord2fARB(GL_TEXTURE0_ARB, tess.stageTexCoords[0][i][0], tess.stageTexCoords[0][i][1]);
            yglMultiTexCoord2fARB(GL_TEXTURE0_ARB + 1, tess.stageTexCoords[1][i][0], tess.stageTexCoords[1][i][1]);
        } else {
            yglTexCoord2fv(tess.stageTexCoords[0][i]);
        }
        yglVertex3fv(tess.xyz[i]);
    };
    yglBegin(GL_TRIANGLE_STRIP);
    emit(indexes[0]);
    emit(indexes[1]);
    emit(indexes[2]);
    uint32_t p0 = indexes[0], p1 = indexes[1], p2 = indexes[2];
    bool odd = false;
    for (int i = 3; i + 2 < numIndexes; i += 3) {
        uint32_t a = indexes[i], b = indexes[i + 1], c = indexes[i + 2];
        // In a strip, every second triangle has its winding reversed, so the shared edge is tested
        // differently for odd and even positions. Triangles 0 1 2, 2 1 3 and 2 3 4 become the
        // single strip 0 1 2 3 4: the second matches a == p2 and b == p1, the third b == p2 and a
        // == p0.
        if (!odd && a == p2 && b == p1) {
            emit(c);
            odd = true;
        } else if (odd && b == p2 && a == p0) {
            emit(c);
            odd = false;
        } else {
            yglEnd();
            yglBegin(GL_TRIANGLE_STRIP);
            emit(a);
            emit(b);
            emit(c);
            // The restarted strip begins with an even triangle again, whatever the previous one
            // ended on.
            odd = false;
        }
        p0 = a;
        p1 = b;
        p2 = c;
    }
    yglEnd();
}

}  // namespace

// Modes 0 and 2 use one indexed draw when array locking exists and fall back to strips otherwise.
// Mode 1 forces strips, mode 3 sends the vertices one by one, and other values draw nothing, which
// leaves the remaining work of a batch in place without its triangles.
void RB_DrawElements(int numIndexes, const uint32_t *indexes) {
    switch (r_primitives->integer) {
    case 0:
    case 2:
        if (yglLockArraysEXT)
            yglDrawElements(GL_TRIANGLES, numIndexes, GL_UNSIGNED_INT, indexes);
        else
            R_ArrayElementStrips(numIndexes, indexes, false);
        break;
    case 1: R_ArrayElementStrips(numIndexes, indexes, false); break;
    case 3: R_ArrayElementStrips(numIndexes, indexes, true); break;
    default: break;
    }
}

void RB_BindBundleImage(const StageTexture *bundle) {
    if (bundle->usesCinematic) {
        // The video is advanced and its frame uploaded before the bind, so the stage shows the
        // current picture. Either callback may be absent; the bind still happens.
        if (ri.CIN_AdvanceVideo)
            ri.CIN_AdvanceVideo(bundle->cinematicHandle);
        if (ri.CIN_UploadVideoFrame)
            ri.CIN_UploadVideoFrame(bundle->cinematicHandle);
        GL_Bind(bundle->images[0]);
        return;
    }
    // The screen copy exists only for the frame's first scene.
    GLuint screen = bundle->screenMapped && tr_shading.frameSceneNum == 1 ? R_ScreenMapTexture() : 0;
    if (screen) {
        // The screen copy is a bare GL texture name, so the record of what each unit has bound is
        // kept by hand here. A stale record would make this test skip a bind that is needed.
        if (glState.currentTextures[glState.currentUnit] != (int)screen) {
            glState.currentTextures[glState.currentUnit] = (int)screen;
            yglBindTexture(GL_TEXTURE_2D, screen);
        }
        return;
    }
    if (bundle->animFrameCount > 1) {
        // A batch time of 2.6 at 4 frames per second gives 10.4, cut to frame 10, and with 8
        // images that wraps to image 2. A negative time is held at frame 0 because the remainder
        // would otherwise be a negative index.
        int64_t frame = (int64_t)(tess.batchTime * bundle->animFrameRate);
        if (frame < 0)
            frame = 0;
        GL_Bind(bundle->images[frame % bundle->animFrameCount]);
        return;
    }
    GL_Bind(bundle->images[0]);
}

// [SECTION] iterators

namespace {

void RB_LockArrays(void) {
    if (yglLockArraysEXT)
        yglLockArraysEXT(0, tess.numVertexes);
}

void RB_UnlockArrays(void) {
    if (yglUnlockArraysEXT)
        yglUnlockArraysEXT();
}

// Draws the same triangles a second time with depth writes turned on, for stages that ask for it.
// It relies on the arrays and textures the caller has just used still being bound.
void RB_DepthFragment(const ShaderStage *stage) {
    if (!stage->depthFragment)
        return;
    GL_State(stage->drawState | GLS_DEPTHMASK_TRUE);
    // The program writes depth only where the texture is nearly opaque.
    bool program = tr_shaders.arbProgramsInUse && R_ProgramsAvailable();
    if (program)
        R_BindPrograms(-1, PROGRAM_DEPTH_FILL_FP);
    RB_DrawElements(tess.numIndexes, tess.indexes);
    if (program)
        R_UnbindPrograms();
}

bool RB_DlightsApply(bool checkSurface) {
    const Shader *sh = tess.shader;
    // Lights are projected only in mode 0 and onto shaders sorted no later than opaque: the light
    // pass compares depth for equality, so the surface must already have written its depth.
    if (r_dlightMode->integer != 0 || !tess.dlightMask || sh->sort > SS_OPAQUE)
        return false;
    return !checkSurface || !(sh->surfaceFlags & (SURF_SKY | SURF_NODLIGHT));
}

void RB_Passes(bool checkSurface) {
    if (RB_DlightsApply(checkSurface))
        RB_ProjectDynamicLights();
    if (tess.fogIndex && tess.shader->fogPass && tr_shading.fog)
        RB_DrawFogPass();
}

}  // namespace

void RB_IterateGeneric(void) {
    const Shader *sh = tess.shader;
    // Deforming comes first, because the positions must be final before the arrays are locked.
    R_DeformGeometry();
    GL_SetCulling(sh->cullKind);
    // The offset stays on until after RB_Passes. Light and fog passes that test for equal depth
    // would miss the surface if they were drawn without it.
    if (sh->polygonOffset) {
        yglEnable(GL_POLYGON_OFFSET_FILL);
        yglPolygonOffset(r_offsetfactor->value, r_offsetunits->value);
    }
    // With several passes the colors and texture coordinates are rewritten between draws, so those
    // arrays are kept out of the lock and enabled again after it. Only the positions stay constant
    // throughout.
    bool once = tess.stageCount == 1 && !sh->unit1Env;
    if (once) {
        yglEnableClientState(GL_COLOR_ARRAY);
        yglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.colors);
        yglEnableClientState(GL_TEXTURE_COORD_ARRAY);
        yglTexCoordPointer(2, GL_FLOAT, 0, tess.stageTexCoords[0]);
    } else {
        yglDisableClientState(GL_COLOR_ARRAY);
        yglDisableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    yglVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    RB_LockArrays();
    if (!once) {
        yglEnableClientState(GL_COLOR_ARRAY);
        yglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    }
    for (int i = 0; i < tess.stageCount && i < MAX_SHADER_STAGES; i++) {
        const ShaderStage *stage = tess.stages[i];
        if (!stage)
            break;
        R_ComputeStageColors(stage);
        R_ComputeStageTexCoords(stage);
        if (!once)
            yglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.colors);
        // A second bundle means both textures are combined in one draw, with unit 1 applying
        // unit1Env to the result of unit 0.
        if (stage->bundles[1].images[0]) {
            GL_State(stage->drawState);
            if (tr_shading.isPortalView)
                yglPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
            GL_SelectTexture(0);
            yglTexCoordPointer(2, GL_FLOAT, 0, tess.stageTexCoords[0]);
            RB_BindBundleImage(&stage->bundles[0]);
            GL_SelectTexture(1);
            yglEnable(GL_TEXTURE_2D);
            yglEnableClientState(GL_TEXTURE_COORD_ARRAY);
            // With r_lightmap set, unit 1 replaces the color from unit 0, so the lightmap appears
            // alone.
            GL_TexEnv(r_lightmap->integer ? (int)GL_REPLACE : stage->unit1Env);
            yglTexCoordPointer(2, GL_FLOAT, 0, tess.stageTexCoords[1]);
            RB_BindBundleImage(&stage->bundles[1]);
            RB_DrawElements(tess.numIndexes, tess.indexes);
            // Unit 1 is switched off before unit 0 is selected again; otherwise the next
            // single-texture stage would still be combined with this one's second image.
            yglDisableClientState(GL_TEXTURE_COORD_ARRAY);
            yglDisable(GL_TEXTURE_2D);
            GL_SelectTexture(0);
        } else {
            if (!once)
                yglTexCoordPointer(2, GL_FLOAT, 0, tess.stageTexCoords[0]);
            RB_BindBundleImage(&stage->bundles[0]);
            GL_State(stage->drawState);
            RB_DrawElements(tess.numIndexes, tess.indexes);
            RB_DepthFragment(stage);
        }
        // In the lightmap view, later stages would cover the lightmap just drawn.
        if (r_lightmap->integer && (stage->bundles[0].lightmapped || stage->bundles[1].lightmapped))
            break;
    }
    RB_Passes(true);
    RB_UnlockArrays();
    if (sh->polygonOffset)
        yglDisable(GL_POLYGON_OFFSET_FILL);
}

// Short path that draws stage 0 alone, with colors from the diffuse lighting. It does no deforming
// and computes no stage coordinates, and it uses the stage without a null check, so it suits only
// shaders that have one.
void RB_IterateVertexLit(void) {
    const ShaderStage *stage = tess.stages[0];
    R_DiffuseLightingColors(tess.colors);
    GL_SetCulling(tess.shader->cullKind);
    yglEnableClientState(GL_COLOR_ARRAY);
    yglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.colors);
    yglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    // The 16-byte stride steps over two coordinate pairs per vertex. This path uses the first
    // pair; the lightmapped one below also uses the second.
    yglTexCoordPointer(2, GL_FLOAT, 16, tess.texCoords[0][0]);
    yglVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    RB_LockArrays();
    RB_BindBundleImage(&stage->bundles[0]);
    GL_State(stage->drawState);
    RB_DrawElements(tess.numIndexes, tess.indexes);
    RB_DepthFragment(stage);
    RB_Passes(false);
    RB_UnlockArrays();
}

// Draws the base texture and the lightmap in a single pass, taking both coordinate sets straight
// from the vertices.
void RB_IterateLightmappedMultitexture(void) {
    const ShaderStage *stage = tess.stages[0];
    GL_SetCulling(tess.shader->cullKind);
    GL_State(GLS_DEPTHMASK_TRUE);
    yglVertexPointer(3, GL_FLOAT, 16, tess.xyz);
    yglEnableClientState(GL_COLOR_ARRAY);
    yglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.white255);
    GL_SelectTexture(0);
    yglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    RB_BindBundleImage(&stage->bundles[0]);
    yglTexCoordPointer(2, GL_FLOAT, 16, tess.texCoords[0][0]);
    GL_SelectTexture(1);
    yglEnable(GL_TEXTURE_2D);
    GL_TexEnv(r_lightmap->integer ? GL_REPLACE : GL_MODULATE);
    RB_BindBundleImage(&stage->bundles[1]);
    yglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    yglTexCoordPointer(2, GL_FLOAT, 16, tess.texCoords[0][1]);
    RB_LockArrays();
    RB_DrawElements(tess.numIndexes, tess.indexes);
    RB_DepthFragment(stage);
    // The light and fog passes set up one texture each, so unit 1 has to be off and unit 0
    // selected before they run.
    yglDisable(GL_TEXTURE_2D);
    yglDisableClientState(GL_TEXTURE_COORD_ARRAY);
    GL_SelectTexture(0);
    RB_Passes(false);
    RB_UnlockArrays();
}

// [SECTION] dynamic lights and fog

void RB_ProjectDynamicLights(void) {
    // These scratch arrays are static because of their size. They are refilled for each light, so
    // the function must not be entered again while it runs.
    static float texCoords[SHADER_MAX_VERTEXES][2];
    static float colors[SHADER_MAX_VERTEXES][4];
    static byte clipBits[SHADER_MAX_VERTEXES];
    static uint32_t kept[SHADER_MAX_INDEXES];
    // The limit of 32 matches the number of bits in the light mask.
    for (int l = 0; l < tr_shading.numDlights && l < 32; l++) {
        if (!(tess.dlightMask & (1u << l)))
            continue;
        const auto &light = tr_shading.dlights[l];
        float invRadius = 1.0f / light.radius;
        for (int i = 0; i < tess.numVertexes; i++) {
            float d[3] = {light.origin[0] - tess.xyz[i][0], light.origin[1] - tess.xyz[i][1],
                          light.origin[2] - tess.xyz[i][2]};
            // The light image spans one radius in x and y, centred on the light. With radius 200,
            // a vertex at x + 50 has d = -50 and coordinate 0.5 - 0.25 = 0.25.
            texCoords[i][0] = 0.5f + d[0] * invRadius;
            texCoords[i][1] = 0.5f + d[1] * invRadius;
            const float *n = tess.normal[i];
            if (!r_dlightBacks->integer && d[0] * n[0] + d[1] * n[1] + d[2] * n[2] < 0) {
                // A vertex facing away gets all six bits, so it never saves a triangle by itself:
                // the other two corners decide. Bits 63, 1 and 5 share bit 1 and are dropped; 63,
                // 1 and 8 share none and are kept.
                clipBits[i] = 63;
                colors[i][0] = colors[i][1] = colors[i][2] = 0;
                colors[i][3] = 1;
                continue;
            }
            int bits = 0;
            float modulate;
            if (d[0] * invRadius < -0.5f)
                bits |= 1;
            else if (d[0] * invRadius > 0.5f)
                bits |= 2;
            if (d[1] * invRadius < -0.5f)
                bits |= 4;
            else if (d[1] * invRadius > 0.5f)
                bits |= 8;
            if (d[2] > light.radius) {
                bits |= 0x10;
                modulate = 0;
            } else if (d[2] < -light.radius) {
                bits |= 0x20;
                modulate = 0;
            } else {
                float z = d[2] < 0 ? -d[2] : d[2];
                // Height has no texture axis, so it dims the color instead: full strength up to
                // half the radius, then a straight fall to zero. With radius 200 and a height
                // difference of 150, the factor is 50 * 2 / 200 = 0.5.
                modulate = z < light.radius * 0.5f ? 1.0f : (light.radius - z) * 2 * invRadius;
            }
            clipBits[i] = (byte)bits;
            colors[i][0] = light.color[0] * modulate;
            colors[i][1] = light.color[1] * modulate;
            colors[i][2] = light.color[2] * modulate;
            colors[i][3] = 1;
        }
        backEnd.pc.dlightVertexes += tess.numVertexes;
        int numKept = 0;
        for (int i = 0; i + 2 < tess.numIndexes; i += 3) {
            uint32_t a = tess.indexes[i], b = tess.indexes[i + 1], c = tess.indexes[i + 2];
            // A shared bit means the three corners lie beyond the same side of the light, so the
            // triangle cannot be lit. Corners outside different sides may still span it and are
            // kept.
            if (clipBits[a] & clipBits[b] & clipBits[c])
                continue;
            kept[numKept++] = a;
            kept[numKept++] = b;
            kept[numKept++] = c;
        }
        if (!numKept)
            continue;
        yglEnableClientState(GL_TEXTURE_COORD_ARRAY);
        yglTexCoordPointer(2, GL_FLOAT, 0, texCoords);
        yglEnableClientState(GL_COLOR_ARRAY);
        yglColorPointer(4, GL_FLOAT, 0, colors);
        GL_Bind(tr_dlightImage);
        // An additive light adds its color directly; otherwise it is multiplied by the color
        // already on screen, so dark surfaces stay dark. The equal depth test limits it to pixels
        // this surface owns.
        GL_State(light.additive ? (GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE | GLS_DEPTHFUNC_EQUAL)
                                : (GLS_SRCBLEND_DST_COLOR | GLS_DSTBLEND_ONE | GLS_DEPTHFUNC_EQUAL));
        RB_DrawElements(numKept, kept);
        backEnd.pc.totalIndexes += numKept;
        backEnd.pc.dlightIndexes += numKept;
    }
}

// Blends the fog color over the finished surface. It reuses tess.colors and the first stage
// coordinates as its own storage, destroying what the stages left there. RB_Passes calls it only
// when tr_shading.fog is set.
void RB_DrawFogPass(void) {
    const ShaderFog *fog = tr_shading.fog;
    yglEnableClientState(GL_COLOR_ARRAY);
    yglColorPointer(4, GL_UNSIGNED_BYTE, 0, tess.colors);
    yglEnableClientState(GL_TEXTURE_COORD_ARRAY);
    yglTexCoordPointer(2, GL_FLOAT, 0, tess.stageTexCoords[0]);
    for (int i = 0; i < tess.numVertexes; i++)
        memcpy(tess.colors[i], fog->colorInt, 4);
    R_FogTexCoords(tess.stageTexCoords[0]);
    GL_Bind(tr_fogImage);
    uint32_t state = GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA;
    // With FP_EQUAL, fog lands only on pixels whose depth this surface wrote, so the gaps of a
    // surface with holes stay clear.
    if (tess.shader->fogPass == FP_EQUAL)
        state |= GLS_DEPTHFUNC_EQUAL;
    GL_State(state);
    RB_DrawElements(tess.numIndexes, tess.indexes);
}
