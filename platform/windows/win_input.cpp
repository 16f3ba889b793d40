// Mouse input: raw input (looked up in user32 at run time), else DirectInput
// (loaded at run time), else the Win32 cursor. While the game has the mouse the
// cursor is hidden, captured, clipped and centred every frame. Also the input
// cvars and the "minimize" command.
#include "platform/windows/win_input.h"

// Must be defined before dinput.h is included, because the header chooses its declarations by it.
// IN_InitDirectInput passes the same version number when it creates the interface.
#define DIRECTINPUT_VERSION 0x0300
#include <dinput.h>
#include <stddef.h>

#include "client/client.h"
#include "core/core.h"
#include "core/events.h"
#include "core/keys.h"
#include "core/sys.h"
#include "platform/input_rules.h"
#include "platform/windows/win_glw.h"

// Null until IN_Init registers them. IN_MouseFrame and IN_Shutdown take a null in_mouse to mean
// that input was not started.
ConsoleVariable *in_mouse, *in_nograb, *in_lagged, *in_logitechbug, *in_minimize;

// Declared ahead of the unnamed namespace because IN_InitDirectInput calls it, while its
// definition comes after the namespace closes.
void IN_ReadDirectInputMouse(int *dx, int *dy);

namespace {

// These types must match the system functions exactly, calling convention included, since the
// looked-up addresses are cast to them without any check by the compiler.
typedef UINT(WINAPI *GetRegisteredRawInputDevicesFn)(PRAWINPUTDEVICE, PUINT, UINT);
typedef BOOL(WINAPI *RegisterRawInputDevicesFn)(PCRAWINPUTDEVICE, UINT, UINT);
typedef UINT(WINAPI *GetRawInputDataFn)(HRAWINPUT, UINT, LPVOID, PUINT, UINT);
typedef HRESULT(WINAPI *DirectInputCreateFn)(HINSTANCE, DWORD, LPDIRECTINPUTA *, LPUNKNOWN);

// Capacity of the device's event buffer. DirectInput devices start with no buffer, and
// GetDeviceData needs one to report button and wheel events.
enum { DI_BUFFER_RECORDS = 64 };

// State shared by source selection, grabbing, the window-message handlers and the per-frame step.
// Choosing a source and grabbing the mouse are separate stages: the first sets initialized, the
// second sets active.
struct MouseState {
    // delayed means that a source was wanted before the main window existed, so the choice has to
    // be made again later.
    bool initialized, delayed;
    // rawAvailable says the three user32 functions were found; rawRegistered says the mouse is
    // currently registered for raw input with the game window.
    bool rawAvailable, rawRegistered;
    // active is true while the game holds the mouse; activation is the last state passed to
    // IN_SetActive and does not by itself mean the mouse is held.
    bool active, activation;
    // Button mask from the last IN_Win32MouseButtons call; bit i stands for K_MOUSE1 + i.
    int buttons;
    // Both centres are the same point, in client and in screen coordinates. last is in client
    // coordinates and is the position the next Win32 movement is measured from.
    POINT clientCentre, screenCentre, last;
    // Raw movement summed while in_lagged is set; IN_MouseFrame sends the sum and clears it.
    int rawDx, rawDy;
    GetRegisteredRawInputDevicesFn getRegistered;
    RegisterRawInputDevicesFn registerDevices;
    GetRawInputDataFn getData;
    // Stays loaded when the device is shut down, so a retry can reuse it; IN_Shutdown frees it.
    HMODULE dinput;
    LPDIRECTINPUTA directInput;
    LPDIRECTINPUTDEVICEA device;
};
MouseState ms;

// The mouse data format: x, y, z and four buttons, as DIMOUSESTATE lays them out.
DIOBJECTDATAFORMAT mouseObjects[] = {
    {&GUID_XAxis, offsetof(DIMOUSESTATE, lX), DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_YAxis, offsetof(DIMOUSESTATE, lY), DIDFT_AXIS | DIDFT_ANYINSTANCE, 0},
    {&GUID_ZAxis, offsetof(DIMOUSESTATE, lZ), DIDFT_AXIS | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, offsetof(DIMOUSESTATE, rgbButtons[0]), DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, offsetof(DIMOUSESTATE, rgbButtons[1]), DIDFT_BUTTON | DIDFT_ANYINSTANCE, 0},
    {nullptr, offsetof(DIMOUSESTATE, rgbButtons[2]), DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
    {nullptr, offsetof(DIMOUSESTATE, rgbButtons[3]), DIDFT_BUTTON | DIDFT_ANYINSTANCE | DIDFT_OPTIONAL, 0},
};
// DIDF_RELAXIS makes the axes report movement since the previous read instead of positions, which
// is why IN_ReadDirectInputMouse can return them directly as deltas.
DIDATAFORMAT mouseFormat = {sizeof(DIDATAFORMAT), sizeof(DIOBJECTDATAFORMAT), DIDF_RELAXIS, sizeof(DIMOUSESTATE),
                            sizeof(mouseObjects) / sizeof(mouseObjects[0]), mouseObjects};

void QueueKey(int time, int key, bool down) { Sys_QueEvent(time, SE_KEY, key, down ? 1 : 0, 0, nullptr); }

bool FindRawInput(void) {
    if (ms.rawAvailable)
        return true;
    // GetModuleHandleA takes no reference on the library, so there is nothing to free here.
    HMODULE user32 = GetModuleHandleA("user32");
    if (!user32)
        return false;
    ms.getRegistered = (GetRegisteredRawInputDevicesFn)(void *)GetProcAddress(user32, "GetRegisteredRawInputDevices");
    ms.registerDevices = (RegisterRawInputDevicesFn)(void *)GetProcAddress(user32, "RegisterRawInputDevices");
    ms.getData = (GetRawInputDataFn)(void *)GetProcAddress(user32, "GetRawInputData");
    // All three functions are needed: two for registering the mouse and one for reading its
    // records. A partial set counts as no raw input.
    ms.rawAvailable = ms.getRegistered && ms.registerDevices && ms.getData;
    return ms.rawAvailable;
}

// The device goes before the interface that created it. Clearing each pointer makes repeated calls
// harmless and tells the other functions that DirectInput is not in use.
void ShutdownDirectInput(void) {
    if (ms.device) {
        ms.device->Unacquire();
        ms.device->Release();
        ms.device = nullptr;
    }
    if (ms.directInput) {
        ms.directInput->Release();
        ms.directInput = nullptr;
    }
}

// Builds the device step by step, and a failed step after creation undoes the earlier ones. On
// failure no device is left, so callers can go straight to the Win32 cursor.
bool IN_InitDirectInput(void) {
    Com_DeveloperPrint("Initializing DirectInput...\n");
    if (!ms.dinput) {
        ms.dinput = LoadLibraryA("dinput.dll");
        if (!ms.dinput) {
            Com_DeveloperPrint("Couldn't load dinput.dll\n");
            return false;
        }
    }
    auto create = (DirectInputCreateFn)(void *)GetProcAddress(ms.dinput, "DirectInputCreateA");
    if (!create) {
        Com_DeveloperPrint("Couldn't get DI proc addr\n");
        return false;
    }
    if (FAILED(create(sysInstance, 0x0300, &ms.directInput, nullptr))) {
        ms.directInput = nullptr;
        Com_DeveloperPrint("iDirectInputCreate failed\n");
        return false;
    }
    if (FAILED(ms.directInput->CreateDevice(GUID_SysMouse, &ms.device, nullptr))) {
        ms.device = nullptr;
        ShutdownDirectInput();
        Com_DeveloperPrint("Couldn't open DI mouse device\n");
        return false;
    }
    if (FAILED(ms.device->SetDataFormat(&mouseFormat))) {
        ShutdownDirectInput();
        Com_DeveloperPrint("Couldn't set DI mouse format\n");
        return false;
    }
    // Exclusive foreground access is taken away when the window loses the foreground, so the
    // reading code must expect a lost device and acquire it again.
    if (FAILED(ms.device->SetCooperativeLevel(sysMainWindow, DISCL_EXCLUSIVE | DISCL_FOREGROUND))) {
        ShutdownDirectInput();
        Com_DeveloperPrint("Couldn't set DI coop level\n");
        return false;
    }
    // The buffer size has to be set while the device is not acquired, so this comes before the
    // first read, which acquires it.
    DIPROPDWORD size;
    size.diph.dwSize = sizeof(size);
    size.diph.dwHeaderSize = sizeof(size.diph);
    size.diph.dwObj = 0;
    size.diph.dwHow = DIPH_DEVICE;
    size.dwData = DI_BUFFER_RECORDS;
    if (FAILED(ms.device->SetProperty(DIPROP_BUFFERSIZE, &size.diph))) {
        ShutdownDirectInput();
        Com_DeveloperPrint("Couldn't set DI buffersize\n");
        return false;
    }
    int dx, dy;
    // The device is not acquired yet, so the first call normally just acquires it. The second
    // reads the state, and its movement is dropped so that play does not start with a jump.
    IN_ReadDirectInputMouse(&dx, &dy);
    IN_ReadDirectInputMouse(&dx, &dy);
    Com_DeveloperPrint("DirectInput initialized.\n");
    return true;
}

// Can be run again at any later time, since it resets both flags first. The order of preference is
// raw input, DirectInput, then the Win32 cursor; a setting of -1 goes directly to the last.
void IN_ChooseMouseSource(void) {
    ms.initialized = false;
    ms.delayed = false;
    if (in_mouse->integer == 0) {
        Com_DeveloperPrint("Mouse control not active.\n");
        return;
    }
    if (in_mouse->integer == -1) {
        Com_DeveloperPrint("Skipping check for Raw/DirectInput\n");
        ms.initialized = true;
        return;
    }
    // Raw registration and the DirectInput cooperative level both need a window handle, so the
    // choice waits for IN_MouseFrame to repeat it.
    if (!sysMainWindow) {
        Com_DeveloperPrint("No window for mouse init, delaying\n");
        ms.delayed = true;
        return;
    }
    if (FindRawInput()) {
        Com_Print("Raw mouse input initialized.\n");
        ms.initialized = true;
        return;
    }
    if (!IN_InitDirectInput())
        Com_DeveloperPrint("Falling back to Win32 mouse support...\n");
    // Set even when DirectInput failed, because the Win32 cursor needs no setup of its own.
    ms.initialized = true;
}

void IN_StartMouse(void) {
    Com_DeveloperPrint("\n------- Input Initialization -------\n");
    IN_ChooseMouseSource();
    Com_DeveloperPrint("------------------------------------\n");
    in_mouse->modified = 0;
}

// Relies on a current ms.screenCentre, so callers run IN_UpdateCenter first.
void CaptureCursor(void) {
    // ShowCursor changes a counter and returns its new value; the cursor is hidden only when that
    // is below zero. One call may not be enough if the count was raised elsewhere.
    while (ShowCursor(FALSE) >= 0) {
    }
    SetCursorPos(ms.screenCentre.x, ms.screenCentre.y);
    SetCapture(sysMainWindow);
    RECT r;
    if (GetWindowRect(sysMainWindow, &r))
        ClipCursor(&r);
}

// Gives the mouse back to the desktop, whichever source was in use. Steps that were not needed for
// that source do no harm.
void IN_ReleaseMouse(void) {
    ms.buttons = 0;
    ms.active = false;
    if (ms.device)
        ms.device->Unacquire();
    // The window may have moved since the grab, so the centre is measured again before the cursor
    // is placed there.
    IN_UpdateCenter(nullptr, false);
    ClipCursor(nullptr);
    SetCursorPos(ms.screenCentre.x, ms.screenCentre.y);
    ReleaseCapture();
    // Mirror of the hiding loop: the counter is raised until it reaches zero, where the cursor
    // shows again.
    while (ShowCursor(TRUE) < 0) {
    }
    if (ms.rawRegistered) {
        // With RIDEV_REMOVE the target window must be null, or Windows refuses the call.
        RAWINPUTDEVICE device = {1, 2, RIDEV_REMOVE, nullptr};
        if (!ms.registerDevices(&device, 1, sizeof(device)))
            Com_Print("^3Error removing raw input device\n");
        else
            ms.rawRegistered = false;
    }
}

void GrabRaw(void) {
    if (ms.rawRegistered)
        return;
    RAWINPUTDEVICE devices[16];
    UINT count = sizeof(devices) / sizeof(devices[0]);
    // A missing window is turned into the same error value the system call returns, so both cases
    // leave by one path with the cursor untouched.
    UINT got = sysMainWindow ? ms.getRegistered(devices, &count, sizeof(RAWINPUTDEVICE)) : (UINT)-1;
    if (got == (UINT)-1) {
        Com_Print("^3Error getting registered raw input devices\n");
        return;
    }
    IN_UpdateCenter(nullptr, false);
    // If this window already has the mouse registered, that registration is kept and only the
    // cursor is captured.
    for (UINT i = 0; i < got; i++) {
        if (devices[i].usUsagePage == 1 && devices[i].usUsage == 2 && devices[i].hwndTarget == sysMainWindow) {
            CaptureCursor();
            ms.rawRegistered = true;
            return;
        }
    }
    // RIDEV_NOLEGACY stops the ordinary mouse messages for this window, so movement and buttons
    // are not reported a second time beside the raw records.
    RAWINPUTDEVICE mouse = {1, 2, RIDEV_NOLEGACY, sysMainWindow};
    if (ms.registerDevices(&mouse, 1, sizeof(mouse))) {
        CaptureCursor();
        ms.rawRegistered = true;
    } else {
        Com_Print("^3Error registering raw input device\n");
    }
}

// Called by IN_MouseFrame while the mouse is not held. active is set first and taken back only
// when in_mouse is 0.
void IN_GrabMouse(void) {
    ms.active = true;
    if (in_mouse->integer == 0) {
        ms.active = false;
    } else if (in_mouse->integer == -1) {
        IN_UpdateCenter(nullptr, false);
        CaptureCursor();
    } else if (!ms.rawAvailable) {
        if (ms.device) {
            // A device that cannot be acquired is rebuilt once from scratch. If that fails too,
            // in_mouse is set to -1 to select the Win32 cursor.
            if (FAILED(ms.device->Acquire())) {
                ShutdownDirectInput();
                if (!IN_InitDirectInput() || FAILED(ms.device->Acquire())) {
                    ShutdownDirectInput();
                    Com_Print("Falling back to Win32 mouse support...\n");
                    Cvar_Set("in_mouse", "-1");
                }
            }
            // On this path the cursor is only hidden; no capture or clipping is done here, as
            // movement comes from the device and not from the cursor.
            while (ShowCursor(FALSE) >= 0) {
            }
        }
    } else {
        GrabRaw();
    }
}

void IN_Minimize_f(void) {
    if (Sys_VideoCapturing() && !Sys_RendererFramebuffer())
        return;
    if (sysMainWindow)
        ShowWindow(sysMainWindow, SW_MINIMIZE);
}

}  // namespace

// Buttons and wheel are queued from buffered records, which keep their order and catch short
// clicks; movement is taken from the device state. Both outputs are zero whenever nothing could be
// read.
void IN_ReadDirectInputMouse(int *dx, int *dy) {
    *dx = *dy = 0;
    if (!ms.device)
        return;
    for (;;) {
        DIDEVICEOBJECTDATA record;
        DWORD count = 1;
        HRESULT result = ms.device->GetDeviceData(sizeof(record), &record, &count, 0);
        // The device was lost, for example after a switch to another window. It is acquired again
        // and this call reports no movement; reading resumes with the next one.
        if (result == DIERR_INPUTLOST || result == DIERR_NOTACQUIRED) {
            ms.device->Acquire();
            return;
        }
        if (FAILED(result) || count == 0)
            break;
        // DirectInput stamps from system start; the engine's clock starts later, so
        // the events take the current time.
        switch (record.dwOfs) {
        case DIMOFS_Z:
            // dwData is unsigned, so the cast recovers the direction. Each record makes one press
            // and release whatever its size: -120 gives a single K_MWHEELDOWN pair.
            if ((LONG)record.dwData) {
                int key = (LONG)record.dwData < 0 ? K_MWHEELDOWN : K_MWHEELUP;
                QueueKey(0, key, true);
                QueueKey(0, key, false);
            }
            break;
        case DIMOFS_BUTTON0:
        case DIMOFS_BUTTON1:
        case DIMOFS_BUTTON2:
        case DIMOFS_BUTTON3:
            // Button offsets are consecutive bytes, so DIMOFS_BUTTON2 becomes K_MOUSE1 + 2. The
            // high bit of the data is set while the button is down.
            QueueKey(0, K_MOUSE1 + (int)(record.dwOfs - DIMOFS_BUTTON0), (record.dwData & 0x80) != 0);
            break;
        }
    }
    DIMOUSESTATE state;
    if (SUCCEEDED(ms.device->GetDeviceState(sizeof(state), &state))) {
        *dx = (int)state.lX;
        *dy = (int)state.lY;
    }
}

void IN_Init(void) {
    in_mouse = Cvar_Get("in_mouse", "1", CVAR_ARCHIVE | CVAR_LATCH);
    Cvar_SetValidation(in_mouse, "-1", "1", CV_INTEGER);
    Cvar_SetDescription(in_mouse,
                        "Mouse data input source:\n  0 - disable mouse input\n  1 - di/raw mouse\n -1 - win32 mouse");
    in_nograb = Cvar_Get("in_nograb", "0", 0);
    in_lagged = Cvar_Get("in_lagged", "0", 0);
    Cvar_SetDescription(in_lagged,
                        "Mouse movement processing order:\n 0 - before rendering\n 1 - before framerate limiter");
    in_logitechbug = Cvar_Get("in_logitechbug", "0", CVAR_ARCHIVE | CVAR_ARCHIVE_ND);
    in_minimize = Cvar_Get("in_minimize", "", CVAR_ARCHIVE | CVAR_LATCH);
    IN_ParseMinimizeHotkey(in_minimize);
    Cmd_AddCommand("minimize", IN_Minimize_f);
    // Comes last because choosing the source reads in_mouse, which must be registered by then.
    IN_StartMouse();
}

void IN_Shutdown(void) {
    if (!in_mouse)
        return;
    // The grab is undone while the device still exists, since releasing the mouse also unacquires
    // it.
    if (ms.active)
        IN_ReleaseMouse();
    // The interfaces must be released before the library is freed, because their code lives inside
    // it.
    ShutdownDirectInput();
    if (ms.dinput) {
        FreeLibrary(ms.dinput);
        ms.dinput = nullptr;
    }
    Cmd_RemoveCommand("minimize");
}

void IN_Restart_f(void) {
    IN_Shutdown();
    IN_Init();
}

// The check for a null in_nograb lets this be called before IN_Init.
bool IN_MouseGrabbed(void) { return ms.active && in_nograb && !in_nograb->integer; }

// Losing activation releases a held mouse at once. Gaining it only records the flag; the grab
// itself is left to IN_MouseFrame.
void IN_SetActive(bool active) {
    ms.activation = active;
    if (!active && ms.active && ms.initialized)
        IN_ReleaseMouse();
}

// Refreshes both centres and, if asked, returns the window rectangle. Without a window nothing is
// written, so the caller's rectangle and the old centres remain.
void IN_UpdateCenter(RECT *rect, bool clip) {
    RECT window;
    if (!sysMainWindow || !GetWindowRect(sysMainWindow, &window))
        return;
    if (rect)
        *rect = window;
    RECT client;
    if (GetClientRect(sysMainWindow, &client)) {
        // A 1280x720 client area gives (640, 360); ClientToScreen then adds the window's position
        // to get the screen centre.
        ms.clientCentre.x = (client.right - client.left) / 2;
        ms.clientCentre.y = (client.bottom - client.top) / 2;
        ms.screenCentre = ms.clientCentre;
        ClientToScreen(sysMainWindow, &ms.screenCentre);
    } else {
        // Without a client rectangle the middle of the whole window serves, and the conversion
        // runs the other way, from screen to client.
        ms.screenCentre.x = (window.left + window.right) / 2;
        ms.screenCentre.y = (window.top + window.bottom) / 2;
        ms.clientCentre = ms.screenCentre;
        ScreenToClient(sysMainWindow, &ms.clientCentre);
    }
    // Clipping is limited to a held mouse in an active window, so a background window does not
    // confine the user's cursor.
    if (clip && ms.active && windowActive)
        ClipCursor(&window);
}

void IN_RawInputEvent(HRAWINPUT input) {
    RAWINPUT record;
    UINT size = sizeof(record);
    // getData stays null when raw input was never looked up, as with the Win32 setting.
    if (!ms.getData || ms.getData(input, RID_INPUT, &record, &size, sizeof(RAWINPUTHEADER)) == (UINT)-1)
        return;
    if (record.header.dwType != RIM_TYPEMOUSE)
        return;
    const RAWMOUSE &mouse = record.data.mouse;
    // Absolute devices report positions in these fields, which would be read as huge movements;
    // their records are skipped whole.
    if (mouse.usFlags & MOUSE_MOVE_ABSOLUTE)
        return;
    if (mouse.lLastX || mouse.lLastY) {
        // With in_lagged set, movement is held for IN_MouseFrame to send as one event; otherwise
        // it is queued now with the message's time.
        if (in_lagged->integer) {
            ms.rawDx += mouse.lLastX;
            ms.rawDy += mouse.lLastY;
        } else {
            Sys_QueEvent(lastMessageTime, SE_MOUSE, mouse.lLastX, mouse.lLastY, 0, nullptr);
        }
    }
    // The order matters: entry i is reported as K_MOUSE1 + i, the same numbering as the Win32
    // button mask.
    static const struct {
        USHORT down, up;
    } flags[5] = {
        {RI_MOUSE_LEFT_BUTTON_DOWN, RI_MOUSE_LEFT_BUTTON_UP},     {RI_MOUSE_RIGHT_BUTTON_DOWN, RI_MOUSE_RIGHT_BUTTON_UP},
        {RI_MOUSE_MIDDLE_BUTTON_DOWN, RI_MOUSE_MIDDLE_BUTTON_UP}, {RI_MOUSE_BUTTON_4_DOWN, RI_MOUSE_BUTTON_4_UP},
        {RI_MOUSE_BUTTON_5_DOWN, RI_MOUSE_BUTTON_5_UP},
    };
    USHORT buttons = mouse.usButtonFlags;
    // Down is tested before up, so a record carrying both flags still gives a press followed by a
    // release.
    for (int i = 0; i < 5; i++) {
        if (buttons & flags[i].down)
            QueueKey(lastMessageTime, K_MOUSE1 + i, true);
        if (buttons & flags[i].up)
            QueueKey(lastMessageTime, K_MOUSE1 + i, false);
    }
    if (buttons & RI_MOUSE_WHEEL) {
        // The wheel distance is signed but stored in an unsigned field: 65416 becomes -120 through
        // the cast.
        int notches = IN_RawWheelNotches((short)mouse.usButtonData);
        int key = notches > 0 ? K_MWHEELUP : K_MWHEELDOWN;
        // Each notch is a full press and release, and a result of zero notches queues nothing.
        for (int i = notches > 0 ? notches : -notches; i > 0; i--) {
            QueueKey(lastMessageTime, key, true);
            QueueKey(lastMessageTime, key, false);
        }
    }
}

// x and y must be client coordinates, because ms.last is reset to the client centre every frame.
// From (640, 360), a position of (645, 358) queues a movement of (5, -2).
void IN_Win32MouseButtons(int x, int y, int buttons) {
    if (!in_lagged->integer) {
        int dx = x - ms.last.x, dy = y - ms.last.y;
        if (dx || dy)
            Sys_QueEvent(lastMessageTime, SE_MOUSE, dx, dy, 0, nullptr);
        ms.last.x = x;
        ms.last.y = y;
    }
    for (int i = 0; i < 5; i++) {
        int bit = 1 << i;
        // The exclusive-or leaves just the bits that changed. Going from mask 1 to mask 2 gives 3:
        // the first button is released and the second pressed.
        if ((buttons ^ ms.buttons) & bit)
            QueueKey(lastMessageTime, K_MOUSE1 + i, (buttons & bit) != 0);
    }
    ms.buttons = buttons;
}

// Collects the facts, lets IN_MouseFrameAction decide, and goes on to movement only for a grab.
// Runs once per frame; the recentring at its end is what the next frame's movement is measured
// against.
void IN_MouseFrame(void) {
    if (!in_mouse)
        return;
    MouseFrameFacts facts;
    facts.initialized = ms.initialized;
    facts.delayed = ms.delayed;
    facts.windowInForeground = sysMainWindow && GetForegroundWindow() == sysMainWindow;
    facts.consoleOpen = (Key_GetCatcherMask() & KEYCATCH_CONSOLE) != 0;
    facts.fullscreenOneMonitor = sysFullscreen && glw.monitorCount <= 1;
    facts.activation = ms.activation;
    facts.noGrab = in_nograb->integer != 0;
    switch (IN_MouseFrameAction(facts)) {
    case MOUSE_WAIT:
        return;
    case MOUSE_DELAYED_START:
        Com_Print("Proceeding with delayed mouse init\n");
        IN_StartMouse();
        ms.delayed = false;
        return;
    case MOUSE_FREE_CONSOLE:
        if (ms.active)
            IN_ReleaseMouse();
        Sys_EnableAltTab();
        return;
    case MOUSE_FREE:
        if (ms.active)
            IN_ReleaseMouse();
        return;
    case MOUSE_GRAB:
        break;
    }
    if (!ms.active)
        IN_GrabMouse();
    // Grabbing leaves active false when in_mouse is 0, and then the cursor must not be moved.
    if (!ms.active)
        return;
    Sys_DisableAltTab();
    Sys_RemoveKeyboardHook();

    int dx = 0, dy = 0;
    if (in_mouse->integer == 1 && !ms.rawAvailable && ms.device) {
        // DirectInput is read here in either in_lagged mode, because no window message delivers
        // its data.
        IN_ReadDirectInputMouse(&dx, &dy);
    } else if (in_lagged->integer) {
        // Raw movement was summed by IN_RawInputEvent. For the Win32 cursor, the distance from the
        // centre is the movement since the last recentring.
        if (ms.rawRegistered) {
            dx = ms.rawDx;
            dy = ms.rawDy;
        } else {
            POINT p;
            if (GetCursorPos(&p)) {
                dx = p.x - ms.screenCentre.x;
                dy = p.y - ms.screenCentre.y;
            }
        }
    }
    ms.rawDx = ms.rawDy = 0;
    // Moving the cursor back each frame keeps it from stopping at the edge of the clip area.
    SetCursorPos(ms.screenCentre.x, ms.screenCentre.y);
    // Must go with the recentring, or the next IN_Win32MouseButtons call would report the jump to
    // the centre as player movement.
    ms.last = ms.clientCentre;
    // With in_lagged off, raw and Win32 movement was already queued by the message handlers, so
    // both values are still zero and nothing is sent twice.
    if (dx || dy)
        Sys_QueEvent(0, SE_MOUSE, dx, dy, 0, nullptr);
}
