// Demo files: recording under a temporary name and the move to "<name>.dm_<protocol>",
// the appended server messages, and playback that feeds the stored messages to the
// server-message parser. Demo files may come from downloaded packs: every record
// length is checked before its bytes are read.
//
// [SECTION] records: CL_WriteDemoRecord CL_WriteDemoMessage CL_ReadDemoMessage
// [SECTION] recording: CL_StartRecording_f CL_StopRecording_f
// [SECTION] playback: CL_FindDemoFile CL_PlayDemo_f CL_NextDemo
#include "client/cl_local.h"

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
    int        legacyCompatible;
    FileHandle demoFile;
    int        protocol;
    uint8_t    buffer[DEMO_MAX_MSGLEN];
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
    *out = (int)((uint32_t)b[0] | (uint32_t)b[1] << 8 | (uint32_t)b[2] << 16 | (uint32_t)b[3] << 24);
    return 1;
}

void CL_NextDemo(void);
void CL_CloseDemoFile(void);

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
    msg_t msg;
    MSG_Init(&msg, demo.buffer, sizeof(demo.buffer));
    msg.cursize = length;
    CL_ParseServerMessage(&msg);
    return 1;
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
    demo.legacyCompatible = 1;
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
void CL_DemoSawVoice(void) { demo.legacyCompatible = 0; }

void CL_StopRecording(void) {
    if (demo.recordFile) {
        int end = -1;
        FS_Write(&end, 4, demo.recordFile);
        FS_Write(&end, 4, demo.recordFile);
        FS_CloseFile(demo.recordFile);
        demo.recordFile = 0;
        int protocol = demo.legacyCompatible || clc.demoPlaying ? 68 : 71;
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
}
