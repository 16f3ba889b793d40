// Demo files: recording under a temporary name and the move to "<name>.dm_<protocol>",
// the appended server messages, and playback that feeds the stored messages to the
// server-message parser. A recording starts with a gamestate message the client
// writes from its own tables; a recording made during playback writes its snapshots
// itself. Demo files may come from downloaded packs: every record length is checked
// before its bytes are read, and a written message that does not fit its buffer
// ends the recording instead of leaving a cut record.
//
// [SECTION] records: CL_WriteDemoRecord CL_WriteDemoMessage CL_ReadDemoMessage
// [SECTION] written messages: CL_WriteDemoGamestate CL_WriteDemoSnapshot
// [SECTION] recording: CL_StartRecording_f CL_StopRecording_f
// [SECTION] playback: CL_FindDemoFile CL_PlayDemo_f CL_NextDemo
// [SECTION] completion: CL_CompleteRecordName CL_CompleteDemoName
#include "client/cl_local.h"

#include "core/byte_reader.h"
#include "core/field.h"
#include "core/sys.h"
#include "filesystem/filesystem.h"
#include "net/net.h"

#include <stdlib.h>
#include <string.h>

constexpr int DEMO_MAX_MSGLEN = 16384;
static const int demo_protocols[] = {66, 67, 68, 71};

static struct {
    FileHandle recordFile;
    char       recordName[MAX_OSPATH];
    int        explicitName;
    FileHandle demoFile;
    int        protocol;
    uint8_t    buffer[DEMO_MAX_MSGLEN];
    // messages the client writes itself
    uint8_t          out[DEMO_MAX_MSGLEN];
    int              messageSequence;   // of the written stream during playback
    int              commandSequence;   // last server command written
    int              deltaFlag;         // a snapshot was written since the gamestate
    ReceivedSnapshot lastSnap;
    entityState      lastEntities[MAX_GENTITIES];
    int              lastCount;
} demo;

static ConsoleVariable *cl_nextdemo;
static ConsoleVariable *cl_timedemo;

// [SECTION] records

void CL_WriteDemoRecord(int sequence, const uint8_t *data, int length) {
    if (!demo.recordFile)
        return;
    uint8_t head[8];
    for (int i = 0; i < 4; i++) {
        head[i] = (uint8_t)((uint32_t)sequence >> (8 * i));
        head[4 + i] = (uint8_t)((uint32_t)length >> (8 * i));
    }
    FS_Write(head, 8, demo.recordFile);
    FS_Write(data, length, demo.recordFile);
}

void CL_WriteDemoMessage(msg_t *msg, int headerBytes) {
    if (!clc.demoRecording || clc.demoPlaying || !demo.recordFile)
        return;
    int length = msg->cursize - headerBytes;
    if (length < 0 || length > DEMO_MAX_MSGLEN)
        return;
    CL_WriteDemoRecord(CL_ServerMessageSequence(), msg->data + headerBytes, length);
}

int CL_DemoFileLength(void) { return demo.recordFile ? FS_FTell(demo.recordFile) : 0; }

static int CL_ReadInt(FileHandle f, int *out) {
    uint8_t b[4];
    if (FS_Read(b, 4, f) != 4)
        return 0;
    *out = (int)Com_LoadLittle32(b);
    return 1;
}

void CL_NextDemo(void);
void CL_CloseDemoFile(void);
static void CL_WriteDemoSnapshot(void);

// 1 when a message was parsed; 0 when the demo ended.
int CL_ReadDemoMessage(void) {
    if (!demo.demoFile) {
        CL_NextDemo();
        return 0;
    }
    int sequence, length;
    if (!CL_ReadInt(demo.demoFile, &sequence)) {
        CL_NextDemo();
        return 0;
    }
    if (!CL_ReadInt(demo.demoFile, &length) || length == -1) {
        CL_NextDemo();
        return 0;
    }
    if (length > DEMO_MAX_MSGLEN) {
        // The error path leaves no demo file open behind it.
        CL_CloseDemoFile();
        clc.demoPlaying = 0;
        Com_Error(ERROR_DROP, "CL_ReadDemoMessage: demoMsglen > MAX_MSGLEN");
    }
    // Any other negative length is a damaged file, not a length to read.
    if (length < 0 || FS_Read(demo.buffer, length, demo.demoFile) != length) {
        Com_Print("Demo file was truncated.\n");
        CL_NextDemo();
        return 0;
    }
    clc.lastPacketTime = cls.realtime;
    CL_SetServerMessageSequence(sequence);
    demo.commandSequence = clc.serverCommandSequence;
    msg_t msg;
    MSG_Init(&msg, demo.buffer, sizeof(demo.buffer));
    msg.cursize = length;
    CL_ParseServerMessage(&msg);
    if (clc.demoRecording && demo.recordFile) {
        if (clc.eventMask & 1)
            CL_WriteDemoGamestate(0);
        else if (clc.eventMask & 6)
            CL_WriteDemoSnapshot();
    }
    return 1;
}

// [SECTION] written messages

// A message past its buffer would be stored cut and misread on playback: the
// recording ends with what it holds instead.
static bool CL_DemoMessageFits(const msg_t *msg) {
    if (!msg->overflowed)
        return true;
    Com_Print("^3WARNING: demo message overflowed, recording stopped\n");
    CL_StopRecording();
    return false;
}

// The server commands the written stream has not carried yet, at most the last 64.
static void CL_WritePendingCommands(msg_t *msg) {
    int first = demo.commandSequence + 1;
    if (clc.serverCommandSequence - first >= MAX_RELIABLE_COMMANDS)
        first = clc.serverCommandSequence - (MAX_RELIABLE_COMMANDS - 1);
    for (int n = first; n - clc.serverCommandSequence <= 0; n++) {
        MSG_WriteByte(msg, svc_serverCommand);
        MSG_WriteLong(msg, n);
        MSG_WriteString(msg, clc.serverCommands[n & (MAX_RELIABLE_COMMANDS - 1)]);
    }
    demo.commandSequence = clc.serverCommandSequence;
}

static int CL_WrittenSequence(void) {
    return clc.demoPlaying ? demo.messageSequence : CL_ServerMessageSequence();
}

void CL_WriteDemoGamestate(int initial) {
    if (!demo.recordFile)
        return;
    msg_t msg;
    MSG_Init(&msg, demo.out, sizeof(demo.out));
    MSG_WriteLong(&msg, clc.reliableSequence);
    if (initial) {
        demo.messageSequence = 1;
        demo.commandSequence = clc.serverCommandSequence;
    } else {
        CL_WritePendingCommands(&msg);
    }
    demo.deltaFlag = 0;

    MSG_WriteByte(&msg, svc_gamestate);
    MSG_WriteLong(&msg, clc.serverCommandSequence);
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        if (!cl.gameState.stringOffsets[i])
            continue;
        MSG_WriteByte(&msg, svc_configstring);
        MSG_WriteShort(&msg, i);
        MSG_WriteBigString(&msg, CL_ConfigString(i));
    }
    static const entityState nullState = {};
    for (int i = 0; i < MAX_GENTITIES; i++) {
        if (!cl.baselineValid[i])
            continue;
        MSG_WriteByte(&msg, svc_baseline);
        MSG_WriteDeltaEntity(&msg, &nullState, &cl.entityBaselines[i], true);
    }
    MSG_WriteByte(&msg, svc_EOF);
    MSG_WriteLong(&msg, clc.clientNum);
    MSG_WriteLong(&msg, clc.checksumFeed);
    MSG_WriteByte(&msg, svc_EOF);
    if (CL_DemoMessageFits(&msg))
        CL_WriteDemoRecord(CL_WrittenSequence() - 1, msg.data, msg.cursize);
}

// During playback the stream a recording gets is written anew from the current
// snapshot, delta-coded against the last one written.
static void CL_WriteDemoSnapshot(void) {
    if (!demo.recordFile || !cl.snap.valid)
        return;
    const ReceivedSnapshot *snap = &cl.snapshots[cl.snap.messageNum & PACKET_MASK];
    msg_t msg;
    MSG_Init(&msg, demo.out, sizeof(demo.out));
    MSG_WriteLong(&msg, clc.reliableSequence);
    CL_WritePendingCommands(&msg);

    MSG_WriteByte(&msg, svc_snapshot);
    MSG_WriteLong(&msg, snap->serverTime);
    MSG_WriteByte(&msg, demo.deltaFlag ? 1 : 0);
    MSG_WriteByte(&msg, snap->snapFlags);
    MSG_WriteByte(&msg, snap->areamaskLength);
    MSG_WriteData(&msg, snap->areamask, snap->areamaskLength);
    MSG_WriteDeltaPlayerstate(&msg, demo.deltaFlag ? &demo.lastSnap.ps : nullptr, &snap->ps);

    // Both lists in increasing numbers: a snapshot whose numbers do not increase
    // (only a damaged demo has one) keeps the entities that do.
    static entityState current[MAX_GENTITIES];
    int count = 0;
    for (int i = 0; i < snap->numEntities && count < MAX_GENTITIES - 1; i++) {
        const entityState *e = &cl.parseEntities[(snap->parseEntitiesNum + i) & (MAX_PARSE_ENTITIES - 1)];
        if (e->number < 0 || e->number >= ENTITYNUM_NONE || (count && e->number <= current[count - 1].number))
            continue;
        current[count++] = *e;
    }
    int oldCount = demo.deltaFlag ? demo.lastCount : 0;
    int oldIndex = 0, newIndex = 0;
    while (newIndex < count || oldIndex < oldCount) {
        int newNumber = newIndex < count ? current[newIndex].number : MAX_GENTITIES;
        int oldNumber = oldIndex < oldCount ? demo.lastEntities[oldIndex].number : MAX_GENTITIES;
        if (newNumber == oldNumber) {
            MSG_WriteDeltaEntity(&msg, &demo.lastEntities[oldIndex++], &current[newIndex++], false);
        } else if (newNumber < oldNumber) {
            MSG_WriteDeltaEntity(&msg, &cl.entityBaselines[newNumber], &current[newIndex++], true);
        } else {
            MSG_WriteDeltaEntity(&msg, &demo.lastEntities[oldIndex++], nullptr, true);
        }
    }
    MSG_WriteBits(&msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
    MSG_WriteByte(&msg, svc_EOF);
    if (!CL_DemoMessageFits(&msg))
        return;
    CL_WriteDemoRecord(CL_WrittenSequence(), msg.data, msg.cursize);
    demo.lastSnap = *snap;
    memcpy(demo.lastEntities, current, sizeof(current[0]) * (size_t)count);
    demo.lastCount = count;
    demo.messageSequence++;
    demo.deltaFlag = 1;
}

// [SECTION] recording

// A name from the console or a module: one path below "demos", nothing that climbs
// out of it or names a drive.
static bool CL_SafeDemoName(const char *name) {
    return name[0] && name[0] != '/' && name[0] != '\\' && !strchr(name, ':') && !FS_CheckDirTraversal(name) &&
           !strstr(name, "..");
}

void CL_RecordDemo(const char *name) {
    char path[MAX_OSPATH];
    if (name && name[0]) {
        if (!CL_SafeDemoName(name)) {
            Com_Print("^3Invalid demo name: %s\n", name);
            return;
        }
        char base[MAX_OSPATH];
        Y_strncpyz(base, name, sizeof(base));
        const char *ext = strrchr(base, '.');
        if (ext && !Y_strnicmp(ext + 1, "dm_", 3)) {
            int protocol = atoi(ext + 4);
            if (protocol == 68 || protocol == 71)
                base[ext - base] = '\0';
        }
        Com_sprintf(path, sizeof(path), "demos/%s", base);
        demo.explicitName = 1;
    } else {
        BrokenDownTime t;
        Com_LocalTime(&t);
        Com_sprintf(path, sizeof(path), "demos/demo-%04d%02d%02d-%02d%02d%02d", t.year + 1900, t.month + 1,
                    t.dayOfMonth, t.hours, t.minutes, t.seconds);
        demo.explicitName = 0;
    }
    Y_strncpyz(demo.recordName, path, sizeof(demo.recordName));
    Com_Print("recording to %s.\n", path);
    demo.recordFile = FS_FOpenFileWrite(Com_TempFormat("%s.tmp", path));
    if (!demo.recordFile) {
        Com_Print("ERROR: couldn't open.\n");
        demo.recordName[0] = '\0';
        return;
    }
    clc.demoRecording = 1;
    Y_strncpyz(clc.demoName, Y_SkipPath(path), sizeof(clc.demoName));
    clc.spDemoRecording = Cvar_IntegerValue("ui_recordSPDemo") ? 1 : 0;
    clc.demoWaiting = 1;
    clc.demoNotLegacy = 0;
    CL_WriteDemoGamestate(1);
}

static void CL_StartRecording_f(void) {
    if (Cmd_ArgumentCount() > 2) {
        Com_Print("record <demoname>\n");
        return;
    }
    if (clc.demoRecording) {
        if (!clc.spDemoRecording)
            Com_Print("Already recording.\n");
        return;
    }
    if (cls.state != CA_ACTIVE) {
        Com_Print("You must be in a level to record.\n");
        return;
    }
    if (com_sv_running && com_sv_running->integer && !Cvar_IntegerValue("g_synchronousClients"))
        Com_Print("^3WARNING: You should set 'g_synchronousClients 1' for smoother demo recording\n");
    CL_RecordDemo(Cmd_ArgumentCount() == 2 ? Cmd_Argument(1) : "");
}

// Clears the voice-free flag: a recording that saw voice data is labelled 71.
void CL_DemoSawVoice(void) { clc.demoNotLegacy = 1; }

void CL_StopRecording(void) {
    if (demo.recordFile) {
        int end = -1;
        FS_Write(&end, 4, demo.recordFile);
        FS_Write(&end, 4, demo.recordFile);
        FS_CloseFile(demo.recordFile);
        demo.recordFile = 0;
        int protocol = !clc.demoNotLegacy || clc.demoPlaying ? 68 : 71;
        char tmp[MAX_OSPATH + 8], final[MAX_OSPATH + 16];
        Com_sprintf(tmp, sizeof(tmp), "%s.tmp", demo.recordName);
        Com_sprintf(final, sizeof(final), "%s.%s%d", demo.recordName, "dm_", protocol);
        if (demo.explicitName) {
            FS_HomeRemove(final);
        } else {
            int n = 1;
            while (FS_FileExists(final) && n <= 999)
                Com_sprintf(final, sizeof(final), "%s-%02d.%s%d", demo.recordName, n++, "dm_", protocol);
        }
        // Every name taken: the existing demos stay as they are, the new one as .tmp.
        if (FS_FileExists(final))
            Com_Print("^3WARNING: no free demo name, the recording stays in %s\n", tmp);
        else
            FS_Rename(tmp, final);
    }
    Com_Print(clc.demoRecording ? "Stopped demo recording.\n" : "Not recording a demo.\n");
    clc.demoRecording = 0;
    clc.spDemoRecording = 0;
}

static void CL_StopRecording_f(void) { CL_StopRecording(); }

// [SECTION] playback

int CL_FindDemoFile(const char *name, char *path, int pathSize, FileHandle *handle) {
    for (int protocol : demo_protocols) {
        Com_sprintf(path, pathSize, "demos/%s.dm_%d", name, protocol);
        FS_FOpenFileRead(path, handle, true);
        if (*handle) {
            Com_Print("Demo file: %s\n", path);
            return protocol;
        }
        Com_Print("Not found: %s\n", path);
    }
    return -1;
}

static bool CL_ProtocolListed(int protocol) {
    for (int p : demo_protocols)
        if (p == protocol)
            return true;
    return false;
}

static void CL_PlayDemo_f(void) {
    if (Cmd_ArgumentCount() != 2) {
        Com_Print(" usage: demo <demoname>\n");
        return;
    }
    char name[MAX_OSPATH], path[MAX_OSPATH];
    Y_strncpyz(name, Cmd_Argument(1), sizeof(name));
    const char *ext = strrchr(name, '.');
    FileHandle probe = 0;
    int protocol = -1;
    if (!ext || Y_strnicmp(ext + 1, "dm_", 3)) {
        protocol = CL_FindDemoFile(name, path, sizeof(path), &probe);
    } else {
        int number = atoi(ext + 4);
        if (CL_ProtocolListed(number)) {
            Com_sprintf(path, sizeof(path), "demos/%s", name);
            FS_FOpenFileRead(path, &probe, true);
            protocol = number;
        } else {
            Com_Print("Protocol %d not supported for demos\n", number);
            name[ext - name] = '\0';
            protocol = CL_FindDemoFile(name, path, sizeof(path), &probe);
        }
    }
    if (!probe) {
        Com_Print("^3couldn't open %s\n", path);
        return;
    }
    FS_CloseFile(probe);
    Cvar_Set("sv_killserver", "2");
    CL_DisconnectFromServer(1);
    FS_FOpenFileRead(path, &demo.demoFile, true);
    if (!demo.demoFile)
        Com_Error(ERROR_DROP, "couldn't open %s\n", path);
    demo.protocol = protocol;
    Y_strncpyz(clc.demoName, Y_SkipPath(path), sizeof(clc.demoName));
    Con_HideConsole();
    cls.state = CA_CONNECTED;
    clc.demoPlaying = 1;
    Y_strncpyz(cls.servername, clc.demoName, sizeof(cls.servername));
    CL_SetLegacyProtocol(protocol <= 70);
    while (cls.state >= CA_CONNECTED && cls.state < CA_PRIMED && !Com_DL_InProgress())
        if (!CL_ReadDemoMessage())
            break;
}

void CL_CloseDemoFile(void) {
    if (demo.demoFile)
        FS_CloseFile(demo.demoFile);
    demo.demoFile = 0;
}

int CL_DemoFileOpen(void) { return demo.demoFile ? 1 : 0; }

void CL_NextDemo(void) {
    int frames = 0, start = 0;
    CL_TimedemoCounts(&frames, &start);
    int elapsed = Sys_ElapsedMilliseconds() - start;
    if (cl_timedemo->integer && start && elapsed > 0)
        Com_Print("%i frames, %3.*f seconds: %3.1f fps\n", frames, elapsed > 10000 ? 1 : 2, elapsed / 1000.0,
                  frames * 1000.0 / elapsed);
    CL_CloseDemoFile();
    CL_DisconnectFromServer(1);
    clc.demoPlaying = 0;
    if (cls.state == CA_CONNECTED)
        cls.state = CA_DISCONNECTED;
    Com_DeveloperPrint("CL_NextDemo: %s\n", cl_nextdemo->string);
    if (cl_nextdemo->string[0]) {
        char text[MAX_STRING_CHARS];
        Com_sprintf(text, sizeof(text), "%s\n", cl_nextdemo->string);
        Cvar_Set("nextdemo", "");
        Cbuf_AddText(text);
        Cbuf_Execute();
    }
}

// [SECTION] completion

static void CL_CompleteRecordName(const char *, int argNum) {
    if (argNum == 2)
        Field_CompleteFilename("demos", ".dm_68", true, FS_MATCH_ANY);
}

// Something before ".dm_NN", and NN a protocol some build of the game recorded.
static bool CL_IsDemoFileName(const char *name) {
    size_t n = strlen(name);
    if (n <= 6 || name[n - 2] < '0' || name[n - 2] > '9' || name[n - 1] < '0' || name[n - 1] > '9')
        return false;
    int protocol = atoi(name + n - 2);
    return protocol >= 66 && protocol <= 71;
}

static void CL_CompleteDemoName(const char *, int argNum) {
    if (argNum == 2)
        Field_CompleteFilenameWhere("demos", ".dm_??", false, FS_MATCH_ANY, CL_IsDemoFileName);
}

void CL_InitDemoCommands(void) {
    // Created by the client, so a server's systeminfo cannot plant its text.
    cl_nextdemo = Cvar_Get("nextdemo", "", CVAR_TEMP);
    cl_timedemo = Cvar_Get("timedemo", "0", 0);
    Cmd_RemoveCommand("record");
    Cmd_RemoveCommand("stoprecord");
    Cmd_RemoveCommand("demo");
    Cmd_AddCommand("record", CL_StartRecording_f);
    Cmd_AddCommand("stoprecord", CL_StopRecording_f);
    Cmd_AddCommand("demo", CL_PlayDemo_f);
    Cmd_SetCompletion("record", CL_CompleteRecordName);
    Cmd_SetCompletion("demo", CL_CompleteDemoName);
}

// The server-message parser's side of demos.
int  CL_ServerMessageSequence(void) { return clc.serverMessageSequence; }
void CL_SetServerMessageSequence(int sequence) { clc.serverMessageSequence = sequence; }
void CL_SetLegacyProtocol(int legacy) { clc.legacy = legacy; }
void CL_TimedemoCounts(int *frames, int *start) {
    *frames = clc.timedemoFrames;
    *start = clc.timedemoStart;
}
