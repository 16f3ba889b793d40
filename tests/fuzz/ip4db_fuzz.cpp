// The IP-to-country table ("ip4db.dat", in the home folder): the input is the file.
// It is loaded as the server loads it on the first country look-up, then asked for
// the country of addresses at the edges of every range it holds and of a few fixed
// ones. A refused file is fine; a crash, a sanitizer report, or a code that is not
// two capital letters (or empty) is not.
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "core/engine_fixture.h"
#include "server/sv_local.h"

namespace {

uint32_t Big32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }

void Ask(uint32_t ip) {
    NetAddress a;
    memset(&a, 0, sizeof(a));
    a.type = NA_IP;
    a.ip[0] = (uint8_t)(ip >> 24);
    a.ip[1] = (uint8_t)(ip >> 16);
    a.ip[2] = (uint8_t)(ip >> 8);
    a.ip[3] = (uint8_t)ip;
    char code[4];
    memset(code, 0x55, sizeof(code));
    SV_CountryCode(&a, code);
    bool empty = !code[0];
    bool letters = code[0] >= 'A' && code[0] <= 'Z' && code[1] >= 'A' && code[1] <= 'Z' && !code[2];
    if (!empty && !letters)
        __builtin_trap();
    SV_CountryName(code);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    StartEngine();
    if (size > (1 << 16))
        return 0;
    std::string path = std::string(Cvar_StringValue("fs_homepath")) + "/ip4db.dat";
    if (FILE *f = fopen(path.c_str(), "wb")) {
        if (size)
            fwrite(data, 1, size, f);
        fclose(f);
    }
    SV_FreeIP4DB();
    PrintCapture capture;
    for (uint32_t ip : {0u, 1u, 0x7f000001u, 0x80000000u, 0xfffffffeu, 0xffffffffu})
        Ask(ip);
    for (size_t i = 0; i + 8 <= size && i < 64 * 8; i += 8) {
        uint32_t first = Big32(data + i), last = Big32(data + i + 4);
        for (uint32_t ip : {first - 1, first, last, last + 1})
            Ask(ip);
    }
    SV_FreeIP4DB();
    return 0;
}
