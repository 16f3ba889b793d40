// A stand-in for the external encoder on hosts that have none (Windows under Wine):
// named "ffmpeg", it copies the stream it is fed on stdin into its last argument,
// which is where the real encoder would write its output.
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char **argv) {
    if (argc < 2)
        return 2;
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
#endif
    FILE *out = fopen(argv[argc - 1], "wb");
    if (!out)
        return 1;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), stdin)) > 0)
        fwrite(buffer, 1, n, out);
    return fclose(out) == 0 ? 0 : 1;
}
