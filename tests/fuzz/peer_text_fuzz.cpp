// Text that servers and peers send, chosen by the first byte:
//   0 address text (host, port, IPv6 brackets), printed and compared
//   1 a pure list: checksums, a line break, pack names
//   2 a referenced list with its download names, compared with the local packs
// Name resolution is kept to numeric hosts, so no input reaches the network.
#include <dlfcn.h>
#include <netdb.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "core/engine_fixture.h"
#include "filesystem/filesystem.h"
#include "net/net.h"

// Numeric hosts only: a fuzzed name must not become a query to a name server.
extern "C" int getaddrinfo(const char *node, const char *service, const struct addrinfo *hints,
                           struct addrinfo **res) {
    using Real = int (*)(const char *, const char *, const struct addrinfo *, struct addrinfo **);
    static Real real = (Real)dlsym(RTLD_NEXT, "getaddrinfo");
    struct addrinfo numeric;
    memset(&numeric, 0, sizeof(numeric));
    if (hints)
        numeric = *hints;
    numeric.ai_flags |= AI_NUMERICHOST;
    return real(node, service, &numeric, res);
}

namespace {

constexpr size_t FUZZ_MAX_INPUT = 16384;

void Address(const char *text, uint8_t bits) {
    static const NetAddressType families[] = {NA_UNSPEC, NA_IP, NA_IP6};
    NetAddress a, b;
    memset(&a, 0, sizeof(a));
    memset(&b, 0, sizeof(b));
    if (!NET_StringToAdr(text, &a, families[bits % 3]))
        return;
    char shown[MAX_STRING_CHARS];
    Y_strncpyz(shown, NET_AdrToStringWithPort(&a), sizeof(shown));
    NET_AdrToString(&a);
    NET_IsLANAddress(&a);
    // what is printed reads back as the same address
    if (NET_StringToAdr(shown, &b, NA_UNSPEC) && a.type != NA_LOOPBACK && !NET_CompareAdr(&a, &b))
        abort();
    NET_CompareBaseAdrMask(&a, &b, bits);
}

// "checksums\nnames"
void Split(char *text, const char **sums, const char **names) {
    *sums = text;
    char *nl = strchr(text, '\n');
    *names = "";
    if (nl) {
        *nl = 0;
        *names = nl + 1;
    }
}

void Run(const uint8_t *data, size_t size) {
    static char text[FUZZ_MAX_INPUT + 1];
    memcpy(text, data + 1, size - 1);
    text[size - 1] = 0;
    const char *sums, *names;
    static char buffer[8192];
    switch (data[0] % 3) {
    case 0:
        Address(text, data[0] >> 2);
        break;
    case 1:
        Split(text, &sums, &names);
        FS_SetPureList(sums, names);
        FS_LoadedPakNames();
        FS_FOpenFileRead("default.cfg", nullptr, false);
        FS_SetPureList("", "");
        break;
    case 2:
        Split(text, &sums, &names);
        FS_SetReferencedPaks(sums, names);
        FS_ComparePaks(buffer, sizeof(buffer), true);
        FS_ComparePaks(buffer, sizeof(buffer), false);
        FS_ComparePaks(buffer, 40, true);
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > FUZZ_MAX_INPUT)
        return 0;
    StartEngine();
    static char printed[8192];
    Com_BeginRedirect(printed, sizeof(printed), [](const char *) {});
    RaisesDrop([&] { Run(data, size); });
    RaisesDrop([] { FS_SetReferencedPaks("", ""); });
    Com_EndRedirect();
    return 0;
}
