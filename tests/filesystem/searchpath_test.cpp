// Search path order, fs_game overrides, "path" and "which", the base-game
// check and default.cfg, pack checksums and the pack index cache.
#include "fs_test_support.h"

using namespace fstest;

namespace {

// The tests write packs and loose files under the fixture's base folder, start the file system
// with a chosen game folder, and judge the result by console output, by which copy of a file is
// read, by pack fields and by the bytes of pk3cache.dat. ResetFileSystem followed by Start stands
// for a new process, which has just the cache file to go by. FS_Startup alone is a restart within
// the same process.
struct SearchPathTest : FsFixture {};

// Needed for "which", whose folder line turns the slashes of the base path round as well; "path"
// leaves those as they are, so its expected lines use base directly.
std::string Backslashed(std::string s) {
    for (char &c : s)
        if (c == '/')
            c = '\\';
    return s;
}

// Blank lines are kept, since a test below checks for one by its index, but a newline at the very
// end adds no extra entry: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> PathLines() {
    std::string out = CaptureCommand("path");
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < out.size()) {
        size_t nl = out.find('\n', pos);
        if (nl == std::string::npos)
            nl = out.size();
        lines.push_back(out.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return lines;
}

TEST_F(SearchPathTest, OrderOfPacksFoldersAndGameOverrides) {
    for (int i = 0; i <= 8; i++)
        MakePack(base + "/basek4/pak" + std::to_string(i) + ".pk3",
                 Members({{"n" + std::to_string(i) + ".txt", "x"}, {"shared.txt", "pak" + std::to_string(i)}}));
    MakePack(base + "/basek4/zz.pk3", Members({{"shared.txt", "zz"}, {"only.txt", "base"}}));
    MakePack(base + "/tolvak/mod.pk3", Members({{"shared.txt", "mod"}}));
    WriteFile(base + "/basek4/loose.txt", "loose");
    WriteFile(base + "/basek4/shared.txt", "loose shared");
    Start("tolvak");

    std::vector<std::string> lines = PathLines();
    // Packs come ahead of plain folders, so even the base packs precede the tolvak folder. Among
    // the packs the game folder's come first, and within one folder the names run backwards: zz,
    // then pak8 down to pak0.
    std::vector<std::string> want = {"Current search path:", B("/tolvak/mod.pk3") + " (1 files)",
                                     B("/basek4/zz.pk3") + " (2 files)"};
    for (int i = 8; i >= 0; i--)
        want.push_back(B("/basek4/pak" + std::to_string(i) + ".pk3") + " (2 files)");
    want.push_back(base + "\\tolvak");
    want.push_back(base + "\\basek4");
    // The command prints more after the search path, so just the leading lines are compared.
    ASSERT_GE(lines.size(), want.size());
    for (size_t i = 0; i < want.size(); i++)
        EXPECT_EQ(lines[i], want[i]) << i;

    EXPECT_EQ(ReadText("shared.txt"), "mod");
    EXPECT_EQ(ReadText("only.txt"), "base");
    EXPECT_EQ(ReadText("loose.txt"), "loose");

    // "which" does not stop at the first hit: it lists the copies in search order, hidden ones
    // included. A pack is reported with "found in", a folder with "found at".
    EXPECT_EQ(CaptureCommand("which shared.txt"),
              "File \"shared.txt\" found in \"" + B("/tolvak/mod.pk3") + "\"\n" +
              "File \"shared.txt\" found in \"" + B("/basek4/zz.pk3") + "\"\n" +
              [&] {
                  std::string s;
                  for (int i = 8; i >= 0; i--)
                      s += "File \"shared.txt\" found in \"" + B("/basek4/pak" + std::to_string(i) + ".pk3") + "\"\n";
                  return s;
              }() +
              "File \"shared.txt\" found at \"" + Backslashed(base) + "\\basek4\"\n");
    // The leading slash is dropped before the lookup, so the message shows the name without it.
    EXPECT_EQ(CaptureCommand("which /nothing.txt"), "File not found: \"nothing.txt\"\n");
}

TEST_F(SearchPathTest, Pk3dirSortsAfterPackOfSameNameAndGameEqualToBaseIsReset) {
    // Naming the base folder as the game counts as no game at all, and such a start is fatal when
    // the base packs are missing, so they are written first.
    for (int i = 0; i <= 8; i++)
        MakePack(base + "/basek4/pak" + std::to_string(i) + ".pk3", Members({{"p.txt", "x"}}));
    MakePack(base + "/basek4/Maps.pk3", Members({{"m.txt", "pack"}}));
    WriteFile(base + "/basek4/maps.pk3dir/m.txt", "dir");
    Start("basek4");
    EXPECT_STREQ(fs_game->string, "");
    EXPECT_EQ(ReadText("m.txt"), "dir");
    // Entry 0 is the heading and entries 1 to 9 are pak8 down to pak0, which puts maps.pk3dir at
    // 10 and Maps.pk3 at 11. The name that sorts later is searched first, hence the "dir" read
    // above.
    std::vector<std::string> lines = PathLines();
    ASSERT_GE(lines.size(), 14u);
    EXPECT_EQ(lines[1], B("/basek4/pak8.pk3") + " (1 files)");
    EXPECT_EQ(lines[10], base + "\\basek4\\maps.pk3dir");
    EXPECT_EQ(lines[11], B("/basek4/Maps.pk3") + " (1 files)");
    EXPECT_EQ(lines[12], base + "\\basek4");
    EXPECT_EQ(lines[13], "");   // home equals base: no second copy, no fs_game folder
}

TEST_F(SearchPathTest, BaseGameCheckAndDefaultCfg) {
    // No packs: with a modification folder only the warnings are printed.
    std::string out = Start("tolvak");
    EXPECT_NE(out.find("\n\npak0.pk3 is missing. Please copy it\nfrom your legitimate K4 CDROM.\n"), std::string::npos);
    EXPECT_NE(out.find("\n\nPoint Release files are missing. Please\nre-install the 1.32 point release.\n"),
              std::string::npos);
    EXPECT_NE(out.find("in the basek4 directory is present and readable.\n"), std::string::npos);
    EXPECT_NE(out.find("----- FS_Startup -----\n"), std::string::npos);
    // The text looked for starts after the elapsed time, which differs from run to run.
    EXPECT_NE(out.find(" milliseconds\n----------------------\n0 files in 0 pk3 files\n"), std::string::npos) << out;
    // The same lack of packs is fatal once no modification folder is set.
    EXPECT_FATAL(Start(""), "you need to install Ostra in order to play");

    // default.cfg only in the modification folder: a later start-up in a
    // folder without it rolls back to the last good one, once.
    Shell("rm '" + base + "/basek4/default.cfg'");
    WriteFile(base + "/tolvak/default.cfg", "// mod defaults\n");
    ResetFileSystem();
    Start("tolvak");
    std::string message;
    // This is a drop and not a fatal error because the start in tolvak succeeded before it;
    // fs_game and the files of that folder are back afterwards.
    EXPECT_TRUE(RaisesDropWith([&] { Start("nomod"); }, &message));
    EXPECT_EQ(message, "Invalid game folder");
    EXPECT_STREQ(fs_game->string, "tolvak");
    EXPECT_EQ(ReadText("default.cfg"), "// mod defaults\n");

    // The reset also forgets the last good folder, so the same start now has nothing to return to
    // and ends in a fatal error.
    ResetFileSystem();
    EXPECT_FATAL(Start("nomod"), "Couldn't load default.cfg");
}

TEST_F(SearchPathTest, ConditionalRestart) {
    Start("tolvak");
    // Feed 0 is no change after Start, so nothing restarts and the result is false. 99 differs, so
    // the file system restarts and keeps the new feed.
    EXPECT_FALSE(FS_ConditionalRestart(0, false));
    EXPECT_TRUE(FS_ConditionalRestart(99, false));
    EXPECT_EQ(fs.checksumFeed, 99);
}

TEST_F(SearchPathTest, ChecksumsOfKnownPacks) {
    MakePack(base + "/basek4/abc.pk3", Members({{"a.txt", "abc"}}));
    MakePack(base + "/basek4/empty.pk3", Members({{"e1", ""}, {"e2", ""}}));
    MakePack(base + "/basek4/user.pk3", Members({{"autoexec.cfg", "a"}, {"K4Config.cfg", "b"}}));
    MakePack(base + "/basek4/m12.pk3", R"({"members":[{"name":"x","text":"x","method":12},{"name":"y","text":"y"}]})");
    std::string out = Start("tolvak");
    EXPECT_NE(out.find("^3m12.pk3|x: unsupported compression method 12\n"), std::string::npos) << out;
    PackFile *abc = FindPack("abc"), *empty = FindPack("empty"), *user = FindPack("user");
    ASSERT_TRUE(abc && empty && user);
    // The values are fixed numbers, so any change in what is hashed, or in its byte order, shows
    // up here.
    EXPECT_EQ(abc->checksum, -744614500);
    EXPECT_EQ(abc->pureChecksum, -2074856964);
    // Empty members add nothing to the header longs: two of them leave the count at 1, while the
    // two one-byte files of user.pk3 bring it to 3. Those two still count towards the checksum
    // although their names are kept out of the index, which is why numFiles is 0.
    EXPECT_EQ(empty->numHeaderLongs, 1);
    EXPECT_EQ((uint32_t)empty->checksum, 0xc6f640b7u);
    EXPECT_EQ(user->numFiles, 0);
    EXPECT_EQ(user->numHeaderLongs, 3);
    EXPECT_EQ(FS_FOpenFileRead("autoexec.cfg", nullptr, false), -1);
    // The member with the unsupported method is left out with a warning, and the rest of the pack
    // stays usable.
    EXPECT_EQ(FindPack("m12")->numFiles, 1);

    // A new feed changes only the pure checksum, without opening the archive.
    int before = abc->checksum;
    FS_Startup(12345);
    // The pack is looked up again, because a pointer taken before the restart need not belong to
    // the current search path.
    abc = FindPack("abc");
    EXPECT_EQ(abc->checksum, before);
    EXPECT_NE(abc->pureChecksum, -2074856964);
}

TEST_F(SearchPathTest, PackCacheFileWrittenReusedAndInvalidated) {
    MakePack(base + "/basek4/a.pk3", Members({{"a.txt", "abc"}, {"maps/m.bsp", "map"}}));
    MakePack(base + "/basek4/b.pk3", Members({{"b.txt", "bbb"}}));
    Start("tolvak");
    std::string cache = ReadFile(base + "/pk3cache.dat");
    ASSERT_GE(cache.size(), 4u);
    // The length 3 is given because the text begins with zero bytes, which would otherwise end it
    // at once. The fourth byte depends on the pointer size, so a cache written by a build with the
    // other size has a foreign header.
    EXPECT_EQ(cache.substr(0, 4), std::string("\0\0\x5c", 3) + (sizeof(void *) == 8 ? "\x37" : "\x33"));

    // A new process: the index comes back from the file, archives unopened.
    ResetFileSystem();
    std::string out = Start("tolvak");
    EXPECT_NE(out.find("...found 2 cached paks\n"), std::string::npos) << out;
    EXPECT_EQ(ReadText("maps/m.bsp"), "map");
    EXPECT_EQ(FS_PakChecksumForFile(B("/basek4/a.pk3").c_str()), FindPack("a")->checksum);

    // A changed modification time discards the index in both caches.
    MakePack(base + "/basek4/a.pk3", Members({{"a.txt", "changed"}}));
    // The time is set outright, since a pack rewritten within the same second could keep its old
    // one and pass for unchanged.
    Touch(base + "/basek4/a.pk3", 1000000);
    FS_Startup(0);
    EXPECT_EQ(ReadText("a.txt"), "changed");
    // The new archive no longer has this member; a stale index would still list it.
    EXPECT_EQ(FS_FOpenFileRead("maps/m.bsp", nullptr, false), -1);
}

TEST_F(SearchPathTest, DamagedCacheFileIsIgnored) {
    MakePack(base + "/basek4/a.pk3", Members({{"a.txt", "abc"}}));
    Start("tolvak");
    std::string good = ReadFile(base + "/pk3cache.dat");
    // 44 bytes are the 4-byte file header and the 40-byte head of the first record, so the offsets
    // patched below lie inside the file.
    ASSERT_GT(good.size(), 44u);
    // Stores v with the low byte first in a copy, leaving the good bytes as they were: 0x12345678
    // becomes 78 56 34 12.
    auto patch32 = [](std::string s, size_t ofs, uint32_t v) {
        for (int i = 0; i < 4; i++)
            s[ofs + i] = (char)(v >> (8 * i));
        return s;
    };
    struct Row { const char *id; std::string bytes; };
    // Offset 0 is the file header, and 4 to 20 are the first five fields of the first record. The
    // patched lengths and counts reach far beyond the file, and 0xfffffffc is -4 when read as
    // signed.
    const Row rows[] = {
        {"foreign header", patch32(good, 0, 0x12345678)},
        {"path length huge", patch32(good, 4, 0x7ffffffc)},
        {"names length huge", patch32(good, 8, 0x7ffffff0)},
        {"member count huge", patch32(good, 12, 0x40000000)},
        {"header longs huge", patch32(good, 16, 0x7fffffff)},
        {"skip negative", patch32(good, 20, 0xfffffffc)},
        {"cut short", good.substr(0, good.size() - 3)},
        {"header only", good.substr(0, 4)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        WriteFile(base + "/pk3cache.dat", r.bytes);
        ResetFileSystem();
        Start("tolvak");
        EXPECT_EQ(ReadText("a.txt"), "abc");
        // The header shows that a proper cache was written again after a foreign one; for rows
        // that kept their header, the read above is the real check.
        EXPECT_EQ(ReadFile(base + "/pk3cache.dat").substr(0, 4), good.substr(0, 4));
    }
}

// A record whose file statistics still match but whose index is damaged: the
// archive has the last word, the pack is indexed again and the damage is not
// written forward.
TEST_F(SearchPathTest, DamagedCacheRecordWithMatchingStatisticsIsIndexedAgain) {
    // With the loose copy gone, default.cfg comes from the pack alone, so start-up itself has to
    // read through the damaged index.
    unlink((base + "/basek4/default.cfg").c_str());
    MakePack(base + "/basek4/a.pk3",
             Members({{"default.cfg", "// from the pack\n"}, {"a.txt", "abc"}, {"b.txt", "bbbbbb"}}));
    Start("tolvak");
    const std::string good = ReadFile(base + "/pk3cache.dat");
    ASSERT_GT(good.size(), 44u);
    auto get32 = [&](size_t ofs) {
        uint32_t v = 0;
        // Without the cast to unsigned char, a byte such as 0xff could be sign-extended and set
        // the higher bytes of v as well.
        for (int i = 0; i < 4; i++)
            v |= (uint32_t)(unsigned char)good[ofs + i] << (8 * i);
        return v;
    };
    // One record: 40-byte head, path, names, then nameOffset, size, pos per member.
    const size_t names = 4 + 40 + get32(4), members = names + get32(8);
    // Gives the offset of a member's 12-byte entry. The comparison takes in the terminating zero,
    // so a longer name with the same beginning does not match. A missing name fails the test and
    // gives the first entry, which keeps later patches inside the file.
    auto member = [&](const char *name) {
        for (uint32_t i = 0; i < get32(12); i++)
            if (good.compare(names + get32(members + 12 * i), strlen(name) + 1, name, strlen(name) + 1) == 0)
                return members + 12 * i;
        ADD_FAILURE() << name;
        return members;
    };
    auto patch = [&](size_t ofs, uint32_t v) {
        std::string s = good;
        for (int i = 0; i < 4; i++)
            s[ofs + i] = (char)(v >> (8 * i));
        return s;
    };
    std::string renamed = good;
    // Index 10 is the final "g". The name keeps its length and its terminator, so the layout of
    // the record still holds.
    renamed[names + get32(member("default.cfg")) + 10] = 'h';   // "default.cfh"
    const std::string reindexed = "^3" + B("/basek4/a.pk3") + ": the cached index does not match the archive, indexing it again\n";
    struct Row { const char *id; std::string bytes; const char *startText; std::string readText; };
    // A damaged name shows at start-up, because default.cfg is then not found. Wrong sizes and
    // positions show when the member is opened: trusted as they stand, a size of 2 would turn
    // "abc" into "ab", and the position of b.txt would give the wrong file's data.
    const Row rows[] = {
        {"sound record", good, nullptr, ""},
        {"name changed in the names block", renamed, "The pack index cache may be damaged, indexing 1 cached packs again\n", ""},
        {"position of another member", patch(member("a.txt") + 8, get32(member("b.txt") + 8)), nullptr, reindexed},
        {"size cut", patch(member("a.txt") + 4, 2), nullptr, reindexed},
        {"size grown", patch(member("a.txt") + 4, 100), nullptr, reindexed},
        {"position past the archive", patch(member("a.txt") + 8, 0x7ffffff0), nullptr, reindexed},
        {"position inside a header", patch(member("a.txt") + 8, get32(member("a.txt") + 8) + 1), nullptr, reindexed},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        WriteFile(base + "/pk3cache.dat", r.bytes);
        ResetFileSystem();
        std::string out = Start("tolvak");
        // The record is accepted in each row, since the file statistics match, so the damage has
        // to be caught later.
        EXPECT_NE(out.find("...found 1 cached paks\n"), std::string::npos) << out;
        EXPECT_EQ(out.find("Couldn't load default.cfg"), std::string::npos);
        if (r.startText)
            EXPECT_NE(out.find(r.startText), std::string::npos) << out;
        else
            EXPECT_EQ(out.find("indexing"), std::string::npos) << out;
        std::string read = Capture([&] {
            EXPECT_EQ(ReadText("a.txt"), "abc");
            EXPECT_EQ(ReadText("b.txt"), "bbbbbb");
            EXPECT_EQ(ReadText("default.cfg"), "// from the pack\n");
        });
        // An exact comparison: three files are read, yet the message may appear just once, so one
        // new index has to serve the reads that follow.
        EXPECT_EQ(read, r.readText);
        EXPECT_EQ(ReadFile(base + "/pk3cache.dat"), good);
        // Where reading forced a new index, the pack must no longer be marked as coming from the
        // cache file.
        EXPECT_FALSE(FindPack("a")->fromCacheFile && !r.readText.empty());
    }
}

}  // namespace
