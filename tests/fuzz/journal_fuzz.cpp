// Replays arbitrary event records as "journal.dat". Each record takes 20 bytes of
// the input (time, type, value, value2, data length) and its data from the bytes
// that follow; the type is folded onto the known ones and the length onto what
// the input still holds, since bad types, lengths and a cut file are fatal by
// design (the unit tests cover those). The replay clock must never run backwards
// or leap, and no record's data may stay allocated.
#include "core/common_local.h"
#include "core/events.h"
#include "filesystem/filesystem.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

static void Fuzz_DropPrint(const char *) {}

static void FuzzStart() {
    static bool started;
    if (started)
        return;
    started = true;
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec) / "vorn-journal-fuzz";
    std::filesystem::create_directories(base / "basek4", ec);
    if (FILE *f = fopen((base / "basek4" / "default.cfg").string().c_str(), "wb")) {
        fputs("// fuzz\n", f);
        fclose(f);
    }
    static char commandLine[1024];
    Com_sprintf(commandLine, sizeof(commandLine), "+set com_hunkMegs 128 +set com_zoneMegs 8 +set dedicated 1 "
                "+set fs_basepath \"%s\"", base.string().c_str());
    Com_Init(commandLine);
    static char printBuffer[4096];
    Com_BeginRedirect(printBuffer, sizeof(printBuffer), Fuzz_DropPrint);
}

static int32_t FuzzGet32(const uint8_t *p) {
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}

static void FuzzPut32(std::string *out, int32_t v) {
    for (int i = 0; i < 4; i++)
        out->push_back((char)((uint32_t)v >> (8 * i)));
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzStart();
    if (size > (1 << 20))
        return 0;
    std::string journal;
    int clocks = 0;
    size_t at = 0;
    while (at + 20 <= size) {
        const uint8_t *r = data + at;
        at += 20;
        int32_t type = (int32_t)((uint32_t)FuzzGet32(r + 4) % 6);
        size_t left = size - at;
        size_t length = (uint32_t)FuzzGet32(r + 16) % (MAX_JOURNAL_DATA + 1);
        if (length > left)
            length = left;
        size_t start = journal.size();
        FuzzPut32(&journal, FuzzGet32(r));
        FuzzPut32(&journal, type);
        FuzzPut32(&journal, FuzzGet32(r + 8));
        FuzzPut32(&journal, FuzzGet32(r + 12));
        FuzzPut32(&journal, (int32_t)length);
        journal.resize(start + JOURNAL_RECORD_SIZE, '\0');
        journal.append((const char *)data + at, length);
        at += length;
        clocks += type == SE_NONE;
    }
    // A last clock record, so the replay ends where the journal does.
    size_t start = journal.size();
    FuzzPut32(&journal, size > 0 ? (int32_t)data[0] : 0);
    journal.resize(start + JOURNAL_RECORD_SIZE, '\0');
    clocks++;

    FileHandle f = FS_FOpenFileWrite("journal.dat");
    FS_Write(journal.data(), (int)journal.size(), f);
    FS_CloseFile(f);
    FS_CloseFile(FS_FOpenFileWrite("journaldata.dat"));
    Cvar_Set("journal", "2");
    Com_OpenJournalFiles();
    if (!com_journalFile)
        abort();

    int used = Z_UsedBytes(0);
    bool first = true;
    int last = 0;
    for (int i = 0; i < clocks; i++) {
        // The clock and the event loop both take SE_NONE records; the loop goes
        // last so held-back events are dispatched too.
        int now = (clocks - 1 - i) % 2 ? Com_JournaledMilliseconds() : Com_EventLoop();
        int step = (int)((unsigned)now - (unsigned)last);
        if (!first && (step < 0 || step > JOURNAL_MAX_CLOCK_STEP))
            abort();
        first = false;
        last = now;
    }
    if (Z_UsedBytes(0) != used)
        abort();

    FS_CloseFile(com_journalFile);
    FS_CloseFile(com_journalDataFile);
    com_journalFile = com_journalDataFile = 0;
    Cvar_Set("journal", "0");
    Cbuf_Init();   // replayed console lines are never run
    return 0;
}
