/*
 * Prepares the engine for VM tests, copies assembled images into the game folder, and judges
 * manifest lines against a running module. VmTestStart has to come first, because the game
 * folder's path rests on the base directory it stores. A test then installs an image, creates the
 * module itself, and passes texts from LoadManifest to CheckManifestLine. That check reports by
 * string: empty for success, otherwise the line with what happened instead.
 */
#include "vm_test_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/engine_fixture.h"
#include "core/sys.h"
#include "filesystem/filesystem.h"
#include "vm/vm_local.h"

// Empty until the first VmTestStart has read fs_basepath; a non-empty value makes later starts
// return early.
static std::string baseDir;

static void MakeDir(const std::string &path) { Sys_MakeDirectory(path.c_str()); }

static std::string BinaryDir() {
    const char *dir = getenv("VORN_BINARY_DIR");
    return dir ? dir : ".";
}

void VmTestStart(const char *testName) {
    StartEngine();
    if (!baseDir.empty())
        return;
    // The engine's test installation; the game folder's vm/ is searched once the
    // search path is rebuilt.
    baseDir = Cvar_StringValue("fs_basepath");
    MakeDir(GameDir());
    MakeDir(GameDir() + "/vm");
    FS_Startup(0);
}

std::string GameDir() { return baseDir + "/" + Cvar_StringValue("fs_game"); }

std::string AssembledDir(const char *which) { return BinaryDir() + "/vm/" + which; }

std::vector<ManifestLine> LoadManifest(const char *which) {
    std::vector<ManifestLine> lines;
    FILE *f = fopen((AssembledDir(which) + "/manifest.txt").c_str(), "r");
    if (!f)
        return lines;
    char line[1024];
    while (fgets(line, sizeof(line), f)) {
        // strcspn gives the index of the first CR or LF, or the length when there is none, so a
        // last line without a line end survives whole.
        line[strcspn(line, "\r\n")] = 0;
        char image[256], scope[16];
        int used = 0;
        // %n is not counted in the return value, so two words give 2, and blank or one-word lines
        // are skipped. For "probe all call 5 = 3" used becomes 10, the index where "call" starts.
        if (sscanf(line, "%255s %15s %n", image, scope, &used) >= 2)
            lines.push_back({image, scope, line + used});
    }
    fclose(f);
    return lines;
}

bool CopyFile(const std::string &from, const std::string &to) {
    FILE *in = fopen(from.c_str(), "rb");
    // The source is opened first, so a missing one leaves the destination as it was.
    if (!in)
        return false;
    FILE *out = fopen(to.c_str(), "wb");
    if (!out) {
        fclose(in);
        return false;
    }
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), in)) > 0)
        fwrite(chunk, 1, n, out);
    fclose(in);
    fclose(out);
    return true;
}

void WriteGameFile(const std::string &relative, const void *data, size_t size) {
    FILE *f = fopen((GameDir() + "/" + relative).c_str(), "wb");
    if (f) {
        fwrite(data, 1, size, f);
        fclose(f);
    }
}

void RemoveGameFile(const std::string &relative) { remove((GameDir() + "/" + relative).c_str()); }

void InstallImage(const char *which, const std::string &image, const char *stem) {
    const std::string from = AssembledDir(which) + "/" + image;
    const std::string to = GameDir() + "/vm/" + stem;
    for (const char *ext : {".yvm", ".jts", ".map"}) {
        // An image may lack .jts or .map, and CopyFile then leaves the target alone; without this
        // removal an old table would sit beside the new bytecode.
        remove((to + ext).c_str());
        CopyFile(from + ext, to + ext);
    }
}

float VmArgFloat(intptr_t word) {
    // Takes the low 32 bits as a pattern, not as a number: 0x3F800000 becomes 1.0f.
    int32_t bits = (int32_t)word;
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

intptr_t VmFloatResult(float value) {
    int32_t bits;
    memcpy(&bits, &value, 4);
    return bits;
}

std::string LastErrorText() { return Com_LastErrorText(); }

// Splits "call 5 1 2 = 3" into words, keeping a quoted text whole.
static std::vector<std::string> Words(const std::string &text) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == ' ') {
            i++;
            continue;
        }
        if (text[i] == '"') {
            // The quotes are dropped and the spaces between them kept. With no closing quote the
            // word runs to the end of the text.
            size_t end = text.find('"', i + 1);
            words.push_back(text.substr(i + 1, end - i - 1));
            i = end == std::string::npos ? text.size() : end + 1;
            continue;
        }
        size_t end = text.find(' ', i);
        if (end == std::string::npos)
            end = text.size();
        words.push_back(text.substr(i, end - i));
        i = end;
    }
    return words;
}

// Base 0 accepts decimal and 0x forms. Parsing in 64 bits before narrowing lets 0xFFFFFFFF stand
// for -1.
static int32_t Number(const std::string &word) { return (int32_t)strtoll(word.c_str(), nullptr, 0); }

std::string CheckManifestLine(VirtualMachine *vm, const std::string &text) {
    std::vector<std::string> w = Words(text);
    if (w.size() >= 3 && w[0] == "word") {
        uint32_t address = (uint32_t)Number(w[1]);
        int32_t value;
        // The mask wraps the address into the data region: with mask 0xFFFF, 0x10004 reads at
        // offset 4. memcpy allows an unaligned address.
        memcpy(&value, vm->dataBase + (address & vm->dataMask), 4);
        if (value != Number(w[3]))
            return text + ": word is " + std::to_string(value);
        return "";
    }
    if (w.size() < 3 || w[0] != "call")
        return text + ": not understood";
    int command = Number(w[1]);
    int args[3] = {0, 0, 0};
    int count = 0;
    size_t i = 2;
    // For "call 5 1 2 = 3" the command is 5, args become {1, 2, 0}, count is 2, and i stops at 4,
    // on the "=".
    for (; i < w.size() && w[i] != "=" && w[i] != "drop" && w[i] != "text"; i++)
        if (count < 3)
            args[count++] = Number(w[i]);
    if (i + 1 >= w.size())
        return text + ": no expectation";
    const std::string verb = w[i], expected = w[i + 1];

    static intptr_t result;
    // An initialiser on the static would run just once, so the reset is an assignment.
    result = 0;
    bool dropped = RaisesDrop([&] { result = VM_Call(vm, count, command, args[0], args[1], args[2]); });
    if (dropped) {
        // the error path abandoned the call; start the slot clean again
        VM_BeginForcedUnload();
        VM_EndForcedUnload();
    }
    if (verb == "drop") {
        if (!dropped)
            return text + ": returned " + std::to_string((long long)result);
        // A fragment of the error text is enough, but one of several words must be quoted to
        // arrive as a single word.
        if (LastErrorText().find(expected) == std::string::npos)
            return text + ": dropped with \"" + LastErrorText() + "\"";
        return "";
    }
    if (dropped)
        return text + ": dropped with \"" + LastErrorText() + "\"";
    if (verb == "text") {
        // The extra byte covers the terminating NUL, which the comparison below also reads.
        const char *s = (const char *)VM_ArgPointer(vm, result, (uint32_t)expected.size() + 1);
        if (!s || expected != s)
            return text + ": text is \"" + (s ? s : "(null)") + "\"";
        return "";
    }
    // The second test wants a properly sign-extended word: on a 64-bit host 4294967295 matches -1
    // in its low half, yet fails here.
    if ((int32_t)result != Number(expected) || (intptr_t)(int32_t)result != result)
        return text + ": returned " + std::to_string((long long)result);
    return "";
}
