/*
 * Fills the renderer's export table with functions that draw nothing and, with two exceptions,
 * append a line of text to rec.log. Rec_GetInterface hands out the table, StartRegistration
 * reports the screen set in rec, and the Register functions share one table of names and handles.
 * Rec_LastFrame and Rec_Characters then turn the log back into a frame and into text. They parse
 * the lines written here, so the wording and field order of a log line are a contract with these
 * readers and with the tests.
 */
#include "recording_renderer.h"

#include <cstdarg>
#include <cstdio>
#include <map>

RecordingRenderer rec;

namespace {

// Static because the caller keeps a pointer to it; a later Rec_GetInterface refills the same
// object.
RendererExportTable table;
GLConfiguration config;
// Models, skins and shaders share this map, and nothing is ever removed, so a name keeps its
// handle across renderer restarts.
std::map<std::string, int> shaders;

// Lines longer than 1023 characters are cut, not overrun.
void Log(const char *format, ...) {
    char line[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(line, sizeof(line), format, ap);
    va_end(ap);
    rec.log.push_back(line);
}

// A null name counts as the empty string and gets a handle too. If "white" is registered first it
// gets 1, the next new name gets 2, and "white" through another slot is 1 again. Zero is never
// handed out.
int Register(const char *slot, const char *name) {
    std::string n = name ? name : "";
    auto it = shaders.find(n);
    // The handle must be worked out before the assignment below, which inserts a new name and so
    // changes the size.
    int handle = it != shaders.end() ? it->second : (int)shaders.size() + 1;
    shaders[n] = handle;
    Log("%s %s %d", slot, n.c_str(), handle);
    return handle;
}

// A nonzero code also forgets the screen configuration; with zero it stays as it was.
void Shutdown(int code) {
    Log("Shutdown %d", code);
    if (code)
        config = GLConfiguration{};
}
// The size is read at this moment, so a test has to set rec.width and rec.height beforehand. The
// casts keep 1024 by 768 at 1.333 instead of 1.
void StartRegistration(GLConfiguration *out) {
    config.vidWidth = rec.width;
    config.vidHeight = rec.height;
    config.windowAspect = (float)rec.width / (float)rec.height;
    config.maxTextureSize = 2048;
    config.stereoEnabled = rec.stereo;
    *out = config;
    Log("StartRegistration %dx%d", rec.width, rec.height);
}
ModelHandle RegisterModel(const char *name) { return Register("RegisterModel", name); }
SkinHandle RegisterSkin(const char *name) { return Register("RegisterSkin", name); }
ShaderHandle RegisterShader2D(const char *name) { return Register("RegisterShader2D", name); }
ShaderHandle RegisterShader2DNoMip(const char *name) { return Register("RegisterShader2DNoMip", name); }
void LoadWorldMap(const char *name) { Log("LoadWorldMap %s", name); }
void SetWorldVisibility(const uint8_t *) { Log("SetWorldVisibility"); }
void FinishRegistration(void) { Log("FinishRegistration"); }
void ResetScene(void) { Log("ResetScene"); }
void AddRefEntityToScene(const refEntity *, int integerTime) { Log("AddRefEntityToScene %d", integerTime); }
void AddPolyToScene(ShaderHandle shader, int vertices, const PolyVertex *, int polygons) {
    Log("AddPolyToScene %d %d %d", shader, vertices, polygons);
}
// Returns 0 and leaves the output vectors untouched, so a caller can't rely on them.
int LightAtPoint(const Vec3, Vec3, Vec3, Vec3) {
    Log("LightAtPoint");
    return 0;
}
void AddDynamicLight(const Vec3, float intensity, float, float, float) { Log("AddDynamicLight %g", intensity); }
void AddAdditiveDynamicLight(const Vec3, float intensity, float, float, float) {
    Log("AddAdditiveDynamicLight %g", intensity);
}
void AddLinearDynamicLight(const Vec3, const Vec3, float intensity, float, float, float) {
    Log("AddLinearDynamicLight %g", intensity);
}
void RenderScene(const SceneDefinition *) { Log("RenderScene"); }
// Null is a valid argument and gets a line of its own. Two fixed decimals let tests look for a
// colour as exact text.
void SetDrawColor(const float *rgba) {
    if (rgba)
        Log("SetDrawColor %.2f %.2f %.2f %.2f", rgba[0], rgba[1], rgba[2], rgba[3]);
    else
        Log("SetDrawColor null");
}
// %g prints whole numbers without decimals, so a test can match the start "DrawShaderRect 512 ".
// Rec_Characters scans these nine fields in this order.
void DrawShaderRect(float x, float y, float w, float h, float s1, float t1, float s2, float t2, ShaderHandle shader) {
    Log("DrawShaderRect %g %g %g %g %g %g %g %g %d", x, y, w, h, s1, t1, s2, t2, shader);
}
void DrawStretchRaw(int x, int y, int w, int h, int cols, int rows, const uint8_t *, int handle, int dirty) {
    Log("DrawStretchRaw %d %d %d %d %d %d %d %d", x, y, w, h, cols, rows, handle, dirty);
}
void UploadCinematicFrame(int w, int h, int cols, int rows, const uint8_t *, int handle, int dirty) {
    Log("UploadCinematicFrame %d %d %d %d %d %d", w, h, cols, rows, handle, dirty);
}
// The line is logged before the hook runs, so whatever a nested update logs comes after the outer
// frame's start.
void BeginFrame(StereoFrame stereoFrame) {
    Log("BeginFrame %d", (int)stereoFrame);
    if (rec.onBeginFrame)
        rec.onBeginFrame(stereoFrame);
}
// Either pointer may be null. The line has no arguments because Rec_LastFrame compares it whole.
void FinishFrame(int *frontEnd, int *backEnd) {
    if (frontEnd)
        *frontEnd = 0;
    if (backEnd)
        *backEnd = 0;
    Log("FinishFrame");
}
int ProjectDecalFragments(int, const float *, const float *, int, float *, int, DecalFragment *) {
    Log("ProjectDecalFragments");
    return 0;
}
int InterpolateTag(TagOrientation *, ModelHandle, int, int, float, const char *) {
    Log("InterpolateTag");
    return 0;
}
void ModelExtents(ModelHandle, Vec3, Vec3) { Log("ModelExtents"); }
void RegisterFont(const char *name, int size, FontGlyphSet *) { Log("RegisterFont %s %d", name, size); }
void RemapShader(const char *from, const char *to, const char *) { Log("RemapShader %s %s", from, to); }
int NextEntityToken(char *, int) {
    Log("NextEntityToken");
    return 0;
}
int PointsMutuallyVisible(const Vec3, const Vec3) {
    Log("PointsMutuallyVisible");
    return 0;
}
void RequestVideoFrame(int w, int h, uint8_t *, uint8_t *, int mjpeg) { Log("RequestVideoFrame %d %d %d", w, h, mjpeg); }
void SkipBackEndFrame(void) { Log("SkipBackEndFrame"); }
void QueueBloomFinish(void) { Log("QueueBloomFinish"); }
void ApplyColorMappings(void) { Log("ApplyColorMappings"); }
int FramebufferActive(void) { return 0; }
// Returns the live object, so a caller that keeps the pointer sees later changes.
const GLConfiguration *GetGLConfiguration(void) { return &config; }
void AllowVertexLighting(int allow) { Log("AllowVertexLighting %d", allow); }

}  // namespace

const RendererExportTable *Rec_GetInterface(int version, const RendererImportTable *import) {
    // Copied before the version check, so rec.import is filled in even when the interface is
    // refused.
    rec.import = *import;
    if (rec.refuse || version != REF_API_VERSION) {
        import->Print(0, "Mismatched REF_API_VERSION: expected %i, got %i\n", REF_API_VERSION,
                      rec.refuse ? REF_API_VERSION + 1 : version);
        return nullptr;
    }
    // The table is filled by position, and several neighbours have the same signature, so two
    // swapped names would still compile. The flags for the optional slots are read here and must
    // be set before this call.
    table = RendererExportTable{Shutdown, StartRegistration, RegisterModel, RegisterSkin, RegisterShader2D,
                                RegisterShader2DNoMip, LoadWorldMap, SetWorldVisibility, FinishRegistration,
                                ResetScene, AddRefEntityToScene, AddPolyToScene, LightAtPoint, AddDynamicLight,
                                AddAdditiveDynamicLight, rec.linearLight ? AddLinearDynamicLight : nullptr,
                                RenderScene, SetDrawColor, DrawShaderRect, DrawStretchRaw, UploadCinematicFrame,
                                BeginFrame, FinishFrame, ProjectDecalFragments, InterpolateTag, ModelExtents,
                                RegisterFont, RemapShader, NextEntityToken, PointsMutuallyVisible, RequestVideoFrame,
                                SkipBackEndFrame, rec.bloomFinish ? QueueBloomFinish : nullptr, ApplyColorMappings,
                                FramebufferActive, GetGLConfiguration, AllowVertexLighting};
    rec.log.push_back("GetInterface");
    return &table;
}

// -1 means the name was never registered; it can't be mistaken for a handle, as those start at 1.
int Rec_ShaderHandle(const std::string &name) {
    auto it = shaders.find(name);
    return it == shaders.end() ? -1 : it->second;
}

// Searches backwards, so a frame that was begun but not finished is left out. With no finished
// frame in the log the result is empty.
std::vector<std::string> Rec_LastFrame() {
    size_t end = rec.log.size();
    while (end > 0 && rec.log[end - 1] != "FinishFrame")
        end--;
    if (end == 0)
        return {};
    // For the lines FinishFrame, BeginFrame 1, X, BeginFrame 2, Y, FinishFrame, end is 6. The
    // first loop stops at index 3, the second field, and the next one moves on to index 1, just
    // after the previous FinishFrame. Lines logged between two frames are therefore included as
    // well.
    size_t begin = end - 1;
    while (begin > 0 && rec.log[begin].rfind("BeginFrame", 0) != 0)
        begin--;
    // Stereo frames begin twice: take the first field too.
    while (begin > 0 && rec.log[begin - 1].rfind("FinishFrame", 0) != 0)
        begin--;
    return std::vector<std::string>(rec.log.begin() + (long)begin, rec.log.begin() + (long)end);
}

std::string Rec_Characters(const std::vector<std::string> &lines) {
    // If the sheet was never registered this is -1, which matches no handle given out by Register,
    // and the text stays empty.
    int sheet = Rec_ShaderHandle("gfx/2d/bigchars");
    std::string out;
    for (const std::string &l : lines) {
        float x, y, w, h, s1, t1, s2, t2;
        int shader;
        // The sheet is a grid of 16 by 16 characters, so the top left corner gives the code: t1
        // 0.25 is row 4 and s1 0.0625 is column 1, making 4 * 16 + 1 = 65, an "A". Adding 0.5
        // rounds away what the printed digits lost. Other lines fail the count of nine or the
        // shader test.
        if (sscanf(l.c_str(), "DrawShaderRect %f %f %f %f %f %f %f %f %d", &x, &y, &w, &h, &s1, &t1, &s2, &t2,
                   &shader) == 9 &&
            shader == sheet)
            out += (char)((int)(t1 * 16.0f + 0.5f) * 16 + (int)(s1 * 16.0f + 0.5f));
    }
    return out;
}
