#include "tests/renderer/renderer_fixture.h"

#include <setjmp.h>
#include <stdio.h>
#include <string.h>

#include "core/sys.h"
#include "filesystem/filesystem.h"
#include "platform/glw.h"
#include "renderer/tr_gl.h"
#include "renderer/tr_model.h"

RendererTestState rts;
GLRecorder glRecorder;

namespace {

// The buffer is valid only while the RaisesFatal call that filled it is running, which
// catchingFatal marks. There is one of each, so such calls must not nest.
jmp_buf fatalRecovery;
bool catchingFatal;
std::string fatalText;

void TestPrint(int level, const char *format, ...) {
    char text[8192];
    va_list args;
    va_start(args, format);
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // As the client prints: developer lines only while `developer` is set.
    if (level == PRINT_DEVELOPER && !Cvar_IntegerValue("developer"))
        return;
    // A print of "x" at level 2 is kept as "2:x|", so a test can check level and order together.
    rts.transcript += std::to_string(level) + ":" + text + "|";
    rts.printed += text;
}

Y_NORETURN void TestError(int kind, const char *format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (kind == ERROR_FATAL && catchingFatal) {
        // Copied out before the jump, because text belongs to the stack frame that longjmp
        // abandons.
        fatalText = text;
        longjmp(fatalRecovery, 1);
    }
    // Errors of other kinds, and fatal ones nobody is waiting for, take the engine's own path. The
    // "%s" keeps percent signs in the finished text from being formatted again.
    Com_Error((ErrorKind)kind, "%s", text);
}

void *TestMalloc(int size) { return Z_TagMalloc(size, TAG_RENDERER); }
const uint8_t *TestClusterPVS(int) {
    // Eight bytes of set bits mark 64 clusters as visible, whichever cluster is asked for.
    static uint8_t all[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return all;
}
void TestDebugPolygons(DebugPolygonCallback) {}
void TestUploadVideo(int) {}
int TestPlayCinematic(const char *, int, int, int, int, int) { return -1; }
int TestAdvanceVideo(int) { return 0; }
// The bytes are copied and replace the previous frame, so a test can look at them after the
// callback has returned.
void TestCaptureVideo(const uint8_t *buffer, int length) { rts.videoFrame.assign(buffer, buffer + length); }
int TestMinimized(void) { return rts.minimized; }
void TestScreenScale(float scale, int w, int h) {
    rts.screenScale = scale;
    rts.captureWidth = w;
    rts.captureHeight = h;
}
void TestClipboard(const uint8_t *bitmap, int length) { rts.clipboard.assign(bitmap, bitmap + length); }
bool TestLowMemory(void) { return rts.lowMemory; }
int TestLocalTime(BrokenDownTime *out) {
    if (out)
        *out = rts.localTime;
    return 0;
}
// Ignores the requested mode and answers with the size in rts, so a test chooses the window size
// by setting it before GL starts. The cast comes before the division: 320 / 240 gives 1.33, not 1.
int TestLookupVideoMode(int *width, int *height, float *aspect, int, const char *, int, int, int) {
    *width = rts.videoWidth;
    *height = rts.videoHeight;
    *aspect = (float)rts.videoWidth / rts.videoHeight;
    return 1;
}

RendererImportTable imports;
const RendererExportTable *exports;

}  // namespace

const RendererImportTable *TestRendererImports() {
    StartEngine();
    // A zero year means no test has set a time. The fixed one keeps results that contain the time
    // the same on every run.
    if (!rts.localTime.year) {
        rts.localTime.year = 124;
        rts.localTime.month = 2;
        rts.localTime.dayOfMonth = 7;
        rts.localTime.hours = 13;
        rts.localTime.minutes = 4;
        rts.localTime.seconds = 5;
    }
    glw_hooks.lookupVideoMode = TestLookupVideoMode;
    RendererImportTable &t = imports;
    t.Print = TestPrint;
    t.Error = TestError;
    t.Milliseconds = Sys_ElapsedMilliseconds;
    t.Hunk_Alloc = Hunk_Alloc;
    t.Hunk_AllocateTempMemory = Hunk_AllocateTempMemory;
    t.Hunk_FreeTempMemory = Hunk_FreeTempMemory;
    t.Malloc = TestMalloc;
    t.Free = Z_Free;
    t.Cvar_Get = Cvar_Get;
    t.Cvar_Set = Cvar_Set;
    t.Cvar_SetFloat = Cvar_SetFloat;
    t.Cvar_SetValidation = Cvar_SetValidation;
    t.Cvar_SetDescription = Cvar_SetDescription;
    t.Cvar_SetGroup = Cvar_SetGroup;
    t.Cvar_GroupModified = Cvar_GroupModified;
    t.Cvar_ResetGroup = Cvar_ResetGroup;
    t.Cvar_StringValueToBuffer = Cvar_StringValueToBuffer;
    t.Cvar_StringValue = Cvar_StringValue;
    t.Cvar_IntegerValue = Cvar_IntegerValue;
    t.Cmd_AddCommand = Cmd_AddCommand;
    t.Cmd_RemoveCommand = Cmd_RemoveCommand;
    t.Cmd_ArgumentCount = Cmd_ArgumentCount;
    t.Cmd_Argument = Cmd_Argument;
    t.Cbuf_ExecuteText = Cbuf_ExecuteText;
    t.CM_ClusterPVS = TestClusterPVS;
    t.CM_DrawDebugPolygons = TestDebugPolygons;
    t.FS_ReadFile = FS_ReadFile;
    t.FS_FreeFile = FS_FreeFile;
    t.FS_ListFiles = FS_ListFiles;
    t.FS_FreeFileList = FS_FreeFileList;
    t.FS_WriteFile = FS_WriteFile;
    t.FS_FileExists = FS_FileExists;
    t.CIN_UploadVideoFrame = TestUploadVideo;
    t.CIN_PlayCinematic = TestPlayCinematic;
    t.CIN_AdvanceVideo = TestAdvanceVideo;
    t.CL_CaptureVideoFrame = TestCaptureVideo;
    t.CL_IsWindowMinimized = TestMinimized;
    t.CL_SetScreenScale = TestScreenScale;
    t.Sys_SetClipboardBitmap = TestClipboard;
    t.Sys_LowPhysicalMemory = TestLowMemory;
    t.Com_LocalTime = TestLocalTime;
    t.GLW_StartOpenGL = GLW_StartOpenGL;
    t.GLW_ShutdownOpenGL = GLW_ShutdownOpenGL;
    t.GLimp_EndFrame = GLimp_EndFrame;
    t.GLW_InitGamma = GLW_InitGamma;
    t.GLW_SetGammaRamp = GLW_SetGammaRamp;
    t.GLW_GetProcAddress = Recorder_GetProcAddress;
    return &imports;
}

const RendererExportTable *TestRenderer() {
    // The export table is kept after the first call. The colour mapping hook needs an entry of
    // that table, so it is set only after the binding.
    if (!exports) {
        exports = RE_GetInterface(REF_API_VERSION, TestRendererImports());
        glw_hooks.applyColorMappings = exports->ApplyColorMappings;
    }
    return exports;
}

void ClearTranscript() {
    rts.transcript.clear();
    rts.printed.clear();
}

void StartTestRenderer() {
    const RendererExportTable *re = TestRenderer();
    // Cleared after the binding above, so the transcript starts with what registration prints.
    ClearTranscript();
    GLConfiguration config;
    re->StartRegistration(&config);
}

// The text is left alone when fn finishes normally. A jump out of fn runs no destructors, so fn
// should hold no objects that need them when the error is raised.
bool RaisesFatal(void (*fn)(void *), void *arg, std::string *text) {
    catchingFatal = true;
    // setjmp returns 0 at first and fn runs; the longjmp in TestError comes back here with 1. Both
    // ways out clear the flag, or a later fatal error would jump into a frame that no longer
    // exists.
    if (setjmp(fatalRecovery)) {
        catchingFatal = false;
        if (text)
            *text = fatalText;
        return true;
    }
    fn(arg);
    catchingFatal = false;
    return false;
}

std::vector<uint8_t> ReadGameFile(const char *path) {
    std::vector<uint8_t> bytes;
    void *buffer = nullptr;
    int length = FS_ReadFile(path, &buffer);
    // The bytes are copied before the engine's buffer is released. An empty file and a missing one
    // look the same to the caller.
    if (length >= 0 && buffer) {
        bytes.assign((uint8_t *)buffer, (uint8_t *)buffer + length);
        FS_FreeFile(buffer);
    }
    return bytes;
}

void WriteGameFile(const char *path, const std::vector<uint8_t> &bytes) {
    static const uint8_t none = 0;  // an empty vector's data() may be null
    FS_WriteFile(path, bytes.empty() ? &none : bytes.data(), (int)bytes.size());
}

std::vector<uint8_t> ReadFrame(int width, int height) {
    std::vector<uint8_t> pixels((size_t)width * height * 3);
    GLint pack = 4;
    yglGetIntegerv(GL_PACK_ALIGNMENT, &pack);
    // GL may pad between the rows of one read: at alignment 4, a width of 322 would take 968 bytes
    // instead of 966. Reading row by row keeps them tightly packed at width * 3.
    for (int y = 0; y < height; y++)
        yglReadPixels(0, y, width, 1, GL_RGB, GL_UNSIGNED_BYTE, pixels.data() + (size_t)y * width * 3);
    return pixels;
}

void BenchMapView(SceneDefinition *fd, int width, int height) {
    memset(fd, 0, sizeof(*fd));
    fd->width = width;
    fd->height = height;
    fd->fovX = 90;
    // Matches 90 degrees across at 4:3, as 2 * atan(3 / 4) is 73.74 degrees; other window shapes
    // would look stretched.
    fd->fovY = 73.74f;
    const float origin[3] = {16 * 256 + 128, 16 * 256 + 128, 96};
    // Sixteen rooms of 256 units plus half a room: 4224 on both axes.
    memcpy(fd->viewOrigin, origin, sizeof(origin));
    // Rows are forward, left and up. Forward is (cos, 0, -sin) of 16.7 degrees, and up is tilted
    // by the same angle to stay perpendicular.
    const float axis[3][3] = {{0.9578f, 0, -0.2873f}, {0, 1, 0}, {0.2873f, 0, 0.9578f}};
    memcpy(fd->viewAxis, axis, sizeof(axis));
}
