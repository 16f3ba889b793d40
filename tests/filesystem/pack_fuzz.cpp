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

static std::string fuzz_path;

static void FuzzStart() {
    static bool started;
    if (started)
        return;
    started = true;
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec) / "vorn-pack-fuzz";
    std::filesystem::create_directories(base / "basek4", ec);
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
            while ((r = Zip_ReadCurrentFile(z, buf, (int)sizeof(buf))) > 0 && total < (16 << 20))
                total += r;
            Zip_Tell(z);
            Zip_Eof(z);
            Zip_CloseCurrentFile(z);
        }
        err = Zip_GoToNextFile(z);
    }
    char comment[128];
    Zip_GetGlobalComment(z, comment, sizeof(comment));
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
        FS_ReleasePak(pak);
    }
    return 0;
}
