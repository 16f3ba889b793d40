// Decisions of the Windows input layer as plain functions over plain values, so
// they are tested natively: the scan-code map, the forced character table, the
// minimize hotkey text, borderless snapping, wheel notches and the mouse grab.
#pragma once

#include <stdint.h>

// Key number of a key message: its virtual key, its lparam (scan code in bits
// 16-23, extended bit 24) and whether a key catcher is active. 0 for none.
int Sys_ScanCodeKey(int virtualKey, uint32_t lparam, bool catcherActive);

// Character to queue for WM_CHAR, or -1 when none is queued.
int Sys_TranslateCharacter(int character, int scanCode, int forceCharset, bool shiftHeld, bool capsLockOn);

// Minimize hotkey values: bits 0-7 virtual key, 8-11 modifiers, 12-19 side keys.
enum : uint32_t {
    HOTKEY_MOD_ALT = 0x100,
    HOTKEY_MOD_CONTROL = 0x200,
    HOTKEY_MOD_SHIFT = 0x400,
    HOTKEY_MOD_WIN = 0x800,
    HOTKEY_SIDE_MASK = 0xFF000,
};
// The next token's value: 0 at the end of the text, -1 for an unknown name. The
// token (upper case, at most size - 1 characters) is left in buffer.
int Sys_ParseHotkeyToken(const char **cursor, char *buffer, int size);
enum HotkeyParse { HOTKEY_NONE, HOTKEY_OK, HOTKEY_BAD_TOKEN, HOTKEY_BAD_HOTKEY };
// The whole text: *value on HOTKEY_OK; the offending token in badToken.
HotkeyParse Sys_ParseHotkey(const char *text, uint32_t *value, char *badToken, int badTokenSize);

struct InputRect {
    int left, top, right, bottom;
};
// A borderless window's proposed position snapped to the work area's edges.
void Sys_SnapToWorkArea(int *x, int *y, int width, int height, const InputRect &work);

// Wheel notches of a window wheel message (truncated) and of a raw record (a partial
// notch counts whole); positive up.
int Sys_WheelNotches(int delta);
int IN_RawWheelNotches(int delta);

struct MouseFrameFacts {
    bool initialized, delayed, windowInForeground;
    bool consoleOpen, fullscreenOneMonitor;
    bool activation, noGrab;
};
enum MouseFrameAction {
    MOUSE_WAIT,           // nothing this frame
    MOUSE_DELAYED_START,  // the window is up: start the mouse now
    MOUSE_FREE_CONSOLE,   // release, and let Alt+Tab through
    MOUSE_FREE,           // release
    MOUSE_GRAB,           // grab (when not yet) and read motion
};
MouseFrameAction IN_MouseFrameAction(const MouseFrameFacts &facts);
