// The UI module: its start and stop, the engine's calls into it, and its system-call
// dispatcher. The server browser's lists and pings and the script reader are not in
// this program yet: their calls give the answers of an empty browser and of sources
// that do not open.
#include "client/cl_local.h"

#include "core/sys.h"
#include "core/utils.h"
#include "filesystem/filesystem.h"

#include <math.h>
#include <stdarg.h>
#include <string.h>

// [SECTION] module pointers and values

static void *CL_UIPointer(intptr_t pointer, uint32_t length) { return VM_ArgPointer(uivm, pointer, length); }

// A module string, checked to end inside the module's data region.
static const char *CL_UIString(intptr_t pointer) {
    const char *text = (const char *)VM_ArgPointer(uivm, pointer, 1);
    // A native module passes real addresses, with no data region to measure against, so its text
    // is taken as it is. Null becomes an empty string for both kinds of module.
    if (!text || VM_IsNative(uivm))
        return text ? text : "";
    uint32_t size = VM_DataSize(uivm);
    // The region size is a power of two, so the mask turns the pointer into an offset: with size
    // 0x10000, pointer 0x10010 gives 0x10 and the search covers the remaining 0xFFF0 bytes.
    uint32_t offset = (uint32_t)pointer & (size - 1);
    if (!memchr(text, 0, size - offset))
        Com_Error(ERROR_DROP, "CL_UISystemCall: string runs past the data segment");
    return text;
}

// The size is judged as a 32-bit value, as the module sees it. Zero or less gives null, and the
// calls that fill a buffer then leave it alone.
static char *CL_UIBuffer(intptr_t pointer, intptr_t size) {
    if ((int32_t)size <= 0)
        return nullptr;
    return (char *)CL_UIPointer(pointer, (uint32_t)size);
}

// A record the call writes or reads whole: a null pointer is refused as well.
static void *CL_UIRecord(int trap, intptr_t pointer, uint32_t length) {
    // The call number goes into the message so that the failing trap can be found in the module.
    if (!pointer)
        Com_Error(ERROR_DROP, "UI system call %i: NULL pointer", trap);
    return CL_UIPointer(pointer, length);
}

// The services read their vectors without a null test.
static const float *CL_UIVec3(int trap, intptr_t pointer) { return (const float *)CL_UIRecord(trap, pointer, 12); }

// Arguments arrive as integer words, so the float is recovered from its bits and not by
// conversion: 0x3F800000 is 1.0, not 1065353216.
static float CL_UIFloat(intptr_t word) {
    union {
        int32_t i;
        float   f;
    } u;
    u.i = (int32_t)word;
    return u.f;
}

// The reverse of CL_UIFloat: the module reads the returned word's bits as a float.
static intptr_t CL_UIFloatResult(float value) {
    union {
        int32_t i;
        float   f;
    } u;
    u.f = value;
    return u.i;
}

// Commands that stop the UI module must not run while it is still executing: they
// are queued to run after it returns. The test skips leading blanks and a quote and
// ignores case, as the command table does.
static bool CL_UIMustDefer(const char *text) {
    while (*text && (unsigned char)*text <= ' ')
        text++;
    if (*text == '"')
        text++;
    // Room for the longest name compared, 11 characters, with some to spare; a longer word is cut
    // at 15.
    char token[16];
    int n = 0;
    // A semicolon or closing quote ends the word too, so "quit;wait" is recognised as quit.
    while (text[n] && (unsigned char)text[n] > ' ' && text[n] != '"' && text[n] != ';' && n < (int)sizeof(token) - 1) {
        token[n] = text[n];
        n++;
    }
    token[n] = '\0';
    // The first three are compared as prefixes, so a longer word starting with one is deferred as
    // well; quit must match in full.
    return !Y_strnicmp(token, "snd_restart", 11) || !Y_strnicmp(token, "vid_restart", 11) ||
           !Y_strnicmp(token, "disconnect", 10) || !Y_stricmp(token, "quit");
}

static void CL_UIExecuteText(int when, const char *text) {
    // Only EXEC_NOW runs the text inside this very call; the other modes already wait in the
    // command buffer.
    if (when == EXEC_NOW && CL_UIMustDefer(text)) {
        Com_Print("^3turning EXEC_NOW '%.11s' into EXEC_INSERT\n", text);
        when = EXEC_INSERT;
    }
    Cbuf_ExecuteText((ExecWhen)when, text);
}

static void CL_UIClientState(UiClientState *state) {
    // Cleared first so that padding and the tails of the strings carry nothing left over into the
    // module's memory.
    memset(state, 0, sizeof(*state));
    state->connState = cls.state;
    state->connectPacketCount = clc.connectPacketCount;
    state->clientNum = cl.snapPs.clientNum;
    Y_strncpyz(state->servername, cls.servername, sizeof(state->servername));
    Y_strncpyz(state->updateInfoString, cls.updateInfoString, sizeof(state->updateInfoString));
    Y_strncpyz(state->messageString, clc.serverMessage, sizeof(state->messageString));
}

// [SECTION] the dispatcher

intptr_t CL_UISystemCall(intptr_t *args) {
    // args[0] is the call number and args[1] onwards are raw words, which each case converts by
    // one of the helpers above. Calls without a result return 0.
    switch (args[0]) {
    case 0:
        // Com_Error does not return, so control cannot fall into the next case. The text goes
        // through "%s" here and in the print call, so percent signs in it are not taken as
        // formats.
        Com_Error(ERROR_DROP, "%s", CL_UIString(args[1]));
    case 1:
        Com_Print("%s", CL_UIString(args[1]));
        return 0;
    case 2:
        return Sys_ElapsedMilliseconds();
    case 3:
        Cvar_SetRestricted(CL_UIString(args[1]), CL_UIString(args[2]));
        return 0;
    case 4:
        return CL_UIFloatResult(Cvar_FloatValue(CL_UIString(args[1])));
    case 5: {
        const char *name = CL_UIString(args[1]);
        // Passes CVAR_PRIVATE as the filter, unlike the plain value lookup above.
        if (char *buffer = CL_UIBuffer(args[2], args[3]))
            Cvar_StringValueFiltered(name, buffer, (int)args[3], CVAR_PRIVATE);
        return 0;
    }
    case 6:
        Cvar_SetFloatRestricted(CL_UIString(args[1]), CL_UIFloat(args[2]));
        return 0;
    case 7:
        Cvar_Reset(CL_UIString(args[1]));
        return 0;
    case 8:
        // Registers the cvar without a module-side VmCvar; call 50 is the form that attaches one.
        Cvar_RegisterForVM(nullptr, CL_UIString(args[1]), CL_UIString(args[2]), (uint32_t)args[3]);
        return 0;
    case 9:
        if (char *buffer = CL_UIBuffer(args[2], args[3]))
            Cvar_InfoStringToBuffer((uint32_t)args[1], buffer, (int)args[3]);
        return 0;
    case 10:
        return Cmd_ArgumentCount();
    case 11:
        if (char *buffer = CL_UIBuffer(args[2], args[3]))
            Cmd_ArgumentToBuffer((int)args[1], buffer, (int)args[3]);
        return 0;
    case 12:
        CL_UIExecuteText((int)args[1], CL_UIString(args[2]));
        return 0;
    case 13:
        // HANDLE_OWNER_UI marks the handle as the module's. The read, write, seek and close calls
        // pass the same owner, and CL_StopUI uses it to close whatever was left open.
        return FS_VM_OpenFile(CL_UIString(args[1]), (FileHandle *)CL_UIPointer(args[2], sizeof(FileHandle)),
                              (FileOpenMode)args[3], HANDLE_OWNER_UI);
    case 14:
        // A length of zero or less does nothing at all, and the pointer is not even checked.
        // Testing first also keeps a negative length from becoming a huge unsigned one.
        if ((int32_t)args[2] > 0)
            FS_VM_ReadFile(CL_UIRecord(14, args[1], (uint32_t)args[2]), (int)args[2], (FileHandle)args[3],
                           HANDLE_OWNER_UI);
        return 0;
    case 15:
        if ((int32_t)args[2] > 0)
            FS_VM_WriteFile(CL_UIRecord(15, args[1], (uint32_t)args[2]), (int)args[2], (FileHandle)args[3],
                            HANDLE_OWNER_UI);
        return 0;
    case 16:
        FS_VM_CloseFile((FileHandle)args[1], HANDLE_OWNER_UI);
        return 0;
    case 17: {
        char *buffer = CL_UIBuffer(args[3], args[4]);
        if (!buffer)
            return 0;
        return FS_GetFileList(CL_UIString(args[1]), CL_UIString(args[2]), buffer, (int)args[4]);
    }
    case 18:
        return re.RegisterModel(CL_UIString(args[1]));
    case 19:
        return re.RegisterSkin(CL_UIString(args[1]));
    case 20:
        return re.RegisterShader2DNoMip(CL_UIString(args[1]));
    case 21:
        re.ResetScene();
        return 0;
    case 22:
    case 109:
        // Both numbers take the same record; 109 differs only in passing true as the last
        // argument.
        re.AddRefEntityToScene((const refEntity *)CL_UIRecord((int)args[0], args[1], REFENTITY_SIZE), args[0] == 109);
        return 0;
    case 23: {
        int vertices = (int)args[2];
        // The upper bound keeps the byte count within 32 bits, so the range checked is the range
        // the renderer reads.
        if (vertices > 0 && vertices < 0x100000) {
            uint32_t bytes = (uint32_t)vertices * sizeof(ClientPolyVertex);
            re.AddPolyToScene((ShaderHandle)args[1], vertices, (const PolyVertex *)CL_UIRecord(23, args[3], bytes), 1);
        }
        return 0;
    }
    case 24:
        re.AddDynamicLight(CL_UIVec3(24, args[1]), CL_UIFloat(args[2]), CL_UIFloat(args[3]), CL_UIFloat(args[4]),
                           CL_UIFloat(args[5]));
        return 0;
    case 25:
        re.RenderScene((const SceneDefinition *)CL_UIRecord(25, args[1], SCENEDEF_SIZE));
        return 0;
    case 26:
        // Null is a valid colour, as in the engine's own drawing code, so this uses CL_UIPointer
        // and not CL_UIRecord.
        re.SetDrawColor((const float *)CL_UIPointer(args[1], 4 * sizeof(float)));
        return 0;
    case 27:
        re.DrawShaderRect(CL_UIFloat(args[1]), CL_UIFloat(args[2]), CL_UIFloat(args[3]), CL_UIFloat(args[4]),
                          CL_UIFloat(args[5]), CL_UIFloat(args[6]), CL_UIFloat(args[7]), CL_UIFloat(args[8]),
                          (ShaderHandle)args[9]);
        return 0;
    case 28:
        // Usually arrives while the module is itself being called, possibly from an update already
        // under way; that is the one nested level SCR_UpdateScreen allows.
        SCR_UpdateScreen();
        return 0;
    case 29:
        return re.InterpolateTag((TagOrientation *)CL_UIRecord(29, args[1], ORIENTATION_SIZE), (ModelHandle)args[2],
                                 (int)args[3], (int)args[4], CL_UIFloat(args[5]), CL_UIString(args[6]));
    case 31:
        return Snd_RegisterSound(CL_UIString(args[1]), (int)args[2]);
    case 32:
        Snd_StartLocalSound((SoundHandle)args[1], (int)args[2]);
        return 0;
    case 33:
        if (char *buffer = CL_UIBuffer(args[2], args[3]))
            Y_strncpyz(buffer, Key_NameFromNumber((int)args[1]), (int)args[3]);
        return 0;
    case 34:
        if (char *buffer = CL_UIBuffer(args[2], args[3])) {
            const char *binding = Key_GetBinding((int)args[1]);
            // An unbound key gives an empty string instead of a null pointer to the copy.
            Y_strncpyz(buffer, binding ? binding : "", (int)args[3]);
        }
        return 0;
    case 35:
        Key_SetBindingChecked((int)args[1], CL_UIString(args[2]));
        return 0;
    case 36:
        return Key_IsDown((int)args[1]);
    case 37:
        return Key_GetOverwriteMode();
    case 38:
        Key_SetOverwriteMode((int)args[1]);
        return 0;
    case 39:
        Key_ReleaseAllKeys();
        return 0;
    case 40:
        return Key_GetCatcherMask();
    case 41:
        // The module cannot close the console: its bit is carried over from the current mask. With
        // console and UI set, an argument of 0 leaves just the console.
        Key_SetCatcherMask((Key_GetCatcherMask() & KEYCATCH_CONSOLE) | (int)args[1]);
        return 0;
    case 42:
        if (char *buffer = CL_UIBuffer(args[1], args[2])) {
            // The returned text belongs to this call and must be freed after copying; null means
            // there is none.
            char *text = Sys_GetClipboardText();
            Y_strncpyz(buffer, text ? text : "", (int)args[2]);
            if (text)
                Z_Free(text);
        }
        return 0;
    case 43:
        if (void *buffer = CL_UIPointer(args[1], sizeof(GLConfiguration))) {
            // Without a renderer configuration the module's buffer is left as it was.
            if (re.GetGLConfiguration)
                memcpy(buffer, re.GetGLConfiguration(), sizeof(GLConfiguration));
        }
        return 0;
    case 44:
        if (void *buffer = CL_UIPointer(args[1], sizeof(UiClientState)))
            CL_UIClientState((UiClientState *)buffer);
        return 0;
    case 45: {
        char *buffer = CL_UIBuffer(args[2], args[3]);
        // The unsigned comparison rejects negative indexes too. Such a call returns 0 and leaves
        // the buffer alone, while an empty config string returns 0 but also empties the buffer.
        if ((unsigned)args[1] >= (unsigned)MAX_CONFIGSTRINGS)
            return 0;
        const char *text = CL_ConfigString((int)args[1]);
        if (!text[0]) {
            if (buffer)
                buffer[0] = '\0';
            return 0;
        }
        if (!buffer)
            return 0;
        Y_strncpyz(buffer, text, (int)args[3]);
        return 1;
    }
    case 50:
        Cvar_RegisterForVM((VmCvar *)CL_UIPointer(args[1], sizeof(VmCvar)), CL_UIString(args[2]), CL_UIString(args[3]),
                           (uint32_t)args[4]);
        return 0;
    case 51:
        // Unlike the registration above, an update has to have a record to write, so null is
        // refused.
        Cvar_Update((VmCvar *)CL_UIRecord(51, args[1], sizeof(VmCvar)));
        return 0;
    case 52:
        return Hunk_MemoryRemaining();
    case 55:
        re.RegisterFont(CL_UIString(args[1]), (int)args[2],
                        (FontGlyphSet *)CL_UIRecord(55, args[3], sizeof(FontGlyphSet)));
        return 0;
    case 56:
        re.ModelExtents((ModelHandle)args[1], (float *)CL_UIRecord(56, args[2], 12),
                        (float *)CL_UIRecord(56, args[3], 12));
        return 0;
    case 57:
    case 58:
    case 59:
    case 60:
    case 61:
        // The five script calls share one handler, which gets them renumbered as 0 to 4 and the
        // module they belong to.
        return CL_ScriptSourceCall(uivm, "CL_UISystemCall", (int)(args[0] - 57), args);
    case 62:
        Snd_StopBackgroundTrack();
        return 0;
    case 63:
        Snd_StartBackgroundTrack(CL_UIString(args[1]), CL_UIString(args[2]));
        return 0;
    case 64:
        return Com_LocalTime((BrokenDownTime *)CL_UIRecord(64, args[1], sizeof(BrokenDownTime)));
    case 75:
        Com_DeveloperPrint("UI_CIN_PlayCinematic\n");
        return CIN_PlayCinematic(CL_UIString(args[1]), (int)args[2], (int)args[3], (int)args[4], (int)args[5],
                                 (int)args[6]);
    case 76:
        return CIN_StopCinematic((int)args[1]);
    case 77:
        return CIN_AdvanceVideo((int)args[1]);
    case 78:
        CIN_DrawCinematic((int)args[1]);
        return 0;
    case 79:
        CIN_SetExtents((int)args[1], (int)args[2], (int)args[3], (int)args[4], (int)args[5]);
        return 0;
    case 80:
        re.RemapShader(CL_UIString(args[1]), CL_UIString(args[2]), CL_UIString(args[3]));
        return 0;
    case 86:
        // Going through int32_t restores the sign, so an offset of -16 stays negative in a wider
        // word.
        return FS_VM_SeekFile((FileHandle)args[1], (long)(int32_t)args[2], (int)args[3], HANDLE_OWNER_UI);
    // The server browser
    case 46:
        return CL_GetPingQueueCount();
    case 47:
        CL_ClearPing((int)args[1]);
        return 0;
    case 48: {
        int *time = (int *)CL_UIPointer(args[4], sizeof(int));
        char *buffer = CL_UIBuffer(args[2], args[3]);
        // The result goes to locals first, so the module may leave out either the text buffer or
        // the time pointer and still get the other.
        int ping = 0;
        char text[MAX_STRING_CHARS];
        CL_GetPingResult((int)args[1], text, sizeof(text), &ping);
        if (buffer)
            Y_strncpyz(buffer, text, (int)args[3]);
        if (time)
            *time = ping;
        return 0;
    }
    case 49:
        if (char *buffer = CL_UIBuffer(args[2], args[3]))
            CL_GetPingInfo((int)args[1], buffer, (int)args[3]);
        return 0;
    case 65:
        return CL_BrowserCount((int)args[1]);
    case 66:
        if (char *buffer = CL_UIBuffer(args[3], args[4])) {
            const ServerBrowserEntry *e = CL_BrowserEntry((int)args[1], (int)args[2]);
            // An index without an entry gives an empty address; the two calls further down answer
            // -1 for its ping and 0 for its visibility.
            Y_strncpyz(buffer, e ? NET_AdrToStringWithPort(&e->address) : "", (int)args[4]);
        }
        return 0;
    case 67:
        if (char *buffer = CL_UIBuffer(args[3], args[4]))
            CL_GetServerInfoString((int)args[1], (int)args[2], buffer, (int)args[4]);
        return 0;
    case 68:
        LAN_MarkServerVisible((int)args[1], (int)args[2], (int)args[3]);
        return 0;
    case 69:
        return (uint32_t)CL_UpdateVisiblePings((int)args[1]);
    case 70:
        LAN_ResetPings((int)args[1]);
        return 0;
    case 71:
        LAN_LoadCachedServers();
        return 0;
    case 72:
        LAN_SaveCachedServers();
        return 0;
    case 73:
        return LAN_AddServer((int)args[1], CL_UIString(args[2]), CL_UIString(args[3]));
    case 74:
        LAN_RemoveServer((int)args[1], CL_UIString(args[2]));
        return 0;
    case 82: {
        char *buffer = CL_UIBuffer(args[2], args[3]);
        // A null address is passed on as null, since CL_UIString would turn it into an empty
        // string. A missing buffer goes with size 0.
        return CL_ServerStatus(args[1] ? CL_UIString(args[1]) : nullptr, buffer, buffer ? (int)args[3] : 0);
    }
    case 83: {
        const ServerBrowserEntry *e = CL_BrowserEntry((int)args[1], (int)args[2]);
        return e ? e->ping : -1;
    }
    case 84: {
        const ServerBrowserEntry *e = CL_BrowserEntry((int)args[1], (int)args[2]);
        return e ? e->visible : 0;
    }
    case 85:
        return LAN_CompareServers((int)args[1], (int)args[2], (int)args[3], (int)args[4], (int)args[5]);
    case 87:
        return 0;
    case 110:
        // This entry is optional in the renderer, so the call does nothing where it is absent.
        if (re.AddLinearDynamicLight)
            re.AddLinearDynamicLight(CL_UIVec3(110, args[1]), CL_UIVec3(110, args[2]), CL_UIFloat(args[3]),
                                     CL_UIFloat(args[4]), CL_UIFloat(args[5]), CL_UIFloat(args[6]));
        return 0;
    case 700: {
        char *buffer = CL_UIBuffer(args[1], args[2]);
        const char *name = CL_UIString(args[3]);
        // Lets a module ask by name whether an extra call exists. The number comes back as decimal
        // text, "109" or "110", with result 1; an unknown name, or the linear light without
        // renderer support, gives 0 and leaves the buffer untouched.
        int number = 0;
        if (!Y_stricmp(name, "trap_R_AddRefEntityToScene2"))
            number = 109;
        else if (!Y_stricmp(name, "trap_R_AddLinearLightToScene_ZNR") && re.AddLinearDynamicLight)
            number = 110;
        if (!buffer || !number)
            return 0;
        Com_sprintf(buffer, (int)args[2], "%i", number);
        return 1;
    }
    case 100: {
        uint32_t count = (uint32_t)args[3];
        memset(CL_UIRecord(100, args[1], count), (int)args[2], count);
        // The result is the module's own address, as memset returns its destination; a host
        // pointer would mean nothing inside a virtual machine. The two copy calls do the same.
        return args[1];
    }
    case 101: {
        uint32_t count = (uint32_t)args[3];
        // Both ranges are checked over their full length before a byte is moved.
        void *dest = CL_UIRecord(101, args[1], count);
        memmove(dest, CL_UIRecord(101, args[2], count), count);   // a module may pass overlapping ranges
        return args[1];
    }
    case 102: {
        uint32_t count = (uint32_t)args[3];
        char *dest = (char *)CL_UIRecord(102, args[1], count);
        Com_StrncpyOverlapping(dest, CL_UIString(args[2]), count);
        return args[1];
    }
    // The maths calls take and return floats as bit patterns, in single precision throughout.
    case 103: return CL_UIFloatResult(sinf(CL_UIFloat(args[1])));
    case 104: return CL_UIFloatResult(cosf(CL_UIFloat(args[1])));
    case 105: return CL_UIFloatResult(atan2f(CL_UIFloat(args[1]), CL_UIFloat(args[2])));
    case 106: return CL_UIFloatResult(sqrtf(CL_UIFloat(args[1])));
    case 107: return CL_UIFloatResult(floorf(CL_UIFloat(args[1])));
    case 108: return CL_UIFloatResult(ceilf(CL_UIFloat(args[1])));
    default: break;
    }
    // Numbers without a case end here as a drop naming the number.
    Com_Error(ERROR_DROP, "Bad UI system trap: %ld", (long)args[0]);
}

// A native module passes the call number and up to nine arguments.
static intptr_t CL_UINativeSystemCall(intptr_t number, ...) {
    // Slots beyond the arguments read below stay zero. CL_UISystemCall then sees the same array
    // layout as from a virtual machine.
    intptr_t args[VM_SYSCALL_ARG_COUNT] = {number};
    va_list ap;
    va_start(ap, number);
    // Nine is what the widest call needs: number 27 takes four position values, four texture
    // coordinates and a shader.
    for (int i = 1; i <= 9; i++)
        args[i] = va_arg(ap, intptr_t);
    va_end(ap);
    return CL_UISystemCall(args);
}

// [SECTION] start and stop

void CL_StartUI(void) {
    // Optional in the renderer, hence the test.
    if (re.AllowVertexLighting)
        re.AllowVertexLighting(0);
    int mode = Cvar_IntegerValue("vm_ui");
    // On pure settings a native library is not accepted: any mode other than the two virtual
    // machine ones becomes compiled.
    if (Cvar_IntegerValue("sv_pure") && mode != VM_MODE_INTERPRETED && mode != VM_MODE_COMPILED)
        mode = VM_MODE_COMPILED;
    uivm = VM_Create(VM_SLOT_UI, CL_UISystemCall, CL_UINativeSystemCall, (VmMode)mode);
    // One retry: if the load fails on pure settings while a game directory restart is pending, the
    // pure list is emptied so that files outside it can be found.
    if (!uivm && Cvar_IntegerValue("sv_pure") && CL_GameDirRestartPending()) {
        FS_SetPureList("", "");
        uivm = VM_Create(VM_SLOT_UI, CL_UISystemCall, CL_UINativeSystemCall, (VmMode)mode);
    }
    if (!uivm)
        Com_Error(ERROR_DROP, "VM_Create on UI failed");
    int version = (int)VM_Call(uivm, 0, UI_GETAPIVERSION);
    // The version is checked before UI_INIT, and 4 is accepted besides the current one. On a
    // mismatch the module is freed and uivm cleared before the drop, so that error handling does
    // not call UI_SHUTDOWN on it.
    if (version != 4 && version != UI_API_VERSION) {
        VM_Free(uivm);
        uivm = nullptr;
        Com_Error(ERROR_DROP, "User Interface is version %d, expected %d", version, UI_API_VERSION);
    }
    // True while a connection is being made or a map loaded. The range test depends on the order
    // of the state values, and CA_ACTIVE lies outside it.
    int inGame = cls.state >= CA_AUTHORIZING && cls.state <= CA_PRIMED;
    VM_Call(uivm, 1, UI_INIT, inGame);
}

// Set while the module runs its shutdown: a drop raised there comes back here through
// the error path, which then frees the module without entering it again.
static bool cl_uiShuttingDown;

void CL_StopUI(void) {
    // The catcher bit and the started flag are cleared even without a module, so keys are not
    // routed to a UI that is gone.
    Key_SetCatcherMask(Key_GetCatcherMask() & ~KEYCATCH_UI);
    cls.uiStarted = 0;
    if (!uivm)
        return;
    if (!cl_uiShuttingDown) {
        cl_uiShuttingDown = true;
        VM_Call(uivm, 0, UI_SHUTDOWN);
    }
    cl_uiShuttingDown = false;
    // Script sources are closed while uivm still identifies their owner, that is, before VM_Free.
    CL_CloseScriptSources(uivm);
    VM_Free(uivm);
    uivm = nullptr;
    // Comes last, when no module code is left that could open another file.
    FS_CloseLeakedHandles(HANDLE_OWNER_UI);
}

int CL_PassCommandToUI(void) {
    // 0 tells the caller that no module took the command; otherwise the answer is the module's
    // own.
    if (!uivm)
        return 0;
    return (int)VM_Call(uivm, 1, UI_CONSOLE_COMMAND, cls.realtime);
}

// [SECTION] the engine's calls into the module

void CL_UISetActiveMenu(int menu) {
    // The wrappers here and below do nothing without a module, so callers need no test. The number
    // after uivm is the count of arguments that follow the call's name and must match them.
    if (uivm)
        VM_Call(uivm, 1, UI_SET_ACTIVE_MENU, menu);
}

void CL_UIKeyEvent(int key, int down) {
    if (uivm)
        VM_Call(uivm, 2, UI_KEY_EVENT, key, down);
}

void CL_UIMouseEvent(int dx, int dy) {
    if (uivm)
        VM_Call(uivm, 2, UI_MOUSE_EVENT, dx, dy);
}

void CL_UIRefresh(void) {
    if (uivm)
        VM_Call(uivm, 1, UI_REFRESH, cls.realtime);
}

// Without a module the answer is 0. Each use enters the module, so SCR_DrawScreenField asks once
// and keeps the result.
int CL_UIIsFullscreen(void) { return uivm ? (int)VM_Call(uivm, 0, UI_IS_FULLSCREEN) : 0; }

void CL_UIDrawConnectScreen(int overlay) {
    // overlay is 0 while connecting, when this screen stands alone, and 1 while loading, when the
    // cgame has already drawn beneath it.
    if (uivm)
        VM_Call(uivm, 1, UI_DRAW_CONNECT_SCREEN, overlay);
}
