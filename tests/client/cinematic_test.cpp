// RoQ cinematics from tools/mkroq.py: the full-screen "cinematic" command against the
// writer's own model of every frame, the 30 fps clock, the audio handed to the raw
// stream, the end of a video, handles, and the damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "client_fixture.h"

#ifdef CLIENT_HOST_LAYER
#include "platform/posix/sys_host.h"
#endif

namespace {

struct Drawn {
    int calls = 0;
    int cols = 0, rows = 0, dirty = 0;
    std::string pixels;
};
Drawn drawn;

void CaptureStretchRaw(int, int, int, int, int cols, int rows, const uint8_t *data, int, int dirty) {
    drawn.calls++;
    drawn.cols = cols;
    drawn.rows = rows;
    drawn.dirty = dirty;
    drawn.pixels.assign((const char *)data, (size_t)cols * rows * 4);
}

std::vector<std::string> rawCalls;
void CaptureRaw(int samples, int rate, int width, int channels, const void *, float) {
    char line[64];
    snprintf(line, sizeof(line), "%d %d %d %d", samples, rate, width, channels);
    rawCalls.push_back(line);
}

std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void InstallVideos() {
    static bool done;
    if (done)
        return;
    done = true;
    std::filesystem::path to = std::filesystem::path(BaseDir()) / "tolvak" / "video";
    std::filesystem::create_directories(to);
    for (const auto &entry : std::filesystem::directory_iterator(std::string(CLIENT_ROQ_DIR) + "/video"))
        std::filesystem::copy_file(entry.path(), to / entry.path().filename(),
                                   std::filesystem::copy_options::overwrite_existing);
}

class Cinematic : public ::testing::Test {
protected:
    void SetUp() override {
        ResetClient(640, 480);
        InstallVideos();
        re.DrawStretchRaw = CaptureStretchRaw;
        drawn = Drawn{};
        rawCalls.clear();
        savedRaw = cin_rawSamples;
        cin_rawSamples = CaptureRaw;
    }
    void TearDown() override {
        SCR_StopCinematic();
        CIN_CloseAllVideos();
        cin_rawSamples = savedRaw;
        ResetClient(640, 480);
#ifdef CLIENT_HOST_LAYER
        Sys_HostReleaseClock();
#endif
    }
    void (*savedRaw)(int, int, int, int, const void *, float) = nullptr;
};

std::string Frame(const std::string &all, int index) { return all.substr((size_t)index * 64 * 64 * 4, 64 * 64 * 4); }

#ifdef CLIENT_HOST_LAYER
TEST_F(Cinematic, PlaysAtThirtyFramesWithTheExpectedPixelsAndAudio) {
    std::string frames = Slurp(std::string(CLIENT_ROQ_DIR) + "/t.frames");
    ASSERT_EQ(frames.size(), 4u * 64 * 64 * 4);
    Sys_HostDriveClock(100000);
    Cvar_Set("nextmap", "set cin_test_next done");
    Cvar_Set("cin_test_next", "");
    Command("cinematic t.roq");
    ASSERT_EQ(cls.state, CA_CINEMATIC);
    ASSERT_GE(CIN_FullscreenHandle(), 0);

    SCR_DrawCinematic();
    ASSERT_EQ(drawn.calls, 1);
    EXPECT_EQ(drawn.cols, 64);
    EXPECT_EQ(drawn.rows, 64);
    EXPECT_EQ(drawn.dirty, 1);
    EXPECT_TRUE(drawn.pixels == Frame(frames, 0)) << "first frame differs";
    EXPECT_TRUE(rawCalls.empty());

    // Within the first 33 ms nothing more is due; a second draw is not dirty.
    Sys_HostAdvanceClock(33);
    SCR_RunCinematic();
    SCR_DrawCinematic();
    EXPECT_EQ(drawn.dirty, 0);
    EXPECT_TRUE(rawCalls.empty());

    // At 34 ms frame 2 is due, after the first frame's stereo chunk of 735 pairs.
    Sys_HostAdvanceClock(1);
    SCR_RunCinematic();
    SCR_DrawCinematic();
    EXPECT_EQ(drawn.dirty, 1);
    EXPECT_TRUE(drawn.pixels == Frame(frames, 1)) << "second frame differs";
    ASSERT_EQ(rawCalls.size(), 1u);
    EXPECT_EQ(rawCalls[0], "735 22050 2 2");

    // Frame 3 sits in a packet with its audio: a mono chunk of 735 bytes gives 735
    // stereo samples, the packet's own 50.
    Sys_HostAdvanceClock(33);
    SCR_RunCinematic();
    SCR_DrawCinematic();
    EXPECT_TRUE(drawn.pixels == Frame(frames, 2)) << "third frame differs";
    ASSERT_EQ(rawCalls.size(), 3u);
    EXPECT_EQ(rawCalls[1], "735 22050 2 2");
    EXPECT_EQ(rawCalls[2], "50 22050 2 2");

    // Past a hang chunk, frame 4.
    Sys_HostAdvanceClock(33);
    SCR_RunCinematic();
    SCR_DrawCinematic();
    EXPECT_TRUE(drawn.pixels == Frame(frames, 3)) << "fourth frame differs";

    // The end: the state leaves the cinematic and "nextmap" runs.
    for (int i = 0; i < 5 && cls.state == CA_CINEMATIC; i++) {
        Sys_HostAdvanceClock(34);
        SCR_RunCinematic();
    }
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_EQ(CIN_FullscreenHandle(), -1);
    ASSERT_EQ(rawCalls.size(), 4u);
    EXPECT_EQ(rawCalls[3], "10 22050 2 2");
    Cbuf_Execute();
    EXPECT_STREQ(Cvar_StringValue("cin_test_next"), "done");
    EXPECT_STREQ(Cvar_StringValue("nextmap"), "");
}

TEST_F(Cinematic, HoldAndLoop) {
    Sys_HostDriveClock(200000);
    // end.roq holds on its last frame; the writer's file is copied under that name.
    std::filesystem::path dir = std::filesystem::path(BaseDir()) / "tolvak" / "video";
    std::filesystem::copy_file(dir / "long.roq", dir / "end.roq", std::filesystem::copy_options::overwrite_existing);
    Command("cinematic end.roq");
    ASSERT_EQ(cls.state, CA_CINEMATIC);
    int handle = CIN_FullscreenHandle();
    Sys_HostAdvanceClock(5000);
    EXPECT_EQ(CIN_AdvanceVideo(handle), CIN_STATUS_IDLE);
    EXPECT_EQ(cls.state, CA_CINEMATIC);
    SCR_StopCinematic();
    EXPECT_EQ(cls.state, CA_DISCONNECTED);

    // Argument 2 loops: past the end it plays again.
    Command("cinematic long.roq 2");
    handle = CIN_FullscreenHandle();
    ASSERT_GE(handle, 0);
    for (int i = 0; i < 4; i++) {
        Sys_HostAdvanceClock(1000);
        EXPECT_EQ(CIN_AdvanceVideo(handle), CIN_STATUS_PLAY) << i;
    }
    EXPECT_EQ(cls.state, CA_CINEMATIC);
}

// The decoding state is shared: a new video must not start from the frames of the one
// before (both buffers, since frames alternate between them).
TEST_F(Cinematic, ANewVideoStartsFromClearedFrames) {
    const std::string cleared(64 * 64 * 4, '\0');
    Sys_HostDriveClock(250000);
    int before = CIN_PlayCinematic("t.roq", 0, 0, 64, 64, CIN_SILENT);
    ASSERT_GE(before, 0);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(CIN_AdvanceVideo(before), CIN_STATUS_PLAY);
        CIN_DrawCinematic(before);
        EXPECT_NE(drawn.pixels, cleared) << i;
        Sys_HostAdvanceClock(34);
    }
    CIN_StopCinematic(before);
    int handle = CIN_PlayCinematic("unchanged.roq", 0, 0, 64, 64, CIN_SILENT);
    ASSERT_GE(handle, 0);
    drawn = Drawn{};
    CIN_AdvanceVideo(handle);
    CIN_DrawCinematic(handle);
    ASSERT_EQ(drawn.calls, 1);
    EXPECT_TRUE(drawn.pixels == cleared) << "the first frame shows the video played before";
    CIN_StopCinematic(handle);
}

TEST_F(Cinematic, CatchesUpAfterAStallButASurfaceVideoPauses) {
    // long.roq: 40 frames, each followed by a mono chunk.
    for (int flags : {0, (int)CIN_SHADER}) {
        SCOPED_TRACE(flags);
        Sys_HostDriveClock(300000 + flags * 100000);
        rawCalls.clear();
        int handle = CIN_PlayCinematic("long.roq", 0, 0, 64, 64, flags);
        ASSERT_GE(handle, 0);
        EXPECT_EQ(CIN_PlayCinematic("long.roq", 0, 0, 64, 64, flags), handle);
        EXPECT_EQ(CIN_AdvanceVideo(handle), CIN_STATUS_PLAY);
        EXPECT_EQ(rawCalls.size(), 0u);
        Sys_HostAdvanceClock(300);
        EXPECT_EQ(CIN_AdvanceVideo(handle), CIN_STATUS_PLAY);
        if (flags == 0) {
            // 300 ms: 9 frames after the first, each after its predecessor's audio.
            EXPECT_EQ(rawCalls.size(), 9u);
        } else {
            // A surface out of sight for 300 ms continues where it stopped.
            EXPECT_EQ(rawCalls.size(), 0u);
            Sys_HostAdvanceClock(34);
            EXPECT_EQ(CIN_AdvanceVideo(handle), CIN_STATUS_PLAY);
            EXPECT_EQ(rawCalls.size(), 1u);
        }
        EXPECT_EQ(CIN_StopCinematic(handle), CIN_STATUS_EOF);
        EXPECT_EQ(CIN_AdvanceVideo(handle), CIN_STATUS_EOF);
    }
}
#endif

TEST_F(Cinematic, HandlesRunOut) {
    int handles[16];
    for (int i = 0; i < 16; i++) {
        handles[i] = CIN_PlayCinematic("t.roq", 0, 0, 64, 64, CIN_SYSTEM | CIN_SILENT);
        ASSERT_GE(handles[i], 0) << i;
    }
    cls.state = CA_DISCONNECTED;
    bool dropped = false;
    std::string text = Command("cinematic t.roq", &dropped);
    EXPECT_TRUE(dropped);
    EXPECT_NE(text.find("CIN_HandleForVideo: none free"), std::string::npos) << text;
    for (int h : handles) {
        cls.state = CA_CINEMATIC;   // a full-screen video stops only while it shows
        CIN_StopCinematic(h);
    }
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_GE(CIN_PlayCinematic("t.roq", 0, 0, 64, 64, 0), 0);
    EXPECT_EQ(CIN_PlayCinematic("missing.roq", 0, 0, 64, 64, 0), -1);
    EXPECT_EQ(CIN_AdvanceVideo(16), CIN_STATUS_EOF);
    EXPECT_EQ(CIN_AdvanceVideo(-1), CIN_STATUS_EOF);
}

// Damaged videos: refused at the start or ended while playing; never a write or read
// outside the decoder's buffers (the sanitizers watch).
TEST_F(Cinematic, DamagedFilesEndCleanly) {
    struct Case {
        const char *name;
        bool        opens;
    };
    const Case cases[] = {
        {"badid.roq", false},     {"firsthuge.roq", false}, {"bigquad.roq", true},
        {"zeroquad.roq", true},   {"later70000.roq", true}, {"shortvq.roq", true},
        {"shortbook.roq", true},  {"packetlies.roq", true}, {"truncated.roq", true},
        {"wild.roq", true},       {"noframes.roq", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cls.state = CA_DISCONNECTED;
        int handle = CIN_PlayCinematic(c.name, 0, 0, 640, 480, CIN_SILENT);
        if (!c.opens) {
            EXPECT_EQ(handle, -1);
            continue;
        }
        ASSERT_GE(handle, 0);
        int status = CIN_STATUS_PLAY;
        for (int i = 0; i < 200 && status != CIN_STATUS_EOF; i++) {
#ifdef CLIENT_HOST_LAYER
            Sys_HostDriveClock(400000 + i * 100);
#endif
            status = CIN_AdvanceVideo(handle);
            CIN_DrawCinematic(handle);
            CIN_UploadVideoFrame(handle);
        }
        CIN_StopCinematic(handle);
#ifdef CLIENT_HOST_LAYER
        EXPECT_EQ(status, CIN_STATUS_EOF);
#endif
    }
    // The frame size refusal ends a full-screen video before a frame exists.
    Command("cinematic bigquad.roq");
    EXPECT_EQ(cls.state, CA_DISCONNECTED);
    EXPECT_EQ(CIN_FullscreenHandle(), -1);
}

}  // namespace
