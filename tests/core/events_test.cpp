// The event queues: mouse merging, overflow of both rings, dispatch order through
// the pushed queue, console lines reaching the command buffer, and replay of
// damaged journals.
#include "core/events.h"
#include "core/sys.h"
#include "net/net.h"
#include "engine_fixture.h"
#include "filesystem/filesystem.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

// Queues text as a typed console line. The length counts the closing zero. The zone copy lets
// callers pass short-lived text such as Com_TempFormat's, and it goes with the event: nothing here
// frees it.
static void QueueLine(int time, const char *text) {
    int length = (int)strlen(text) + 1;
    char *copy = (char *)Z_MallocGeneral(length);
    memcpy(copy, text, (size_t)length);
    Sys_QueEvent(time, SE_CONSOLE, 0, 0, length, copy);
}

// Takes every waiting event, as a frame would, and runs the lines they queued.
static std::string RunFrame() {
    // The capture must exist before the lines run, since their echo output is the result.
    // Com_EventLoop only moves console lines into the command buffer; without Cbuf_Execute after
    // it they would print nothing.
    PrintCapture capture;
    Com_EventLoop();
    Cbuf_Execute();
    return capture.text();
}

// The engine starts once per program, so both event queues and the command buffer outlive a case.
// SetUp drains them, which lets cases compare printed text exactly.
class Events : public testing::Test {
  protected:
    void SetUp() override {
        StartEngine();
        RunFrame();  // nothing left over from an earlier case
    }
};

// Adjacent mouse events become one, and any other event between them ends the merging. The key at
// 12 therefore keeps the motion at 13 separate.
TEST_F(Events, MouseMotionMerges) {
    Sys_QueEvent(10, SE_MOUSE, 1, 2, 0, nullptr);
    Sys_QueEvent(11, SE_MOUSE, 3, -5, 0, nullptr);
    Sys_QueEvent(12, SE_KEY, 'a', 1, 0, nullptr);
    Sys_QueEvent(13, SE_MOUSE, 7, 7, 0, nullptr);
    SystemEvent e = Com_GetSystemEvent();
    EXPECT_EQ(e.type, SE_MOUSE);
    // 1 + 3 = 4 and 2 - 5 = -3: the motions are summed, and the merged event carries the later
    // time, 11.
    EXPECT_EQ(e.value, 4);
    EXPECT_EQ(e.value2, -3);
    EXPECT_EQ(e.time, 11);
    EXPECT_EQ(Com_GetSystemEvent().type, SE_KEY);
    e = Com_GetSystemEvent();  // motion after the key started a new event
    EXPECT_EQ(e.type, SE_MOUSE);
    EXPECT_EQ(e.value, 7);
    // the queue is empty now: new motion is not merged into the slot just taken
    Sys_QueEvent(14, SE_MOUSE, 1, 1, 0, nullptr);
    e = Com_GetSystemEvent();
    EXPECT_EQ(e.value, 1);
    EXPECT_EQ(e.time, 14);
    // An empty queue answers SE_NONE, so this also proves that no stray event was left behind.
    EXPECT_EQ(Com_GetSystemEvent().type, SE_NONE);
}

// The lines fill the ring exactly, and the key is one event too many. It takes the place of the
// oldest entry, line0, while the order of the rest is kept.
TEST_F(Events, FullQueueDropsTheOldest) {
    std::string lines;
    PrintCapture capture;
    for (int i = 0; i < MAX_QUEUED_EVENTS; i++)
        QueueLine(100 + i, Com_TempFormat("echo line%d", i));
    Sys_QueEvent(500, SE_KEY, 65, 1, 0, nullptr);
    // Read before RunFrame, which starts a capture of its own. The message describes the arriving
    // key, not the line that was lost to make room.
    std::string printed = capture.text();
    EXPECT_EQ(printed, "Sys_QueEvent(type=SE_KEY,keys=(65,1),time=500): overflow\n");
    std::string out = RunFrame();
    EXPECT_EQ(out.find("line0\n"), std::string::npos);
    EXPECT_NE(out.find("line1\nline2\n"), std::string::npos);
    EXPECT_NE(out.find("line127\n"), std::string::npos);
}

// Reading the clock takes events until it finds a time, and sets the others aside in the pushed
// queue. "first" then waits there and "second" in the system queue, so the loop has to empty the
// pushed queue first to keep them in order.
TEST_F(Events, ClockKeepsEventOrder) {
    QueueLine(20, "echo first");
    int now = Com_JournaledMilliseconds();  // moves the line into the pushed queue
    EXPECT_GE(now, 0);
    QueueLine(21, "echo second");
    EXPECT_EQ(RunFrame(), "first\nsecond\n");
}

TEST_F(Events, PushedQueueOverflowWarnsOnce) {
    PrintCapture capture;
    // Each clock reading moves the line just queued into the pushed queue, so the system queue
    // never fills and only the pushed one overflows. Three lines too many must still give a single
    // warning.
    for (int i = 0; i < MAX_PUSHED_EVENTS + 3; i++) {
        QueueLine(30, Com_TempFormat("echo p%d", i));
        Com_JournaledMilliseconds();
    }
    EXPECT_EQ(capture.text(), "WARNING: Com_PushEvent overflow\n");
    std::string out = RunFrame();
    // The newline in the pattern matters: a bare "p2" would also match "p20" or "p200".
    EXPECT_EQ(out.find("p2\n"), std::string::npos);  // the three oldest were dropped
    EXPECT_NE(out.find("p3\np4\n"), std::string::npos);
    EXPECT_NE(out.find("p258\n"), std::string::npos);
}

// Covers event types that queue no console text: the loop must consume them all and return a time
// no earlier than the one read before it.
TEST_F(Events, EventLoopReturnsTheClock) {
    Sys_QueEvent(40, SE_KEY, 'x', 1, 0, nullptr);
    Sys_QueEvent(41, SE_CHAR, 'x', 0, 0, nullptr);
    Sys_QueEvent(42, SE_JOYSTICK_AXIS, 1, 100, 0, nullptr);
    int before = Sys_ElapsedMilliseconds();
    int t = Com_EventLoop();
    EXPECT_GE(t, before);
    EXPECT_EQ(Com_GetSystemEvent().type, SE_NONE);
    EXPECT_STREQ(Com_EventTypeName(SE_JOYSTICK_AXIS), "SE_JOYSTICK_AXIS");
    // Numbers beyond either end of the known types get a fixed name instead of an index outside
    // the table.
    EXPECT_STREQ(Com_EventTypeName(9), "SE_UNKNOWN");
    EXPECT_STREQ(Com_EventTypeName(-1), "SE_UNKNOWN");
}

TEST_F(Events, ServerLoopbackIsDroppedWithoutAServer) {
    ASSERT_EQ(Cvar_IntegerValue("sv_running"), 0);
    NetAddress loop = {};
    loop.type = NA_LOOPBACK;
    // The hex escape ends at 'g', which is no hex digit. sizeof counts the closing zero too: 4 + 7
    // + 1 = 12 bytes.
    const char packet[] = "\xff\xff\xff\xffgetinfo";
    NET_SendPacket(NS_CLIENT, (int)sizeof(packet), packet, &loop);  // to the server side
    Com_EventLoop();
    uint8_t buffer[256];
    msg_t message;
    MSG_Init(&message, buffer, sizeof(buffer));
    NetAddress from;
    // False means that nothing waits on the server side: the event loop has to empty that queue
    // even when no server runs, or the packet would still be there.
    EXPECT_FALSE(NET_GetLoopPacket(NS_SERVER, &from, &message));  // taken and dropped
}

// ---------------------------------------------------------------------------
// Replay of damaged journals: the clock never runs backwards or leaps, the data
// of every record is freed whatever its type, and bad records stay fatal.
// ---------------------------------------------------------------------------
struct JournalRecord {
    // JournalBytes writes these four in this order, then the length, which it takes from data.
    int32_t     time, type, value, value2;
    std::string data;
};

// A clock reading is journaled as an SE_NONE record. The optional data tests that a payload is
// freed even on a type that has no use for one.
static JournalRecord Clock(int32_t time, std::string data = "") { return {time, SE_NONE, 0, 0, std::move(data)}; }

// Appends v lowest byte first, whatever the host's byte order. The unsigned cast keeps the shift
// well defined for negative values: -2 becomes fe ff ff ff.
static void PutLe32(std::string *out, int32_t v) {
    for (int i = 0; i < 4; i++)
        out->push_back((char)((uint32_t)v >> (8 * i)));
}

// Builds a journal image: for each record a zero-padded header of JOURNAL_RECORD_SIZE bytes, then
// its data. A non-zero forcedLength replaces the length in every header but leaves the data alone,
// so the two can disagree; 0 means the real size.
static std::string JournalBytes(const std::vector<JournalRecord> &records, int32_t forcedLength = 0) {
    std::string out;
    for (const JournalRecord &r : records) {
        size_t start = out.size();
        PutLe32(&out, r.time);
        PutLe32(&out, r.type);
        PutLe32(&out, r.value);
        PutLe32(&out, r.value2);
        PutLe32(&out, forcedLength ? forcedLength : (int32_t)r.data.size());
        // The five integers take 20 bytes; the rest of the header is zeros. Counting from start
        // keeps this right for later records, which follow data of any length.
        out.resize(start + JOURNAL_RECORD_SIZE, '\0');
        out += r.data;
    }
    return out;
}

// Writes the pair of journal files into the game folder and opens them for replay.
static void StartReplay(const std::string &bytes) {
    FileHandle f = FS_FOpenFileWrite("journal.dat");
    FS_Write(bytes.data(), (int)bytes.size(), f);
    FS_CloseFile(f);
    // Replay opens a pair of files; the second is left empty because these records carry their
    // data in the first.
    FS_CloseFile(FS_FOpenFileWrite("journaldata.dat"));
    Cvar_Set("journal", "2");
    Com_OpenJournalFiles();
    // A failed ASSERT returns from this helper only, not from the test that called it.
    ASSERT_NE(com_journalFile, 0);
}

// Zeroing the handles after closing them marks replay as off, so later cases read the live queue
// again.
static void StopReplay() {
    FS_CloseFile(com_journalFile);
    FS_CloseFile(com_journalDataFile);
    com_journalFile = com_journalDataFile = 0;
    Cvar_Set("journal", "0");
}

TEST_F(Events, ReplayedClockHoldsOrStepsOverDamagedTimes) {
    const int32_t lo = INT32_MIN, hi = INT32_MAX, step = JOURNAL_MAX_CLOCK_STEP;
    const std::string big(MAX_JOURNAL_DATA, 'x');
    struct Case {
        const char                *id;
        std::vector<JournalRecord> records;
        std::vector<int32_t>       clocks;   // one per SE_NONE record
        std::string                printed;
    };
    // The replayed clock adds the difference between neighbouring journal times to its own value,
    // so after a hold it runs on from there: 100, 99, 107 gives 100, 100, 108. Differences are
    // taken in wrapping 32-bit arithmetic: INT_MAX - 3 to INT_MIN + 4 is a plain 8 ms, while 116
    // after INT_MIN comes out negative and holds. A first record has no predecessor and is taken
    // as it is.
    const Case cases[] = {
        {"steady", {Clock(100), Clock(108), Clock(116)}, {100, 108, 116}, ""},
        {"same time twice", {Clock(100), Clock(100)}, {100, 100}, ""},
        {"one ms backwards", {Clock(100), Clock(99), Clock(107)}, {100, 100, 108},
         "WARNING: journal time 99 after 100 runs backwards; the replay clock holds\n"},
        {"minutes backwards", {Clock(500000), Clock(100), Clock(108)}, {500000, 500000, 500008},
         "WARNING: journal time 100 after 500000 runs backwards; the replay clock holds\n"},
        // The clock may wrap, so INT_MIN after 100 reads as a leap forward.
        {"INT_MIN in one record", {Clock(100), Clock(lo), Clock(116), Clock(124)}, {100, 100 + step, 100 + step, 108 + step},
         "WARNING: journal time -2147483648 after 100 jumps more than 60000 ms; the replay clock moves 60000 ms\n"
         "WARNING: journal time 116 after -2147483648 runs backwards; the replay clock holds\n"},
        {"INT_MAX in one record", {Clock(100), Clock(hi), Clock(116), Clock(124)}, {100, 100 + step, 100 + step, 108 + step},
         "WARNING: journal time 2147483647 after 100 jumps more than 60000 ms; the replay clock moves 60000 ms\n"
         "WARNING: journal time 116 after 2147483647 runs backwards; the replay clock holds\n"},
        {"step at the limit", {Clock(100), Clock(100 + step)}, {100, 100 + step}, ""},
        {"one past the limit", {Clock(100), Clock(101 + step), Clock(109 + step)}, {100, 100 + step, 108 + step},
         "WARNING: journal time 60101 after 100 jumps more than 60000 ms; the replay clock moves 60000 ms\n"},
        {"first record at INT_MIN", {Clock(lo), Clock(lo + 8)}, {lo, lo + 8}, ""},
        {"clock wraps", {Clock(hi - 3), Clock(lo + 4)}, {hi - 3, lo + 4}, ""},
        {"SE_NONE records carrying 64 KB", {Clock(100, big), Clock(108, big), Clock(116, big), Clock(124, big)},
         {100, 108, 116, 124}, ""},
        {"every type carrying data",
         {{100, SE_KEY, 'a', 1, big}, {100, SE_CHAR, 'a', 0, "x"}, {101, SE_MOUSE, 1, 1, big},
          {101, SE_JOYSTICK_AXIS, 0, 5, "y"}, Clock(102, "z"), {103, SE_CONSOLE, 0, 0, std::string(1, '\0')},
          Clock(104)},
         {102, 104}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // Each replay starts its clock afresh: "same time twice" begins at 100 without a warning
        // although "steady" ended at 116.
        StartReplay(JournalBytes(c.records));
        // Measured with the journal already open, and compared before it is closed, so the
        // difference shows only record data that was not freed.
        int used = Z_UsedBytes(0);
        // The reader is chosen by the parity of the clocks still to come: three clocks are read by
        // loop, clock, loop, and two by clock, loop.
        std::vector<int32_t> clocks;
        PrintCapture capture;
        // The clock and the event loop both take SE_NONE records; the loop goes
        // last so that the events the clock held back are dispatched too.
        for (size_t i = 0; i < c.clocks.size(); i++)
            clocks.push_back((c.clocks.size() - 1 - i) % 2 ? Com_JournaledMilliseconds() : Com_EventLoop());
        EXPECT_EQ(clocks, c.clocks);
        EXPECT_EQ(capture.text(), c.printed);
        EXPECT_EQ(Z_UsedBytes(0), used);
        StopReplay();
    }
    Cbuf_Execute();
}

TEST_F(Events, ReplayedFramesOverDamagedTimesNeverWaitLong) {
    // Dedicated frames of 8 ms over a 4 ms journal with two damaged times: every
    // frame's wait ends on the replayed clock, which moves in bounded steps.
    std::vector<JournalRecord> records;
    // Record i holds 1000 + 4 * i. Record 50 would be 1200 and sits between 1196 and 1204; record
    // 90 follows 1356. The warnings checked below name these neighbours.
    for (int i = 0; i < 400; i++)
        records.push_back(Clock(i == 50 ? INT32_MIN : i == 90 ? INT32_MAX : 1000 + 4 * i));
    StartReplay(JournalBytes(records));
    PrintCapture capture;
    // Puts the frame time on the journal's clock first; otherwise the first step would be measured
    // from the live clock.
    com_frameTime = Com_JournaledMilliseconds();
    for (int frame = 0; frame < 60; frame++) {
        int before = com_frameTime;
        Com_Frame(0);
        // Subtracted as unsigned because a signed difference could overflow if the clock wrapped.
        int step = (int)((unsigned)com_frameTime - (unsigned)before);
        EXPECT_GE(step, 8) << "frame " << frame;
        // Room for one capped leap on top of an ordinary 8 ms frame.
        EXPECT_LE(step, JOURNAL_MAX_CLOCK_STEP + 8) << "frame " << frame;
    }
    StopReplay();
    EXPECT_NE(capture.text().find("WARNING: journal time -2147483648 after 1196 jumps more than 60000 ms"),
              std::string::npos)
        << capture.text();
    EXPECT_NE(capture.text().find("WARNING: journal time 1204 after -2147483648 runs backwards"), std::string::npos);
    EXPECT_NE(capture.text().find("WARNING: journal time 2147483647 after 1356 jumps more than 60000 ms"),
              std::string::npos);
}

TEST(EventsDeath, BadReplayedRecordsAreFatal) {
    struct Case {
        const char *id;
        std::string bytes;
        const char *text;
    };
    const std::string big(MAX_JOURNAL_DATA + 1, 'x');
    // The first three fail while the record is read: too long, negative, or promising 4 bytes with
    // only 2 present. The last reads well and is refused only when Com_EventLoop dispatches it,
    // hence its different message.
    const Case cases[] = {
        {"data one past the limit", JournalBytes({Clock(100, big)}), "Error reading from journal file"},
        {"negative data length", JournalBytes({Clock(100)}, -1), "Error reading from journal file"},
        {"data cut short", JournalBytes({Clock(100, "abcd")}).substr(0, JOURNAL_RECORD_SIZE + 2),
         "Error reading from journal file"},
        {"unknown type", JournalBytes({{100, 6, 0, 0, ""}}), "Com_EventLoop: bad event type 6"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        // The whole block runs in a child process, so the open journal and its cvar never reach
        // the parent and no StopReplay is needed.
        EXPECT_EXIT(
            {
                StartEngine();
                StartReplay(c.bytes);
                Com_EventLoop();
            },
            testing::ExitedWithCode(1), c.text);
    }
}
