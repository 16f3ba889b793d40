// System events and the journal. The platform queues input with Sys_QueEvent;
// Com_EventLoop dispatches it (keys and characters to the client's key handling,
// mouse and joystick to client input, console lines to the command buffer) and
// delivers loopback packets once no event is left. The engine clock is the time
// of the SE_NONE event that ends each batch, so "journal.dat" can record and
// replay every time value the engine sees.
#pragma once

#include <stdint.h>

struct NetAddress;
struct msg_t;

enum SystemEventType : int32_t {
    SE_NONE = 0,           // carries the clock; ends a batch
    SE_KEY = 1,            // value key number, value2 1 down / 0 up
    SE_CHAR = 2,           // value character
    SE_MOUSE = 3,          // value, value2 motion
    SE_JOYSTICK_AXIS = 4,  // value axis, value2 position
    SE_CONSOLE = 5,        // data a terminated text line
};

// The event owns its data (main zone) until it is dispatched; the dispatcher frees it.
struct SystemEvent {
    int32_t time;
    int32_t type;        // SystemEventType
    int32_t value;
    int32_t value2;
    int32_t dataLength;
    void   *data;
};

constexpr int MAX_QUEUED_EVENTS = 128;   // waiting system events; the oldest is dropped beyond this
constexpr int MAX_PUSHED_EVENTS = 256;   // events held back by Com_JournaledMilliseconds
constexpr int MAX_JOURNAL_DATA = 65536;  // largest data block a journal record may carry
// Largest step of the replayed clock. A frame is cut to 5 s anyway, so a longer
// recorded pause still replays as long frames; a damaged time (INT_MIN or INT_MAX
// in one record) would otherwise make the frame wait sleep for half an hour.
constexpr int JOURNAL_MAX_CLOCK_STEP = 60000;
// One journal record: five int32 fields and the (meaningless) data pointer, as laid
// out in memory by each build: 32 bytes in the 64-bit program, 24 in the 32-bit one.
constexpr int JOURNAL_RECORD_SIZE = sizeof(void *) == 8 ? 32 : 24;

const char *Com_EventTypeName(int type);  // "SE_KEY", ... "SE_UNKNOWN"

// time 0 means now. Mouse motion merges into a waiting SE_MOUSE event.
void        Sys_QueEvent(int time, SystemEventType type, int value, int value2, int dataLength, void *data);
SystemEvent Com_GetSystemEvent(void);
SystemEvent Com_GetJournaledEvent(void);  // fatal on a short journal read or write; replay clock bounded
int         Com_EventLoop(void);          // dispatches all pending events; returns the final SE_NONE time
int         Com_JournaledMilliseconds(void);
void        Com_RunServerPacket(const NetAddress *from, msg_t *message);
void        Com_InitPushedEvents(void);   // from Com_Init: forget held-back events
void        Com_OpenJournalFiles(void);   // from Com_Init, by `journal`; turns it off when they cannot open
