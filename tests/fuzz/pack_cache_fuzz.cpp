// Damages the "pk3cache.dat" record of a real pack whose file statistics still
// match, then starts the file system on it and reads every member. The input is
// an XOR mask over the record's 40-byte head and its body (names, members, header
// longs; the path is left alone so the statistics keep matching); bytes past the
// record are appended as further records. Whatever the damage, a member that is
// found reads back with the archive's own bytes; only a damaged name in a
// restored record may hide one. A cache file that restored nothing is written
// back sound.
#include "core/common_local.h"
#include "filesystem/fs_local.h"

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

static void Fuzz_DropPrint(const char *) {}

struct FuzzMember {
    const char *name;
    const char *text;
};
static const FuzzMember fuzz_members[] = {
    {"a.txt", "abc"}, {"b/c.txt", "the second member"}, {"d.cfg", "set x 1\n"}, {"empty.dat", ""},
};

static std::string fuzz_base, fuzz_cachePath, fuzz_good;
static size_t fuzz_pathLen;

static void FuzzPut16(std::string *out, uint32_t v) {
    out->push_back((char)v);
    out->push_back((char)(v >> 8));
}
static void FuzzPut32(std::string *out, uint32_t v) {
    FuzzPut16(out, v);
    FuzzPut16(out, v >> 16);
}

// A stored zip of fuzz_members.
static std::string FuzzPackBytes() {
    std::string out, central;
    for (const FuzzMember &m : fuzz_members) {
        uint32_t len = (uint32_t)strlen(m.text), nameLen = (uint32_t)strlen(m.name);
        uint32_t crc = (uint32_t)crc32(0, (const Bytef *)m.text, len);
        uint32_t offset = (uint32_t)out.size();
        FuzzPut32(&out, 0x04034b50);
        FuzzPut16(&out, 10);
        FuzzPut16(&out, 0);
        FuzzPut16(&out, 0);
        FuzzPut32(&out, 0);
        FuzzPut32(&out, crc);
        FuzzPut32(&out, len);
        FuzzPut32(&out, len);
        FuzzPut16(&out, nameLen);
        FuzzPut16(&out, 0);
        out += m.name;
        out += m.text;
        FuzzPut32(&central, 0x02014b50);
        FuzzPut16(&central, 20);
        FuzzPut16(&central, 10);
        FuzzPut16(&central, 0);
        FuzzPut16(&central, 0);
        FuzzPut32(&central, 0);
        FuzzPut32(&central, crc);
        FuzzPut32(&central, len);
        FuzzPut32(&central, len);
        FuzzPut16(&central, nameLen);
        FuzzPut32(&central, 0);   // extra and comment lengths
        FuzzPut32(&central, 0);   // disk, internal attributes
        FuzzPut32(&central, 0);   // external attributes
        FuzzPut32(&central, offset);
        central += m.name;
    }
    uint32_t centralOffset = (uint32_t)out.size();
    out += central;
    FuzzPut32(&out, 0x06054b50);
    FuzzPut32(&out, 0);
    uint32_t n = sizeof(fuzz_members) / sizeof(fuzz_members[0]);
    FuzzPut16(&out, n);
    FuzzPut16(&out, n);
    FuzzPut32(&out, (uint32_t)central.size());
    FuzzPut32(&out, centralOffset);
    FuzzPut16(&out, 0);
    return out;
}

static std::string FuzzReadFile(const std::string &path) {
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof(buf), f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

static void FuzzWriteFile(const std::string &path, const std::string &bytes) {
    if (FILE *f = fopen(path.c_str(), "wb")) {
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
}

// The state of a new process: no packs, the cache file unread.
static void FuzzResetFileSystem() {
    if (FS_Initialized())
        FS_Shutdown(true);
    for (int i = 0; i < FS_PAK_CACHE_BUCKETS; i++) {
        PackFile *p = fs.cache[i];
        while (p) {
            PackFile *next = p->cacheNext;
            FS_FreePak(p);
            p = next;
        }
        fs.cache[i] = nullptr;
    }
    fs.cacheRead = fs.cacheWritten = false;
    fs.paksReaded = fs.paksReleased = fs.paksSkipped = fs.paksRestored = 0;
}

static void FuzzStart() {
    static bool started;
    if (started)
        return;
    started = true;
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec) / "vorn-pack-cache-fuzz";
    std::filesystem::create_directories(base / "basek4", ec);
    fuzz_base = base.string();
    FuzzWriteFile((base / "basek4" / "default.cfg").string(), "// fuzz\n");
    FuzzWriteFile((base / "basek4" / "a.pk3").string(), FuzzPackBytes());
    fuzz_cachePath = (base / "pk3cache.dat").string();
    std::filesystem::remove(fuzz_cachePath, ec);
    static char commandLine[1024];
    Com_sprintf(commandLine, sizeof(commandLine), "+set com_hunkMegs 128 +set com_zoneMegs 8 +set dedicated 1 "
                "+set fs_basepath \"%s\" +set fs_homepath \"%s\"", fuzz_base.c_str(), fuzz_base.c_str());
    Com_Init(commandLine);
    static char printBuffer[4096];
    Com_BeginRedirect(printBuffer, sizeof(printBuffer), Fuzz_DropPrint);
    // The start-up wrote the sound cache file.
    fuzz_good = FuzzReadFile(fuzz_cachePath);
    if (fuzz_good.size() < 44)
        abort();
    fuzz_pathLen = (uint32_t)(unsigned char)fuzz_good[4] | ((uint32_t)(unsigned char)fuzz_good[5] << 8);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzStart();
    if (size > 65536)
        return 0;
    std::string cache = fuzz_good;
    for (size_t i = 0; i < size; i++) {
        size_t at = i < 40 ? 4 + i : 4 + fuzz_pathLen + i;
        if (at < cache.size())
            cache[at] = (char)(cache[at] ^ data[i]);
        else
            cache.push_back((char)data[i]);
    }
    FuzzWriteFile(fuzz_cachePath, cache);
    FuzzResetFileSystem();
    FS_Startup(0);
    for (const FuzzMember &m : fuzz_members) {
        void *buffer = nullptr;
        bool named = FS_FOpenFileRead(m.name, nullptr, false) >= 0;
        int len = FS_ReadFile(m.name, &buffer);
        if (len < 0 && (named || fs.paksRestored == 0))
            abort();
        if (len >= 0 && (len != (int)strlen(m.text) || !buffer || memcmp(buffer, m.text, (size_t)len) != 0))
            abort();
        if (buffer)
            FS_FreeFile(buffer);
    }
    // Every member the restored index names can be opened or is refused cleanly.
    for (SearchPath *sp = fs.searchPaths; sp; sp = sp->next)
        for (int i = 0; sp->pack && i < sp->pack->numFiles && i < 64; i++) {
            char name[FS_MEMBER_NAME];
            Y_strncpyz(name, sp->pack->entries[i].name, sizeof(name));
            if (!name[0])
                continue;   // an empty name is the caller's fault, fatal by design
            void *buffer = nullptr;
            if (FS_ReadFile(name, &buffer) >= 0 && buffer)
                FS_FreeFile(buffer);
        }
    if (FuzzReadFile(fuzz_cachePath) != fuzz_good && fs.paksRestored == 0)
        abort();
    return 0;
}
