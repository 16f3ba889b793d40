// The URL download path: a service on 127.0.0.1 answers the engine's request with
// the input's bytes (status line, headers and body, as a hostile download server
// would send them) and hangs up. The first byte picks the URL form (the "%m" map
// template, whose reply names the pack in a header, or a plain folder) and whether
// the download is an automatic one. The transfer runs to its end; a refused or
// failed download is fine, a crash or a sanitizer report is not, and packs and
// partial files land in the game folder only.
// Redirects are taken out of the replies: the engine follows them, and nothing here
// may leave this machine.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "client/cl_local.h"
#include "core/engine_fixture.h"
#include "core/sys.h"
#include "filesystem/filesystem.h"
#include "loopback.h"

namespace {

int listener = -1;
int port;

void Start() {
    static bool started;
    if (started)
        return;
    started = true;
    setenv("no_proxy", "*", 1);
    setenv("NO_PROXY", "*", 1);
    StartEngine();
    listener = LoopbackSocket(SOCK_STREAM);
    if (listener < 0 || listen(listener, 4))
        abort();
    port = LoopbackPort(listener);
}

// One connection: the request's head is read, the reply sent, the line hung up.
void Serve(std::string reply) {
    if (!Readable(listener, 3000))
        return;
    int c = accept(listener, nullptr, nullptr);
    if (c < 0)
        return;
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos && Readable(c, 2000)) {
        ssize_t n = recv(c, buffer, sizeof(buffer), 0);
        if (n <= 0)
            break;
        head.append(buffer, (size_t)n);
    }
    send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    shutdown(c, SHUT_WR);
    while (Readable(c, 200) && recv(c, buffer, sizeof(buffer), 0) > 0) {
    }
    close(c);
}

// Packs and partial files: only ever in the game folder, where they are removed
// again; anywhere else in the home folder is a write outside it.
void RemovePacks() {
    std::filesystem::path home(FS_GetHomePath());
    std::filesystem::path game = home / FS_GetCurrentGameDir();
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(home, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        bool pack = name.size() > 4 && !strcasecmp(name.c_str() + name.size() - 4, ".pk3");
        bool partial = name.size() > 4 && !strcasecmp(name.c_str() + name.size() - 4, ".tmp");
        if (!pack && !partial)
            continue;
        if (it->path().parent_path() != game)
            abort();
        std::filesystem::remove(it->path(), ec);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1 || size > 65536)
        return 0;
    Start();
    std::string reply((const char *)data + 1, size - 1);
    // No redirect may send the engine elsewhere.
    for (size_t i = 0; i + 8 <= reply.size(); i++)
        if (!strncasecmp(reply.c_str() + i, "location", 8))
            reply[i] = 'x';
    bool mapTemplate = data[0] & 1;
    int automatic = (data[0] >> 1) & 1;
    Cvar_Set("dl_source", mapTemplate ? Com_TempFormat("http://127.0.0.1:%i/maps/%%m", port)
                                      : Com_TempFormat("http://127.0.0.1:%i/files", port));
    static char printed[8192];
    Com_BeginRedirect(printed, sizeof(printed), [](const char *t) { if (getenv("FUZZ_SHOW")) fputs(t, stderr); });
    std::thread service(Serve, reply);
    if (CL_DownloadByUrl(mapTemplate ? "dlmap" : "download", "fz", automatic)) {
        int start = Sys_ElapsedMilliseconds();
        while (Com_DL_InProgress() && Sys_ElapsedMilliseconds() - start < 5000) {
            RaisesDrop([] { CL_DriveUrlDownload(); });
            usleep(200);
        }
    } else {
        // No request comes: the service's wait for one ends now.
        int c = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = LoopbackAddress(port);
        connect(c, (struct sockaddr *)&a, sizeof(a));
        close(c);
    }
    Com_DL_Cleanup();
    service.join();
    Com_EndRedirect();
    Cbuf_Init();   // the file system restart after a download is not run here
    RemovePacks();
    return 0;
}
