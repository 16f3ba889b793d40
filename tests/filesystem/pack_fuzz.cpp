// Opens arbitrary bytes as a pack: the zip reader walks the central directory
// and reads every member to its end, and the pack indexer builds its tables.
// Every refusal is fine; a crash, a sanitizer report or a huge allocation is not.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "core/common_local.h"
#include "filesystem/fs_local.h"

// An input is written over one fixed file and then opened in two ways: with the bare zip reader,
// which walks and reads the members, and as an indexed pack put at the head of the engine's search
// list, so that ordinary file calls reach it first. The engine starts on the first input and stays
// up for the later ones. A run therefore undoes what it changed: the recovery point, the print
// redirection, the open handles and the search list. The input's own bytes choose the seeks.
static std::string fuzz_path;

static void FuzzStart() {
    static bool started;
    if (started)
        return;
    started = true;
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec) / "vorn-pack-fuzz";
    std::filesystem::create_directories(base / "basek4", ec);
    // Start-up raises an error when no default.cfg can be read, so this otherwise empty
    // installation gets one holding a comment line.
    if (FILE *f = fopen((base / "basek4" / "default.cfg").string().c_str(), "wb")) {
        fputs("// fuzz\n", f);
        fclose(f);
    }
    fuzz_path = (base / "input.pk3").string();
    static char commandLine[1024];
    Com_sprintf(commandLine, sizeof(commandLine), "+set com_hunkMegs 128 +set com_zoneMegs 8 +set dedicated 1 "
                "+set fs_basepath \"%s\"", base.string().c_str());
    Com_Init(commandLine);
}

static void FuzzReadMembers(ZipArchive *z) {
    static unsigned char buf[70000];
    int err = Zip_GoToFirstFile(z);
    // The bound on i ends the walk of a directory that claims a huge number of entries.
    for (int i = 0; err == ZIP_OK && i < 4096; i++) {
        ZipFileInfo info;
        char name[256], extra[64], comment[64];
        if (Zip_GetCurrentFileInfo(z, &info, name, sizeof(name), extra, sizeof(extra), comment, sizeof(comment)) != ZIP_OK)
            break;
        if (Zip_OpenCurrentFile(z) == ZIP_OK) {
            Zip_GetLocalExtra(z, NULL, 0);
            // Bounded work per member: a small deflate stream may claim a lot.
            int64_t total = 0;
            int r;
            // The limit is tested after the read. With full reads of 70000 bytes, 240 are counted
            // (16800000 bytes, just past 16 MiB), then one more is made and dropped.
            while ((r = Zip_ReadCurrentFile(z, buf, (int)sizeof(buf))) > 0 && total < (16 << 20))
                total += r;
            Zip_Tell(z);
            Zip_Eof(z);
            Zip_CloseCurrentFile(z);
        }
        // A member that fails to open or read does not end the walk; the next one is still tried.
        err = Zip_GoToNextFile(z);
    }
    char comment[128];
    Zip_GetGlobalComment(z, comment, sizeof(comment));
}

// The pack on the search path: members opened, read, seeked in every direction
// and opened twice at once, as the game reads them.
static void FuzzThroughFileSystem(PackFile *pak, uint32_t seed) {
    static char buf[4096];
    for (int i = 0; i < pak->numFiles && i < 16; i++) {
        const char *name = pak->entries[i].name;
        FileHandle f = 0, g = 0;
        // Bit i of the seed picks the last argument for member i, so one run can mix both ways of
        // opening.
        int len = FS_FOpenFileRead(name, &f, (seed >> i) & 1);
        if (!f)
            continue;
        FS_Read(buf, (int)(seed % 97), f);
        FS_FOpenFileRead(name, &g, true);
        if (g)
            FS_Read(buf, (int)sizeof(buf), g);
        static const int origins[] = {FS_SEEK_CUR, FS_SEEK_END, FS_SEEK_SET};
        for (int k = 0; k < 4; k++) {
            // A seed byte gives an offset from -128 to 127. With seed 0 the first three seeks go
            // to -128 from the current place, the end and the start, and the fourth moves by the
            // whole length from the current place.
            int offset = (int)((seed >> (k * 8)) & 0xff) - 128;
            if (k == 3 && len > 0)
                offset = len;
            FS_Seek(f, offset, origins[(seed + k) % 3]);
            FS_Read(buf, 64, f);
            FS_FTell(f);
        }
        if (g)
            FS_CloseFile(g);
        FS_CloseFile(f);
        FS_FOpenFileRead(name, nullptr, false);
    }
}

// An error raised in a file call jumps over the closes in FuzzThroughFileSystem. The handles left
// behind are found here by the pack they belong to.
static void FuzzCloseHandlesOf(PackFile *pak) {
    for (int i = 1; i < MAX_FILE_HANDLES; i++)
        if (fsh[i].handle.file && fsh[i].pak == pak)
            FS_CloseFile(i);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzStart();
    FILE *f = fopen(fuzz_path.c_str(), "wb");
    if (!f)
        return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    if (ZipArchive *z = Zip_Open(fuzz_path.c_str())) {
        FuzzReadMembers(z);
        Zip_Close(z);
    }
    if (PackFile *pak = FS_LoadZipFile(fuzz_path.c_str())) {
        for (int i = 0; i < pak->numFiles; i++)
            FS_FindInPack(pak, pak->entries[i].name, Y_HashFileName(pak->entries[i].name, 0));
        static SearchPath node;
        node = SearchPath{};
        node.pack = pak;
        node.next = fs.searchPaths;
        fs.searchPaths = &node;
        // Four bytes from different places form the seed; a 4-byte input uses indexes 3, 2, 2 and
        // 1. Shorter input gets 0, as size - 1 would wrap on an empty one.
        uint32_t seed = size >= 4 ? (uint32_t)data[size - 1] | (uint32_t)data[size - 2] << 8 |
                                        (uint32_t)data[size / 2] << 16 | (uint32_t)data[size / 3] << 24
                                  : 0;
        static char printed[4096];
        Com_BeginRedirect(printed, sizeof(printed), [](const char *) {});
        static RecoveryPoint saved;
        saved = com_recoveryPoint;
        Com_ResetErrorState();
        // An error raised below comes back to this test with a non-zero value, which skips the
        // block, so the cleanup after it runs in both cases.
        if (!COM_TAKE_RECOVERY_POINT(com_recoveryPoint)) {
            com_recoveryPoint.valid = 1;
            FuzzThroughFileSystem(pak, seed);
        }
        com_recoveryPoint = saved;
        Com_EndRedirect();
        // Handles and the list node both refer to the pack, so they go before it is released.
        FuzzCloseHandlesOf(pak);
        fs.searchPaths = node.next;
        FS_ReleasePak(pak);
    }
    return 0;
}
