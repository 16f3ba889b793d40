// The game window's input: its window procedure with the keyboard hook and the
// minimize hotkey (win_wndproc.cpp), and the mouse (win_input.cpp). Both call up
// into the client, so they live in vorn_wininput, which only the programs link.
#pragma once
#include "platform/windows/sys_local.h"

struct ConsoleVariable;

LRESULT CALLBACK Sys_MainWndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
int  Sys_MapScanCode(WPARAM virtualKey, LPARAM lParam);
void VID_AppActivate(bool active);
void Sys_DisableAltTab(void);
void Sys_EnableAltTab(void);
void Sys_InstallKeyboardHook(void);
void Sys_RemoveKeyboardHook(void);
void IN_ParseMinimizeHotkey(ConsoleVariable *cvar);
void Sys_RegisterMinimizeHotkey(void);
void Sys_UnregisterMinimizeHotkey(void);
bool Sys_CheckHotkeyModifiers(void);
// Video capture pauses some window rules; the client has no capture, so never.
bool Sys_VideoCapturing(void);
// The renderer reports a frame buffer (false before it runs).
bool Sys_RendererFramebuffer(void);

// The mouse layer: start-up, shut-down, the per-frame step, and what the window
// procedure calls.
void IN_Init(void);
void IN_Shutdown(void);
void IN_Restart_f(void);
void IN_MouseFrame(void);
void IN_SetActive(bool active);
void IN_RawInputEvent(HRAWINPUT input);
void IN_Win32MouseButtons(int x, int y, int buttons);
void IN_UpdateCenter(RECT *rect, bool clip);
bool IN_MouseGrabbed(void);  // the mouse is active (grabbed) and in_nograb is 0

extern ConsoleVariable *in_mouse, *in_nograb, *in_lagged, *in_logitechbug, *in_minimize;
