// The OpenGL the renderer uses: types, the enumerants it names, and the function
// pointers resolved by name through import slot 46 (no GL library is linked).
// The calling convention comes from the platform (SYS_GL_CALL).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "core/sys.h"

// These widths are part of the binary interface to the driver: the functions are called through
// pointers, so no linker or GL header would catch a type of the wrong size.
typedef unsigned int   GLenum;
// One byte, so glGetBooleanv writes one byte per value; an int array passed for its result would
// be filled wrongly.
typedef unsigned char  GLboolean;
typedef unsigned int   GLbitfield;
typedef signed char    GLbyte;
typedef short          GLshort;
typedef int            GLint;
typedef int            GLsizei;
typedef unsigned char  GLubyte;
typedef unsigned short GLushort;
typedef unsigned int   GLuint;
typedef float          GLfloat;
// The clamp types are plain floating point. The range 0 to 1 is enforced by GL when it receives
// the value, not by the type.
typedef float          GLclampf;
typedef double         GLdouble;
typedef double         GLclampd;
typedef void           GLvoid;
typedef char           GLchar;
// Pointer-sized, so on a 64-bit platform a buffer size or offset is not cut to 32 bits.
typedef ptrdiff_t      GLsizeiptrARB;
typedef ptrdiff_t      GLintptrARB;

// --- enumerants ---------------------------------------------------------------
enum : GLenum {
    // The fixed underlying type lets these pass as GLenum arguments without a cast. A system GL
    // header must not be included ahead of this one: its macros of the same names would replace
    // the enumerants with numbers and break the declaration.
    GL_NO_ERROR = 0, GL_INVALID_ENUM = 0x0500, GL_INVALID_VALUE = 0x0501, GL_INVALID_OPERATION = 0x0502,
    GL_STACK_OVERFLOW = 0x0503, GL_STACK_UNDERFLOW = 0x0504, GL_OUT_OF_MEMORY = 0x0505,
    GL_FALSE = 0, GL_TRUE = 1,
    GL_TRIANGLES = 0x0004, GL_QUADS = 0x0007, GL_TRIANGLE_FAN = 0x0006,
    GL_NEVER = 0x0200, GL_LESS = 0x0201, GL_EQUAL = 0x0202, GL_LEQUAL = 0x0203, GL_GREATER = 0x0204,
    GL_GEQUAL = 0x0206, GL_ALWAYS = 0x0207,
    // Values repeat across groups: GL_ZERO, GL_FALSE and GL_NO_ERROR are all 0, and GL_ONE,
    // GL_TRUE and GL_LINES are all 1. A number can therefore be turned back into a name only when
    // its use is known.
    GL_ZERO = 0, GL_ONE = 1, GL_SRC_COLOR = 0x0300, GL_ONE_MINUS_SRC_COLOR = 0x0301, GL_SRC_ALPHA = 0x0302,
    GL_ONE_MINUS_SRC_ALPHA = 0x0303, GL_DST_ALPHA = 0x0304, GL_ONE_MINUS_DST_ALPHA = 0x0305,
    GL_DST_COLOR = 0x0306, GL_ONE_MINUS_DST_COLOR = 0x0307, GL_SRC_ALPHA_SATURATE = 0x0308,
    // GL_FRONT and GL_BACK name polygon faces for glCullFace but colour buffers for glDrawBuffer.
    // In a stereo context GL_BACK_LEFT and GL_BACK_RIGHT select the buffer of one eye.
    GL_FRONT = 0x0404, GL_BACK = 0x0405, GL_BACK_LEFT = 0x0402, GL_BACK_RIGHT = 0x0403,
    GL_FRONT_AND_BACK = 0x0408,
    GL_CULL_FACE = 0x0B44, GL_DEPTH_TEST = 0x0B71, GL_ALPHA_TEST = 0x0BC0, GL_BLEND = 0x0BE2,
    GL_SCISSOR_TEST = 0x0C11, GL_TEXTURE_2D = 0x0DE1, GL_CLIP_PLANE0 = 0x3000,
    GL_POINT = 0x1B00, GL_LINE = 0x1B01, GL_FILL = 0x1B02, GL_SMOOTH = 0x1D01,
    GL_MODELVIEW = 0x1700, GL_PROJECTION = 0x1701,
    // Row alignment in client memory, 4 by default. A row of 5 RGB pixels takes 15 bytes but is
    // then read or written as 16, so tightly packed rows need the alignment set to 1.
    GL_UNPACK_ALIGNMENT = 0x0CF5, GL_PACK_ALIGNMENT = 0x0D05,
    GL_MAX_TEXTURE_SIZE = 0x0D33,
    GL_UNSIGNED_BYTE = 0x1401, GL_UNSIGNED_SHORT = 0x1403, GL_UNSIGNED_INT = 0x1405, GL_FLOAT = 0x1406,
    GL_RGB = 0x1907, GL_RGBA = 0x1908,
    // GL_EXTENSIONS returns a single string of names separated by spaces. A search must match
    // whole names, since one extension's name can be the beginning of another's.
    GL_VENDOR = 0x1F00, GL_RENDERER = 0x1F01, GL_VERSION = 0x1F02, GL_EXTENSIONS = 0x1F03,
    // Texture environment modes, set through glTexEnvi for the active texture unit only. They have
    // no effect while an ARB fragment program is enabled.
    GL_MODULATE = 0x2100, GL_DECAL = 0x2101, GL_ADD = 0x0104, GL_REPLACE = 0x1E01,
    GL_TEXTURE_ENV_MODE = 0x2200, GL_TEXTURE_ENV = 0x2300,
    // The four mipmap filters are valid only for minification; setting one as the magnification
    // filter raises GL_INVALID_ENUM. A texture using them for minification must have its complete
    // mipmap chain, or it samples as if texturing were off.
    GL_NEAREST = 0x2600, GL_LINEAR = 0x2601, GL_NEAREST_MIPMAP_NEAREST = 0x2700,
    GL_LINEAR_MIPMAP_NEAREST = 0x2701, GL_NEAREST_MIPMAP_LINEAR = 0x2702, GL_LINEAR_MIPMAP_LINEAR = 0x2703,
    GL_TEXTURE_MAG_FILTER = 0x2800, GL_TEXTURE_MIN_FILTER = 0x2801, GL_TEXTURE_WRAP_S = 0x2802,
    GL_TEXTURE_WRAP_T = 0x2803, GL_REPEAT = 0x2901, GL_CLAMP_TO_EDGE = 0x812F, GL_CLAMP_TO_BORDER = 0x812D,
    // Sized internal formats tell the driver how to store a texture. They are independent of the
    // format and type arguments, which describe the pixels being uploaded.
    GL_RGB5 = 0x8050, GL_RGB8 = 0x8051, GL_RGBA4 = 0x8056, GL_RGBA8 = 0x8058,
    GL_VERTEX_ARRAY = 0x8074, GL_COLOR_ARRAY = 0x8076, GL_TEXTURE_COORD_ARRAY = 0x8078,
    // Bit flags, combined with OR for glClear and glBlitFramebuffer, unlike the other enumerants
    // here.
    GL_COLOR_BUFFER_BIT = 0x4000, GL_DEPTH_BUFFER_BIT = 0x0100, GL_STENCIL_BUFFER_BIT = 0x0400,
    // Further units follow in sequence, so unit i is GL_TEXTURE0_ARB + i.
    GL_TEXTURE0_ARB = 0x84C0, GL_MAX_TEXTURE_UNITS_ARB = 0x84E2,
    // GL_MAX_TEXTURE_UNITS_ARB limits the fixed-function units; programs have their own limit of
    // image units, which may be higher.
    GL_MAX_TEXTURE_IMAGE_UNITS = 0x8872, GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS = 0x8B4D,
    GL_TEXTURE_MAX_ANISOTROPY_EXT = 0x84FE, GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT = 0x84FF,
    GL_RGB4_S3TC = 0x83A1, GL_COMPRESSED_RGB_S3TC_DXT1_EXT = 0x83F0, GL_COMPRESSED_RGBA_S3TC_DXT1_EXT = 0x83F1,
    GL_COLOR_ATTACHMENT0 = 0x8CE0,
    GL_LINES = 0x0001, GL_TRIANGLE_STRIP = 0x0005, GL_POLYGON_OFFSET_FILL = 0x8037,
    // GL_INCR and GL_DECR stop at the ends of the stencil range instead of wrapping.
    GL_STENCIL_TEST = 0x0B90, GL_KEEP = 0x1E00, GL_INCR = 0x1E02, GL_DECR = 0x1E03, GL_NOTEQUAL = 0x0205,
    GL_COLOR_WRITEMASK = 0x0C23,
};

// --- function pointers ----------------------------------------------------------
// Each list entry: return type, name, parameter list. The core group is resolved
// as one block in this order (a missing name is fatal); the others by group.
#define YGL_CORE_FUNCTIONS(X) \
    X(void, glAlphaFunc, (GLenum func, GLclampf ref)) \
    X(void, glArrayElement, (GLint i)) \
    X(void, glBegin, (GLenum mode)) \
    X(void, glBindTexture, (GLenum target, GLuint texture)) \
    X(void, glBlendFunc, (GLenum sfactor, GLenum dfactor)) \
    X(void, glClear, (GLbitfield mask)) \
    X(void, glClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a)) \
    X(void, glClearDepth, (GLclampd depth)) \
    X(void, glClearStencil, (GLint s)) \
    X(void, glClipPlane, (GLenum plane, const GLdouble *equation)) \
    X(void, glColor3f, (GLfloat r, GLfloat g, GLfloat b)) \
    X(void, glColor3fv, (const GLfloat *v)) \
    X(void, glColor4f, (GLfloat r, GLfloat g, GLfloat b, GLfloat a)) \
    X(void, glColor4ubv, (const GLubyte *v)) \
    X(void, glColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a)) \
    X(void, glColorPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid *pointer)) \
    X(void, glCopyPixels, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum type)) \
    X(void, glCopyTexImage2D, (GLenum target, GLint level, GLenum internalFormat, GLint x, GLint y, GLsizei w, GLsizei h, GLint border)) \
    X(void, glCopyTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLint x, GLint y, GLsizei w, GLsizei h)) \
    X(void, glCullFace, (GLenum mode)) \
    X(void, glDeleteTextures, (GLsizei n, const GLuint *textures)) \
    X(void, glDepthFunc, (GLenum func)) \
    X(void, glDepthMask, (GLboolean flag)) \
    X(void, glDepthRange, (GLclampd zNear, GLclampd zFar)) \
    X(void, glDisable, (GLenum cap)) \
    X(void, glDisableClientState, (GLenum array)) \
    X(void, glDrawBuffer, (GLenum mode)) \
    X(void, glDrawElements, (GLenum mode, GLsizei count, GLenum type, const GLvoid *indices)) \
    X(void, glEnable, (GLenum cap)) \
    X(void, glEnableClientState, (GLenum array)) \
    X(void, glEnd, (void)) \
    X(void, glFinish, (void)) \
    X(void, glGenTextures, (GLsizei n, GLuint *textures)) \
    X(void, glGetBooleanv, (GLenum pname, GLboolean *params)) \
    X(GLenum, glGetError, (void)) \
    X(void, glGetIntegerv, (GLenum pname, GLint *params)) \
    X(const GLubyte *, glGetString, (GLenum name)) \
    X(void, glHint, (GLenum target, GLenum mode)) \
    X(void, glLineWidth, (GLfloat width)) \
    X(void, glLoadIdentity, (void)) \
    X(void, glLoadMatrixf, (const GLfloat *m)) \
    X(void, glMatrixMode, (GLenum mode)) \
    X(void, glNormalPointer, (GLenum type, GLsizei stride, const GLvoid *pointer)) \
    X(void, glOrtho, (GLdouble left, GLdouble right, GLdouble bottom, GLdouble top, GLdouble zNear, GLdouble zFar)) \
    X(void, glPolygonMode, (GLenum face, GLenum mode)) \
    X(void, glPolygonOffset, (GLfloat factor, GLfloat units)) \
    X(void, glPopMatrix, (void)) \
    X(void, glPushMatrix, (void)) \
    X(void, glReadBuffer, (GLenum mode)) \
    X(void, glReadPixels, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type, GLvoid *pixels)) \
    X(void, glScissor, (GLint x, GLint y, GLsizei w, GLsizei h)) \
    X(void, glShadeModel, (GLenum mode)) \
    X(void, glStencilFunc, (GLenum func, GLint ref, GLuint mask)) \
    X(void, glStencilMask, (GLuint mask)) \
    X(void, glStencilOp, (GLenum fail, GLenum zfail, GLenum zpass)) \
    X(void, glTexCoord2f, (GLfloat s, GLfloat t)) \
    X(void, glTexCoord2fv, (const GLfloat *v)) \
    X(void, glTexCoordPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid *pointer)) \
    X(void, glTexEnvi, (GLenum target, GLenum pname, GLint param)) \
    X(void, glTexImage2D, (GLenum target, GLint level, GLint internalFormat, GLsizei w, GLsizei h, GLint border, GLenum format, GLenum type, const GLvoid *pixels)) \
    X(void, glTexParameterf, (GLenum target, GLenum pname, GLfloat param)) \
    X(void, glTexParameteri, (GLenum target, GLenum pname, GLint param)) \
    X(void, glTexSubImage1D, (GLenum target, GLint level, GLint xoffset, GLsizei w, GLenum format, GLenum type, const GLvoid *pixels)) \
    X(void, glTexSubImage2D, (GLenum target, GLint level, GLint xoffset, GLint yoffset, GLsizei w, GLsizei h, GLenum format, GLenum type, const GLvoid *pixels)) \
    X(void, glTranslatef, (GLfloat x, GLfloat y, GLfloat z)) \
    X(void, glVertex2f, (GLfloat x, GLfloat y)) \
    X(void, glVertex3f, (GLfloat x, GLfloat y, GLfloat z)) \
    X(void, glVertex3fv, (const GLfloat *v)) \
    X(void, glVertexPointer, (GLint size, GLenum type, GLsizei stride, const GLvoid *pointer)) \
    X(void, glViewport, (GLint x, GLint y, GLsizei w, GLsizei h))

// X is a macro applied to each entry. The parameter list keeps its own parentheses, so its commas
// do not split it into several macro arguments. Adding an entry to any list means raising that
// group's count in GLProcGroup and moving the start of every later group.
#define YGL_MULTISAMPLE_FUNCTIONS(X) \
    X(void, glRenderbufferStorageMultisample, (GLenum target, GLsizei samples, GLenum internalformat, GLsizei w, GLsizei h)) \
    X(void, glGetInternalformativ, (GLenum target, GLenum internalformat, GLenum pname, GLsizei count, GLint *params))

// Framebuffer name 0 is the window. When glBlitFramebuffer resolves a multisampled source the two
// rectangles must have the same size, and a blit that includes depth must use GL_NEAREST.
#define YGL_FRAMEBUFFER_FUNCTIONS(X) \
    X(void, glBindRenderbuffer, (GLenum target, GLuint renderbuffer)) \
    X(void, glDeleteFramebuffers, (GLsizei n, const GLuint *framebuffers)) \
    X(void, glDeleteRenderbuffers, (GLsizei n, const GLuint *renderbuffers)) \
    X(void, glGenRenderbuffers, (GLsizei n, GLuint *renderbuffers)) \
    X(void, glRenderbufferStorage, (GLenum target, GLenum internalformat, GLsizei w, GLsizei h)) \
    X(void, glGetRenderbufferParameteriv, (GLenum target, GLenum pname, GLint *params)) \
    X(GLboolean, glIsFramebuffer, (GLuint framebuffer)) \
    X(void, glBindFramebuffer, (GLenum target, GLuint framebuffer)) \
    X(void, glGenFramebuffers, (GLsizei n, GLuint *framebuffers)) \
    X(GLenum, glCheckFramebufferStatus, (GLenum target)) \
    X(void, glFramebufferTexture2D, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level)) \
    X(void, glFramebufferRenderbuffer, (GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer)) \
    X(void, glGetFramebufferAttachmentParameteriv, (GLenum target, GLenum attachment, GLenum pname, GLint *params)) \
    X(void, glBlitFramebuffer, (GLint srcX0, GLint srcY0, GLint srcX1, GLint srcY1, GLint dstX0, GLint dstY0, GLint dstX1, GLint dstY1, GLbitfield mask, GLenum filter))

// The ARB suffix is part of the name looked up in the driver, so these resolve through the
// extension rather than as the core functions.
#define YGL_BUFFER_FUNCTIONS(X) \
    X(void, glGenBuffersARB, (GLsizei n, GLuint *buffers)) \
    X(void, glDeleteBuffersARB, (GLsizei n, const GLuint *buffers)) \
    X(void, glBindBufferARB, (GLenum target, GLuint buffer)) \
    X(void, glBufferDataARB, (GLenum target, GLsizeiptrARB size, const GLvoid *data, GLenum usage))

// glProgramStringARB loads text into the program currently bound to the target, so the bind comes
// first. It takes an explicit length and reports bad text through glGetError. Local parameters
// likewise belong to the bound program.
#define YGL_PROGRAM_FUNCTIONS(X) \
    X(void, glGenProgramsARB, (GLsizei n, GLuint *programs)) \
    X(void, glDeleteProgramsARB, (GLsizei n, const GLuint *programs)) \
    X(void, glProgramStringARB, (GLenum target, GLenum format, GLsizei len, const GLvoid *string)) \
    X(void, glBindProgramARB, (GLenum target, GLuint program)) \
    X(void, glProgramLocalParameter4fARB, (GLenum target, GLuint index, GLfloat x, GLfloat y, GLfloat z, GLfloat w)) \
    X(void, glProgramLocalParameter4fvARB, (GLenum target, GLuint index, const GLfloat *params))

// There are two selectors: glActiveTextureARB directs texture binds, enables and environment
// modes, while glClientActiveTextureARB directs glTexCoordPointer and the texture coordinate array
// enable. Code that changes both kinds of state on a unit must switch both.
#define YGL_MULTITEXTURE_FUNCTIONS(X) \
    X(void, glMultiTexCoord2fARB, (GLenum target, GLfloat s, GLfloat t)) \
    X(void, glActiveTextureARB, (GLenum texture)) \
    X(void, glClientActiveTextureARB, (GLenum texture))

// Vertices in the locked range must not change until the unlock, because the driver may already
// have transformed and kept them.
#define YGL_COMPILED_ARRAY_FUNCTIONS(X) \
    X(void, glLockArraysEXT, (GLint first, GLsizei count)) \
    X(void, glUnlockArraysEXT, (void))

// This order matches the start indexes in GLProcGroup; reordering the groups here requires the
// same change there.
#define YGL_ALL_FUNCTIONS(X) \
    YGL_MULTISAMPLE_FUNCTIONS(X) YGL_FRAMEBUFFER_FUNCTIONS(X) YGL_BUFFER_FUNCTIONS(X) \
    YGL_PROGRAM_FUNCTIONS(X) YGL_MULTITEXTURE_FUNCTIONS(X) YGL_COMPILED_ARRAY_FUNCTIONS(X) \
    YGL_CORE_FUNCTIONS(X)

// Pointer variables are named y + the GL name (yglBegin for glBegin).
#define YGL_DECLARE(ret, name, params) extern ret(SYS_GL_CALL *y##name) params;
// For glBegin this expands to extern void (SYS_GL_CALL *yglBegin)(GLenum mode). A pointer can be
// called only after its group has been resolved.
YGL_ALL_FUNCTIONS(YGL_DECLARE)
#undef YGL_DECLARE

// The proc table: {pointer variable, GL name} in group order (multisample,
// frame buffer, buffer objects, ARB programs, multitexture, compiled arrays, core).
struct GLProcEntry {
    // Address of the pointer variable, so one loop can store functions of any signature without
    // knowing their types.
    void      **pointer;
    const char *name;
};
// Declared without a size, so sizeof cannot give its length here; GLPROC_TOTAL is the bound for a
// loop.
extern const GLProcEntry glProcTable[];
enum GLProcGroup : int {
    // Each pair gives a group's first index and its length, and each start is the previous start
    // plus the previous length: 2 + 14 = 16, then 16 + 4 = 20. Starts and lengths can share a
    // value, as the 2 here and on the next row, so these are for indexing, not for telling groups
    // apart.
    GLPROC_MULTISAMPLE = 0,    GLPROC_MULTISAMPLE_COUNT = 2,
    GLPROC_FRAMEBUFFER = 2,    GLPROC_FRAMEBUFFER_COUNT = 14,
    GLPROC_BUFFER = 16,        GLPROC_BUFFER_COUNT = 4,
    // The group covers indexes 20 to 25; a loop over it runs from the start up to, but not
    // including, start plus count.
    GLPROC_PROGRAM = 20,       GLPROC_PROGRAM_COUNT = 6,
    GLPROC_MULTITEXTURE = 26,  GLPROC_MULTITEXTURE_COUNT = 3,
    GLPROC_COMPILED = 29,      GLPROC_COMPILED_COUNT = 2,
    // The core entries come last, at indexes 31 to 100.
    GLPROC_CORE = 31,          GLPROC_CORE_COUNT = 70,
    // Must equal the core start plus its count, 31 + 70 = 101.
    GLPROC_TOTAL = 101,
};
