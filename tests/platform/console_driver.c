/* Drives the engine's console window from another process, as a user would. The
 * engine is started here, so its console is told apart by its process: tests that
 * run at the same time have console windows of the same class on the same desktop.
 *   console_driver start PROGRAM ARGS...  starts PROGRAM in the current folder, prints its id
 *   console_driver read ID                prints the title, the error box and the buffer text
 *   console_driver type ID LINE           types LINE and Enter into the input line
 *   console_driver alive ID               status 0 while the program runs
 *   console_driver close ID               closes the console, waits up to 120 s for the end,
 *                                         prints the exit status
 *   console_driver kill ID                ends the program at once
 * A command that needs the window waits up to 60 s for it; the status is 2 when it
 * never shows or the program has ended. */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { ID_ERROR_BOX = 10, ID_BUFFER = 100, ID_INPUT = 101 };

static char text[0x20000];

struct Search {
    DWORD process;
    HWND found;
};

static BOOL CALLBACK Match(HWND window, LPARAM param) {
    struct Search *search = (struct Search *)param;
    char name[64];
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->process && GetClassNameA(window, name, sizeof(name)) && !strcmp(name, "K4 WinConsole")) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

static HWND FindConsole(DWORD process, HANDLE handle) {
    for (int i = 0; i < 600; i++) {
        struct Search search = {process, NULL};
        EnumWindows(Match, (LPARAM)&search);
        if (search.found)
            return search.found;
        if (WaitForSingleObject(handle, 100) == WAIT_OBJECT_0)
            return NULL;  // ended without one
    }
    return NULL;
}

static void PrintChild(HWND console, int id, const char *label) {
    HWND child = GetDlgItem(console, id);
    text[0] = '\0';
    if (child)
        SendMessageA(child, WM_GETTEXT, sizeof(text), (LPARAM)text);
    printf("%s:%s%s\n", label, child ? "" : "(none)", text);
}

/* The arguments as one command line; one with a blank is quoted (none of ours
 * holds a quote). The engine splits its command line at '+', so nothing else is. */
static int Start(int argc, char **argv) {
    size_t used = 0;
    for (int i = 0; i < argc; i++) {
        size_t len = strlen(argv[i]);
        int quote = strchr(argv[i], ' ') != NULL;
        if (used + len + 4 >= sizeof(text))
            return 3;
        if (quote)
            text[used++] = '"';
        memcpy(text + used, argv[i], len);
        used += len;
        if (quote)
            text[used++] = '"';
        text[used++] = ' ';
    }
    text[used] = '\0';
    /* The program's streams go to NUL: ours are read to their end by the caller. */
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), NULL, TRUE};
    HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             OPEN_EXISTING, 0, NULL);
    STARTUPINFOA startup;
    memset(&startup, 0, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = startup.hStdOutput = startup.hStdError = nul;
    SetHandleInformation(GetStdHandle(STD_OUTPUT_HANDLE), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(GetStdHandle(STD_ERROR_HANDLE), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(GetStdHandle(STD_INPUT_HANDLE), HANDLE_FLAG_INHERIT, 0);
    PROCESS_INFORMATION info;
    BOOL started = CreateProcessA(NULL, text, NULL, NULL, TRUE, 0, NULL, NULL, &startup, &info);
    if (nul != INVALID_HANDLE_VALUE)
        CloseHandle(nul);
    if (!started)
        return 4;
    printf("%lu\n", (unsigned long)info.dwProcessId);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 0;
}

int main(int argc, char **argv) {
    if (argc < 3)
        return 3;
    _setmode(_fileno(stdout), _O_BINARY);  // the console's own "\r\n" as it is
    if (!strcmp(argv[1], "start")) {
        int status = Start(argc - 2, argv + 2);
        fflush(stdout);
        return status;
    }
    DWORD process = (DWORD)strtoul(argv[2], NULL, 10);
    HANDLE handle = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, process);
    if (!handle)
        return 2;
    if (!strcmp(argv[1], "alive"))
        return WaitForSingleObject(handle, 0) == WAIT_TIMEOUT ? 0 : 1;
    if (!strcmp(argv[1], "kill"))
        return TerminateProcess(handle, 9) ? 0 : 1;
    HWND console = FindConsole(process, handle);
    if (!console)
        return 2;
    if (!strcmp(argv[1], "read")) {
        GetWindowTextA(console, text, sizeof(text));
        printf("title:%s\n", text);
        PrintChild(console, ID_ERROR_BOX, "error");
        PrintChild(console, ID_INPUT, "input");
        PrintChild(console, ID_BUFFER, "buffer");
    } else if (!strcmp(argv[1], "type") && argc > 3) {
        HWND input = GetDlgItem(console, ID_INPUT);
        if (!input)
            return 4;
        for (const char *c = argv[3]; *c; c++)
            SendMessageA(input, WM_CHAR, (WPARAM)(unsigned char)*c, 1);
        SendMessageA(input, WM_CHAR, '\r', 1);
    } else if (!strcmp(argv[1], "close")) {
        PostMessageA(console, WM_CLOSE, 0, 0);
        DWORD status = 0;
        if (WaitForSingleObject(handle, 120000) != WAIT_OBJECT_0 || !GetExitCodeProcess(handle, &status))
            return 5;
        printf("%lu\n", (unsigned long)status);
    } else {
        return 3;
    }
    fflush(stdout);
    return 0;
}
