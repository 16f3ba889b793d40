// The cgame module: its start and stop, the engine's calls into it, the snapshot,
// server-command and user-command services, the configstring update and the game
// clock, and CL_CGameSystemCall, the dispatcher of its numbered system calls.
//
// Every pointer the module hands over is checked against its data region with the
// size of the record read or written there (fixed records included), and the
// integer and float print calls write no more than the region holds.
//
// [SECTION] module pointers: CL_CGPointer CL_CGRecord CL_CGString
// [SECTION] services: CL_GetSnapshot CL_GetUserCmd CL_ConfigstringModified CL_GetServerCommand
// [SECTION] system calls: CL_CGameSystemCall CL_CGameNativeSystemCall
// [SECTION] life: CL_InitCGame CL_StopCGame and the engine's calls
// [SECTION] game clock: CL_SetCGameTime
#include "client/cl_local.h"

#include "collision/cm_public.h"
#include "core/sys.h"
#include "core/utils.h"
#include "filesystem/filesystem.h"

#include <math.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

// Runs the client-side game module in a VM and answers what it asks of the engine. CL_InitCGame
// creates the VM, runs the module's init and leaves the client at CA_PRIMED; CL_SetCGameTime then
// waits for a usable snapshot, moves to CA_ACTIVE and from there sets cl.serverTime, which
// CL_CGameRendering passes to the module. While the module runs, its requests come back through
// CL_CGameSystemCall, those of a native module by way of CL_CGameNativeSystemCall, and work on the
// shared cl, clc and cls state. The buffer below gathers a configstring sent in pieces, so it must
// survive from one CL_GetServerCommand call to the next.
static char cl_bigConfigString[BIG_INFO_STRING];

// [SECTION] module pointers

static void *CL_CGPointer(intptr_t pointer, uint64_t length) {
    // The length arrives as 64 bits and is narrowed for VM_ArgPointer. Without this test a huge
    // product could wrap to a small number and pass the range check. It also turns away negative
    // counts that were cast to unsigned: -1 becomes 4294967295.
    if (length > 0x7fffffff)
        Com_Error(ERROR_DROP, "CL_CGameSystemCall: %llu bytes lie outside the module's data",
                  (unsigned long long)length);
    return VM_ArgPointer(cgvm, pointer, (uint32_t)length);
}

// A record the call must write or read: a null pointer is refused too.
static void *CL_CGRecord(int trap, intptr_t pointer, uint64_t length) {
    if (!pointer)
        Com_Error(ERROR_DROP, "cgame system call %i: NULL pointer", trap);
    return CL_CGPointer(pointer, length);
}

// Turns a module address into a C string that is known to end. A null address reads as an empty
// string, so services that take text get a valid pointer from here.
static const char *CL_CGString(intptr_t pointer) {
    if (!pointer)
        return "";
    // A native module shares the engine's address space, so its pointer is used as it is, with no
    // data segment to bound a search for the terminator.
    if (VM_IsNative(cgvm))
        return (const char *)pointer;
    uint32_t size = VM_DataSize(cgvm);
    // The mask works because the data size is a power of two. With a size of 65536 and a pointer
    // of 65530, the offset is 65530 and the terminator must turn up within the last 6 bytes.
    uint32_t offset = (uint32_t)pointer & (size - 1);
    const char *text = (const char *)VM_ArgPointer(cgvm, pointer, 1);
    if (!memchr(text, 0, size - offset))
        Com_Error(ERROR_DROP, "CL_CGameSystemCall: string runs past the data segment");
    return text;
}

// Resolves an output buffer that comes with its own size. A size of zero or less gives nullptr,
// which callers take as "write nothing"; they must test the result before using it.
static char *CL_CGBuffer(intptr_t pointer, intptr_t size) {
    if ((int32_t)size <= 0)
        return nullptr;
    return (char *)CL_CGPointer(pointer, (uint32_t)size);
}

// Arguments travel as integer words, so a float arrives as its bit pattern and must not be
// converted by value. The word 1065353216 (0x3f800000) comes out as 1.0.
static float CL_CGFloat(intptr_t word) {
    union {
        int32_t i;
        float   f;
    } u;
    u.i = (int32_t)word;
    return u.f;
}

// The reverse of CL_CGFloat: the result's bits go back in the integer return value, and a plain
// cast would lose the fraction.
static intptr_t CL_CGFloatResult(float value) {
    union {
        int32_t i;
        float   f;
    } u;
    u.f = value;
    return u.i;
}

// A vector the service reads without a null test; the optional form for the few
// that take a null one (trace bounds, a sound's origin).
static const float *CL_CGVec3(int trap, intptr_t pointer) { return (const float *)CL_CGRecord(trap, pointer, 12); }
static const float *CL_CGVec3Optional(intptr_t pointer) { return (const float *)CL_CGPointer(pointer, 12); }

// The print calls have no size: the text goes in when the rest of the region holds it.
static intptr_t CL_CGPrintInto(intptr_t pointer, const char *text) {
    // The terminator counts towards the space checked, so a 3-character text needs 4 bytes. The
    // length returned leaves it out, as sprintf does.
    int length = (int)strlen(text);
    char *out = (char *)CL_CGRecord(109, pointer, (uint32_t)length + 1);
    memcpy(out, text, (size_t)length + 1);
    return length;
}

// [SECTION] services

int CL_GetSnapshot(int snapshotNumber, uint8_t *record) {
    // Fills the module's snapshot record at fixed byte offsets. Returns 0 when the snapshot is too
    // old, invalid or has lost its entities, and the record is then left untouched; asking for one
    // newer than the last received is an error that drops the game.
    if (snapshotNumber > cl.snap.messageNum)
        Com_Error(ERROR_DROP, "CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
    // The subtraction is done in 64 bits because the number comes from the module: with messageNum
    // 100 and a request for -2147483648 the difference is 2147483748, too large for an int. Past
    // this test the number lies within the last PACKET_BACKUP messages, so the masked slot below
    // can be its own.
    if ((int64_t)cl.snap.messageNum - snapshotNumber >= PACKET_BACKUP)   // any number the module names
        return 0;
    const ReceivedSnapshot *snap = &cl.snapshots[snapshotNumber & PACKET_MASK];
    if (!snap->valid)
        return 0;
    // Entities live in a ring shared by all snapshots. Once MAX_PARSE_ENTITIES or more have been
    // parsed since this snapshot began, its first ones may be overwritten, so the whole snapshot
    // is refused.
    if (cl.parseEntitiesNum - snap->parseEntitiesNum >= MAX_PARSE_ENTITIES)
        return 0;
    // The offsets used from here on are the module's own layout: three header words fill bytes 0
    // to 11, the area mask starts at 12, the player state at 44, the entity count at 512 and the
    // entities at 516. They must not change unless the module's record changes with them.
    int32_t header[3] = {snap->snapFlags, snap->ping, snap->serverTime};
    memcpy(record, header, sizeof(header));
    memcpy(record + 12, snap->areamask, sizeof(snap->areamask));
    memcpy(record + 44, &snap->ps, sizeof(snap->ps));
    int count = snap->numEntities;
    // The record has room for MAX_SNAPSHOT_ENTITIES entities, with another field after them. Extra
    // ones are cut off here, and the count written below is the reduced one.
    if (count > MAX_SNAPSHOT_ENTITIES) {
        Com_DeveloperPrint("CL_GetSnapshot: truncated %i entities to %i\n", count, MAX_SNAPSHOT_ENTITIES);
        count = MAX_SNAPSHOT_ENTITIES;
    }
    memcpy(record + 512, &count, 4);
    // Copied one at a time because a snapshot's run of entities may pass the end of the ring and
    // go on at its start.
    for (int i = 0; i < count; i++)
        memcpy(record + 516 + i * (int)sizeof(entityState),
               &cl.parseEntities[(snap->parseEntitiesNum + i) & (MAX_PARSE_ENTITIES - 1)], sizeof(entityState));
    memcpy(record + 53768, &snap->serverCommandNum, 4);
    return 1;
}

static int CL_GetUserCmd(int cmdNumber, UserCommand *out) {
    if (cmdNumber > cl.cmdNumber)
        Com_Error(ERROR_DROP, "CL_GetUserCmd: %i >= %i", cmdNumber, cl.cmdNumber);
    // The slot of a command this old has been reused. If CMD_BACKUP were 64 and the newest command
    // 200, number 136 would be gone and 137 still there.
    if (cmdNumber <= cl.cmdNumber - CMD_BACKUP)
        return 0;
    *out = cl.cmds[cmdNumber & CMD_MASK];
    return 1;
}

// Replaces one configstring using the tokens of the current "cs" command: argument 1 is the index,
// the rest is the text. The strings sit packed in one block, so a change of length means
// rebuilding the whole table from a copy.
void CL_ConfigstringModified(void) {
    // A negative number turns into a huge unsigned one, so the single test below refuses both ends
    // of the range.
    unsigned index = (unsigned)atoi(Cmd_Argument(1));
    if (index >= (unsigned)MAX_CONFIGSTRINGS)
        Com_Error(ERROR_DROP, "CL_ConfigstringModified: bad index %i", (int)index);
    const char *text = Cmd_ArgumentsFrom(2);
    // An unchanged string ends the work here, which skips both the rebuild and the handling of
    // system info.
    if (!strcmp(CL_ConfigString((int)index), text))
        return;
    static ConfigStringTable old;
    // The old table is copied first because the loop reads the unchanged strings from it while
    // writing the new ones over cl.gameState.
    old = cl.gameState;
    memset(&cl.gameState, 0, sizeof(cl.gameState));
    // Byte 0 stays a zero terminator and storage begins at 1. Empty strings are skipped below and
    // keep offset 0, so they all read as "" without taking space.
    cl.gameState.dataCount = 1;
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        const char *s = i == (int)index ? text : old.stringData + old.stringOffsets[i];
        if (!s[0])
            continue;
        int length = (int)strlen(s);
        // The extra 1 is the terminator. With dataCount at 1, a 4-character string needs bytes 1
        // to 5, and dataCount then becomes 6.
        if (length + cl.gameState.dataCount + 1 > MAX_GAMESTATE_CHARS)
            Com_Error(ERROR_DROP, "MAX_GAMESTATE_CHARS exceeded");
        cl.gameState.stringOffsets[i] = cl.gameState.dataCount;
        memcpy(cl.gameState.stringData + cl.gameState.dataCount, s, (size_t)length + 1);
        cl.gameState.dataCount += length + 1;
    }
    // Done only after the rebuild, when the table already holds the new text.
    if (index == CS_SYSTEMINFO)
        CL_ApplySystemInfo(0);
}

// Fetches one reliable server command and leaves its tokens as the current command arguments. A
// result of 1 tells the module to read and act on them; 0 means there is nothing for it to do,
// either because the command was dropped or because the engine has used it up.
int CL_GetServerCommand(int serverCommandNumber) {
    int newest = clc.serverCommandSequence;
    // Commands sit in a ring of MAX_RELIABLE_COMMANDS, so one this far behind has been
    // overwritten. In a demo that is tolerated and the command is skipped; in a live game it ends
    // the session, since state would be missing.
    if (serverCommandNumber <= newest - MAX_RELIABLE_COMMANDS) {
        if (clc.demoPlaying) {
            Cmd_ClearArguments();
            return 0;
        }
        Com_Error(ERROR_DROP, "CL_GetServerCommand: a reliable command was cycled out");
    }
    if (serverCommandNumber > newest)
        Com_Error(ERROR_DROP, "CL_GetServerCommand: requested a command not received");
    // Recorded before the command is looked at, so ignored ones and configstring pieces count as
    // executed too. CL_InitCGame hands this number to the module at start.
    clc.lastExecutedServerCommand = serverCommandNumber;
    int slot = serverCommandNumber & (MAX_RELIABLE_COMMANDS - 1);
    const char *text = clc.serverCommands[slot];
    Com_DeveloperPrint("serverCommand: %i : %s\n", serverCommandNumber, text);
    if (clc.serverCommandIgnored[slot]) {
        Cmd_ClearArguments();
        return 0;
    }
    // Runs once for ordinary commands. Only the last piece of a split configstring goes round
    // again, with the joined text in place of the received one.
    for (;;) {
        Cmd_Tokenize(text);
        const char *cmd = Cmd_Argument(0);
        if (!strcmp(cmd, "disconnect")) {
            if (Cmd_ArgumentCount() >= 2)
                Com_Error(ERROR_SERVER_DISCONNECT, "Server disconnected - %s", Cmd_Argument(1));
            Com_Error(ERROR_SERVER_DISCONNECT, "Server disconnected");
        }
        // A configstring too long for one command comes as bcs0, any number of bcs1, then bcs2.
        // This first piece writes the opening of a "cs" command, including the quote that bcs2
        // closes, and overwrites what an earlier series left.
        if (!strcmp(cmd, "bcs0")) {
            Com_sprintf(cl_bigConfigString, sizeof(cl_bigConfigString), "cs %s \"%s", Cmd_Argument(1),
                        Cmd_Argument(2));
            return 0;
        }
        if (!strcmp(cmd, "bcs1")) {
            const char *piece = Cmd_Argument(2);
            if (strlen(cl_bigConfigString) + strlen(piece) >= BIG_INFO_STRING)
                Com_Error(ERROR_DROP, "bcs exceeded BIG_INFO_STRING");
            Y_strcat(cl_bigConfigString, sizeof(cl_bigConfigString), piece);
            return 0;
        }
        if (!strcmp(cmd, "bcs2")) {
            const char *piece = Cmd_Argument(2);
            // One byte more than for bcs1 is reserved, for the closing quote.
            if (strlen(cl_bigConfigString) + strlen(piece) + 1 >= BIG_INFO_STRING)
                Com_Error(ERROR_DROP, "bcs exceeded BIG_INFO_STRING");
            Y_strcat(cl_bigConfigString, sizeof(cl_bigConfigString), piece);
            Y_strcat(cl_bigConfigString, sizeof(cl_bigConfigString), "\"");
            // The buffer now reads like a normal command, for example: cs 5 "first second". The
            // next turn of the loop tokenizes it and takes the "cs" branch below.
            text = cl_bigConfigString;
            continue;
        }
        if (!strcmp(cmd, "cs")) {
            static char copy[BIG_INFO_STRING];
            // Applying the configstring may replace the current tokens, while the module expects
            // to find this command in them. The text is therefore kept aside and tokenized again
            // afterwards.
            Y_strncpyz(copy, text, sizeof(copy));
            CL_ConfigstringModified();
            Cmd_Tokenize(copy);
            return 1;
        }
        if (!strcmp(cmd, "map_restart")) {
            Con_ResetNotifyTimesUnlessKept();
            Cmd_Tokenize(text);
            // Commands made before the restart belong to the old round, so their slots are zeroed;
            // cl.cmdNumber is not reset and numbering goes on.
            memset(cl.cmds, 0, sizeof(cl.cmds));
            cl_cgameStartTime = Sys_ElapsedMilliseconds();
            return 1;
        }
        if (!strcmp(cmd, "clientLevelShot")) {
            // Honoured only when this process also runs the server.
            if (!com_sv_running || !com_sv_running->integer)
                return 0;
            Con_HideConsole();
            // The waits let a few frames pass after the console is hidden, so that it is not in
            // the picture.
            Cbuf_AddText("wait ; wait ; wait ; wait ; screenshot levelshot\n");
            return 1;
        }
        return 1;
    }
}

// [SECTION] system calls

// The extension calls the module may look up by name, answered through call 700.
static int CL_CGameExtension(const char *name) {
    // The numbers returned must match the case labels in CL_CGameSystemCall. The linear light is
    // offered only when the renderer provides it, and 0 means the name is unknown.
    if (!Y_stricmp(name, "trap_R_AddRefEntityToScene2"))
        return 112;
    if (!Y_stricmp(name, "trap_R_ForceFixedDLights"))
        return 113;
    if (!Y_stricmp(name, "trap_R_AddLinearLightToScene_ZNR") && re.AddLinearDynamicLight)
        return 114;
    if (!Y_stricmp(name, "trap_IsRecordingDemo"))
        return 115;
    return 0;
}

static void CL_CGameRenderScene(intptr_t pointer) {
    const uint8_t *scene = (const uint8_t *)CL_CGRecord(44, pointer, SCENEDEF_SIZE);
    // The scene is read as raw bytes at the module's offsets. Only a scene whose flags word is
    // zero updates the client's field of view and gets the trigger meshes, so a scene with flags
    // leaves both alone.
    int32_t flags;
    memcpy(&flags, scene + 76, 4);
    if (!flags) {
        memcpy(&cl.fovX, scene + 16, 4);
        memcpy(&cl.fovY, scene + 20, 4);
        CL_AddTriggerMeshes();
    }
    re.RenderScene((const SceneDefinition *)scene);
}

// Answers one request: args[0] holds its number, the rest its arguments as integer words. Module
// addresses go through CL_CGRecord where null must be refused, and through CL_CGPointer where null
// is let past this layer. The numbers are a fixed contract with the module and must not be
// renumbered.
intptr_t CL_CGameSystemCall(intptr_t *args) {
    const int trap = (int)args[0];
    switch (args[0]) {
    case 0:
        Com_Print("%s", CL_CGString(args[1]));
        return 0;
    case 1:
        // Relies on Com_Error not returning; otherwise control would run on into the next case.
        Com_Error(ERROR_DROP, "%s", CL_CGString(args[1]));
    case 2:
        return Sys_ElapsedMilliseconds();
    case 3:
        Cvar_RegisterForVM((VmCvar *)CL_CGPointer(args[1], sizeof(VmCvar)), CL_CGString(args[2]),
                           CL_CGString(args[3]), (uint32_t)args[4]);
        return 0;
    case 4:
        Cvar_Update((VmCvar *)CL_CGRecord(trap, args[1], sizeof(VmCvar)));
        return 0;
    case 5:
        Cvar_SetRestricted(CL_CGString(args[1]), CL_CGString(args[2]));
        return 0;
    case 6:
        if (char *buffer = CL_CGBuffer(args[2], args[3]))
            Cvar_StringValueFiltered(CL_CGString(args[1]), buffer, (int)args[3], CVAR_PRIVATE);
        return 0;
    case 7:
        return Cmd_ArgumentCount();
    case 8:
        if (char *buffer = CL_CGBuffer(args[2], args[3]))
            Cmd_ArgumentToBuffer((int)args[1], buffer, (int)args[3]);
        return 0;
    case 9:
        if (char *buffer = CL_CGBuffer(args[1], args[2]))
            Cmd_ArgumentsToBuffer(buffer, (int)args[2]);
        return 0;
    case 10:
        return FS_VM_OpenFile(CL_CGString(args[1]), (FileHandle *)CL_CGPointer(args[2], sizeof(FileHandle)),
                              (FileOpenMode)args[3], HANDLE_OWNER_CGAME);
    case 11:
        // A length of zero or less skips the transfer, and the address is then not checked either.
        // The module gets 0 in every case, so it cannot tell from the result how much was read.
        if ((int32_t)args[2] > 0)
            FS_VM_ReadFile(CL_CGRecord(trap, args[1], (uint32_t)args[2]), (int)args[2], (FileHandle)args[3],
                           HANDLE_OWNER_CGAME);
        return 0;
    case 12:
        if ((int32_t)args[2] > 0)
            FS_VM_WriteFile(CL_CGRecord(trap, args[1], (uint32_t)args[2]), (int)args[2], (FileHandle)args[3],
                            HANDLE_OWNER_CGAME);
        return 0;
    case 13:
        FS_VM_CloseFile((FileHandle)args[1], HANDLE_OWNER_CGAME);
        return 0;
    case 14:
        Cbuf_AddText(CL_CGString(args[1]));
        return 0;
    case 15:
        Cmd_AddCommand(CL_CGString(args[1]), nullptr);
        return 0;
    case 16:
        CL_QueueReliableCommandExt(CL_CGString(args[1]), 0);
        return 0;
    case 17:
        SCR_UpdateScreen();
        return 0;
    case 18: {
        uint32_t checksum;   // the client has no use for it
        CM_LoadMap(CL_CGString(args[1]), 1, &checksum);
        CL_BuildTriggerMeshes();
        return 0;
    }
    case 19:
        return CM_NumInlineModels();
    case 20:
        return CM_InlineModel((int)args[1]);
    // Several calls come in pairs that share one body. The higher number of the pair only switches
    // the flag passed as the last argument.
    case 22:
    case 82:
        return CM_TempBoxModel(CL_CGVec3(trap, args[1]), CL_CGVec3(trap, args[2]), args[0] == 82);
    case 23:
        return CM_PointContents(CL_CGVec3(trap, args[1]), (ClipHandle)args[2]);
    case 24:
        return CM_TransformedPointContents(CL_CGVec3(trap, args[1]), (ClipHandle)args[2], CL_CGVec3(trap, args[3]),
                                           CL_CGVec3(trap, args[4]));
    case 25:
    case 83:
        CM_BoxTrace((TraceResult *)CL_CGRecord(trap, args[1], sizeof(TraceResult)), CL_CGVec3(trap, args[2]),
                    CL_CGVec3(trap, args[3]), CL_CGVec3Optional(args[4]), CL_CGVec3Optional(args[5]),
                    (ClipHandle)args[6], (int)args[7], args[0] == 83);
        return 0;
    case 26:
    case 84:
        CM_TransformedBoxTrace((TraceResult *)CL_CGRecord(trap, args[1], sizeof(TraceResult)),
                               CL_CGVec3(trap, args[2]), CL_CGVec3(trap, args[3]), CL_CGVec3Optional(args[4]),
                               CL_CGVec3Optional(args[5]), (ClipHandle)args[6], (int)args[7], CL_CGVec3(trap, args[8]),
                               CL_CGVec3(trap, args[9]), args[0] == 84);
        return 0;
    case 27: {
        int numPoints = (int)args[1], maxPoints = (int)args[4], maxFragments = (int)args[6];
        // With no room (or no points) the renderer writes nothing: nothing to check.
        if (numPoints <= 0 || maxPoints <= 0 || maxFragments <= 0)
            return 0;
        // The products are taken in 64 bits so that they cannot wrap: 357913942 points of 12 bytes
        // make 4294967304, which in 32 bits would be just 8. CL_CGPointer then refuses the true
        // size.
        return re.ProjectDecalFragments(numPoints, (const float *)CL_CGRecord(trap, args[2], (uint64_t)numPoints * 12),
                                        CL_CGVec3(trap, args[3]), maxPoints,
                                        (float *)CL_CGRecord(trap, args[5], (uint64_t)maxPoints * 12), maxFragments,
                                        (DecalFragment *)CL_CGRecord(trap, args[7], (uint64_t)maxFragments *
                                                                                        DECAL_FRAGMENT_SIZE));
    }
    case 28:
        Snd_StartSound(CL_CGVec3Optional(args[1]), (int)args[2], (int)args[3], (SoundHandle)args[4]);
        return 0;
    case 29:
        Snd_StartLocalSound((SoundHandle)args[1], (int)args[2]);
        return 0;
    case 30:
        Snd_ClearLoopingSounds((int)args[1]);
        return 0;
    case 31:
        Snd_AddLoopingSound((int)args[1], CL_CGVec3(trap, args[2]), CL_CGVec3(trap, args[3]), (SoundHandle)args[4]);
        return 0;
    case 32:
        Snd_UpdateEntityPosition((int)args[1], CL_CGVec3(trap, args[2]));
        return 0;
    case 33:
        Snd_UpdateListener((int)args[1], CL_CGVec3(trap, args[2]), (const Vec3 *)CL_CGRecord(trap, args[3], 36),
                           (int)args[4]);
        return 0;
    case 34:
        return Snd_RegisterSound(CL_CGString(args[1]), (int)args[2]);
    case 35:
        Snd_StartBackgroundTrack(CL_CGString(args[1]), CL_CGString(args[2]));
        return 0;
    case 36:
        re.LoadWorldMap(CL_CGString(args[1]));
        return 0;
    case 37:
        return re.RegisterModel(CL_CGString(args[1]));
    case 38:
        return re.RegisterSkin(CL_CGString(args[1]));
    case 39:
        return re.RegisterShader2D(CL_CGString(args[1]));
    case 40:
        re.ResetScene();
        return 0;
    case 41:
    case 112:
        re.AddRefEntityToScene((const refEntity *)CL_CGRecord(trap, args[1], REFENTITY_SIZE), args[0] == 112);
        return 0;
    case 42:
    case 87: {
        // Call 42 has no polygon count among its arguments and means one polygon; 87 passes the
        // count in args[4].
        int vertices = (int)args[2], polygons = args[0] == 87 ? (int)args[4] : 1;
        if (vertices <= 0 || polygons <= 0)
            return 0;
        const void *data = CL_CGRecord(trap, args[3], (uint64_t)vertices * polygons * sizeof(ClientPolyVertex));
        re.AddPolyToScene((ShaderHandle)args[1], vertices, (const PolyVertex *)data, polygons);
        return 0;
    }
    case 43:
    case 85: {
        auto light = args[0] == 43 ? re.AddDynamicLight : re.AddAdditiveDynamicLight;
        // A renderer may leave either entry empty, and the light is then silently left out.
        if (light)
            light(CL_CGVec3(trap, args[1]), CL_CGFloat(args[2]), CL_CGFloat(args[3]), CL_CGFloat(args[4]),
                  CL_CGFloat(args[5]));
        return 0;
    }
    case 44:
        CL_CGameRenderScene(args[1]);
        return 0;
    case 45:
        re.SetDrawColor((const float *)CL_CGPointer(args[1], 16));
        return 0;
    case 46:
        re.DrawShaderRect(CL_CGFloat(args[1]), CL_CGFloat(args[2]), CL_CGFloat(args[3]), CL_CGFloat(args[4]),
                          CL_CGFloat(args[5]), CL_CGFloat(args[6]), CL_CGFloat(args[7]), CL_CGFloat(args[8]),
                          (ShaderHandle)args[9]);
        return 0;
    case 47:
        re.ModelExtents((ModelHandle)args[1], (float *)CL_CGRecord(trap, args[2], 12),
                        (float *)CL_CGRecord(trap, args[3], 12));
        return 0;
    case 48:
        return re.InterpolateTag((TagOrientation *)CL_CGRecord(trap, args[1], ORIENTATION_SIZE), (ModelHandle)args[2],
                                 (int)args[3], (int)args[4], CL_CGFloat(args[5]), CL_CGString(args[6]));
    case 49:
        memcpy(CL_CGRecord(trap, args[1], sizeof(GLConfiguration)), &cls.glconfig, sizeof(GLConfiguration));
        return 0;
    case 50:
        memcpy(CL_CGRecord(trap, args[1], sizeof(ConfigStringTable)), &cl.gameState, sizeof(ConfigStringTable));
        return 0;
    case 51: {
        // Both addresses are resolved before either is written, so a bad second one leaves the
        // first untouched.
        int32_t *number = (int32_t *)CL_CGRecord(trap, args[1], 4);
        int32_t *time = (int32_t *)CL_CGRecord(trap, args[2], 4);
        *number = cl.snap.messageNum;
        *time = cl.snap.serverTime;
        return 0;
    }
    case 52:
        return CL_GetSnapshot((int)args[1], (uint8_t *)CL_CGRecord(trap, args[2], SNAPSHOT_RECORD_SIZE));
    case 53:
        return CL_GetServerCommand((int)args[1]);
    case 54:
        return cl.cmdNumber;
    case 55:
        return CL_GetUserCmd((int)args[1], (UserCommand *)CL_CGRecord(trap, args[2], sizeof(UserCommand)));
    case 56:
        cl.cgameUserCmdValue = (int)args[1];
        cl.cgameSensitivity = CL_CGFloat(args[2]);
        return 0;
    case 57:
        return re.RegisterShader2DNoMip(CL_CGString(args[1]));
    case 58:
        return Hunk_MemoryRemaining();
    case 59:
        re.RegisterFont(CL_CGString(args[1]), (int)args[2],
                        (FontGlyphSet *)CL_CGRecord(trap, args[3], sizeof(FontGlyphSet)));
        return 0;
    case 60:
        return Key_IsDown((int)args[1]);
    case 61:
        return Key_GetCatcherMask();
    case 62:
        // The console's bit is carried over from the current mask, so the module cannot close the
        // console by setting its own catchers.
        Key_SetCatcherMask((Key_GetCatcherMask() & KEYCATCH_CONSOLE) | (int)args[1]);
        return 0;
    case 63:
        return Key_FindBinding(CL_CGString(args[1]));
    case 64:
    case 65:
    case 66:
    case 67:
    case 68:
        // The five script calls share one handler, which gets them numbered from 0 to 4.
        return CL_ScriptSourceCall(cgvm, "CL_CGameSystemCall", (int)(args[0] - 64), args);
    case 69:
        Snd_StopBackgroundTrack();
        return 0;
    case 70:
        return Com_LocalTime(args[1] ? (BrokenDownTime *)CL_CGPointer(args[1], sizeof(BrokenDownTime)) : nullptr);
    case 71:
        Vec3_Snap((float *)CL_CGRecord(trap, args[1], 12));
        return 0;
    case 72:
        Cmd_RemoveCommandRestricted(CL_CGString(args[1]));
        return 0;
    case 73:
        return re.LightAtPoint(CL_CGVec3(trap, args[1]), (float *)CL_CGRecord(trap, args[2], 12),
                               (float *)CL_CGRecord(trap, args[3], 12), (float *)CL_CGRecord(trap, args[4], 12));
    case 74:
        return CIN_PlayCinematic(CL_CGString(args[1]), (int)args[2], (int)args[3], (int)args[4], (int)args[5],
                                 (int)args[6]);
    case 75:
        return CIN_StopCinematic((int)args[1]);
    case 76:
        return CIN_AdvanceVideo((int)args[1]);
    case 77:
        CIN_DrawCinematic((int)args[1]);
        return 0;
    case 78:
        CIN_SetExtents((int)args[1], (int)args[2], (int)args[3], (int)args[4], (int)args[5]);
        return 0;
    case 79:
        re.RemapShader(CL_CGString(args[1]), CL_CGString(args[2]), CL_CGString(args[3]));
        return 0;
    case 80:
        Snd_AddRealLoopingSound((int)args[1], CL_CGVec3(trap, args[2]), CL_CGVec3(trap, args[3]), (SoundHandle)args[4]);
        return 0;
    case 81:
        Snd_StopLoopingSound((int)args[1]);
        return 0;
    case 86:
        if (char *buffer = CL_CGBuffer(args[1], args[2]))
            return (unsigned)re.NextEntityToken(buffer, (int)args[2]);
        return 0;
    case 88:
        return re.PointsMutuallyVisible(CL_CGVec3(trap, args[1]), CL_CGVec3(trap, args[2]));
    case 89:
        return FS_VM_SeekFile((FileHandle)args[1], (long)(int32_t)args[2], (int)args[3], HANDLE_OWNER_CGAME);
    case 100: {
        // A negative count becomes a number above 0x7fffffff and is refused by CL_CGPointer. The
        // result is the module's own address, not the engine's pointer, which would mean nothing
        // inside a VM.
        uint32_t count = (uint32_t)args[3];
        memset(CL_CGRecord(trap, args[1], count), (int)args[2], count);
        return args[1];
    }
    case 101: {
        uint32_t count = (uint32_t)args[3];
        void *dest = CL_CGRecord(trap, args[1], count);
        memmove(dest, CL_CGRecord(trap, args[2], count), count);   // a module may pass overlapping ranges
        return args[1];
    }
    case 102: {
        uint32_t count = (uint32_t)args[3];
        Com_StrncpyOverlapping((char *)CL_CGRecord(trap, args[1], count), CL_CGString(args[2]), count);
        return args[1];
    }
    // The maths calls work in double and narrow the result to float, which goes back as bits
    // through CL_CGFloatResult.
    case 103: return CL_CGFloatResult((float)sin((double)CL_CGFloat(args[1])));
    case 104: return CL_CGFloatResult((float)cos((double)CL_CGFloat(args[1])));
    case 105: return CL_CGFloatResult((float)atan2((double)CL_CGFloat(args[1]), (double)CL_CGFloat(args[2])));
    case 106: return CL_CGFloatResult((float)sqrt((double)CL_CGFloat(args[1])));
    case 107: return CL_CGFloatResult((float)floor((double)CL_CGFloat(args[1])));
    case 108: return CL_CGFloatResult((float)ceil((double)CL_CGFloat(args[1])));
    case 109: {
        // The longest result, -2147483648, takes 11 characters and a terminator, so 16 bytes are
        // enough.
        char text[16];
        Com_sprintf(text, sizeof(text), "%i", (int)args[2]);
        return CL_CGPrintInto(args[1], text);
    }
    case 110: {
        // The largest float prints as 39 digits, a point and 6 decimals; with a sign and a
        // terminator that is 48 bytes.
        char text[64];
        Com_sprintf(text, sizeof(text), "%f", (double)CL_CGFloat(args[2]));
        return CL_CGPrintInto(args[1], text);
    }
    case 111: return CL_CGFloatResult(Y_SafeArcCos(CL_CGFloat(args[1])));
    case 113: {
        ConsoleVariable *mode = Cvar_Get("r_dlightMode", "1", 0);
        Cvar_SetValidation(mode, "1", "2", CV_INTEGER);
        return 0;
    }
    case 114:
        if (re.AddLinearDynamicLight)
            re.AddLinearDynamicLight(CL_CGVec3(trap, args[1]), CL_CGVec3(trap, args[2]), CL_CGFloat(args[3]),
                                     CL_CGFloat(args[4]), CL_CGFloat(args[5]), CL_CGFloat(args[6]));
        return 0;
    case 115:
        return clc.demoRecording ? 1 : 0;
    case 700: {
        // Looks up an extension by name and writes its call number as decimal text, so
        // "trap_IsRecordingDemo" gives "115". The result is 1 only if the name is known and the
        // buffer has a positive size.
        char *buffer = CL_CGBuffer(args[1], args[2]);
        int number = CL_CGameExtension(CL_CGString(args[3]));
        if (!buffer || !number)
            return 0;
        Com_sprintf(buffer, (int)args[2], "%i", number);
        return 1;
    }
    default:
        break;
    }
    Com_Error(ERROR_DROP, "Bad cgame system trap: %ld", (long)args[0]);
}

// The variadic entry for a native module: it gathers the arguments into the same array form that
// the dispatcher takes.
static intptr_t CL_CGameNativeSystemCall(intptr_t number, ...) {
    intptr_t args[VM_SYSCALL_ARG_COUNT] = {number};
    va_list ap;
    va_start(ap, number);
    // Nine is the highest argument index the dispatcher reads, in calls 26, 46 and 84. A new call
    // with more arguments needs a higher limit here.
    for (int i = 1; i <= 9; i++)
        args[i] = va_arg(ap, intptr_t);
    va_end(ap);
    return CL_CGameSystemCall(args);
}

// [SECTION] life

void CL_InitCGame(void) {
    int start = Sys_ElapsedMilliseconds();
    Con_HideConsole();
    Com_sprintf(cl.mapname, sizeof(cl.mapname), "maps/%s.bsp",
                Info_ValueForKey(CL_ConfigString(CS_SERVERINFO), "mapname"));
    if (re.AllowVertexLighting)
        re.AllowVertexLighting(1);
    int mode = Cvar_IntegerValue("vm_cgame");
    // On a pure server a mode other than interpreted or compiled, such as a native library, is
    // replaced by the compiled one, so that the module's code comes from its bytecode.
    if (clc.pure && mode != VM_MODE_INTERPRETED && mode != VM_MODE_COMPILED)
        mode = VM_MODE_COMPILED;
    // Both entries are handed over: the array form and the variadic one for a native module.
    cgvm = VM_Create(VM_SLOT_CGAME, CL_CGameSystemCall, CL_CGameNativeSystemCall, (VmMode)mode);
    if (!cgvm)
        Com_Error(ERROR_DROP, "VM_Create on cgame failed");
    // Set before the module's init, which runs while the client counts as loading. CA_PRIMED
    // follows only after init returns, and until then CL_SetCGameTime does nothing.
    cls.state = CA_LOADING;
    VM_Call(cgvm, 3, CG_INIT, clc.serverMessageSequence, clc.lastExecutedServerCommand, clc.clientNum);
    // Comes after the init call so that variables the module registered there are covered as well.
    if (!clc.cheats && !clc.demoPlaying)
        Cvar_ResetCheats();
    cls.state = CA_PRIMED;
    Com_Print("CL_InitCGame: %5.2f seconds\n", (double)(Sys_ElapsedMilliseconds() - start) * 0.001);
    re.FinishRegistration();
    if (!Sys_LowPhysicalMemory())
        Com_TouchMemory();
    Con_ResetNotifyTimesUnlessKept();
    cl_cgameStartTime = Sys_ElapsedMilliseconds();
    // Picks movement settings by where the server runs: with a local one, synchronous clients on
    // and fixed movement off; otherwise the reverse.
    if (Cvar_IntegerValue("cl_AutoDemoRuleset")) {
        bool local = com_sv_running && com_sv_running->integer;
        Cvar_Set("g_synchronousClients", local ? "1" : "0");
        Cvar_Set("pmove_fixed", local ? "0" : "1");
    }
}

// Set while the module runs its shutdown: a drop raised there comes back here through
// the error path, which then frees the module without entering it again.
static bool cl_cgameShuttingDown;

// Shuts the module down and frees it. It may be called with no module loaded, in which case it
// only clears the key catcher and the started flag.
void CL_StopCGame(void) {
    Key_SetCatcherMask(Key_GetCatcherMask() & ~KEYCATCH_CGAME);
    cls.cgameStarted = 0;
    if (!cgvm)
        return;
    if (re.AllowVertexLighting)
        re.AllowVertexLighting(0);
    // On the second entry after a failed shutdown the flag is still set, so the call is skipped
    // and only the freeing below is done. The flag is then cleared, ready for the next module.
    if (!cl_cgameShuttingDown) {
        cl_cgameShuttingDown = true;
        VM_Call(cgvm, 0, CG_SHUTDOWN);
    }
    cl_cgameShuttingDown = false;
    // The script sources are looked up by the VM, so they are closed while cgvm still points to
    // it. Clearing cgvm after the free is what makes the wrappers below do nothing.
    CL_CloseScriptSources(cgvm);
    VM_Free(cgvm);
    cgvm = nullptr;
    FS_CloseLeakedHandles(HANDLE_OWNER_CGAME);
}

// With no module the command counts as not handled, and the result is 0.
int CL_PassCommandToCGame(void) { return cgvm ? (int)VM_Call(cgvm, 0, CG_CONSOLE_COMMAND) : 0; }

void CL_CGameRendering(int stereoFrame) {
    if (!cgvm)
        return;
    VM_Call(cgvm, 3, CG_DRAW_ACTIVE_FRAME, cl.serverTime, stereoFrame, clc.demoPlaying);
    // Resets the level after the frame, so one set earlier does not carry into the next.
    VM_SetDebugLevel(0);
}

// Without a module this and the next query answer -1, since 0 could be a real client number.
int CL_CGameCrosshairPlayer(void) { return cgvm ? (int)VM_Call(cgvm, 0, CG_CROSSHAIR_PLAYER) : -1; }
int CL_CGameLastAttacker(void) { return cgvm ? (int)VM_Call(cgvm, 0, CG_LAST_ATTACKER) : -1; }

void CL_CGameEventHandling(int type) {
    if (cgvm)
        VM_Call(cgvm, 1, CG_EVENT_HANDLING, type);
}

void CL_CGameKeyEvent(int key, int down) {
    if (cgvm)
        VM_Call(cgvm, 2, CG_KEY_EVENT, key, down);
}

void CL_CGameMouseEvent(int dx, int dy) {
    if (cgvm)
        VM_Call(cgvm, 2, CG_MOUSE_EVENT, dx, dy);
}

const char *CL_CurrentMapName(void) { return cl.mapname; }

// [SECTION] game clock

static int CL_MedianPing(int *found) {
    int pings[PACKET_BACKUP], n = 0;
    // Pings of 0 or less and of 999 or more are left out as no real measurement. If none remain,
    // found is 0 and the caller applies no nudge.
    for (const ReceivedSnapshot &s : cl.snapshots)
        if (s.ping > 0 && s.ping < 999)
            pings[n++] = s.ping;
    *found = n;
    if (!n)
        return 0;
    for (int i = 0; i < n; i++)
        for (int j = 0; j + 1 < n - i; j++)
            if (pings[j] > pings[j + 1]) {
                int t = pings[j];
                pings[j] = pings[j + 1];
                pings[j + 1] = t;
            }
    float median = (n & 1) ? (float)pings[n / 2] : (float)((double)(pings[n / 2 - 1] + pings[n / 2]) * 0.5);
    float nudge = median * Cvar_FloatValue("cl_autoNudge");
    return (int)((double)nudge + 0.5);
}

// Steers serverTimeDelta, the offset from cls.realtime to server time, towards what the newest
// snapshot suggests. The further off it is, the harder the correction; small errors are worn down
// a millisecond or two per call, so that motion stays smooth.
static void CL_AdjustTimeDelta(void) {
    int newDelta = cl.snap.serverTime - cls.realtime;
    int d = newDelta - cl.serverTimeDelta;
    if (d < 0)
        d = -d;
    bool show = Cvar_IntegerValue("cl_showTimeDelta") != 0;
    if (d > 500) {
        // Too far off to ease in, so the clock jumps to the snapshot. oldServerTime must move with
        // it, or the no-going-back clamp in CL_SetCGameTime would hold the clock at the old time
        // after a backward jump.
        cl.serverTimeDelta = newDelta;
        cl.oldServerTime = cl.snap.serverTime;
        cl.serverTime = cl.snap.serverTime;
        if (show)
            Com_Print("<RESET> ");
    } else if (d > 100) {
        if (show)
            Com_Print("<FAST> ");
        // Goes half way: a delta of -1000 against a new one of -800 becomes -900.
        cl.serverTimeDelta = (cl.serverTimeDelta + newDelta) >> 1;
    } else if (com_timescale->value == 0.0f || com_timescale->value == 1.0f) {
        // Creeps forward by 1 per call until a frame comes too close to the newest snapshot, then
        // steps back by 2. The delta thus hovers just short of running out of snapshots.
        if (cl.extrapolatedSnapshot) {
            cl.extrapolatedSnapshot = 0;
            cl.serverTimeDelta -= 2;
        } else {
            cl.serverTimeDelta++;
        }
    }
    if (show)
        Com_Print("%i ", cl.serverTimeDelta);
}

// Sets cl.serverTime for the frame. It first handles the step from CA_PRIMED to CA_ACTIVE, then
// derives the time from cls.realtime; for a demo it also reads messages until the snapshots have
// caught up with that time.
void CL_SetCGameTime(void) {
    if (cls.state != CA_PRIMED && cls.state != CA_ACTIVE)
        return;
    if (cls.state == CA_PRIMED) {
        if (clc.demoPlaying) {
            // The first call in a demo only sets this mark and returns; reading starts with the
            // next one.
            if (!clc.firstDemoFrameSkipped) {
                clc.firstDemoFrameSkipped = 1;
                return;
            }
            CL_ReadDemoMessage();
        }
        if (!cl.newSnapshots)
            return;
        cl.newSnapshots = 0;
        // The snapshot has already been marked as used, so the client stays primed until another
        // one arrives without this bit.
        if (cl.snap.snapFlags & 2)
            return;
        cls.state = CA_ACTIVE;
        CL_ForgetSavedGameDir();
        cl.oldServerTime = cl.snap.serverTime;
        // Chosen so that realtime plus delta equals the snapshot's time at this moment.
        cl.serverTimeDelta = cl.snap.serverTime - cls.realtime;
        cl.timedemoBase = cl.snap.serverTime;
        const char *action = Cvar_StringValue("activeAction");
        // The action is run once: the variable is emptied as soon as its text is queued.
        if (action[0]) {
            Cbuf_AddText(action);
            Cbuf_AddText("\n");
            Cvar_Set("activeAction", "");
        }
        Sys_BeginGameplayHook();
    }
    if (!cl.snap.valid)
        Com_Error(ERROR_DROP, "CL_SetCGameTime: !cl.snap.valid");
    // The clock stands still only when the game is paused and the server runs in this process.
    if (Cvar_IntegerValue("sv_paused") && CL_IsPaused() && com_sv_running && com_sv_running->integer)
        return;
    // Snapshot times may repeat but not go back. The last one seen is kept in oldFrameServerTime
    // for this test.
    if (cl.snap.serverTime - cl.oldFrameServerTime < 0)
        Com_Error(ERROR_DROP, "cl.snap.serverTime < cl.oldFrameServerTime");
    cl.oldFrameServerTime = cl.snap.serverTime;

    if (clc.demoPlaying && com_timescale->value == 0.0f) {
        // With the demo frozen, the frame's length is taken out of the delta, so realtime plus
        // delta does not move on and playback resumes where it stopped.
        cl.serverTimeDelta -= cls.frametime;
        cl.newSnapshots = 0;
    } else {
        // The time before any nudge. With realtime 5000 and delta 20000 it is 25000; a
        // cl_timeNudge of 20 then gives a serverTime of 24980. A non-zero cl_autoNudge takes the
        // place of cl_timeNudge and is added instead.
        int tn = cls.realtime + cl.serverTimeDelta;
        if (Cvar_FloatValue("cl_autoNudge") != 0.0f) {
            int found;
            int nudge = CL_MedianPing(&found);
            cl.serverTime = found ? tn + nudge : tn;
        } else {
            cl.serverTime = tn - Cvar_IntegerValue("cl_timeNudge");
        }
        // Keeps time from running backwards for the module when the delta or a nudge drops; it
        // waits at the old value until the clock catches up.
        if (cl.serverTime - cl.oldServerTime < 0)
            cl.serverTime = cl.oldServerTime;
        cl.oldServerTime = cl.serverTime;
        // Uses the time without the nudge, so a player's nudge does not steer the delta. With a
        // snapshot at 25000 the mark is set from 24995 on, and CL_AdjustTimeDelta then takes its
        // step back.
        if (tn - (cl.snap.serverTime - 5) >= 0)
            cl.extrapolatedSnapshot = 1;
        // Runs after serverTime is set, so an eased correction shows from the next frame; only a
        // full reset changes the present one. Demo playback keeps its delta.
        if (cl.newSnapshots) {
            cl.newSnapshots = 0;
            if (!clc.demoPlaying)
                CL_AdjustTimeDelta();
        }
        if (!clc.demoPlaying)
            return;
    }
    // A timed demo ignores the real clock and moves 50 ms per frame: the third frame lies at
    // timedemoBase + 150. The start time is taken once, on the first such frame.
    if (Cvar_IntegerValue("timedemo")) {
        if (!clc.timedemoStart)
            clc.timedemoStart = Sys_ElapsedMilliseconds();
        clc.timedemoFrames++;
        cl.serverTime = cl.timedemoBase + clc.timedemoFrames * 50;
    }
    // Reads on until the newest snapshot is later than serverTime, so the module has one to move
    // towards. Reading may end the demo and change the client state, and the loop must then stop
    // at once.
    while (cl.serverTime - cl.snap.serverTime >= 0) {
        CL_ReadDemoMessage();
        if (cls.state != CA_ACTIVE)
            return;
    }
}
