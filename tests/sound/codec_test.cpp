// The codec registry's name fall-backs and the WAV reader: every malformed header
// gives its text and no data, odd layouts read correctly, streams end cleanly.
#include "sound_fixture.h"

#include "filesystem/filesystem.h"

using namespace sndtest;

namespace {

// One load's outcome. Samples are filled for 16-bit sounds alone; for another width the vector
// stays empty even though ok is true.
struct Loaded {
    bool ok;
    SoundInfo info;
    std::vector<short> samples;
    std::string text;
};

// The capture opens just before the load, so text holds what that one call printed. The data is
// temporary hunk memory, so it is copied into the vector and freed here, and callers have nothing
// to release.
Loaded Load(const char *name) {
    Loaded r = {};
    PrintCapture out;
    void *data = S_CodecLoad(name, &r.info);
    r.ok = data != nullptr;
    if (data) {
        // The size is in bytes over all channels, so half of it is the count of shorts: 200 bytes
        // give 100.
        if (r.info.width == 2)
            r.samples.assign((short *)data, (short *)data + r.info.size / 2);
        Hunk_FreeTempMemory(data);
    }
    r.text = out.text();
    return r;
}

// The search moves on by one character after a match, so overlapping matches count too: "aa"
// occurs twice in "aaa".
int CountOf(const std::string &text, const std::string &what) {
    int n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
        n++;
    return n;
}

struct CodecFixture : ::testing::Test {
    void SetUp() override {
        Start();
        S_CodecInit();
    }
};

}  // namespace

TEST_F(CodecFixture, LookupByExtension) {
    Loaded b = Load("sound/b");
    EXPECT_TRUE(b.ok);
    EXPECT_EQ(b.text, "");
    EXPECT_EQ(b.info.samples, 100);

    Loaded missing = Load("sound/a2.wav");
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.text, "^3WARNING: Failed to load sound sound/a2.wav!\n");

    // Another extension is tried only with .wav after it.
    Loaded ogg = Load("music/x.ogg");
    EXPECT_TRUE(ogg.ok);
    EXPECT_EQ(ogg.info.channels, 2);
    Loaded oggMissing = Load("music/y.ogg");
    EXPECT_EQ(CountOf(oggMissing.text, "^3WARNING: Failed to load sound music/y.ogg!\n"), 1);
    EXPECT_EQ(oggMissing.text, "^3WARNING: Failed to load sound music/y.ogg!\n");

    // With the codecs shut down, even the file that loaded above must fail, with the plain warning
    // and no crash.
    S_CodecShutdown();
    Loaded none = Load("sound/b.wav");
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.text, "^3WARNING: Failed to load sound sound/b.wav!\n");
}

// A second codec shows the fall-back from a failed name to another extension.
TEST_F(CodecFixture, FallbackToAnotherCodec) {
    // Both callbacks return null, so the name with its own extension fails and the registry has to
    // look further. Static storage keeps the address handed to the registry valid after this test
    // returns.
    static SoundCodec never = {"snd", [](const char *, SoundInfo *) -> void * { return nullptr; },
                               [](const char *) -> SoundStream * { return nullptr; }, nullptr, nullptr, nullptr};
    S_CodecRegister(&never);
    // Developer output is on for this load alone. The text is searched, not compared whole, so
    // other lines printed meanwhile do no harm.
    Cvar_Set("developer", "1");
    Loaded r = Load("sound/b.snd");
    Cvar_Set("developer", "0");
    EXPECT_TRUE(r.ok);
    EXPECT_NE(r.text.find("^3WARNING: sound/b.snd not present, using sound/b.wav instead\n"), std::string::npos)
        << r.text;
}

TEST_F(CodecFixture, HeaderFaultsAndLayouts) {
    // Each refusal ends in the format line, then the registry's own failure line.
    const std::string unsupported = "^1ERROR: Incorrect/unsupported format in \"%s\"\n";
    // An empty message is not the same as null: it means a refusal with nothing printed ahead of
    // the format line. The sample count is checked only for rows that load.
    struct Row {
        const char *name;
        const char *message;   // printed before the unsupported-format line; null: loads
        int samples;
    } rows[] = {
        {"bad/nofmt.wav", "^1ERROR: Couldn't find \"fmt\" chunk\n", 0},
        {"bad/bits4.wav", "^1ERROR: Less than 8 bit sound is not supported\n", 0},
        {"bad/nodata.wav", "^1ERROR: Couldn't find \"data\" chunk\n", 0},
        {"bad/negative.wav", "^3WARNING: Negative chunk length\n^1ERROR: Couldn't find \"data\" chunk\n", 0},
        {"bad/chan0.wav", "", 0},
        {"bad/chan3.wav", "", 0},
        {"bad/bits24.wav", "", 0},
        {"bad/rate0.wav", "", 0},
        {"bad/rate_high.wav", "", 0},
        {"bad/fmt14.wav", "", 0},
        {"bad/riffonly.wav", "^1ERROR: Couldn't find \"fmt\" chunk\n", 0},
        {"lay/list_odd.wav", nullptr, 10},
        {"lay/fmt18.wav", nullptr, 10},
        {"lay/fmt40.wav", nullptr, 10},
        {"lay/long_decl.wav", nullptr, 50},     // declared 1000 bytes, 100 there
        {"lay/half_sample.wav", nullptr, 9},    // the file ends inside sample 9
        {"lay/tag3.wav", nullptr, 10},          // a compressed tag reads as PCM
        {"lay/rate_max.wav", nullptr, 10},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Loaded r = Load(row.name);
        if (!row.message) {
            // Must be an ASSERT: after a failed load the vector is empty and the loop below would
            // index past it.
            ASSERT_TRUE(r.ok) << r.text;
            EXPECT_EQ(r.text, "");
            EXPECT_EQ(r.info.samples, row.samples);
            // The files hold the ramp 0, 1, 2 and so on, so a reader that starts at the wrong byte
            // shows up at the first sample.
            for (int i = 0; i < row.samples; i++)
                EXPECT_EQ(r.samples[i], i);
            continue;
        }
        EXPECT_FALSE(r.ok);
        char last[256];
        snprintf(last, sizeof(last), unsupported.c_str(), row.name);
        // Comparing the whole text fixes the order of the lines and catches any extra one.
        EXPECT_EQ(r.text, std::string(row.message) + last + "^3WARNING: Failed to load sound " + row.name + "!\n");
    }
}

// Python's wave module writes this one: an independent writer reads the same.
TEST_F(CodecFixture, ReadsWhatAnotherWriterWrote) {
    Loaded r = Load("sound/by_wave.wav");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.info.rate, 22050);
    EXPECT_EQ(r.info.width, 2);
    EXPECT_EQ(r.info.channels, 1);
    // The loop below indexes 2000 samples, so a wrong count has to stop the test here. The ramp
    // ends at -500 + 13 * 1999 = 25487, inside the 16-bit range.
    ASSERT_EQ(r.info.samples, 2000);
    for (int i = 0; i < 2000; i++)
        ASSERT_EQ(r.samples[i], -500 + 13 * i);
}

TEST_F(CodecFixture, StreamReadsToTheEnd) {
    SoundStream *s = S_CodecOpenStream("music/stereo");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->info.channels, 2);
    // Bytes, not frames: 2000 frames of two 16-bit channels.
    EXPECT_EQ(s->info.size, 8000);
    // 3000 shorts are exactly the 6000 bytes asked for in each read; raise one and the other must
    // follow.
    short buf[3000];
    int total = 0, n;
    while ((n = S_CodecReadStream(s, 6000, buf)) > 0) {
        // Short number k of the stream holds 2 * k, and total / 2 shorts came from earlier reads.
        // After a full first read of 6000 bytes, the next must begin with 2 * 3000 = 6000, so a
        // skipped or repeated block is caught.
        for (int i = 0; i < n / 2; i++)
            ASSERT_EQ(buf[i], 2 * (total / 2 + i));
        total += n;
    }
    EXPECT_EQ(total, 8000);
    // Reading again after the end keeps giving 0, neither an error nor the data from the start.
    EXPECT_EQ(S_CodecReadStream(s, 6000, buf), 0);
    S_CodecCloseStream(s);

    PrintCapture out;
    Cvar_Set("developer", "1");
    EXPECT_EQ(S_CodecOpenStream("music/none.wav"), nullptr);
    Cvar_Set("developer", "0");
    EXPECT_NE(out.text().find("Can't read sound file music/none.wav\n"), std::string::npos);
    EXPECT_NE(out.text().find("^3WARNING: Failed to open sound music/none.wav!\n"), std::string::npos);
}
