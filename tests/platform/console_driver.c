/* Drives the engine's console window from another process, as a user would:
 *   console_driver read            prints the title, the error box and the buffer text
 *   console_driver type LINE       types LINE and Enter into the input line
 *   console_driver close           closes the console window
 * Each waits up to 60 s for the window; the status is 2 when it never shows. */
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

enum { ID_ERROR_BOX = 10, ID_BUFFER = 100, ID_INPUT = 101 };

static char text[0x20000];

static HWND FindConsole(void) {
    for (int i = 0; i < 600; i++) {
        HWND w = FindWindowA("K4 WinConsole", NULL);
        if (w)
            return w;
        Sleep(100);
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

int main(int argc, char **argv) {
    if (argc < 2)
        return 3;
    _setmode(_fileno(stdout), _O_BINARY);  // the console's own "\r\n" as it is
    HWND console = FindConsole();
    if (!console)
        return 2;
    if (!strcmp(argv[1], "read")) {
        GetWindowTextA(console, text, sizeof(text));
        printf("title:%s\n", text);
        PrintChild(console, ID_ERROR_BOX, "error");
        PrintChild(console, ID_INPUT, "input");
        PrintChild(console, ID_BUFFER, "buffer");
    } else if (!strcmp(argv[1], "type") && argc > 2) {
        HWND input = GetDlgItem(console, ID_INPUT);
        if (!input)
            return 4;
        for (const char *c = argv[2]; *c; c++)
            SendMessageA(input, WM_CHAR, (WPARAM)(unsigned char)*c, 1);
        SendMessageA(input, WM_CHAR, '\r', 1);
    } else if (!strcmp(argv[1], "close")) {
        PostMessageA(console, WM_CLOSE, 0, 0);
    } else {
        return 3;
    }
    fflush(stdout);
    return 0;
}
