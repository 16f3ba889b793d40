/* The test UI module: answers the engine's calls 0 to 9 and prints one marker line
 * per call ("UI <what> ..."), so tests read what the client asked of it from the
 * console. Refresh draws one rectangle and prints only when the connection state it
 * reads changes. Cvars steer it: uitest_version (the API version it answers, 6 when
 * 0) and uitest_fullscreen. Its console commands drive system calls:
 *   uitest_exec <text>     command text with EXEC_NOW
 *   uitest_catch <mask>    sets the key catcher
 *   uitest_state           prints the client state it reads
 *   uitest_cs <index>      one configstring: "UI cs RESULT TEXT" ("untouched" when not written)
 *   uitest_value <name>    extension lookup: "UI value RESULT TEXT"
 *   uitest_script <name> [edge]   reads a script (see readScript) */
#include "ui_syscalls.h"

enum {
    UI_GETAPIVERSION, UI_INIT, UI_SHUTDOWN, UI_KEY_EVENT, UI_MOUSE_EVENT, UI_REFRESH,
    UI_IS_FULLSCREEN, UI_SET_ACTIVE_MENU, UI_CONSOLE_COMMAND, UI_DRAW_CONNECT_SCREEN
};

typedef struct {
    int  connState;
    int  connectPacketCount;
    int  clientNum;
    char servername[1024];
    char updateInfoString[1024];
    char messageString[1024];
} ClientState;

static ClientState state;
static int lastState = -1;
static int whiteShader;

static void print(const char *fmt, int a, int b) {
    char text[256];
    snprintf(text, sizeof(text), fmt, a, b);
    trap_Print(text);
}

static int number(int n) {
    char text[32];
    trap_Argv(n, text, sizeof(text));
    return atoi(text);
}

#include "module_script.h"

static int consoleCommand(void) {
    char cmd[64], rest[512];
    trap_Argv(0, cmd, sizeof(cmd));
    if (!strcmp(cmd, "uitest_exec")) {
        char word[256];
        rest[0] = 0;
        for (int i = 1; i < trap_Argc(); i++) {
            trap_Argv(i, word, sizeof(word));
            if (i > 1)
                strcat(rest, " ");
            strcat(rest, word);
        }
        trap_Cmd_ExecuteText(0, rest);
        trap_Print("UI exec returned\n");
        return 1;
    }
    if (!strcmp(cmd, "uitest_script")) {
        char name[64], mode[16];
        trap_Argv(1, name, sizeof(name));
        trap_Argv(2, mode, sizeof(mode));
        readScript("UI", name, !strcmp(mode, "edge"));
        return 1;
    }
    if (!strcmp(cmd, "uitest_catch")) {
        trap_Key_SetCatcher(number(1));
        return 1;
    }
    if (!strcmp(cmd, "uitest_cs") || !strcmp(cmd, "uitest_value")) {
        char text[256], word[64];
        int r;
        strcpy(text, "untouched");
        if (!strcmp(cmd, "uitest_cs")) {
            r = trap_GetConfigString(number(1), text, sizeof(text));
        } else {
            trap_Argv(1, word, sizeof(word));
            r = trap_GetValue(text, sizeof(text), word);
        }
        print(cmd[7] == 'c' ? "UI cs %d " : "UI value %d ", r, 0);
        trap_Print(text);
        trap_Print("\n");
        return 1;
    }
    if (!strcmp(cmd, "uitest_state")) {
        trap_GetClientState(&state);
        print("UI state %d packets %d\n", state.connState, state.connectPacketCount);
        return 1;
    }
    return 0;
}

MODKIT_EXPORT modkit_word vmMain(int command, int arg0, int arg1, int arg2) {
    switch (command) {
    case UI_GETAPIVERSION: {
        int version = (int)trap_Cvar_VariableValue("uitest_version");
        return version ? version : 6;
    }
    case UI_INIT:
        whiteShader = trap_R_RegisterShaderNoMip("white");
        print("UI init %d\n", arg0, 0);
        return 0;
    case UI_SHUTDOWN:
        trap_Print("UI shutdown\n");
        return 0;
    case UI_KEY_EVENT:
        print("UI key %d %d\n", arg0, arg1);
        return 0;
    case UI_MOUSE_EVENT:
        print("UI mouse %d %d\n", arg0, arg1);
        return 0;
    case UI_REFRESH: {
        static const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
        trap_R_SetColor(color);
        trap_R_DrawStretchPic(10, 20, 30, 40, 0, 0, 1, 1, whiteShader);
        trap_R_SetColor(NULL);
        trap_GetClientState(&state);
        if (state.connState != lastState) {
            lastState = state.connState;
            print("UI refresh state %d\n", state.connState, 0);
        }
        return 0;
    }
    case UI_IS_FULLSCREEN:
        return (int)trap_Cvar_VariableValue("uitest_fullscreen");
    case UI_SET_ACTIVE_MENU:
        print("UI menu %d\n", arg0, 0);
        return 0;
    case UI_CONSOLE_COMMAND:
        return consoleCommand();
    case UI_DRAW_CONNECT_SCREEN:
        print("UI connect %d\n", arg0, 0);
        return 0;
    }
    return -1;
}
