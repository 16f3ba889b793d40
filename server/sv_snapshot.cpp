// What the server sends a connected client: the reliable command ring, and the
// snapshots. One shared frame of entity states is built per server frame and every
// client frame points into it; a client gets the entities its cluster and areas
// can see, delta-coded against a frame it acknowledged, as often as its rate allows.
#include "server/sv_local.h"

#include "core/sys.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

namespace {

// Builds and sends per-client snapshots and keeps the reliable command ring. SV_StartSnapshotFrame
// must open each server frame; then SV_SendSnapshots picks the clients that are due, the first one
// that needs entities triggers the shared entity frame, and client frames store pointers into that
// shared storage. SV_WriteSnapshot may delta against an old client frame while its shared frame
// has not been retired, so oldestFrameNumber guards those pointers. Client frames are indexed by
// the outgoing sequence, so a frame must be built before its message is transmitted.
constexpr int MAX_DELTA_DISTANCE = PACKET_BACKUP - 4;   // 28: older bases may be reused by now
constexpr int END_OF_ENTITIES = MAX_GENTITIES + 1;      // an exhausted list's entity number

struct EntityIndexList {
    int count;
    int portal;   // a portal was followed: the list needs sorting
    int numbers[MAX_SNAPSHOT_ENTITIES];   // indexes into the current shared frame
};

int ClientNumber(const ServerClient *client) { return (int)(client - svs.clients); }

// Gathers linked entities first, so that the room needed is known before older frames are retired,
// then copies their states into a ring shared by the clients.
void BuildSharedFrame(void) {
    static const entityState *listed[MAX_GENTITIES];
    int n = 0;
    if (sv.gameEntities) {
        for (int i = 0; i < sv.gameEntityCount; i++) {
            GameSharedEntity *ent = SV_GameEntityNum(i);
            if (!ent->linked)
                continue;
            // The number serves as an index into serverEntities later, so it must equal the slot.
            if (ent->s.number != i) {
                Com_DeveloperPrint("FIXING ENT->S.NUMBER %i => %i\n", ent->s.number, i);
                ent->s.number = i;
            }
            if (ent->serverFlags & SVF_NOCLIENT)
                continue;
            // -1 matches no client's pass, since the counter is raised to 0 before the first
            // client is built.
            sv.serverEntities[i].snapshotCounter = -1;
            listed[n++] = &ent->s;
        }
    }

    int f = svs.nextFrameNumber;
    SharedSnapshotFrame *slot = &svs.sharedFrames[f & (SHARED_FRAMES - 1)];
    sv.snapshotCounter = -1;
    // The slot is about to be reused while still holding the oldest frame; its states go back to
    // the free count.
    if (f - svs.oldestFrameNumber > SHARED_FRAMES - 1) {
        svs.oldestFrameNumber = f - (SHARED_FRAMES - 1);
        svs.freeStates += slot->stateCount;
        slot->stateCount = 0;
    }
    // Retire the oldest frames until n states fit. Raising oldestFrameNumber also makes
    // SV_WriteSnapshot refuse deltas against them.
    while (svs.freeStates < n) {
        int o = svs.oldestFrameNumber;
        if (o >= f)
            Com_Error(ERROR_DROP, "Not enough snapshot storage: %i < %i", svs.freeStates, n);
        SharedSnapshotFrame *old = &svs.sharedFrames[o & (SHARED_FRAMES - 1)];
        svs.freeStates += old->stateCount;
        old->stateCount = 0;
        svs.oldestFrameNumber = o + 1;
    }

    svs.currentFrame = slot;
    svs.freeStates -= n;
    slot->frameNumber = f;
    slot->firstState = svs.nextStateIndex;
    slot->stateCount = n;
    svs.nextFrameNumber = f + 1;
    // Storage wraps: with 1000 states, first 990 and n 20, indexes 990 to 999 and 0 to 9 are used
    // and the next frame starts at 10. The pointers in states spare readers this arithmetic.
    svs.nextStateIndex = (slot->firstState + n) % svs.numSnapshotEntities;
    for (int j = 0; j < n; j++) {
        entityState *stored = &svs.snapshotEntities[(slot->firstState + j) % svs.numSnapshotEntities];
        *stored = *listed[j];
        slot->states[j] = stored;
    }
}

// numClusters must be at least 1, which the caller checks. Cluster 19 is bit 3 of byte 2. A
// nonzero lastCluster extends the listed clusters with the run from the last listed number + 1 up
// to it.
bool ClusterVisible(const ServerEntity *svEnt, const uint8_t *pvs) {
    for (int i = 0; i < svEnt->numClusters; i++) {
        int c = svEnt->clusterNumbers[i];
        if (pvs[c >> 3] & (1 << (c & 7)))
            return true;
    }
    if (!svEnt->lastCluster)
        return false;
    for (int c = svEnt->clusterNumbers[svEnt->numClusters - 1] + 1; c <= svEnt->lastCluster; c++)
        if (pvs[c >> 3] & (1 << (c & 7)))
            return true;
    return false;
}

// Appends to list the shared-frame entities seen from origin, and calls itself again from the far
// side of each portal it follows. The snapshotCounter stamp stops an entity seen from both places
// being listed twice.
void AddVisibleEntities(const Vec3 origin, ClientSnapshotFrame *frame, EntityIndexList *list, int portalPass,
                        int clientNum) {
    if (!sv.gameEntities || !svs.currentFrame)
        return;
    int leaf = CM_PointLeafnum(origin);
    int area = CM_LeafArea(leaf);
    int cluster = CM_LeafCluster(leaf);
    frame->areaBytes = CM_WriteAreaBits(frame->areaBits, area);
    const uint8_t *pvs = CM_ClusterPVS(cluster);

    const SharedSnapshotFrame *shared = svs.currentFrame;
    for (int e = 0; e < shared->stateCount; e++) {
        const entityState *es = shared->states[e];
        int number = es->number;
        const GameSharedEntity *ent = SV_GameEntityNum(number);
        ServerEntity *svEnt = &sv.serverEntities[number];
        int flags = ent->serverFlags;
        // With SVF_SINGLECLIENT or SVF_NOTSINGLECLIENT clientSelector is compared as a client
        // number; with SVF_CLIENTMASK it is read as a bit mask.
        if (flags & SVF_SINGLECLIENT) {
            if (ent->clientSelector != clientNum || (flags & SVF_NOTSINGLECLIENT))
                continue;
        } else if ((flags & SVF_NOTSINGLECLIENT) && ent->clientSelector == clientNum) {
            continue;
        }
        if (flags & SVF_CLIENTMASK) {
            // Only 32 clients fit the mask; a later slot is not one the mask selects, and
            // an entity flagged so is no reason to bring the server down.
            if (clientNum >= 32 || !(ent->clientSelector & (1 << clientNum)))
                continue;
        }
        // Already handled for this client, or stamped in advance as the player whose state the
        // snapshot carries.
        if (svEnt->snapshotCounter == sv.snapshotCounter)
            continue;
        if (flags & SVF_BROADCAST) {
            svEnt->snapshotCounter = sv.snapshotCounter;
            if (list->count < MAX_SNAPSHOT_ENTITIES)
                list->numbers[list->count++] = e;
            continue;
        }
        // An entity may touch two areas, and a connection to either is enough.
        if (!CM_AreasConnected(area, svEnt->areaNumber) && !CM_AreasConnected(area, svEnt->secondAreaNumber))
            continue;
        if (!svEnt->numClusters || !ClusterVisible(svEnt, pvs))
            continue;
        svEnt->snapshotCounter = sv.snapshotCounter;
        if (list->count < MAX_SNAPSHOT_ENTITIES)
            list->numbers[list->count++] = e;
        // portalPass stops portals seen through portals, so the recursion is one level deep.
        if ((flags & SVF_PORTAL) && !portalPass) {
            // generic1, when set, limits how far away the portal still works: at 256, a viewer 300
            // units off has 90000 > 65536 and does not see through it, though the portal entity
            // itself stays listed.
            if (es->generic1) {
                // In float: the module's int squared may not fit 32 bits.
                float d[3] = {es->origin[0] - origin[0], es->origin[1] - origin[1], es->origin[2] - origin[2]};
                float limit = (float)es->generic1;
                if (d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > limit * limit)
                    continue;
            }
            list->portal = 1;
            AddVisibleEntities(es->origin2, frame, list, 1, clientNum);
        }
    }
    // The client's own entity can add a second viewpoint, even when no portal was in sight.
    if (!portalPass) {
        const GameSharedEntity *self = SV_GameEntityNum(clientNum);
        if (self->serverFlags & SVF_SELF_PORTAL2) {
            AddVisibleEntities(self->secondState.origin2, frame, list, 1, clientNum);
            list->portal = 1;
        }
    }
}

int CompareIndexes(const void *a, const void *b) { return *(const int *)a - *(const int *)b; }

// Merges two lists sorted by entity number. From 3 5 9 to 3 7 9: 3 and 9 are deltas from the old
// state, 5 is written as removed, and 7 is new and coded against its baseline. Unsorted input
// would break the merge.
void WriteEntityList(const ClientSnapshotFrame *from, const ClientSnapshotFrame *to, msg_t *msg) {
    int fromCount = from ? from->numEntities : 0;
    int oldIndex = 0, newIndex = 0;
    while (newIndex < to->numEntities || oldIndex < fromCount) {
        const entityState *newState = newIndex < to->numEntities ? to->entities[newIndex] : nullptr;
        const entityState *oldState = oldIndex < fromCount ? from->entities[oldIndex] : nullptr;
        int newNumber = newState ? newState->number : END_OF_ENTITIES;
        int oldNumber = oldState ? oldState->number : END_OF_ENTITIES;
        if (newNumber == oldNumber) {
            MSG_WriteDeltaEntity(msg, oldState, newState, false);
            oldIndex++, newIndex++;
        } else if (newNumber < oldNumber) {
            MSG_WriteDeltaEntity(msg, &sv.serverEntities[newNumber].baseline, newState, true);
            newIndex++;
        } else {
            MSG_WriteDeltaEntity(msg, oldState, nullptr, true);
            oldIndex++;
        }
    }
    MSG_WriteBits(msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
}

}  // namespace

// [SECTION] reliable commands

void SV_AddServerCommand(ServerClient *client, const char *command) {
    // Clients not past CS_CONNECTED take no commands, so broadcasts can loop over free slots too.
    if (client->state <= CS_CONNECTED)
        return;
    client->reliableSequence++;
    // Exactly one past the ring: the drop's own command must not come back here.
    if (client->reliableSequence - client->reliableAcknowledge == MAX_RELIABLE_COMMANDS + 1) {
        Com_Print("===== pending server commands =====\n");
        for (int i = client->reliableAcknowledge + 1; i < client->reliableSequence; i++)
            Com_Print("cmd %5d: %s\n", i, client->reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
        Com_Print("cmd %5d: %s\n", client->reliableSequence, command);
        SV_DropClient(client, "Server command overflow");
        return;
    }
    Y_strncpyz(client->reliableCommands[client->reliableSequence & (MAX_RELIABLE_COMMANDS - 1)], command,
               MAX_STRING_CHARS);
}

// A null client broadcasts. Overlong text is skipped, without notice, for clients that do not
// accept it.
void SV_SendServerCommand(ServerClient *client, const char *format, ...) {
    char text[1152];
    va_list args;
    va_start(args, format);
    Y_vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    bool isLong = strlen(text) >= MAX_STRING_CHARS - 1;
    if (client) {
        if (!isLong || client->acceptsLongCommands)
            SV_AddServerCommand(client, text);
        return;
    }
    if (com_dedicated && com_dedicated->integer && !strncmp(text, "print", 5)) {
        char shown[2048];
        int n = 0;
        // A newline takes two characters, so the loop stops early enough to fit both and the
        // terminator.
        for (const char *p = text; *p && n < (int)sizeof(shown) - 2; p++) {
            if (*p == '\n') {
                shown[n++] = '\\';
                shown[n++] = 'n';
            } else {
                shown[n++] = *p;
            }
        }
        shown[n] = '\0';
        Com_Print("broadcast: %s\n", shown);
    }
    for (int i = 0; i < svs.numClients; i++) {
        ServerClient *cl = &svs.clients[i];
        if (!isLong || cl->acceptsLongCommands)
            SV_AddServerCommand(cl, text);
    }
}

// Commands are repeated in each snapshot until the client acknowledges them, so a lost packet does
// not lose them.
void SV_WriteReliableCommands(ServerClient *client, msg_t *msg) {
    for (int n = client->reliableAcknowledge + 1; n - client->reliableSequence <= 0; n++) {
        MSG_WriteByte(msg, SVC_SERVERCOMMAND);
        MSG_WriteLong(msg, n);
        MSG_WriteString(msg, client->reliableCommands[n & (MAX_RELIABLE_COMMANDS - 1)]);
    }
    client->reliableSent = client->reliableSequence;
}

// [SECTION] snapshot storage

void SV_InitSnapshotStorage(void) {
    memset(svs.sharedFrames, 0, sizeof(svs.sharedFrames));
    svs.nextStateIndex = 0;
    svs.nextFrameNumber = svs.passFrameNumber = svs.oldestFrameNumber = 0;
    // numSnapshotEntities must be set before this call.
    svs.freeStates = svs.numSnapshotEntities;
    svs.currentFrame = nullptr;
}

// Clearing currentFrame makes the next client that needs entities build a fresh shared frame,
// which will carry the number saved in passFrameNumber.
void SV_StartSnapshotFrame(void) {
    svs.currentFrame = nullptr;
    svs.passFrameNumber = svs.nextFrameNumber;
}

// [SECTION] building and writing

void SV_BuildClientSnapshot(ServerClient *client) {
    ClientSnapshotFrame *frame = &client->frames[client->netchan.outgoingSequence & (PACKET_BACKUP - 1)];
    memset(frame->areaBits, 0, sizeof(frame->areaBits));
    frame->areaBytes = 0;
    frame->numEntities = 0;
    frame->sharedFrameNumber = svs.passFrameNumber;
    if (client->state == CS_ZOMBIE || !sv.gameClients)
        return;

    int clientNum = ClientNumber(client);
    frame->ps = *SV_GamePlayerState(clientNum);
    // A module's number: negatives index before the table as surely as 1024 after it.
    if ((unsigned)frame->ps.clientNum >= (unsigned)MAX_GENTITIES)
        Com_Error(ERROR_DROP, "SV_SvEntityForGentity: bad gEnt");
    if (!client->gameEntity)
        return;
    if (!svs.currentFrame)
        BuildSharedFrame();

    sv.snapshotCounter++;
    frame->sharedFrameNumber = svs.currentFrame->frameNumber;
    // The viewed player is described by the playerstate, so its entity is left out. ps.clientNum
    // is used rather than the slot number, as the two may differ.
    sv.serverEntities[frame->ps.clientNum].snapshotCounter = sv.snapshotCounter;

    Vec3 origin = {frame->ps.origin[0], frame->ps.origin[1], frame->ps.origin[2] + (float)frame->ps.viewheight};
    static EntityIndexList list;
    list.count = 0;
    list.portal = 0;
    AddVisibleEntities(origin, frame, &list, 0, clientNum);
    // Portal passes append out of order, and the delta merge needs ascending numbers; a duplicate
    // is fatal.
    if (list.portal) {
        qsort(list.numbers, (size_t)list.count, sizeof(list.numbers[0]), CompareIndexes);
        for (int i = 1; i < list.count; i++)
            if (list.numbers[i - 1] >= list.numbers[i])
                Com_Error(ERROR_DROP, "%s: invalid entity number %i", "SV_SortEntityNumbers", list.numbers[i]);
    }
    // Inverted for the client: a set bit now marks an area that is not visible.
    for (uint8_t &b : frame->areaBits)
        b = (uint8_t)~b;
    frame->numEntities = list.count;
    for (int i = 0; i < list.count; i++)
        frame->entities[i] = svs.currentFrame->states[list.numbers[i]];
}

void SV_WriteSnapshot(ServerClient *client) {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    MSG_Init(&msg, buffer, sizeof(buffer));
    MSG_WriteLong(&msg, client->lastClientCommand);
    SV_WriteReliableCommands(client, &msg);

    int sequence = client->netchan.outgoingSequence;
    ClientSnapshotFrame *frame = &client->frames[sequence & (PACKET_BACKUP - 1)];
    const ClientSnapshotFrame *base = nullptr;
    int deltaNumber = 0;
    if (client->deltaMessage > 0 && client->state == CS_ACTIVE) {
        // Sequence 100 with acknowledged message 97 gives 3, which is sent so the client can find
        // the base; 0 means a full snapshot.
        int d = sequence - client->deltaMessage;
        // A base the client says it has from the future is as useless as a stale one.
        if (d <= 0 || d > MAX_DELTA_DISTANCE) {
            Com_DeveloperPrint("%s: Delta request from out of date packet.\n", client->name);
        } else if (client->frames[client->deltaMessage & (PACKET_BACKUP - 1)].sharedFrameNumber - svs.oldestFrameNumber <
                   0) {
            Com_DeveloperPrint("%s: Delta request from out of date frame.\n", client->name);
        } else {
            base = &client->frames[client->deltaMessage & (PACKET_BACKUP - 1)];
            deltaNumber = d;
        }
    }

    MSG_WriteByte(&msg, SVC_SNAPSHOT);
    MSG_WriteLong(&msg, sv.time + client->oldServerTime);
    MSG_WriteByte(&msg, deltaNumber);
    int flags = svs.snapFlagServerCount;
    if (client->rateDelayed)
        flags |= 1;
    if (client->state != CS_ACTIVE)
        flags |= 2;
    MSG_WriteByte(&msg, flags);
    MSG_WriteByte(&msg, frame->areaBytes);
    MSG_WriteData(&msg, frame->areaBits, frame->areaBytes);
    // A zombie's frame holds no fresh playerstate, so fixed empty values are sent.
    if (client->state <= CS_ZOMBIE) {
        MSG_WriteByte(&msg, 0);
        MSG_WriteBits(&msg, 0, 1);
        MSG_WriteBits(&msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
    } else {
        MSG_WriteDeltaPlayerstate(&msg, base ? &base->ps : nullptr, &frame->ps);
        WriteEntityList(base, frame, &msg);
    }
    int pad = sv_padPackets ? sv_padPackets->integer : 0;
    for (int i = 0; i < pad; i++)
        MSG_WriteByte(&msg, SVC_NOP);
    // An overflowed message is emptied but still handed on for sending.
    if (msg.overflowed) {
        Com_Print("WARNING: msg overflowed for %s\n", client->name);
        MSG_Clear(&msg);
    }
    // Recorded before transmitting, because that appends a byte to the message.
    frame->messageSize = msg.cursize;
    frame->messageAcked = -1;
    frame->messageSent = svs.msgTime;
    SV_Netchan_Transmit(client, &msg);
}

void SV_SendClientSnapshot(ServerClient *client) {
    SV_BuildClientSnapshot(client);
    if (client->netchan.remoteAddress.type == NA_BOT)
        return;
    SV_WriteSnapshot(client);
}

void SV_TransmitClientMessage(msg_t *msg, ServerClient *client) {
    ClientSnapshotFrame *frame = &client->frames[client->netchan.outgoingSequence & (PACKET_BACKUP - 1)];
    frame->messageSize = msg->cursize;
    frame->messageAcked = -1;
    frame->messageSent = svs.msgTime;
    // Not a snapshot: never a delta base.
    frame->numEntities = 0;
    // Below the oldest live frame, so the age test in SV_WriteSnapshot turns it down.
    frame->sharedFrameNumber = svs.oldestFrameNumber - 1;
    SV_Netchan_Transmit(client, msg);
}

// [SECTION] rate control

int SV_RateMsec(const ServerClient *client) {
    // Rate 0 means unlimited.
    if (!client->rate)
        return 0;
    // 28 and 48 are the IPv4 and IPv6 headers plus UDP's 8 bytes. For 1000 bytes at rate 25000
    // over IPv4, 1028000 / 25000 = 41 ms; with 10 ms gone, 31 remain.
    int size = client->netchan.lastSentSize + (client->netchan.remoteAddress.type == NA_IP6 ? 48 : 28);
    int scaled = (int)((float)client->rate * (com_timescale ? com_timescale->value : 1.0f));
    // A rate that scales down to nothing waits as long as the slowest real rate.
    if (scaled < 1)
        scaled = 1;
    int64_t delay = (int64_t)size * 1000 / scaled;
    int elapsed = Sys_ElapsedMilliseconds() - client->netchan.lastSentTime;
    if (delay >= elapsed)
        return (int)(delay - elapsed > 0x7fffffff ? 0x7fffffff : delay - elapsed);
    return 0;
}

void SV_SendSnapshots(void) {
    svs.msgTime = Sys_ElapsedMilliseconds();
    float scale = com_timescale ? com_timescale->value : 1.0f;
    for (int i = 0; i < svs.numClients; i++) {
        ServerClient *cl = &svs.clients[i];
        if (cl->state == CS_FREE || cl->downloadName[0])
            continue;
        // At timescale 2, a 50 ms interval needs 100 ms of svs.time.
        if ((float)cl->snapshotMsec * scale > (float)(svs.time - cl->lastSnapshotTime))
            continue;
        // lastSnapshotTime stays as it was, so the client is tried again on the next call, and its
        // next snapshot carries the rate-delayed flag.
        if (cl->netchan.unsentFragments || cl->outgoingQueue || SV_RateMsec(cl) > 0) {
            cl->rateDelayed = 1;
            continue;
        }
        SV_SendClientSnapshot(cl);
        // Cleared after sending, since SV_WriteSnapshot reads it.
        cl->rateDelayed = 0;
        cl->lastSnapshotTime = svs.time;
    }
}
