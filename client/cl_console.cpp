// The in-game console: the ring of printed text with word wrap and time stamps, its
// layout by screen width, scrolling, the sliding panel, the notify lines, the console
// dump, and the commands that open the console and the chat line. Key handling on
// the input and chat lines is cl_keys.cpp.
//
// [SECTION] the text ring: Con_PrintText Con_UpdateLayout Con_ClearText_f
// [SECTION] scrolling and sliding
// [SECTION] commands: condump toggleconsole messagemode
// [SECTION] drawing: Con_DrawFrame
#include "client/cl_local.h"

#include "core/utils.h"
#include "filesystem/filesystem.h"

#include <stdlib.h>
#include <string.h>

// Keeps printed text as coloured character cells in one static state, con, and draws it from there
// as a panel or as short-lived notify lines. Printing breaks text into rows numbered by an
// ever-growing counter, and a row's number modulo the ring size gives its place in memory. Layout,
// printing and scrolling all end with the view clamped to rows the ring still holds. The key
// catcher mask decides whether the panel is open: commands flip its bit, Con_Slide moves the
// height towards it, and Con_DrawFrame picks what to show. Con_Start must run before sliding or
// drawing, which read the console variables without a null check; printing may come earlier.
constexpr int CON_TEXTSIZE = 65536;   // cells of the text ring
constexpr int NUM_CON_TIMES = 64;     // rows whose completion time is kept for notify lines
constexpr int CON_MAX_LINEWIDTH = 120;
// Low byte is the character, high byte the colour: 0x07 is colour 7 and 0x20 a space.
constexpr uint16_t CON_BLANK = 0x0720;   // white space
constexpr int CON_SKIPNOTIFY_LENGTH = 12;   // "[skipnotify]"

static struct {
    uint16_t text[CON_TEXTSIZE];
    int      linewidth;
    // Rows in the ring, CON_TEXTSIZE / linewidth: 840 at 78 cells, 546 at 120. It is zero until
    // the first layout, and Con_Row divides by it.
    int      totallines;
    // Number of the newest row. It keeps counting past totallines and starts again only on a clear
    // or a new layout.
    int      current;
    // Column the next character goes to; kept below linewidth, since a full row is ended at once.
    int      x;
    // Number of the bottom row in view. Equal to current while the view follows new text, smaller
    // when scrolled back.
    int      display;
    // The newest row is finished, but the next one starts only when a character or another newline
    // arrives, so a trailing newline does not cost an empty row on screen.
    int      newlinePending;
    // Indexed by row number & 63, so the mask needs a power of two. Zero means the row is not
    // shown as a notify line.
    int      times[NUM_CON_TIMES];
    int      vispage;
    // Share of the screen height the panel covers now; finalFrac is where it is heading and
    // openHeight its value when open.
    float    displayFrac;
    float    finalFrac;
    float    openHeight;
    int      vislines;
    float    xadjust;
    float    promptColor[4];
    int      lastVidWidth;
    int      notifyX, notifyY;
    int      lastVispage, lastLinewidth;
    // The cl_conColor text that color was parsed from, so it is parsed again only after a change.
    char     colorText[256];
    float    color[4];
    int      initialized;
} con;

// Static because 65536 cells of two bytes are 128 KB, a lot for a stack.
static uint16_t con_oldText[CON_TEXTSIZE];   // the ring while it is laid out again

EditField con_field;
EditField chat_field;
int       chat_playerNum = -1;
int       chat_team;
int       con_inputWidth = 78;

static ConsoleVariable *con_timestamp;
static ConsoleVariable *con_timedisplay;
static ConsoleVariable *con_date_format;
static ConsoleVariable *scr_conspeed;
static ConsoleVariable *con_notifytime;
static ConsoleVariable *con_notifyXY_enable;
static ConsoleVariable *con_notifylines;
static ConsoleVariable *con_notifyX;
static ConsoleVariable *con_notifyY;
static ConsoleVariable *con_notifykeep;

int Con_LineWidth(void) { return con.linewidth; }
int Con_TotalLines(void) { return con.totallines; }
int Con_CurrentRow(void) { return con.current; }
int Con_DisplayRow(void) { return con.display; }

// Maps a row number to its cells: with 840 rows, row 1000 is slot 160. The remainder of a negative
// number is negative in C++, so row -1 gives -1 and is lifted to 839.
static uint16_t *Con_Row(int row) {
    int r = row % con.totallines;
    if (r < 0)
        r += con.totallines;
    return con.text + r * con.linewidth;
}

static int Con_SmallWidth(void) { return cls.smallCharWidth > 0 ? cls.smallCharWidth : 8; }
// Tests the width, not the height, so that both sizes come from cls or both from the 8 by 16
// fallback.
static int Con_SmallHeight(void) { return cls.smallCharWidth > 0 ? cls.smallCharHeight : 16; }

// [SECTION] the text ring

static void Con_ClampDisplay(void) {
    // Rows that hold text, until the ring is full. With current 99 and vispage 20, filled is 100
    // and the furthest scroll back is 99 - 100 + 20 = 19, which puts row 0 at the top of the page.
    int filled = con.current < con.totallines ? con.current + 1 : con.totallines;
    if (con.vispage >= filled)
        con.display = con.current;
    else if (con.current - con.display > filled - con.vispage)
        con.display = con.current - filled + con.vispage;
    else if (con.display > con.current)
        con.display = con.current;
}

static void Con_BlankRow(int row) {
    uint16_t *cells = Con_Row(row);
    for (int i = 0; i < con.linewidth; i++)
        cells[i] = CON_BLANK;
}

// The view moves along only if it was at the newest row; a reader who has scrolled back stays put.
// The slot must be blanked because after a full turn of the ring it still holds the oldest row.
static void Con_NewRow(void) {
    if (con.display == con.current)
        con.display++;
    con.current++;
    Con_BlankRow(con.current);
    con.x = 0;
}

// Stamps the finished row before moving on. The first newline only sets the pending flag; a second
// one finds it set and makes an empty row. "a\n\nb" thus puts a on row r, leaves r + 1 blank and
// puts b on r + 2.
static void Con_EndRow(int skipNotify) {
    if (con.current >= 0)
        con.times[con.current & (NUM_CON_TIMES - 1)] = skipNotify ? 0 : cls.realtime;
    if (con.newlinePending) {
        Con_NewRow();
    } else {
        con.newlinePending = 1;
        con.x = 0;
    }
    Con_ClampDisplay();
}

static void Con_ClearText_f(void) {
    // Blanking one row is enough: counting restarts at 0, and each later row is blanked by
    // Con_NewRow before it is used.
    Con_BlankRow(0);
    con.newlinePending = 1;
    con.current = con.x = con.display = 0;
    Con_ClampDisplay();
}

void Con_ResetNotifyTimes(void) { memset(con.times, 0, sizeof(con.times)); }

void Con_ResetNotifyTimesUnlessKept(void) {
    if (!con_notifykeep || !con_notifykeep->integer)
        Con_ResetNotifyTimes();
}

void Con_UpdateLayout(void) {
    int vidWidth = cls.glconfig.vidWidth, vidHeight = cls.glconfig.vidHeight;
    if (vidWidth == con.lastVidWidth)
        return;
    con.lastVidWidth = vidWidth;
    int smallWidth = Con_SmallWidth(), smallHeight = Con_SmallHeight();
    // No video mode yet: a fixed layout of 78 cells lets text be stored before a window exists.
    if (vidWidth <= 0) {
        con.vispage = 4;
        con.linewidth = 78;
        con.totallines = CON_TEXTSIZE / con.linewidth;
        Con_ClearText_f();
        con.display = con.current;
        return;
    }
    // Tiny custom windows and large character scales leave fewer than three cells:
    // a row keeps at least one, so the ring's arithmetic never divides by zero.
    int linewidth = vidWidth / smallWidth - 2;
    if (linewidth > CON_MAX_LINEWIDTH)
        linewidth = CON_MAX_LINEWIDTH;
    if (linewidth < 1)
        linewidth = 1;
    // About half the screen height in rows, less one: 480 / 32 - 1 = 14.
    int vispage = vidHeight / (2 * smallHeight) - 1;
    if (vispage < 1)
        vispage = 1;
    if (linewidth != con.lastLinewidth || vispage != con.lastVispage) {
        con.lastLinewidth = linewidth;
        con.lastVispage = vispage;
        // On the very first layout the old sizes are zero, so the new ones stand in and the modulo
        // below has a valid divisor.
        int oldWidth = con.linewidth > 0 ? con.linewidth : linewidth;
        int oldTotal = con.totallines > 0 ? con.totallines : CON_TEXTSIZE / oldWidth;
        int oldCurrent = con.current;
        memcpy(con_oldText, con.text, sizeof(con.text));
        con.linewidth = linewidth;
        con.vispage = vispage;
        con.totallines = CON_TEXTSIZE / linewidth;
        for (int i = 0; i < CON_TEXTSIZE; i++)
            con.text[i] = CON_BLANK;
        // Keeps the newest rows that were filled and that fit the new ring: the smallest of the
        // old ring size, the rows printed and the new ring size.
        int n = oldTotal;
        if (oldCurrent + 1 < n)
            n = oldCurrent + 1;
        if (con.totallines < n)
            n = con.totallines;
        // Rows are copied cell by cell, not wrapped anew: a narrower layout cuts their ends, a
        // wider one leaves blanks behind them.
        int width = oldWidth < linewidth ? oldWidth : linewidth;
        for (int i = 0; i < n; i++) {
            // Oldest kept row first. With oldCurrent 1000, oldTotal 840 and n 546, the copy starts
            // at row 455 and ends at slot 160; the rows are then numbered 0 to 545.
            int oldRow = ((oldCurrent - (n - 1 - i)) % oldTotal + oldTotal) % oldTotal;
            memcpy(con.text + i * linewidth, con_oldText + oldRow * oldWidth, (size_t)width * sizeof(uint16_t));
        }
        con.current = n > 0 ? n - 1 : 0;
        // A column past the new width would write into the next row: the row is full.
        if (con.x >= linewidth) {
            con.x = 0;
            con.newlinePending = 1;
        }
        // The rows have new numbers, so stamps stored under the old ones no longer match them.
        Con_ResetNotifyTimesUnlessKept();
    }
    con.display = con.current;
}

static void Con_Setup(void) {
    con.initialized = 1;
    for (float &c : con.promptColor)
        c = 1.0f;
    // A width no window has. The zero a static starts with would equal a missing video mode's
    // width, the layout would return early and totallines would stay zero.
    con.lastVidWidth = -9999;
    Con_UpdateLayout();
}

void Con_PrintText(const char *text) {
    int skipNotify = 0;
    // The marker is removed before the time stamp goes in front, so it is never printed.
    if (!strncmp(text, "[skipnotify]", CON_SKIPNOTIFY_LENGTH)) {
        text += CON_SKIPNOTIFY_LENGTH;
        skipNotify = 1;
    }
    static char stamped[MAX_PRINT_MSG];
    // Stamped only at the start of a row, so a line printed in several pieces gets one stamp. The
    // null check covers text printed before Con_Start. The stamp fills nine cells, "12:34:56 ", as
    // colour codes take none.
    if (con.x == 0 && con_timestamp && con_timestamp->integer) {
        BrokenDownTime t;
        Com_LocalTime(&t);
        Com_sprintf(stamped, sizeof(stamped), "^9%02d:%02d:%02d ^7%s", t.hours, t.minutes, t.seconds, text);
        text = stamped;
    }
    if (cl_noprint && cl_noprint->integer)
        return;
    if (!con.initialized)
        Con_Setup();

    int color = 7;
    // Wrapping is decided where a word starts: inside a word longer than a row the
    // remaining length would end the row early, so such a word breaks where the row
    // ends. Colour codes do not end or start a word.
    bool wordStart = true;
    for (const unsigned char *s = (const unsigned char *)text; *s;) {
        // A caret and a following character set the colour and use no cell. "^^" prints one caret,
        // and a caret before a newline or at the end of the text prints as itself.
        if (s[0] == '^' && s[1] && s[1] != '^' && s[1] != '\n') {
            color = Y_ColorIndexForChar(s[1]);
            s += 2;
            continue;
        }
        int c = *s;
        int advance = (s[0] == '^' && s[1] == '^') ? 2 : 1;
        if (con.linewidth > 0 && wordStart) {
            int l = 0;
            while (l < con.linewidth && (signed char)s[l] > ' ')
                l++;
            // With 78 cells and x at 70, a word of 8 moves to the next row and one of 7 stays. A
            // word that fills a whole row would not fit there either, so it starts where it is.
            if (l != con.linewidth && con.x + l >= con.linewidth)
                Con_EndRow(skipNotify);
        }
        s += advance;
        wordStart = (signed char)c <= ' ';
        if (c == '\n') {
            Con_EndRow(skipNotify);
        } else if (c == '\r') {
            // Later text overwrites the same row from its start; cells it does not reach keep
            // their old characters.
            con.x = 0;
        } else {
            // The row put off by an earlier newline or a full row is started here, just before its
            // first character. Clamping follows because the new row may have taken the slot of the
            // oldest one in view.
            if (con.newlinePending) {
                Con_NewRow();
                Con_ClampDisplay();
                con.newlinePending = 0;
            }
            Con_Row(con.current)[con.x] = (uint16_t)(((color & 63) << 8) | c);
            con.x++;
            if (con.x >= con.linewidth)
                Con_EndRow(skipNotify);
        }
    }
    if (con.current >= 0) {
        // The row still being written is stamped too, so text without a newline shows as a notify
        // line at once.
        if (!skipNotify)
            con.times[con.current & (NUM_CON_TIMES - 1)] = cls.realtime;
        else
            con.times[(con.current - 1) & (NUM_CON_TIMES - 1)] = 0;
    }
}

// [SECTION] scrolling and sliding

void Con_ScrollBack(int lines) {
    con.display -= lines ? lines : con.vispage - 2;
    Con_ClampDisplay();
}

void Con_ScrollForward(int lines) {
    con.display += lines ? lines : con.vispage - 2;
    Con_ClampDisplay();
}

void Con_ScrollToOldest(void) {
    // Deliberately too far back; the clamp brings it to the oldest page that exists.
    con.display = con.current - con.totallines;
    Con_ClampDisplay();
}

void Con_ScrollToNewest(void) {
    con.display = con.current;
    Con_ClampDisplay();
}

void Con_SetOpenHeight(float fraction) { con.openHeight = fraction; }

void Con_Slide(void) {
    con.finalFrac = (Key_GetCatcherMask() & KEYCATCH_CONSOLE) ? con.openHeight : 0.0f;
    // Speed is in screen heights per second: at 3, a 16 ms frame moves 0.048 and a full screen
    // takes a third of a second.
    float step = (float)cls.realFrametime * scr_conspeed->value * 0.001f;
    if (con.displayFrac > con.finalFrac) {
        con.displayFrac -= step;
        // Landing exactly on the target matters, as Con_DrawFrame compares the height with 0.0 to
        // tell whether the panel is closed.
        if (con.displayFrac < con.finalFrac)
            con.displayFrac = con.finalFrac;
    } else if (con.displayFrac < con.finalFrac) {
        con.displayFrac += step;
        if (con.displayFrac > con.finalFrac)
            con.displayFrac = con.finalFrac;
    }
}

void Con_HideConsole(void) {
    if (!com_cl_running || !com_cl_running->integer)
        return;
    Field_Clear(&con_field);
    Con_ResetNotifyTimesUnlessKept();
    Key_SetCatcherMask(Key_GetCatcherMask() & ~KEYCATCH_CONSOLE);
    // Both heights are zeroed, so the panel vanishes at once instead of sliding shut.
    con.displayFrac = con.finalFrac = 0.0f;
}

// [SECTION] commands

static void Con_Dump_f(void) {
    if (Cmd_ArgumentCount() != 2) {
        Com_Print("usage: condump <filename>\n");
        return;
    }
    char name[MAX_OSPATH + 4];
    Y_strncpyz(name, Cmd_Argument(1), 260);
    Y_DefaultExtension(name, sizeof(name), ".txt");
    const char *extension = nullptr;
    if (!FS_AllowedExtension(name, false, &extension)) {
        Com_Print("%s: Invalid filename extension '%s'.\n", "Con_Dump_f", extension ? extension : "");
        return;
    }
    // Taken before the file is open, so a failed allocation leaves no handle behind.
    char *line = (char *)Hunk_AllocateTempMemory(con.linewidth + 3);
    FileHandle f = FS_FOpenFileWrite(name);
    if (!f) {
        Hunk_FreeTempMemory(line);
        Com_Print("ERROR: couldn't open %s.\n", name);
        return;
    }
    Com_Print("Dumped console text to %s.\n", name);
    // Until the ring is full, rows 0 to current are written. Afterwards the slot after the newest
    // row holds the oldest: with current 1000 and 840 rows, row 1001 maps to slot 161, the same as
    // row 161.
    int first = 0, count = con.current + 1;
    if (con.current >= con.totallines) {
        first = con.current + 1;
        count = con.totallines;
    }
    for (int i = 0; i < count; i++) {
        const uint16_t *cells = Con_Row(first + i);
        int n = 0;
        for (int x = 0; x < con.linewidth; x++)
            line[n++] = (char)(cells[x] & 0xff);
        // Drops the blanks that pad a row, so an empty row becomes just a line ending. Colours are
        // not written.
        while (n > 0 && line[n - 1] == ' ')
            n--;
        line[n++] = '\r';
        line[n++] = '\n';
        FS_Write(line, n, f);
    }
    FS_CloseFile(f);
    Hunk_FreeTempMemory(line);
}

static void Con_CompleteDump(const char *args, int argNum) {
    if (argNum == 2)
        Field_CompleteFilename("", "txt", false, 0);
}

void Con_Toggle_f(void) {
    // With no connection and nothing else catching keys the console fills the screen, so closing
    // it is refused.
    if (cls.state == CA_DISCONNECTED && Key_GetCatcherMask() == KEYCATCH_CONSOLE)
        return;
    Field_Clear(&con_field);
    // Nine cells are set aside for a clock and its space, 78 becoming 69.
    con_field.widthInChars = con_inputWidth - (con_timedisplay->integer ? 9 : 0);
    if (con_field.widthInChars < 1)
        con_field.widthInChars = 1;
    Con_ResetNotifyTimesUnlessKept();
    Key_SetCatcherMask(Key_GetCatcherMask() ^ KEYCATCH_CONSOLE);
}

static void Con_OpenChat(int target, int team, int width) {
    chat_playerNum = target;
    chat_team = team;
    Field_Clear(&chat_field);
    chat_field.widthInChars = width;
    // The bit is flipped, not set: a chat command given while the line is open closes it.
    Key_SetCatcherMask(Key_GetCatcherMask() ^ KEYCATCH_MESSAGE);
}

static void Con_Chat_f(void) { Con_OpenChat(-1, 0, 30); }
// Five characters fewer than plain chat, because the longer prompt pushes the field from 80 to
// 160.
static void Con_TeamChat_f(void) { Con_OpenChat(-1, 1, 25); }

// Without a cgame module nobody is under the crosshair: the answer is -1.
static void Con_ChatTo(int clientNum) {
    chat_playerNum = -1;
    // Outside 0 to 63 no line opens, and the target stays at -1, the value the two general chats
    // use for no single player.
    if (clientNum < 0 || clientNum >= 64)
        return;
    Con_OpenChat(clientNum, 0, 30);
}
static void Con_ChatCrosshairPlayer_f(void) { Con_ChatTo(CL_CGameCrosshairPlayer()); }
static void Con_ChatLastAttacker_f(void) { Con_ChatTo(CL_CGameLastAttacker()); }

struct ConsoleCommandEntry {
    const char     *name;
    CommandFunction function;
};
// Con_Start and Con_Stop both walk this table, so a command added here is also removed.
static const ConsoleCommandEntry con_commands[] = {
    {"clear", Con_ClearText_f},
    {"condump", Con_Dump_f},
    {"toggleconsole", Con_Toggle_f},
    {"messagemode", Con_Chat_f},
    {"messagemode2", Con_TeamChat_f},
    {"messagemode3", Con_ChatCrosshairPlayer_f},
    {"messagemode4", Con_ChatLastAttacker_f},
};

void Con_Start(void) {
    const uint32_t AN = CVAR_ARCHIVE | CVAR_ARCHIVE_ND;
    con_timestamp = Cvar_Get("con_timestamp", "1", AN);
    con_timedisplay = Cvar_Get("con_timedisplay", "2", AN);
    con_date_format = Cvar_Get("con_date_format", "0", AN);
    scr_conspeed = Cvar_Get("scr_conspeed", "3", 0);
    con_notifytime = Cvar_Get("con_notifytime", "3", 0);
    con_notifyXY_enable = Cvar_Get("con_notifyXY_enable", "0", AN);
    con_notifylines = Cvar_Get("con_notifylines", "3", AN);
    con_notifyX = Cvar_Get("con_notifyX", "48", AN);
    con_notifyY = Cvar_Get("con_notifyY", "0", AN);
    con_notifykeep = Cvar_Get("con_notifykeep", "0", AN);
    for (const ConsoleCommandEntry &c : con_commands)
        Cmd_AddCommand(c.name, c.function);
    Cmd_SetCompletion("condump", Con_CompleteDump);
    Field_Clear(&con_field);
    con_field.widthInChars = con_inputWidth;
}

void Con_Stop(void) {
    for (const ConsoleCommandEntry &c : con_commands)
        Cmd_RemoveCommand(c.name);
}

// [SECTION] drawing

static void Con_DrawChars(int x, int y, const char *text, const float *color) {
    re.SetDrawColor(color);
    for (int i = 0; text[i]; i++)
        SCR_DrawSmallChar(x + i * Con_SmallWidth(), y, (unsigned char)text[i]);
}

static void Con_UpdatePanelColor(void) {
    if (!strcmp(con.colorText, cl_conColor->string))
        return;
    Y_strncpyz(con.colorText, cl_conColor->string, sizeof(con.colorText));
    char copy[256];
    Y_strncpyz(copy, cl_conColor->string, sizeof(copy));
    char *fields[4] = {};
    int n = Y_SplitString(copy, fields, 4, ' ');
    // Values run from 0 to 255: "0 0 128 192" gives about 0, 0, 0.5 and 0.75. A missing field
    // counts as 0, so without a fourth number the panel is fully transparent.
    for (int i = 0; i < 4; i++)
        con.color[i] = Y_ClampFloat(0.0f, 1.0f, i < n && fields[i] ? (float)atof(fields[i]) / 255.0f : 0.0f);
}

// Draws one row's cells from column 'from' at pixel x0 + (column + 1 + shift) * w.
static void Con_DrawRow(const uint16_t *cells, int from, int shift, float x0, int y, int *currentColor) {
    int w = Con_SmallWidth();
    for (int x = from; x < con.linewidth; x++) {
        uint16_t cell = cells[x];
        if ((cell & 0xff) == ' ')
            continue;
        int color = (cell >> 8) & 63;
        if (color != *currentColor) {
            *currentColor = color;
            re.SetDrawColor(cl_colorTable[color]);
        }
        SCR_DrawSmallChar((int)(x0 + (float)((x + 1 + shift) * w)), y, cell & 0xff);
    }
}

static void Con_DrawConsole(float fraction) {
    int vidWidth = cls.glconfig.vidWidth, vidHeight = cls.glconfig.vidHeight;
    int w = Con_SmallWidth(), h = Con_SmallHeight();
    int lines = (int)((float)vidHeight * fraction);
    if (lines <= 0)
        return;
    if (re.QueueBloomFinish)
        re.QueueBloomFinish();
    if (lines > vidHeight)
        lines = vidHeight;

    con.xadjust = 0;
    float px = 0, py = 0, pw = 640, ph = fraction * 480.0f;
    SCR_AdjustFrom640(&px, &py, &pw, &ph);
    if (ph >= 1.0f) {
        if (cl_conColor->string[0]) {
            Con_UpdatePanelColor();
            re.SetDrawColor(con.color);
            re.DrawShaderRect(px, py, pw, ph, 0, 0, 1, 1, cls.whiteShader);
        } else {
            re.SetDrawColor(nullptr);
            re.DrawShaderRect(px, py, pw, ph, 0, 0, 1, 1, cls.consoleShader);
        }
    }
    const float *cyan = cl_colorTable[5];
    re.SetDrawColor(cyan);
    re.DrawShaderRect(0, (float)(lines - 2), (float)vidWidth, 2, 0, 0, 0, 0, cls.whiteShader);

    const char *version = ENGINE_VERSION;
    // The text starts 14 cells from the right edge, so anything past the fourteenth character
    // falls off the screen.
    for (int i = 0; version[i]; i++)
        SCR_DrawSmallChar(vidWidth - (14 - i) * w, lines - h - w / 3, (unsigned char)version[i]);

    // con_timedisplay is a bit mask: 2 draws time and date above the version, 1 a clock before the
    // input line, 3 both.
    if (con_timedisplay->integer & 2) {
        BrokenDownTime t;
        Com_LocalTime(&t);
        char text[64];
        // The stored year counts from 1900 and the month from 0.
        int year = t.year + 1900, month = t.month + 1;
        if (con_date_format->integer == 1)
            Com_sprintf(text, sizeof(text), "%02d:%02d:%02d %04d/%02d/%02d", t.hours, t.minutes, t.seconds, year, month,
                        t.dayOfMonth);
        else if (con_date_format->integer == 2)
            Com_sprintf(text, sizeof(text), "%02d:%02d:%02d %02d/%02d/%04d", t.hours, t.minutes, t.seconds, month,
                        t.dayOfMonth, year);
        else
            Com_sprintf(text, sizeof(text), "%02d:%02d:%02d %02d/%02d/%04d", t.hours, t.minutes, t.seconds,
                        t.dayOfMonth, month, year);
        Con_DrawChars(vidWidth - (2 + (int)strlen(text)) * w, lines - 2 * h - w / 3, text, cyan);
    }

    con.vislines = lines;
    int rows = lines / w - 1;
    int y = lines - 3 * h;
    int row = con.display;
    // While scrolled back, a line of carets takes the place of the bottom row in view, so the text
    // starts one row older.
    if (con.display != con.current) {
        re.SetDrawColor(cyan);
        for (int x = 0; x < con.linewidth; x += 4)
            SCR_DrawSmallChar((int)((float)((x + 1) * w) + con.xadjust), y, '^');
        y -= h;
        row--;
    }
    int color = 7;
    re.SetDrawColor(cl_colorTable[7]);
    for (int walked = 0; walked < rows && row >= 0; walked++, row--, y -= h) {
        // This row's slot has been reused, and Con_Row would return newer text under the old
        // number. The row is left empty while y still moves up.
        if (con.current - row >= con.totallines)
            continue;
        Con_DrawRow(Con_Row(row), 0, 0, con.xadjust, y, &color);
    }

    // Connected and sliding shut, the panel no longer takes keys, so it shows no input line.
    if (cls.state == CA_DISCONNECTED || (Key_GetCatcherMask() & KEYCATCH_CONSOLE)) {
        int inputY = con.vislines - 2 * h;
        int promptColumn = 1, fieldColumn = 2;
        if (con_timedisplay->integer & 1) {
            BrokenDownTime t;
            Com_LocalTime(&t);
            char clock[16];
            Com_sprintf(clock, sizeof(clock), "%02d:%02d:%02d", t.hours, t.minutes, t.seconds);
            Con_DrawChars(w, inputY, clock, cyan);
            // The clock covers columns 1 to 8 and column 9 stays blank.
            promptColumn = 10;
            fieldColumn = 11;
        }
        re.SetDrawColor(con.promptColor);
        SCR_DrawSmallChar((int)(con.xadjust + (float)(promptColumn * w)), inputY, ']');
        Field_DrawSmall(&con_field, (int)(con.xadjust + (float)(fieldColumn * w)), inputY, 1, 1);
    }
    re.SetDrawColor(nullptr);
}

static void Con_DrawNotify(void) {
    int vidWidth = cls.glconfig.vidWidth, vidHeight = cls.glconfig.vidHeight;
    int h = Con_SmallHeight();
    if (con_notifyXY_enable->integer) {
        // The position is given on a 640 by 480 screen: 48 becomes 96 pixels at a width of 1280.
        con.notifyX = (int)((float)vidWidth * con_notifyX->value / 640.0f);
        con.notifyY = (int)((float)vidHeight * con_notifyY->value / 480.0f);
    } else {
        con.notifyX = con.notifyY = 0;
    }
    int catchers = Key_GetCatcherMask() & (KEYCATCH_UI | KEYCATCH_CGAME);
    // Leaves out the time stamp. The shift of -9 in Con_DrawRow moves column 9 to where column 0
    // would be.
    int stamps = con_timestamp->integer ? 9 : 0;
    int v = 0, color = 7;
    re.SetDrawColor(cl_colorTable[7]);
    // Oldest first, ending with the newest row: with current 100 and 3 lines, rows 98 to 100.
    for (int row = con.current - con_notifylines->integer + 1; row <= con.current; row++) {
        if (row < 0)
            continue;
        int time = con.times[row & (NUM_CON_TIMES - 1)];
        // At the default of 3, a row disappears once its stamp is more than 3000 ms old.
        if (time == 0 || cls.realtime - time > (int)(con_notifytime->value * 1000.0f))
            continue;
        if (catchers && cl.snapPs.pm_type != 5)
            continue;
        Con_DrawRow(Con_Row(row), stamps, -stamps, con.xadjust + (float)con.notifyX, con.notifyY + v, &color);
        // Advanced only for rows that were drawn, so skipped ones leave no gap.
        v += h;
    }
    re.SetDrawColor(nullptr);

    if (!catchers && (Key_GetCatcherMask() & KEYCATCH_MESSAGE)) {
        int y = con.notifyY + (vidHeight > 0 ? (int)((float)v * 480.0f / (float)vidHeight) : 0);
        if (chat_team) {
            SCR_DrawBigString(8, y, "say_team:", 1.0f, 0);
            Field_DrawBig(&chat_field, 160, y, 1, 1);
        } else {
            SCR_DrawBigString(8, y, "say:", 1.0f, 0);
            Field_DrawBig(&chat_field, 80, y, 1, 1);
        }
    }
}

void Con_DrawFrame(void) {
    // Comes before any drawing, so a changed window width is laid out before rows are read.
    Con_UpdateLayout();
    int mask = Key_GetCatcherMask();
    // Disconnected with neither UI nor cgame catching keys, the console is the whole screen
    // whatever the slide height. Otherwise a panel that is even partly open replaces the notify
    // lines, which need an active game.
    if (cls.state == CA_DISCONNECTED && !(mask & (KEYCATCH_UI | KEYCATCH_CGAME)))
        Con_DrawConsole(1.0f);
    else if (con.displayFrac != 0.0f)
        Con_DrawConsole(con.displayFrac);
    else if (cls.state == CA_ACTIVE)
        Con_DrawNotify();
}
