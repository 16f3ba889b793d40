#include "engine_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <filesystem>
#include <system_error>

// The file system needs an installation with "default.cfg" under basek4.
static std::string MakeInstallation() {
    std::error_code ec;
    std::filesystem::path root = std::filesystem::temp_directory_path(ec) /
                                 ("vorn-engine-" + std::to_string((unsigned long)time(nullptr)) + "-" +
                                  std::to_string(rand()));
    std::filesystem::create_directories(root / "basek4", ec);
    if (FILE *f = fopen((root / "basek4" / "default.cfg").string().c_str(), "wb")) {
        fputs("// test installation\n", f);
        fclose(f);
    }
    return root.string();
}

void StartEngine() {
    static bool started;
    if (started)
        return;
    started = true;
    srand((unsigned)clock());
    static std::string commandLine;
    commandLine = "+set com_hunkMegs 128 +set com_zoneMegs 4 +set dedicated 1 +set fs_basepath \"" +
                  MakeInstallation() + "\"";
    static char line[1024];
    Y_strncpyz(line, commandLine.c_str(), sizeof(line));
    Com_Init(line);
}
