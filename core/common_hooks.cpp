// What the lower libraries' calls up (com_hooks) do in the whole engine: the
// error path's shutdowns, the modules stopped before the hunk is cleared, commands
// handed to the modules, packets handed to the server or client, and the file
// system's and platform's requests of the spine. Installed first thing in Com_Init.
#include "core/common_local.h"
#include "core/events.h"
#include "core/field.h"
#include "core/keys.h"

#include "botlib/botlib.h"
#include "client/client.h"
#include "filesystem/filesystem.h"
#include "net/net.h"
#include "server/server.h"
#include "sound/sound.h"
#include "vm/vm.h"

static void ErrorShutdown(ErrorKind kind, const char *text) {
    if (kind == ERROR_DROP || kind == ERROR_SERVER_DISCONNECT || kind == ERROR_DISCONNECT) {
        VM_BeginForcedUnload();
        SV_ShutdownServer(kind == ERROR_DROP ? Com_TempFormat("Server crashed: %s", text) : "Server disconnected");
        Com_EndRedirect();
        CL_DisconnectFromServer(0);
        CL_RestartModules();
        VM_EndForcedUnload();
        if (FS_Initialized())
            FS_SetPureList("", "");
        return;
    }
    VM_BeginForcedUnload();
    CL_ShutdownClient(Com_TempFormat("Server fatal crashed: %s", text), 1);
    SV_ShutdownServer(Com_TempFormat("Server fatal crashed: %s", text));
    Com_EndRedirect();
    VM_EndForcedUnload();
    Com_CloseLogs();
}

static void HunkClearing(void) {
    CL_StopCGame();
    CL_StopUI();
    SV_ShutdownGameModule();
    CIN_CloseAllVideos();
    VM_FreeAll();
}

static void UnknownCommand(const char *text) {
    if (com_cl_running && com_cl_running->integer && CL_PassCommandToCGame())
        return;
    if (com_sv_running && com_sv_running->integer && SV_GameConsoleCommand())
        return;
    if (com_cl_running && com_cl_running->integer && CL_PassCommandToUI())
        return;
    CL_ForwardUnknownCommand(text);
}

static void DeliverPacket(const NetAddress *from, msg_t *message, int toServer) {
    if (toServer)
        Com_RunServerPacket(from, message);
    else
        CL_HandlePacket(from, message);
}

static void FatalShutdown(const char *reason) { CL_ShutdownClient(reason, 1); }

static void LocalServerQuit(const char *reason) { SV_ShutdownServer(reason); }

static int WaitOnSockets(int msec) { return NET_Sleep(msec, 0) ? 1 : 0; }

static void FieldHistory(EditField *field, int step) {
    if (step < 0)
        History_Previous(field);
    else if (step > 0)
        History_Next(field);
    else
        History_Add(field);
}

// The client's view of the bot library's script reader: the entries of the library
// the server bound, read anew on each call since the library comes and goes.
static const ScriptSourceTable *ScriptSources(void) {
    static ScriptSourceTable table;
    const BotLibExportTable *library = SV_BotLibExports();
    if (!library)
        return nullptr;
    table = {library->PC_AddGlobalMacro, library->PC_OpenSourceHandle, library->PC_CloseSourceHandle,
             library->PC_ReadHandleToken, library->PC_HandleFileAndLine};
    return &table;
}

void Com_InstallHooks(void) {
    com_hooks.consoleText = Con_PrintText;
    com_hooks.logText = Com_LogText;
    com_hooks.errorShutdown = ErrorShutdown;
    com_hooks.hunkClearing = HunkClearing;
    com_hooks.unknownCommand = UnknownCommand;
    com_hooks.gameRestart = Com_RequestGameRestart;
    com_hooks.writeConfiguration = Com_WriteConfiguration;
    com_hooks.completeFilename = Field_CompleteFilename;
    com_hooks.deliverPacket = DeliverPacket;
    com_hooks.fatalShutdown = FatalShutdown;
    com_hooks.quit = Com_Quit_f;
    com_hooks.waitOnSockets = WaitOnSockets;
    com_hooks.localMapLoading = CL_PrepareLocalMapLoad;
    com_hooks.localDisconnect = CL_DisconnectFromServer;
    com_hooks.milliseconds = Com_JournaledMilliseconds;
    com_hooks.localServerQuit = LocalServerQuit;
    com_hooks.fieldHistory = FieldHistory;
    com_hooks.fieldComplete = Field_AutoComplete;
    CL_SetScriptSources(ScriptSources);
}
