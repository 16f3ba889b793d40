/*
 * Starts the engine once per process on generated WAV files, then lets each Session bring sound up
 * afresh on a scripted device. Start points the engine clock and the capture hooks at this code,
 * so the clock sound reads moves only when clockMsec is changed, and captured blocks collect in
 * capture. A test registers or plays sounds, calls Step to move the device and clock, then checks
 * results through Played, SfxSample and SfxChunks. All this state is global, so only one Session
 * may be open at a time.
 */
#include "sound_fixture.h"

#include <stdio.h>
#include <stdlib.h>

#include "core/sys.h"

namespace sndtest {

// Session does not reset this, so time carries on from one test to the next and never jumps back.
int clockMsec = 1000;
CaptureLog capture;
bool capturing;

namespace {

int FakeClock(void) { return clockMsec; }
int IsCapturing(void) { return capturing ? 1 : 0; }
// Blocks are 16-bit stereo, four bytes a frame: 4096 bytes log 1024 frames and append 2048 shorts.
// The samples are copied, so the log does not depend on the caller's buffer.
void CaptureSamples(const void *samples, int bytes) {
    capture.blockFrames.push_back(bytes / 4);
    const short *s = (const short *)samples;
    capture.samples.insert(capture.samples.end(), s, s + bytes / 2);
}

std::string SourceDir() {
    const char *s = getenv("VORN_SOURCE_DIR");
    return s ? s : ".";
}

// Every fixture the sound tests load. Values are chosen so each resampled or
// mixed sample can be computed exactly.
const char *const fixtures = R"([
 {"path": "sound/feedback/hit.wav", "samples": "const:1000:500"},
 {"path": "sound/a.wav", "samples": "ramp:0:7:3000"},
 {"path": "sound/b.wav", "samples": "ramp:0:1:100"},
 {"path": "sound/c.wav", "samples": "ramp:5:1:300"},
 {"path": "sound/full.wav", "samples": "const:32767:8192"},
 {"path": "sound/long.wav", "samples": "const:1000:30000"},
 {"path": "sound/hum.wav", "samples": "ramp:0:1:1000"},
 {"path": "sound/r11k.wav", "rate": 11025, "samples": "ramp:0:5:400"},
 {"path": "sound/r44k.wav", "rate": 44100, "samples": "ramp:0:3:800"},
 {"path": "sound/eight.wav", "bits": 8, "samples": "values:0,128,255"},
 {"path": "sound/stereo.wav", "channels": 2, "samples": "values:100,300,-200,-400,7,9"},
 {"path": "sound/by_wave.wav", "via_wave": true, "samples": "ramp:-500:13:2000"},
 {"path": "music/x.ogg.wav", "channels": 2, "samples": "ramp:0:1:400"},
 {"path": "music/stereo.wav", "channels": 2, "samples": "ramp:0:2:4000"},
 {"path": "music/mono44.wav", "rate": 44100, "samples": "ramp:0:2:4000"},
 {"path": "music/empty.wav", "channels": 2, "samples": "values:"},
 {"path": "bad/nofmt.wav", "no_fmt": true},
 {"path": "bad/bits4.wav", "bits": 4},
 {"path": "bad/nodata.wav", "no_data": true},
 {"path": "bad/negative.wav", "negative_chunk": true},
 {"path": "bad/chan0.wav", "channels": 0},
 {"path": "bad/chan3.wav", "channels": 3, "samples": "ramp:0:1:99"},
 {"path": "bad/bits24.wav", "bits": 24},
 {"path": "bad/rate0.wav", "rate": 0},
 {"path": "bad/rate_high.wav", "rate": 192001},
 {"path": "bad/fmt14.wav", "fmt_length": 14},
 {"path": "bad/riffonly.wav", "truncate": 12},
 {"path": "lay/list_odd.wav", "extra": ["LIST:3", "cue :5"], "samples": "ramp:0:1:10"},
 {"path": "lay/fmt18.wav", "fmt_length": 18, "samples": "ramp:0:1:10"},
 {"path": "lay/fmt40.wav", "fmt_length": 40, "samples": "ramp:0:1:10"},
 {"path": "lay/long_decl.wav", "data_length": 1000, "samples": "ramp:0:1:50"},
 {"path": "lay/half_sample.wav", "samples": "ramp:0:1:10", "truncate": 63},
 {"path": "lay/tag3.wav", "format_tag": 3, "samples": "ramp:0:1:10"},
 {"path": "lay/rate_max.wav", "rate": 192000, "samples": "ramp:0:1:10"},
 {"path": "pool/p1.wav", "rate": 11025, "samples": "const:11:307200"},
 {"path": "pool/p2.wav", "rate": 11025, "samples": "const:22:307200"},
 {"path": "pool/p3.wav", "rate": 11025, "samples": "const:33:307200"},
 {"path": "pool/huge.wav", "rate": 11025, "samples": "const:44:819200"}
])";

}  // namespace

std::string GameFolder() { return std::string(Cvar_StringValue("fs_basepath")) + "/basek4"; }

// The code goes through a file, so it needs no shell quoting. An empty result can also mean that
// the file or the pipe could not be opened.
std::string RunPython(const std::string &code) {
    std::string script = GameFolder() + "/snippet.py";
    FILE *f = fopen(script.c_str(), "wb");
    if (!f)
        return "";
    fputs(code.c_str(), f);
    fclose(f);
    std::string out;
    FILE *p = popen(("python3 \"" + script + "\"").c_str(), "r");
    if (!p)
        return "";
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

void WriteWavs(const std::string &json) {
    std::string listPath = GameFolder() + "/wavs.json";
    FILE *f = fopen(listPath.c_str(), "wb");
    // A failed ASSERT returns from this function only; the caller carries on.
    ASSERT_TRUE(f);
    fputs(json.c_str(), f);
    fclose(f);
    std::string cmd = "python3 \"" + SourceDir() + "/tools/mkwav.py\" --batch \"" + GameFolder() + "\" \"" + listPath + "\"";
    ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
}

void Start() {
    static bool started;
    if (started)
        return;
    // Set before the work, so a start-up that failed is not tried again by the next Session.
    started = true;
    StartEngine();
    // Has to follow StartEngine, because GameFolder builds the target path from the fs_basepath
    // cvar.
    WriteWavs(fixtures);
    com_hooks.milliseconds = FakeClock;   // the clock sound reads
    snd_hooks.isVideoCapturing = IsCapturing;
    snd_hooks.captureAudioSamples = CaptureSamples;
}

// com_soundMegs is deliberately not set here: a test can call Start, set it, and then open a
// Session with that pool size.
Session::Session(const char *khz, bool beginRegistration) {
    Start();
    VirtualSound_Reset();
    snd_virtual.scripted = 1;
    windowActive = 1;
    windowMinimized = 0;
    capturing = false;
    capture = CaptureLog{};
    Cvar_Set("s_khz", khz);
    Cvar_Set("s_volume", "1");
    Cvar_Set("s_musicvolume", "0.25");
    Cvar_Set("s_initsound", "1");
    // The rate and the pool size are fixed during this call, so the cvars above must be set first.
    Snd_Init();
    if (beginRegistration)
        Snd_BeginRegistration();
    // The listener: entity 0 at the origin, looking along +x with +y to its left.
    static const Vec3 axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    static const Vec3 origin = {0, 0, 0};
    Snd_UpdateListener(0, origin, axis, 0);
}

// Puts back the cvars that tests change themselves, so that the next Session does not inherit a
// small pool or developer output.
Session::~Session() {
    Snd_Shutdown();
    Cvar_Set("developer", "0");
    Cvar_Set("s_testsound", "0");
    Cvar_Set("com_soundMegs", "8");
    capturing = false;
}

// Cursor and clock both move before the update, so Snd_Update sees the new position and the new
// time together. The two amounts are independent, which lets a test move one without the other.
void Step(int frames, int msec) {
    VirtualSound_Advance(frames);
    clockMsec += msec;
    Snd_Update();
}

std::vector<short> Played() {
    return std::vector<short>(snd_virtual.record, snd_virtual.record + 2 * snd_virtual.recordedFrames);
}

// With 1024 samples a chunk, sample 5999 follows five links and reads index 879. An index past the
// sound's end but inside its last chunk is not caught.
int SfxSample(SoundHandle h, int i) {
    const SoundChunk *c = s_knownSfx[h].soundData;
    for (int k = 0; k < i / SOUND_CHUNK_SAMPLES && c; k++)
        c = c->next;
    // The value lies outside the 16-bit range, so a chain that ends too early cannot pass for a
    // real sample.
    return c ? c->sndChunk[i % SOUND_CHUNK_SAMPLES] : -99999;
}

int SfxChunks(SoundHandle h) {
    int n = 0;
    for (const SoundChunk *c = s_knownSfx[h].soundData; c; c = c->next)
        n++;
    return n;
}

}  // namespace sndtest
