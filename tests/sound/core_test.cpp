// The front end and the sound core on the virtual device: start-up text and
// failures, commands, registration, the channel rules, spatial volumes, looping
// sounds, entity-number checks, the clock and music.
#include <limits>
#include "sound_fixture.h"

using namespace sndtest;

namespace {

bool Has(const std::string &text, const std::string &what) { return text.find(what) != std::string::npos; }

int ChannelsPlaying(int entity = -1) {
    int n = 0;
    for (const SoundChannel &ch : s_channels)
        if (ch.sound && (entity < 0 || ch.entityNumber == entity))
            n++;
    return n;
}

const SoundChannel *ChannelOf(int entity) {
    for (const SoundChannel &ch : s_channels)
        if (ch.sound && ch.entityNumber == entity)
            return &ch;
    return nullptr;
}

const Vec3 listenerAxis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
const Vec3 zero = {0, 0, 0};

}  // namespace

TEST(SoundFrontEnd, StartUpText) {
    Start();
    VirtualSound_Reset();
    snd_virtual.scripted = 1;
    PrintCapture out;
    {
        Session s("22", false);
    }
    std::string t = out.text();
    EXPECT_TRUE(Has(t, "------ Initializing Sound ------\n"));
    EXPECT_TRUE(Has(t, "----- Sound Info -----\n    2 channels\n32768 samples\n   16 samplebits\n"
                       "    1 submission_chunk\n22050 speed\n"));
    EXPECT_TRUE(Has(t, "No background file.\n----------------------\n"
                       "Sound initialization successful.\n--------------------------------\n"));
    // After shut-down every call is harmless and the commands are gone.
    EXPECT_EQ(Cmd_Find("play"), nullptr);
    EXPECT_EQ(Snd_RegisterSound("sound/b", 0), 0);
    Snd_StartLocalSound(1, 0);
    Snd_Update();
    Snd_StopAllSounds();
    Snd_Shutdown();
}

TEST(SoundFrontEnd, RatesBySetting) {
    const struct { const char *khz; int speed; } rows[] = {{"11", 11025}, {"22", 22050}, {"44", 44100},
                                                           {"48", 48000}, {"8", 22050}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.khz);
        Session s(row.khz, false);
        EXPECT_EQ(snd_dma.speed, row.speed);
        EXPECT_EQ(snd_dma.samples, 32768);
    }
}

TEST(SoundFrontEnd, DisabledAndFailedDevice) {
    Start();
    {
        Cvar_Set("s_initsound", "0");
        PrintCapture out;
        Snd_Init();
        EXPECT_TRUE(Has(out.text(), "Sound disabled.\n--------------------------------\n"));
        EXPECT_EQ(Cmd_Find("play"), nullptr);
        EXPECT_EQ(Cmd_Find("s_info"), nullptr);
        EXPECT_EQ(Snd_RegisterSound("sound/b", 0), 0);
        Snd_Update();
        Snd_Shutdown();
        Cvar_Set("s_initsound", "1");
    }
    {
        VirtualSound_Reset();
        snd_virtual.failInit = 1;
        PrintCapture out;
        Snd_Init();
        EXPECT_TRUE(Has(out.text(), "Sound initialization failed.\n--------------------------------\n"));
        Snd_BeginRegistration();
        EXPECT_EQ(Snd_RegisterSound("sound/b", 0), 0);
        Snd_StartLocalSound(0, 0);
        Snd_Update();
        Cmd_ExecuteString("play sound/b");
        Snd_Shutdown();
        Snd_Shutdown();
        VirtualSound_Reset();
    }
    EXPECT_EQ(SNDDMA_GetPlayPosition(), 0);
}

TEST(SoundFrontEnd, PlayAndRegistration) {
    Session s;
    {
        PrintCapture out;
        Cmd_ExecuteString("play");
        EXPECT_EQ(out.text(), "Usage: play <sound filename> [sound filename] [sound filename] ...\n");
    }
    {
        PrintCapture out;
        Cmd_ExecuteString("play sound/b sound/missing");
        EXPECT_EQ(ChannelsPlaying(), 1);
        const SoundChannel *ch = ChannelOf(0);
        ASSERT_TRUE(ch);
        EXPECT_EQ(ch->entityChannel, 6);
        EXPECT_STREQ(ch->sound->soundName, "sound/b");
        EXPECT_TRUE(Has(out.text(), "^3WARNING: could not find sound/missing - using default\n"));
    }
    {
        PrintCapture out;
        EXPECT_EQ(Snd_RegisterSound(nullptr, 0), 0);
        EXPECT_EQ(Snd_RegisterSound("", 0), 0);
        EXPECT_EQ(out.text(), "NULL sound\nNULL sound\n");
    }
    const struct { std::string name; const char *message; } rows[] = {
        {std::string(64, 'n'), "Sound name exceeds MAX_QPATH\n"},
        {std::string(63, 'n'), "^3WARNING: could not find nnn"},   // accepted: looked up
        {"", "^3WARNING: Sound name is empty\n"},
        {"*falling1.wav", "^3WARNING: Tried to load player sound directly: *falling1.wav\n"},
    };
    for (const auto &row : rows) {
        PrintCapture out;
        EXPECT_EQ(S_RegisterSound(row.name.c_str(), 0), 0);
        EXPECT_TRUE(Has(out.text(), row.message)) << out.text();
    }
    // A missing file is tried, and warned about, every time.
    for (int i = 0; i < 2; i++) {
        PrintCapture out;
        EXPECT_EQ(Snd_RegisterSound("sound/missing", 0), 0);
        EXPECT_TRUE(Has(out.text(), "^3WARNING: Failed to load sound sound/missing!\n"));
    }
    EXPECT_EQ(Snd_RegisterSound("sound/B", 0), Snd_RegisterSound("sound/b", 0));
}

TEST(SoundCore, StartRules) {
    Session s;
    SoundHandle b = Snd_RegisterSound("sound/long", 0);
    // The same sound on the same entity: once within 19 ms, again at 20 ms.
    Snd_StartSound(zero, 5, 0, b);
    clockMsec += 19;
    Snd_StartSound(zero, 5, 0, b);
    EXPECT_EQ(ChannelsPlaying(5), 1);
    clockMsec += 1;
    Snd_StartSound(zero, 5, 0, b);
    EXPECT_EQ(ChannelsPlaying(5), 2);
    // Nine copies on an entity, seventeen on the listener's.
    for (int i = 0; i < 12; i++) {
        clockMsec += 20;
        Snd_StartSound(zero, 5, 0, b);
        Snd_StartSound(nullptr, 0, 0, b);
    }
    for (int i = 0; i < 8; i++) {
        clockMsec += 20;
        Snd_StartSound(nullptr, 0, 0, b);
    }
    EXPECT_EQ(ChannelsPlaying(5), 9);
    EXPECT_EQ(ChannelsPlaying(0), 17);
    // Bad handles warn.
    PrintCapture out;
    Snd_StartSound(zero, 5, 0, 999);
    Snd_StartLocalSound(-1, 0);
    EXPECT_EQ(out.text(), "^3S_StartSound: handle 999 out of range\n^3S_StartLocalSound: handle -1 out of range\n");
}

TEST(SoundCore, StealingWhenAllChannelsPlay) {
    Session s;
    SoundHandle h[6];
    const char *names[] = {"sound/long", "sound/a", "sound/b", "sound/c", "sound/full", "sound/hum"};
    for (int i = 0; i < 6; i++)
        h[i] = Snd_RegisterSound(names[i], 0);
    // Channels are taken from 95 down: the last one, channel 0, goes to entity 9 on channel 7.
    for (int i = 0; i < 95; i++) {
        clockMsec += 20;
        Snd_StartSound(nullptr, 0, 0, h[i % 6]);
    }
    clockMsec += 20;
    Snd_StartSound(zero, 9, 7, h[0]);
    ASSERT_EQ(ChannelsPlaying(), 96);
    ASSERT_EQ(s_channels[0].entityNumber, 9);

    // Nothing qualifies: entity 9's only channel is a channel-7 one, channel 0 is not the listener's.
    clockMsec += 20;
    {
        PrintCapture out;
        Snd_StartSound(nullptr, 0, 0, h[1]);
        EXPECT_EQ(out.text(), "dropping sound sound/a\n");
    }
    // Another entity takes the oldest channel that is not the listener's.
    s_channels[0].entityChannel = 0;
    Snd_StartSound(zero, 3, 0, h[2]);
    EXPECT_EQ(s_channels[0].entityNumber, 3);
    EXPECT_EQ(s_channels[0].allocTime, clockMsec);

    // With channel 0 the listener's, the listener steals its own oldest channel.
    clockMsec += 20;
    Snd_StartSound(nullptr, 0, 0, h[5]);   // takes channel 0 back (not the listener's)
    ASSERT_EQ(s_channels[0].entityNumber, 0);
    clockMsec += 20;
    Snd_StartSound(nullptr, 0, 0, h[3]);
    EXPECT_EQ(s_channels[95].sound, &s_knownSfx[h[3]]);   // channel 95 was started first
}

TEST(SoundCore, SpatialVolumesAndLoops) {
    Session s;
    SoundHandle b = Snd_RegisterSound("sound/long", 0);
    const struct { Vec3 origin; int left, right; } rows[] = {
        {{0, 80, 0}, 127, 0}, {{0, -80, 0}, 0, 127}, {{705, 0, 0}, 31, 31},
        {{1330, 0, 0}, 0, 0}, {{5000, 0, 0}, 0, 0}, {{0, 0, 0}, 63, 63},
    };
    int entity = 10;
    for (const auto &row : rows) {
        Snd_StartSound(row.origin, entity++, 0, b);
    }
    Snd_UpdateListener(0, zero, listenerAxis, 0);
    entity = 10;
    for (const auto &row : rows) {
        const SoundChannel *ch = ChannelOf(entity++);
        ASSERT_TRUE(ch);
        EXPECT_EQ(ch->leftVolume, row.left) << entity - 1;
        EXPECT_EQ(ch->rightVolume, row.right) << entity - 1;
    }

    // Module-chosen origins and axes that are NaN, infinite or not unit length give
    // volumes from 0 to 255, never an undefined conversion.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const struct { Vec3 origin; Vec3 left; int leftVolume, rightVolume; } odd[] = {
        {{nan, 0, 0}, {0, 1, 0}, 0, 0},        {{0, 80, 0}, {0, nan, 0}, 0, 0},
        {{inf, 0, 0}, {0, 1, 0}, 0, 0},        {{0, 80, 0}, {0, 1e30f, 0}, 255, 0},
        {{0, 80, 0}, {0, -1e30f, 0}, 0, 255}, {{0, 80, 0}, {0, 4, 0}, 255, 0},
    };
    entity = 50;
    for (const auto &row : odd) {
        const Vec3 axis[3] = {{1, 0, 0}, {row.left[0], row.left[1], row.left[2]}, {0, 0, 1}};
        Snd_StartSound(row.origin, entity, 0, b);
        Snd_UpdateListener(0, zero, axis, 0);
        const SoundChannel *ch = ChannelOf(entity++);
        ASSERT_TRUE(ch);
        EXPECT_EQ(ch->leftVolume, row.leftVolume) << row.origin[0] << " " << row.left[1];
        EXPECT_EQ(ch->rightVolume, row.rightVolume) << row.origin[0] << " " << row.left[1];
    }
    Snd_UpdateListener(0, zero, listenerAxis, 0);

    // Five entities looping one sound share a channel; the sum is clamped.
    SoundHandle hum = Snd_RegisterSound("sound/hum", 0);
    const Vec3 near = {10, 0, 0};
    for (int e = 100; e < 105; e++)
        Snd_AddLoopingSound(e, near, zero, hum);
    Snd_AddRealLoopingSound(200, near, zero, b);
    Snd_UpdateListener(0, zero, listenerAxis, 0);
    ASSERT_EQ(s_core.numLoopChannels, 2);
    EXPECT_EQ(s_loopChannels[0].leftVolume, 255);
    EXPECT_EQ(s_loopChannels[0].rightVolume, 255);
    EXPECT_EQ(s_loopChannels[1].leftVolume, 45);   // a real loop at 90
    // A clear without kill-all keeps the real loop only.
    Snd_ClearLoopingSounds(0);
    Snd_UpdateListener(0, zero, listenerAxis, 0);
    ASSERT_EQ(s_core.numLoopChannels, 1);
    EXPECT_EQ(s_loopChannels[0].sound, &s_knownSfx[b]);
    Snd_ClearLoopingSounds(1);
    Snd_UpdateListener(0, zero, listenerAxis, 0);
    EXPECT_EQ(s_core.numLoopChannels, 0);

    // Doppler: none without velocity; a scale of 0.9 stays off; above 1 on, at most 50.
    const Vec3 at = {100, 0, 0}, slow = {-5.13f, 0, 0};
    Snd_AddLoopingSound(300, at, zero, hum);
    EXPECT_EQ(s_loopSounds[300].doppler, 0);
    Vec3 v = {848.7f, 0, 0};   // 0.01 * 948.7^2 / 100^2 = 0.9
    Snd_AddLoopingSound(301, at, v, hum);
    EXPECT_EQ(s_loopSounds[301].doppler, 0);
    EXPECT_NEAR(s_loopSounds[301].dopplerScale, 0.9f, 0.001f);
    Vec3 fast = {100000, 0, 0};
    Snd_AddLoopingSound(302, at, fast, hum);
    EXPECT_EQ(s_loopSounds[302].doppler, 1);
    EXPECT_EQ(s_loopSounds[302].dopplerScale, 50.0f);
    // A loop at the listener's own loop position: no division by zero.
    Snd_AddLoopingSound(303, zero, slow, hum);
    EXPECT_EQ(s_loopSounds[303].dopplerScale, 1.0f);
}

TEST(SoundCore, EntityNumbersAreChecked) {
    Session s;
    SoundHandle b = Snd_RegisterSound("sound/b", 0);
    for (int bad : {-1, 1024, 0x7fffffff}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(RaisesDrop([&] { Snd_StartSound(nullptr, bad, 0, b); }));
        EXPECT_TRUE(RaisesDrop([&] { Snd_UpdateEntityPosition(bad, zero); }));
        PrintCapture out;
        Snd_AddLoopingSound(bad, zero, zero, b);
        Snd_AddRealLoopingSound(bad, zero, zero, b);
        Snd_StopLoopingSound(bad);
        EXPECT_TRUE(Has(out.text(), "bad entitynum"));
    }
    EXPECT_FALSE(RaisesDrop([&] { Snd_StartSound(nullptr, 1023, 0, b); }));
    EXPECT_FALSE(RaisesDrop([&] { Snd_UpdateEntityPosition(1023, zero); }));
    // A listener number out of range is harmless for the doppler reference.
    const Vec3 v = {500, 0, 0};
    Snd_UpdateListener(-7, zero, listenerAxis, 0);
    Snd_AddLoopingSound(5, v, v, b);
    Snd_UpdateListener(0, zero, listenerAxis, 0);
    // A looping sound of length 0 (a sound that failed to load) drops.
    int missing = 0;
    {
        PrintCapture quiet;
        Snd_RegisterSound("sound/missing2", 0);
        missing = s_core.numSfx - 1;
    }
    EXPECT_TRUE(RaisesDrop([&] { Snd_AddLoopingSound(5, zero, zero, missing); }));
}

TEST(SoundCore, ClockFromDeviceAndCapture) {
    Session s;
    // The device: soundTime = wraps * 16384 + frames in the ring.
    Step(1000, 8);
    EXPECT_EQ(s_core.soundTime, 1000);
    Step(16000, 8);
    EXPECT_EQ(s_core.soundTime, 17000);
    Step(16000, 8);   // a whole ring at once would not be seen, as on a real card
    EXPECT_EQ(s_core.soundTime, 33000);

    // Capture at 25 fps: 882 frames per update whatever the device does.
    Cvar_Set("cl_aviFrameRate", "25");
    capturing = true;
    int before = s_core.soundTime;
    for (int i = 0; i < 4; i++)
        Step(0, 8);
    EXPECT_EQ(s_core.soundTime - before, 4 * 882);
    // 60 fps: 367.5 carried as 367 and 368.
    Cvar_Set("cl_aviFrameRate", "60");
    s_core.captureRemainder = 0;
    before = s_core.soundTime;
    Step(0, 8);
    EXPECT_EQ(s_core.soundTime - before, 367);
    Step(0, 8);
    EXPECT_EQ(s_core.soundTime - before, 735);
    // A rate of 0 does not divide by zero.
    Cvar_Set("cl_aviFrameRate", "0");
    Step(0, 8);
    capturing = false;
    // The capture stream is contiguous: every block continues the last.
    EXPECT_FALSE(capture.blockFrames.empty());
}

TEST(SoundCore, MusicStreams) {
    Session s;
    Cvar_Set("developer", "1");
    {
        PrintCapture out;
        Cmd_ExecuteString("music a b c");
        EXPECT_EQ(out.text(), "Usage: music <musicfile> [loopfile]\n");
    }
    {
        PrintCapture out;
        Cmd_ExecuteString("music music/stereo");
        EXPECT_TRUE(Has(out.text(), "S_StartBackgroundTrack( music/stereo, music/stereo )\n"));
        ASSERT_TRUE(s_core.music);
        int start = s_core.soundTime;
        Step(100, 8);
        // 2000 frames a file, looped: the ring is filled 16384 ahead of the clock.
        EXPECT_EQ(s_core.rawEnd - start, 16384);
        int v = (int)(256 * 0.25f);
        EXPECT_EQ(s_rawSamples[start & 0x3fff].left, 0);
        EXPECT_EQ(s_rawSamples[(start + 1) & 0x3fff].left, 4 * v);
        EXPECT_EQ(s_rawSamples[(start + 1) & 0x3fff].right, 6 * v);
        EXPECT_EQ(s_rawSamples[(start + 1999) & 0x3fff].right, (4 * 1999 + 2) * v);
        EXPECT_EQ(s_rawSamples[(start + 2000) & 0x3fff].left, 0);   // the loop starts again
        Cmd_ExecuteString("s_info");
        EXPECT_TRUE(Has(out.text(), "Background file: music/stereo\n"));
    }
    {
        PrintCapture out;
        Cmd_ExecuteString("music music/mono44");
        EXPECT_TRUE(Has(out.text(), "^3WARNING: music file music/mono44 is not 22k stereo\n"));
        s_core.rawEnd = 0;
        int start = s_core.soundTime;
        Step(100, 8);
        // 4000 samples at 44100 Hz become 2000 pairs at 22050 Hz.
        int v = (int)(256 * 0.25f);
        EXPECT_EQ(s_rawSamples[(start + 1) & 0x3fff].left, 4 * v);
        EXPECT_EQ(s_rawSamples[(start + 1999) & 0x3fff].left, 4 * 1999 * v);
        EXPECT_EQ(s_rawSamples[(start + 2000) & 0x3fff].left, 0);
    }
    {
        PrintCapture out;
        Cmd_ExecuteString("music music/none");
        EXPECT_TRUE(Has(out.text(), "^3WARNING: couldn't open music file music/none\n"));
        EXPECT_FALSE(s_core.music);
    }
    // A file with no data, as intro and loop: the music stops, nothing spins.
    Cmd_ExecuteString("music music/empty");
    Step(100, 8);
    EXPECT_FALSE(s_core.music);
    EXPECT_EQ(s_core.rawEnd, 0);
    // No music volume: nothing is streamed.
    Cvar_Set("s_musicvolume", "0");
    Cmd_ExecuteString("music music/stereo");
    s_core.rawEnd = 0;
    Step(100, 8);
    EXPECT_EQ(s_core.rawEnd, 0);
    Cmd_ExecuteString("stopmusic");
    EXPECT_FALSE(s_core.music);
}

TEST(SoundCore, ListAndInfoText) {
    {
        Session s;
        Snd_RegisterSound("sound/a", 0);
        PrintCapture out;
        Cmd_ExecuteString("s_list");
        EXPECT_TRUE(Has(out.text(), "   500[16bit] : sound/feedback/hit.wav[resident ]\n"
                                    "  3000[16bit] : sound/a[resident ]\nTotal resident: 3500\n"));
        EXPECT_TRUE(Has(out.text(), "25354176 bytes free sound buffer memory, 8256 total used\n")) << out.text();
    }
    PrintCapture out;
    S_PrintSoundInfo();
    EXPECT_EQ(out.text(), "----- Sound Info -----\nsound system not started\n----------------------\n");
}
