// The render command list and the frame: the front end appends fixed records,
// the back end runs them in order when the frame is finished or the list is
// flushed early. Also the 2D entry points and the small export entries.
#include "renderer/tr_local.h"
#include "renderer/tr_model.h"

#include <stdio.h>

// Collects drawing work as records in one shared list and hands it to the back end. The drawing
// entries do nothing until tr.registered is set; then they reserve room, fill a record and return,
// and a full list drops the record without an error. RE_BeginFrame applies changed settings and
// clears directly through GL, then queues the buffer and mask records the later draws depend on.
// RE_FinishFrame adds the swap and runs everything, while a flush runs what is queued so far.
// Sizes round up to 8, so a 20-byte record takes 24 bytes.
void *R_ReserveCommandSpace(int size) {
    RenderCommandList *list = &backEndData->commands;
    size = (size + 7) & ~7;
    // 12 bytes always stay free: a swap-buffers record and the end marker.
    if (list->used + size + 12 > MAX_RENDER_COMMANDS)
        return nullptr;
    void *room = list->cmds + list->used;
    list->used += size;
    return room;
}

// The marker needs no space check, as every append leaves at least 4 bytes behind it. A skipped
// run still empties the list, so its records are lost, not postponed.
void R_RunCommandList(void) {
    RenderCommandList *list = &backEndData->commands;
    *(int *)(list->cmds + list->used) = RC_END_OF_LIST;
    // The records stay in cmds and the marker bounds them, so the count can be reset before the
    // run.
    list->used = 0;
    // A pending capture forces the run even when minimized or skipped, since its picture has to be
    // drawn.
    if (!backEnd.captureFlags && (ri.CL_IsWindowMinimized() || backEnd.skipFrame))
        return;
    if (r_skipBackEnd->integer)
        return;
    RB_RunCommandList(list->cmds);
}

// Call it before changing GL state that the queued records must not see.
void R_FlushCommandList(void) {
    if (tr.registered)
        R_RunCommandList();
}

// 2D colour components are clamped to 0..1: a module's 1.5 or NaN gives a sane
// colour rather than a wrapped byte.
static float R_ClampColor(float value) {
    // The test is negated because comparisons with NaN are false, so NaN and -0.5 both end as 0.
    if (!(value >= 0.0f))
        return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

// A null colour means opaque white.
void RE_SetDrawColor(const float *rgba) {
    if (!tr.registered)
        return;
    SetColorCommand *cmd = (SetColorCommand *)R_ReserveCommandSpace(sizeof(*cmd));
    if (!cmd)
        return;
    cmd->commandId = RC_SET_COLOR;
    for (int i = 0; i < 4; i++)
        cmd->color[i] = rgba ? R_ClampColor(rgba[i]) : 1.0f;
}

void RE_DrawShaderRect(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                       ShaderHandle shader) {
    if (!tr.registered)
        return;
    StretchPicCommand *cmd = (StretchPicCommand *)R_ReserveCommandSpace(sizeof(*cmd));
    if (!cmd)
        return;
    cmd->commandId = RC_STRETCH_PIC;
    // The handle is resolved now, so the record holds the shader itself.
    cmd->shader = R_GetShaderByHandle(shader);
    cmd->x = x;
    cmd->y = y;
    cmd->w = w;
    cmd->h = h;
    cmd->s1 = s1;
    cmd->t1 = t1;
    cmd->s2 = s2;
    cmd->t2 = t2;
}

// Channels written per eye for each anaglyph mode; other values behave as 5.
struct EyeMask {
    // 1 lets the eye write that channel, 0 leaves it alone.
    byte left[3], right[3];
};
// The mode is the index, so row 0 only fills its slot. Mode 1 gives red to the left eye and green
// plus blue to the right; mode 5 swaps them.
static const EyeMask anaglyphMasks[9] = {
    {{1, 1, 1}, {1, 1, 1}},
    {{1, 0, 0}, {0, 1, 1}}, {{1, 0, 0}, {0, 0, 1}}, {{1, 0, 0}, {0, 1, 0}}, {{0, 1, 0}, {1, 0, 1}},
    {{0, 1, 1}, {1, 0, 0}}, {{0, 0, 1}, {1, 0, 0}}, {{0, 1, 0}, {1, 0, 0}}, {{1, 0, 1}, {0, 1, 0}},
};

// Queued rather than set directly, so that the mask changes between the two eyes' draws. Alpha
// stays writable. False means the list is full and nothing was added.
static bool R_QueueColorMask(const byte rgb[3]) {
    ColorMaskCommand *cmd = (ColorMaskCommand *)R_ReserveCommandSpace(sizeof(*cmd));
    if (!cmd)
        return false;
    cmd->commandId = RC_COLORMASK;
    cmd->rgba[0] = rgb[0];
    cmd->rgba[1] = rgb[1];
    cmd->rgba[2] = rgb[2];
    cmd->rgba[3] = 1;
    return true;
}

static bool R_QueueDrawBuffer(int buffer) {
    DrawBufferCommand *cmd = (DrawBufferCommand *)R_ReserveCommandSpace(sizeof(*cmd));
    if (!cmd)
        return false;
    cmd->commandId = RC_DRAW_BUFFER;
    cmd->buffer = buffer;
    return true;
}

// Anything but GL_FRONT, in whatever letter case, selects the back buffer.
static int R_PlainDrawBuffer(void) { return !Y_stricmp(r_drawBuffer->string, "GL_FRONT") ? GL_FRONT : GL_BACK; }

// Runs once per eye in stereo, so a left and right pair raises tr.frameCount by two. Direct GL
// calls here take effect before the records still in the list.
void RE_BeginFrame(StereoFrame stereoFrame) {
    if (!tr.registered)
        return;
    tr.frameCount++;
    tr.frameSceneNum = 0;
    glState.finishCalled = 0;
    if (glStart.framebufferActive)
        R_BindMainFramebuffer();
    backEnd.doneBloom = 0;

    if (r_textureMode->modified) {
        // What is already queued has to be drawn with the old filter. The gamma change below
        // follows the same rule.
        R_FlushCommandList();
        R_SetTextureMode(r_textureMode->string);
        r_textureMode->modified = 0;
    }
    if (r_gamma->modified) {
        r_gamma->modified = 0;
        R_FlushCommandList();
        RE_ApplyColorMappings();
    }
    if (!r_ignoreGLErrors->integer) {
        // Errors caused by queued work appear only once it has run.
        R_FlushCommandList();
        GLenum error = yglGetError();
        if (error != GL_NO_ERROR)
            ri.Error(ERROR_FATAL, "RE_BeginFrame() - glGetError() failed (0x%x)!", error);
    }
    // Every frame starts black: where a view draws nothing (beyond an area the mask
    // hides, outside a map without sky) it would show earlier frames, and the same
    // snapshot would look different live and in its demo.
    if (stereoFrame != STEREO_RIGHT) {
        // The right eye must not clear, since in anaglyph mode it shares the buffer with the left,
        // which a flush above may already have drawn. Scissor and mask are opened first because
        // they limit a clear: the right eye's mask of mode 1 would keep the old red.
        yglViewport(0, 0, glConfig.vidWidth, glConfig.vidHeight);
        yglScissor(0, 0, glConfig.vidWidth, glConfig.vidHeight);
        if (r_anaglyphMode->integer)
            yglColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        yglClearColor(0, 0, 0, 1);
        yglClear(GL_COLOR_BUFFER_BIT);
    }

    // Each eye has its own back buffer here, so no colour mask is needed.
    if (glConfig.stereoEnabled) {
        if (stereoFrame != STEREO_LEFT && stereoFrame != STEREO_RIGHT)
            ri.Error(ERROR_FATAL, "RE_BeginFrame: Stereo is enabled, but stereoFrame was %i", stereoFrame);
        if (!R_QueueDrawBuffer(stereoFrame == STEREO_LEFT ? GL_BACK_LEFT : GL_BACK_RIGHT))
            return;
    } else if (r_anaglyphMode->integer) {
        // Without a framebuffer object both window buffers are wiped, as either may hold a picture
        // in the old eye colours.
        if (r_anaglyphMode->modified) {
            yglColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            yglClearColor(0, 0, 0, 1);
            if (glStart.framebufferActive) {
                yglClear(GL_COLOR_BUFFER_BIT);
            } else {
                yglDrawBuffer(GL_FRONT);
                yglClear(GL_COLOR_BUFFER_BIT);
                yglDrawBuffer(GL_BACK);
                yglClear(GL_COLOR_BUFFER_BIT);
            }
            r_anaglyphMode->modified = 0;
        }
        // Negative values must not index the table: they behave as the large ones.
        int mode = r_anaglyphMode->integer;
        // Modes 12 and -3 both use row 5.
        const EyeMask &mask = anaglyphMasks[(mode >= 1 && mode <= 8) ? mode : 5];
        if (stereoFrame == STEREO_LEFT) {
            if (!R_QueueDrawBuffer(R_PlainDrawBuffer()) || !R_QueueColorMask(mask.left))
                return;
        } else if (stereoFrame == STEREO_RIGHT) {
            // The left eye has already chosen the buffer. Its depths must go, or they would hide
            // parts of the right view.
            ClearDepthCommand *cmd = (ClearDepthCommand *)R_ReserveCommandSpace(sizeof(*cmd));
            if (!cmd)
                return;
            cmd->commandId = RC_CLEARDEPTH;
            if (!R_QueueColorMask(mask.right))
                return;
        } else {
            ri.Error(ERROR_FATAL, "RE_BeginFrame: Stereo is enabled, but stereoFrame was %i", stereoFrame);
        }
    } else {
        if (stereoFrame != STEREO_CENTER)
            ri.Error(ERROR_FATAL, "RE_BeginFrame: Stereo is disabled, but stereoFrame was %i", stereoFrame);
        if (!R_QueueDrawBuffer(R_PlainDrawBuffer()))
            return;
        // Once anaglyph is off, the last eye's mask would still block channels.
        if (r_anaglyphMode->modified) {
            yglColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
            r_anaglyphMode->modified = 0;
        }
    }
    tr.stereoFrame = stereoFrame;
}

// Must run before the counters are cleared. The back-end figures date from the clear in the
// previous RE_FinishFrame, so they show last frame's run beside the front end's current numbers.
static void R_PerformanceCounters(void) {
    if (!r_speeds->integer)
        return;
    const BackEndCounters &b = backEnd.pc;
    const FrontEndCounters &f = tr.pc;
    switch (r_speeds->integer) {
    case 1:
        // Three indexes make a triangle. The last figure is average overdraw: 1843200 at 1280 by
        // 720 prints 2.00.
        ri.Print(PRINT_ALL, "%i/%i shaders/surfs %i leafs %i verts %i/%i tris %.2f mtex %.2f dc\n", b.shaders,
                 b.surfaces, f.leafs, b.vertexes, b.indexes / 3, b.totalIndexes / 3,
                 R_SumFrameTexels() * 0.000001f,
                 (float)b.overdraw / (float)(glConfig.vidWidth * glConfig.vidHeight));
        break;
    case 2:
        ri.Print(PRINT_ALL, "(patch) %i sin %i sclip  %i sout %i bin %i bclip %i bout\n", f.cullPatchIn,
                 f.cullPatchClip, f.cullPatchOut, f.cullBoxIn, f.cullBoxClip, f.cullBoxOut);
        ri.Print(PRINT_ALL, "(md3) %i sin %i sclip  %i sout %i bin %i bclip %i bout\n", f.cullMd3In, f.cullMd3Clip,
                 f.cullMd3Out, f.cullMd3BoxIn, f.cullMd3BoxClip, f.cullMd3BoxOut);
        break;
    case 3: ri.Print(PRINT_ALL, "viewcluster: %i\n", -1); break;
    case 4:
        if (b.dlightVertexes)
            ri.Print(PRINT_ALL, "dlight srf:%i  culled:%i  verts:%i  tris:%i\n", f.dlightSurfaces,
                     f.dlightSurfacesCulled, b.dlightVertexes, b.dlightIndexes / 3);
        break;
    case 5: ri.Print(PRINT_ALL, "zFar: %.0f\n", 0.0); break;
    case 6: ri.Print(PRINT_ALL, "flare adds:%i tests:%i renders:%i\n", b.flareAdds, b.flareTests, b.flareRenders); break;
    default: break;
    }
}

void RE_FinishFrame(int *frontEndMsec, int *backEndMsec) {
    if (!tr.registered)
        return;
    RenderCommandList *list = &backEndData->commands;
    // The swap uses the space R_ReserveCommandSpace keeps back, so even a list that refused
    // further draws ends with it: 8 bytes here and 4 for the marker.
    if (list->used + 8 + 4 > MAX_RENDER_COMMANDS)
        return;
    SwapBuffersCommand *cmd = (SwapBuffersCommand *)(list->cmds + list->used);
    cmd->commandId = RC_SWAP_BUFFERS;
    list->used += 8;

    R_PerformanceCounters();
    // Front-end time survives the clear because it is reported after the run. Back-end time
    // restarts, so it leaves out earlier flushes.
    int frontMsec = tr.pc.msec;
    memset(&tr.pc, 0, sizeof(tr.pc));
    tr.pc.msec = frontMsec;
    memset(&backEnd.pc, 0, sizeof(backEnd.pc));

    R_RunCommandList();

    if (frontEndMsec)
        *frontEndMsec = tr.pc.msec;
    if (backEndMsec)
        *backEndMsec = backEnd.pc.msec;
    tr.pc.msec = 0;
    backEnd.pc.msec = 0;
    backEnd.skipFrame = 0;
    R_ResetFrameScene();

    // Rebuilding waits until the list has run, so no queued record is drawn with changed programs.
    if (ri.Cvar_GroupModified(1)) {
        R_BuildPrograms();
        if (r_ext_multisample->modified || r_hdr->modified)
            R_CreateFramebuffers();
        ri.Cvar_ResetGroup(1, 1);
    }
}

// Only notes the request. The buffers are kept as pointers and must stay valid until the back end
// has used them.
void RE_RequestVideoFrame(int width, int height, byte *captureBuffer, byte *encodeBuffer, int motionJpeg) {
    if (!tr.registered)
        return;
    backEnd.video.width = width;
    backEnd.video.height = height;
    backEnd.video.captureBuffer = captureBuffer;
    backEnd.video.encodeBuffer = encodeBuffer;
    backEnd.video.motionJpeg = motionJpeg;
    backEnd.captureFlags |= CAPTURE_VIDEO;
}

// Also drops what flushes would have drawn, until RE_FinishFrame takes the request back.
void RE_SkipBackEndFrame(void) { backEnd.skipFrame = 1; }

// Queued so that it takes effect after the draws recorded before it.
void RE_QueueBloomFinish(void) {
    if (!tr.registered)
        return;
    FinishBloomCommand *cmd = (FinishBloomCommand *)R_ReserveCommandSpace(sizeof(*cmd));
    if (cmd)
        cmd->commandId = RC_FINISHBLOOM;
}

int RE_FramebufferActive(void) { return glStart.framebufferActive ? 1 : 0; }

// Hands out the live global, so callers see later changes.
const GLConfiguration *RE_GetGLConfiguration(void) { return &glConfig; }

void RE_AllowVertexLighting(int allow) { tr.vertexLightingAllowed = allow; }
