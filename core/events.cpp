// The system event queue, the pushed-event queue behind Com_JournaledMilliseconds,
// journal recording and replay, and the event loop with loopback delivery.
// Journal records are written field by field in little-endian order; the padding
// and pointer bytes are written as zeros and ignored on replay. Replay keeps the
// clock moving forward in bounded steps whatever the file holds.
#include "core/events.h"
#include "core/core.h"
#include "core/sys.h"
#include "client/client.h"
#include "net/net.h"
#include "server/server.h"

#include "filesystem/filesystem.h"

#include <cstring>

constexpr int LOOPBACK_MESSAGE_BYTES = 16384;  // one loopback packet as the event loop reads it

static_assert((MAX_QUEUED_EVENTS & (MAX_QUEUED_EVENTS - 1)) == 0, "ring index uses a mask");
static_assert((MAX_PUSHED_EVENTS & (MAX_PUSHED_EVENTS - 1)) == 0, "ring index uses a mask");

static struct {
    SystemEvent  queue[MAX_QUEUED_EVENTS];
    uint32_t     head, tail;
    SystemEvent *last;  // most recently queued slot, for merging mouse motion

    SystemEvent  pushed[MAX_PUSHED_EVENTS];
    uint32_t     pushedHead, pushedTail;
    bool         pushOverflowWarned;

    // replay: recorded times + shift give the clock; the shift absorbs bad steps
    bool         replayClockStarted;
    int32_t      replayClock;          // last replayed SE_NONE time
    int32_t      replayLastRecorded;   // its time in the file
    uint32_t     replayShift;
} ev;

const char *Com_EventTypeName(int type) {
    static const char *const names[] = {"SE_NONE", "SE_KEY", "SE_CHAR", "SE_MOUSE", "SE_JOYSTICK_AXIS", "SE_CONSOLE"};
    if (type < 0 || type >= (int)(sizeof(names) / sizeof(names[0])))
        return "SE_UNKNOWN";
    return names[type];
}

// --- system queue ---

void Sys_QueEvent(int time, SystemEventType type, int value, int value2, int dataLength, void *data) {
    if (time == 0)
        time = Sys_ElapsedMilliseconds();

    if (type == SE_MOUSE && ev.head != ev.tail && ev.last && ev.last->type == SE_MOUSE) {
        ev.last->value += value;
        ev.last->value2 += value2;
        ev.last->time = time;
        return;
    }

    if (ev.head - ev.tail >= (uint32_t)MAX_QUEUED_EVENTS) {
        Com_Print("%s(type=%s,keys=(%i,%i),time=%i): overflow\n", "Sys_QueEvent", Com_EventTypeName(type), value,
                  value2, time);
        SystemEvent *oldest = &ev.queue[ev.tail & (MAX_QUEUED_EVENTS - 1)];
        if (oldest->data)
            Z_Free(oldest->data);
        oldest->data = nullptr;
        ev.tail++;
    }

    SystemEvent *slot = &ev.queue[ev.head & (MAX_QUEUED_EVENTS - 1)];
    slot->time = time;
    slot->type = type;
    slot->value = value;
    slot->value2 = value2;
    slot->dataLength = dataLength;
    slot->data = data;
    ev.last = slot;
    ev.head++;
}

static bool Ev_TakeQueued(SystemEvent *out) {
    if (ev.head == ev.tail)
        return false;
    SystemEvent *slot = &ev.queue[ev.tail & (MAX_QUEUED_EVENTS - 1)];
    *out = *slot;
    slot->data = nullptr;
    ev.tail++;
    return true;
}

SystemEvent Com_GetSystemEvent(void) {
    SystemEvent e;
    if (Ev_TakeQueued(&e))
        return e;

    Sys_PumpMessages();
    int now = Sys_ElapsedMilliseconds();
    const char *line = Sys_TakeConsoleInput();
    if (line) {
        int length = (int)strlen(line) + 1;
        char *copy = (char *)Z_MallocGeneral(length);
        memcpy(copy, line, (size_t)length);
        Sys_QueEvent(now, SE_CONSOLE, 0, 0, length, copy);
    }
    if (Ev_TakeQueued(&e))
        return e;

    memset(&e, 0, sizeof(e));
    e.time = now;
    e.type = SE_NONE;
    return e;
}

// --- journal ---

static void Ev_Put32(uint8_t *p, int32_t v) {
    uint32_t u = (uint32_t)v;
    p[0] = (uint8_t)u;
    p[1] = (uint8_t)(u >> 8);
    p[2] = (uint8_t)(u >> 16);
    p[3] = (uint8_t)(u >> 24);
}

static int32_t Ev_Get32(const uint8_t *p) {
    return (int32_t)((uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24));
}

static int Ev_JournalRead(void *buffer, int length) { return FS_Read(buffer, length, com_journalFile); }
static int Ev_JournalWrite(const void *buffer, int length) { return FS_Write(buffer, length, com_journalFile); }

static void Ev_ReadJournalEvent(SystemEvent *e) {
    uint8_t record[JOURNAL_RECORD_SIZE];
    if (Ev_JournalRead(record, JOURNAL_RECORD_SIZE) != JOURNAL_RECORD_SIZE)
        Com_Error(ERROR_FATAL, "Error reading from journal file");
    e->time = Ev_Get32(record + 0);
    e->type = Ev_Get32(record + 4);
    e->value = Ev_Get32(record + 8);
    e->value2 = Ev_Get32(record + 12);
    e->dataLength = Ev_Get32(record + 16);
    e->data = nullptr;
    if (e->dataLength == 0)
        return;
    // the file is outside input: a bad length must not allocate wildly or leave text unterminated
    if (e->dataLength < 0 || e->dataLength > MAX_JOURNAL_DATA)
        Com_Error(ERROR_FATAL, "Error reading from journal file");
    char *data = (char *)Z_MallocGeneral(e->dataLength + 1);
    if (Ev_JournalRead(data, e->dataLength) != e->dataLength) {
        Z_Free(data);
        Com_Error(ERROR_FATAL, "Error reading from journal file");
    }
    data[e->dataLength] = 0;
    e->data = data;
}

// Maps a replayed record's time onto the replay clock. An SE_NONE time that runs
// backwards holds the clock, one that jumps more than JOURNAL_MAX_CLOCK_STEP moves
// it by that much; both print a warning, and the records after it keep their
// recorded spacing. Other events move with the clock but do not set it.
static void Ev_ReplayTime(SystemEvent *e) {
    int32_t recorded = e->time;
    uint32_t mapped = (uint32_t)recorded + ev.replayShift;
    if (e->type != SE_NONE) {
        e->time = (int32_t)mapped;
        return;
    }
    if (ev.replayClockStarted) {
        int32_t step = (int32_t)(mapped - (uint32_t)ev.replayClock);
        int32_t allowed = step;
        if (step < 0) {
            allowed = 0;
            Com_Print("WARNING: journal time %i after %i runs backwards; the replay clock holds\n", recorded,
                      ev.replayLastRecorded);
        } else if (step > JOURNAL_MAX_CLOCK_STEP) {
            allowed = JOURNAL_MAX_CLOCK_STEP;
            Com_Print("WARNING: journal time %i after %i jumps more than %i ms; the replay clock moves %i ms\n",
                      recorded, ev.replayLastRecorded, JOURNAL_MAX_CLOCK_STEP, JOURNAL_MAX_CLOCK_STEP);
        }
        uint32_t clamped = (uint32_t)ev.replayClock + (uint32_t)allowed;
        ev.replayShift += clamped - mapped;
        mapped = clamped;
    }
    ev.replayClockStarted = true;
    ev.replayClock = (int32_t)mapped;
    ev.replayLastRecorded = recorded;
    e->time = (int32_t)mapped;
}

static void Ev_WriteJournalEvent(const SystemEvent *e) {
    uint8_t record[JOURNAL_RECORD_SIZE];
    memset(record, 0, sizeof(record));
    Ev_Put32(record + 0, e->time);
    Ev_Put32(record + 4, e->type);
    Ev_Put32(record + 8, e->value);
    Ev_Put32(record + 12, e->value2);
    Ev_Put32(record + 16, e->dataLength);
    if (Ev_JournalWrite(record, JOURNAL_RECORD_SIZE) != JOURNAL_RECORD_SIZE)
        Com_Error(ERROR_FATAL, "Error writing to journal file");
    if (e->dataLength > 0 && e->data) {
        if (Ev_JournalWrite(e->data, e->dataLength) != e->dataLength)
            Com_Error(ERROR_FATAL, "Error writing to journal file");
    }
}

SystemEvent Com_GetJournaledEvent(void) {
    SystemEvent e;
    if (com_journal && com_journal->integer == 2) {
        // events the platform queues meanwhile stay in the system queue
        Sys_PumpMessages();
        Ev_ReadJournalEvent(&e);
        Ev_ReplayTime(&e);
        return e;
    }
    e = Com_GetSystemEvent();
    if (com_journal && com_journal->integer == 1 && com_journalFile)
        Ev_WriteJournalEvent(&e);
    return e;
}

// --- pushed events and the clock ---

static SystemEvent Ev_GetRealEvent(void) {
    return com_journalFile ? Com_GetJournaledEvent() : Com_GetSystemEvent();
}

static void Ev_PushEvent(const SystemEvent *e) {
    if (ev.pushedHead - ev.pushedTail >= (uint32_t)MAX_PUSHED_EVENTS) {
        if (!ev.pushOverflowWarned) {
            Com_Print("WARNING: Com_PushEvent overflow\n");
            ev.pushOverflowWarned = true;
        }
        SystemEvent *oldest = &ev.pushed[ev.pushedTail & (MAX_PUSHED_EVENTS - 1)];
        if (oldest->data)
            Z_Free(oldest->data);
        oldest->data = nullptr;
        ev.pushedTail++;
    } else {
        ev.pushOverflowWarned = false;
    }
    ev.pushed[ev.pushedHead & (MAX_PUSHED_EVENTS - 1)] = *e;
    ev.pushedHead++;
}

static SystemEvent Ev_GetEvent(void) {
    if (ev.pushedHead != ev.pushedTail) {
        SystemEvent *slot = &ev.pushed[ev.pushedTail & (MAX_PUSHED_EVENTS - 1)];
        SystemEvent e = *slot;
        slot->data = nullptr;
        ev.pushedTail++;
        return e;
    }
    return Ev_GetRealEvent();
}

void Com_InitPushedEvents(void) {
    for (uint32_t i = ev.pushedTail; i != ev.pushedHead; i++) {
        SystemEvent *slot = &ev.pushed[i & (MAX_PUSHED_EVENTS - 1)];
        if (slot->data)
            Z_Free(slot->data);
    }
    memset(ev.pushed, 0, sizeof(ev.pushed));
    ev.pushedHead = ev.pushedTail = 0;
    ev.pushOverflowWarned = false;
}

int Com_JournaledMilliseconds(void) {
    for (;;) {
        SystemEvent e = Ev_GetRealEvent();
        if (e.type == SE_NONE) {
            // a replayed SE_NONE may carry data; nothing takes it
            if (e.data)
                Z_Free(e.data);
            return e.time;
        }
        Ev_PushEvent(&e);
    }
}

// --- dispatch ---

void Com_RunServerPacket(const NetAddress *from, msg_t *message) {
    int start = 0;
    if (com_speeds && com_speeds->integer)
        start = Sys_ElapsedMilliseconds();
    SV_PacketEvent(from, message);
    if (com_speeds && com_speeds->integer == 3)
        Com_Print("SV_PacketEvent time: %i\n", Sys_ElapsedMilliseconds() - start);
}

static void Ev_DeliverLoopback(void) {
    uint8_t buffer[LOOPBACK_MESSAGE_BYTES];
    msg_t message;
    MSG_Init(&message, buffer, sizeof(buffer));
    NetAddress from;
    while (NET_GetLoopPacket(NS_CLIENT, &from, &message))
        CL_HandlePacket(&from, &message);
    while (NET_GetLoopPacket(NS_SERVER, &from, &message)) {
        // a packet for a server that is not running is taken and dropped
        if (com_sv_running && com_sv_running->integer)
            Com_RunServerPacket(&from, &message);
    }
}

static bool ClientRunning(void) { return com_cl_running && com_cl_running->integer; }

int Com_EventLoop(void) {
    for (;;) {
        SystemEvent e = Ev_GetEvent();
        switch (e.type) {
        case SE_NONE:
            if (e.data)
                Z_Free(e.data);
            Ev_DeliverLoopback();
            return e.time;
        // Input reaches the client only while it runs: a journal replayed by a
        // dedicated server may still hold key events.
        case SE_KEY:
            if (ClientRunning())
                CL_HandleKeyEvent(e.value, e.value2 != 0, e.time);
            break;
        case SE_CHAR:
            if (ClientRunning())
                CL_HandleCharEvent(e.value);
            break;
        case SE_MOUSE:
            if (ClientRunning())
                CL_HandleMouseMove(e.value, e.value2);
            break;
        case SE_JOYSTICK_AXIS:
            if (ClientRunning())
                CL_JoystickEvent(e.value, e.value2);
            break;
        case SE_CONSOLE:
            if (e.data)
                Cbuf_AddConsoleText((const char *)e.data);
            break;
        default:
            if (e.data)
                Z_Free(e.data);
            Com_Error(ERROR_FATAL, "Com_EventLoop: bad event type %i", e.type);
        }
        if (e.data)
            Z_Free(e.data);
    }
}

void Com_OpenJournalFiles(void) {
    ev.replayClockStarted = false;
    ev.replayShift = 0;
    if (!com_journal || !com_journal->integer)
        return;
    if (com_journal->integer == 1) {
        Com_Print("Journaling events\n");
        com_journalFile = FS_FOpenFileWrite("journal.dat");
        com_journalDataFile = FS_FOpenFileWrite("journaldata.dat");
    } else if (com_journal->integer == 2) {
        Com_Print("Replaying journaled events\n");
        FS_FOpenFileRead("journal.dat", &com_journalFile, true);
        FS_FOpenFileRead("journaldata.dat", &com_journalDataFile, true);
    }
    if (com_journalFile && com_journalDataFile)
        return;
    Cvar_Set("journal", "0");
    if (com_journalFile)
        FS_CloseFile(com_journalFile);
    if (com_journalDataFile)
        FS_CloseFile(com_journalDataFile);
    com_journalFile = com_journalDataFile = 0;
    Com_Print("Couldn't open journal files\n");
}
