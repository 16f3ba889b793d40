// The frame-buffer path: the scene is drawn into off-screen buffers (optionally
// multisampled, at a render size of its own) and copied to the window through the
// gamma program at the swap; bloom, the screen map and the capture buffer.
//
// [SECTION] buffers: R_CreateFramebuffers R_DeleteFramebuffers R_BindMainFramebuffer
// [SECTION] render scale: R_InitFramebuffers
// [SECTION] drawing: RB_FinishFramebuffer RB_ResolveMultisample RB_PrepareCapture RB_CopyScreenMap
// [SECTION] bloom: RB_Bloom RB_BloomBeforeOverlay
#include "renderer/tr_local.h"

#include <math.h>

// sceneIndex names the buffer holding the current scene image and resolved tells whether FBO_MAIN
// already has the multisampled colour. Steps that move the image must update sceneIndex, since the
// next step reads from there.
FramebufferState fboState;

namespace {

// Without programs (a failed rebuild) the copies run fixed-function.
void FragmentLocal(GLuint index, float x, float y, float z, float w) {
    if (R_ProgramsAvailable())
        yglProgramLocalParameter4fARB(GL_FRAGMENT_PROGRAM_ARB, index, x, y, z, w);
}

// Drains old errors so that a later yglGetError speaks for the calls after this one. The limit of
// 16 ends the loop even if the driver keeps reporting an error.
void ClearErrors(void) {
    for (int i = 0; i < 16 && yglGetError() != GL_NO_ERROR; i++) {
    }
}

// Binds a texture on the current unit and keeps the state cache true.
void BindTexture(GLuint texture) {
    yglBindTexture(GL_TEXTURE_2D, texture);
    glState.currentTextures[glState.currentUnit] = (int)texture;
}

// Leaves the given unit selected, so callers that fill several units finish with unit 0.
void BindTextureToUnit(int unit, GLuint texture) {
    GL_SelectTexture(unit);
    BindTexture(texture);
}

GLenum SceneFormat(void) {
    int hdr = r_hdr->integer;
    return hdr == -1 ? (GLenum)GL_RGBA4 : hdr == 0 ? (GLenum)GL_RGBA8 : (GLenum)GL_RGBA16;
}

// Picks a format and type pair that GL accepts with the internal format. CreateBuffer uploads no
// pixels, so the pair costs no conversion there.
void UploadFormat(GLenum internal, GLenum *format, GLenum *type) {
    if (yglGetInternalformativ && glStart.versionNumber > 42) {
        GLint f = 0, t = 0;
        yglGetInternalformativ(GL_TEXTURE_2D, internal, GL_TEXTURE_IMAGE_FORMAT, 1, &f);
        yglGetInternalformativ(GL_TEXTURE_2D, internal, GL_TEXTURE_IMAGE_TYPE, 1, &t);
        // Both values start at 0, so a query that writes nothing falls through to the fixed choice
        // below.
        if (f && t) {
            *format = (GLenum)f;
            *type = (GLenum)t;
            return;
        }
    }
    *format = GL_RGBA;
    *type = (internal == GL_RGBA12 || internal == GL_RGBA16) ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
}

// multiSampled decides whether the names are renderbuffers or a texture. In a texture buffer depth
// is only a flag, because the depth texture is shared and R_DeleteFramebuffers frees it. The
// closing memset makes a second call harmless.
void DeleteBuffer(FrameBuffer *fb) {
    if (fb->framebuffer)
        yglDeleteFramebuffers(1, &fb->framebuffer);
    if (fb->multiSampled) {
        if (fb->color)
            yglDeleteRenderbuffers(1, &fb->color);
        if (fb->depth)
            yglDeleteRenderbuffers(1, &fb->depth);
    } else if (fb->color) {
        yglDeleteTextures(1, &fb->color);
        // GL drops the binding of a deleted texture and may hand out its name again, so a cache
        // entry still holding that name would be false.
        for (int &t : glState.currentTextures)
            if (t == (int)fb->color)
                t = -1;
    }
    memset(fb, 0, sizeof(*fb));
}

// The scissor test would limit the clear to the last rectangle, so it is off for the clear. It is
// switched on again whatever it was before.
void ClearBound(bool depth) {
    yglDisable(GL_SCISSOR_TEST);
    yglClearColor(0, 0, 0, 1);
    yglClear(GL_COLOR_BUFFER_BIT | (depth ? GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT : 0));
    yglEnable(GL_SCISSOR_TEST);
}

// The first call creates the depth texture at the given size and later calls attach the same one,
// ignoring width and height. Callers that ask for depth must therefore all use the render size.
// Sharing it keeps the depth values when the scene image moves to another buffer.
bool AttachSharedDepth(int width, int height) {
    bool stencil = r_stencilbits->integer != 0;
    if (!fboState.depthTexture) {
        yglGenTextures(1, &fboState.depthTexture);
        BindTexture(fboState.depthTexture);
        yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        if (stencil)
            yglTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH24_STENCIL8, width, height, 0, GL_DEPTH_STENCIL,
                          GL_UNSIGNED_INT_24_8, nullptr);
        else
            yglTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, width, height, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                          nullptr);
    }
    yglFramebufferTexture2D(GL_FRAMEBUFFER, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D,
                            fboState.depthTexture, 0);
    return true;
}

// Overwrites the record without freeing it, so the old buffer must be deleted first. On success
// the new framebuffer stays bound; on failure the window is bound and the record is zeroed again.
bool CreateBuffer(FrameBuffer *fb, int width, int height, GLenum internal, bool depth) {
    GLenum format, type;
    UploadFormat(internal, &format, &type);
    ClearErrors();
    memset(fb, 0, sizeof(*fb));
    yglGenTextures(1, &fb->color);
    BindTexture(fb->color);
    yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    yglTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    yglTexImage2D(GL_TEXTURE_2D, 0, (GLint)internal, width, height, 0, format, type, nullptr);
    yglGenFramebuffers(1, &fb->framebuffer);
    yglBindFramebuffer(GL_FRAMEBUFFER, fb->framebuffer);
    yglFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, fb->color, 0);
    if (depth) {
        AttachSharedDepth(width, height);
        // A flag and not a GL name: RB_ResolveMultisample tests it before copying depth.
        fb->depth = 1;
    }
    GLenum status = yglCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        GLenum error = yglGetError();
        ri.Print(PRINT_ALL, "Failed to create %s (%s:%s) FBO (status %s, error %s)\n", R_GLEnumName(internal),
                 R_GLEnumName(format), R_GLEnumName(type), R_GLEnumName(status), R_GLEnumName(error));
        yglBindFramebuffer(GL_FRAMEBUFFER, 0);
        DeleteBuffer(fb);
        return false;
    }
    fb->width = width;
    fb->height = height;
    // A texture made from a null pointer has undefined contents, so the buffer is cleared before
    // its first use.
    ClearBound(depth);
    return true;
}

// Buffers 0 and 1 at the render size, then the screen-map pair.
bool CreateSceneBuffers(bool depth) {
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    return CreateBuffer(&fboState.buffers[FBO_MAIN], w, h, fboState.sceneFormat, depth) &&
           CreateBuffer(&fboState.buffers[FBO_FINAL], w, h, fboState.sceneFormat, depth) &&
           CreateBuffer(&fboState.buffers[FBO_SCREENMAP], 128, 64, fboState.sceneFormat, false) &&
           CreateBuffer(&fboState.buffers[FBO_SCREENMAP2], 128, 64, fboState.sceneFormat, false);
}

// Setting multiSampled first makes DeleteBuffer free the names as renderbuffers, even for a record
// that was zeroed. With multisample at 0, R_BindMainFramebuffer picks FBO_MAIN.
void DeleteMultisampled(void) {
    FrameBuffer *ms = &fboState.ms;
    ms->multiSampled = 1;
    DeleteBuffer(ms);
    fboState.multisample = 0;
}

// Multisampled colour and depth renderbuffers with the given samples; 1 done,
// 0 not available at that count (try fewer), -1 failed otherwise.
int CreateMultisampled(int samples) {
    FrameBuffer *ms = &fboState.ms;
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    memset(ms, 0, sizeof(*ms));
    ms->multiSampled = 1;
    // Old errors must go first, or the test below could blame the sample count for an earlier
    // call.
    ClearErrors();
    yglGenRenderbuffers(1, &ms->color);
    yglBindRenderbuffer(GL_RENDERBUFFER, ms->color);
    yglRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, fboState.sceneFormat, w, h);
    if (yglGetError() == GL_INVALID_VALUE) {
        ri.Print(PRINT_ALL, "...%ix MSAA is not available\n", samples);
        DeleteMultisampled();
        return 0;
    }
    ri.Print(PRINT_ALL, "...using %ix MSAA\n", samples);
    bool stencil = r_stencilbits->integer != 0;
    yglGenRenderbuffers(1, &ms->depth);
    yglBindRenderbuffer(GL_RENDERBUFFER, ms->depth);
    yglRenderbufferStorageMultisample(GL_RENDERBUFFER, samples, stencil ? GL_DEPTH24_STENCIL8 : GL_DEPTH_COMPONENT24,
                                      w, h);
    // The colour storage accepted this count, so a depth failure is not put down to the count: -1
    // ends the search and the caller goes on without multisampling.
    if (yglGetError() != GL_NO_ERROR) {
        DeleteMultisampled();
        return -1;
    }
    yglGenFramebuffers(1, &ms->framebuffer);
    yglBindFramebuffer(GL_FRAMEBUFFER, ms->framebuffer);
    yglFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, ms->color);
    yglFramebufferRenderbuffer(GL_FRAMEBUFFER, stencil ? GL_DEPTH_STENCIL_ATTACHMENT : GL_DEPTH_ATTACHMENT,
                               GL_RENDERBUFFER, ms->depth);
    GLenum status = yglCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        ri.Print(PRINT_WARNING, "Failed to create MS FBO (status %s, error %s)\n", R_GLEnumName(status),
                 R_GLEnumName(yglGetError()));
        yglBindFramebuffer(GL_FRAMEBUFFER, 0);
        DeleteMultisampled();
        return -1;
    }
    ms->width = w;
    ms->height = h;
    ClearBound(true);
    fboState.multisample = samples;
    return 1;
}

// Every index from FBO_BLOOM to the end of the array is taken as a bloom buffer, so a buffer of
// another kind must have a lower index.
void DeleteBloomBuffers(void) {
    for (int i = FBO_BLOOM; i < FBO_COUNT; i++)
        DeleteBuffer(&fboState.buffers[i]);
    fboState.bloomCreated = 0;
    fboState.bloomLevels = 0;
}

// Levels are stored in pairs: level 2 with second 1 is FBO_BLOOM + 5. Level 0 with second 0 is
// FBO_BLOOM itself, which RB_Bloom relies on when it sets sceneIndex.
FrameBuffer *Level(int level, int second) { return &fboState.buffers[FBO_BLOOM + 2 * level + second]; }

}  // namespace

// [SECTION] buffers

void R_DeleteFramebuffers(void) {
    if (!yglGenFramebuffers) {
        memset(fboState.buffers, 0, sizeof(fboState.buffers));
        memset(&fboState.ms, 0, sizeof(fboState.ms));
        fboState.depthTexture = 0;
        fboState.fboEnabled = glStart.framebufferActive = 0;
        return;
    }
    yglBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (int i = 0; i < FBO_COUNT; i++)
        DeleteBuffer(&fboState.buffers[i]);
    DeleteMultisampled();
    // The shared depth texture goes once, after the buffers that had it attached, and its cache
    // entries are reset as in DeleteBuffer.
    if (fboState.depthTexture) {
        yglDeleteTextures(1, &fboState.depthTexture);
        for (int &t : glState.currentTextures)
            if (t == (int)fboState.depthTexture)
                t = -1;
        fboState.depthTexture = 0;
    }
    fboState.bloomCreated = fboState.bloomLevels = 0;
    fboState.fboEnabled = 0;
    fboState.sceneIndex = 0;
    glStart.framebufferActive = 0;
    tr_shaders.framebufferInUse = 0;
}

// Starts by deleting what exists, so it can be called again. Every early return leaves fboEnabled
// at 0, and the drawing functions then do nothing.
void R_CreateFramebuffers(void) {
    R_DeleteFramebuffers();
    if (!r_fbo->integer)
        return;
    if (!R_ProgramsAvailable() || !yglGenFramebuffers) {
        ri.Print(PRINT_WARNING, "...FBO is not available\n");
        return;
    }
    // RB_BlitToWindow counts this down and clears the whole window while it is above 0. The scaled
    // blit does not touch the bars outside its rectangle, so they get their black from these
    // clears.
    fboState.clearFrames = fboState.renderScale ? 2 : 0;
    fboState.sceneFormat = SceneFormat();
    UploadFormat(fboState.sceneFormat, &fboState.uploadFormat, &fboState.uploadType);

    bool created = false;
    if (r_ext_multisample->integer > 0 && yglRenderbufferStorageMultisample) {
        int n = r_ext_multisample->integer;
        // Odd counts are rounded up and then lowered in steps of two: 5 tries 6, 4 and 2. If none
        // is available, the loop ends and the plain buffers below are used.
        n += n & 1;
        for (; n > 0; n -= 2) {
            int result = CreateMultisampled(n);
            if (result == 0)
                continue;
            if (result < 0)
                break;
            // The scene's own depth is in the multisampled buffer here. FBO_MAIN gets a depth
            // attachment only for flares, as the target of the depth resolve.
            if (!CreateSceneBuffers(r_flares->integer != 0)) {
                R_DeleteFramebuffers();
                return;
            }
            created = true;
            break;
        }
    }
    // Without multisampling the scene is drawn straight into FBO_MAIN, so depth is always needed.
    if (!created && !CreateSceneBuffers(true)) {
        R_DeleteFramebuffers();
        return;
    }
    if (fboState.supersample &&
        !CreateBuffer(&fboState.buffers[FBO_CAPTURE], glStart.captureWidth, glStart.captureHeight,
                      fboState.sceneFormat, false)) {
        R_DeleteFramebuffers();
        return;
    }
    fboState.fboEnabled = 1;
    glStart.framebufferActive = 1;
    tr_shaders.framebufferInUse = 1;
    // Creation left the last new buffer bound. This must come after fboEnabled is set, because the
    // call returns at once without it.
    R_BindMainFramebuffer();
    ri.Print(PRINT_ALL, "...using %s (%s:%s) FBO\n", R_GLEnumName(fboState.sceneFormat),
             R_GLEnumName(fboState.uploadFormat), R_GLEnumName(fboState.uploadType));
}

// Starts or resumes scene drawing. Clearing resolved matters, since otherwise what is drawn from
// here on would never be copied out of the multisampled buffer.
void R_BindMainFramebuffer(void) {
    if (!fboState.fboEnabled)
        return;
    yglBindFramebuffer(GL_FRAMEBUFFER, fboState.multisample ? fboState.ms.framebuffer
                                                            : fboState.buffers[FBO_MAIN].framebuffer);
    fboState.sceneIndex = FBO_MAIN;
    fboState.resolved = 0;
}

// The second blur pass of RB_CopyScreenMap ends in this buffer. The result is 0 while no buffers
// exist.
GLuint R_ScreenMapTexture(void) { return fboState.buffers[FBO_SCREENMAP].color; }

// [SECTION] render scale

void R_InitFramebuffers(void) {
    // The programs come first because R_ProgramsAvailable decides below whether the buffer path is
    // used at all.
    R_BuildPrograms();
    fboState.renderScale = 0;
    fboState.supersample = 0;
    // glConfig.vidWidth and vidHeight hold the window size on entry and the render size
    // afterwards, so the window size is kept here for the blit and for the fallback at the end.
    fboState.windowWidth = glConfig.vidWidth;
    fboState.windowHeight = glConfig.vidHeight;
    fboState.blitX0 = fboState.blitY0 = 0;
    fboState.blitX1 = glConfig.vidWidth;
    fboState.blitY1 = glConfig.vidHeight;
    fboState.blitFilter = GL_NEAREST;
    if (R_ProgramsAvailable() && yglGenFramebuffers) {
        if (r_fbo->integer) {
            int scaleMode = r_renderScale->integer;
            if (scaleMode) {
                glConfig.vidWidth = r_renderWidth->integer;
                glConfig.vidHeight = r_renderHeight->integer;
            }
            glStart.captureWidth = glConfig.vidWidth;
            glStart.captureHeight = glConfig.vidHeight;
            ri.CL_SetScreenScale(1.0f, glStart.captureWidth, glStart.captureHeight);
            // Both sides double while the capture size stays. A render size of 1280x720 gives
            // 2560x1440 buffers and 1280x720 captures, with a screen scale of one half.
            if (r_ext_supersample->integer) {
                fboState.supersample = 1;
                glConfig.vidWidth *= 2;
                glConfig.vidHeight *= 2;
                ri.CL_SetScreenScale(0.5f, glStart.captureWidth, glStart.captureHeight);
                fboState.blitFilter = GL_LINEAR;
            }
            int ww = fboState.windowWidth, wh = fboState.windowHeight;
            int rw = glConfig.vidWidth, rh = glConfig.vidHeight;
            // Compared after the doubling, so a supersampled 960x540 on a 1920x1080 window counts
            // as unscaled and is copied pixel for pixel.
            if (rw == ww && rh == wh) {
                fboState.blitFilter = GL_NEAREST;
                fboState.renderScale = 0;
            } else {
                fboState.renderScale = 1;
                if (scaleMode == 2 || scaleMode == 4) {
                    // Keep the render aspect inside the window, centred, with black bars.
                    if ((int64_t)ww * rh > (int64_t)rw * wh) {
                        // Bars at the sides: a 1024x768 image on a 1920x1080 window is 1024 * 1080
                        // / 768 = 1440 wide, so d is 240 and the blit covers x 240 to 1680. The
                        // products are 64-bit so that large sizes cannot overflow.
                        int d = (int)((ww - (int64_t)rw * wh / rh) / 2);
                        fboState.blitX0 += d;
                        fboState.blitX1 -= d;
                    } else {
                        // Bars above and below: a 1920x1080 image on a 1280x1024 window is 1080 *
                        // 1280 / 1920 = 720 high, so d is 152 and the blit covers y 152 to 872.
                        int d = (int)((wh - (int64_t)rh * ww / rw) / 2);
                        fboState.blitY0 += d;
                        fboState.blitY1 -= d;
                    }
                }
                // Modes 1 and 2 override the linear filter that supersampling chose. With mode 0
                // the filter set earlier stays.
                if (scaleMode == 1 || scaleMode == 2)
                    fboState.blitFilter = GL_NEAREST;
                else if (scaleMode == 3 || scaleMode == 4)
                    fboState.blitFilter = GL_LINEAR;
            }
        } else if (r_renderScale->integer) {
            ri.Print(PRINT_ALL, "...ignoring r_renderScale due to disabled FBO\n");
        }
    }
    R_CreateFramebuffers();
    if (!fboState.fboEnabled && (glConfig.vidWidth != fboState.windowWidth ||
                                 glConfig.vidHeight != fboState.windowHeight)) {
        // Without buffers the window path draws: at the window's own size.
        glConfig.vidWidth = fboState.windowWidth;
        glConfig.vidHeight = fboState.windowHeight;
        glStart.captureWidth = glConfig.vidWidth;
        glStart.captureHeight = glConfig.vidHeight;
        fboState.renderScale = fboState.supersample = 0;
        fboState.blitX1 = glConfig.vidWidth;
        fboState.blitY1 = glConfig.vidHeight;
        ri.CL_SetScreenScale(1.0f, glStart.captureWidth, glStart.captureHeight);
    }
    ri.Cvar_ResetGroup(1, 1);
}

// [SECTION] drawing

namespace {

// A quad over the whole of the bound buffer of that size (buffer textures are
// bottom-up), with the fixed copy state.
void RB_Quad(int width, int height) {
    // Draws with whatever program, texture and blend state the caller has set. The projection has
    // y pointing down, so texture row 0, the bottom of the image, goes to y = height and the
    // picture stays upright.
    yglViewport(0, 0, width, height);
    yglScissor(0, 0, width, height);
    yglMatrixMode(GL_PROJECTION);
    yglLoadIdentity();
    yglOrtho(0, width, height, 0, 0, 1);
    yglMatrixMode(GL_MODELVIEW);
    yglLoadIdentity();
    // The matrices and viewport now belong to this quad, so the 2D projection no longer counts as
    // set up.
    backEnd.projection2D = 0;
    yglBegin(GL_QUADS);
    yglTexCoord2f(0, 0);
    yglVertex2f(0, (float)height);
    yglTexCoord2f(0, 1);
    yglVertex2f(0, 0);
    yglTexCoord2f(1, 1);
    yglVertex2f((float)width, 0);
    yglTexCoord2f(1, 0);
    yglVertex2f((float)width, (float)height);
    yglEnd();
}

// White times the texture under GL_MODULATE gives a plain copy when no program is bound. The clip
// plane is switched off because one left on by a view could cut the quad.
void RB_CopyState(void) {
    yglColor4f(1, 1, 1, 1);
    GL_State(GLS_DEPTHTEST_DISABLE);
    GL_SetCulling(CT_TWO_SIDED);
    yglDisable(GL_CLIP_PLANE0);
    GL_SelectTexture(0);
    GL_TexEnv(GL_MODULATE);
}

// A null buffer means the window.
void BindDraw(const FrameBuffer *fb) { yglBindFramebuffer(GL_FRAMEBUFFER, fb ? fb->framebuffer : 0); }

// Leaves the window as the draw target and the copied buffer as the read source, and records that
// buffer in sceneIndex for RB_PrepareCapture.
void RB_BlitToWindow(int index) {
    const FrameBuffer *fb = &fboState.buffers[index];
    yglBindFramebuffer(GL_READ_FRAMEBUFFER, fb->framebuffer);
    yglBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (fboState.renderScale) {
        if (fboState.clearFrames > 0) {
            fboState.clearFrames--;
            yglViewport(0, 0, fboState.windowWidth, fboState.windowHeight);
            yglScissor(0, 0, fboState.windowWidth, fboState.windowHeight);
            yglClearColor(0, 0, 0, 1);
            yglClear(GL_COLOR_BUFFER_BIT);
        }
        yglViewport(fboState.blitX0, fboState.blitY0, fboState.blitX1 - fboState.blitX0,
                    fboState.blitY1 - fboState.blitY0);
        // The scissor also clips blits, so it has to match the target rectangle after the
        // full-window clear above.
        yglScissor(fboState.blitX0, fboState.blitY0, fboState.blitX1 - fboState.blitX0,
                   fboState.blitY1 - fboState.blitY0);
    }
    yglBlitFramebuffer(0, 0, fb->width, fb->height, fboState.blitX0, fboState.blitY0, fboState.blitX1,
                       fboState.blitY1, GL_COLOR_BUFFER_BIT, fboState.blitFilter);
    fboState.sceneIndex = index;
}

// Parameter 0 carries the gamma in x, y and z and the scale in w; bloom puts its intensity in
// parameter 1.
void SetGammaLocals(float gamma, float scale) {
    FragmentLocal(0, gamma, gamma, gamma, scale);
}

}  // namespace

// Copies multisampled colour or depth into FBO_MAIN. Colour is copied once until
// R_BindMainFramebuffer clears resolved, depth on every call if FBO_MAIN has it. Afterwards
// FBO_MAIN is bound, so more multisampled drawing needs R_BindMainFramebuffer first.
void RB_ResolveMultisample(int depth) {
    if (!fboState.fboEnabled || !fboState.multisample)
        return;
    const FrameBuffer *main = &fboState.buffers[FBO_MAIN];
    if (depth && !main->depth)
        return;
    if (!depth && fboState.resolved)
        return;
    yglBindFramebuffer(GL_READ_FRAMEBUFFER, fboState.ms.framebuffer);
    yglBindFramebuffer(GL_DRAW_FRAMEBUFFER, main->framebuffer);
    // Both rectangles are the same size because GL does not scale a multisample resolve, and a
    // depth blit accepts only GL_NEAREST.
    yglBlitFramebuffer(0, 0, main->width, main->height, 0, 0, main->width, main->height,
                       depth ? GL_DEPTH_BUFFER_BIT : GL_COLOR_BUFFER_BIT, GL_NEAREST);
    yglBindFramebuffer(GL_FRAMEBUFFER, main->framebuffer);
    if (!depth)
        fboState.resolved = 1;
    fboState.sceneIndex = FBO_MAIN;
}

// Resolves the scene, gives bloom its chance, then applies gamma on the way to the window. The
// order matters: bloom and gamma read textures, and the multisampled image is not one.
void RB_FinishFramebuffer(void) {
    if (!fboState.fboEnabled)
        return;
    R_UnbindPrograms();
    RB_ResolveMultisample(0);
    RB_CopyState();
    // The anaglyph mode can leave some colour channels masked, which would also mask them in the
    // copies below.
    if (r_anaglyphMode->integer)
        yglColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    int minimized = ri.CL_IsWindowMinimized();
    // With r_gamma at 1.25 the gamma passed on is 0.8, and an overbright shift of 1 gives a scale
    // of 2.
    float gamma = 1.0f / r_gamma->value, scale = (float)(1 << tr_overbrightShift);
    // A result of 1 means bloom has already applied gamma and filled the window. On 0 it may still
    // have moved the scene to FBO_BLOOM, so sceneIndex is read only after this call.
    if (r_bloom->integer && RB_Bloom(gamma, scale, !minimized)) {
        R_UnbindPrograms();
        return;
    }
    const FrameBuffer *scene = &fboState.buffers[fboState.sceneIndex];
    int w = scene->width, h = scene->height;
    // The direct way needs equal scene and window sizes. Scaling needs a blit, and a capture needs
    // the finished image in a buffer, so both go through FBO_FINAL. A minimized window gets no
    // output.
    if (!fboState.renderScale && !backEnd.captureFlags && !minimized) {
        BindDraw(nullptr);
        R_BindPrograms(-1, PROGRAM_GAMMA_FP);
        SetGammaLocals(gamma, scale);
        BindTextureToUnit(0, scene->color);
        RB_Quad(w, h);
    } else {
        const FrameBuffer *final = &fboState.buffers[FBO_FINAL];
        BindDraw(final);
        R_BindPrograms(-1, PROGRAM_GAMMA_FP);
        SetGammaLocals(gamma, scale);
        BindTextureToUnit(0, scene->color);
        RB_Quad(final->width, final->height);
        if (!minimized)
            RB_BlitToWindow(FBO_FINAL);
    }
    R_UnbindPrograms();
}

void RB_PrepareCapture(void) {
    if (!fboState.fboEnabled || !fboState.supersample)
        return;
    const FrameBuffer *scene = &fboState.buffers[fboState.sceneIndex];
    const FrameBuffer *capture = &fboState.buffers[FBO_CAPTURE];
    yglBindFramebuffer(GL_READ_FRAMEBUFFER, scene->framebuffer);
    yglBindFramebuffer(GL_DRAW_FRAMEBUFFER, capture->framebuffer);
    // At exactly half size the linear filter averages each 2x2 block into one pixel. The capture
    // buffer then stays bound for reading.
    yglBlitFramebuffer(0, 0, scene->width, scene->height, 0, 0, capture->width, capture->height,
                       GL_COLOR_BUFFER_BIT, GL_LINEAR);
    yglBindFramebuffer(GL_READ_FRAMEBUFFER, capture->framebuffer);
}

namespace {

// One blur pass of the given program from a texture into a buffer; horizontal
// steps by the target's width, vertical by its height.
void RB_Blur(int slot, int taps, GLuint source, const FrameBuffer *target, bool horizontal) {
    BlurTap kernel[MAX_BLUR_TAPS];
    int n = R_BlurKernel(taps, kernel);
    BindDraw(target);
    R_BindPrograms(-1, slot);
    for (int i = 0; i < n; i++) {
        // Kernel offsets are in pixels and texture coordinates run from 0 to 1: an offset of 1.5
        // on a width of 128 becomes about 0.0117. Source and target must be two different buffers
        // of the same size.
        float dx = horizontal ? kernel[i].offset / target->width : 0;
        float dy = horizontal ? 0 : kernel[i].offset / target->height;
        FragmentLocal((GLuint)i, dx, dy, 0, kernel[i].weight);
    }
    BindTextureToUnit(0, source);
    RB_Quad(target->width, target->height);
}

}  // namespace

void RB_CopyScreenMap(int x, int y, int width, int height) {
    if (!fboState.fboEnabled)
        return;
    // The view's scissor would clip the resolve, so it is opened to the whole render size and put
    // back at the end.
    yglViewport(0, 0, glConfig.vidWidth, glConfig.vidHeight);
    yglScissor(0, 0, glConfig.vidWidth, glConfig.vidHeight);
    RB_ResolveMultisample(0);
    const FrameBuffer *main = &fboState.buffers[FBO_MAIN];
    FrameBuffer *a = &fboState.buffers[FBO_SCREENMAP], *b = &fboState.buffers[FBO_SCREENMAP2];
    yglBindFramebuffer(GL_READ_FRAMEBUFFER, main->framebuffer);
    yglBindFramebuffer(GL_DRAW_FRAMEBUFFER, a->framebuffer);
    // Leaves out the lowest quarter of the view, as y counts from the bottom here. A 640x480 view
    // at the origin is read from row 120 to 480 and squeezed into the small map.
    yglBlitFramebuffer(x, y + height / 4, x + width, y + height, 0, 0, a->width, a->height, GL_COLOR_BUFFER_BIT,
                       GL_LINEAR);
    uint32_t state = glState.stateBits;
    RB_CopyState();
    RB_Blur(PROGRAM_BLUR6_FP, 6, a->color, b, true);
    RB_Blur(PROGRAM_BLUR6_FP, 6, b->color, a, false);
    R_UnbindPrograms();
    GL_State(state);
    yglViewport(x, y, width, height);
    yglScissor(x, y, width, height);
    // Goes back to the scene buffer and clears resolved, so that the final resolve also picks up
    // what is drawn after this copy.
    R_BindMainFramebuffer();
}

// Takes the screen map only while doneSurfaces is still clear, in scene number 1. The flag is then
// set in every case, because RB_Bloom does nothing without it.
void RB_AfterView(int frameSceneNum, int x, int y, int width, int height) {
    if (!backEnd.doneSurfaces && tr_shaders.needScreenMap && frameSceneNum == 1 && fboState.fboEnabled)
        RB_CopyScreenMap(x, y, width, height);
    backEnd.doneSurfaces = 1;
}

// [SECTION] bloom

namespace {

bool CreateBloomBuffers(void) {
    int passes = r_bloom_passes->integer;
    if (passes > MAX_BLOOM_LEVELS)
        passes = MAX_BLOOM_LEVELS;
    // The combine pass binds one level per texture unit, so there must be at least as many units
    // as passes.
    int units = R_MultitextureUsable() ? glConfig.numTextureUnits : 1;
    if (units < passes) {
        ri.Print(PRINT_WARNING, "...not enough texture units (%i) for %i-pass bloom\n", units, passes);
        return false;
    }
    int w = glConfig.vidWidth, h = glConfig.vidHeight, levels = 0;
    for (int i = 0; i < passes; i++) {
        // Only the first buffer of level 0 gets the shared depth, since it can take over as the
        // scene buffer.
        if (!CreateBuffer(Level(i, 0), w, h, GL_RGB10_A2, i == 0) || !CreateBuffer(Level(i, 1), w, h, GL_RGB10_A2, false)) {
            ri.Print(PRINT_WARNING, "...error creating framebuffers for bloom\n");
            return false;
        }
        levels++;
        // The level just made is kept and the chain stops there: 16x8 gives levels of 16x8, 8x4
        // and 4x2.
        if (w < 4 || h < 4)
            break;
        w /= 2;
        h /= 2;
        if (w < 1 || h < 1)
            break;
    }
    fboState.bloomLevels = levels;
    fboState.bloomCreated = 1;
    ri.Print(PRINT_ALL, "...%i bloom passes\n", levels);
    ri.Print(PRINT_ALL, "...bloom framebuffers created\n");
    // The combine program adds exactly the levels that exist.
    if (fboState.combineLevels != levels - r_bloom_blend_base->integer)
        R_BuildPrograms();
    // The rebuild can fail, so availability is tested again.
    return R_ProgramsAvailable() != 0;
}

// Borrows both level 2 buffers as work space, hence the need for three levels. RB_Bloom calls it
// after the combine pass, when their contents are no longer needed.
void RB_Reflection(const FrameBuffer *combined) {
    if (fboState.bloomLevels < 3)
        return;
    static const float colors[16][3] = {
        {0.78f, 0.23f, 0.34f}, {0.78f, 0.39f, 0.21f}, {0.78f, 0.59f, 0.21f}, {0.71f, 0.75f, 0.21f},
        {0.52f, 0.78f, 0.21f}, {0.32f, 0.78f, 0.21f}, {0.21f, 0.78f, 0.28f}, {0.21f, 0.78f, 0.47f},
        {0.21f, 0.77f, 0.66f}, {0.21f, 0.67f, 0.78f}, {0.21f, 0.47f, 0.78f}, {0.21f, 0.28f, 0.78f},
        {0.35f, 0.21f, 0.78f}, {0.53f, 0.21f, 0.78f}, {0.72f, 0.21f, 0.75f}, {0.78f, 0.21f, 0.59f},
    };
    FrameBuffer *quarter = Level(2, 0), *work = Level(2, 1);
    yglBindFramebuffer(GL_READ_FRAMEBUFFER, combined->framebuffer);
    yglBindFramebuffer(GL_DRAW_FRAMEBUFFER, quarter->framebuffer);
    yglBlitFramebuffer(0, 0, combined->width, combined->height, 0, 0, quarter->width, quarter->height,
                       GL_COLOR_BUFFER_BIT, GL_LINEAR);
    // The mirrored quads, drawn fixed-function into the work buffer.
    BindDraw(work);
    R_UnbindPrograms();
    int w = work->width, h = work->height;
    yglViewport(0, 0, w, h);
    yglScissor(0, 0, w, h);
    // The quads are added together, so the buffer must start out black.
    ClearBound(false);
    yglMatrixMode(GL_PROJECTION);
    yglLoadIdentity();
    yglOrtho(0, w, h, 0, 0, 1);
    yglMatrixMode(GL_MODELVIEW);
    yglLoadIdentity();
    BindTextureToUnit(0, quarter->color);
    GL_TexEnv(GL_MODULATE);
    GL_State(GLS_DEPTHTEST_DISABLE | GLS_SRCBLEND_SRC_ALPHA | GLS_DSTBLEND_ONE);
    // Sixteen quads share the strength: 0.8 or -0.8 gives each an alpha of 0.05. The sign is used
    // only at the end.
    float alpha = fabsf(r_bloom_reflection->value) / 16;
    // The step is 144 pixels at full render width. A work buffer 480 wide under a 1920 scene gives
    // 36, so the last quad reaches 576 pixels past each edge.
    float step = 144.0f * w / (fboState.buffers[FBO_MAIN].width ? fboState.buffers[FBO_MAIN].width : w);
    for (int k = 1; k <= 16; k++) {
        float e = step * k;
        yglColor4f(colors[k - 1][0], colors[k - 1][1], colors[k - 1][2], alpha);
        yglBegin(GL_QUADS);
        // The corners are reversed in both directions compared with RB_Quad, which turns the image
        // half a turn about the centre. Each further quad is larger, so its copy is magnified
        // more.
        yglTexCoord2f(1, 1);
        yglVertex2f(-e, (float)h + e);
        yglTexCoord2f(1, 0);
        yglVertex2f(-e, -e);
        yglTexCoord2f(0, 0);
        yglVertex2f((float)w + e, -e);
        yglTexCoord2f(0, 1);
        yglVertex2f((float)w + e, (float)h + e);
        yglEnd();
    }
    RB_CopyState();
    int taps = r_bloom_filter_size->integer;
    RB_Blur(PROGRAM_BLUR_FP, taps, work->color, quarter, true);
    RB_Blur(PROGRAM_BLUR_FP, taps, quarter->color, work, false);
    // Onto the combined bloom, or in its place.
    BindDraw(combined);
    R_UnbindPrograms();
    BindTextureToUnit(0, work->color);
    // A positive value adds the reflection to the bloom, while a negative one draws without
    // blending and replaces it.
    GL_State(GLS_DEPTHTEST_DISABLE | (r_bloom_reflection->value > 0 ? GLS_SRCBLEND_ONE | GLS_DSTBLEND_ONE : 0));
    RB_Quad(combined->width, combined->height);
    GL_State(GLS_DEPTHTEST_DISABLE);
}

}  // namespace

// Runs once until doneBloom is cleared. It returns 1 only when gamma is applied and the window is
// filled. With 0 it either did nothing or left the blended scene in FBO_BLOOM, still without
// gamma.
int RB_Bloom(float gamma, float scale, int final) {
    if (backEnd.doneBloom || !backEnd.doneSurfaces || !fboState.fboEnabled || !R_ProgramsAvailable())
        return 0;
    backEnd.doneBloom = 1;
    // The buffers are made on first use. If that fails, r_bloom is switched off, and the main
    // buffer is bound again because creation changed the binding.
    if (!fboState.bloomCreated && !CreateBloomBuffers()) {
        ri.Cvar_Set("r_bloom", "0");
        DeleteBloomBuffers();
        R_BindMainFramebuffer();
        return 0;
    }
    RB_ResolveMultisample(0);
    RB_CopyState();
    const FrameBuffer *scene = &fboState.buffers[fboState.sceneIndex];
    GLuint sceneTexture = scene->color;
    int levels = fboState.bloomLevels;

    // Extract the bright parts into level 0.
    FrameBuffer *first0 = Level(0, 0), *second0 = Level(0, 1);
    BindDraw(first0);
    R_BindPrograms(-1, PROGRAM_BLOOM_EXTRACT_FP);
    float t = r_bloom_threshold->value;
    FragmentLocal(0, t, t, t, t);
    BindTextureToUnit(0, sceneTexture);
    RB_Quad(first0->width, first0->height);

    // Each smaller level: a copy of the one above, blurred both ways.
    int taps = r_bloom_filter_size->integer;
    // The second buffer holds the horizontal pass and the vertical pass returns to the first, so
    // the first buffer is the finished one that the next level and the combine pass read.
    for (int i = 1; i < levels; i++) {
        FrameBuffer *first = Level(i, 0), *second = Level(i, 1);
        BindDraw(first);
        R_UnbindPrograms();
        GL_TexEnv(GL_MODULATE);
        BindTextureToUnit(0, Level(i - 1, 0)->color);
        RB_Quad(first->width, first->height);
        RB_Blur(PROGRAM_BLUR_FP, taps, first->color, second, true);
        RB_Blur(PROGRAM_BLUR_FP, taps, second->color, first, false);
    }

    // Combine the levels from the blend base into level 0's second buffer.
    BindDraw(second0);
    R_BindPrograms(-1, PROGRAM_BLOOM_COMBINE_FP);
    int base = r_bloom_blend_base->integer;
    // With 5 levels and a blend base of 1, units 0 to 3 receive levels 1 to 4.
    for (int k = 0; base + k < levels && k < fboState.combineLevels; k++)
        BindTextureToUnit(k, Level(base + k, 0)->color);
    GL_SelectTexture(0);
    RB_Quad(second0->width, second0->height);

    if (r_bloom_reflection->value != 0)
        RB_Reflection(second0);

    float factor = r_bloom_intensity->value;
    bool capture = backEnd.captureFlags != 0;
    // The result stays in a buffer when more drawing or a scaled copy is to follow. Level 0's
    // first buffer is free for it, as the combine pass has already read it, and
    // RB_FinishFramebuffer applies gamma later.
    if (!final || fboState.renderScale) {
        BindDraw(first0);
        R_BindPrograms(-1, PROGRAM_BLOOM_BLEND_FP);
        FragmentLocal(1, factor, factor, factor, factor);
        BindTextureToUnit(1, second0->color);
        BindTextureToUnit(0, sceneTexture);
        RB_Quad(first0->width, first0->height);
        R_UnbindPrograms();
        fboState.sceneIndex = FBO_BLOOM;
        return 0;
    }
    // A capture needs the finished image in a buffer it can read, so it is drawn there and then
    // blitted. Otherwise it goes straight to the window, which has the render size on this path.
    BindDraw(capture ? first0 : nullptr);
    R_BindPrograms(-1, PROGRAM_BLOOM_BLEND_GAMMA_FP);
    SetGammaLocals(gamma, scale);
    FragmentLocal(1, factor, factor, factor, factor);
    BindTextureToUnit(1, second0->color);
    BindTextureToUnit(0, sceneTexture);
    RB_Quad(first0->width, first0->height);
    R_UnbindPrograms();
    if (capture)
        RB_BlitToWindow(FBO_BLOOM);
    return 1;
}

// Only the value 1 puts bloom under the overlay. With other nonzero values RB_FinishFramebuffer
// runs it after the overlay is drawn. The result is ignored because a final of 0 makes RB_Bloom
// return 0.
void RB_BloomBeforeOverlay(void) {
    if (r_bloom->integer != 1 || !fboState.fboEnabled || backEnd.doneBloom || !backEnd.doneSurfaces ||
        !R_ProgramsAvailable())
        return;
    RB_Enter2D();
    yglColor4f(1, 1, 1, 1);
    RB_Bloom(1.0f / r_gamma->value, (float)(1 << tr_overbrightShift), 0);
    // The overlay goes on in the buffer that now holds the scene.
    yglBindFramebuffer(GL_FRAMEBUFFER, fboState.buffers[fboState.sceneIndex].framebuffer);
    // The bloom quads replaced the matrices and viewport, so the 2D setup is done again for the
    // overlay.
    RB_Enter2D();
}
