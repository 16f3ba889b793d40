// System services that behave alike on every platform layer.
#include "core/sys.h"

#include "platform_fixture.h"

#include <filesystem>
#include <string>
#include <string.h>
#include <vector>

namespace {

// The upper bound holds only if the count starts near process start, so a clock counting from
// system boot would normally fail it. The second reading may equal the first, since both can fall
// in the same millisecond.
TEST(SysClock, NeverRunsBackwards) {
    int a = Sys_ElapsedMilliseconds();
    EXPECT_GE(a, 0);
    EXPECT_LT(a, 60000);
    int b = Sys_ElapsedMilliseconds();
    EXPECT_GE(b - a, 0);
}

TEST(SysFiles, RefusesNamesWindowsWouldAlter) {
    TempFolder tmp;
    struct Case {
        const char *name;
        const char *mode;
        bool opens;
    } cases[] = {
        {"a.", "wb", false}, {"a ", "wb", false}, {"a.", "rb", false},
        {"a.txt", "wb", true}, {".a", "wb", true}, {"a b", "wb", true},
    };
    // Windows strips a trailing dot or space, so "a." would land on "a"; a leading dot or an inner
    // space survives, so those names must open.
    for (const Case &c : cases) {
        FILE *f = Sys_OpenFile((tmp / c.name).c_str(), c.mode);
        EXPECT_EQ(f != nullptr, c.opens) << "'" << c.name << "' " << c.mode;
        if (f)
            fclose(f);
    }
    EXPECT_EQ(Sys_OpenFile("", "rb"), nullptr);
    EXPECT_EQ(Sys_OpenFile(nullptr, "rb"), nullptr);
}

TEST(SysFiles, StatsAndDirectories) {
    TempFolder tmp;
    // Starting at -1 proves that the failing call itself stores the zeros checked below.
    int size = -1;
    int64_t mtime = -1, ctime = -1;
    EXPECT_FALSE(Sys_FileStats((tmp / "missing").c_str(), &size, &mtime, &ctime));
    EXPECT_EQ(size, 0);
    EXPECT_EQ(mtime, 0);
    EXPECT_EQ(ctime, 0);

    EXPECT_EQ(Sys_MakeDirectory((tmp / "sub").c_str()), 0);
    EXPECT_EQ(Sys_MakeDirectory((tmp / "sub").c_str()), -1);  // exists already
    FILE *f = Sys_OpenFile((tmp / "sub/data.bin").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite("12345", 1, 5, f);
    // Closing flushes the five buffered bytes; before that the size on disk could still read 0.
    fclose(f);
    ASSERT_TRUE(Sys_FileStats((tmp / "sub/data.bin").c_str(), &size, &mtime, &ctime));
    EXPECT_EQ(size, 5);
    EXPECT_GT(mtime, 1600000000);
    EXPECT_GT(ctime, 1600000000);
}

// A file that can't be opened and an empty one both give an empty string. Appending by count keeps
// zero bytes and a short last block exact.
static std::string ReadWhole(const std::string &path) {
    std::string text;
    if (FILE *f = Sys_OpenFile(path.c_str(), "rb")) {
        char buf[256];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            text.append(buf, n);
        fclose(f);
    }
    return text;
}

// A failed ASSERT returns from this helper only, and the calling test carries on.
static void WriteWhole(const std::string &path, const char *text) {
    FILE *f = Sys_OpenFile(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fputs(text, f);
    fclose(f);
}

// The configuration is written beside the old one and moved over it: the move must
// replace an existing file (the Windows runtime's rename refuses to).
TEST(SysFiles, RenameReplacesAnExistingTarget) {
    TempFolder tmp;
    WriteWhole(tmp / "k4config.cfg", "old");
    WriteWhole(tmp / "k4config.cfg.tmp", "new");
    EXPECT_TRUE(Sys_RenameFile((tmp / "k4config.cfg.tmp").c_str(), (tmp / "k4config.cfg").c_str()));
    EXPECT_EQ(ReadWhole(tmp / "k4config.cfg"), "new");
    EXPECT_FALSE(std::filesystem::exists(tmp / "k4config.cfg.tmp"));
    // A move that fails for want of its source must leave the target's contents alone.
    EXPECT_FALSE(Sys_RenameFile((tmp / "missing").c_str(), (tmp / "k4config.cfg").c_str()));
    EXPECT_EQ(ReadWhole(tmp / "k4config.cfg"), "new");
}

// Locked packs keep a stream each: far more than the runtime's default allows.
TEST(SysFiles, StreamLimitRises) {
    // The limit goes up before the loop; 2048 leaves room above the 1100 streams for those the
    // process already holds.
    EXPECT_GE(Sys_RaiseStreamLimit(2048), 2048);
    TempFolder tmp;
    WriteWhole(tmp / "one", "x");
    std::vector<FILE *> open;
    for (int i = 0; i < 1100; i++) {
        FILE *f = Sys_OpenFile((tmp / "one").c_str(), "rb");
        // Stopping at the first refusal lets the size check report how many opened, and the
        // streams gathered so far still get closed.
        if (!f)
            break;
        open.push_back(f);
    }
    EXPECT_EQ(open.size(), 1100u);
    for (FILE *f : open)
        fclose(f);
}

TEST(SysFiles, ExeDirectoryIsAFolderWithoutTrailingSeparator) {
    const char *dir = Sys_ExeDirectory();
    ASSERT_NE(dir, nullptr);
    // An empty string would make the index below wrap around, so this has to stop the test.
    ASSERT_GT(strlen(dir), 0u);
    char last = dir[strlen(dir) - 1];
    EXPECT_NE(last, '/');
    EXPECT_NE(last, '\\');
    EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
    EXPECT_STREQ(Sys_DefaultBasePath(), dir);
    EXPECT_EQ(Sys_DefaultHomePath(), nullptr);
}

TEST(SysRandom, FillsTheWholeBuffer) {
    unsigned char a[64], b[64];
    memset(a, 0, sizeof(a));
    memset(b, 0, sizeof(b));
    ASSERT_EQ(Sys_RandomBytes(a, sizeof(a)), 1);
    ASSERT_EQ(Sys_RandomBytes(b, sizeof(b)), 1);
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
    // The last bytes are filled too, not only a first chunk.
    int lastNonZero = 0;
    // Both buffers began as zeros, so bytes 48 to 63 staying zero in each means the tail was not
    // written; chance alone would need 32 zero bytes.
    for (int i = 48; i < 64; i++)
        lastNonZero |= a[i] | b[i];
    EXPECT_NE(lastNonZero, 0);
}

TEST(SysCodeMemory, WrittenCodeRunsAfterSealing) {
    // mov eax, 42 ; ret  (the same bytes on IA-32 and x86-64)
    static const unsigned char code[] = {0xB8, 0x2A, 0x00, 0x00, 0x00, 0xC3};
    const size_t size = 4096;
    void *mem = Sys_AllocateCodeMemory(size);
    ASSERT_NE(mem, nullptr);
    memcpy(mem, code, sizeof(code));
    // The copy comes first because sealed memory may refuse writes, and a failed seal must end the
    // test before the call jumps there.
    ASSERT_TRUE(Sys_MakeCodeExecutable(mem, size));
    int (*fn)(void) = reinterpret_cast<int (*)(void)>(mem);
    EXPECT_EQ(fn(), 42);
    Sys_FreeCodeMemory(mem, size);
    EXPECT_EQ(Sys_AllocateCodeMemory(0), nullptr);
    EXPECT_FALSE(Sys_MakeCodeExecutable(nullptr, size));
}

TEST(SysPlatform, FactsMatchThisBuild) {
    EXPECT_NE(strstr(SYS_DLL_FORMAT, "%s"), nullptr);
    // Pointer size picks the expected text: 8 bytes looks for "x86_64", otherwise "x86", anywhere
    // in the string.
    EXPECT_NE(strstr(SYS_PLATFORM_TEXT, sizeof(void *) == 8 ? "x86_64" : "x86"), nullptr);
}

}  // namespace
