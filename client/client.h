// Client: the game client's lifecycle and frame, its renderer binding, screen,
// console, key handling and UI module. The spine calls the entries below; the
// client calls the core, the file system, the network layer, the VM, the collision
// model and sound, and reaches the renderer and the bot library's script reader
// only through what the spine hands over.
#pragma once

#include "renderer/tr_public.h"

// Start-up, frame and shutdown (the engine core's calls).
void CL_InitClient(void);
void CL_RunFrame(int msec);
void CL_ShutdownClient(const char *reason, int quitting);
// The renderer's entry for the next CL_InitRenderer: the program's renderer, or a
// test's. Without one the client cannot start ("Couldn't initialize refresh").
void CL_SetRendererEntry(RendererGetInterface entry);
// The entry used instead when this program has no GL window (a dedicated program
// never starts a renderer); null keeps the entry above in every case.
void CL_SetNullRendererEntry(RendererGetInterface entry);
bool CL_GLWindowAvailable(void);
// The client's copy of the renderer's table; a null StartRegistration: not loaded.
// The window procedure calls its colour-mapping and frame-buffer slots.
extern RendererExportTable re;
void CL_DisconnectFromServer(int showMainMenu);
void CL_PrepareLocalMapLoad(void);      // the server starts a map in this process
void CL_RestartModules(void);
void CL_StartModulesIfRunning(void);
void CL_ShutdownModules(void);
void CL_ClearClientHunk(void);
int  CL_GameDirRestartPending(void);
void CL_ApplySystemInfo(int restart);
int  CL_WantsNoFrameDelay(void);
int  CL_PassCommandToCGame(void);        // 1 when the cgame module took the command
int  CL_PassCommandToUI(void);           // 1 when the UI module took the command
void CL_ForwardUnknownCommand(const char *text);
void CL_StopCGame(void);
void CL_StopUI(void);
void CIN_CloseAllVideos(void);
void Con_PrintText(const char *text);
// Input and packets from the event loop.
struct NetAddress;
struct msg_t;
void CL_HandleKeyEvent(int key, bool down, int time);
void CL_HandleCharEvent(int character);
void CL_HandleMouseMove(int dx, int dy);
void CL_JoystickEvent(int axis, int value);
void CL_HandlePacket(const NetAddress *from, msg_t *message);
// Who takes key events (KeyCatcher bits); the window asks before it grabs the mouse
// or lets keys go when it loses focus.
constexpr int KEYCATCH_CONSOLE = 1;
constexpr int KEYCATCH_UI = 2;
constexpr int KEYCATCH_MESSAGE = 4;
constexpr int KEYCATCH_CGAME = 8;
int  Key_GetCatcherMask(void);
void Key_ReleaseAllKeys(void);
// The bot library's script reader as the modules' script-source calls reach it.
// The client never links the library: the spine hands over an accessor that gives
// these entries of the library the server bound, or null while none is bound.
struct PrecompilerHandleToken;
struct ScriptSourceTable {
    int (*PC_AddGlobalMacro)(const char *text);
    int (*PC_OpenSourceHandle)(const char *file);
    int (*PC_CloseSourceHandle)(int handle);
    int (*PC_ReadHandleToken)(int handle, PrecompilerHandleToken *token);
    int (*PC_HandleFileAndLine)(int handle, char *file, int *line);
};
void CL_SetScriptSources(const ScriptSourceTable *(*sources)(void));
