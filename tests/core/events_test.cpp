// The event queues: mouse merging, overflow of both rings, dispatch order through
// the pushed queue, console lines reaching the command buffer.
#include "core/events.h"
#include "core/sys.h"
#include "net/net.h"
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

static void QueueLine(int time, const char *text) {
    int length = (int)strlen(text) + 1;
    char *copy = (char *)Z_MallocGeneral(length);
    memcpy(copy, text, (size_t)length);
    Sys_QueEvent(time, SE_CONSOLE, 0, 0, length, copy);
}

// Takes every waiting event, as a frame would, and runs the lines they queued.
static std::string RunFrame() {
    PrintCapture capture;
    Com_EventLoop();
    Cbuf_Execute();
    return capture.text();
}

class Events : public testing::Test {
  protected:
    void SetUp() override {
        StartEngine();
        RunFrame();  // nothing left over from an earlier case
    }
};

TEST_F(Events, MouseMotionMerges) {
    Sys_QueEvent(10, SE_MOUSE, 1, 2, 0, nullptr);
    Sys_QueEvent(11, SE_MOUSE, 3, -5, 0, nullptr);
    Sys_QueEvent(12, SE_KEY, 'a', 1, 0, nullptr);
    Sys_QueEvent(13, SE_MOUSE, 7, 7, 0, nullptr);
    SystemEvent e = Com_GetSystemEvent();
    EXPECT_EQ(e.type, SE_MOUSE);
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
    EXPECT_EQ(Com_GetSystemEvent().type, SE_NONE);
}

TEST_F(Events, FullQueueDropsTheOldest) {
    std::string lines;
    PrintCapture capture;
    for (int i = 0; i < MAX_QUEUED_EVENTS; i++)
        QueueLine(100 + i, Com_TempFormat("echo line%d", i));
    Sys_QueEvent(500, SE_KEY, 65, 1, 0, nullptr);
    std::string printed = capture.text();
    EXPECT_EQ(printed, "Sys_QueEvent(type=SE_KEY,keys=(65,1),time=500): overflow\n");
    std::string out = RunFrame();
    EXPECT_EQ(out.find("line0\n"), std::string::npos);
    EXPECT_NE(out.find("line1\nline2\n"), std::string::npos);
    EXPECT_NE(out.find("line127\n"), std::string::npos);
}

TEST_F(Events, ClockKeepsEventOrder) {
    QueueLine(20, "echo first");
    int now = Com_JournaledMilliseconds();  // moves the line into the pushed queue
    EXPECT_GE(now, 0);
    QueueLine(21, "echo second");
    EXPECT_EQ(RunFrame(), "first\nsecond\n");
}

TEST_F(Events, PushedQueueOverflowWarnsOnce) {
    PrintCapture capture;
    for (int i = 0; i < MAX_PUSHED_EVENTS + 3; i++) {
        QueueLine(30, Com_TempFormat("echo p%d", i));
        Com_JournaledMilliseconds();
    }
    EXPECT_EQ(capture.text(), "WARNING: Com_PushEvent overflow\n");
    std::string out = RunFrame();
    EXPECT_EQ(out.find("p2\n"), std::string::npos);  // the three oldest were dropped
    EXPECT_NE(out.find("p3\np4\n"), std::string::npos);
    EXPECT_NE(out.find("p258\n"), std::string::npos);
}

TEST_F(Events, EventLoopReturnsTheClock) {
    Sys_QueEvent(40, SE_KEY, 'x', 1, 0, nullptr);
    Sys_QueEvent(41, SE_CHAR, 'x', 0, 0, nullptr);
    Sys_QueEvent(42, SE_JOYSTICK_AXIS, 1, 100, 0, nullptr);
    int before = Sys_ElapsedMilliseconds();
    int t = Com_EventLoop();
    EXPECT_GE(t, before);
    EXPECT_EQ(Com_GetSystemEvent().type, SE_NONE);
    EXPECT_STREQ(Com_EventTypeName(SE_JOYSTICK_AXIS), "SE_JOYSTICK_AXIS");
    EXPECT_STREQ(Com_EventTypeName(9), "SE_UNKNOWN");
    EXPECT_STREQ(Com_EventTypeName(-1), "SE_UNKNOWN");
}

TEST_F(Events, ServerLoopbackIsDroppedWithoutAServer) {
    ASSERT_EQ(Cvar_IntegerValue("sv_running"), 0);
    NetAddress loop = {};
    loop.type = NA_LOOPBACK;
    const char packet[] = "\xff\xff\xff\xffgetinfo";
    NET_SendPacket(NS_CLIENT, (int)sizeof(packet), packet, &loop);  // to the server side
    Com_EventLoop();
    uint8_t buffer[256];
    msg_t message;
    MSG_Init(&message, buffer, sizeof(buffer));
    NetAddress from;
    EXPECT_FALSE(NET_GetLoopPacket(NS_SERVER, &from, &message));  // taken and dropped
}
