// Entry of the headless native program: the same start-up as the Windows programs,
// with the console on stdout and stdin.
#include "core/sys.h"

#include <string.h>

namespace {

enum {
    COMMAND_LINE = 1024,  // the command line handed to Com_Init, cut there
};

char commandLine[COMMAND_LINE];

// Joins the arguments with blanks as a Windows command line reads; an argument
// holding a blank is quoted so it stays one word.
void JoinArguments(int argc, char **argv) {
    size_t used = 0;
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        bool quote = !arg[0] || strpbrk(arg, " \t");
        size_t len = strlen(arg);
        size_t need = (used ? 1 : 0) + len + (quote ? 2 : 0);
        if (used + need >= sizeof(commandLine))
            break;
        if (used)
            commandLine[used++] = ' ';
        if (quote)
            commandLine[used++] = '"';
        memcpy(commandLine + used, arg, len);
        used += len;
        if (quote)
            commandLine[used++] = '"';
    }
    commandLine[used] = '\0';
}

}  // namespace

int main(int argc, char **argv) {
    JoinArguments(argc, argv);
    Sys_Main(commandLine, nullptr, nullptr);
}
