/* The test UI module: answers the engine's calls 0 to 9 and prints one marker line
 * per call ("UI <what> ..."), so tests read what the client asked of it from the
 * console. Refresh draws one rectangle and prints only when the connection state it
 * reads changes. Cvars steer it: uitest_version (the API version it answers, 6 when
 * 0) and uitest_fullscreen. Its console commands drive system calls:
 *   uitest_exec <text>     command text with EXEC_NOW
 *   uitest_catch <mask>    sets the key catcher
 *   uitest_state           prints the client state it reads
 *   uitest_badshutdown N   the shutdown then prints through the offset N
 *   uitest_cs <index>      one configstring: "UI cs RESULT TEXT" ("untouched" when not written)
 *   uitest_value <name>    extension lookup: "UI value RESULT TEXT"
 *   uitest_script <name> [edge]   reads a script (see readScript)
 * Asked for the main menu while disconnected it shows one, unless uitest_menu is 0:
 * "Host <map>" for each map found and "Quit", chosen with the arrow keys or the
 * mouse and started with Enter or a click. It closes once the client connects. */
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
static int lastState = -1, lastMenu = -1;
static int whiteShader;
static int badShutdownText;

/* ---- the main menu, laid out on a 640 x 480 screen scaled to the window ---- */

enum { K_ENTER = 13, K_UPARROW = 132, K_DOWNARROW = 133, K_KP_UPARROW = 161, K_KP_DOWNARROW = 167,
       K_KP_ENTER = 169, K_MOUSE1 = 178, K_MWHEELDOWN = 183, K_MWHEELUP = 184 };
enum { CA_DISCONNECTED = 1, MAX_MENU_MAPS = 8, ITEM_TOP = 160, ITEM_HEIGHT = 28 };

static char glconfig[11332];
static int charShader;
static int menuOpen, menuItems, menuSelected;
static int cursorX = 320, cursorY = 240;
static char menuMaps[MAX_MENU_MAPS][64];
static float scaleX = 1, scaleY = 1;

static int readInt(const char *p) {
    int v;
    memcpy(&v, p, 4);
    return v;
}

static void fill(float x, float y, float w, float h, const float *color) {
    trap_R_SetColor(color);
    trap_R_DrawStretchPic(x * scaleX, y * scaleY, w * scaleX, h * scaleY, 0, 0, 1, 1, whiteShader);
}

static void text(float x, float y, float size, const char *s, const float *color) {
    trap_R_SetColor(color);
    for (; *s; s++, x += size) {
        int c = (unsigned char)*s;
        float u = (float)(c & 15) * 0.0625f, v = (float)(c >> 4) * 0.0625f;
        if (c != ' ')
            trap_R_DrawStretchPic(x * scaleX, y * scaleY, size * scaleX, size * scaleY, u, v, u + 0.0625f,
                                  v + 0.0625f, charShader);
    }
}

static void centred(float y, float size, const char *s, const float *color) {
    text(320.0f - (float)strlen(s) * size * 0.5f, y, size, s, color);
}

static void openMenu(void) {
    char list[2048];
    int count = trap_FS_GetFileList("maps", ".bsp", list, sizeof(list));
    const char *name = list;
    menuItems = 0;
    for (int i = 0; i < count && menuItems < MAX_MENU_MAPS; i++) {
        int len = (int)strlen(name);
        if (len > 4 && len < 64) {
            strncpy(menuMaps[menuItems], name, 63);
            menuMaps[menuItems][len - 4] = 0;   /* without ".bsp" */
            menuItems++;
        }
        name += len + 1;
    }
    menuItems++;   /* Quit */
    menuSelected = 0;
    menuOpen = 1;
    trap_Key_SetCatcher(2);
}

static void closeMenu(void) {
    if (!menuOpen)
        return;
    menuOpen = 0;
    trap_Key_SetCatcher(0);   /* the console bit stays */
}

static void runItem(int item) {
    char command[96];
    if (item < menuItems - 1) {
        snprintf(command, sizeof(command), "map %s\n", menuMaps[item]);
        closeMenu();
    } else {
        strcpy(command, "quit\n");
    }
    trap_Cmd_ExecuteText(2, command);
}

/* The item whose highlight band (from 4 above its text) holds the point. */
static int itemAt(int x, int y) {
    int item = (y - ITEM_TOP + 4) / ITEM_HEIGHT;
    if (y < ITEM_TOP - 4 || item >= menuItems || x < 160 || x > 480)
        return -1;
    return item;
}

static void menuKey(int key) {
    if (key == K_UPARROW || key == K_KP_UPARROW || key == K_MWHEELUP)
        menuSelected = (menuSelected + menuItems - 1) % menuItems;
    else if (key == K_DOWNARROW || key == K_KP_DOWNARROW || key == K_MWHEELDOWN)
        menuSelected = (menuSelected + 1) % menuItems;
    else if (key == K_ENTER || key == K_KP_ENTER)
        runItem(menuSelected);
    else if (key == K_MOUSE1 && itemAt(cursorX, cursorY) >= 0)
        runItem(itemAt(cursorX, cursorY));
}

static void menuMouse(int dx, int dy) {
    cursorX += dx;
    cursorY += dy;
    cursorX = cursorX < 0 ? 0 : cursorX > 639 ? 639 : cursorX;
    cursorY = cursorY < 0 ? 0 : cursorY > 479 ? 479 : cursorY;
    if (itemAt(cursorX, cursorY) >= 0)
        menuSelected = itemAt(cursorX, cursorY);
}

static void drawMenu(void) {
    static const float back[4] = {0.06f, 0.08f, 0.14f, 1}, band[4] = {0.16f, 0.22f, 0.36f, 1};
    static const float white[4] = {1, 1, 1, 1}, grey[4] = {0.6f, 0.65f, 0.75f, 1}, gold[4] = {1, 0.8f, 0.2f, 1};
    char label[96];
    trap_GetGlconfig(glconfig);
    scaleX = (float)readInt(glconfig + 11304) / 640.0f;
    scaleY = (float)readInt(glconfig + 11308) / 480.0f;
    fill(0, 0, 640, 480, back);
    centred(48, 48, "VORN", white);
    centred(108, 12, "test menu", grey);
    for (int i = 0; i < menuItems; i++) {
        float y = (float)(ITEM_TOP + i * ITEM_HEIGHT);
        if (i < menuItems - 1)
            snprintf(label, sizeof(label), "Host %s", menuMaps[i]);
        else
            strcpy(label, "Quit");
        if (i == menuSelected)
            fill(160, y - 4, 320, ITEM_HEIGHT - 4, band);
        centred(y, 16, label, i == menuSelected ? gold : white);
    }
    centred(420, 8, "Arrows or mouse: choose   Enter or click: start", grey);
    centred(436, 8, "The console key (left of 1) opens the console", grey);
    fill((float)cursorX - 1, (float)cursorY - 1, 10, 10, back);
    fill((float)cursorX, (float)cursorY, 8, 8, gold);
    trap_R_SetColor(NULL);
}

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
    if (!strcmp(cmd, "uitest_badshutdown")) {
        badShutdownText = number(1);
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
        charShader = trap_R_RegisterShaderNoMip("gfx/2d/bigchars");
        trap_Cvar_Create("uitest_menu", "1", 0);
        print("UI init %d\n", arg0, 0);
        return 0;
    case UI_SHUTDOWN:
        trap_Print("UI shutdown\n");
        if (badShutdownText)
            trap_Print((const char *)(modkit_word)badShutdownText);
        return 0;
    /* The menu's own input is not echoed: it would bury the console's lines. */
    case UI_KEY_EVENT:
        if (!menuOpen)
            print("UI key %d %d\n", arg0, arg1);
        else if (arg1)
            menuKey(arg0);
        return 0;
    case UI_MOUSE_EVENT:
        if (!menuOpen)
            print("UI mouse %d %d\n", arg0, arg1);
        else
            menuMouse(arg0, arg1);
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
        if (menuOpen && state.connState != CA_DISCONNECTED)
            closeMenu();
        if (menuOpen)
            drawMenu();
        return 0;
    }
    case UI_IS_FULLSCREEN:
        return (int)trap_Cvar_VariableValue("uitest_fullscreen");
    case UI_SET_ACTIVE_MENU:
        /* Asked every frame while disconnected: printed when the request changes. */
        if (arg0 != lastMenu)
            print("UI menu %d\n", arg0, 0);
        lastMenu = arg0;
        if (arg0 == 1 && !menuOpen && trap_Cvar_VariableValue("uitest_menu") != 0) {
            trap_GetClientState(&state);
            if (state.connState == CA_DISCONNECTED)
                openMenu();
        }
        return 0;
    case UI_CONSOLE_COMMAND:
        return consoleCommand();
    case UI_DRAW_CONNECT_SCREEN:
        print("UI connect %d\n", arg0, 0);
        closeMenu();
        return 0;
    }
    return -1;
}
