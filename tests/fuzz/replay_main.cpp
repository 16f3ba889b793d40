// Runs a fuzz entry over every file of the given folders (or files), without
// libFuzzer, so the committed seeds and past findings run in every test build.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

// Feeds each named file, and each entry directly inside a named folder, to the linked fuzz entry
// as one whole input. A check that aborts in the entry ends the process at once, so the failure
// count covers only paths that could not be found or opened.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

static int ReplayFile(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) {
        fprintf(stderr, "cannot open %s\n", path);
        return 1;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + n);
    fclose(f);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    return 0;
}

int main(int argc, char **argv) {
    int files = 0, failures = 0;
    for (int i = 1; i < argc; i++) {
        struct stat st;
        if (stat(argv[i], &st) != 0) {
            fprintf(stderr, "no such input %s\n", argv[i]);
            failures++;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            DIR *d = opendir(argv[i]);
            while (struct dirent *e = d ? readdir(d) : nullptr) {
                // Leaves out "." and ".." along with hidden files.
                if (e->d_name[0] == '.')
                    continue;
                char path[4096];
                snprintf(path, sizeof(path), "%s/%s", argv[i], e->d_name);
                failures += ReplayFile(path);
                files++;
            }
            if (d)
                closedir(d);
        } else {
            failures += ReplayFile(argv[i]);
            files++;
        }
    }
    printf("replayed %d inputs\n", files);
    // The count is reduced to 0 or 1 because the exit status keeps only the low eight bits: 256
    // failures would read as success.
    return failures ? 1 : 0;
}
