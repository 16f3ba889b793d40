// Filter text from anywhere (a hand-edited file, "filtercmd" through rcon or a
// module): whatever parses must write back into text that parses into the same
// writing, and a check against the loaded tree must finish. The text is the input
// up to its first NUL; what follows it is the userinfo the check reads.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "core/engine_fixture.h"
#include "core/sys.h"
#include "server/sv_local.h"

namespace {

std::string Written(const FilterNode *tree, const char *path) {
    FILE *f = Sys_OpenFile(path, "w+b");
    if (!f)
        abort();
    SV_FilterWrite(tree, 0, f);
    std::string out;
    rewind(f);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        out.append(buffer, n);
    fclose(f);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    StartEngine();
    if (size > 65536)
        return 0;
    std::string input((const char *)data, size);
    std::string text = input.substr(0, input.find('\0'));
    std::string userinfo = text.size() < input.size() ? input.substr(text.size() + 1) : "\\ip\\10.1.2.3\\name\\x";
    static char path[FS_MAX_OSPATH];
    if (!path[0]) {
        Y_strncpyz(path, FS_MakeOSPath(FS_GetHomePath(), FS_GetCurrentGameDir(), "fuzz_filter.txt"), sizeof(path));
        FS_CreatePath(path);
    }

    PrintCapture quiet;
    Com_BeginParseSession("fuzz");
    FilterNode *tree = nullptr;
    if (SV_FilterParse(text.c_str(), 0, &tree, 0)) {
        std::string first = Written(tree, path);
        FilterNode *again = nullptr;
        Com_BeginParseSession("fuzz");
        if (!SV_FilterParse(first.c_str(), 0, &again, 0))
            abort();   // the writer made text its own parser refuses
        if (Written(again, path) != first)
            abort();   // the tree changed on the way through the file
        SV_FilterFree(again);
        FILE *f = Sys_OpenFile(path, "wb");
        fwrite(first.data(), 1, first.size(), f);
        fclose(f);
        if (SV_FilterReadFile(path)) {
            NetAddress from = {};
            from.type = NA_IP;
            userinfo.resize(userinfo.size() < 1023 ? userinfo.size() : 1023);
            SV_FilterCheck(userinfo.c_str(), &from);
        }
        SV_FilterReadFile(nullptr);
    }
    SV_FilterFree(tree);
    return 0;
}
