// Downloads of the packs a server references and the client lacks: after the
// gamestate the missing ones are fetched one after the other, in blocks over the
// game connection or over HTTP from the server's download URL, and the file system
// restarts when they are in place.
//
// Every name comes from the server. A pack is written under a temporary name in the
// home folder, must start as a zip archive, may not grow past what was announced,
// and is moved to its final name only once it opens as a pack the server referenced
// and no file of that name exists; anything else is removed.
//
// [SECTION] names and files: CL_DownloadHomePath CL_SafeDownloadName CL_InstallDownload
// [SECTION] the list: CL_InitDownloads CL_StartNextDownload CL_DownloadsComplete
// [SECTION] blocks: CL_ParseDownload
// [SECTION] server-redirect HTTP: CL_cURL_*
#include <stdlib.h>
#include <string.h>

#include "client/cl_local.h"
#include "core/field.h"
#include "filesystem/filesystem.h"

#ifdef VORN_HAVE_CURL
#include <curl/curl.h>
#endif

// Two transports feed one temporary file: blocks arrive through CL_ParseDownload, while
// CL_cURL_PerformDownload steps an HTTP transfer whose callback writes the data. Both finish in
// CL_InstallDownload and then call CL_StartNextDownload, which takes the next list entry or, when
// the list is empty, hands over to CL_DownloadsComplete. Progress lives in clc and clc.dl: a
// non-empty downloadTempName means a download is active, and a nonzero downloadFile means its
// first bytes passed the zip check. Failure paths remove the temporary file before clearing the
// names, because removal needs the name.
constexpr int MAX_DOWNLOAD_CHUNK = 16384;

// [SECTION] names and files

static const char *CL_DownloadHomePath(const char *name) {
    return Com_TempFormat("%s%c%s", FS_GetHomePath(), '\\', name);
}

// Existence is tested by opening the file and closing it again, so no handle stays behind.
// CL_InstallDownload calls this before the rename to protect an existing pack and after it to
// learn whether the rename worked.
static bool CL_DownloadFileExists(const char *name) {
    FileHandle f = 0;
    if (FS_SV_FOpenFileRead(name, &f) < 0 || !f)
        return false;
    FS_CloseFile(f);
    return true;
}

// A name a server may make the client write: "folder/name.pk3" with a valid game
// folder and a plain file name the file system's hostile-path rules accept.
static bool CL_SafeDownloadName(const char *name) {
    size_t length = strlen(name);
    const char *slash = strchr(name, '/');
    // The length test comes first because name + length - 4 would otherwise point before the
    // string. There must be one slash, neither first nor followed by a dot: "base/map.pk3" passes
    // these tests, while "map.pk3", "/map.pk3", "a/b/map.pk3" and "base/.pk3" fail.
    if (length <= 4 || length >= 200 || Y_stricmp(name + length - 4, ".pk3") || !slash || slash == name ||
        strchr(slash + 1, '/') || strchr(name, '\\') || FS_IsUnsafePath(name) || FS_CheckDirTraversal(name) ||
        slash[1] == '.')
        return false;
    char folder[MAX_QPATH];
    // The folder is copied out so that it can be judged alone; one that would leave no room for
    // the terminator is refused rather than cut short.
    if ((size_t)(slash - name) >= sizeof(folder))
        return false;
    memcpy(folder, name, (size_t)(slash - name));
    folder[slash - name] = '\0';
    // Printable ASCII alone is accepted, and bytes above 126 fail whether char is signed or not.
    // '@' separates entries in the download list, and the name is later placed in a "download"
    // command, where quotes and semicolons could change how the text is split.
    for (const char *c = name; *c; c++)
        if (*c < 32 || *c > 126 || *c == '"' || *c == ';' || *c == '@' || *c == '%')
            return false;
    return !FS_InvalidGameDir(folder);
}

// Closes the file before removing it, since Windows can refuse to delete an open file. Call this
// before CL_ForgetDownload: once the temporary name is empty there is nothing left to find, and
// the empty check also keeps the bare home folder from being passed to FS_Remove.
static void CL_RemoveTempDownload(void) {
    if (clc.downloadFile) {
        FS_CloseFile(clc.downloadFile);
        clc.downloadFile = 0;
    }
    if (clc.dl.downloadTempName[0] && CL_DownloadFileExists(clc.dl.downloadTempName))
        FS_Remove(CL_DownloadHomePath(clc.dl.downloadTempName));
}

// Clears the current download but leaves downloadList alone, so the remaining entries can still be
// fetched. It neither closes nor deletes a file.
static void CL_ForgetDownload(void) {
    clc.dl.downloadName[0] = '\0';
    clc.dl.downloadTempName[0] = '\0';
    Cvar_Set("cl_downloadName", "");
}

// The finished temporary file becomes the pack: it must open as a pack whose checksum
// the server referenced, and no file may already carry the final name. A refusal
// removes the file and ends the connection.
static void CL_InstallDownload(void) {
    // The file is closed first so that buffered data is written out before the checksum is read
    // and the file can be renamed.
    if (clc.downloadFile) {
        FS_CloseFile(clc.downloadFile);
        clc.downloadFile = 0;
    }
    // The name is copied because CL_ForgetDownload empties downloadName before the error text is
    // built. The steps below rely on Com_Error not returning.
    static char name[260];
    Y_strncpyz(name, clc.dl.downloadName, sizeof(name));
    const char *temp = CL_DownloadHomePath(clc.dl.downloadTempName);
    if (FS_PakChecksumForFile(temp) == -1 || !FS_IsReferencedPakFile(temp)) {
        CL_RemoveTempDownload();
        CL_ForgetDownload();
        Com_Error(ERROR_DROP, "Incorrect checksum for file: %s", name);
    }
    if (CL_DownloadFileExists(clc.dl.downloadName)) {
        CL_RemoveTempDownload();
        CL_ForgetDownload();
        Com_Error(ERROR_DROP, "Download: %s already exists, not replaced", name);
    }
    FS_SV_Rename(clc.dl.downloadTempName, clc.dl.downloadName);
    // The result of the rename is judged by looking for the final file. If it is absent, the
    // temporary file may still be there and is removed.
    if (!CL_DownloadFileExists(clc.dl.downloadName)) {
        CL_RemoveTempDownload();
        CL_ForgetDownload();
        Com_Error(ERROR_DROP, "Download: could not move %s into place", name);
    }
    // Both flags must be set for CL_DownloadsComplete to restart the file system and send
    // "donedl". With the temporary name cleared, later blocks count as unrequested and a later
    // cleanup has no file to delete.
    clc.dl.installed = 1;
    clc.downloadRestart = 1;
    clc.dl.downloadTempName[0] = '\0';
}

// Unlike CL_ForgetDownload, this also empties the list, so no further pack is started. The HTTP
// handles go first, then the file they were feeding.
void CL_AbortDownload(void) {
    CL_cURL_Cleanup();
    CL_RemoveTempDownload();
    clc.dl.downloadTempName[0] = '\0';
    clc.dl.downloadName[0] = '\0';
    clc.dl.downloadList[0] = '\0';
}

// [SECTION] the list

void CL_InitDownloads(void) {
    int allow = Cvar_IntegerValue("cl_allowDownload");
    // Bit 1 of cl_allowDownload turns automatic downloads on. FS_ComparePaks then fills
    // downloadList with the "@remote@local" pairs that CL_NextDownloadEntry takes apart; without
    // the bit, the comparison only serves a warning.
    if (allow & 1) {
        if (FS_ComparePaks(clc.dl.downloadList, sizeof(clc.dl.downloadList), true)) {
            Com_Print("Need paks: %s\n", clc.dl.downloadList);
            if (clc.dl.downloadList[0]) {
                // The state goes back to connected while packs are fetched. Returning here leaves
                // it to the end of the list to reach CL_DownloadsComplete.
                cls.state = CA_CONNECTED;
                CL_ForgetDownload();
                CL_StartNextDownload();
                return;
            }
        }
    } else if (!Cvar_IntegerValue("sv_noReferencedPaks")) {
        static char missing[DOWNLOAD_LIST_CHARS];
        if (FS_ComparePaks(missing, sizeof(missing), false))
            Com_Print("\nWARNING: You are missing some files referenced by the server:\n%sYou might not be able to "
                      "join the game\nGo to the setting menu to turn on autodownload, or get the file elsewhere\n\n",
                      missing);
    }
    // This fallback fetches just the current map, when the server does not offer downloads (bit 1
    // clear) or a demo is playing. If the map is already present or CL_DownloadByUrl refuses,
    // loading simply goes on.
    if (Cvar_IntegerValue("cl_mapAutoDownload") && (!(clc.serverAllowDownload & 1) || clc.demoPlaying)) {
        char map[MAX_QPATH];
        Y_strncpyz(map, Info_ValueForKey(CL_ConfigString(CS_SERVERINFO), "mapname"), sizeof(map));
        if (map[0] && FS_FOpenFileRead(Com_TempFormat("maps/%s.bsp", map), nullptr, false) < 0 &&
            CL_DownloadByUrl("dlmap", map, 1)) {
            cls.state = CA_CONNECTED;
            return;
        }
    }
    CL_DownloadsComplete();
}

// The next "@remote@local" pair of the list; false when the list ends.
static bool CL_NextDownloadEntry(char *remote, char *local, int size) {
    char *s = clc.dl.downloadList;
    if (*s == '@')
        s++;
    char *at = strchr(s, '@');
    if (!at) {
        clc.dl.downloadList[0] = '\0';
        return false;
    }
    int n = (int)(at - s);
    // The size passed includes the terminator, so n + 1 keeps exactly n characters; a name longer
    // than the buffer is cut at size - 1.
    Y_strncpyz(remote, s, n + 1 < size ? n + 1 : size);
    char *l = at + 1;
    char *end = strchr(l, '@');
    int m = end ? (int)(end - l) : (int)strlen(l);
    Y_strncpyz(local, l, m + 1 < size ? m + 1 : size);
    // drop the entry; what follows starts with its '@'
    memmove(clc.dl.downloadList, l + m, strlen(l + m) + 1);
    return true;
}

// Sets up a block download and asks the server for it. The temporary name marks the download as
// active for CL_ParseDownload, and downloadBlock at 0 makes it expect the block that carries the
// size. The local name decides where the file goes, while the remote name is what the server is
// asked for.
static void CL_BeginDownload(const char *local, const char *remote) {
    Com_DeveloperPrint("***** CL_BeginDownload *****\nLocalname: %s\nRemotename: %s\n****************************\n",
                       local, remote);
    Y_strncpyz(clc.dl.downloadName, local, sizeof(clc.dl.downloadName));
    Com_sprintf(clc.dl.downloadTempName, sizeof(clc.dl.downloadTempName), "%s.tmp", local);
    Cvar_Set("cl_downloadName", remote);
    Cvar_Set("cl_downloadSize", "0");
    Cvar_Set("cl_downloadCount", "0");
    Cvar_Set("cl_downloadTime", Com_TempFormat("%i", cls.realtime));
    clc.dl.downloadBlock = 0;
    clc.dl.downloadCount = 0;
    clc.dl.downloadSize = 0;
    CL_QueueReliableCommand(Com_TempFormat("download %s", remote));
}

#ifdef VORN_HAVE_CURL
static void CL_cURL_Enable(void) { clc.dl.httpEnabled = 1; }
static void CL_cURL_BeginDownload(const char *local, const char *url);
#endif

// Works through the list until one download has started, then returns; the finished download calls
// this again. Names that fail the check are skipped. HTTP is tried first, and when it is ruled out
// the code falls through to blocks over the game connection.
void CL_StartNextDownload(void) {
    CL_ForgetDownload();
    for (;;) {
        char remote[MAX_QPATH * 2], local[MAX_QPATH * 2];
        if (!CL_NextDownloadEntry(remote, local, sizeof(remote)) || !local[0])
            break;
        if (!CL_SafeDownloadName(remote) || !CL_SafeDownloadName(local)) {
            Com_Print("WARNING: Invalid download name %s\n", CL_SafeDownloadName(remote) ? local : remote);
            continue;
        }
        int allow = Cvar_IntegerValue("cl_allowDownload");
        // Bit 2 on either side rules out HTTP: set in cl_allowDownload it is the client's choice,
        // set in serverAllowDownload the server's. These branches only print a warning, so the
        // block download below still gets its turn.
        if (allow & 2) {
            if (!(clc.serverAllowDownload & 2))
                Com_Print("WARNING: server allows download redirection, but it disabled by client configuration "
                          "(cl_allowDownload is %d)\n",
                          allow);
        } else if (clc.serverAllowDownload & 2) {
            Com_Print("WARNING: server does not allow download redirection (sv_allowDownload is %d)\n",
                      clc.serverAllowDownload);
        } else if (!clc.serverDownloadUrl[0]) {
            Com_Print("WARNING: server allows download redirection, but does not have sv_dlURL set\n");
        } else {
#ifdef VORN_HAVE_CURL
            // Each part of the name encoded: a name must not add a query or leave the folder.
            char encoded[MAX_QPATH * 6];
            encoded[0] = '\0';
            // The slash is certain to exist because CL_SafeDownloadName accepted the name. Folder
            // and file are encoded separately so that the slash between them stays a real
            // separator.
            const char *slash = strchr(remote, '/');
            char folder[MAX_QPATH * 2];
            // The size leaves room for the folder and its terminator: in "base/map.pk3" the slash
            // is at index 4, so a size of 5 copies "base".
            Y_strncpyz(folder, remote, (int)(slash - remote) + 1);
            char part[MAX_QPATH * 3];
            Com_DL_EncodeName(part, sizeof(part), folder);
            Y_strcat(encoded, sizeof(encoded), part);
            Y_strcat(encoded, sizeof(encoded), "/");
            Com_DL_EncodeName(part, sizeof(part), slash + 1);
            Y_strcat(encoded, sizeof(encoded), part);
            char url[1024];
            Com_sprintf(url, sizeof(url), "%s/%s", clc.serverDownloadUrl, encoded);
            // Checked before starting, because CL_cURL_BeginDownload copies the URL into
            // downloadURL and a truncated address would name a different resource.
            if (strlen(url) < sizeof(clc.dl.downloadURL)) {
                CL_cURL_Enable();
                CL_cURL_BeginDownload(local, url);
                return;
            }
            Com_Print("WARNING: download URL too long: %s\n", url);
#else
            Com_Print("WARNING: server allows download redirection, but this build has no HTTP downloads\n");
#endif
        }
        // Bit 4 refuses blocks over the game connection. Since HTTP has already returned if it
        // could start, no way is left to get the pack and the connection ends.
        if (allow & 4)
            Com_Error(ERROR_DROP, "UDP Downloads are disabled on your client. (cl_allowDownload is %d)", allow);
        CL_BeginDownload(local, remote);
        return;
    }
    CL_DownloadsComplete();
}

// Skips the command word and the spaces around it, then completes the rest as a command line of
// its own. For "callvote map x" completion starts at "map x". With fewer than two arguments there
// is nothing to complete.
static void CL_CompleteModuleVote(const char *args, int argNum) {
    if (argNum < 2)
        return;
    const char *p = args;
    while (*p == ' ')
        p++;
    while (*p && *p != ' ')
        p++;
    while (*p == ' ')
        p++;
    Field_CompleteCommandLine(p, true, true);
}

// Ends the download phase in one of three ways: reconnect if HTTP had dropped the game connection,
// restart the file system and send "donedl" if packs were installed, or start loading the game.
// The flags are cleared before each restart, so the next call does not repeat it.
void CL_DownloadsComplete(void) {
    if (clc.dl.httpUsed) {
        clc.dl.httpUsed = 0;
        CL_cURL_Cleanup();
        // The server was told "disconnect" when the HTTP transfer began, so "donedl" would have no
        // connection to travel on. The file system is restarted first, if a pack came in, so that
        // the new connection starts with it loaded.
        if (clc.downloadDisconnected) {
            if (clc.downloadRestart) {
                clc.downloadRestart = 0;
                FS_Startup(clc.checksumFeed);
            }
            clc.downloadDisconnected = 0;
            clc.dl.installed = 0;
            Cbuf_AddText("reconnect\n");
            return;
        }
    }
    if (clc.downloadRestart && clc.dl.installed) {
        clc.downloadRestart = 0;
        clc.dl.installed = 0;
        FS_Startup(clc.checksumFeed);
        CL_QueueReliableCommand("donedl");
        return;
    }
    // The event pump of a loading screen is left out: loopback delivery would run the
    // parser again in the middle of this gamestate.
    cls.state = CA_LOADING;
    CL_RestartModules();
    // Restarting the modules can change the connection state; the game module is started only if
    // loading is still under way.
    if (cls.state != CA_LOADING)
        return;
    cls.cgameStarted = 1;
    CL_InitCGame();
    if (!clc.demoPlaying) {
        static const char *const voteCommands[] = {"callvote", "cv"};
        for (const char *name : voteCommands) {
            // The command is added without a handler only when it does not exist yet, so an
            // existing one is kept and just gains completion.
            if (!Cmd_Find(name))
                Cmd_AddCommand(name, nullptr);
            Cmd_SetCompletion(name, CL_CompleteModuleVote);
        }
    }
    if (clc.pure && !clc.demoPlaying)
        CL_SendPureChecksums();
    for (int i = 0; i < 3; i++)
        CL_SendPacketNow();
}

// [SECTION] blocks

void CL_ParseDownload(msg_t *msg) {
    static uint8_t data[MAX_DOWNLOAD_CHUNK];
    // The whole block is read first: whatever is done with it, the message goes on after it.
    int block = MSG_ReadShort(msg) & 0xffff;
    int announced = 0, hasSize = 0;
    // The server writes the size with its very first block only; a 16-bit 0 later in a
    // long pack is block 65536 and carries none.
    if (block == 0 && clc.dl.downloadBlock < 32768) {
        announced = MSG_ReadLong(msg);
        hasSize = 1;
        // A negative size means the server refuses the download, and its reason follows as a
        // string. The string is read even when no download is active, so the message stays in
        // step.
        if (announced < 0) {
            static char refusal[MAX_STRING_CHARS];
            Y_strncpyz(refusal, MSG_ReadString(msg), sizeof(refusal));
            if (!clc.dl.downloadTempName[0])
                return;
            CL_RemoveTempDownload();
            CL_ForgetDownload();
            Com_Error(ERROR_DROP, "%s", refusal);
        }
    }
    int size = MSG_ReadShort(msg);
    // The limit is the size of the data buffer and must be enforced before MSG_ReadData fills it;
    // a signed short could otherwise ask for up to 32767 bytes.
    if (size < 0 || size > MAX_DOWNLOAD_CHUNK)
        Com_Error(ERROR_DROP, "CL_ParseDownload: Invalid size %d for download chunk", size);
    MSG_ReadData(msg, data, size);
    // Reading past the end of the message means the block was cut short, so its bytes must not
    // reach the file.
    if (msg->readcount > msg->cursize)
        Com_Error(ERROR_DROP, "CL_ParseDownload: end of message");

    if (!clc.dl.downloadTempName[0]) {
        Com_Print("Server sending download, but no download was requested\n");
        CL_QueueReliableCommand("stopdl");
        return;
    }
    if (clc.demoRecording)
        CL_StopRecording();
    // Blocks are taken strictly in order, compared in 16 bits: with downloadBlock at 65537 the
    // expected number is 1. Repeated or early blocks are dropped without a "nextdl" reply.
    if (block != (clc.dl.downloadBlock & 0xffff)) {
        Com_DeveloperPrint("CL_ParseDownload: Expected block %d, got %d\n", clc.dl.downloadBlock & 0xffff, block);
        return;
    }
    if (hasSize && clc.dl.downloadBlock == 0) {
        if (announced > DL_MAX_PACK_SIZE) {
            CL_ForgetDownload();
            Com_Error(ERROR_DROP, "CL_ParseDownload: %d bytes is too large a download", announced);
        }
        clc.dl.downloadSize = announced;
        Cvar_Set("cl_downloadSize", Com_TempFormat("%i", announced));
    }
    // The file is created only once the first block looks like a zip, so refused data leaves
    // nothing on disk. Its list entry is already gone, so starting the next download moves on to
    // another pack.
    if (!clc.downloadFile) {
        if (!CL_LooksLikeZip(data, size)) {
            Com_Print("^3Invalid pak signature for %s\n", clc.dl.downloadName);
            CL_QueueReliableCommand("stopdl");
            CL_StartNextDownload();
            return;
        }
        clc.downloadFile = FS_SV_FOpenFileWrite(clc.dl.downloadTempName);
        if (!clc.downloadFile) {
            Com_Print("Could not create %s\n", clc.dl.downloadTempName);
            CL_QueueReliableCommand("stopdl");
            CL_StartNextDownload();
            return;
        }
    }
    // An empty block marks the end. If the server sent a 40000-byte pack in blocks of 16384,
    // blocks 0 and 1 would be full, block 2 would hold 7232 bytes and block 3 would be empty, with
    // downloadCount at 40000 to match the announced size.
    if (size == 0) {
        CL_QueueReliableCommand(Com_TempFormat("nextdl %d", clc.dl.downloadBlock));
        clc.dl.downloadBlock++;
        Cvar_Set("cl_downloadCount", Com_TempFormat("%i", clc.dl.downloadCount));
        if (clc.dl.downloadCount != clc.dl.downloadSize) {
            static char name[260];
            Y_strncpyz(name, clc.dl.downloadName, sizeof(name));
            CL_RemoveTempDownload();
            CL_ForgetDownload();
            Com_Error(ERROR_DROP, "Download: %s ended after %d of %d bytes", name, clc.dl.downloadCount,
                      clc.dl.downloadSize);
        }
        CL_InstallDownload();
        // The last acknowledgement is sent before the next download, or the file system restart,
        // is begun.
        CL_SendPacketNow();
        CL_SendPacketNow();
        CL_StartNextDownload();
        return;
    }
    // Never more than announced: a server cannot fill the disk past its own word.
    if (size > clc.dl.downloadSize - clc.dl.downloadCount) {
        static char name[260];
        Y_strncpyz(name, clc.dl.downloadName, sizeof(name));
        CL_QueueReliableCommand("stopdl");
        CL_RemoveTempDownload();
        CL_ForgetDownload();
        Com_Error(ERROR_DROP, "Download: %s is larger than the announced %d bytes", name, clc.dl.downloadSize);
    }
    if (FS_Write(data, size, clc.downloadFile) != size) {
        static char name[260];
        Y_strncpyz(name, clc.dl.downloadName, sizeof(name));
        CL_QueueReliableCommand("stopdl");
        CL_RemoveTempDownload();
        CL_ForgetDownload();
        Com_Error(ERROR_DROP, "Download: could not write %s", name);
    }
    // The reply names the block just written, in full rather than in 16 bits, and therefore comes
    // before the increment. It is queued only after the write succeeded.
    CL_QueueReliableCommand(Com_TempFormat("nextdl %d", clc.dl.downloadBlock));
    clc.dl.downloadBlock++;
    clc.dl.downloadCount += size;
    Cvar_Set("cl_downloadCount", Com_TempFormat("%i", clc.dl.downloadCount));
}

// [SECTION] server-redirect HTTP

#ifdef VORN_HAVE_CURL

void CL_cURL_Cleanup(void) {
    CURLM *multi = (CURLM *)clc.dl.curlMulti;
    CURL *easy = (CURL *)clc.dl.curlEasy;
    if (multi && easy) {
        CURLMcode code = curl_multi_remove_handle(multi, easy);
        if (code != CURLM_OK)
            Com_DeveloperPrint("ycurl_multi_remove_handle failed: %s\n", curl_multi_strerror(code));
    }
    if (easy)
        curl_easy_cleanup(easy);
    if (multi) {
        CURLMcode code = curl_multi_cleanup(multi);
        if (code != CURLM_OK)
            Com_DeveloperPrint("CL_cURL_Cleanup: ycurl_multi_cleanup failed: %s\n", curl_multi_strerror(code));
    }
    clc.dl.curlMulti = nullptr;
    clc.dl.curlEasy = nullptr;
}

static bool CL_cURL_Fail(const char *text) {
    Y_strncpyz(clc.dl.failure, text, sizeof(clc.dl.failure));
    return false;
}

// Writing nothing counts as success; this happens when a chunk ends exactly where the head buffer
// becomes full.
static bool CL_cURL_WriteAll(const void *data, int length) {
    return length == 0 || FS_Write(data, length, clc.downloadFile) == length;
}

// A callback never raises an error inside libcurl: it records why and returns less
// than it was given, so the transfer ends and the frame raises the error.
static size_t CL_cURL_CallbackWrite(char *data, size_t size, size_t count, void *) {
    size_t total = size * count;
    // The sum is taken in 64 bits so that a large chunk cannot wrap around and slip under the
    // limit.
    if ((int64_t)clc.dl.downloadCount + clc.dl.headLength + (int64_t)total > DL_MAX_PACK_SIZE) {
        CL_cURL_Fail(Com_TempFormat("CL_cURL_CallbackWrite: %s is too large", clc.dl.downloadName));
        return 0;
    }
    size_t used = 0;
    if (!clc.downloadFile) {
        // The first bytes are held in head until it is full, because libcurl may deliver chunks
        // too small to check. Were head 4 bytes long, a chunk of 3 would just be stored; a
        // following chunk of 10 would supply 1 byte, the head would be checked and written, and
        // the other 9 would follow, giving a count of 13.
        while (clc.dl.headLength < (int)sizeof(clc.dl.head) && used < total)
            clc.dl.head[clc.dl.headLength++] = (uint8_t)data[used++];
        if (clc.dl.headLength < (int)sizeof(clc.dl.head))
            return total;
        if (!CL_LooksLikeZip(clc.dl.head, clc.dl.headLength)) {
            CL_cURL_Fail(Com_TempFormat("CL_cURL_CallbackWrite: invalid pak signature for %s", clc.dl.downloadName));
            return 0;
        }
        clc.downloadFile = FS_SV_FOpenFileWrite(clc.dl.downloadTempName);
        if (!clc.downloadFile) {
            CL_cURL_Fail(Com_TempFormat("CL_cURL_CallbackWrite: failed to open %s for writing", clc.dl.downloadTempName));
            return 0;
        }
        if (!CL_cURL_WriteAll(clc.dl.head, clc.dl.headLength)) {
            CL_cURL_Fail(Com_TempFormat("CL_cURL_CallbackWrite: could not write %s", clc.dl.downloadTempName));
            return 0;
        }
        clc.dl.downloadCount = clc.dl.headLength;
    }
    if (!CL_cURL_WriteAll(data + used, (int)(total - used))) {
        CL_cURL_Fail(Com_TempFormat("CL_cURL_CallbackWrite: could not write %s", clc.dl.downloadTempName));
        return 0;
    }
    clc.dl.downloadCount += (int)(total - used);
    return total;
}

// Sizes are 64-bit in libcurl and are capped before they become int. This updates the figures for
// display; downloadCount belongs to the write callback. Returning 0 lets the transfer continue.
static int CL_cURL_ProgressCallback(void *, curl_off_t total, curl_off_t received, curl_off_t, curl_off_t) {
    clc.dl.downloadSize = total > DL_MAX_PACK_SIZE ? DL_MAX_PACK_SIZE : (int)total;
    Cvar_Set("cl_downloadSize", Com_TempFormat("%i", clc.dl.downloadSize));
    Cvar_Set("cl_downloadCount", Com_TempFormat("%i", (int)(received > DL_MAX_PACK_SIZE ? DL_MAX_PACK_SIZE : received)));
    return 0;
}

// Prepares the same state as CL_BeginDownload, then builds the handles but moves no data itself;
// CL_cURL_PerformDownload does that. Each failure after the easy handle exists goes through
// CL_cURL_Cleanup before raising the error.
static void CL_cURL_BeginDownload(const char *local, const char *url) {
    clc.dl.httpUsed = 1;
    Com_Print("URL: %s\n", url);
    Com_DeveloperPrint("***** CL_cURL_BeginDownload *****\nLocalname: %s\nRemoteURL: %s\n"
                       "****************************\n",
                       local, url);
    CL_cURL_Cleanup();
    Y_strncpyz(clc.dl.downloadURL, url, sizeof(clc.dl.downloadURL));
    Y_strncpyz(clc.dl.downloadName, local, sizeof(clc.dl.downloadName));
    Com_sprintf(clc.dl.downloadTempName, sizeof(clc.dl.downloadTempName), "%s.tmp", local);
    Cvar_Set("cl_downloadName", local);
    Cvar_Set("cl_downloadSize", "0");
    Cvar_Set("cl_downloadCount", "0");
    Cvar_Set("cl_downloadTime", Com_TempFormat("%i", cls.realtime));
    // The handle must be 0 here, since the write callback takes a nonzero one as proof that the
    // head was already checked. headLength and failure are reset for the same reason: leftovers
    // would affect the new transfer.
    if (clc.downloadFile) {
        FS_CloseFile(clc.downloadFile);
        clc.downloadFile = 0;
    }
    clc.dl.downloadBlock = clc.dl.downloadCount = clc.dl.downloadSize = 0;
    clc.dl.headLength = 0;
    clc.dl.failure[0] = '\0';

    CURL *easy = curl_easy_init();
    if (!easy)
        Com_Error(ERROR_DROP, "CL_cURL_BeginDownload: ycurl_easy_init() failed");
    clc.dl.curlEasy = easy;
    static char referer[MAX_STRING_CHARS];
    Com_sprintf(referer, sizeof(referer), "Zuvo://%s", NET_AdrToStringWithPort(&clc.serverAddress));
    curl_easy_setopt(easy, CURLOPT_VERBOSE, (long)(Cvar_IntegerValue("developer") ? 1 : 0));
    curl_easy_setopt(easy, CURLOPT_URL, clc.dl.downloadURL);
    curl_easy_setopt(easy, CURLOPT_TRANSFERTEXT, 0L);
    curl_easy_setopt(easy, CURLOPT_REFERER, referer);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Vorn_mulk2019");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, CL_cURL_CallbackWrite);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &clc.downloadFile);
    // libcurl calls the progress callback only when NOPROGRESS is off.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, CL_cURL_ProgressCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, nullptr);
    // Turns HTTP replies of 400 and above into a failed transfer, so an error page is not taken
    // for a pack.
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 5L);
    // The URL comes from the server, so schemes such as file: are excluded, both for the first
    // request and for redirects.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,ftp,ftps");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp,ftps");
    // Lets libcurl refuse early when the size is known beforehand; the count in the write callback
    // covers transfers that do not state one.
    curl_easy_setopt(easy, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)DL_MAX_PACK_SIZE);
    CURLM *multi = curl_multi_init();
    if (!multi) {
        CL_cURL_Cleanup();
        Com_Error(ERROR_DROP, "CL_cURL_BeginDownload: ycurl_multi_init() failed");
    }
    clc.dl.curlMulti = multi;
    CURLMcode code = curl_multi_add_handle(multi, easy);
    if (code != CURLM_OK) {
        CL_cURL_Cleanup();
        Com_Error(ERROR_DROP, "CL_cURL_BeginDownload: ycurl_multi_add_handle() failed: %s", curl_multi_strerror(code));
    }
    // Unless the server sets bit 8, the client leaves it during the transfer. downloadDisconnected
    // keeps a second pack from sending this again and later tells CL_DownloadsComplete to
    // reconnect.
    if (!(clc.serverAllowDownload & 8) && !clc.downloadDisconnected) {
        CL_QueueReliableCommandExt("disconnect", 1);
        CL_SendPacketNow();
        CL_SendPacketNow();
        CL_SendPacketNow();
        clc.downloadDisconnected = 1;
    }
}

// Advances the transfer by one step without waiting, so it has to be called repeatedly until the
// pack is complete. Without a multi handle no transfer exists and it does nothing.
void CL_cURL_PerformDownload(void) {
    CURLM *multi = (CURLM *)clc.dl.curlMulti;
    if (!multi)
        return;
    int running = 0;
    CURLMcode code = curl_multi_perform(multi, &running);
    // The retry count is bounded so that one call cannot loop forever; if libcurl still asks for
    // more, the next call continues.
    for (int i = 0; code == CURLM_CALL_MULTI_PERFORM && i < 100; i++)
        code = curl_multi_perform(multi, &running);
    if (code == CURLM_CALL_MULTI_PERFORM)
        return;
    int left = 0;
    CURLMsg *done = curl_multi_info_read(multi, &left);
    if (!done || done->msg != CURLMSG_DONE)
        return;
    // The result and response code are fetched now because the message and the easy handle are no
    // longer valid after CL_cURL_Cleanup.
    CURLcode result = done->data.result;
    long response = 0;
    curl_easy_getinfo((CURL *)clc.dl.curlEasy, CURLINFO_RESPONSE_CODE, &response);
    if (clc.downloadFile) {
        FS_CloseFile(clc.downloadFile);
        clc.downloadFile = 0;
    }
    // A transfer can succeed and still be too short to fill head; then the signature was never
    // checked and no file was opened, so it is treated as an invalid pack. A reason recorded by
    // the callback wins over libcurl's own text, which would only report a write error.
    if (result != CURLE_OK || clc.dl.failure[0] || clc.dl.headLength < (int)sizeof(clc.dl.head)) {
        static char text[MAX_STRING_CHARS];
        if (clc.dl.failure[0])
            Y_strncpyz(text, clc.dl.failure, sizeof(text));
        else if (result == CURLE_OK)
            Com_sprintf(text, sizeof(text), "CL_cURL_CallbackWrite: invalid pak signature for %s", clc.dl.downloadName);
        else
            Com_sprintf(text, sizeof(text), "Download Error: %s Code: %ld URL: %s", curl_easy_strerror(result),
                        response, clc.dl.downloadURL);
        // The message is already built, since clearing the download empties the name it uses. The
        // HTTP flags are reset too, so a later CL_DownloadsComplete does not reconnect on behalf
        // of this failed transfer.
        CL_cURL_Cleanup();
        CL_RemoveTempDownload();
        CL_ForgetDownload();
        clc.downloadDisconnected = 0;
        clc.dl.httpUsed = 0;
        Com_Error(ERROR_DROP, "%s", text);
    }
    CL_InstallDownload();
    CL_StartNextDownload();
}

#else

// Empty versions let CL_AbortDownload and CL_DownloadsComplete call the cleanup without checking
// whether HTTP support was built in.
void CL_cURL_Cleanup(void) {}
void CL_cURL_PerformDownload(void) {}

#endif
