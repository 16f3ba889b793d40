// A scratch installation folder of the fuzz program's own. Fuzz targets write
// their input into files there and compare what the engine writes back, so two
// programs started together (a replay and a fuzz run, two builds) must never
// share one: each would read the other's files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

inline std::filesystem::path fuzz_folder;
inline int fuzz_folderOwner;

inline void FuzzRemoveFolder() {
    // a child the target forked must not remove its parent's folder
    if (fuzz_folder.empty() || getpid() != fuzz_folderOwner)
        return;
    std::error_code ec;
    std::filesystem::remove_all(fuzz_folder, ec);
}

// temp/<prefix>-<pid>-<n>, made fresh (never one that already existed) and removed at exit.
inline std::filesystem::path FuzzMakeFolder(const char *prefix) {
    std::error_code ec;
    std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    for (int n = 0; n < 100000; n++) {
        std::filesystem::path root =
            temp / (std::string(prefix) + "-" + std::to_string(getpid()) + "-" + std::to_string(n));
        if (!std::filesystem::create_directory(root, ec))
            continue;
        fuzz_folder = root;
        fuzz_folderOwner = getpid();
        atexit(FuzzRemoveFolder);
        return root;
    }
    fprintf(stderr, "no fuzz folder could be made in %s\n", temp.string().c_str());
    abort();
}
