#include "engine_fixture.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <filesystem>
#include <system_error>

#include "core/field.h"
#include "filesystem/filesystem.h"

#ifdef _WIN32
#include <process.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

std::filesystem::path installRoot;
int installOwner;   // a forked child (death tests) must not remove its parent's folder

void RemoveInstallation() {
    if (installRoot.empty() || getpid() != installOwner)
        return;
    // Windows keeps open files from being removed.
    Com_CloseLogs();
    if (FS_Initialized())
        FS_Shutdown(true);
    std::error_code ec;
    std::filesystem::remove_all(installRoot, ec);
}

}  // namespace

// The file system needs an installation with "default.cfg" under basek4. Each test
// program gets a folder of its own: programs started together would otherwise
// share their configuration and module files.
static std::string MakeInstallation() {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    for (int n = 0; n < 100000; n++) {
        std::filesystem::path root = temp / ("vorn-engine-" + std::to_string(getpid()) + "-" + std::to_string(n));
        // Made only when it did not exist: no other program has this folder.
        if (!std::filesystem::create_directory(root, ec))
            continue;
        installRoot = root;
        installOwner = getpid();
        atexit(RemoveInstallation);
        std::filesystem::create_directories(root / "basek4", ec);
        if (FILE *f = fopen((root / "basek4" / "default.cfg").string().c_str(), "wb")) {
            fputs("// test installation\n", f);
            fclose(f);
        }
        return root.string();
    }
    fprintf(stderr, "no test installation folder could be made in %s\n", temp.string().c_str());
    abort();
}

void StartEngine() {
    static bool started;
    if (started)
        return;
    started = true;
    static std::string commandLine;
    commandLine = "+set com_hunkMegs 128 +set com_zoneMegs 4 +set dedicated 1 +set fs_basepath \"" +
                  MakeInstallation() + "\"";
    static char line[1024];
    Y_strncpyz(line, commandLine.c_str(), sizeof(line));
    Com_Init(line);
}

EditField TabField(const char *line, std::string *printed) {
    EditField field = {};
    field.widthInChars = 40;
    Y_strncpyz(field.buffer, line, sizeof(field.buffer));
    field.cursor = (int)strlen(field.buffer);
    PrintCapture capture;
    Field_AutoComplete(&field);
    if (printed)
        *printed = capture.text();
    return field;
}
