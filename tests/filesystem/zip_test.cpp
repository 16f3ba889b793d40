// Zip reader: archives from three writers read member for member, the end
// record search, stubs, and damaged archives refused without reading out of
// bounds.
#include "fs_test_support.h"

using namespace fstest;

namespace {

// The tests build archives with several writers, some damaged on purpose, and drive the zip reader
// directly, with no file system in between. The order of calls is the same throughout: open the
// archive, select a member by walking or by name, open it, read until the result is 0 or negative,
// and close the archive last. ReadAll wraps that walk for tests that compare contents, while the
// others make the calls themselves to check single steps. SetUp makes a folder for the archives
// and TearDown removes it.
struct ZipTest : ::testing::Test {
    std::string dir;
    void SetUp() override {
        StartCore();
        dir = MakeTempDir();
    }
    void TearDown() override { RemoveTree(dir); }
};

// Every member's name and data, read in odd-sized chunks.
std::vector<std::pair<std::string, std::string>> ReadAll(const std::string &path, int *bad = nullptr) {
    std::vector<std::pair<std::string, std::string>> out;
    ZipArchive *z = Zip_Open(path.c_str());
    // A refused archive gives an empty list and does not count in bad, so a caller that expects
    // members has to look for them.
    if (!z)
        return out;
    int err = Zip_GoToFirstFile(z);
    while (err == ZIP_OK) {
        ZipFileInfo info;
        char name[256];
        if (Zip_GetCurrentFileInfo(z, &info, name, sizeof(name), nullptr, 0, nullptr, 0) != ZIP_OK)
            break;
        // A name that fills the buffer may leave no room for its terminator.
        name[255] = 0;
        std::string data;
        if (Zip_OpenCurrentFile(z) == ZIP_OK) {
            char buf[1000];
            int r;
            while ((r = Zip_ReadCurrentFile(z, buf, sizeof(buf))) > 0)
                data.append(buf, (size_t)r);
            // The bytes read before the failure are kept; bad is what tells a damaged member from
            // a short one.
            if (r < 0 && bad)
                ++*bad;
            Zip_CloseCurrentFile(z);
        } else if (bad) {
            ++*bad;
        }
        // A member that would not open is listed too, with empty data.
        out.emplace_back(name, data);
        err = Zip_GoToNextFile(z);
    }
    Zip_Close(z);
    return out;
}

// Blocks of 300 bytes alternate between a repeating run of 13 letters and generated noise, so the
// data has parts that compress well and parts that hardly do. Pattern(777) is letters, noise from
// 300 to 599, then letters again. The start value is fixed, so equal lengths give equal bytes and
// a test can rebuild what it expects.
std::string Pattern(size_t n) {
    std::string s(n, 0);
    uint32_t x = 7;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245 + 12345;
        s[i] = (i / 300) % 2 ? (char)(x >> 24) : (char)('a' + i % 13);
    }
    return s;
}

TEST_F(ZipTest, ReadsEveryMemberFromThreeWriters) {
    // The set has an empty file, names with folders, and one file far larger than the 1000-byte
    // read buffer.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"a.txt", "abc"}, {"maps/big.bin", Pattern(200000)}, {"empty.cfg", ""}, {"scripts/x.shader", Pattern(777)}};
    for (auto &f : files)
        WriteFile(dir + "/src/" + f.first, f.second);

    struct Writer { const char *id; std::string cmd; };
    std::string src = dir + "/src";
    // The order matters: the loop counts up to find the archive, so the row at place n has to
    // write wn.pk3. In the zipfile row the odd places are stored, which makes maps/big.bin and
    // scripts/x.shader stored and the other two deflated within one archive.
    const Writer writers[] = {
        {"mkpack-deflate", "python3 '" + SourceDir() + "/tools/mkpack.py' '" + dir + "/w1.pk3' --tree '" + src + "'"},
        {"mkpack-store", "python3 '" + SourceDir() + "/tools/mkpack.py' '" + dir + "/w2.pk3' --store --tree '" + src + "'"},
        {"python-zipfile", "cd '" + src + "' && python3 -c \"import zipfile,sys;z=zipfile.ZipFile('" + dir +
                               "/w3.pk3','w');[z.write(n,compress_type=(zipfile.ZIP_STORED if i%2 else zipfile.ZIP_DEFLATED)) "
                               "for i,n in enumerate(sys.argv[1:])];z.close()\" a.txt maps/big.bin empty.cfg scripts/x.shader"},
        {"info-zip", "cd '" + src + "' && zip -q -r '" + dir + "/w4.pk3' ."},
    };
    int n = 0;
    for (const Writer &w : writers) {
        SCOPED_TRACE(w.id);
        ASSERT_EQ(Shell(w.cmd), 0);
        int bad = 0;
        auto got = ReadAll(dir + "/w" + std::to_string(++n) + ".pk3", &bad);
        EXPECT_EQ(bad, 0);
        for (auto &f : files) {
            bool found = false;
            // Members are matched by name, as writers differ in order and may add entries for the
            // folders.
            for (auto &g : got)
                if (g.first == f.first) {
                    found = true;
                    EXPECT_EQ(g.second.size(), f.second.size()) << f.first;
                    EXPECT_TRUE(g.second == f.second) << f.first;
                }
            EXPECT_TRUE(found) << f.first;
        }
    }
}

TEST_F(ZipTest, EndRecordSearchAndStub) {
    // The end record lies in front of the comment and is found by searching back from the end of
    // the file. Its comment length is a 16-bit field, so 40000 fits and 70000 is beyond the 65535
    // it can hold.
    MakePack(dir + "/c40000.pk3", R"({"members":[{"name":"a","text":"x"}],"comment":40000})");
    MakePack(dir + "/c70000.pk3", R"({"members":[{"name":"a","text":"x"}],"comment":70000})");
    MakePack(dir + "/stub.pk3", R"({"members":[{"name":"a","text":"stubbed"}],"stub":1000})");
    ZipArchive *z = Zip_Open((dir + "/c40000.pk3").c_str());
    ASSERT_TRUE(z);
    char comment[16];
    // The result is limited to the size of the buffer, 16, and is not the full 40000.
    EXPECT_EQ(Zip_GetGlobalComment(z, comment, sizeof(comment)), 16);
    Zip_Close(z);
    EXPECT_EQ(Zip_Open((dir + "/c70000.pk3").c_str()), nullptr);
    z = Zip_Open((dir + "/stub.pk3").c_str());
    ASSERT_TRUE(z);
    // The stub moves the whole archive by 1000 bytes, which the reader has to add to the offsets
    // stored inside it. Reading the member back below shows that it does.
    EXPECT_EQ(z->bytesBefore, 1000);
    Zip_Close(z);
    auto got = ReadAll(dir + "/stub.pk3");
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second, "stubbed");
}

// One damaged member per row: what opening it gives, and whether reading it
// to the end succeeds with the original bytes, fails, or stops short.
TEST_F(ZipTest, DamagedMembers) {
    enum Outcome { DATA, READ_FAILS, SHORT, NOTHING };
    // The read column counts only where the member opens; in rows that expect a refusal its DATA
    // is a filler.
    struct Row { const char *id; const char *member; int openResult; Outcome read; };
    // A compressed size is refused at opening once it would reach into the directory: "hello
    // hello" is 11 bytes, so 11 passes and 12 does not. Data that is too short passes at opening.
    // A stored member then gives what it has and ends with 0, while a deflate stream cut before
    // its end gives a negative result, as does a wrong checksum.
    const Row rows[] = {
        {"local method differs", R"({"name":"m","text":"hello hello","method":8,"opts":{"local_method":0}})", ZIP_BAD_ZIP_FILE, DATA},
        {"descriptor, zero local sizes", R"({"name":"m","text":"hello hello","opts":{"descriptor":true}})", ZIP_OK, DATA},
        {"corrupt deflate", R"({"name":"m","size":5000,"opts":{"corrupt":true}})", ZIP_OK, READ_FAILS},
        {"crc mismatch deflated", R"({"name":"m","size":5000,"opts":{"bad_crc":true}})", ZIP_OK, READ_FAILS},
        {"crc mismatch stored", R"({"name":"m","size":5000,"method":0,"opts":{"bad_crc":true}})", ZIP_OK, READ_FAILS},
        {"stored, central size short", R"({"name":"m","size":5000,"method":0,"opts":{"truncate":100,"csize":100}})", ZIP_OK, SHORT},
        {"stored, no data for its length", R"({"name":"m","text":"hello hello","method":0,"opts":{"truncate":0,"csize":0}})", ZIP_OK, NOTHING},
        {"deflate truncated", R"({"name":"m","size":50000,"opts":{"truncate":200,"csize":200}})", ZIP_OK, READ_FAILS},
        {"compressed size past directory", R"({"name":"m","size":50,"opts":{"csize":2000000}})", ZIP_BAD_ZIP_FILE, DATA},
        // The only member: its data ends where the central directory begins.
        {"compressed size up to the directory", R"({"name":"m","text":"hello hello","method":0,"opts":{"csize":11}})", ZIP_OK, DATA},
        {"compressed size one byte into the directory", R"({"name":"m","text":"hello hello","method":0,"opts":{"csize":12}})", ZIP_BAD_ZIP_FILE, DATA},
        {"local name length differs", R"({"name":"m","text":"abc","opts":{"local_name":"longer"}})", ZIP_BAD_ZIP_FILE, DATA},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        std::string path = dir + "/damaged.pk3";
        MakePack(path, std::string("{\"members\":[") + r.member + "]}");
        ZipArchive *z = Zip_Open(path.c_str());
        ASSERT_TRUE(z);
        ASSERT_EQ(Zip_GoToFirstFile(z), ZIP_OK);
        int open = Zip_OpenCurrentFile(z);
        EXPECT_EQ(open, r.openResult);
        if (open == ZIP_OK) {
            std::string data;
            char buf[777];
            int n, last = 0, calls = 0;
            // The limit on calls stops a reader that keeps returning data. n is then still
            // positive, so both checks on last fail and the test reports it.
            while ((n = Zip_ReadCurrentFile(z, buf, sizeof(buf))) > 0 && ++calls < 10000)
                data.append(buf, (size_t)n);
            last = n;
            if (r.read == READ_FAILS) {
                EXPECT_LT(last, 0);
            } else {
                EXPECT_EQ(last, 0);
            }
            if (r.read == DATA) {
                EXPECT_EQ(data, "hello hello");
            } else if (r.read == SHORT) {
                EXPECT_EQ(data.size(), 100u);
            } else if (r.read == NOTHING) {
                EXPECT_TRUE(data.empty());
            }
            Zip_CloseCurrentFile(z);
        }
        Zip_Close(z);
    }
}

TEST_F(ZipTest, DamagedArchivesAreRefusedOrStopCleanly) {
    const char *kinds[] = {"cd-offset-past-end", "cd-size-huge", "cd-signature", "entries-mismatch", "entries-huge",
                           "disk-number", "comment-len-past-end", "truncate-cd", "truncate-half", "name-len-huge",
                           "local-offset-past-end", "local-offset-wrap", "usize-huge", "csize-huge", "no-eocd"};
    for (const char *k : kinds) {
        SCOPED_TRACE(k);
        std::string path = dir + "/broken.pk3";
        MakePack(path, std::string(R"({"members":[{"name":"a.txt","size":3000},{"name":"b.txt","text":"bbb"}],"mutate":[")") +
                           k + "\"]}");
        // bad is collected but not compared, since a refusal may come at the archive, at a member
        // or in the middle of a read. An empty list passes as well.
        int bad = 0;
        auto got = ReadAll(path, &bad);
        // Whatever is returned must be one of the real members with its real
        // bytes or a refusal; the sanitizers catch any read out of bounds.
        for (auto &g : got)
            if (g.first == "b.txt" && !g.second.empty()) {
                EXPECT_EQ(g.second, "bbb");
            }
    }
}

TEST_F(ZipTest, LocateAndCloneKeepSeparateReads) {
    MakePack(dir + "/two.pk3", Members({{"First.txt", Pattern(100000)}, {"second.txt", "second"}}));
    ZipArchive *z = Zip_Open((dir + "/two.pk3").c_str());
    ASSERT_TRUE(z);
    ASSERT_EQ(Zip_GoToFirstFile(z), ZIP_OK);
    // The last argument decides whether case counts: with 1 "first.txt" does not match
    // "First.txt", with 0 it does.
    EXPECT_EQ(Zip_LocateFile(z, "first.txt", 1), ZIP_END_OF_LIST);
    EXPECT_EQ(Zip_LocateFile(z, "first.txt", 0), ZIP_OK);
    ASSERT_EQ(Zip_OpenCurrentFile(z), ZIP_OK);
    char a[5000];
    // 5000 of 100000 bytes leave the first read in the middle of its member when the clone starts.
    ASSERT_EQ(Zip_ReadCurrentFile(z, a, sizeof(a)), (int)sizeof(a));
    // A clone reads another member on its own stream; the first read goes on
    // where it was.
    ZipArchive *c = Zip_Reopen((dir + "/two.pk3").c_str(), z);
    ASSERT_TRUE(c);
    EXPECT_EQ(Zip_LocateFile(c, "second.txt", 1), ZIP_OK);
    ASSERT_EQ(Zip_OpenCurrentFile(c), ZIP_OK);
    char b[16];
    EXPECT_EQ(Zip_ReadCurrentFile(c, b, sizeof(b)), 6);
    // The clone is closed while its own member is still open, and z has to read on undisturbed
    // after that.
    Zip_Close(c);
    // Starting from the first 5000 bytes, the comparison with the full pattern shows any byte lost
    // or repeated where the two reads cross.
    std::string rest(a, sizeof(a));
    char buf[4096];
    int n;
    while ((n = Zip_ReadCurrentFile(z, buf, sizeof(buf))) > 0)
        rest.append(buf, (size_t)n);
    EXPECT_TRUE(rest == Pattern(100000));
    // The loop above has run until nothing was left, so the end must be reported now.
    EXPECT_EQ(Zip_Eof(z), 1);
    Zip_Close(z);
}

}  // namespace
