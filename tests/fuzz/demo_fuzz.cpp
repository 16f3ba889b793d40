// Demo files as a pack or a download could bring them: the input is written as a
// demo and played through the "demo" command until it ends, its records handed to
// the server-message parser. Whatever the lengths say, playback ends with a text or
// a drop error and leaves no demo file open. The "crafted-" seeds are the client
// tests' crafted demos (VORN_DEMO_CORPUS=DIR client_net_test --gtest_filter=Demo.Crafted*).
#include <stdint.h>

#include "client/cl_local.h"
#include "core/engine_fixture.h"
#include "filesystem/filesystem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    StartEngine();
    static bool commands;
    if (!commands) {
        commands = true;
        CL_InitDemoCommands();
    }
    if (size > 1 << 20)
        return 0;
    FS_WriteFile("demos/fuzz.dm_68", data, (int)size);
    RaisesDrop([] { Cmd_ExecuteString("demo fuzz"); });
    CL_CloseDemoFile();
    clc.demoPlaying = 0;
    cls.state = CA_DISCONNECTED;
    return 0;
}
