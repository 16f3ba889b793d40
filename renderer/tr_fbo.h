// The GL programs (ARB vertex and fragment programs) and the off-screen frame
// buffers: the scene drawn into buffers, copied to the window through a gamma
// program, with multisampling, a custom render size, supersampling, the screen
// map, bloom, and the per-pixel dynamic lights. Included by tr_local.h.
#pragma once

#include "renderer/tr_gl.h"

// GL enumerants only these files use.
enum : GLenum {
    GL_VERTEX_PROGRAM_ARB = 0x8620, GL_FRAGMENT_PROGRAM_ARB = 0x8804,
    GL_PROGRAM_FORMAT_ASCII_ARB = 0x8875, GL_PROGRAM_ERROR_POSITION_ARB = 0x864B,
    GL_PROGRAM_ERROR_STRING_ARB = 0x8874,
    GL_FRAMEBUFFER = 0x8D40, GL_READ_FRAMEBUFFER = 0x8CA8, GL_DRAW_FRAMEBUFFER = 0x8CA9,
    GL_RENDERBUFFER = 0x8D41, GL_DEPTH_ATTACHMENT = 0x8D00, GL_DEPTH_STENCIL_ATTACHMENT = 0x821A,
    GL_FRAMEBUFFER_COMPLETE = 0x8CD5, GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT = 0x8CD6,
    GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT = 0x8CD7, GL_FRAMEBUFFER_INCOMPLETE_DRAW_BUFFER = 0x8CDB,
    GL_FRAMEBUFFER_INCOMPLETE_READ_BUFFER = 0x8CDC, GL_FRAMEBUFFER_UNSUPPORTED = 0x8CDD,
    GL_FRAMEBUFFER_INCOMPLETE_MULTISAMPLE = 0x8D56, GL_FRAMEBUFFER_UNDEFINED = 0x8219,
    GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS = 0x8DA8,
    GL_DEPTH24_STENCIL8 = 0x88F0, GL_DEPTH_STENCIL = 0x84F9, GL_UNSIGNED_INT_24_8 = 0x84FA,
    GL_DEPTH_COMPONENT24 = 0x81A6, GL_DEPTH_COMPONENT = 0x1902,
    GL_RGB10_A2 = 0x8059, GL_RGBA12 = 0x805A, GL_RGBA16 = 0x805B, GL_R11F_G11F_B10F = 0x8C3A,
    GL_TEXTURE_IMAGE_FORMAT = 0x828F, GL_TEXTURE_IMAGE_TYPE = 0x8290,
    GL_BGR = 0x80E0, GL_BGRA = 0x80E1, GL_BYTE = 0x1400, GL_SHORT = 0x1402, GL_INT = 0x1404,
    GL_DOUBLE = 0x140A, GL_HALF_FLOAT = 0x140B,
    GL_UNSIGNED_BYTE_3_3_2 = 0x8032, GL_UNSIGNED_SHORT_4_4_4_4 = 0x8033, GL_UNSIGNED_SHORT_5_5_5_1 = 0x8034,
    GL_UNSIGNED_INT_8_8_8_8 = 0x8035, GL_UNSIGNED_INT_10_10_10_2 = 0x8036, GL_UNSIGNED_SHORT_5_6_5 = 0x8363,
    GL_UNSIGNED_SHORT_4_4_4_4_REV = 0x8365, GL_UNSIGNED_SHORT_1_5_5_5_REV = 0x8366,
    GL_UNSIGNED_INT_8_8_8_8_REV = 0x8367, GL_UNSIGNED_INT_2_10_10_10_REV = 0x8368,
    GL_UNSIGNED_INT_10F_11F_11F_REV = 0x8C3B,
    GL_NORMAL_ARRAY = 0x8075,
};

// Program slots, generated as one block.
enum ProgramSlot : int {
    PROGRAM_PLAIN_VP = 0,
    PROGRAM_POINT_VP = 1, PROGRAM_POINT_FOG_IN_VP = 2, PROGRAM_POINT_FOG_OUT_VP = 3,
    PROGRAM_POINT_FP = 4, PROGRAM_POINT_FOG_FP = 5,
    PROGRAM_LINEAR_VP = 6, PROGRAM_LINEAR_FOG_IN_VP = 7, PROGRAM_LINEAR_FOG_OUT_VP = 8,
    PROGRAM_LINEAR_FP = 9, PROGRAM_LINEAR_FOG_FP = 10,
    PROGRAM_DEPTH_FILL_FP = 11, PROGRAM_GAMMA_FP = 12, PROGRAM_BLOOM_EXTRACT_FP = 13,
    PROGRAM_BLUR_FP = 14, PROGRAM_BLUR6_FP = 15, PROGRAM_BLOOM_COMBINE_FP = 16,
    PROGRAM_BLOOM_BLEND_FP = 17, PROGRAM_BLOOM_BLEND_GAMMA_FP = 18,
    PROGRAM_COUNT = 19,
};
enum ProgramKind : int { PROGRAM_VERTEX = 0, PROGRAM_FRAGMENT = 1 };

constexpr int MAX_BLUR_TAPS = 20;
constexpr int MAX_BLOOM_LEVELS = 8;

// One tap of a blur kernel: the offset in texels and the weight.
struct BlurTap {
    float offset, weight;
};
// Fills taps[0..n-1] for an n-tap kernel (1 <= n <= MAX_BLUR_TAPS); returns n.
int R_BlurKernel(int n, BlurTap *taps);

// The program texts, built into the given buffer; exposed for tests.
const char *R_ProgramText(int slot, char *buffer, int size);

int  R_BuildPrograms(void);
int  R_LoadProgram(int kind, const char *text, GLuint program);
void R_BindPrograms(int vertexSlot, int fragmentSlot);   // slots, -1 none
void R_BindProgramNames(GLuint vertex, GLuint fragment); // names of other program sets, 0 none
void R_UnbindPrograms(void);
int  R_ProgramsAvailable(void);
void R_ShutdownPrograms(void);
GLuint R_ProgramName(int slot);
const char *R_GLEnumName(GLenum value);

// Frame buffers.
enum : int {
    FBO_MAIN = 0, FBO_FINAL = 1, FBO_SCREENMAP = 2, FBO_SCREENMAP2 = 3, FBO_CAPTURE = 4, FBO_BLOOM = 5,
    FBO_COUNT = FBO_BLOOM + 2 * MAX_BLOOM_LEVELS,
};

struct FrameBuffer {
    GLuint framebuffer;
    GLuint color;        // texture (renderbuffer for the multisampled buffer)
    GLuint depth;        // renderbuffer of the multisampled buffer; 1 when the shared depth is attached
    int    width, height;
    int    multiSampled;
};

struct FramebufferState {
    int         fboEnabled;
    int         multisample;        // samples of the multisampled scene, 0 none
    int         resolved;           // the multisampled scene was blitted into buffer 0 since the last bind
    int         sceneIndex;         // buffer holding the scene colour
    int         bloomCreated, bloomLevels;
    int         combineLevels;      // levels the combine program was built for
    int         renderScale;
    int         blitX0, blitY0, blitX1, blitY1;
    GLenum      blitFilter;
    int         clearFrames;
    int         supersample;
    int         windowWidth, windowHeight;
    GLenum      sceneFormat, uploadFormat, uploadType;
    GLuint      depthTexture;
    FrameBuffer buffers[FBO_COUNT];
    FrameBuffer ms;
};
extern FramebufferState fboState;

void   R_InitFramebuffers(void);
void   R_CreateFramebuffers(void);
void   R_DeleteFramebuffers(void);
void   R_BindMainFramebuffer(void);
GLuint R_ScreenMapTexture(void);
int    RB_Bloom(float gamma, float scale, int final);
void   RB_BloomBeforeOverlay(void);
void   RB_FinishFramebuffer(void);
void   RB_CopyScreenMap(int x, int y, int width, int height);
void   RB_ResolveMultisample(int depth);
void   RB_PrepareCapture(void);
// After a view was drawn: the screen map of the frame's first scene, and the
// surfaces-drawn flag.
void   RB_AfterView(int frameSceneNum, int x, int y, int width, int height);
// Per-pixel dynamic lights of the tessellator's light-pass batch (tess.light).
void   RB_LightPass(void);
