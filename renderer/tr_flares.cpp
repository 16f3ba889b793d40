// Light flares: screen-aligned glows at flare points, tracked across frames so
// each fades in as its point becomes visible (read from the depth buffer after the
// view's surfaces are drawn) and out as it is hidden.
#include "renderer/tr_world.h"

#include <math.h>

namespace {

// The depth read asks for this format with GL_FLOAT, so GL hands back a value in the range 0 to 1.
constexpr GLenum FLARE_DEPTH_COMPONENT = 0x1902;   // GL_DEPTH_COMPONENT

// Storage for every flare. After a reset each entry sits on exactly one of the two lists below,
// linked through next, so nothing is allocated while drawing.
Flare  flarePool[MAX_FLARES];
Flare *activeFlares, *freeFlares;
// Cached from the cvar by R_SetFlareCoeff, at a reset and when R_DrawFlares sees the cvar
// modified.
float  flareCoeff;

// Zero falls back to 150, because a zero coefficient would make the intensity in R_FlareQuad zero
// for every flare.
void R_SetFlareCoeff(void) { flareCoeff = r_flareCoeff->value == 0.0f ? 150.0f : r_flareCoeff->value; }

// Column-major, as GL stores matrices: m[12] to m[14] hold the translation. The arrays must not
// overlap, since in is still read after out[0] is written.
void R_TransformPoint(const float m[16], const float in[4], float out[4]) {
    for (int i = 0; i < 4; i++)
        out[i] = in[0] * m[i] + in[1] * m[4 + i] + in[2] * m[8 + i] + in[3] * m[12 + i];
}

// Flare colour bytes: map colours are any floats, so they are clamped.
byte R_FlareColorByte(float value) {
    // Written as a negated test so that NaN, which fails every comparison, also gives 0.
    if (!(value > 0.0f))
        return 0;
    return value >= 255.0f ? 255 : (byte)value;
}

}  // namespace

FlareViewFacts flareView;

// Drops every flare with its fade state. Until it has run both lists are empty and R_AddFlare can
// take no entry.
void R_ResetFlares(void) {
    memset(flarePool, 0, sizeof(flarePool));
    activeFlares = nullptr;
    freeFlares = nullptr;
    for (int i = 0; i < MAX_FLARES; i++) {
        flarePool[i].next = freeFlares;
        freeFlares = &flarePool[i];
    }
    R_SetFlareCoeff();
}

Flare *R_ActiveFlares(void) { return activeFlares; }

// Records a flare point of the current view and keeps its fade state if it was also added last
// frame. RB_TakeFlareView must have filled flareView first.
void R_AddFlare(const void *identity, int fogNum, const float point[3], const float color[3], const float *normal) {
    const FlareViewFacts &view = flareView;
    backEnd.pc.flareAdds++;
    float factor = 1.0f;
    // A null or zero normal means the flare shines equally in all directions. Otherwise it dims by
    // the cosine of the viewing angle, half at 60 degrees, and is dropped from behind.
    if (normal && (normal[0] || normal[1] || normal[2])) {
        Vec3 local;
        Vec3_Subtract(view.origin, point, local);
        Vec3_Normalize(local);
        factor = Vec3_Dot(local, normal);
        if (factor < 0)
            return;
    }
    const float in[4] = {point[0], point[1], point[2], 1.0f};
    float eye[4], clip[4];
    // Done in two steps because the eye-space z is kept for the visibility test and the size.
    R_TransformPoint(view.modelMatrix, in, eye);
    R_TransformPoint(view.projectionMatrix, eye, clip);
    // Also rejects every point with w zero or negative, so the divisions below have a positive
    // divisor.
    for (int k = 0; k < 3; k++)
        if (clip[k] >= clip[3] || clip[k] <= -clip[3])
            return;
    // Maps -1..1 to pixels: 0.5 in a 640 wide viewport gives 0.5 * 1.5 * 640 = 480.
    float windowX = 0.5f * (1.0f + clip[0] / clip[3]) * view.viewportWidth;
    float windowY = 0.5f * (1.0f + clip[1] / clip[3]) * view.viewportHeight;
    if (windowX < 0 || windowX > view.viewportWidth - 1 || windowY < 0 || windowY > view.viewportHeight - 1)
        return;

    Flare *f;
    // Scene and portal are part of the key, so a point seen directly and through a portal fades
    // separately in each.
    for (f = activeFlares; f; f = f->next)
        if (f->identity == identity && f->sceneNum == view.sceneNum && f->inPortal == view.isPortal)
            break;
    if (!f) {
        // With the pool exhausted, a new flare is dropped silently.
        if (!freeFlares)
            return;
        f = freeFlares;
        freeFlares = f->next;
        f->next = activeFlares;
        activeFlares = f;
        f->identity = identity;
        f->sceneNum = view.sceneNum;
        f->inPortal = view.isPortal;
        f->addedFrame = -1;
    }
    // After a gap the flare restarts hidden, its fade dated two seconds back: at a fade rate of 1
    // that gives 1 - 2 = -1, clamped to dark.
    if (f->addedFrame + 1 != view.frameCount) {
        f->visible = 0;
        f->fadeTime = view.sceneTime - 2000;
    }
    f->addedFrame = view.frameCount;
    f->fogNum = fogNum;
    Vec3_Copy(point, f->origin);
    Vec3_Scale(color, factor, f->color);
    f->windowX = (int)(windowX + view.viewportX);
    f->windowY = (int)(windowY + view.viewportY);
    f->eyeZ = eye[2];
}

// Inverts the projection to get eye-space z, negative in front of the viewer. With near 1 and far
// 3, entries 10, 11 and 14 are -2, -1 and -3: depth 0 gives -3 / 3 = -1 and depth 1 gives -3 / 1 =
// -3.
float R_FlareSceneDepth(float depth, const float projection[16]) {
    return projection[14] / ((2.0f * depth - 1.0f) * projection[11] - projection[10]);
}

void R_FadeFlare(Flare *f, bool visible, int sceneTime) {
    float fade;
    if (visible) {
        if (!f->visible) {
            f->visible = 1;
            // One millisecond back makes the first step above zero; at exactly zero R_DrawFlares
            // would release the flare before it could brighten.
            f->fadeTime = sceneTime - 1;
        }
        // At a fade rate of 7, 100 ms gives 0.7, and full brightness comes after about 143 ms.
        fade = (float)(sceneTime - f->fadeTime) * 0.001f * r_flareFade->value;
    } else {
        if (f->visible) {
            f->visible = 0;
            f->fadeTime = sceneTime - 1;
        }
        fade = 1.0f - (float)(sceneTime - f->fadeTime) * 0.001f * r_flareFade->value;
    }
    f->drawIntensity = fade < 0 ? 0 : fade > 1 ? 1 : fade;
}

static void R_TestFlareVisibility(Flare *f) {
    backEnd.pc.flareTests++;
    glState.finishCalled = 0;
    float depth = 1.0f;
    // The read makes the CPU wait for the drawing already issued, once per flare tested.
    yglReadPixels(f->windowX, f->windowY, 1, 1, FLARE_DEPTH_COMPONENT, GL_FLOAT, &depth);
    float sceneDepth = R_FlareSceneDepth(depth, flareView.projectionMatrix);
    // Both depths are negative, so a positive difference means something lies in front. A flare at
    // -500 counts as visible behind a surface at -490 (10), hidden behind one at -400 (100).
    R_FadeFlare(f, sceneDepth - f->eyeZ < 24, flareView.sceneTime);
}

void R_FlareQuad(const Flare *f, float size[1], byte color[4]) {
    float d = -f->eyeZ;
    if (f->eyeZ > -1.0f)
        d = 1.0f;
    // The second term enlarges near flares: width 640, size 40 and distance 80 give 640 * (0.0625
    // + 0.1) = 104, the half-width of the quad.
    float s = flareView.viewportWidth * (r_flareSize->value / 640.0f + 8.0f / d);
    double factor = s * sqrt((double)flareCoeff) + d;
    // Equals (k / (k + d)) squared with k = s * sqrt(coeff), so it stays below 1 and falls with
    // distance.
    float intensity = (float)(flareCoeff * s * s / (factor * factor)) * f->drawIntensity;
    size[0] = s;
    color[0] = R_FlareColorByte(f->color[0] * intensity * 255);
    color[1] = R_FlareColorByte(f->color[1] * intensity * 255);
    color[2] = R_FlareColorByte(f->color[2] * intensity * 255);
    color[3] = 255;
}

static void R_DrawFlare(const Flare *f) {
    backEnd.pc.flareRenders++;
    float size;
    byte color[4];
    R_FlareQuad(f, &size, color);
    RB_BeginSurface(R_WorldFlareShader(), f->fogNum);
    const float corners[4][2] = {{-size, -size}, {-size, size}, {size, size}, {size, -size}};
    const float st[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int i = 0; i < 4; i++) {
        tess.xyz[i][0] = f->windowX + corners[i][0];
        tess.xyz[i][1] = f->windowY + corners[i][1];
        tess.xyz[i][2] = 0;
        tess.xyz[i][3] = 1;
        tess.texCoords[i][0][0] = st[i][0];
        tess.texCoords[i][0][1] = st[i][1];
        memcpy(tess.surfaceColors[i], color, 4);
    }
    const uint32_t indexes[6] = {0, 1, 2, 0, 2, 3};
    memcpy(tess.indexes, indexes, sizeof(indexes));
    tess.numVertexes = 4;
    tess.numIndexes = 6;
    RB_EndSurface();
}

void R_DrawFlares(void) {
    if (!r_flares->integer)
        return;
    if (r_flareCoeff->modified) {
        R_SetFlareCoeff();
        r_flareCoeff->modified = 0;
    }
    const FlareViewFacts &view = flareView;
    // Depth reads see only resolved samples; drawing goes back to the multisampled target.
    bool multisampled = fboState.fboEnabled && fboState.multisample && fboState.buffers[FBO_MAIN].depth;
    if (multisampled)
        RB_ResolveMultisample(1);
    bool any = false;
    for (Flare **prev = &activeFlares, *f = activeFlares; f;) {
        // Added neither this frame nor last: the entry goes back to the free list. prev points at
        // the link leading to f, so the head needs no special case.
        if (f->addedFrame < view.frameCount - 1) {
            *prev = f->next;
            f->next = freeFlares;
            freeFlares = f;
            f = *prev;
            continue;
        }
        f->drawIntensity = 0;
        if (f->sceneNum == view.sceneNum && f->inPortal == view.isPortal) {
            R_TestFlareVisibility(f);
            // Fully faded flares free their entry; flares of other scenes or portal views are left
            // on the list.
            if (f->drawIntensity == 0) {
                *prev = f->next;
                f->next = freeFlares;
                freeFlares = f;
                f = *prev;
                continue;
            }
            any = true;
        }
        prev = &f->next;
        f = f->next;
    }
    if (multisampled)
        R_BindMainFramebuffer();
    if (!any)
        return;
    // The quads are placed in window pixels, where the portal's clip plane would cut them.
    if (view.isPortal)
        yglDisable(GL_CLIP_PLANE0);
    yglMatrixMode(GL_MODELVIEW);
    yglPushMatrix();
    yglLoadIdentity();
    yglMatrixMode(GL_PROJECTION);
    yglPushMatrix();
    yglLoadIdentity();
    // One unit is one window pixel, matching windowX and windowY, which include the viewport
    // origin.
    yglOrtho(view.viewportX, view.viewportX + view.viewportWidth, view.viewportY,
             view.viewportY + view.viewportHeight, -99999, 99999);
    // A second pass, so all depth reads finish before the first quad is drawn.
    for (Flare *f = activeFlares; f; f = f->next)
        if (f->sceneNum == view.sceneNum && f->inPortal == view.isPortal && f->drawIntensity)
            R_DrawFlare(f);
    yglPopMatrix();
    yglMatrixMode(GL_MODELVIEW);
    yglPopMatrix();
}

// What the flares of a view read of it, taken by the back end before the view's
// surfaces are drawn.
void RB_TakeFlareView(const float origin[3], const float modelMatrix[16], const float projectionMatrix[16],
                      const int viewport[4], int frameCount, int sceneNum, int isPortal, int sceneTime) {
    FlareViewFacts &view = flareView;
    Vec3_Copy(origin, view.origin);
    memcpy(view.modelMatrix, modelMatrix, sizeof(view.modelMatrix));
    memcpy(view.projectionMatrix, projectionMatrix, sizeof(view.projectionMatrix));
    view.viewportX = viewport[0];
    view.viewportY = viewport[1];
    view.viewportWidth = viewport[2];
    view.viewportHeight = viewport[3];
    view.frameCount = frameCount;
    view.sceneNum = sceneNum;
    view.isPortal = isPortal;
    view.sceneTime = sceneTime;
}
