// The mixer against computed sample values: painted directly into the virtual
// device's ring, and as a scripted scene played through the device clock.
// Also the device faults: lost and failed locks, a failed re-activation.
#include "sound_fixture.h"

#include <math.h>

#include <algorithm>

using namespace sndtest;

namespace {

short *ring;   // the virtual device's ring, as the last paint locked it

// Paints frames [from, to) the way S_Update does, with the ring locked.
void Paint(int from, int to) {
    s_core.paintedTime = from;
    SNDDMA_BeginPainting();
    if (snd_dma.buffer)
        ring = (short *)snd_dma.buffer;
    S_PaintChannels(to);
    SNDDMA_EndPainting();
}

short Left(int frame) { return ring[2 * (frame & 16383)]; }
short Right(int frame) { return ring[2 * (frame & 16383) + 1]; }

// A channel at volume v (of 255 per side) under s_volume 1 (master 255 of 256)
// plays a sample s at s × v/256 × 255/256, rounded down: the paint buffer holds 8
// bits below an output step, and the output keeps the top 16 bits.
constexpr double FULL_GAIN = (127.0 / 256.0) * (255.0 / 256.0);
int Mixed(double s) { return (int)floor(s * FULL_GAIN); }

// Starts a local sound that plays from sample time 0.
void StartAtZero(SoundHandle h) {
    clockMsec += 20;
    Snd_StartLocalSound(h, 0);
    for (SoundChannel &ch : s_channels)
        if (ch.sound && ch.startSample == STARTSAMPLE_UNSET)
            ch.startSample = 0;
}

}  // namespace

TEST(SoundMixer, FullScaleSumsAndClamps) {
    Session s;
    SoundHandle full = Snd_RegisterSound("sound/full", 0);
    // n channels of the full-scale sample 32767, clamped to the 16-bit range.
    const int expected[] = {16192, 32384, 32767};
    for (int n = 1; n <= 3; n++) {
        ASSERT_EQ(std::min(Mixed(n * 32767.0), 32767), expected[n - 1]);
        StartAtZero(full);
        Paint(0, 100);
        EXPECT_EQ(Left(10), expected[n - 1]) << n;
        EXPECT_EQ(Right(99), expected[n - 1]) << n;
    }
}

TEST(SoundMixer, VolumeZeroKeepsRawSamples) {
    Session s;
    StartAtZero(Snd_RegisterSound("sound/full", 0));
    Cvar_Set("s_volume", "0");
    short raw[2 * 50];
    for (int i = 0; i < 50; i++) {
        raw[2 * i] = (short)(100 * i);
        raw[2 * i + 1] = (short)(-100 * i);
    }
    Snd_RawSamples(50, 22050, 2, 2, raw, 1.0f);
    Paint(0, 60);
    for (int i = 0; i < 50; i++) {
        ASSERT_EQ(Left(i), 100 * i);
        ASSERT_EQ(Right(i), -100 * i);
    }
    EXPECT_EQ(Left(55), 0);
    // Past full volume is refused by the setting itself: the products stay inside 32 bits.
    Cvar_Set("s_volume", "4");
    EXPECT_EQ(s_volume->value, 1.0f);
}

TEST(SoundMixer, PassesLoopsAndTheRingSplit) {
    Session s;
    capturing = true;
    StartAtZero(Snd_RegisterSound("sound/long", 0));
    Paint(0, 10000);
    EXPECT_EQ(capture.blockFrames, (std::vector<int>{4096, 4096, 1808}));

    // A loop of 1000 samples (sample j = j) keeps the phase of the sample clock.
    Snd_StopAllSounds();
    SoundHandle hum = Snd_RegisterSound("sound/hum", 0);
    const Vec3 here = {0, 0, 0};
    Snd_AddLoopingSound(0, here, here, hum);
    static const Vec3 axis[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Snd_UpdateListener(0, here, axis, 0);
    ASSERT_EQ(s_core.numLoopChannels, 1);
    s_loopChannels[0].leftVolume = s_loopChannels[0].rightVolume = 127;
    Paint(4000, 8096);
    for (int f = 4000; f < 8096; f++)
        ASSERT_EQ(Left(f), Mixed(f % 1000)) << f;

    // A pass across the end of the ring is written, and captured, in two blocks.
    capture = CaptureLog{};
    Paint(16000, 17000);
    EXPECT_EQ(capture.blockFrames, (std::vector<int>{384, 616}));
    ASSERT_EQ(capture.samples.size(), 2000u);
    for (int f = 16000; f < 17000; f++) {
        ASSERT_EQ(capture.samples[2 * (f - 16000)], Mixed(f % 1000)) << f;
        ASSERT_EQ(Left(f), Mixed(f % 1000)) << f;
    }

    // Doppler at scale 2: each output sample is the mean of the two it covers, and
    // the read wraps at the loop's end.
    s_loopChannels[0].doppler = 1;
    s_loopChannels[0].dopplerScale = 2.0f;
    Paint(0, 600);
    for (int f = 0; f < 600; f++) {
        int a = (2 * f) % 1000, b = (2 * f + 1) % 1000;
        ASSERT_EQ(Left(f), Mixed((a + b) / 2.0)) << f;
    }
}

TEST(SoundMixer, TestTone) {
    Session s;
    Cvar_Set("s_testsound", "1");
    Paint(300, 400);
    // A sine of amplitude 20000 at 0.1 radian per sample, to within the last step.
    for (int t = 300; t < 400; t++)
        ASSERT_NEAR(Left(t), 20000 * sin(t * 0.1), 1.0) << t;
}

TEST(SoundMixer, MuteWhenMinimized) {
    Session s;
    capturing = true;
    StartAtZero(Snd_RegisterSound("sound/full", 0));
    Paint(0, 2000);
    ASSERT_EQ(Left(1000), 16192);
    windowMinimized = 1;
    capture = CaptureLog{};
    Paint(2000, 3000);
    for (int f = 0; f < 16384; f++)
        ASSERT_EQ(Left(f), 0) << f;
    EXPECT_EQ(((short *)snd_dma.muteBuffer)[2 * 2500], 16192);
    ASSERT_EQ(capture.samples.size(), 2000u);
    EXPECT_EQ(capture.samples[500], 16192);
    // Unfocused but not minimised follows s_muteWhenUnfocused.
    windowMinimized = 0;
    windowActive = 0;
    Cvar_Set("s_muteWhenUnfocused", "0");
    Paint(3000, 3100);
    EXPECT_EQ(Left(3050), 16192);
    EXPECT_EQ(((short *)snd_dma.muteBuffer)[2 * 2500], 0);   // cleared on the way back
    Cvar_Set("s_muteWhenUnfocused", "1");
    Paint(3100, 3200);
    EXPECT_EQ(Left(3150), 0);
}

// A scene through the device clock: a ramp, then a second sound overlapping it,
// as the cursor passes the ring's end twice. The played stream holds exactly the
// computed values, whatever the repainting ahead of the cursor did.
TEST(SoundMixer, ScriptedSceneMatchesComputedSamples) {
    Session s;
    SoundHandle a = Snd_RegisterSound("sound/a", 0);      // 3000 samples, 7 * i
    SoundHandle c = Snd_RegisterSound("sound/c", 0);      // 300 samples, 5 + i
    Step(176, 8);
    clockMsec += 20;
    Snd_StartLocalSound(a, 0);
    Step(176, 8);
    int startA = -1;
    for (const SoundChannel &ch : s_channels)
        if (ch.sound == &s_knownSfx[a])
            startA = ch.startSample;
    ASSERT_GT(startA, 0);
    for (int i = 0; i < 5; i++)
        Step(176, 8);
    clockMsec += 20;
    Snd_StartSound(nullptr, 0, 1, c);
    Step(176, 8);
    int startC = -1;
    for (const SoundChannel &ch : s_channels)
        if (ch.sound == &s_knownSfx[c])
            startC = ch.startSample;
    ASSERT_GT(startC, startA);
    while (snd_virtual.playedFrames < 40000)
        Step(176, 8);

    std::vector<short> played = Played();
    ASSERT_GE(played.size(), 2u * 40000);
    // Alone, a sound plays at the channel gain; where the two overlap, each is
    // rounded down to the paint buffer's 1/256 step first, so the sum may lie one
    // step below the exact one.
    for (int f = 0; f < 40000; f++) {
        bool inA = f >= startA && f < startA + 3000, inC = f >= startC && f < startC + 300;
        double sample = (inA ? 7.0 * (f - startA) : 0) + (inC ? 5.0 + f - startC : 0);
        int exact = Mixed(sample);
        for (int side = 0; side < 2; side++) {
            if (inA && inC) {
                ASSERT_LE(played[2 * f + side], exact) << f;
                ASSERT_GE(played[2 * f + side], exact - 1) << f;
            } else {
                ASSERT_EQ(played[2 * f + side], exact) << f;
            }
        }
    }
    // Both channels retired once played.
    for (const SoundChannel &ch : s_channels)
        EXPECT_FALSE(ch.sound);
}

TEST(SoundDevice, LostAndFailedLocks) {
    Session s;
    StartAtZero(Snd_RegisterSound("sound/full", 0));
    Step(100, 8);
    // Lost three times: nothing painted this update, sound goes on.
    snd_virtual.lostLocks = 3;
    int locks = snd_virtual.locks, unlocks = snd_virtual.unlocks;
    Step(100, 8);
    EXPECT_EQ(snd_virtual.locks - locks, 3);
    EXPECT_EQ(snd_virtual.unlocks, unlocks);
    EXPECT_TRUE(Cmd_Find("play"));
    // Any other failure ends sound once, after the update, even when every lock fails.
    snd_virtual.failLocks = 100;
    locks = snd_virtual.locks;
    PrintCapture out;
    Step(100, 8);
    EXPECT_EQ(snd_virtual.shutdowns, 1);
    // The paint's lock and the shut-down's own: no shut-down re-entered from a lock.
    EXPECT_EQ(snd_virtual.locks - locks, 2);
    EXPECT_EQ(Cmd_Find("play"), nullptr);
    EXPECT_NE(out.text().find("SNDDMA_BeginPainting: Lock failed with error 'unknown'\n"), std::string::npos);
    EXPECT_EQ(Snd_RegisterSound("sound/b", 0), 0);
    Step(100, 8);
    Snd_StopAllSounds();
    EXPECT_EQ(snd_virtual.shutdowns, 1);
    snd_virtual.failLocks = 0;
}

TEST(SoundDevice, FailedActivationLeavesTheEngineSilent) {
    Session s;
    SoundHandle full = Snd_RegisterSound("sound/full", 0);
    snd_virtual.failActivate = 1;
    SNDDMA_Activate();
    // Between the failure and the next update the core is still started, the device gone.
    EXPECT_EQ(snd_dma.speed, 0);
    short raw[4] = {1, 2, 3, 4};
    Snd_RawSamples(2, 22050, 2, 2, raw, 1.0f);
    Snd_StartLocalSound(full, 0);
    Snd_StopAllSounds();
    Snd_Update();
    EXPECT_EQ(Cmd_Find("play"), nullptr);
    Snd_Update();
    Snd_StartLocalSound(full, 0);
}
