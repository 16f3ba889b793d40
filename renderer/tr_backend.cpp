// The back end: the GL state cache every drawing path goes through, the command
// loop over the render command list, the 2D projection, raw cinematic frames and
// the image viewer. Views of a 3D scene are drawn by the scene code.
//
// [SECTION] state: GL_SelectTexture GL_Bind GL_BindTexNum GL_TexEnv GL_State GL_SetCulling
// [SECTION] commands: RB_Enter2D RB_RunCommandList
// [SECTION] raw frames: RE_UploadCinematicFrame Draw_StretchRaw RB_DrawImageViewer
#include "renderer/tr_local.h"
#include "renderer/tr_model.h"

#include <stdio.h>

// Mirrors what GL has been told, so the functions below can skip calls that change nothing. Code
// that sets the same state directly in GL must bring this copy up to date, or a later call will be
// skipped wrongly.
GLStateCache glState;
BackEndState backEnd;

// [SECTION] state

void GL_SelectTexture(int unit) {
    if (unit == glState.currentUnit)
        return;
    // Without the unit-selection entry point only unit 0 exists, whatever the
    // driver reports as the unit count.
    if (unit < 0 || unit >= glConfig.numTextureUnits || unit >= MAX_TEXTURE_UNITS || !yglActiveTextureARB)
        ri.Error(ERROR_DROP, "GL_SelectTexture: unit = %i", unit);
    // Server and client units move together, so texture binds and texture coordinate pointers
    // refer to the same unit.
    yglActiveTextureARB(GL_TEXTURE0_ARB + unit);
    yglClientActiveTextureARB(GL_TEXTURE0_ARB + unit);
    glState.currentUnit = unit;
}

// With r_nobind set, every texture is replaced by the dynamic-light image once that exists.
static uint32_t GL_SubstituteNoBind(uint32_t texnum) {
    if (r_nobind->integer && tr_dlightImage)
        return tr_dlightImage->textureName;
    return texnum;
}

void GL_Bind(ImageRecord *image) {
    if (!image) {
        ri.Print(PRINT_WARNING, "GL_Bind: NULL image\n");
        image = tr_defaultImage;
    }
    // Substitution happens before the comparison, so the cache holds the name really bound, not
    // the one asked for.
    uint32_t texnum = GL_SubstituteNoBind(image->textureName);
    if (glState.currentTextures[glState.currentUnit] != (int)texnum) {
        // The frame stamp is written when the bind reaches GL; an image that is still bound keeps
        // its earlier stamp.
        image->frameUsed = (uint32_t)tr.frameCount;
        glState.currentTextures[glState.currentUnit] = (int)texnum;
        yglBindTexture(GL_TEXTURE_2D, texnum);
    }
}

// For textures known by GL name alone. It shares the cache with GL_Bind but has no image record to
// stamp.
void GL_BindTexNum(uint32_t texnum) {
    texnum = GL_SubstituteNoBind(texnum);
    if (glState.currentTextures[glState.currentUnit] != (int)texnum) {
        glState.currentTextures[glState.currentUnit] = (int)texnum;
        yglBindTexture(GL_TEXTURE_2D, texnum);
    }
}

void GL_TexEnv(int mode) {
    int unit = glState.currentUnit > 1 ? 1 : glState.currentUnit;
    if (mode == glState.texEnv[unit])
        return;
    switch (mode) {
    case GL_MODULATE: case GL_REPLACE: case GL_DECAL: case GL_ADD:
        yglTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, mode);
        break;
    default:
        ri.Error(ERROR_DROP, "GL_TexEnv: invalid env '%d' passed", mode);
    }
    glState.texEnv[unit] = mode;
}

void GL_SetCulling(int cullType) {
    if (glState.faceCulling == cullType)
        return;
    glState.faceCulling = cullType;
    if (cullType == CT_TWO_SIDED) {
        yglDisable(GL_CULL_FACE);
        return;
    }
    yglEnable(GL_CULL_FACE);
    // A mirror view turns every winding around.
    bool back = cullType == CT_BACK_SIDED;
    // CT_BACK_SIDED culls back faces in a normal view and front faces in a mirror; the other
    // one-sided type does the opposite.
    if (tr_shading.isMirror)
        back = !back;
    yglCullFace(back ? GL_BACK : GL_FRONT);
}

// Compares the wanted bits with the current ones and touches just the groups that differ. The bits
// describe the complete state: leaving one out switches its feature back, so callers pass
// everything they need.
void GL_State(uint32_t bits) {
    uint32_t diff = bits ^ glState.stateBits;
    if (!diff)
        return;
    if (diff & GLS_DEPTHFUNC_EQUAL)
        yglDepthFunc((bits & GLS_DEPTHFUNC_EQUAL) ? GL_EQUAL : GL_LEQUAL);
    if (diff & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) {
        // No blend bits at all means blending is off. Otherwise both factors must be given, as a
        // source without a destination, or the reverse, is an error.
        if (bits & (GLS_SRCBLEND_BITS | GLS_DSTBLEND_BITS)) {
            static const GLenum sources[10] = {0, GL_ZERO, GL_ONE, GL_DST_COLOR, GL_ONE_MINUS_DST_COLOR,
                                               GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA,
                                               GL_ONE_MINUS_DST_ALPHA, GL_SRC_ALPHA_SATURATE};
            static const GLenum destinations[9] = {0, GL_ZERO, GL_ONE, GL_SRC_COLOR, GL_ONE_MINUS_SRC_COLOR,
                                                   GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA,
                                                   GL_ONE_MINUS_DST_ALPHA};
            // The source code sits in the low four bits and the destination in the next four.
            // Codes count from 1, so entry 0 of each table is a filler: codes 2 and 2 select
            // GL_ONE and GL_ONE.
            uint32_t src = bits & GLS_SRCBLEND_BITS, dst = (bits & GLS_DSTBLEND_BITS) >> 4;
            if (src == 0 || src > 9)
                ri.Error(ERROR_DROP, "GL_State: invalid src blend state bits");
            if (dst == 0 || dst > 8)
                ri.Error(ERROR_DROP, "GL_State: invalid dst blend state bits");
            yglEnable(GL_BLEND);
            yglBlendFunc(sources[src], destinations[dst]);
        } else {
            yglDisable(GL_BLEND);
        }
    }
    if (diff & GLS_DEPTHMASK_TRUE)
        yglDepthMask((bits & GLS_DEPTHMASK_TRUE) ? GL_TRUE : GL_FALSE);
    if (diff & GLS_POLYMODE_LINE)
        yglPolygonMode(GL_FRONT_AND_BACK, (bits & GLS_POLYMODE_LINE) ? GL_LINE : GL_FILL);
    if (diff & GLS_DEPTHTEST_DISABLE) {
        if (bits & GLS_DEPTHTEST_DISABLE)
            yglDisable(GL_DEPTH_TEST);
        else
            yglEnable(GL_DEPTH_TEST);
    }
    if (diff & GLS_ATEST_BITS) {
        switch (bits & GLS_ATEST_BITS) {
        case 0: yglDisable(GL_ALPHA_TEST); break;
        case GLS_ATEST_GT_0: yglEnable(GL_ALPHA_TEST); yglAlphaFunc(GL_GREATER, 0.0f); break;
        case GLS_ATEST_LT_80: yglEnable(GL_ALPHA_TEST); yglAlphaFunc(GL_LESS, 0.5f); break;
        case GLS_ATEST_GE_80: yglEnable(GL_ALPHA_TEST); yglAlphaFunc(GL_GEQUAL, 0.5f); break;
        default: ri.Error(ERROR_DROP, "GL_State: invalid alpha test bits");
        }
    }
    // Stored last, since the tests above need the difference from the old state.
    glState.stateBits = bits;
}

// [SECTION] commands

void RB_Enter2D(void) {
    backEnd.projection2D = 1;
    yglViewport(0, 0, glConfig.vidWidth, glConfig.vidHeight);
    yglScissor(0, 0, glConfig.vidWidth, glConfig.vidHeight);
    yglMatrixMode(GL_PROJECTION);
    yglLoadIdentity();
    yglOrtho(0, glConfig.vidWidth, glConfig.vidHeight, 0, 0, 1);
    yglMatrixMode(GL_MODELVIEW);
    yglLoadIdentity();
    GL_State(GLS_DEPTHTEST_DISABLE | GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE_MINUS_SRC_ALPHA);
    GL_SetCulling(CT_TWO_SIDED);
    // A clip plane left on by an earlier view would cut 2D drawing as well.
    yglDisable(GL_CLIP_PLANE0);
    backEnd.refdefTime = ri.Milliseconds();
    // Milliseconds become seconds: 1500 gives 1.5.
    backEnd.floatTime = backEnd.refdefTime * 0.001;
}

static void RB_SetColor(const SetColorCommand *cmd) {
    // Converts by truncation, so 0.5 becomes 127 and 1.0 becomes 255. The mask keeps the low eight
    // bits, so values above 1 wrap: 1.5 gives 382, stored as 126.
    for (int i = 0; i < 4; i++)
        backEnd.color2D[i] = (byte)((int)(cmd->color[i] * 255) & 0xFF);
}

static void RB_StretchPic(const StretchPicCommand *cmd) {
    // Pictures with the same shader gather in one batch. A new shader first draws what is pending,
    // because a batch has a single shader.
    if (cmd->shader != tess.shader) {
        if (tess.numIndexes)
            RB_EndSurface();
        RB_BeginSurface(cmd->shader, 0);
    }
    if (!backEnd.projection2D)
        RB_Enter2D();
    RB_BloomBeforeOverlay();
    // Room is checked before the counts are read, so v and n are taken from the batch the quad
    // really goes into.
    RB_CheckOverflow(4, 6);
    int v = tess.numVertexes, n = tess.numIndexes;
    tess.numVertexes += 4;
    tess.numIndexes += 6;
    // Corners run clockwise on screen from the top left, and the two triangles share the edge 0-2.
    // With v = 8 the indexes are 11, 8, 10 and 10, 8, 9.
    static const int quad[6] = {3, 0, 2, 2, 0, 1};
    for (int i = 0; i < 6; i++)
        tess.indexes[n + i] = (uint32_t)(v + quad[i]);
    for (int i = 0; i < 4; i++)
        memcpy(tess.surfaceColors[v + i], backEnd.color2D, 4);
    const float xs[4] = {cmd->x, cmd->x + cmd->w, cmd->x + cmd->w, cmd->x};
    const float ys[4] = {cmd->y, cmd->y, cmd->y + cmd->h, cmd->y + cmd->h};
    const float ss[4] = {cmd->s1, cmd->s2, cmd->s2, cmd->s1};
    const float ts[4] = {cmd->t1, cmd->t1, cmd->t2, cmd->t2};
    for (int i = 0; i < 4; i++) {
        tess.xyz[v + i][0] = xs[i];
        tess.xyz[v + i][1] = ys[i];
        tess.xyz[v + i][2] = 0;
        tess.xyz[v + i][3] = 1;
        tess.texCoords[v + i][0][0] = ss[i];
        tess.texCoords[v + i][0][1] = ts[i];
    }
}

static void RB_SwapBuffers(void) {
    if (tess.numIndexes)
        RB_EndSurface();
    if (r_showImages->integer)
        RB_DrawImageViewer();
    if (backEnd.doneSurfaces && !glState.finishCalled)
        yglFinish();
    RB_FinishFramebuffer();
    // Captures are taken after the framebuffer work and before GLimp_EndFrame, as the back
    // buffer's content is undefined after a swap. The requests are cleared below even when this
    // test fails.
    if (backEnd.captureFlags && tr.frameCount > 1) {
        RB_PrepareCapture();
        RB_TakePendingCaptures();
    }
    backEnd.captureFlags = 0;
    for (int i = 0; i < SHOT_FORMATS; i++)
        backEnd.screenshotName[i][0] = '\0';
    ri.GLimp_EndFrame();
    backEnd.projection2D = 0;
    backEnd.doneBloom = 0;
    backEnd.doneSurfaces = 0;
}

// Walks a packed list in which each command starts with its int id. Commands are padded to 8
// bytes, so a 20-byte one advances by 24, and the code that fills the list must pad the same way.
// Commands that change GL state or clear draw the pending batch first, so earlier pictures keep
// the old state.
void RB_RunCommandList(const void *data) {
    int start = ri.Milliseconds();
    const byte *at = (const byte *)data;
    while (true) {
        int id = *(const int *)at;
        switch (id) {
        case RC_SET_COLOR:
            RB_SetColor((const SetColorCommand *)at);
            at += (sizeof(SetColorCommand) + 7) & ~7;
            break;
        case RC_STRETCH_PIC:
            RB_StretchPic((const StretchPicCommand *)at);
            at += (sizeof(StretchPicCommand) + 7) & ~7;
            break;
        case RC_DRAW_BUFFER: {
            const DrawBufferCommand *cmd = (const DrawBufferCommand *)at;
            if (tess.numIndexes)
                RB_EndSurface();
            // With the framebuffer path active, drawing goes to its colour attachment and the
            // buffer named in the command is ignored.
            yglDrawBuffer(glStart.framebufferActive ? GL_COLOR_ATTACHMENT0 : (GLenum)cmd->buffer);
            if (r_clear->integer) {
                yglClearColor(1, 0, 0.5f, 1);
                yglClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
            }
            at += (sizeof(DrawBufferCommand) + 7) & ~7;
            break;
        }
        case RC_SWAP_BUFFERS:
            RB_SwapBuffers();
            at += (sizeof(SwapBuffersCommand) + 7) & ~7;
            break;
        case RC_FINISHBLOOM:
            if (tess.numIndexes)
                RB_EndSurface();
            RB_BloomBeforeOverlay();
            at += (sizeof(FinishBloomCommand) + 7) & ~7;
            break;
        case RC_COLORMASK: {
            const ColorMaskCommand *cmd = (const ColorMaskCommand *)at;
            if (tess.numIndexes)
                RB_EndSurface();
            yglColorMask(cmd->rgba[0], cmd->rgba[1], cmd->rgba[2], cmd->rgba[3]);
            at += (sizeof(ColorMaskCommand) + 7) & ~7;
            break;
        }
        case RC_DRAW_SURFS: {
            // Taken before at moves on, because RB_DrawSurfs returns the address of the next
            // command and the viewport is still needed afterwards.
            const ViewParameters *view = &((const DrawSurfsCommand *)at)->viewParms;
            at = (const byte *)RB_DrawSurfs(at);
            RB_AfterView(view->frameSceneNum, view->viewportX, view->viewportY, view->viewportWidth,
                         view->viewportHeight);
            break;
        }
        case RC_CLEARDEPTH:
            if (tess.numIndexes)
                RB_EndSurface();
            if (r_showImages->integer)
                RB_DrawImageViewer();
            yglClear(GL_DEPTH_BUFFER_BIT);
            at += (sizeof(ClearDepthCommand) + 7) & ~7;
            break;
        default:
            // End of the list (or a view: drawn by the scene code once it exists).
            if (tess.numIndexes)
                RB_EndSurface();
            backEnd.pc.msec = ri.Milliseconds() - start;
            return;
        }
    }
}

// [SECTION] raw frames

static bool IsPowerOfTwo(int n) { return n > 0 && (n & (n - 1)) == 0; }

// The scratch image of a cinematic handle, or null (with a developer note) for a
// handle outside 0..15.
static ImageRecord *RB_ScratchImage(int client) {
    if (client < 0 || client >= NUM_SCRATCH_IMAGES) {
        ri.Print(PRINT_DEVELOPER, "RE_UploadCinematicFrame: bad cinematic handle %i\n", client);
        return nullptr;
    }
    return tr_scratchImage[client];
}

// A new size allocates fresh storage and sets filtering and clamping again. At an unchanged size
// the pixels are replaced in place, and only if dirty is set; otherwise the previous frame stays.
static void RB_UploadCinematic(ImageRecord *image, int cols, int rows, const byte *data, int dirty) {
    GL_Bind(image);
    if ((int)image->width != cols || (int)image->height != rows) {
        image->width = (uint32_t)cols;
        image->height = (uint32_t)rows;
        image->uploadWidth = cols;
        image->uploadHeight = rows;
        yglTexImage2D(GL_TEXTURE_2D, 0, (GLint)image->internalFormat, cols, rows, 0, GL_RGBA, GL_UNSIGNED_BYTE, data);
        yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    } else if (dirty) {
        yglTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, cols, rows, GL_RGBA, GL_UNSIGNED_BYTE, data);
    }
}

void RE_UploadCinematicFrame(int w, int h, int cols, int rows, const byte *data, int client, int dirty) {
    if (!tr.registered || cols < 1 || rows < 1)
        return;
    if (ImageRecord *image = RB_ScratchImage(client))
        RB_UploadCinematic(image, cols, rows, data, dirty);
}

// Draws at once instead of queuing a command. The queued commands and the pending batch are
// therefore drawn first, so that they end up beneath this picture.
void Draw_StretchRaw(int x, int y, int w, int h, int cols, int rows, const byte *data, int client, int dirty) {
    if (!tr.registered)
        return;
    R_FlushCommandList();
    if (tess.numIndexes)
        RB_EndSurface();
    if (backEnd.doneSurfaces)
        yglFinish();
    // Zero is refused with the other sizes that are not powers of two.
    if (!IsPowerOfTwo(cols) || !IsPowerOfTwo(rows))
        ri.Error(ERROR_DROP, "Draw_StretchRaw: size not a power of 2: %i by %i", cols, rows);
    ImageRecord *image = RB_ScratchImage(client);
    if (!image)
        return;
    int start = r_speeds->integer ? ri.Milliseconds() : 0;
    RB_UploadCinematic(image, cols, rows, data, dirty);
    if (r_speeds->integer)
        ri.Print(PRINT_ALL, "yglTexSubImage2D %i, %i: %i msec\n", cols, rows, ri.Milliseconds() - start);
    RB_Enter2D();
    float light = tr_lightScale;
    yglColor3f(light, light, light);
    // The coordinates are inset by half a texel to sample texel centres at the edges. For 256
    // columns they run from 0.5/256 to 255.5/256.
    float s0 = 0.5f / cols, s1 = (cols - 0.5f) / cols, t0 = 0.5f / rows, t1 = (rows - 0.5f) / rows;
    yglBegin(GL_QUADS);
    yglTexCoord2f(s0, t0);
    yglVertex2f((float)x, (float)y);
    yglTexCoord2f(s1, t0);
    yglVertex2f((float)(x + w), (float)y);
    yglTexCoord2f(s1, t1);
    yglVertex2f((float)(x + w), (float)(y + h));
    yglTexCoord2f(s0, t1);
    yglVertex2f((float)x, (float)(y + h));
    yglEnd();
}

// Shows the loaded images in a grid of 20 columns and 15 rows over a cleared screen. More than 300
// images continue below the bottom edge.
void RB_DrawImageViewer(void) {
    if (!backEnd.projection2D)
        RB_Enter2D();
    yglClear(GL_COLOR_BUFFER_BIT);
    // Waits for earlier drawing so it is not counted in the time; the finish after the loop makes
    // the image drawing itself count.
    yglFinish();
    int start = ri.Milliseconds();
    int cellWidth = glConfig.vidWidth / 20, cellHeight = glConfig.vidHeight / 15;
    for (int i = 0; i < tr_numImages; i++) {
        ImageRecord *image = tr_images[i];
        // On a 640 by 480 screen a cell is 32 by 32, so image 45 falls in column 5 of row 2, at
        // (160, 64).
        float x = (float)(i % 20 * cellWidth), y = (float)(i / 20 * cellHeight);
        float w = (float)cellWidth, h = (float)cellHeight;
        // Mode 2 shows relative sizes: 512 texels fill a cell, 256 fill half, and 1024 reach over
        // the neighbouring cell.
        if (r_showImages->integer == 2) {
            w *= image->uploadWidth / 512.0f;
            h *= image->uploadHeight / 512.0f;
        }
        GL_Bind(image);
        yglBegin(GL_QUADS);
        yglTexCoord2f(0, 0);
        yglVertex2f(x, y);
        yglTexCoord2f(1, 0);
        yglVertex2f(x + w, y);
        yglTexCoord2f(1, 1);
        yglVertex2f(x + w, y + h);
        yglTexCoord2f(0, 1);
        yglVertex2f(x, y + h);
        yglEnd();
    }
    yglFinish();
    ri.Print(PRINT_ALL, "%i msec to draw all images\n", ri.Milliseconds() - start);
}
