// UDP downloads of packs: a client that lacks a referenced pack asks for it with
// "download"; the server streams it in blocks of at most 1024 bytes inside sequenced
// messages, 48 blocks in flight, resends the unacknowledged window after a second of
// silence and moves the window on each "nextdl". Only referenced packs go, never the
// game's own.
#include "server/sv_local.h"

#include <stdlib.h>
#include <string.h>

namespace {

// The largest payload of one message and the size of each window buffer. A file of 2500 bytes
// normally goes out as 1024, 1024 and 452 bytes, followed by an empty block that marks the end.
constexpr int DOWNLOAD_BLOCK = 1024;
// Counted from the last send or the last accepted acknowledgement, whichever is later, as both set
// downloadSendTime.
constexpr int RESEND_MSEC = 1000;
const char *const BASE_GAME = "basek4";
const char *const EXPANSION_GAME = "missionpack";

// The pointer must lie within svs.clients, since the number is its distance from the start of that
// array.
int SlotNumber(const ServerClient *cl) { return (int)(cl - svs.clients); }

// Bit 1 permits downloads and bit 4 overrules it: a value of 1 gives true, while 0 and 5 give
// false.
bool DownloadsAllowed(void) {
    int allow = Cvar_IntegerValue("sv_allowDownload");
    return (allow & 1) && !(allow & 4);
}

// The referenced pack the request names, in the server's own spelling
// ("folder/name" without extension); false when none does.
bool ReferencedPack(const char *request, char *pack, int size) {
    // The extension is cut from a copy, because the full request is still needed for the log and
    // the refusal texts.
    char base[MAX_QPATH];
    Y_strncpyz(base, request, sizeof(base));
    // The last dot counts, so "a.b.pk3" becomes "a.b". A name without that extension is turned
    // down before the list is read.
    char *dot = strrchr(base, '.');
    if (!dot || Y_stricmp(dot + 1, "pk3"))
        return false;
    *dot = '\0';
    const char *s = Cvar_StringValue("sv_referencedPakNames");
    while (*s) {
        while (*s == ' ')
            s++;
        const char *end = s;
        while (*end && *end != ' ')
            end++;
        // A listed name that doesn't fit in pack with its terminator is skipped and not cut, as a
        // cut name could match some other pack.
        int length = (int)(end - s);
        if (length > 0 && length < size) {
            memcpy(pack, s, (size_t)length);
            pack[length] = '\0';
            // Each candidate overwrites pack, so its content means something only when the result
            // is true.
            if (!FS_FilenameCompare(base, pack))
                return true;
        }
        s = end;
    }
    return false;
}

// Opens the requested pack; false with the refusal text when it may not go.
bool StartDownload(ServerClient *cl, char *refusal, int size) {
    int n = SlotNumber(cl);
    const char *name = cl->downloadName;
    char pack[MAX_QPATH];
    // The order of the checks decides which refusal the client reads. The file is opened only
    // after all of them have passed, so a false return leaves cl->download at zero.
    if (!ReferencedPack(name, pack, sizeof(pack))) {
        Com_Print("clientDownload: %d : \"%s\" is not referenced and cannot be downloaded.\n", n, name);
        Com_sprintf(refusal, size, "File \"%s\" is not referenced and cannot be downloaded.", name);
        return false;
    }
    if (FS_IsBaseGamePak(pack, EXPANSION_GAME, 4)) {
        Com_Print("clientDownload: %d : \"%s\" cannot download nerith pk3 files\n", n, name);
        Com_sprintf(refusal, size,
                    "Cannot autodownload Halvet file \"%s\"\nThe Halvet mission pack can be found in your local "
                    "game store.",
                    name);
        return false;
    }
    // Found out before the download setting is tested, so that a base pack gets its own refusal
    // further down even when downloads are switched off.
    bool basePack = FS_IsBaseGamePak(pack, BASE_GAME, 9);
    if (!DownloadsAllowed() && !basePack) {
        Com_Print("clientDownload: %d : \"%s\" download disabled", n, name);
        if (sv_pure->integer)
            Com_sprintf(refusal, size,
                        "Could not download \"%s\" because autodownloading is disabled on the server.\n\nYou will "
                        "need to get this file elsewhere before you can connect to this pure server.\n",
                        name);
        else
            Com_sprintf(refusal, size,
                        "Could not download \"%s\" because autodownloading is disabled on the server.\n\nThe "
                        "server you are connecting to is not a pure server, set autodownload to No in your "
                        "settings and you might be able to join the game anyway.\n",
                        name);
        return false;
    }
    if (basePack) {
        Com_Print("clientDownload: %d : \"%s\" cannot download nerith pk3 files\n", n, name);
        Com_sprintf(refusal, size, "Cannot autodownload nerith pk3 file \"%s\"", name);
        return false;
    }
    // The server's spelling: the client's may differ in case on a case-sensitive disk.
    char path[MAX_QPATH + 4];
    // The pack name has at most MAX_QPATH - 1 characters, so the 4 extra bytes of path are just
    // enough for ".pk3".
    Com_sprintf(path, sizeof(path), "%s.pk3", pack);
    cl->downloadSize = FS_SV_FOpenFileRead(path, &cl->download);
    // A size of zero passes; ReadAhead then queues nothing but the end block, as block 0.
    if (cl->downloadSize < 0) {
        cl->download = 0;
        Com_Print("clientDownload: %d : \"%s\" file not found on server\n", n, name);
        Com_sprintf(refusal, size, "File \"%s\" not found on server for autodownloading.\n", name);
        return false;
    }
    Com_Print("clientDownload: %d : beginning \"%s\"\n", n, name);
    cl->downloadCount = 0;
    // The client block is the oldest one not acknowledged, the xmit block the next to send and the
    // current block the next to read. The sent block is one past the highest that ever went out;
    // unlike the xmit block it isn't set back by a resend.
    cl->downloadClientBlock = cl->downloadCurrentBlock = cl->downloadXmitBlock = 0;
    cl->downloadSentBlock = 0;
    cl->downloadEOF = 0;
    return true;
}

// Fills the free part of the window from the file. Block n lives in slot n % 48, which is free
// again once block n - 48 is acknowledged: with client block 5, reading may go up to block 52,
// which takes slot 4 from block 4.
void ReadAhead(ServerClient *cl) {
    while (cl->downloadCurrentBlock - cl->downloadClientBlock < MAX_DOWNLOAD_WINDOW &&
           cl->downloadCount < cl->downloadSize) {
        int slot = cl->downloadCurrentBlock % MAX_DOWNLOAD_WINDOW;
        // Buffers are made on first use and kept until SV_CloseDownload, so a small file occupies
        // only the slots it needs.
        if (!cl->downloadBlocks[slot])
            cl->downloadBlocks[slot] = (uint8_t *)Z_MallocGeneral(DOWNLOAD_BLOCK);
        int want = cl->downloadSize - cl->downloadCount;
        if (want > DOWNLOAD_BLOCK)
            want = DOWNLOAD_BLOCK;
        int got = FS_Read(cl->downloadBlocks[slot], want, cl->download);
        // A file that shrank under us ends here too, or the loop would never end.
        if (got <= 0) {
            cl->downloadCount = cl->downloadSize;
            break;
        }
        // A short read is kept with its own size and the loop goes on from there, so a block in
        // the middle may be smaller than 1024 bytes.
        cl->downloadBlockSize[slot] = got;
        cl->downloadCount += got;
        cl->downloadCurrentBlock++;
    }
    // The end of the file is a block of its own with size 0, queued once. It needs a slot like the
    // others: with a full window downloadEOF stays 0, and a later call queues it after an
    // acknowledgement.
    if (cl->downloadCount == cl->downloadSize && !cl->downloadEOF &&
        cl->downloadCurrentBlock - cl->downloadClientBlock < MAX_DOWNLOAD_WINDOW) {
        cl->downloadBlockSize[cl->downloadCurrentBlock % MAX_DOWNLOAD_WINDOW] = 0;
        cl->downloadCurrentBlock++;
        cl->downloadEOF = 1;
    }
}

}  // namespace

// Can be called at any stage, even with nothing open, since it releases only what is there.
// Clearing the name is what takes the client out of the loop in clientDownload.
void SV_CloseDownload(ServerClient *cl) {
    if (cl->download)
        FS_CloseFile(cl->download);
    cl->download = 0;
    cl->downloadName[0] = '\0';
    for (int i = 0; i < MAX_DOWNLOAD_WINDOW; i++) {
        if (cl->downloadBlocks[i])
            Z_Free(cl->downloadBlocks[i]);
        cl->downloadBlocks[i] = nullptr;
        cl->downloadBlockSize[i] = 0;
    }
    cl->downloadSize = cl->downloadCount = 0;
    cl->downloadClientBlock = cl->downloadCurrentBlock = cl->downloadXmitBlock = cl->downloadSentBlock = 0;
    cl->downloadEOF = 0;
}

// Only notes the name; clientDownload checks and opens the file on its next pass. The running
// download has to be closed first, because with its handle still set clientDownload would go on
// sending the old file under the new name.
void SV_BeginDownload_f(ServerClient *cl) {
    SV_CloseDownload(cl);
    Y_strncpyz(cl->downloadName, Cmd_Argument(1), sizeof(cl->downloadName));
}

// Acknowledgements must arrive one by one and in order; a repeated or skipped number drops the
// client.
void SV_NextDownload_f(ServerClient *cl) {
    int block = atoi(Cmd_Argument(1));
    int n = SlotNumber(cl);
    // Only a block that went out can be acknowledged: an early one would end the
    // download on a stale size and report a cut file as complete. With nothing
    // streaming no block went out (the end block's acknowledgement closes the file).
    if (!cl->download || block != cl->downloadClientBlock || block >= cl->downloadSentBlock) {
        SV_DropClient(cl, "broken download");
        return;
    }
    Com_DeveloperPrint("clientDownload: %d : client acknowledge of block %d\n", n, block);
    // Size 0 in this slot means the end block was acknowledged, so the file is complete and the
    // window has no further to move.
    if (!cl->downloadBlockSize[block % MAX_DOWNLOAD_WINDOW]) {
        Com_Print("clientDownload: %d : file \"%s\" completed\n", n, cl->downloadName);
        SV_CloseDownload(cl);
        return;
    }
    // Frees one slot for ReadAhead and restarts the resend timer, so a client that keeps answering
    // isn't sent the window again.
    cl->downloadClientBlock++;
    cl->downloadSendTime = svs.time;
}

void SV_StopDownload_f(ServerClient *cl) {
    if (cl->downloadName[0])
        Com_DeveloperPrint("clientDownload: %d : file \"%s\" aborted\n", SlotNumber(cl), cl->downloadName);
    SV_CloseDownload(cl);
}

// A client already in the game keeps its state; the others get the game state they need to go on.
void SV_DoneDownload_f(ServerClient *cl) {
    if (cl->state == CS_ACTIVE)
        return;
    Com_DeveloperPrint("clientDownload: %s Done\n", cl->name);
    SV_SendClientGameState(cl);
}

// Sends at most one message to each client per call, so the speed of a download depends on how
// often this is called. The result is the number of messages sent.
int clientDownload(void) {
    static uint8_t buffer[MAX_MSGLEN];
    int sent = 0;
    for (int i = 0; i < svs.numClients; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state < CS_CONNECTED || !cl->downloadName[0])
            continue;
        msg_t msg;
        MSG_Init(&msg, buffer, sizeof(buffer));
        MSG_WriteLong(&msg, cl->lastClientCommand);
        // A name without an open file is a request that hasn't been looked at yet.
        if (!cl->download) {
            char refusal[DOWNLOAD_BLOCK];
            if (!StartDownload(cl, refusal, sizeof(refusal))) {
                // A refusal looks like block 0 with -1 where the file length would stand, followed
                // by the text.
                MSG_WriteByte(&msg, SVC_DOWNLOAD);
                MSG_WriteShort(&msg, 0);
                MSG_WriteLong(&msg, -1);
                MSG_WriteString(&msg, refusal);
                // Clears the name, so the refusal goes out once and the client is passed over
                // until it asks again.
                SV_CloseDownload(cl);
                SV_Netchan_Transmit(cl, &msg);
                sent++;
                continue;
            }
        }
        ReadAhead(cl);
        if (cl->downloadClientBlock == cl->downloadCurrentBlock)
            continue;
        // After a resend the acknowledgements can overtake it; the buffers of the
        // blocks behind the client already hold blocks 48 further on.
        if (cl->downloadXmitBlock < cl->downloadClientBlock)
            cl->downloadXmitBlock = cl->downloadClientBlock;
        // All that was read has been sent, so wait for answers. After more than 1000 ms of silence
        // sending goes back to the oldest open block: with blocks 10 to 20 unanswered, the xmit
        // block drops from 21 to 10 and the following calls repeat them one at a time.
        if (cl->downloadXmitBlock == cl->downloadCurrentBlock) {
            if (svs.time - cl->downloadSendTime <= RESEND_MSEC)
                continue;
            cl->downloadXmitBlock = cl->downloadClientBlock;
        }
        int block = cl->downloadXmitBlock;
        int slot = block % MAX_DOWNLOAD_WINDOW;
        int size = cl->downloadBlockSize[slot];
        MSG_WriteByte(&msg, SVC_DOWNLOAD);
        MSG_WriteShort(&msg, block);
        // The total length travels with block 0 only, including when that block is sent again.
        if (block == 0)
            MSG_WriteLong(&msg, cl->downloadSize);
        MSG_WriteShort(&msg, size);
        if (size)
            MSG_WriteData(&msg, cl->downloadBlocks[slot], size);
        Com_DeveloperPrint("clientDownload: %d : writing block %d\n", i, block);
        cl->downloadXmitBlock++;
        // Kept as a high mark, because blocks sent before a resend may still be acknowledged while
        // the xmit block is behind them.
        if (cl->downloadXmitBlock > cl->downloadSentBlock)
            cl->downloadSentBlock = cl->downloadXmitBlock;
        cl->downloadSendTime = svs.time;
        SV_Netchan_Transmit(cl, &msg);
        sent++;
    }
    return sent;
}

int SV_SendDownloadMessages(void) { return clientDownload(); }

// Returns the shortest wait among the clients, or -1 when none reports a wait of zero or more. A
// client whose rate allows sending now has its pending data sent, and the answer of that call
// takes the place of its wait.
int SV_SendQueuedMessages(void) {
    int best = -1;
    for (int i = 0; i < svs.numClients; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE)
            continue;
        int wait = SV_RateMsec(cl);
        if (wait == 0)
            wait = SV_Netchan_SendPending(cl);
        if (wait >= 0 && (best < 0 || wait < best))
            best = wait;
    }
    return best;
}
