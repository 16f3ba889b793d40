// Test support for the renderer: an import table over the real core and file
// system (prints kept as a transcript, fatal errors caught), the real GL window
// of this build behind a recording GL wrapper, and small pixel helpers.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "renderer/tr_public.h"
#include "tests/core/engine_fixture.h"

struct RendererTestState {
    std::string          transcript;      // "level:text" pieces in order
    std::string          printed;         // the text alone
    int                  minimized;
    bool                 lowMemory = true;  // skips the image viewer at registration end
    BrokenDownTime       localTime;
    std::vector<uint8_t> clipboard;
    std::vector<uint8_t> videoFrame;
    float                screenScale;
    int                  captureWidth, captureHeight;
    int                  videoWidth = 320, videoHeight = 240;
};
extern RendererTestState rts;

// The import table of the tests (GL lookups through the recorder).
const RendererImportTable *TestRendererImports();
// The renderer's export table, bound once.
const RendererExportTable *TestRenderer();
// Starts registration (and GL on first use); the transcript is cleared first.
void StartTestRenderer();
void ClearTranscript();
// Runs fn; true with the text when a fatal error was raised inside.
bool RaisesFatal(void (*fn)(void *), void *arg, std::string *text);
template <typename F>
bool RaisesFatal(F &&f, std::string *text) {
    return RaisesFatal([](void *p) { (*static_cast<F *>(p))(); }, &f, text);
}
// Reads a file of the writable game folder; empty when missing.
std::vector<uint8_t> ReadGameFile(const char *path);
void WriteGameFile(const char *path, const std::vector<uint8_t> &bytes);
// Reads back the frame (bottom row first, RGB).
std::vector<uint8_t> ReadFrame(int width, int height);
// The benchmark map's view over the whole window: from the middle of its 32 x 32
// rooms along +x, 16.7 degrees down.
void BenchMapView(SceneDefinition *fd, int width, int height);

// --- recording GL wrapper in front of the real driver ---
struct GLRecorder {
    bool                     recording;
    std::vector<std::string> calls;             // "glName(args)"
    std::string              extensionsOverride;
    bool                     extensionsNull;
    std::vector<std::pair<uint32_t, int>> integerOverrides;
    std::vector<std::string> nullNames;         // names the lookup answers with null
    uint32_t                 injectError;       // returned once by the next glGetError
    bool                     breakFragmentPrograms;  // fragment program texts reach the driver broken
    int                      refusedSamples;    // multisample storage of this count answers GL_INVALID_VALUE
};
extern GLRecorder glRecorder;
void  Recorder_Reset();
void *Recorder_GetProcAddress(const char *name);
// Calls whose text starts with prefix, in order.
std::vector<std::string> RecordedCalls(const char *prefix);
