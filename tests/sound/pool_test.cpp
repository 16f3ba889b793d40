// Loading into chunk chains at the device rate, and the pool: sizes, paging out
// the least recently used sound, and refusing what cannot fit.
#include "sound_fixture.h"

using namespace sndtest;

TEST(SoundPool, ConvertsToTheDeviceRate) {
    {
        Session s("44");
        ASSERT_EQ(snd_dma.speed, 44100);
        EXPECT_EQ(S_PoolChunkCount(), 24576);
        SoundHandle a = Snd_RegisterSound("sound/a.wav", 0);
        ASSERT_GT(a, 0);
        // 3000 samples at 22050 Hz: 6000 at 44100 in 6 chunks, the last holding 880.
        EXPECT_EQ(s_knownSfx[a].soundLength, 6000);
        EXPECT_EQ(SfxChunks(a), 6);
        EXPECT_EQ(6000 - 5 * 1024, 880);
        for (int i = 0; i < 5999; i++) {
            int k = i / 2;
            int want = (i & 1) ? (7 * k + 7 * (k + 1)) / 2 : 7 * k;
            ASSERT_EQ(SfxSample(a, i), want) << i;
        }
        EXPECT_EQ(SfxSample(a, 5999), (7 * 2999 + 0) / 2);   // averaged with the first value

        SoundHandle e = Snd_RegisterSound("sound/eight.wav", 0);   // 8-bit: doubled, not averaged
        const int eight[] = {-32768, -32768, 0, 0, 32512, 32512};
        for (int i = 0; i < 6; i++)
            EXPECT_EQ(SfxSample(e, i), eight[i]);
    }
    {
        Session s("22");
        EXPECT_EQ(S_PoolChunkCount(), 12288);
        SoundHandle r11 = Snd_RegisterSound("sound/r11k.wav", 0);
        EXPECT_EQ(s_knownSfx[r11].soundLength, 800);
        for (int i = 0; i < 800; i++)
            ASSERT_EQ(SfxSample(r11, i), 5 * (i / 2)) << i;
        SoundHandle r44 = Snd_RegisterSound("sound/r44k.wav", 0);
        EXPECT_EQ(s_knownSfx[r44].soundLength, 400);
        for (int i = 0; i < 400; i++)
            ASSERT_EQ(SfxSample(r44, i), 3 * 2 * i) << i;
        // Stereo effects are mixed down per frame.
        SoundHandle st = Snd_RegisterSound("sound/stereo.wav", 0);
        EXPECT_EQ(s_knownSfx[st].soundLength, 3);
        EXPECT_EQ(SfxSample(st, 0), 200);
        EXPECT_EQ(SfxSample(st, 1), -300);
        EXPECT_EQ(SfxSample(st, 2), 8);
    }
}

TEST(SoundPool, WarnsAboutOddFormats) {
    Session s("22");
    Cvar_Set("developer", "1");
    PrintCapture out;
    Snd_RegisterSound("sound/eight.wav", 0);
    Snd_RegisterSound("sound/r11k.wav", 0);
    EXPECT_NE(out.text().find("^3WARNING: sound/eight.wav is a 8 bit wav file\n"), std::string::npos);
    EXPECT_NE(out.text().find("^3WARNING: sound/r11k.wav is not a 22kHz wav file\n"), std::string::npos);
}

// com_soundMegs 1 at 11025 Hz: 768 chunks. Three sounds of 300 chunks cannot all stay.
TEST(SoundPool, PagesOutTheOldestAndRefusesTheTooLarge) {
    Start();
    Cvar_Set("com_soundMegs", "1");
    Session s("11");
    ASSERT_EQ(S_PoolChunkCount(), 768);
    Cvar_Set("developer", "1");

    int freeAtStart = S_PoolFreeBytes();
    clockMsec += 100;
    SoundHandle p1 = Snd_RegisterSound("pool/p1.wav", 0);
    clockMsec += 100;
    SoundHandle p2 = Snd_RegisterSound("pool/p2.wav", 0);
    ASSERT_GT(p1, 0);
    ASSERT_GT(p2, 0);
    int freeWithTwo = S_PoolFreeBytes();
    EXPECT_EQ(freeAtStart - freeWithTwo, 600 * SOUND_CHUNK_BYTES);

    clockMsec += 100;
    PrintCapture out;
    SoundHandle p3 = Snd_RegisterSound("pool/p3.wav", 0);
    ASSERT_GT(p3, 0);
    EXPECT_NE(out.text().find("S_FreeOldestSound: freeing sound pool/p1.wav\n"), std::string::npos) << out.text();
    EXPECT_FALSE(s_knownSfx[p1].inMemory);
    EXPECT_TRUE(s_knownSfx[p2].inMemory);
    EXPECT_EQ(S_PoolFreeBytes(), freeWithTwo);
    EXPECT_EQ(SfxSample(p3, 307199), 33);

    // Larger than the whole pool: a default sound at once, nothing paged out.
    SoundHandle huge = Snd_RegisterSound("pool/huge.wav", 0);
    EXPECT_EQ(huge, 0);
    EXPECT_TRUE(s_knownSfx[p2].inMemory);
    EXPECT_TRUE(s_knownSfx[p3].inMemory);
    EXPECT_NE(out.text().find("^3WARNING: could not find pool/huge.wav - using default\n"), std::string::npos);

    // The paged-out sound comes back when asked for, paging out the next oldest.
    clockMsec += 100;
    EXPECT_EQ(Snd_RegisterSound("pool/p1.wav", 0), p1);
    EXPECT_FALSE(s_knownSfx[p2].inMemory);
    EXPECT_EQ(S_PoolFreeBytes(), freeWithTwo);
    EXPECT_EQ(S_PoolUsedBytes() + S_PoolFreeBytes(), 768 * SOUND_CHUNK_BYTES);
}

TEST(SoundPool, SoundMegsOutOfRangeIsClamped) {
    Start();
    Cvar_Set("com_soundMegs", "0");
    PrintCapture out;
    Session s("22");
    EXPECT_EQ(S_PoolChunkCount(), 128 * 12);
    EXPECT_NE(out.text().find("com_soundMegs 0 out of range"), std::string::npos);
}
