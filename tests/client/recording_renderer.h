// A renderer for the client's tests: every slot of the export table, a screen of a
// chosen size, and a log of every call in order. The client cannot tell it from the
// real renderer; tests read the log.
#pragma once

#include <string>
#include <vector>

#include "renderer/tr_public.h"

struct RecordingRenderer {
    int                      width = 1024, height = 768;
    bool                     refuse = false;           // answer like a renderer of another version
    bool                     linearLight = true;       // slot 15 present
    bool                     bloomFinish = true;       // slot 32 present
    int                      stereo = 0;
    std::vector<std::string> log;
    RendererImportTable      import{};
    void (*onBeginFrame)(int stereoFrame) = nullptr;   // runs inside slot 21
};

extern RecordingRenderer rec;

const RendererExportTable *Rec_GetInterface(int version, const RendererImportTable *import);

// Handle the recording renderer gives a registered shader name (1, 2, ... in order).
int Rec_ShaderHandle(const std::string &name);
// Log lines from the last "BeginFrame" to its "FinishFrame".
std::vector<std::string> Rec_LastFrame();
// The characters drawn with the character sheet in a list of log lines, as text.
std::string Rec_Characters(const std::vector<std::string> &lines);
