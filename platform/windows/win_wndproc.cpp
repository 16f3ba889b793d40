// The game window's procedure: keys, characters, wheel and buttons become engine
// events; activation and focus; engine frames while Windows runs a modal move or
// size loop; Alt+Enter; borderless snapping; the low-level keyboard hook for the
// Windows keys and Print Screen; Alt+Tab blocking and the minimize hotkey.
#include "platform/windows/win_input.h"

#include "client/client.h"
#include "core/core.h"
#include "core/events.h"
#include "core/keys.h"
#include "core/sys.h"
#include "platform/glw.h"
#include "platform/input_rules.h"
#include "platform/snd_dma.h"
#include "platform/windows/win_glw.h"

namespace {

enum {
    // Timer ids, told apart by wParam in WM_TIMER; the delay below is in milliseconds.
    TIMER_MODAL_FRAME = 10,
    TIMER_ACTIVATION = 11,
    ACTIVATION_DELAY = 100,
    K_PRINT = 213,
};
constexpr char HOTKEY_ATOM[] = "K4MinimizeHotkey";

// What the window procedure must remember between messages. The activation messages write focus
// and activationMinimized, and the activation timer reads them later; the other flags record which
// timers, hook and hotkeys are held, so that each is taken and given back once.
struct MainWindowState {
    bool focus;
    bool activationMinimized;
    bool modalTimer, activationTimer;
    bool altTabBlocked;
    HHOOK keyboardHook;
    // Low byte: virtual key. Bits 8 to 11: the MOD_ flags for RegisterHotKey. Bits 12 to 19: the
    // particular left or right keys that must be down. So 0x114D is M with Alt, and only the left
    // Alt.
    uint32_t hotkey;  // 0: none
    bool hotkeyRegistered;
    // The down value of the next wheel event in alternating mode, 1 or 0; it carries over from one
    // wheel message to the next.
    int wheelToggle;
    RECT rect;
    bool rectValid;
};
MainWindowState mw = {false, false, false, false, false, nullptr, 0, false, 1, {}, false};

ConsoleVariable *in_forceCharset;

void Queue(SystemEventType type, int value, int value2) { Sys_QueEvent(lastMessageTime, type, value, value2, 0, nullptr); }

bool ConsoleOpen(void) { return (Key_GetCatcherMask() & KEYCATCH_CONSOLE) != 0; }

bool FullscreenOneMonitor(void) { return sysFullscreen && glw.monitorCount <= 1; }

void TakeRect(HWND window) { mw.rectValid = GetWindowRect(window, &mw.rect) != 0; }

// Activation and focus messages arrive in bursts. Only the first one starts the timer and later
// ones do not extend it, so the burst ends in one WM_TIMER step that uses the newest mw.focus.
void StartActivationTimer(HWND window) {
    if (!mw.activationTimer) {
        SetTimer(window, TIMER_ACTIVATION, ACTIVATION_DELAY, nullptr);
        mw.activationTimer = true;
    }
}

// The window and the display mode give way to the desktop.
bool MayMinimize(void) { return !(Sys_VideoCapturing() && !Sys_RendererFramebuffer()); }

void RestoreDesktop(HWND window) {
    GLW_RestoreGammaRamp();
    if (sysFullscreen)
        GLW_RestoreDisplaySettings(0);
}

// Runs on both focus messages. Input is switched at once through VID_AppActivate, and the
// activation timer repeats that step once the window state has settled.
void HandleFocus(HWND window, bool focus) {
    mw.focus = focus;
    StartActivationTimer(window);
    // Does nothing if the hotkey is held already; otherwise an earlier registration that failed
    // gets another try.
    Sys_RegisterMinimizeHotkey();
    VID_AppActivate(focus);
    if (focus) {
        if (!mw.altTabBlocked)
            Sys_DisableAltTab();
        if (sysFullscreen)
            GLW_ReapplyDisplayMode();
        if (re.ApplyColorMappings)
            re.ApplyColorMappings();
    } else {
        if (mw.altTabBlocked)
            Sys_EnableAltTab();
        if (!sysFullscreen) {
            // The gamma ramp belongs to the whole display, so even a windowed game must give it
            // back when it loses focus.
            GLW_RestoreGammaRamp();
        } else if (glw.monitorCount > 1 && !mw.activationMinimized) {
            // Another monitor shows the desktop: leave the game as it is.
        } else {
            GLW_RestoreGammaRamp();
            // On a single monitor the fullscreen window would cover the desktop, so it is
            // minimized before the display mode is restored. With several monitors this point is
            // reached only when the window was minimized, and the activation timer restores the
            // mode through RestoreDesktop.
            if (glw.monitorCount <= 1 && MayMinimize()) {
                ShowWindow(window, SW_MINIMIZE);
                GLW_RestoreDisplaySettings(0);
            }
        }
    }
    SNDDMA_Activate();
}

void TranslateCharacter(WPARAM wParam, LPARAM lParam) {
    // Bits 16 to 23 of lParam hold the scan code.
    int scanCode = (int)((lParam >> 16) & 0xFF);
    int forced = in_forceCharset ? in_forceCharset->integer : 1;
    // The high bit of GetKeyState means held down; for Caps Lock the low bit means switched on.
    bool shift = (GetKeyState(VK_SHIFT) & 0x8000) != 0;
    bool caps = (GetKeyState(VK_CAPITAL) & 1) != 0;
    int character = Sys_TranslateCharacter((int)wParam, scanCode, forced, shift, caps);
    // A negative result means that this key press yields no character event.
    if (character >= 0)
        Queue(SE_CHAR, character, 0);
}

// Each notch a press and a release, or one alternating event for mice that
// report a release of their own.
void QueueWheel(int key, int notches) {
    for (int i = 0; i < notches; i++) {
        if (in_logitechbug && in_logitechbug->integer) {
            Queue(SE_KEY, key, mw.wheelToggle);
            // Three notches give 1, 0, 1, and the next message then starts with 0.
            mw.wheelToggle ^= 1;
        } else {
            Queue(SE_KEY, key, 1);
            Queue(SE_KEY, key, 0);
        }
    }
}

// Takes the wheel from window messages if in_mouse is -1, or if the console is open and the game
// is not fullscreen on a single monitor. Otherwise it returns false and the message goes on to
// DefWindowProcA.
bool HandleWheel(WPARAM wParam) {
    if (!(in_mouse && in_mouse->integer == -1) && (FullscreenOneMonitor() || !ConsoleOpen()))
        return false;  // raw input or DirectInput report it
    // The cast keeps the sign: a turn towards the user arrives as 0xFF88, which is -120.
    int notches = Sys_WheelNotches((short)HIWORD(wParam));
    if (notches > 0)
        QueueWheel(K_MWHEELUP, notches);
    else if (notches < 0)
        QueueWheel(K_MWHEELDOWN, -notches);
    return true;
}

void InjectDragClick(void) {
    // Without the absolute flag the movements are relative: 7 to the right, then 7 back, with the
    // left button pressed in both events.
    mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTDOWN, 7, 0, 0, 0);
    mouse_event(MOUSEEVENTF_MOVE | MOUSEEVENTF_LEFTDOWN, (DWORD)-7, 0, 0, 0);
}

// During a move or size drag DefWindowProcA runs its own message loop and does not return, so the
// main loop stands still; the modal timer calls this to keep frames going.
void ModalFrame(void) {
    if (!Sys_VideoCapturing())
        Com_Frame(CL_WantsNoFrameDelay());
}

// Returning 1 swallows the key, so the Start menu does not open and no screenshot is taken by
// Windows; the game gets a key event instead. Everything else must be passed on, because the hook
// sees the keyboard input of the whole desktop. The Windows keys keep their normal effect while
// the console is open.
LRESULT CALLBACK Sys_KeyboardHookProc(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HC_ACTION) {
        const KBDLLHOOKSTRUCT *key = (const KBDLLHOOKSTRUCT *)lParam;
        bool down = wParam == WM_KEYDOWN || wParam == WM_SYSKEYDOWN;
        bool up = wParam == WM_KEYUP || wParam == WM_SYSKEYUP;
        if (down || up) {
            if ((key->vkCode == VK_LWIN || key->vkCode == VK_RWIN) && !ConsoleOpen()) {
                Sys_QueEvent(0, SE_KEY, K_WINDOWS, down ? 1 : 0, 0, nullptr);
                return 1;
            }
            if (key->vkCode == VK_SNAPSHOT) {
                Sys_QueEvent(0, SE_KEY, K_PRINT, down ? 1 : 0, 0, nullptr);
                return 1;
            }
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

bool Sys_VideoCapturing(void) { return false; }

bool Sys_RendererFramebuffer(void) { return re.FramebufferActive && re.FramebufferActive(); }

int Sys_MapScanCode(WPARAM virtualKey, LPARAM lParam) {
    return Sys_ScanCodeKey((int)virtualKey, (uint32_t)lParam, Key_GetCatcherMask() != 0);
}

void Sys_InstallKeyboardHook(void) {
    // Thread id 0 covers the whole desktop, as a low-level hook requires. Windows calls the hook
    // on the installing thread, which must therefore keep pumping messages.
    if (!mw.keyboardHook)
        mw.keyboardHook = SetWindowsHookExA(WH_KEYBOARD_LL, Sys_KeyboardHookProc, sysInstance, 0);
}

void Sys_RemoveKeyboardHook(void) {
    if (mw.keyboardHook) {
        UnhookWindowsHookEx(mw.keyboardHook);
        mw.keyboardHook = nullptr;
    }
}

void Sys_DisableAltTab(void) {
    // arch is always "winnt" after start-up: the hotkey swallows Alt+Tab.
    if (mw.altTabBlocked)
        return;
    // With a null window WM_HOTKEY is posted to the thread's queue and not to the game window, so
    // Sys_MainWndProc does not mistake it for the minimize hotkey.
    RegisterHotKey(nullptr, 0, MOD_ALT, VK_TAB);
    mw.altTabBlocked = true;
}

void Sys_EnableAltTab(void) {
    if (!mw.altTabBlocked)
        return;
    // The same thread, null window and id 0 as in the registration are needed to release it.
    UnregisterHotKey(nullptr, 0);
    mw.altTabBlocked = false;
}

// The one place that turns focus into an input state. A minimized window counts as inactive even
// if it has the focus, so windowMinimized must be up to date before the call. The hook is held
// only while active, which leaves the Windows keys to other programs.
void VID_AppActivate(bool active) {
    Com_DeveloperPrint("VID_AppActivate: %i %i\n", active ? 1 : 0, windowMinimized);
    // The release of a key held during the switch may go to another window, and the key would
    // otherwise stay down in the game.
    Key_ReleaseAllKeys();
    windowActive = active && !windowMinimized;
    IN_SetActive(windowActive != 0);
    if (windowActive)
        Sys_InstallKeyboardHook();
    else
        Sys_RemoveKeyboardHook();
}

void IN_ParseMinimizeHotkey(ConsoleVariable *cvar) {
    char bad[32];
    uint32_t value = 0;
    HotkeyParse result = Sys_ParseHotkey(cvar->string, &value, bad, sizeof(bad));
    if (result == HOTKEY_BAD_TOKEN)
        Com_Print("%s:^3 invalid token %s\n", cvar->name, bad);
    else if (result == HOTKEY_BAD_HOTKEY)
        Com_Print("%s:^3 invalid hotkey %s\n", cvar->name, cvar->string);
    // Must come before the new value is registered: Sys_RegisterMinimizeHotkey returns early while
    // hotkeyRegistered is set, and the old combination would stay in force.
    Sys_UnregisterMinimizeHotkey();
    // Any result but HOTKEY_OK stores 0, and the registration below then does nothing.
    mw.hotkey = result == HOTKEY_OK ? value : 0;
    Sys_RegisterMinimizeHotkey();
}

void Sys_RegisterMinimizeHotkey(void) {
    if (!mw.hotkey || !sysMainWindow || mw.hotkeyRegistered)
        return;
    // The atom serves as the hotkey id. Each add raises its count, so a failed registration has to
    // delete it again.
    ATOM atom = GlobalAddAtomA(HOTKEY_ATOM);
    // Only the general modifiers can be registered, since RegisterHotKey does not tell left from
    // right; the side bits are checked when WM_HOTKEY arrives.
    if (!RegisterHotKey(sysMainWindow, atom, (mw.hotkey >> 8) & 0xF, mw.hotkey & 0xFF)) {
        GlobalDeleteAtom(atom);
        return;
    }
    mw.hotkeyRegistered = true;
}

void Sys_UnregisterMinimizeHotkey(void) {
    // The id is not stored but found again by name. The lookup adds no reference, so the delete
    // below drops the one taken at registration.
    ATOM atom = GlobalFindAtomA(HOTKEY_ATOM);
    if (atom) {
        UnregisterHotKey(sysMainWindow, atom);
        GlobalDeleteAtom(atom);
    }
    mw.hotkeyRegistered = false;
}

// Every side bit set in mw.hotkey needs its key down at this moment. Without side bits the answer
// is true and either side will do.
bool Sys_CheckHotkeyModifiers(void) {
    static const struct {
        uint32_t bit;
        int key;
    } sides[] = {
        {0x1000, VK_LMENU},   {0x2000, VK_RMENU},   {0x4000, VK_LCONTROL}, {0x8000, VK_RCONTROL},
        {0x10000, VK_LSHIFT}, {0x20000, VK_RSHIFT}, {0x40000, VK_LWIN},    {0x80000, VK_RWIN},
    };
    for (const auto &side : sides) {
        if ((mw.hotkey & side.bit) && !(GetAsyncKeyState(side.key) & 0x8000))
            return false;
    }
    return true;
}

// Cases that return have dealt with the message fully; cases that break also let DefWindowProcA
// act on it.
LRESULT CALLBACK Sys_MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        Sys_InstallKeyboardHook();
        // Set here because WM_CREATE arrives before the window creation call has returned the
        // handle.
        sysMainWindow = window;
        TakeRect(window);
        in_forceCharset = Cvar_Get("in_forceCharset", "1", CVAR_ARCHIVE | CVAR_ARCHIVE_ND);
        break;
    case WM_DESTROY:
        // Has to run before sysMainWindow is cleared, since the hotkey is released by that handle.
        if (mw.hotkeyRegistered)
            Sys_UnregisterMinimizeHotkey();
        sysMainWindow = nullptr;
        mw.rectValid = false;
        windowMinimized = 0;
        windowActive = 0;
        if (mw.altTabBlocked)
            Sys_EnableAltTab();
        break;
    case WM_MOVE:
        // Windows parks a minimized window far off the screen; without this test that position
        // would end up in vid_xpos and vid_ypos.
        if (windowActive && !windowMinimized) {
            TakeRect(window);
            GLW_UpdateMonitor(mw.rectValid ? &mw.rect : nullptr);
            IN_UpdateCenter(nullptr, true);
            IN_SetActive(true);
            if (!sysFullscreen && mw.rectValid) {
                Cvar_SetInteger("vid_xpos", mw.rect.left);
                Cvar_SetInteger("vid_ypos", mw.rect.top);
                // The window is already at this position, so the change is not left marked as one
                // still to be applied.
                if (ConsoleVariable *x = Cvar_Get("vid_xpos", "3", CVAR_ARCHIVE))
                    x->modified = 0;
                if (ConsoleVariable *y = Cvar_Get("vid_ypos", "22", CVAR_ARCHIVE))
                    y->modified = 0;
            }
        }
        break;
    case WM_SIZE:
        if (windowActive && !windowMinimized) {
            TakeRect(window);
            GLW_UpdateMonitor(mw.rectValid ? &mw.rect : nullptr);
            IN_UpdateCenter(nullptr, true);
        }
        break;
    case WM_ACTIVATE:
        mw.focus = LOWORD(wParam) != WA_INACTIVE;
        mw.activationMinimized = HIWORD(wParam) != 0;
        // Needs both the minimized flag and a deactivation. An activation that carries the flag
        // gives 0 here, and the timer then asks IsIconic.
        windowMinimized = (HIWORD(wParam) != 0 && LOWORD(wParam) == WA_INACTIVE) ? 1 : 0;
        StartActivationTimer(window);
        return 0;
    case WM_SETFOCUS:
        HandleFocus(window, true);
        return 0;
    case WM_KILLFOCUS:
        HandleFocus(window, false);
        return 0;
    case WM_CLOSE:
        // The command is appended to the buffer, so the engine shuts down in its own order;
        // DefWindowProcA would destroy the window at once.
        Cbuf_ExecuteText(EXEC_APPEND, "quit\n");
        return 0;
    case WM_ERASEBKGND:
        // Nonzero says the background is erased, so Windows does not paint over the rendered
        // picture.
        return 1;
    case WM_WINDOWPOSCHANGING:
        if (glw.borderless) {
            WINDOWPOS *pos = (WINDOWPOS *)lParam;
            RECT proposed = {pos->x, pos->y, pos->x + pos->cx, pos->y + pos->cy};
            MONITORINFO info;
            // GetMonitorInfoA fails unless the size is filled in first.
            info.cbSize = sizeof(info);
            HMONITOR monitor = MonitorFromRect(&proposed, MONITOR_DEFAULTTONEAREST);
            // With SWP_NOMOVE the x and y of the structure are ignored, so there is nothing to
            // snap. Otherwise they are changed in place, and Windows uses the new values.
            if (!(pos->flags & SWP_NOMOVE) && monitor && GetMonitorInfoA(monitor, &info)) {
                InputRect work = {info.rcWork.left, info.rcWork.top, info.rcWork.right, info.rcWork.bottom};
                Sys_SnapToWorkArea(&pos->x, &pos->y, pos->cx, pos->cy, work);
            }
            return 0;
        }
        break;
    case WM_CONTEXTMENU:
        return 0;
    case WM_NCHITTEST:
        // A borderless window has no title bar; with Ctrl held its whole area acts as one and can
        // be dragged.
        if (glw.borderless && GetKeyState(VK_CONTROL) < 0)
            return HTCAPTION;
        break;
    case WM_INPUT:
        if (IN_MouseGrabbed()) {
            IN_RawInputEvent((HRAWINPUT)lParam);
            DefWindowProcA(window, message, wParam, lParam);  // lets Windows clean up the record
            return 0;
        }
        break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        // Alt+Enter normally comes as WM_SYSKEYDOWN. On layouts where the right Alt is AltGr,
        // Windows adds Ctrl and sends WM_KEYDOWN, hence the second test.
        if (wParam == VK_RETURN && (message == WM_SYSKEYDOWN || (GetAsyncKeyState(VK_RMENU) & 0x8000))) {
            // Held keys repeat: one restart per press.
            if (!(lParam & (1 << 30))) {
                Cvar_Set("r_fullscreen", sysFullscreen ? "0" : "1");
                // Appended, not run here, so that the restart does not happen in the middle of
                // this window's message.
                Cbuf_ExecuteText(EXEC_APPEND, "vid_restart\n");
            }
            return 0;
        }
        // The key still reaches DefWindowProcA, which turns Alt+F4 into a close command and so
        // into WM_CLOSE.
        Queue(SE_KEY, Sys_MapScanCode(wParam, lParam), 1);
        break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
        Queue(SE_KEY, Sys_MapScanCode(wParam, lParam), 0);
        break;
    case WM_CHAR:
        TranslateCharacter(wParam, lParam);
        return 0;
    case WM_SYSCOMMAND:
        // Windows uses the low four bits itself, so they are masked off before comparing.
        // Returning 0 keeps Alt from entering menu mode and holds off the screen saver and monitor
        // power-down.
        switch (wParam & 0xFFF0) {
        case SC_KEYMENU:
        case SC_SCREENSAVE:
        case SC_MONITORPOWER:
            return 0;
        case SC_MINIMIZE:
            if (!MayMinimize())
                return 0;
            break;
        }
        // Compared unmasked, because the low digit matters here.
        if (wParam == 0xF093 || wParam == 0xF063)
            return 0;
        if (wParam == 0xF012)
            InjectDragClick();
        break;
    case WM_TIMER:
        if (wParam == TIMER_MODAL_FRAME) {
            // KillTimer does not remove a WM_TIMER already in the queue; the flag discards such a
            // late one.
            if (mw.modalTimer)
                ModalFrame();
            return 0;
        }
        if (wParam == TIMER_ACTIVATION) {
            // Must precede VID_AppActivate, which reads windowMinimized. It only ever sets the
            // flag; WM_ACTIVATE clears it.
            if (IsIconic(window))
                windowMinimized = 1;
            VID_AppActivate(mw.focus);
            if (mw.activationMinimized)
                RestoreDesktop(window);
            // Windows timers repeat, so this one is stopped after one run; clearing the flag lets
            // the next activation start it again.
            KillTimer(window, TIMER_ACTIVATION);
            mw.activationTimer = false;
            return 0;
        }
        break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_XBUTTONDOWN:
    case WM_XBUTTONUP:
        // The X buttons come here too: a quick click between moves is not lost.
        if (IN_MouseGrabbed()) {
            // Packs left, right, middle, X1 and X2 into bits 0 to 4 and drops Shift and Ctrl,
            // which lie between them. Left, Shift and X1 give 0x25: 1 from the low bits, 0x25 >> 2
            // = 9 masked to 8, together 9.
            int buttons = (int)((wParam & 3) | ((wParam >> 2) & 0x1C));
            // Signed casts, since coordinates can be negative while the mouse is captured or on a
            // monitor left of or above the main one.
            IN_Win32MouseButtons((short)LOWORD(lParam), (short)HIWORD(lParam), buttons);
            return message == WM_XBUTTONDOWN || message == WM_XBUTTONUP ? TRUE : 0;
        }
        break;
    case WM_MOUSEWHEEL:
        if (HandleWheel(wParam))
            return 0;
        break;
    case WM_ENTERSIZEMOVE:
        if (!mw.modalTimer && !windowMinimized && !Sys_VideoCapturing()) {
            int maxfps = Cvar_IntegerValue("com_maxfps");
            UINT period = 16;
            // Whole milliseconds, at least 1: a com_maxfps of 125 gives 8, 2000 would give 0 and
            // becomes 1, and 0 or less keeps 16.
            if (maxfps > 0)
                period = 1000 / maxfps > 0 ? (UINT)(1000 / maxfps) : 1;
            SetTimer(window, TIMER_MODAL_FRAME, period, nullptr);
            mw.modalTimer = true;
        }
        break;
    case WM_EXITSIZEMOVE:
        if (mw.modalTimer) {
            KillTimer(window, TIMER_MODAL_FRAME);
            mw.modalTimer = false;
        }
        break;
    case WM_HOTKEY:
        // The hotkey works as a toggle: it minimizes the active window and brings an inactive one
        // back. With the wrong side's modifier held it does nothing here.
        if (Sys_CheckHotkeyModifiers()) {
            if (windowActive) {
                if (MayMinimize())
                    ShowWindow(window, SW_MINIMIZE);
            } else {
                SetForegroundWindow(window);
                SetFocus(window);
                ShowWindow(window, SW_RESTORE);
            }
            return 0;
        }
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}
