// Key events and key focus: who receives a press, a release or a typed character
// (console, chat line, UI module, cgame module or the key bindings) by the
// KeyCatcher mask; the editing and drawing of edit fields; the keys of the console's
// input line and of the chat line. Bindings themselves are core/keys.cpp.
//
// [SECTION] key focus: Key_SetCatcherMask Key_ReleaseAllKeys
// [SECTION] edit fields: Field_TypeCharacter Field_HandleEditKey Field_DrawAtSize
// [SECTION] console and chat lines
// [SECTION] events: CL_HandleKeyEvent CL_HandleKeyUp CL_HandleCharEvent
#include "client/cl_local.h"

#include "core/sys.h"

#include <string.h>

// Turns raw key and character events into commands, line edits and module calls. A press first
// marks the key in the keys array, then passes the console, screenshot and Escape handling, and
// whatever remains goes to one receiver chosen from key_catchers. A release clears that state and
// can reach both a binding and a module. Typed text takes a separate path, so a line is edited
// from two sides: Field_HandleEditKey for cursor keys, Field_TypeCharacter for text and control
// codes. Any change of focus goes through Key_SetCatcherMask, which lets go of the held keys
// first.
constexpr int K_KP_UPARROW = 161;
constexpr int K_KP_DOWNARROW = 167;
constexpr int K_KP_ENTER = 169;
constexpr int K_KP_INS = 170;
constexpr int K_PRINT = 213;
constexpr int K_CHAR_FLAG = 1024;     // a typed character as the UI module receives it
constexpr int MAX_FIELD_TEXT = MAX_EDIT_LINE - 2;   // a line holds at most 510 characters

static int key_catchers;
int        key_downCount;

static ConsoleVariable *con_height;

static bool Key_Held(int key) { return keys[key].down != 0; }

// [SECTION] key focus

int Key_GetCatcherMask(void) { return key_catchers; }

// Held keys are released while key_catchers still has the old mask, because CL_HandleKeyUp reads
// it: the module that saw a press also sees its release. Setting the same mask again leaves held
// keys alone.
void Key_SetCatcherMask(int mask) {
    if (mask != key_catchers)
        Key_ReleaseAllKeys();
    key_catchers = mask;
}

// Sends a release with time 0 for each held key, so bindings and modules see it end. The count may
// be zeroed first because CL_HandleKeyUp never takes it below 0.
void Key_ReleaseAllKeys(void) {
    key_downCount = 0;
    for (int key = 0; key < MAX_KEYS; key++)
        if (keys[key].down)
            CL_HandleKeyUp(key, 0);
    // The releases above run bindings and module code, so a second pass clears whatever state is
    // left.
    for (int key = 0; key < MAX_KEYS; key++) {
        keys[key].down = 0;
        keys[key].repeats = 0;
    }
}

// [SECTION] edit fields

void Field_PasteClipboard(EditField *field) {
    char *text = Sys_GetClipboardText();
    if (!text)
        return;
    // The cast keeps bytes from 128 up positive; as negative values they would fall under the c <
    // 32 test and be lost. Line breaks are dropped by that same test, so a pasted text of several
    // lines becomes one. The clipboard text belongs to this function, which frees it.
    for (const char *s = text; *s; s++)
        Field_TypeCharacter(field, (unsigned char)*s);
    Z_Free(text);
}

// Control codes arrive here as numbers: Ctrl+V is 'v' - 'a' + 1 = 22, and backspace is Ctrl+H, 8.
// Ctrl+C clears the line instead of copying it.
void Field_TypeCharacter(EditField *field, int c) {
    int len = (int)strlen(field->buffer);
    switch (c) {
    case 'v' - 'a' + 1:
        Field_PasteClipboard(field);
        return;
    case 'c' - 'a' + 1:
        Field_Clear(field);
        return;
    case 'h' - 'a' + 1:
        if (field->cursor > 0) {
            // The count includes the terminator. With "abcd" and the cursor at 2, three bytes (c,
            // d and the zero) move to index 1 and leave "acd".
            memmove(field->buffer + field->cursor - 1, field->buffer + field->cursor, (size_t)(len + 1 - field->cursor));
            field->cursor--;
            if (field->cursor < field->scroll)
                field->scroll--;
        }
        return;
    case 'a' - 'a' + 1:
        field->cursor = 0;
        field->scroll = 0;
        return;
    case 'e' - 'a' + 1:
        field->cursor = len;
        // A line shorter than the field needs no scroll; a negative one would read
        // before the buffer when drawn.
        field->scroll = len - field->widthInChars > 0 ? len - field->widthInChars : 0;
        return;
    default: break;
    }
    // Also swallows the character that accompanies a Ctrl shortcut handled as a key: Ctrl+L in the
    // console clears it through Con_HandleConsoleKey, and its code 12 ends here.
    if (c < 32)
        return;
    // Overwriting is limited by the cursor and inserting by the length, so a full line can still
    // be overwritten but not extended.
    if (Key_GetOverwriteMode()) {
        if (field->cursor >= MAX_FIELD_TEXT)
            return;
        field->buffer[field->cursor] = (char)c;
    } else {
        if (len >= MAX_FIELD_TEXT)
            return;
        memmove(field->buffer + field->cursor + 1, field->buffer + field->cursor, (size_t)(len + 1 - field->cursor));
        field->buffer[field->cursor] = (char)c;
    }
    field->cursor++;
    if (field->cursor >= field->widthInChars)
        field->scroll++;
    // Overwriting at the end replaces the terminator, so a new one is written once the cursor has
    // passed the old length.
    if (field->cursor > len)
        field->buffer[field->cursor] = '\0';
}

void Field_HandleEditKey(EditField *field, int key) {
    int len = (int)strlen(field->buffer);
    char *b = field->buffer;
    // Must come before the switch, where the same Insert key without Shift toggles overwrite mode.
    if ((key == K_INS || key == K_KP_INS) && Key_Held(K_SHIFT)) {
        Field_PasteClipboard(field);
        return;
    }
    switch (key) {
    case K_DEL:
        if (field->cursor < len)
            memmove(b + field->cursor, b + field->cursor + 1, (size_t)(len - field->cursor));
        break;
    case K_RIGHTARROW:
        if (field->cursor < len) {
            if (Key_Held(K_CTRL)) {
                // Skips blanks, a word and the blanks after it, to stop at the start of the next
                // word: in "say  hi" the cursor goes from 0 to 5.
                while (field->cursor < len && b[field->cursor] == ' ')
                    field->cursor++;
                while (field->cursor < len && b[field->cursor] != ' ')
                    field->cursor++;
                while (field->cursor < len && b[field->cursor] == ' ')
                    field->cursor++;
            } else {
                field->cursor++;
            }
        }
        break;
    case K_LEFTARROW:
        if (field->cursor > 0) {
            if (Key_Held(K_CTRL)) {
                while (field->cursor > 0 && b[field->cursor - 1] == ' ')
                    field->cursor--;
                while (field->cursor > 0 && b[field->cursor - 1] != ' ')
                    field->cursor--;
                // A word step back stops behind the command marker: in "/map q3" it goes from 5 to
                // 1. A plain left arrow still reaches 0.
                if (field->cursor == 0 && (b[0] == '/' || b[0] == '\\'))
                    field->cursor = 1;
            } else {
                field->cursor--;
            }
        }
        break;
    case K_HOME: field->cursor = 0; break;
    case K_END: field->cursor = len; break;
    case K_INS: Key_SetOverwriteMode(!Key_GetOverwriteMode()); break;
    default: break;
    }
    // Delete may have shortened the line, so the length is taken again. The view then follows the
    // cursor: with a width of 20, scroll 0 and the cursor at 25, scroll becomes 6 and the cursor
    // sits in column 19, the last one.
    len = (int)strlen(b);
    if (field->cursor < field->scroll)
        field->scroll = field->cursor;
    else if (field->cursor >= field->scroll + field->widthInChars && field->cursor <= len)
        field->scroll = field->cursor - field->widthInChars + 1;
}

// Drawing can write field->scroll back when the view would run past the end of the text. With a
// width of 20, 30 characters and scroll 15, 19 characters fit, so scroll becomes 11. On the big
// path the width only selects the branch; positions there use 16 units per character.
static void Field_DrawAtSize(EditField *field, int x, int y, int width, int showCursor, int noColorEscape) {
    int drawLen = field->widthInChars - 1;
    int len = (int)strlen(field->buffer);
    int prestep;
    if (len <= drawLen) {
        prestep = 0;
        drawLen = len;
    } else {
        if (field->scroll + drawLen > len) {
            field->scroll = len - drawLen;
            if (field->scroll < 0)
                field->scroll = 0;
        }
        // A scroll the owner left negative must not read before the buffer.
        prestep = field->scroll > 0 ? field->scroll : 0;
        if (prestep + drawLen > len)
            drawLen = len - prestep;
    }
    // A field of width 0 gives -1 above, which memcpy would take as a huge size.
    if (drawLen < 0)
        drawLen = 0;
    if (drawLen >= MAX_STRING_CHARS)
        Com_Error(ERROR_DROP, "drawLen >= MAX_STRING_CHARS");

    char text[MAX_STRING_CHARS];
    memcpy(text, field->buffer + prestep, (size_t)drawLen);
    text[drawLen] = '\0';
    // Text scrolled out on the left may have set a color, which the visible part must start with:
    // "^1abc" scrolled by 3 is drawn in color 1, not the default 7.
    int colorChar = '7';
    if (prestep > 0) {
        const char *s = field->buffer;
        for (int step = 0; step <= prestep && *s; step++) {
            if (s[0] == '^' && s[1] && s[1] != '^') {
                colorChar = s[1];
                s += 2;
            } else {
                s++;
            }
        }
        // The marker replaces the first visible character, so the columns and the cursor position
        // don't shift.
        if (drawLen > 0)
            text[0] = '<';
    }
    float color[4];
    memcpy(color, cl_colorTable[Y_ColorIndexForChar(colorChar) & 63], sizeof(color));
    bool continues = prestep + drawLen < len;
    if (width == cls.smallCharWidth) {
        SCR_DrawSmallStringExt(x, y, text, color, 0, noColorEscape);
        if (continues) {
            re.SetDrawColor(color);
            SCR_DrawSmallChar(x + width * (field->widthInChars - 1), y, '>');
            re.SetDrawColor(nullptr);
        }
    } else {
        if (continues)
            SCR_DrawBigString(x + 16 * (field->widthInChars - 1), y, ">", 1.0f, 0);
        SCR_DrawStringExt(x, y, 16.0f, text, color, 0, noColorEscape);
    }

    // The cursor blinks: it is hidden for 256 counts of realtime, then shown for the next 256.
    if (!showCursor || (cls.realtime & 256))
        return;
    int glyph = Key_GetOverwriteMode() ? 11 : 10;
    int column = field->cursor - prestep - (drawLen - (int)strlen(text));
    if (width == cls.smallCharWidth) {
        SCR_DrawSmallChar(x + column * width, y, glyph);
    } else {
        char cursor[2] = {(char)glyph, 0};
        SCR_DrawBigString(x + column * 16, y, cursor, 1.0f, 0);
    }
}

void Field_DrawSmall(EditField *field, int x, int y, int showCursor, int noColorEscape) {
    Field_DrawAtSize(field, x, y, cls.smallCharWidth, showCursor, noColorEscape);
}

void Field_DrawBig(EditField *field, int x, int y, int showCursor, int noColorEscape) {
    Field_DrawAtSize(field, x, y, cls.bigCharWidth, showCursor, noColorEscape);
}

// [SECTION] console and chat lines

void Con_HandleConsoleKey(int key) {
    bool ctrl = Key_Held(K_CTRL), shift = Key_Held(K_SHIFT);
    if (key == 'l' && ctrl) {
        Cbuf_AddText("clear\n");
        return;
    }
    if (key == K_ENTER || key == K_KP_ENTER) {
        char *line = con_field.buffer;
        // Outside a running game there is nobody to chat with, so a bare line is taken as a
        // command: "map x" becomes "\map x".
        if (cls.state != CA_ACTIVE && line[0] && line[0] != '\\' && line[0] != '/') {
            char prefixed[MAX_EDIT_LINE + 1];
            Com_sprintf(prefixed, sizeof(prefixed), "\\%s", line);
            // MAX_FIELD_TEXT leaves room for this: MAX_EDIT_LINE - 2 characters, the backslash and
            // the terminator fill the buffer exactly.
            Y_strncpyz(line, prefixed, MAX_EDIT_LINE);
            con_field.cursor++;
        }
        Com_Print("]%s\n", line);
        if (line[0] == '\\' || line[0] == '/') {
            Cbuf_AddText(line + 1);
            Cbuf_AddText("\n");
        } else if (!line[0]) {
            return;
        } else {
            char text[MAX_STRING_CHARS + MAX_EDIT_LINE];
            // Reached only in an active game with no command marker: Ctrl+Shift sends to the
            // player number in the variable, Ctrl to the team, plain Enter to everyone.
            if (ctrl && shift)
                Com_sprintf(text, sizeof(text), "cmd tell %s %s\n", Cvar_StringValue("kx_mp_trackplayernum"), line);
            else if (ctrl)
                Com_sprintf(text, sizeof(text), "cmd say_team %s\n", line);
            else
                Com_sprintf(text, sizeof(text), "cmd say %s\n", line);
            Cbuf_AddText(text);
        }
        // The line must go into the history before the field is cleared.
        History_Add(&con_field);
        Field_Clear(&con_field);
        con_field.widthInChars = con_inputWidth;
        // The queued command may take a while, so the echoed line is shown now.
        if (cls.state == CA_DISCONNECTED)
            SCR_UpdateScreen();
        return;
    }
    if (key == K_TAB) {
        Field_AutoComplete(&con_field);
        return;
    }
    // The Shift+wheel tests here and below must precede the plain wheel tests, which scroll the
    // console text.
    if (key == K_UPARROW || key == K_KP_UPARROW || (key == 'p' && ctrl) || (key == K_MWHEELUP && shift)) {
        History_Previous(&con_field);
        con_field.widthInChars = con_inputWidth;
        return;
    }
    if (key == K_DOWNARROW || key == K_KP_DOWNARROW || (key == 'n' && ctrl) || (key == K_MWHEELDOWN && shift)) {
        History_Next(&con_field);
        con_field.widthInChars = con_inputWidth;
        return;
    }
    if (key == K_PGUP || key == K_MWHEELUP) {
        Con_ScrollBack(ctrl ? 0 : 1);
        return;
    }
    if (key == K_PGDN || key == K_MWHEELDOWN) {
        Con_ScrollForward(ctrl ? 0 : 1);
        return;
    }
    if (key == K_HOME && ctrl) {
        Con_ScrollToOldest();
        return;
    }
    if (key == K_END && ctrl) {
        Con_ScrollToNewest();
        return;
    }
    Field_HandleEditKey(&con_field, key);
}

void Con_HandleChatKey(int key) {
    if (key == K_ENTER || key == K_KP_ENTER) {
        // With no text or no active game nothing is sent, but the chat line still closes. A player
        // number other than -1 takes precedence over the team flag.
        if (chat_field.buffer[0] && cls.state == CA_ACTIVE) {
            char text[MAX_STRING_CHARS];
            if (chat_playerNum != -1)
                Com_sprintf(text, sizeof(text), "tell %i \"%s\"\n", chat_playerNum, chat_field.buffer);
            else if (chat_team)
                Com_sprintf(text, sizeof(text), "say_team \"%s\"\n", chat_field.buffer);
            else
                Com_sprintf(text, sizeof(text), "say \"%s\"\n", chat_field.buffer);
            CL_QueueReliableCommand(text);
        }
        // Enter continues as Escape, so sending and cancelling share the code that drops focus and
        // clears the line.
        key = K_ESCAPE;
    }
    if (key == K_ESCAPE) {
        Key_SetCatcherMask(Key_GetCatcherMask() & ~KEYCATCH_MESSAGE);
        Field_Clear(&chat_field);
        return;
    }
    Field_HandleEditKey(&chat_field, key);
}

// [SECTION] events

static void CL_ToggleConsoleAt(float height) {
    Con_SetOpenHeight(height);
    Con_Toggle_f();
    Key_ReleaseAllKeys();
}

static float CL_ConsoleHeight(void) {
    // Registered on first use; the kept pointer then shows later changes of the variable.
    if (!con_height)
        con_height = Cvar_Get("con_height", "0.5", CVAR_ARCHIVE | CVAR_ARCHIVE_ND);
    return con_height->value;
}

// Works down a ladder: download, console, chat line, cgame module, UI module, then the game
// itself. Stopping a download or closing the console does not end the press.
static void CL_EscapeKey(void) {
    if (Com_DL_InProgress())
        Com_DL_Cleanup();
    if (Key_GetCatcherMask() & KEYCATCH_CONSOLE) {
        Con_Toggle_f();
        Key_ReleaseAllKeys();
    }
    // Read again because the toggle above can change the mask.
    int mask = Key_GetCatcherMask();
    if (mask & KEYCATCH_MESSAGE) {
        Con_HandleChatKey(K_ESCAPE);
        return;
    }
    // A module can set the other module's bit: a bit whose module is not running is
    // cleared and the key goes on down the ladder.
    if (mask & KEYCATCH_CGAME) {
        Key_SetCatcherMask(mask & ~KEYCATCH_CGAME);
        if (cgvm) {
            CL_CGameEventHandling(0);
            return;
        }
        mask = Key_GetCatcherMask();
    }
    if (mask & KEYCATCH_UI) {
        if (uivm) {
            CL_UIKeyEvent(K_ESCAPE, 1);
            return;
        }
        Key_SetCatcherMask(mask & ~KEYCATCH_UI);
    }
    // A live game opens its menu; demo playback falls through and is ended like a connection.
    if (cls.state == CA_ACTIVE && !clc.demoPlaying) {
        CL_UISetActiveMenu(UIMENU_INGAME);
        return;
    }
    if (cls.state == CA_DISCONNECTED)
        return;
    Cmd_ClearArguments();
    Cvar_Set("com_errorMessage", "");
    if (cls.state == CA_CINEMATIC) {
        SCR_StopCinematic();
    } else {
        // Read before the disconnect; when it is set, the module restart below is left out.
        int restarted = CL_GameDirRestartPending();
        CL_DisconnectFromServer(0);
        if (!restarted)
            CL_RestartModules();
    }
    CL_UISetActiveMenu(UIMENU_MAIN);
}

void CL_HandleKeyEvent(int key, bool down, int time) {
    if (key < 0 || key >= MAX_KEYS)
        return;
    if (!down) {
        CL_HandleKeyUp(key, time);
        return;
    }
    keys[key].down = 1;
    // Only the first press counts: a key that repeats twice while held has repeats 3 but adds 1 to
    // key_downCount.
    if (++keys[key].repeats == 1)
        key_downCount++;

    // Tested before the mask, so the console opens whoever has the focus. Alt wins over Shift.
    if (key == K_CONSOLE) {
        float height = CL_ConsoleHeight();
        if (Key_Held(K_ALT))
            height = 1.0f;
        else if (Key_Held(K_SHIFT))
            height = 0.25f;
        CL_ToggleConsoleAt(height);
        return;
    }
    if (Key_Held(K_SHIFT)) {
        if (key == K_ESCAPE) {
            CL_ToggleConsoleAt(CL_ConsoleHeight());
            return;
        }
        if (key == K_PRINT) {
            Cbuf_ExecuteText(EXEC_APPEND, "screenshotBMP\n");
            return;
        }
    } else if (key == K_PRINT) {
        Cbuf_ExecuteText(EXEC_APPEND, "screenshotBMP clipboard\n");
        return;
    }

    // During a cinematic with no catcher set, keys below 128 and the first mouse button act as
    // Escape, which stops the video; other keys go on to the dispatch below.
    if (cls.state == CA_CINEMATIC && !Key_GetCatcherMask() && !(com_cameraMode && com_cameraMode->integer) &&
        (key < 128 || key == K_MOUSE1)) {
        Cvar_Set("nextdemo", "");
        key = K_ESCAPE;
    }
    if (key == K_ESCAPE) {
        CL_EscapeKey();
        return;
    }

    // The first matching bit takes the press. A UI or cgame bit without its module drops the key
    // rather than passing it on, unlike Escape.
    int mask = Key_GetCatcherMask();
    if (mask & KEYCATCH_CONSOLE)
        Con_HandleConsoleKey(key);
    else if (mask & KEYCATCH_UI) {
        if (uivm)
            CL_UIKeyEvent(key, 1);
    } else if (mask & KEYCATCH_CGAME) {
        if (cgvm)
            CL_CGameKeyEvent(key, 1);
    } else if (mask & KEYCATCH_MESSAGE)
        Con_HandleChatKey(key);
    else if (cls.state == CA_DISCONNECTED)
        Con_HandleConsoleKey(key);
    else
        Key_ExecuteBinding(key, 1, time);
}

// The key must be within 0 and MAX_KEYS - 1, which both callers here ensure. The state is cleared
// before any call out, so a nested Key_ReleaseAllKeys does not release the same key twice.
void CL_HandleKeyUp(int key, int time) {
    keys[key].down = 0;
    keys[key].repeats = 0;
    // A key let go after Key_ReleaseAllKeys still reports its release, with the count already at
    // 0.
    if (--key_downCount < 0)
        key_downCount = 0;
    // The presses of these keys were used up by the engine, so no receiver gets their release.
    if (key == K_CONSOLE || key == K_PRINT || (key == K_ESCAPE && Key_Held(K_SHIFT)))
        return;
    // Independent of the mask: the binding may have had the press before a catcher took the focus,
    // and a held command would otherwise never end.
    if (cls.state != CA_DISCONNECTED)
        Key_ExecuteBinding(key, 0, time);
    if ((Key_GetCatcherMask() & KEYCATCH_UI) && uivm)
        CL_UIKeyEvent(key, 0);
    else if ((Key_GetCatcherMask() & KEYCATCH_CGAME) && cgvm)
        CL_CGameKeyEvent(key, 0);
}

void CL_HandleCharEvent(int c) {
    // Being above 31, this code would pass the control test in Field_TypeCharacter and be inserted
    // as text.
    if (c == 127)
        return;
    int mask = Key_GetCatcherMask();
    if (mask & KEYCATCH_CONSOLE)
        Field_TypeCharacter(&con_field, c);
    else if (mask & KEYCATCH_UI) {
        // The flag keeps characters apart from keys of the same number: 'a' is 97 as a key and
        // 1121 as a character.
        if (uivm)
            CL_UIKeyEvent(c | K_CHAR_FLAG, 1);
    } else if (mask & KEYCATCH_MESSAGE)
        Field_TypeCharacter(&chat_field, c);
    else if (cls.state == CA_DISCONNECTED)
        Field_TypeCharacter(&con_field, c);
}
