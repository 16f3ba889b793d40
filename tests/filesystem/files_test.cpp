// Handles, whole files, seeks in pack members, write refusals, module file
// access with hostile names, pure and referenced lists, listings and pipes.
#include "fs_test_support.h"

#include <signal.h>
#include <sys/resource.h>

using namespace fstest;

namespace {

// The packs and loose files are written before Start, because starting the file system is what
// indexes them. They live in basek4 while fs_game is tolvak, so the tests read from one folder and
// find their own writes in the other.
struct FilesTest : FsFixture {
    void SetUp() override {
        FsFixture::SetUp();
        // Some names exist for the listing test: models/players/x/y/c.md3 lies too deep for a
        // folder listing, and modelsx merely shares its first letters with models.
        MakePack(base + "/basek4/data.pk3",
                 Members({{"maps/x.bsp", "map data"}, {"seek.bin", Digits(100)}, {"big.bin", Digits(200000)},
                          {"vm/cgame.yvm", "cg"}, {"scripts/a.shader", "s"}, {"models/a.md3", "1"},
                          {"models/players/b.md3", "2"}, {"models/players/x/y/c.md3", "3"}, {"modelsx/d.md3", "4"}}));
        // One member has damaged data and the other a wrong checksum, so the two ways a read can
        // fail are tested apart.
        MakePack(base + "/basek4/damaged.pk3",
                 R"({"members":[{"name":"bad.bin","size":5000,"opts":{"corrupt":true}},)"
                 R"({"name":"crc.bin","size":5000,"opts":{"bad_crc":true}}]})");
        WriteFile(base + "/basek4/empty.txt", "");
        WriteFile(base + "/basek4/models/loose.md3", "L");
        Start("tolvak");
    }
    // The character at offset i is i % 10, so the bytes read show where they came from: a read at
    // offset 90 starts with '0', one at 5 with '5'.
    static std::string Digits(int n) {
        std::string s;
        for (int i = 0; i < n; i++)
            s += (char)('0' + i % 10);
        return s;
    }
};

TEST_F(FilesTest, NamesLeadingSeparatorsAndTraversal) {
    // A leading separator, backslashes and upper case all lead to the same pack member.
    EXPECT_EQ(ReadText("maps/x.bsp"), "map data");
    EXPECT_EQ(ReadText("/maps/x.bsp"), "map data");
    EXPECT_EQ(ReadText("\\maps\\X.BSP"), "map data");
    for (const char *bad : {"maps/../maps/x.bsp", "a/..\\b", "x::y", "../basek4/empty.txt", "C:/x", "//server/x"})
        EXPECT_EQ(FS_FOpenFileRead(bad, nullptr, false), -1) << bad;
    void *buf = nullptr;
    // An empty file is a success of length 0 with a real buffer holding just the terminating zero,
    // so the caller must still free it. Only -1 means missing.
    EXPECT_EQ(FS_ReadFile("empty.txt", &buf), 0);
    ASSERT_TRUE(buf);
    EXPECT_EQ(((char *)buf)[0], 0);
    FS_FreeFile(buf);
    // buf still holds the freed pointer from above, so finding null afterwards proves that a
    // failed read clears it.
    EXPECT_EQ(FS_ReadFile("missing.txt", &buf), -1);
    EXPECT_EQ(buf, nullptr);
    // a folder is no file: not found, where reading it used to end the program
    for (const char *folder : {"models", "models/", "/"}) {
        // Starting from 1 shows that a failed open resets the handle to 0 rather than leaving it
        // alone.
        FileHandle f = 1;
        EXPECT_EQ(FS_FOpenFileRead(folder, &f, false), -1) << folder;
        EXPECT_EQ(f, 0) << folder;
        EXPECT_EQ(FS_FOpenFileRead(folder, nullptr, false), -1) << folder;
    }
    EXPECT_EQ(FS_ReadFile("models", &buf), -1);
    EXPECT_EQ(buf, nullptr);
}

TEST_F(FilesTest, DamagedMembersAreNotGoodFiles) {
    // The bogus non-null pointer proves that the failing read itself writes null; a caller could
    // otherwise free or use what was there before.
    void *buf = (void *)1;
    std::string out = Capture([&] { EXPECT_EQ(FS_ReadFile("bad.bin", &buf), -1); });
    EXPECT_EQ(buf, nullptr);
    EXPECT_NE(out.find("bad.bin could not be read"), std::string::npos) << out;
    buf = (void *)1;
    EXPECT_EQ(FS_ReadFile("crc.bin", &buf), -1);
    EXPECT_EQ(buf, nullptr);
    // Both failed reads must have given back their load buffers, since a count left above zero
    // would keep temporary memory from being cleared later.
    EXPECT_EQ(FS_LoadStack(), 0);
    EXPECT_EQ(ReadText("maps/x.bsp"), "map data");
}

TEST_F(FilesTest, ProbeMarksNoReferenceOpenDoes) {
    PackFile *pak = FindPack("data");
    ASSERT_TRUE(pak);
    // Passing no handle makes this a probe: it returns the length, 8 for "map data", and leaves
    // the pack unmarked.
    EXPECT_EQ(FS_FOpenFileRead("maps/x.bsp", nullptr, false), 8);
    EXPECT_EQ(pak->referenced, 0);
    FileHandle f;
    EXPECT_EQ(FS_FOpenFileRead("scripts/a.shader", &f, false), 1);
    FS_CloseFile(f);
    EXPECT_EQ(pak->referenced, 0);       // shader scripts do not count
    EXPECT_EQ(FS_FOpenFileRead("vm/cgame.yvm", &f, false), 2);
    FS_CloseFile(f);
    // Opening the cgame module sets two marks at once. The exact comparison also fails if some
    // further mark is set.
    EXPECT_EQ(pak->referenced, FS_GENERAL_REF | FS_CGAME_REF);
}

TEST_F(FilesTest, SeeksInPackMembers) {
    FileHandle f;
    ASSERT_EQ(FS_FOpenFileRead("seek.bin", &f, true), 100);
    char buf[64];
    ASSERT_EQ(FS_Read(buf, 40, f), 40);
    // On success FS_Seek hands back the offset it was given, not the new position: seeking -10
    // from the end returns -10 while FS_FTell says 90.
    EXPECT_EQ(FS_Seek(f, 0, FS_SEEK_END), 0);
    EXPECT_EQ(FS_FTell(f), 100);
    // The member is deflated, and deflate offers no random access, so stepping back from 100 to 90
    // is a harder case than reading on.
    EXPECT_EQ(FS_Seek(f, -10, FS_SEEK_END), -10);
    EXPECT_EQ(FS_FTell(f), 90);
    ASSERT_EQ(FS_Read(buf, 10, f), 10);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    // Seeking exactly to the end is allowed, and a later seek can still come back from there to
    // the start of the data.
    EXPECT_EQ(FS_Seek(f, 100, FS_SEEK_SET), 100);
    EXPECT_EQ(FS_Seek(f, 5, FS_SEEK_SET), 5);
    ASSERT_EQ(FS_Read(buf, 3, f), 3);
    EXPECT_EQ(std::string(buf, 3), "567");
    FS_CloseFile(f);
}

TEST_F(FilesTest, SharedAndUniqueHandlesAndReleasedArchives) {
    PackFile *pak = FindPack("data");
    EXPECT_EQ(pak->archive, nullptr);   // fs_locked 0: closed after indexing
    FileHandle a, b;
    // Two handles are open in one pack, the first asking for its own reader through the last
    // argument and the second not.
    ASSERT_EQ(FS_FOpenFileRead("big.bin", &a, true), 200000);
    ASSERT_EQ(FS_FOpenFileRead("maps/x.bsp", &b, false), 8);
    EXPECT_NE(pak->archive, nullptr);
    char buf[100000];
    // The 200000-byte member is read in two parts with a read through b between them. If b moved
    // a's position by its 8 bytes, the digits would no longer line up.
    ASSERT_EQ(FS_Read(buf, 70000, a), 70000);
    char small[8];
    EXPECT_EQ(FS_Read(small, 8, b), 8);
    EXPECT_EQ(std::string(small, 8), "map data");
    ASSERT_EQ(FS_Read(buf + 70000, 30000, a), 30000);
    EXPECT_EQ(std::string(buf, 100000), Digits(100000));
    FS_CloseFile(b);
    FS_CloseFile(a);
    // The archive stays open as long as a handle uses it, and closing the last one closes it
    // again.
    EXPECT_EQ(pak->archive, nullptr);
    EXPECT_EQ(pak->handleUsed, 0);
}

TEST_F(FilesTest, PacksSurviveRestartsWhileHandlesAreOpen) {
    FileHandle f;
    ASSERT_EQ(FS_FOpenFileRead("big.bin", &f, true), 200000);
    // Removing an open file takes away its name but not its data, so the existing reader can go on
    // while the restart no longer finds the pack.
    Shell("rm '" + base + "/basek4/data.pk3'");
    FS_Startup(0);    // the pack leaves the search path but its reader goes on
    EXPECT_EQ(FindPack("data"), nullptr);
    char buf[1000];
    EXPECT_EQ(FS_Read(buf, sizeof(buf), f), 1000);
    EXPECT_EQ(std::string(buf, 10), "0123456789");
    FS_CloseFile(f);
}

TEST_F(FilesTest, HandleTableLimit) {
    std::vector<FileHandle> open;
    // Handle 0 means no file, so the table yields MAX_FILE_HANDLES - 1 handles before it is full.
    for (int i = 1; i < MAX_FILE_HANDLES; i++) {
        FileHandle f = 0;
        ASSERT_EQ(FS_FOpenFileRead("maps/x.bsp", &f, true), 8);
        ASSERT_NE(f, 0);
        open.push_back(f);
    }
    std::string message;
    // A full table raises a drop instead of returning -1, so callers cannot treat it as a missing
    // file.
    EXPECT_TRUE(RaisesDropWith([] {
        FileHandle f;
        FS_FOpenFileRead("maps/x.bsp", &f, true);
    }, &message));
    EXPECT_EQ(message, "FS_HandleForFile: none free");
    for (FileHandle f : open)
        FS_CloseFile(f);
}

TEST_F(FilesTest, WriteRefusals) {
    // These refusals end the process, so each runs in a child and the text is matched against its
    // error output.
    EXPECT_FATAL(FS_FOpenFileWrite("x.dll"), "FS_FOpenFileWrite: Not allowed to manipulate '");
    // A versioned library name is caught as well: the reported extension is so.1, not just the
    // final 1.
    EXPECT_FATAL(FS_FOpenFileWrite("lib.so.1"), "due to so.1 extension");
    EXPECT_FATAL(FS_FOpenFileWrite("a.pk3"), "due to pk3 extension");
    EXPECT_FATAL(FS_FOpenFileAppend("a.pk3"), "FS_FOpenFileAppend: Not allowed");
    EXPECT_FATAL(FS_HomeRemove("a.pk3"), "FS_HomeRemove: Not allowed");
    // This opener takes a path that includes the game folder and accepts a pack name, which
    // FS_FOpenFileWrite above refuses.
    FileHandle f = FS_SV_FOpenFileWrite("tolvak/a.pk3");
    EXPECT_NE(f, 0);
    FS_CloseFile(f);
    // Missing folders are made and the open retried.
    f = FS_FOpenFileWrite("sub/dir/x.cfg");
    ASSERT_NE(f, 0);
    FS_Printf(f, "%s %d", "seta", 1);
    FS_CloseFile(f);
    EXPECT_EQ(ReadFile(base + "/tolvak/sub/dir/x.cfg"), "seta 1");
    EXPECT_TRUE(FS_FileExists("sub/dir/x.cfg"));
}

// Every name a module or server might use to leave the game folder is refused
// for every operation, whether or not the target folders exist.
TEST_F(FilesTest, HostilePathsFromModulesAreRefused) {
    // The folder really exists, so a name that slipped through would create a file there and the
    // check at the end would see it.
    mkdir((base + "/outside").c_str(), 0777);
    const std::string absolute = base + "/outside/abs.txt";
    // The names cover parent folders with either separator, absolute and network paths, drive
    // letters, colon stream suffixes, and refused extensions. The last two end in a dot and a
    // space, which Windows drops when it opens a file, turning them into x.dll.
    const char *names[] = {"../outside/x.txt", "..\\outside\\x.txt", "a/../../outside/x.txt", "..",
                           absolute.c_str(), "\\\\server\\share\\x.txt", "C:/x.txt", "c:x.txt",
                           "x.txt::$DATA", "x.txt:stream", "x.dll::$DATA", "sub/.../x.txt", ". ./x.txt",
                           "x.dll", "x.exe", "x.so.1", "x.yvm", "x.pk3", "x.bat", "x.cmd", "x.DlL",
                           "x.dll.", "x.dll "};
    for (const char *n : names) {
        SCOPED_TRACE(n);
        for (FileOpenMode mode : {FS_WRITE, FS_APPEND, FS_APPEND_SYNC}) {
            // A refused open must overwrite this value with 0, so a module that ignores the result
            // is not left with a number that could be some other handle.
            FileHandle f = 123;
            EXPECT_EQ(FS_VM_OpenFile(n, &f, mode, HANDLE_OWNER_GAME), -1);
            EXPECT_EQ(f, 0);
        }
        FS_Rename("maps.txt", n);
        // Names refused only for their extension, such as x.dll, are left out here because
        // FS_FOpenFileWrite ends the process on them instead of returning 0.
        if (FS_IsUnsafePath(n)) {
            FS_SV_Rename("x.tmp", n);
            EXPECT_EQ(FS_SV_FOpenFileWrite(n), 0);
            EXPECT_EQ(FS_FOpenFileWrite(n), 0);
            EXPECT_EQ(FS_PipeOpenWrite("true", n), 0);
        }
    }
    // ls -A also lists dot files, so the status is 0 only if nothing at all was created in the
    // folder.
    EXPECT_EQ(Shell("test -z \"$(ls -A '" + base + "/outside')\""), 0);
}

TEST_F(FilesTest, ModuleHandlesAreOwnerChecked) {
    FileHandle mine = 0, other = 0;
    // Opening for reading returns the length, 8, while opening for writing returns 0; the handle
    // tells whether it worked.
    ASSERT_EQ(FS_VM_OpenFile("maps/x.bsp", &mine, FS_READ, HANDLE_OWNER_CGAME), 8);
    ASSERT_EQ(FS_VM_OpenFile("notes.txt", &other, FS_WRITE, HANDLE_OWNER_UI), 0);
    ASSERT_TRUE(mine && other);
    char buf[8];
    // Calls by the wrong owner do nothing. Writing and closing return no result, so the later
    // lines prove it: the rightful owner still reads all 8 bytes from the start, and notes.txt
    // ends up holding just "ok".
    EXPECT_EQ(FS_VM_ReadFile(buf, 8, mine, HANDLE_OWNER_GAME), 0);
    EXPECT_EQ(FS_VM_SeekFile(mine, 0, FS_SEEK_SET, HANDLE_OWNER_UI), -1);
    FS_VM_WriteFile("evil", 4, other, HANDLE_OWNER_CGAME);
    FS_VM_CloseFile(other, HANDLE_OWNER_CGAME);
    EXPECT_EQ(FS_VM_ReadFile(buf, 8, mine, HANDLE_OWNER_CGAME), 8);
    FS_VM_WriteFile("ok", 2, other, HANDLE_OWNER_UI);
    // reading its own write handle: nothing, where the read would be a fatal fault
    EXPECT_EQ(FS_VM_ReadFile(buf, 8, other, HANDLE_OWNER_UI), 0);
    EXPECT_EQ(CaptureCommand("lsof"), Fmt("%2i CG maps/x.bsp\n%2i UI notes.txt\n", mine, other));
    // Each call closes the handles of one owner and reports them. The write handle is thus closed
    // before notes.txt is read back below.
    std::string out = Capture([] {
        FS_CloseLeakedHandles(HANDLE_OWNER_CGAME);
        FS_CloseLeakedHandles(HANDLE_OWNER_UI);
    });
    EXPECT_EQ(out, Fmt("^3CG:%i:maps/x.bsp leaked filehandle\n^3UI:%i:notes.txt leaked filehandle\n", mine, other));
    EXPECT_EQ(ReadFile(base + "/tolvak/notes.txt"), "ok");
}

TEST_F(FilesTest, RenameFallbackKeepsSourceWhenCopyFails) {
    FileHandle f = FS_FOpenFileWrite("demo.tmp");
    ASSERT_TRUE(f);
    FS_Write("demo", 4, f);
    FS_CloseFile(f);
    // The target is an existing folder: rename and copy both fail.
    mkdir((base + "/tolvak/target").c_str(), 0777);
    // The inner folder keeps target from being empty, so nothing could replace it as if it were an
    // unused folder.
    mkdir((base + "/tolvak/target/x").c_str(), 0777);
    FS_Rename("demo.tmp", "target");
    // The source may be removed only after a complete copy; otherwise a failed rename would lose
    // the recording.
    EXPECT_EQ(ReadFile(base + "/tolvak/demo.tmp"), "demo");
    // No folder: the rename fails, the copy creates it, then the source goes.
    FS_Rename("demo.tmp", "demos/demo.dm_71");
    EXPECT_EQ(ReadFile(base + "/tolvak/demos/demo.dm_71"), "demo");
    EXPECT_FALSE(FS_FileExists("demo.tmp"));
}

TEST_F(FilesTest, RenameReplacesAnExistingTarget) {
    WriteFile(base + "/tolvak/k4config.cfg", "old");
    WriteFile(base + "/tolvak/k4config.cfg.tmp", "new");
    std::string out = Capture([] { FS_Rename("k4config.cfg.tmp", "k4config.cfg"); });
    EXPECT_EQ(ReadFile(base + "/tolvak/k4config.cfg"), "new");
    EXPECT_FALSE(FS_FileExists("k4config.cfg.tmp"));
    // No "copy " in the output means the rename replaced the old file directly, without falling
    // back to copying.
    EXPECT_EQ(out.find("copy "), std::string::npos) << out;
}

namespace {
// Exceeding the size limit normally kills the process with SIGXFSZ; ignoring the signal turns it
// into a failed write, as on a full disk. The hard limit is lowered too and an ordinary process
// cannot raise it again, so this must run in a child process, as EXPECT_FATAL does.
void CopyOnAFullDisk(const std::string &from, const std::string &to) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100000, 100000};   // files may not grow past 100000 bytes
    setrlimit(RLIMIT_FSIZE, &limit);
    FS_Copyfiles(from.c_str(), to.c_str());
}
}  // namespace

// A copy that cannot finish (a full disk) leaves the old target whole and no
// partial file beside it.
TEST_F(FilesTest, CopyThatFailsKeepsTheOldTarget) {
    WriteFile(base + "/tolvak/target.cfg", "the old target");
    WriteFile(base + "/tolvak/source.cfg", std::string(300000, 'x'));
    const std::string from = base + "/tolvak/source.cfg", to = base + "/tolvak/target.cfg";
    EXPECT_FATAL(CopyOnAFullDisk(from, to), "Short write in FS_Copyfiles()");
    EXPECT_TRUE(ReadFile(to) == "the old target");   // (a cut copy would be 100000 bytes)
    // The copy goes to a .part file beside the target, which must be gone after the failure.
    EXPECT_NE(access((to + ".part").c_str(), F_OK), 0);
    // The parent never had the limit, so the same copy now succeeds and shows that the failed
    // attempt does not block a later one.
    EXPECT_TRUE(FS_Copyfiles(from.c_str(), to.c_str()));
    EXPECT_EQ(ReadFile(to).size(), 300000u);
}

namespace {
// Counts the table slots that hold an open file, starting at 1 because handle 0 stands for no
// file.
int OpenHandles() {
    int n = 0;
    for (int i = 1; i < MAX_FILE_HANDLES; i++)
        n += fsh[i].handle.file != nullptr;
    return n;
}
}  // namespace

// A file larger than the hunk: the read drops in its allocation. Once for each
// handle and more, so a leaked handle would use them all up.
TEST_F(FilesTest, DropInTheMiddleOfAReadLeavesNothingHeld) {
    const std::string huge = base + "/basek4/huge.bin";
    WriteFile(huge, "");
    // 200 << 20 is 209715200 bytes, more than the hunk can supply, so the allocation fails after
    // the file has already been opened.
    ASSERT_EQ(truncate(huge.c_str(), 200 << 20), 0);   // sparse: no disk space taken
    // Clearing first gives the snapshot below a known start, whatever earlier tests left in the
    // hunk.
    Hunk_Clear();
    int handles = OpenHandles();
    ArenaState before = TakeArenaState();
    for (int i = 0; i < MAX_FILE_HANDLES + 4; i++) {
        std::string message;
        void *buf = nullptr;
        ASSERT_TRUE(RaisesDropWith([&] { FS_ReadFile("huge.bin", &buf); }, &message)) << i;
        // The text matters: a leaked handle would sooner or later turn this into the "none free"
        // drop, which RaisesDropWith alone would accept as well.
        ASSERT_NE(message.find("Hunk_AllocateTempMemory: failed on"), std::string::npos) << message;
    }
    EXPECT_EQ(OpenHandles(), handles);
    EXPECT_EQ(FS_LoadStack(), 0);
    EXPECT_EQ(ArenaDifference(before, TakeArenaState()), "");

    // The same for a pack member, the allocation made to fail.
    PackFile *pak = FindPack("data");
    ASSERT_TRUE(pak);
    // The member is only 8 bytes and would always fit, so the failure has to be forced.
    Hunk_FailAllocation(1);
    EXPECT_TRUE(RaisesDropWith([] {
        void *buf = nullptr;
        FS_ReadFile("maps/x.bsp", &buf);
    }));
    EXPECT_EQ(OpenHandles(), handles);
    // The pack counts its users separately from the handle table; a count left above zero would
    // keep its archive open.
    EXPECT_EQ(pak->handleUsed, 0);
    EXPECT_EQ(ReadText("maps/x.bsp"), "map data");
    EXPECT_EQ(ArenaDifference(before, TakeArenaState()), "");
}

// A buffer whose owner a drop abandoned is never freed by it: the load stack is
// forgotten, so the next last free clears the temporary side again.
TEST_F(FilesTest, DropForgetsAbandonedBuffers) {
    Hunk_Clear();
    ArenaState before = TakeArenaState();
    // Neither buffer is freed before the error, and the second read overwrites the pointer to the
    // first, so nobody could free them afterwards.
    EXPECT_TRUE(RaisesDropWith([] {
        void *buf = nullptr;
        FS_ReadFile("seek.bin", &buf);
        FS_ReadFile("maps/x.bsp", &buf);
        Com_Error(ERROR_DROP, "the owner is abandoned");
    }));
    EXPECT_EQ(FS_LoadStack(), 0);
    EXPECT_EQ(ArenaDifference(before, TakeArenaState()), "");
    // Baseline for the end of the test: two loads followed by two frees must bring the free memory
    // back to this figure.
    int remaining = Hunk_MemoryRemaining();
    void *a = nullptr, *b = nullptr;
    ASSERT_EQ(FS_ReadFile("seek.bin", &a), 100);
    ASSERT_EQ(FS_ReadFile("maps/x.bsp", &b), 8);
    FS_FreeFile(a);   // not the last block: stays taken until the last free
    FS_FreeFile(b);
    // Had the drop left its two loads counted, two more loads and two frees would end at 2 instead
    // of 0, and the temporary memory would stay taken.
    EXPECT_EQ(FS_LoadStack(), 0);
    EXPECT_EQ(Hunk_MemoryRemaining(), remaining);
}

TEST_F(FilesTest, Listings) {
    int n = 0;
    char **list = FS_ListFiles("models", "md3", &n);
    std::vector<std::string> names;
    for (int i = 0; i < n; i++)
        names.push_back(list[i]);
    FS_FreeFileList(list);
    // A listing goes one folder below the one asked for, so players/b.md3 is in and
    // players/x/y/c.md3 is not. Names are relative to that folder, and the loose file follows the
    // pack's members.
    EXPECT_EQ(names, (std::vector<std::string>{"a.md3", "players/b.md3", "loose.md3"}));
    // The same name now exists both loose and in the pack but must be listed once. The extension
    // works with its dot here and without it above.
    WriteFile(base + "/basek4/maps/x.bsp", "dup");
    list = FS_ListFiles("maps", ".bsp", &n);
    EXPECT_EQ(n, 1);
    FS_FreeFileList(list);
    // Here the pattern matches at every depth, since * also spans slashes, and the full paths come
    // out sorted.
    EXPECT_EQ(CaptureCommand("fdir *.md3"), "---------------\nmodels/a.md3\nmodels/loose.md3\n"
                                             "models/players/b.md3\nmodels/players/x/y/c.md3\n"
                                             "modelsx/d.md3\n5 files listed\n");
    EXPECT_EQ(CaptureCommand("dir"), "usage: dir <directory> [extension]\n");
}

TEST_F(FilesTest, PureListsAndValidationText) {
    MakePack(base + "/tolvak/ui.pk3", Members({{"vm/ui.yvm", "ui"}, {"maps/y.bsp", "y"}}));
    WriteFile(base + "/tolvak/maps.pk3dir/maps/z.bsp", "z");
    // The new pack and pk3dir appeared after the fixture's start, so a restart is needed to index
    // them. 777 becomes the checksum feed used in the sums below.
    FS_Startup(777);
    PackFile *data = FindPack("data"), *ui = FindPack("ui");
    ASSERT_TRUE(data && ui);
    std::string list = std::to_string(data->checksum);
    // Only the data pack is allowed, so files from ui.pk3 and from the folder are hidden although
    // both are on the search path.
    FS_SetPureList(list.c_str(), "data");
    EXPECT_EQ(FS_FOpenFileRead("maps/y.bsp", nullptr, false), -1);   // pack not on the list
    EXPECT_EQ(FS_FOpenFileRead("maps/z.bsp", nullptr, false), -1);   // pk3dir skipped
    EXPECT_EQ(ReadText("maps/x.bsp"), "map data");
    EXPECT_FALSE(FS_ConditionalRestart(777, false));                 // same feed: reorder only
    EXPECT_EQ(fs.searchPaths->pack, data);                            // moved to the front
    FS_SetPureList("", "");                                          // reorder undone by a restart
    EXPECT_EQ(ReadText("maps/z.bsp"), "z");

    // The restart rebuilt the search path, so the pack pointers are looked up again instead of
    // trusting the old ones.
    data = FindPack("data");
    ui = FindPack("ui");
    FS_TouchFileInPaks("vm/cgame.yvm");
    FS_TouchFileInPaks("vm/ui.yvm");
    FS_TouchFileInPaks("maps/x.bsp");
    // The fs_game pack comes first in search order; both count as general.
    int d = data->pureChecksum, u = ui->pureChecksum;
    // The order is cgame pack, ui pack, "@", each referenced pack, then a final sum: the feed
    // XORed with every listed checksum and with their number, 2.
    EXPECT_EQ(std::string(FS_ReferencedPakPureChecksums(1000)), Fmt("%i %i @ %i %i %i ", d, u, u, d, 777 ^ u ^ d ^ 2));
    FS_ClearPakReferences(0);
    // With no references the module entries vanish, and the sum is just the feed, 777.
    EXPECT_EQ(std::string(FS_ReferencedPakPureChecksums(1000)), Fmt("@ %i ", 777 ^ 0));

    // Missing referenced packs in download form; hostile names are skipped.
    MakePack(base + "/tolvak/x.pk3", Members({{"other.txt", "o"}}));
    // 305419896 is 0x12345678. A tolvak/x.pk3 already exists with another checksum, so the
    // download is saved as x.12345678.pk3 to keep both. Nothing is called tolvak/new yet, so its
    // remote and local names are the same.
    FS_SetReferencedPaks("305419896 1 2 3", "tolvak/x basek4/pak3 ../evil tolvak/new");
    char buf[512];
    std::string out = Capture([&] { EXPECT_TRUE(FS_ComparePaks(buf, sizeof(buf), true)); });
    EXPECT_EQ(std::string(buf), "@tolvak/x.pk3@tolvak/x.12345678.pk3@tolvak/new.pk3@tolvak/new.pk3");
    EXPECT_NE(out.find("WARNING: Invalid download name ../evil\n"), std::string::npos);
}

TEST_F(FilesTest, PipeReceivesExactBytes) {
    std::string target = base + "/piped.bin";
    // The command decides where the data goes; the second argument is the name that gets checked,
    // as the refusal of x.dll at the end shows.
    FileHandle f = FS_PipeOpenWrite(("cat > '" + target + "'").c_str(), "video/out.avi");
    ASSERT_TRUE(f);
    // The data starts with a zero byte, so the length must be given: treated as a C string it
    // would be empty.
    FS_Write("\x00\x01pipe", 6, f);
    FS_PipeClose(f);
    // Reading the file at this point relies on FS_PipeClose returning only once cat has finished
    // writing.
    EXPECT_EQ(ReadFile(target), std::string("\x00\x01pipe", 6));
    EXPECT_FATAL(FS_PipeOpenWrite("true", "x.dll"), "FS_PipeOpenWrite: Not allowed to manipulate");
}

}  // namespace
