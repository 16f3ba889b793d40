// The host layer's test seams as the server's tests use them: a clock the test drives,
// and datagrams recorded instead of sent, or delivered from made-up addresses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/sys.h"
#include "platform/posix/sys_host.h"
#include "server_fixture.h"

namespace {

struct Packet {
    NetAddress address;
    std::string bytes;
};
std::vector<Packet> packets;

NetAddress Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d, int port) {
    NetAddress n = {};
    n.type = NA_IP;
    n.ip[0] = a, n.ip[1] = b, n.ip[2] = c, n.ip[3] = d;
    // The port is kept in network byte order: 27961 is 0x6D39, stored as the bytes 6D 39.
    n.port = (uint16_t)BigShort((short)port);
    return n;
}

TEST(HostSeams, ADrivenClockMovesOnlyWhenToldAndSleepsInNoTime) {
    ServerTestStart();
    StartLevel(VM_MODE_NATIVE);
    Sys_HostDriveClock(5000);
    EXPECT_EQ(Sys_ElapsedMilliseconds(), 5000);
    // The second read shows that reading the clock does not advance it.
    EXPECT_EQ(Sys_ElapsedMilliseconds(), 5000);
    Sys_HostAdvanceClock(8);
    EXPECT_EQ(Sys_ElapsedMilliseconds(), 5008);
    Sys_Sleep(100);
    // The sleep moves the driven clock by its full length: 5008 + 100.
    EXPECT_EQ(Sys_ElapsedMilliseconds(), 5108);
    // The server stamps its snapshot pass with the platform clock.
    Frames(8);
    // Frames(8) gives the server 8 ms but leaves the driven clock alone, so the stamp is 5108 and
    // not 5116.
    EXPECT_EQ(svs.msgTime, 5108);
    Sys_HostReleaseClock();
    StopLevel();
}

TEST(HostSeams, PacketsAreRecordedAndDeliveredFromMadeUpAddresses) {
    ServerTestStart();
    packets.clear();
    Sys_HostRecordPackets([](const NetAddress *to, const void *data, int length) {
        // The lambda captures nothing, as a plain function pointer requires, so it stores into the
        // namespace's vector.
        packets.push_back({*to, std::string((const char *)data, (size_t)length)});
    });
    NetAddress far = Address(203, 0, 113, 7, 27961);
    NET_OutOfBandPrint(NS_SERVER, &far, "print\n%s", "recorded");
    // Removed before the ASSERT, which returns from the test on failure and would leave the
    // recorder installed.
    Sys_HostRecordPackets(nullptr);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(NET_CompareAdr(&packets[0].address, &far));
    EXPECT_EQ(packets[0].bytes, std::string("\xff\xff\xff\xffprint\nrecorded"));
    EXPECT_FALSE(NET_IsLANAddress(&far));

    static std::vector<Packet> received;
    received.clear();
    NET_SetPacketHandlers(
        [](const NetAddress *from, msg_t *msg) {
            received.push_back({*from, std::string((const char *)msg->data, (size_t)msg->cursize)});
        },
        nullptr);
    NetAddress from = Address(198, 51, 100, 20, 4000);
    // Length 11 is the four 0xff bytes plus the seven letters of getinfo, without the terminating
    // zero.
    Sys_HostDeliverPacket(&from, "\xff\xff\xff\xffgetinfo", 11);
    NET_SetPacketHandlers(nullptr, nullptr);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(NET_CompareAdr(&received[0].address, &from));
    EXPECT_EQ(received[0].bytes, std::string("\xff\xff\xff\xffgetinfo"));
}

}  // namespace
