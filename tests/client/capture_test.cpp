// AVI capture during (simulated) demo playback, read back by ffprobe where the host
// has it, and by its own RIFF fields everywhere; the encoder pipe through the real
// ffmpeg; the checks that keep the pipe's command line what it is. And the movement
// overlays: the snap-zone table for a table of speeds, the turns, pitch markers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client_fixture.h"
#include "platform/snd_dma.h"

namespace {

std::string Slurp(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

uint32_t U32(const std::string &s, size_t at) {
    return (uint32_t)(uint8_t)s[at] | (uint32_t)(uint8_t)s[at + 1] << 8 | (uint32_t)(uint8_t)s[at + 2] << 16 |
           (uint32_t)(uint8_t)s[at + 3] << 24;
}

int frameCounter;
void FakeVideoFrame(int width, int height, uint8_t *, uint8_t *encode, int mjpeg) {
    // Raw BGR rows padded to 4 bytes, a different shade each frame.
    int row = (width * 3 + 3) & ~3;
    memset(encode, (frameCounter++ * 20) & 255, (size_t)row * height);
    rec.import.CL_CaptureVideoFrame(encode, row * height);
}

#ifdef CLIENT_HOST_LAYER
std::string Shell(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), p))
        out += buffer;
    pclose(p);
    return out;
}
#endif

class Capture : public ::testing::Test {
protected:
    void SetUp() override {
        ResetClient(160, 120);
        saved = re.RequestVideoFrame;
        re.RequestVideoFrame = FakeVideoFrame;
        savedDma = snd_dma;
        snd_dma.channels = 2;
        snd_dma.samplebits = 16;
        snd_dma.speed = 22050;
        Cvar_Set("cl_aviMotionJpeg", "0");
        Cvar_Set("cl_aviFrameRate", "25");
        Cvar_Set("cl_forceavidemo", "1");
    }
    void TearDown() override {
        Command("stopvideo");
        Cvar_Set("cl_forceavidemo", "0");
        clc.demoPlaying = 0;
        snd_dma = savedDma;
        re.RequestVideoFrame = saved;
        ResetClient();
    }
    // Ten captured frames, each with one frame's worth of audio (22050 / 25 pairs).
    void CaptureFrames(int frames) {
        static uint8_t audio[882 * 4];
        for (size_t i = 0; i < sizeof(audio); i++)
            audio[i] = (uint8_t)(i * 3);
        for (int i = 0; i < frames; i++) {
            Frames(1, 8);
            CL_CaptureAudioSamples(audio, sizeof(audio));
        }
    }
    void (*saved)(int, int, uint8_t *, uint8_t *, int) = nullptr;
    SoundDma savedDma{};
};

TEST_F(Capture, OnlyDuringDemoPlayback) {
    EXPECT_EQ(Command("video"), "The video command can only be used when playing back demos\n");
    EXPECT_EQ(Command("video-pipe x"), "The video-pipe command can only be used when playing back demos\n");
    EXPECT_FALSE(CL_IsVideoCapturing());
}

TEST_F(Capture, VideoWritesAnAviThatReadsBack) {
    clc.demoPlaying = 1;
    // playback faked without a demo: the state that captures every frame and reads no messages
    cls.state = CA_CINEMATIC;
    Command("video clip");
    ASSERT_TRUE(CL_IsVideoCapturing());
    EXPECT_EQ(CL_AviAudioThreshold(), 3528);   // 22050 Hz stereo 16-bit at 25 fps
    CaptureFrames(10);
    Command("stopvideo");
    EXPECT_FALSE(CL_IsVideoCapturing());

    std::filesystem::path file = std::filesystem::path(BaseDir()) / "tolvak" / "videos" / "clip.avi";
    std::string avi = Slurp(file);
    ASSERT_GT(avi.size(), 400u);
    EXPECT_EQ(avi.substr(0, 4), "RIFF");
    EXPECT_EQ(U32(avi, 4), avi.size() - 8);
    EXPECT_EQ(U32(avi, 48), 10u);    // video frames
    EXPECT_EQ(U32(avi, 56), 2u);     // streams: video and audio
    EXPECT_EQ(U32(avi, 64), 160u);
    EXPECT_EQ(U32(avi, 68), 120u);
    EXPECT_EQ(avi.substr(314, 4), "LIST");
    EXPECT_EQ(avi.substr(322, 4), "movi");
    size_t idx = avi.rfind("idx1");
    ASSERT_NE(idx, std::string::npos);
    EXPECT_EQ(U32(avi, idx + 4) % 16, 0u);
    EXPECT_EQ(U32(avi, idx + 8 + 8), 4u);   // the first chunk's offset
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".index.dat"));

#ifdef CLIENT_HOST_LAYER
    std::string probe = Shell("ffprobe -v error -count_frames -show_entries "
                            "stream=codec_type,codec_name,width,height,nb_read_frames,sample_rate,channels "
                            "-of compact=p=0:nk=0 \"" + file.string() + "\"");
    EXPECT_NE(probe.find("codec_type=video"), std::string::npos) << probe;
    EXPECT_NE(probe.find("width=160|height=120"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=10"), std::string::npos) << probe;
    EXPECT_NE(probe.find("sample_rate=22050|channels=2"), std::string::npos) << probe;
    // Every sample the header counts is in the file, read by a reader not ours: the
    // mixer's and the ones handed over here.
    std::string sizes = Shell("ffprobe -v error -select_streams a -show_entries packet=size -of csv=p=0 \"" +
                              file.string() + "\"");
    std::istringstream in(sizes);
    long total = 0, n;
    while (in >> n)
        total += n;
    EXPECT_EQ(total / 4, (long)U32(avi, 264)) << sizes;
    EXPECT_GE(total / 4, 8820) << sizes;
#endif
}

TEST_F(Capture, AFileWithoutSoundHasOneStream) {
    snd_dma = SoundDma{};
    clc.demoPlaying = 1;
    // playback faked without a demo: the state that captures every frame and reads no messages
    cls.state = CA_CINEMATIC;
    Command("video");
    ASSERT_TRUE(CL_IsVideoCapturing());
    Frames(3, 8);
    Command("stopvideo");
    std::string avi = Slurp(std::filesystem::path(BaseDir()) / "tolvak" / "videos" / "video0000.avi");
    ASSERT_GT(avi.size(), 224u);
    EXPECT_EQ(U32(avi, 16), 212u - 20);
    EXPECT_EQ(U32(avi, 56), 1u);
    EXPECT_EQ(avi.substr(212, 4), "LIST");
    EXPECT_EQ(U32(avi, 48), 3u);
}

TEST_F(Capture, ThePipeCommandCannotBeChanged) {
    struct Case {
        const char *text;
        bool        ok;
    };
    const Case formats[] = {
        {"-preset medium -crf 23 -vcodec libx264 -b:a 160k -movflags faststart", true},
        {"-vf scale=320:240,fps=25", true},
        {"a::b", false},       {"..\\x", false},      {"../x", false},       {"x & calc", false},
        {"x | tee", false},    {"x > y", false},      {"x < y", false},      {"x; id", false},
        {"$(id)", false},      {"`id`", false},       {"%PATH%", false},     {"a\"b", false},
        {"a'b", false},        {"a\nb", false},       {"a^b", false},        {"a\\b", false},
    };
    for (const Case &c : formats)
        EXPECT_EQ(CL_ValidPipeFormat(c.text), c.ok) << c.text;
    const Case names[] = {
        {"clip", true}, {"clip-2.final", true}, {"a b", false}, {"../x", false}, {"x\"", false},
        {"a&b", false}, {".hidden", false},     {"", false},    {"a/b", false},  {"a..b", false},
    };
    for (const Case &c : names)
        EXPECT_EQ(CL_ValidVideoName(c.text), c.ok) << c.text;

    clc.demoPlaying = 1;
    // playback faked without a demo: the state that captures every frame and reads no messages
    cls.state = CA_CINEMATIC;
    Cvar_Set("cl_aviPipeFormat", "-f mp4 & echo");
    EXPECT_EQ(Command("video-pipe clip"), "^3Invalid pipe format: -f mp4 & echo\n");
    Cvar_Set("cl_aviPipeFormat", "-f mp4");
    EXPECT_EQ(Command("video-pipe \"a&b\""), "^3Invalid video name: a&b\n");
    EXPECT_FALSE(CL_IsVideoCapturing());
    Cvar_Reset("cl_aviPipeFormat");
}

#ifdef CLIENT_HOST_LAYER
TEST_F(Capture, VideoPipeFeedsTheEncoder) {
    clc.demoPlaying = 1;
    // playback faked without a demo: the state that captures every frame and reads no messages
    cls.state = CA_CINEMATIC;
    Cvar_Reset("cl_aviPipeFormat");
    Command("video-pipe piped");
    ASSERT_TRUE(CL_IsVideoCapturing());
    CaptureFrames(10);
    std::string text = Command("stopvideo");
    EXPECT_NE(text.find("Wrote 10:"), std::string::npos) << text;
    EXPECT_NE(text.find("frames to pipe:videos/piped.mp4"), std::string::npos) << text;
    std::filesystem::path file = std::filesystem::path(BaseDir()) / "tolvak" / "videos" / "piped.mp4";
    ASSERT_TRUE(std::filesystem::exists(file)) << Slurp(file.string() + "-log.txt");
    std::string probe = Shell("ffprobe -v error -count_frames -show_entries stream=codec_type,codec_name,nb_read_frames "
                            "-of compact=p=0:nk=0 \"" + file.string() + "\"");
    EXPECT_NE(probe.find("codec_name=h264|codec_type=video"), std::string::npos) << probe;
    EXPECT_NE(probe.find("nb_read_frames=10"), std::string::npos) << probe;
    EXPECT_NE(probe.find("codec_type=audio"), std::string::npos) << probe;
}
#endif

#ifdef CLIENT_ENCODER_DIR
// Under Wine the pipe runs the stand-in encoder: the stream it receives is the AVI
// stream, header and chunks, with the pipe's flags and no index.
TEST_F(Capture, VideoPipeFeedsTheStandInEncoder) {
    std::string path = std::string("PATH=") + CLIENT_ENCODER_DIR + ";" + (getenv("PATH") ? getenv("PATH") : "");
    _putenv(path.c_str());
    clc.demoPlaying = 1;
    // playback faked without a demo: the state that captures every frame and reads no messages
    cls.state = CA_CINEMATIC;
    Cvar_Set("cl_aviPipeFormat", "-f mp4");
    Command("video-pipe piped");
    ASSERT_TRUE(CL_IsVideoCapturing());
    CaptureFrames(4);
    std::string text = Command("stopvideo");
    EXPECT_NE(text.find("Wrote 4:"), std::string::npos) << text;
    std::string stream = Slurp(std::filesystem::path(BaseDir()) / "tolvak" / "videos" / "piped.mp4");
    ASSERT_GT(stream.size(), 326u);
    EXPECT_EQ(stream.substr(0, 4), "RIFF");
    EXPECT_EQ(U32(stream, 44), 0x100u);
    EXPECT_EQ(stream.substr(326, 4), "00dc");
    EXPECT_EQ(stream.find("idx1"), std::string::npos);
    Cvar_Reset("cl_aviPipeFormat");
}
#endif

// [SECTION] movement overlays

class Hud : public ::testing::Test {
protected:
    void SetUp() override {
        ResetClient(640, 480);
        Cvar_Get("cg_draw2D", "1", 0);
        Cvar_Set("cg_draw2D", "1");
        Cvar_Set("scr_hud_snap_draw", "1");
        Cvar_Set("scr_hud_snap_auto", "1");
        Cvar_Set("scr_hud_pitch", "");
        cl.fovX = 90;
        cl.fovY = 73.74f;
        cl.snapPs = playerState{};
        cl.snapPs.speed = 320;
        cl.keyForward = cl.keySide = 0;
        clc.demoPlaying = 0;
        rec.log.clear();
    }
    void TearDown() override {
        Cvar_Set("scr_hud_snap_draw", "0");
        Cvar_Set("scr_hud_pitch", "");
        cl.fovX = cl.fovY = 0;
        cl.snapPs = playerState{};
    }
    std::vector<std::string> Draw() {
        rec.log.clear();
        SCR_HudDraw();
        return rec.log;
    }
    static int Rects(const std::vector<std::string> &log) {
        int n = 0;
        for (const std::string &l : log)
            n += l.rfind("DrawShaderRect", 0) == 0;
        return n;
    }
};

TEST_F(Hud, SnapZonesForATableOfSpeeds) {
    SCR_HudUpdateSnapZones(320);
    const float expected[] = {11.263f, 12.429f, 35.869f, 54.131f, 77.571f, 78.737f, 101.263f};
    ASSERT_EQ(SCR_HudZoneCount(), 6);
    for (int i = 0; i < 7; i++)
        EXPECT_NEAR(SCR_HudZoneAngles()[i], expected[i], 0.001) << i;
    struct Case {
        float speed;
        int   count;
    };
    for (Case c : {Case{62, 0}, Case{63, 2}, Case{125, 2}, Case{188, 4}, Case{100000, 126}}) {
        SCR_HudUpdateSnapZones(c.speed);
        EXPECT_EQ(SCR_HudZoneCount(), c.count) << c.speed;
        const float *a = SCR_HudZoneAngles();
        for (int i = 1; i < c.count; i++)
            EXPECT_LE(a[i - 1], a[i]) << c.speed;
        if (c.count) {
            EXPECT_FLOAT_EQ(a[c.count], a[0] + 90) << c.speed;
        }
    }
}

TEST_F(Hud, ZonesAreDrawnTwiceInAlternatingColours) {
    std::vector<std::string> log = Draw();
    EXPECT_EQ(Rects(log), 12);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log[0], "SetDrawColor 0.02 0.10 0.02 0.40");
    int second = FindLine(log, "SetDrawColor 0.05 0.05 0.05 0.10");
    EXPECT_GT(second, 0);
    cl.snapPs.speed = 62;
    EXPECT_EQ(Rects(Draw()), 0);
}

TEST_F(Hud, TheZonesTurnWithTheMovementKeys) {
    Cvar_Set("scr_hud_snap_def", "30");
    auto with = [&](const char *mode, float forward, float side) {
        Cvar_Set("scr_hud_snap_auto", mode);
        cl.keyForward = forward;
        cl.keySide = side;
        return Draw();
    };
    std::vector<std::string> fixed0 = with("0", 0, 0);          // yaw + 30
    std::vector<std::string> none = with("3", 0, 0);            // no turn
    Cvar_Set("scr_hud_snap_def", "45");
    std::vector<std::string> fixed45 = with("0", 0, 0);
    Cvar_Set("scr_hud_snap_def", "30");
    EXPECT_NE(fixed0, none);
    EXPECT_EQ(with("2", 1, 1), fixed45);    // forward and strafe: 45
    EXPECT_EQ(with("2", 1, 0), none);       // one key: no turn
    EXPECT_EQ(with("2", 0, 0), fixed0);     // no key: the fixed offset
    EXPECT_EQ(with("1", 0, -1), none);      // no movement mode: by the keys
    // A demo takes the keys from the snapshot's stats: forward and strafe bits.
    clc.demoPlaying = 1;
    cl.snapPs.stats[13] = 1 | 8;
    EXPECT_EQ(with("2", 0, 0), fixed45);
    Cvar_Set("scr_hud_snap_def", "45");
}

TEST_F(Hud, PitchMarkersAndWhenNothingIsDrawn) {
    Cvar_Set("scr_hud_snap_draw", "0");
    Cvar_Set("scr_hud_pitch", "10 -20 0 30");
    EXPECT_EQ(Rects(Draw()), 2);
    Cvar_Set("cg_draw2D", "0");
    EXPECT_EQ(Rects(Draw()), 0);
    Cvar_Set("cg_draw2D", "1");
    cl.snapPs.pm_type = 3;
    EXPECT_EQ(Rects(Draw()), 0);
    cl.snapPs.pm_flags = 0x1000;   // following another player
    EXPECT_EQ(Rects(Draw()), 2);
    cl.fovX = cl.fovY = 0;          // no world scene yet
    EXPECT_EQ(Rects(Draw()), 0);
}

}  // namespace
