// The system console window: the engine's printed text, a typed command line with
// history and completion, a status line, and the fatal-error display. Text is
// converted at once and written to the edit control in batches by a timer.
#include "core/sys_shared.h"
#include "platform/windows/sys_local.h"

#include <commctrl.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <string.h>

#include "core/core.h"

namespace {

// Control ids and timer ids. Button clicks arrive as WM_COMMAND with ID_COPY or ID_CLEAR in the
// low word, and WM_TIMER carries the timer id in wParam.
enum {
    ID_COPY = 1,
    ID_CLEAR = 3,
    ID_ERROR_BOX = 10,
    ID_BUFFER = 100,
    ID_INPUT = 101,

    TIMER_BLINK = 4,
    TIMER_FLUSH = 7,

    BUFFER_LIMIT = 0x10000,
    INPUT_LIMIT = 512,
    PENDING_SIZE = 8192,
    // Leaves room for the terminator that is copied along with the text: 8190 characters put it at
    // index 8190, inside the 8192-byte array.
    PENDING_MAX = 8190,  // characters gathered before they must be written
    CLIENT_WIDTH = 600,
    CLIENT_HEIGHT = 434,
    MIN_WIDTH = 277,
    MIN_HEIGHT = 148,
};

// COLORREF holds blue in the high byte and red in the low one, so 0xFFFF00 is cyan and 0x0000F0 is
// red.
constexpr COLORREF BUFFER_BACK = 0x100000;
constexpr COLORREF BUFFER_TEXT = 0xFFFF00;
constexpr COLORREF ERROR_BACK = 0x808090;
constexpr COLORREF ERROR_BLINK_TEXT = 0x00FFFF;
constexpr COLORREF ERROR_TEXT = 0x0000F0;

// All state of the one console window. Printed text goes from the converter into pending, and from
// there into the buffer control; typed text goes from the input control through field into the
// command queue. The whole struct is zeroed when the child controls can't be made and when the
// window is destroyed, so the entry points test window, or the control they need, before doing
// anything.
struct WinConsole {
    HWND window, buffer, input, status, errorBox, copyButton, clearButton;
    // The controls' own window procedures, to which the replacement procedures pass on what they
    // don't handle.
    WNDPROC inputProc, statusProc, bufferProc;
    HFONT textFont, statusFont;
    HBRUSH bufferBrush, errorBrush;
    // The text limit as read back from the edit control, not just the value asked for.
    int bufferLimit;
    int bufferLength;  // 0: unknown, read again
    char pending[PENDING_SIZE];
    int pendingLength;
    // Carried from one Sys_ConsoleEditText call to the next; clearing the console resets it along
    // with the text.
    bool pendingBreak;
    bool flushTimer;
    bool blink;
    EditField field;
};

WinConsole con;

// Height the layout reserves at the bottom: 22 without a status bar, otherwise the bar's client
// height plus one.
int StatusHeight(void) {
    if (!con.status)
        return 22;
    RECT r;
    GetClientRect(con.status, &r);
    return r.bottom - r.top + 1;
}

void FlushToEdit(const char *text, int length) {
    if (con.bufferLength + length >= con.bufferLimit) {
        int lines = (int)SendMessageA(con.buffer, EM_GETLINECOUNT, 0, 0);
        if (lines < 4) {
            SetWindowTextA(con.buffer, "");
        } else {
            // Trim by halves: the older half goes at once.
            LRESULT first = SendMessageA(con.buffer, EM_LINEINDEX, (WPARAM)(lines / 2), 0);
            SendMessageA(con.buffer, EM_SETSEL, 0, first);
            SendMessageA(con.buffer, EM_REPLACESEL, FALSE, (LPARAM) "");
        }
        // The cut changed the length by an amount not tracked here; zero makes the next step ask
        // the control.
        con.bufferLength = 0;
    }
    if (con.bufferLength == 0)
        con.bufferLength = GetWindowTextLengthA(con.buffer);
    // The user may have selected text or moved the caret. EM_REPLACESEL overwrites the selection,
    // so an empty selection has to sit at the very end for the text to be appended.
    DWORD start = 0, end = 0;
    SendMessageA(con.buffer, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
    if ((int)start != con.bufferLength || (int)end != con.bufferLength)
        SendMessageA(con.buffer, EM_SETSEL, (WPARAM)con.bufferLength, (LPARAM)con.bufferLength);
    SendMessageA(con.buffer, EM_SCROLLCARET, 0, 0);
    SendMessageA(con.buffer, EM_REPLACESEL, FALSE, (LPARAM)text);
    con.bufferLength += length;
}

// Writes the gathered text as one piece and leaves pending empty but terminated.
void FlushPending(void) {
    if (con.pendingLength) {
        FlushToEdit(con.pending, con.pendingLength);
        con.pendingLength = 0;
        con.pending[0] = '\0';
    }
}

// Starts the timer unless it is already running. With no callback given, its ticks reach
// Sys_ConsoleBufferProc as WM_TIMER. The interval is 25 ms at console level 1 and 100 ms
// otherwise; a level change counts only at the next start, after an idle tick has stopped the
// timer.
void StartFlushTimer(void) {
    if (con.flushTimer)
        return;
    SetTimer(con.buffer, TIMER_FLUSH, Sys_ConsoleLevel() == 1 ? 25 : 100, nullptr);
    con.flushTimer = true;
}

// Drops the gathered text as well as the shown text, or lines printed before the clear would
// reappear at the next tick. A running timer is left alone and ends itself when it finds nothing
// pending.
void ClearConsole(void) {
    SetWindowTextA(con.buffer, "");
    InvalidateRect(con.buffer, nullptr, TRUE);
    con.pendingBreak = false;
    con.bufferLength = 0;
    con.pendingLength = 0;
    con.pending[0] = '\0';
}

// Sends one message per step because EM_SCROLL moves a single page at a time. An amount of 3
// without pages gives three line scrolls of -1, towards older text.
void ScrollBuffer(int amount, bool pages) {
    int direction = amount > 0 ? -1 : 1;  // positive: up
    int count = amount > 0 ? amount : -amount;
    for (int i = 0; i < count; i++) {
        if (pages)
            SendMessageA(con.buffer, EM_SCROLL, direction < 0 ? SB_PAGEUP : SB_PAGEDOWN, 0);
        else
            SendMessageA(con.buffer, EM_LINESCROLL, 0, direction);
    }
}

// The high bit means the key is down; the mask drops the low toggle bit.
bool ControlHeld(void) { return (GetKeyState(VK_LCONTROL) | GetKeyState(VK_RCONTROL) | GetKeyState(VK_CONTROL)) & 0x8000; }

// The input line into the edit field, the caret as its cursor.
void TakeInputLine(void) {
    GetWindowTextA(con.input, con.field.buffer, MAX_EDIT_LINE);
    DWORD start = 0, end = 0;
    SendMessageA(con.input, EM_GETSEL, (WPARAM)&start, (LPARAM)&end);
    // The cursor is the end of the selection, held to the length of the copied text so that it
    // can't point past the terminator.
    con.field.cursor = (int)strlen(con.field.buffer);
    if ((int)end < con.field.cursor)
        con.field.cursor = (int)end;
}

// The reverse of TakeInputLine. The caret is set after the text because SetWindowTextA moves it to
// the start.
void ShowField(void) {
    SetWindowTextA(con.input, con.field.buffer);
    SendMessageA(con.input, EM_SETSEL, (WPARAM)con.field.cursor, (LPARAM)con.field.cursor);
}

void QueueQuit(void) { Sys_QueueConsoleCommand("quit"); }

void ClearField(void) {
    con.field.buffer[0] = '\0';
    con.field.cursor = 0;
    con.field.scroll = 0;
}

// Runs in front of the input line's edit procedure. Keys handled here return 0 so that the edit
// control never sees them; the rest goes on to con.inputProc.
LRESULT CALLBACK Sys_ConsoleInputProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_KILLFOCUS:
        // wParam is the window gaining the focus. A click in the text area would take it, so it is
        // pulled back and typing can go on.
        if ((HWND)wParam == con.buffer) {
            SetFocus(hwnd);
            return 0;
        }
        break;
    case WM_KEYDOWN:
        switch (wParam) {
        case VK_PRIOR:
            // One line per key press, or one page with Ctrl held.
            ScrollBuffer(1, ControlHeld());
            return 0;
        case VK_NEXT:
            ScrollBuffer(-1, ControlHeld());
            return 0;
        case VK_UP:
        case VK_DOWN:
            TakeInputLine();
            // The direction is -1 for Up and 1 for Down; Enter calls the same hook with 0. The
            // field is loaded before the call and shown after it, since the hook works on the
            // field and not on the control.
            com_hooks.fieldHistory(&con.field, wParam == VK_UP ? -1 : 1);
            ShowField();
            return 0;
        }
        break;
    case WM_CHAR:
        if (wParam == 0x0C) {  // Ctrl+L
            ClearConsole();
            return 0;
        }
        if (wParam == '\r') {
            TakeInputLine();
            com_hooks.fieldHistory(&con.field, 0);
            char line[MAX_EDIT_LINE];
            // The line is copied out because the field is cleared before the line is queued.
            Y_strncpyz(line, con.field.buffer, sizeof(line));
            SetWindowTextA(con.input, "");
            ClearField();
            Sys_QueueTypedLine(line);  // echoes "]line"
            return 0;
        }
        if (wParam == '\t') {
            TakeInputLine();
            com_hooks.fieldComplete(&con.field);
            ShowField();
            return 0;
        }
        // Character codes that don't fit in one byte are swallowed.
        if (wParam >= 256)
            return 0;
        break;
    case WM_CONTEXTMENU:
        return 0;
    case WM_MOUSEWHEEL: {
        // The wheel delta is signed, hence the cast: 240 gives 2 steps up, -120 gives 1 step down,
        // and 60 divides to 0 and scrolls nothing. Wheel messages go to the focused window, which
        // is why the input line scrolls the text area.
        int n = (short)HIWORD(wParam) / WHEEL_DELTA;
        if (n)
            ScrollBuffer(n, (LOWORD(wParam) & MK_CONTROL) != 0);
        return 0;
    }
    }
    return CallWindowProcA(con.inputProc, hwnd, msg, wParam, lParam);
}

// Copies what the edit control holds; text still waiting in pending is not included. The clipboard
// must be open and emptied before data is set, and is closed again even when the allocation fails.
void CopyBufferToClipboard(void) {
    int length = GetWindowTextLengthA(con.buffer);
    if (!OpenClipboard(con.window))
        return;
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (SIZE_T)length + 1);
    if (block) {
        char *p = (char *)GlobalLock(block);
        if (p) {
            GetWindowTextA(con.buffer, p, length + 1);
            GlobalUnlock(block);
            // Once this succeeds the system owns the block, so it is freed here only on failure.
            if (!SetClipboardData(CF_TEXT, block))
                GlobalFree(block);
        } else {
            GlobalFree(block);
        }
    }
    CloseClipboard();
}

// The copy and clear buttons are children of the status bar, so their clicks arrive here and not
// in Sys_ConsoleWndProc. After a click the focus goes back to the input line, which no longer
// exists once a fatal error is shown.
LRESULT CALLBACK Sys_ConsoleStatusProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    if (msg == WM_COMMAND && HIWORD(wParam) == BN_CLICKED) {
        if (LOWORD(wParam) == ID_COPY)
            CopyBufferToClipboard();
        else if (LOWORD(wParam) == ID_CLEAR)
            ClearConsole();
        if (con.input)
            SetFocus(con.input);
        return 0;
    }
    LRESULT result = CallWindowProcA(con.statusProc, hwnd, msg, wParam, lParam);
    if ((msg == WM_LBUTTONUP || msg == WM_LBUTTONDBLCLK) && con.input)
        SetFocus(con.input);
    return result;
}

// Each flush tick writes the gathered text; a tick that finds none stops the timer, and the next
// append starts it again. Other timers are passed on, as the edit control may use its own.
LRESULT CALLBACK Sys_ConsoleBufferProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_TIMER:
        if (wParam == TIMER_FLUSH) {
            if (con.pendingLength) {
                FlushPending();
            } else {
                KillTimer(hwnd, TIMER_FLUSH);
                con.flushTimer = false;
            }
            return 0;
        }
        break;
    case WM_CONTEXTMENU:
        return 0;
    }
    return CallWindowProcA(con.bufferProc, hwnd, msg, wParam, lParam);
}

// Places the children after a resize. For a client height of 434 and a status height of 22, the
// text area runs from 2 to 382 and the input line from 394 to 410. With the error box up, the text
// area starts at 31 to leave room for it, and there is no input line. The offsets must agree with
// those in Sys_CreateConsole and Sys_WindowConsoleError.
void LayOut(void) {
    RECT r;
    GetClientRect(con.window, &r);
    int width = r.right - r.left, height = r.bottom - r.top;
    int status = StatusHeight();
    if (con.errorBox) {
        MoveWindow(con.buffer, 1, 31, width - 2, height - status - 32, TRUE);
        MoveWindow(con.errorBox, 1, 2, width - 2, 27, TRUE);
    } else {
        MoveWindow(con.buffer, 1, 2, width - 2, height + 8 - status - 32, TRUE);
    }
    if (con.input)
        MoveWindow(con.input, 1, r.bottom - status - 18, width - 2, 16, TRUE);
    if (con.status)
        MoveWindow(con.status, 1, r.bottom, width - 2, 26, TRUE);
}

LRESULT CALLBACK Sys_ConsoleWndProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    switch (msg) {
    case WM_CREATE:
        // WM_CREATE is sent from within CreateWindowExA, while con.window is still null.
        con.bufferBrush = CreateSolidBrush(BUFFER_BACK);
        return 0;
    case WM_SIZE:
        // There is nothing to lay out until the children exist.
        if (con.buffer)
            LayOut();
        return 0;
    case WM_ACTIVATE:
        // Keeps the cvar in step with the window when the user minimizes or restores it: 1 becomes
        // 2 and 2 becomes 1, the same levels Sys_WindowConsoleShow takes. Any other value is left
        // as it is.
        if (!com_dedicatedMode && com_viewlog) {
            bool minimized = HIWORD(wParam) != 0;
            if (com_viewlog->integer == 1 && minimized)
                Cvar_Set("viewlog", "2");
            else if (com_viewlog->integer == 2 && !minimized)
                Cvar_Set("viewlog", "1");
        }
        break;
    case WM_SETFOCUS:
        if (con.input)
            SetFocus(con.input);
        return 0;
    // A dedicated server quits through the command queue. Otherwise the message loop is ended if
    // Sys_ConsoleQuitOnClose says so, or the window is only hidden and viewlog set to 0. Returning
    // 0 keeps DefWindowProcA from destroying the window, so it can be shown again.
    case WM_CLOSE:
        // After a fatal error nothing reads queued input: closing must end it.
        if (con.errorBox)
            PostQuitMessage(0);
        else if (com_dedicatedMode && !com_errorEntered)
            QueueQuit();
        else if (Sys_ConsoleQuitOnClose())
            PostQuitMessage(0);
        else {
            Sys_ShowConsole(0, false);
            Cvar_Set("viewlog", "0");
        }
        return 0;
    case WM_CONTEXTMENU:
        return 0;
    case WM_QUERYENDSESSION:
        if (com_dedicatedMode && !com_errorEntered && !con.errorBox)
            QueueQuit();
        else
            PostQuitMessage(0);
        // Tells Windows that the session may end.
        return 1;
    case WM_SYSCOMMAND: {
        // The system uses the low four bits of wParam itself, so they are masked off before the
        // comparison; the two literal values are compared with the unmasked wParam.
        WPARAM command = wParam & 0xFFF0;
        if (command == SC_KEYMENU || wParam == 0xF093 || wParam == 0xF063)
            return 0;
        break;
    }
    case WM_TIMER:
        if (wParam == TIMER_BLINK && con.errorBox) {
            con.blink = !con.blink;
            InvalidateRect(con.errorBox, nullptr, TRUE);
            return 0;
        }
        break;
    // A read-only edit control asks for its colours with this message, as static controls do, so
    // the text area and the error box are both served here. The returned brushes are kept in con
    // because they are used for every repaint.
    case WM_CTLCOLORSTATIC:
        if ((HWND)lParam == con.buffer) {
            SetBkColor((HDC)wParam, BUFFER_BACK);
            SetTextColor((HDC)wParam, BUFFER_TEXT);
            return (LRESULT)con.bufferBrush;
        }
        if (con.errorBox && (HWND)lParam == con.errorBox) {
            SetBkColor((HDC)wParam, ERROR_BACK);
            SetTextColor((HDC)wParam, con.blink ? ERROR_BLINK_TEXT : ERROR_TEXT);
            return (LRESULT)con.errorBrush;
        }
        break;
    // Holds the window to its minimum size by moving the edge being dragged and leaving the
    // opposite one in place. Dragging the left edge to 300 with the right at 500 gives a width of
    // 200, so left becomes 223. TRUE reports that the rectangle was handled.
    case WM_SIZING: {
        RECT *r = (RECT *)lParam;
        if (r->right - r->left < MIN_WIDTH) {
            if (wParam == WMSZ_LEFT || wParam == WMSZ_TOPLEFT || wParam == WMSZ_BOTTOMLEFT)
                r->left = r->right - MIN_WIDTH;
            else
                r->right = r->left + MIN_WIDTH;
        }
        if (r->bottom - r->top < MIN_HEIGHT) {
            if (wParam == WMSZ_TOP || wParam == WMSZ_TOPLEFT || wParam == WMSZ_TOPRIGHT)
                r->top = r->bottom - MIN_HEIGHT;
            else
                r->bottom = r->top + MIN_HEIGHT;
        }
        return TRUE;
    }
    }
    return DefWindowProcA(hwnd, msg, wParam, lParam);
}

// Makes a visible child of whatever con.window holds at the time, which the caller may swap for
// another parent. For a child window the menu argument carries the control id. Returns null on
// failure.
HWND Child(const char *className, DWORD style, int x, int y, int w, int h, int id, HFONT font) {
    HWND child = CreateWindowExA(0, className, "", WS_CHILD | WS_VISIBLE | style, x, y, w, h, con.window,
                                 (HMENU)(intptr_t)id, sysInstance, nullptr);
    if (child && font)
        SendMessageA(child, WM_SETFONT, (WPARAM)font, 0);
    return child;
}

// Returns the procedure that was replaced, which the new one has to call; a missing control gives
// null.
WNDPROC Subclass(HWND child, WNDPROC proc) {
    return child ? (WNDPROC)SetWindowLongPtrA(child, GWLP_WNDPROC, (LONG_PTR)proc) : nullptr;
}

// The monitor holding the point, or the desktop.
RECT CentreArea(int x, int y, bool positionGiven) {
    POINT p = {x, y};
    if (!positionGiven)
        GetCursorPos(&p);
    RECT area = {0, 0, 0, 0};
    MONITORINFO info;
    // GetMonitorInfoA fails unless the size is filled in first.
    info.cbSize = sizeof(info);
    HMONITOR monitor = MonitorFromPoint(p, MONITOR_DEFAULTTONEAREST);
    if (monitor && GetMonitorInfoA(monitor, &info)) {
        area = info.rcMonitor;
    } else {
        // Without monitor data the area is the primary screen, starting at 0,0.
        HDC dc = GetDC(nullptr);
        area.right = GetDeviceCaps(dc, HORZRES);
        area.bottom = GetDeviceCaps(dc, VERTRES);
        ReleaseDC(nullptr, dc);
    }
    return area;
}

}  // namespace

// Null before creation, after a failed one and after Sys_DestroyConsole.
HWND Sys_ConsoleWindow(void) { return con.window; }

// Builds the window in a fixed order: class, window, fonts, children, then the replacement
// procedures, and only then limits and text. Any early return leaves con.window null, which turns
// the other console calls into no-ops.
void Sys_CreateConsole(const char *title, int x, int y, bool positionGiven) {
    // Text also goes to stdout when one was inherited; line ends are already "\n".
    _setmode(_fileno(stdout), _O_BINARY);
    Sys_ResetConsole();

    WNDCLASSA wc = {};
    wc.lpfnWndProc = Sys_ConsoleWndProc;
    wc.hInstance = sysInstance;
    wc.hIcon = LoadIconA(sysInstance, MAKEINTRESOURCEA(1));
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = (HBRUSH)(intptr_t)5;
    wc.lpszClassName = "K4 WinConsole";
    if (!RegisterClassA(&wc))
        return;

    DWORD style = WS_POPUP | WS_OVERLAPPEDWINDOW;
    RECT r = {0, 0, CLIENT_WIDTH, CLIENT_HEIGHT};
    // Grows the wanted client size to the outer size with frame and title bar.
    AdjustWindowRect(&r, style, FALSE);
    int width = r.right - r.left + 1, height = r.bottom - r.top + 1;
    RECT area = CentreArea(x, y, positionGiven);
    // Centred within the area: on a monitor 1920 wide starting at 0, a window 620 wide goes to
    // 650. Adding area.left makes this hold on a second monitor too.
    int left = area.left + (area.right - area.left - width) / 2;
    int top = area.top + (area.bottom - area.top - height) / 2;

    con.window = CreateWindowExA(0, "K4 WinConsole", "Vorn_mulk2019 Console", style, left, top, width, height,
                                 nullptr, nullptr, sysInstance, nullptr);
    if (!con.window)
        return;
    // Registers the status bar class, which has to happen before the bar is created.
    INITCOMMONCONTROLSEX icc = {sizeof(icc), ICC_BAR_CLASSES};
    InitCommonControlsEx(&icc);
    con.textFont = CreateFontA(12, 8, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_RASTER_PRECIS,
                               CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, FIXED_PITCH | FF_MODERN, "Terminal");
    con.statusFont = CreateFontA(11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                 CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Tahoma");

    RECT client;
    GetClientRect(con.window, &client);
    int clientWidth = client.right - client.left, clientHeight = client.bottom - client.top;

    // Created with no size because a status bar sizes and places itself along the bottom of its
    // parent.
    con.status = Child(STATUSCLASSNAMEA, 0, 0, 0, 0, 0, 0, con.statusFont);
    if (con.status) {
        // Part 0 has a fixed right edge and holds the buttons; -1 lets part 1, the status text,
        // run to the end of the bar.
        int parts[2] = {140 + 2 * GetSystemMetrics(SM_CYBORDER), -1};
        SendMessageA(con.status, SB_SETPARTS, 2, (LPARAM)parts);
        SendMessageA(con.status, SB_SETTEXTA, 0 | SBT_NOBORDERS, (LPARAM) "");
        RECT part;
        SendMessageA(con.status, SB_GETRECT, 0, (LPARAM)&part);
        int border = GetSystemMetrics(SM_CXBORDER);
        int inner = part.right - part.left - 2 * border;
        // Two equal buttons with a gap of 4: an inner width of 140 gives 68 each.
        int buttonWidth = (inner - 4) / 2;
        HWND parent = con.window;
        con.window = con.status;  // the buttons live on the status bar
        con.copyButton = Child("button", BS_PUSHBUTTON, part.left + border, part.top + border, buttonWidth,
                               part.bottom - part.top - 2 * border, ID_COPY, con.statusFont);
        con.clearButton = Child("button", BS_PUSHBUTTON, part.left + border + buttonWidth + 4, part.top + border,
                                buttonWidth, part.bottom - part.top - 2 * border, ID_CLEAR, con.statusFont);
        // Must be put back before the input line and the text area are made, or they would become
        // children of the status bar too.
        con.window = parent;
        SetWindowTextA(con.copyButton, "copy");
        SetWindowTextA(con.clearButton, "clear");
    }
    int status = StatusHeight();
    con.input = Child("edit", WS_BORDER | ES_AUTOHSCROLL, 1, client.bottom - status - 18, clientWidth - 2, 16,
                      ID_INPUT, con.textFont);
    // ES_READONLY stops typing but still lets EM_REPLACESEL add text. ES_NOHIDESEL keeps a
    // selection visible while the input line has the focus.
    con.buffer = Child("edit",
                       WS_BORDER | WS_VSCROLL | ES_READONLY | ES_NOHIDESEL | ES_AUTOVSCROLL | ES_MULTILINE, 1, 2,
                       clientWidth - 2, clientHeight - status - 24, ID_BUFFER, con.textFont);
    // The text area and the input line are required; the status bar may be missing. Destroying the
    // window takes its children with it.
    if (!con.buffer || !con.input) {
        DestroyWindow(con.window);
        con = {};
        return;
    }
    con.inputProc = Subclass(con.input, Sys_ConsoleInputProc);
    con.statusProc = Subclass(con.status, Sys_ConsoleStatusProc);
    con.bufferProc = Subclass(con.buffer, Sys_ConsoleBufferProc);

    if (title && title[0])
        SetWindowTextA(con.window, title);
    ShowWindow(con.window, SW_SHOWDEFAULT);
    UpdateWindow(con.window);
    SetForegroundWindow(con.window);

    SendMessageA(con.buffer, EM_SETLIMITTEXT, BUFFER_LIMIT, 0);
    // Needed before the first flush: FlushToEdit compares against this limit, and with zero it
    // would trim on every call.
    con.bufferLimit = (int)SendMessageA(con.buffer, EM_GETLIMITTEXT, 0, 0);
    if (con.bufferLimit <= 0)
        con.bufferLimit = BUFFER_LIMIT;
    SendMessageA(con.input, EM_SETLIMITTEXT, INPUT_LIMIT, 0);
    ClearField();
    ClearConsole();
    Sys_WindowConsoleStatus(Sys_ConsoleStatus());
    SetFocus(con.input);
}

// Does nothing but flush stdout when there is no window. Fonts and brushes are deleted after the
// windows that use them are gone, and the final reset clears every handle so that later calls find
// no window.
void Sys_DestroyConsole(void) {
    fflush(stdout);
    if (!con.window)
        return;
    ShowWindow(con.window, SW_HIDE);
    CloseWindow(con.window);
    DestroyWindow(con.window);
    if (con.textFont)
        DeleteObject(con.textFont);
    if (con.statusFont)
        DeleteObject(con.statusFont);
    if (con.bufferBrush)
        DeleteObject(con.bufferBrush);
    if (con.errorBrush)
        DeleteObject(con.errorBrush);
    con = {};
}

// Typed lines reach the queue from the input line's own procedure.
void Sys_PollConsoleInput(void) {}

// Converts the text and gathers it for the timer. With 8000 characters waiting and 300 new ones,
// 8300 exceeds 8190, so the old ones are written first. A piece too big for pending goes straight
// to the control, and by then that same check has flushed the older text, which keeps the order.
// The static buffer means calls must not overlap.
void Sys_WindowConsoleAppend(const char *text) {
    static char converted[SYS_CONSOLE_EDIT_MAX + 1];
    if (!con.window)
        return;
    int n = Sys_ConsoleEditText(text, &con.pendingBreak, converted, sizeof(converted));
    if (con.pendingLength + n > PENDING_MAX)
        FlushPending();
    if (n > PENDING_MAX) {
        FlushToEdit(converted, n);
    } else if (n) {
        // The extra byte is the terminator, needed because the control reads pending as a C
        // string.
        memcpy(con.pending + con.pendingLength, converted, (size_t)n + 1);
        con.pendingLength += n;
    }
    StartFlushTimer();
}

// Level 0 hides, 1 shows and 2 minimizes; other values change nothing.
void Sys_WindowConsoleShow(int level) {
    if (!con.window)
        return;
    switch (level) {
    case 0:
        ShowWindow(con.window, SW_HIDE);
        break;
    case 1: {
        ShowWindow(con.window, SW_SHOWNORMAL);
        // Showing the window also moves the caret to the end, so the newest text written to the
        // control is in view.
        int length = GetWindowTextLengthA(con.buffer);
        SendMessageA(con.buffer, EM_SETSEL, (WPARAM)length, (LPARAM)length);
        SendMessageA(con.buffer, EM_SCROLLCARET, 0, 0);
        break;
    }
    case 2:
        ShowWindow(con.window, SW_MINIMIZE);
        break;
    }
}

void Sys_WindowConsoleStatus(const char *text) {
    if (con.status)
        SendMessageA(con.status, SB_SETTEXTA, 1, (LPARAM)text);
}

// Turns the console into the fatal-error display. Only the first error is shown, since an existing
// error box ends later calls at once.
void Sys_WindowConsoleError(const char *text) {
    if (!con.window || con.errorBox)
        return;
    if (con.input) {
        // No more commands are taken. The pointer is cleared because focus and layout code test it
        // before using the input line.
        DestroyWindow(con.input);
        con.input = nullptr;
    }
    if (con.clearButton)
        EnableWindow(con.clearButton, FALSE);
    // Must exist before the box is first painted, as WM_CTLCOLORSTATIC returns it.
    con.errorBrush = CreateSolidBrush(ERROR_BACK);
    // Each tick flips con.blink and repaints the box, so its text changes colour once a second.
    SetTimer(con.window, TIMER_BLINK, 1000, nullptr);
    RECT client;
    GetClientRect(con.window, &client);
    int width = client.right - client.left, height = client.bottom - client.top;
    // Moves the text area down to 31, clear of the box, which covers 2 to 29.
    MoveWindow(con.buffer, 1, 31, width - 2, height - StatusHeight() - 32, TRUE);
    con.errorBox = Child("static", SS_SUNKEN, 1, 2, width - 2, 27, ID_ERROR_BOX, con.textFont);
    if (con.errorBox)
        SetWindowTextA(con.errorBox, text);
    Sys_SetConsoleStatus("Fatal error occured");
}
