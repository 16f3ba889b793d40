// The recording GL wrapper: lookups go to the real driver of this build; a few
// entry points come back wrapped so tests can see their calls and arguments,
// replace the extension list and limits, inject an error or hide a name.
#include <stdio.h>
#include <string.h>

#include "platform/glw.h"
#include "renderer/tr_gl.h"
#include "tests/renderer/renderer_fixture.h"

namespace {

// Declares a null function pointer, real_ plus the entry's name. Recorder_GetProcAddress fills it
// when that name is looked up, so a wrapper can run only after its own name has been asked for.
#define REC_REAL(ret, name, params) ret(SYS_GL_CALL *real_##name) params;
REC_REAL(const GLubyte *, glGetString, (GLenum))
REC_REAL(void, glGetIntegerv, (GLenum, GLint *))
REC_REAL(GLenum, glGetError, (void))
REC_REAL(void, glTexImage2D, (GLenum, GLint, GLint, GLsizei, GLsizei, GLint, GLenum, GLenum, const GLvoid *))
REC_REAL(void, glTexSubImage2D, (GLenum, GLint, GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, const GLvoid *))
REC_REAL(void, glTexParameteri, (GLenum, GLenum, GLint))
REC_REAL(void, glBindTexture, (GLenum, GLuint))
REC_REAL(void, glDrawBuffer, (GLenum))
REC_REAL(void, glColorMask, (GLboolean, GLboolean, GLboolean, GLboolean))
REC_REAL(void, glClear, (GLbitfield))
REC_REAL(void, glDrawElements, (GLenum, GLsizei, GLenum, const GLvoid *))
REC_REAL(void, glBlendFunc, (GLenum, GLenum))
REC_REAL(void, glEnable, (GLenum))
REC_REAL(void, glDisable, (GLenum))
REC_REAL(void, glDepthMask, (GLboolean))
REC_REAL(void, glProgramStringARB, (GLenum, GLenum, GLsizei, const GLvoid *))
REC_REAL(void, glRenderbufferStorageMultisample, (GLenum, GLsizei, GLenum, GLsizei, GLsizei))
#undef REC_REAL

void Record(const char *format, ...) {
    // Leaving before any formatting keeps the wrappers cheap and the list unchanged while a test
    // is not recording.
    if (!glRecorder.recording)
        return;
    char text[256];
    va_list args;
    va_start(args, format);
    // vsnprintf stops at 255 characters and still terminates the text, so a longer call is stored
    // cut short.
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    glRecorder.calls.push_back(text);
}

const GLubyte *SYS_GL_CALL rec_glGetString(GLenum name) {
    // Tested before the override, so extensionsNull wins when both are set.
    if (name == GL_EXTENSIONS && glRecorder.extensionsNull)
        return nullptr;
    // An empty override means the driver's own list. The returned pointer belongs to the override
    // string and goes stale once that string is changed or cleared.
    if (name == GL_EXTENSIONS && !glRecorder.extensionsOverride.empty())
        return (const GLubyte *)glRecorder.extensionsOverride.c_str();
    return real_glGetString(name);
}
void SYS_GL_CALL rec_glGetIntegerv(GLenum name, GLint *value) {
    // The first matching pair wins and writes a single integer, so an override suits queries that
    // return one value.
    for (auto &o : glRecorder.integerOverrides) {
        if (o.first == name) {
            *value = o.second;
            return;
        }
    }
    real_glGetIntegerv(name, value);
}
GLenum SYS_GL_CALL rec_glGetError(void) {
    // The driver is asked first, so its own error flag is taken even when an injected error
    // replaces the result. The injected one is cleared on use, which lets a loop that reads until
    // no error come to an end.
    GLenum real = real_glGetError();
    if (glRecorder.injectError) {
        GLenum injected = glRecorder.injectError;
        glRecorder.injectError = 0;
        return injected;
    }
    return real;
}
void SYS_GL_CALL rec_glTexImage2D(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border,
                                  GLenum format, GLenum type, const GLvoid *pixels) {
    Record("glTexImage2D(%d, 0x%x, %dx%d%s)", level, internal, w, h, pixels ? "" : ", null");
    real_glTexImage2D(target, level, internal, w, h, border, format, type, pixels);
}
void SYS_GL_CALL rec_glTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h,
                                     GLenum format, GLenum type, const GLvoid *pixels) {
    Record("glTexSubImage2D(%d, %d,%d, %dx%d)", level, x, y, w, h);
    real_glTexSubImage2D(target, level, x, y, w, h, format, type, pixels);
}
void SYS_GL_CALL rec_glTexParameteri(GLenum target, GLenum name, GLint value) {
    Record("glTexParameteri(0x%x, 0x%x)", name, value);
    real_glTexParameteri(target, name, value);
}
void SYS_GL_CALL rec_glBindTexture(GLenum target, GLuint texture) {
    Record("glBindTexture(%u)", texture);
    real_glBindTexture(target, texture);
}
void SYS_GL_CALL rec_glDrawBuffer(GLenum buffer) {
    Record("glDrawBuffer(0x%x)", buffer);
    real_glDrawBuffer(buffer);
}
void SYS_GL_CALL rec_glColorMask(GLboolean r, GLboolean g, GLboolean b, GLboolean a) {
    Record("glColorMask(%d,%d,%d,%d)", r, g, b, a);
    real_glColorMask(r, g, b, a);
}
void SYS_GL_CALL rec_glClear(GLbitfield mask) {
    Record("glClear(0x%x)", mask);
    real_glClear(mask);
}
void SYS_GL_CALL rec_glDrawElements(GLenum mode, GLsizei count, GLenum type, const GLvoid *indexes) {
    // Indexes from a bound element buffer are an offset into it.
    GLint buffer = 0;
    // Asks through the real pointer, so an integer override can't change the answer. This needs
    // glGetIntegerv to have been looked up as well. When not recording, the extra query is
    // skipped.
    if (glRecorder.recording)
        real_glGetIntegerv(0x8895 /* GL_ELEMENT_ARRAY_BUFFER_BINDING */, &buffer);
    if (buffer)
        Record("glDrawElements(%d, offset %d)", count, (int)(intptr_t)indexes);
    else
        Record("glDrawElements(%d)", count);
    real_glDrawElements(mode, count, type, indexes);
}
void SYS_GL_CALL rec_glBlendFunc(GLenum s, GLenum d) {
    Record("glBlendFunc(0x%x, 0x%x)", s, d);
    real_glBlendFunc(s, d);
}
void SYS_GL_CALL rec_glEnable(GLenum cap) {
    Record("glEnable(0x%x)", cap);
    real_glEnable(cap);
}
void SYS_GL_CALL rec_glDisable(GLenum cap) {
    Record("glDisable(0x%x)", cap);
    real_glDisable(cap);
}
void SYS_GL_CALL rec_glDepthMask(GLboolean flag) {
    Record("glDepthMask(%d)", flag);
    real_glDepthMask(flag);
}

void SYS_GL_CALL rec_glProgramStringARB(GLenum target, GLenum format, GLsizei length, const GLvoid *text) {
    // BROKEN is no instruction of the program language, so the real driver itself refuses the text
    // and sets its own error state. The length passed leaves out the terminating zero.
    static const char broken[] = "!!ARBfp1.0 \nBROKEN result.color; \nEND \n";
    if (glRecorder.breakFragmentPrograms && target == 0x8804) {
        real_glProgramStringARB(target, format, (GLsizei)(sizeof(broken) - 1), broken);
        return;
    }
    real_glProgramStringARB(target, format, length, text);
}
void SYS_GL_CALL rec_glRenderbufferStorageMultisample(GLenum target, GLsizei samples, GLenum internal, GLsizei w,
                                                      GLsizei h) {
    Record("glRenderbufferStorageMultisample(%d)", samples);
    // The attempt is already recorded when it is refused, so a test can see which counts were
    // tried. The driver is not called; the next rec_glGetError reports GL_INVALID_VALUE in its
    // place.
    if (samples == glRecorder.refusedSamples) {
        glRecorder.injectError = GL_INVALID_VALUE;
        return;
    }
    real_glRenderbufferStorageMultisample(target, samples, internal, w, h);
}

// Ties a looked-up name to its wrapper and to the address of its real pointer, through which the
// lookup stores the driver's function.
struct Wrapped {
    const char *name;
    void      **real;
    void       *wrapper;
};
// Builds the string and both symbols from one spelling, so an entry without its REC_REAL line or
// its rec_ function does not compile.
#define REC_ENTRY(name) {#name, (void **)&real_##name, (void *)rec_##name}
const Wrapped wrapped[] = {
    REC_ENTRY(glGetString), REC_ENTRY(glGetIntegerv), REC_ENTRY(glGetError),  REC_ENTRY(glTexImage2D),
    REC_ENTRY(glTexSubImage2D), REC_ENTRY(glTexParameteri), REC_ENTRY(glBindTexture), REC_ENTRY(glDrawBuffer),
    REC_ENTRY(glColorMask), REC_ENTRY(glClear), REC_ENTRY(glDrawElements), REC_ENTRY(glBlendFunc),
    REC_ENTRY(glEnable), REC_ENTRY(glDisable), REC_ENTRY(glDepthMask), REC_ENTRY(glProgramStringARB),
    REC_ENTRY(glRenderbufferStorageMultisample),
};
#undef REC_ENTRY

}  // namespace

// Returns the wrappers to plain pass-through. The real pointers are kept, so wrappers already
// handed out go on working; a change to nullNames shows only at the next lookup.
void Recorder_Reset() {
    glRecorder.recording = false;
    glRecorder.calls.clear();
    glRecorder.extensionsOverride.clear();
    glRecorder.extensionsNull = false;
    glRecorder.integerOverrides.clear();
    glRecorder.nullNames.clear();
    glRecorder.injectError = 0;
    glRecorder.breakFragmentPrograms = false;
    glRecorder.refusedSamples = 0;
}

void *Recorder_GetProcAddress(const char *name) {
    // Hidden names are compared whole and come before the driver, so a test can make a present
    // function look absent.
    for (const std::string &hidden : glRecorder.nullNames)
        if (hidden == name)
            return nullptr;
    void *real = GLW_GetProcAddress(name);
    if (!real)
        return nullptr;
    // Reached only when the driver has the function, so a wrapper can't make a missing entry look
    // present. The real address is stored before the wrapper is handed out, since the wrapper
    // calls through it.
    for (const Wrapped &w : wrapped) {
        if (!strcmp(w.name, name)) {
            *w.real = real;
            return w.wrapper;
        }
    }
    return real;
}

// Returns copies in call order, so the recorder may be cleared afterwards. The match is on the
// start of the text: "glTexImage2D" finds "glTexImage2D(0, ..." but not "glTexSubImage2D(...".
std::vector<std::string> RecordedCalls(const char *prefix) {
    std::vector<std::string> out;
    for (const std::string &c : glRecorder.calls)
        if (!c.compare(0, strlen(prefix), prefix))
            out.push_back(c);
    return out;
}
