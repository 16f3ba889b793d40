// UDP downloads through the packet seam: a probe channel reads the server's download
// messages, acknowledges blocks as a client does ("nextdl"), loses some packets on
// the way, and compares what it put together with the pack on disk; refusals,
// the window limit and its resend, wrong acknowledgements and the pacing by sv_dlRate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/sys.h"
#include "platform/posix/sys_host.h"
#include "server_fixture.h"
#include "vm_test_support.h"

namespace {

// The fixture turns client slot 0 into a client named "probe" and keeps the other end of its
// channel, so no real client or socket takes part. Client hands commands straight to the server's
// handlers, clientDownload or SV_PaceDownloads makes the server send, Record gathers the packets
// here, and Read turns one packet into a Block. Pass does one such step and Fetch repeats it until
// the download ends. The list is shared, so it is emptied before each step whose packets matter,
// and packets are read in sending order because the probe's channel tracks sequence numbers.
std::vector<std::string> sent;

// The packet is copied with its length, since the data is binary and may hold zero bytes. The
// address is ignored: whatever is sent while the hook is set lands in the list.
void Record(const NetAddress *, const void *data, int length) {
    sent.push_back(std::string((const char *)data, (size_t)length));
}

// A file that cannot be opened gives the same empty string as an empty file, so a caller that
// needs the pack has to check the size first.
std::string FileBytes(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    std::string out;
    if (!f)
        return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        out.append(buffer, n);
    fclose(f);
    return out;
}

struct Block {
    // Stays -1 when the channel hands over no message, so such a packet matches no expected block.
    int number = -1;
    int total = 0;       // block 0 only
    // 0 marks the end of the file, and in an empty file block 0 already carries it.
    int size = 0;        // -1: a refusal with its text
    std::string bytes;   // the data, or the refusal text
};

class Downloads : public ::testing::Test {
  protected:
    NetChannel probe;
    ServerClient *cl = nullptr;
    std::string folder;

    static void SetUpTestSuite() {
        ServerTestStart();
        // GoogleTest can run the suite's set-up more than once in a process, with --gtest_repeat
        // for instance; the flag keeps the packs from being installed again.
        static bool installed;
        if (installed)
            return;
        installed = true;
        for (const char *pack : {"zz_test.pk3", "exact.pk3"})
            ASSERT_TRUE(CopyFile(std::string(SERVER_PACKS) + "/" + pack, GameDir() + "/" + pack));
        FILE *f = fopen((GameDir() + "/empty.pk3").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fclose(f);
    }
    void SetUp() override {
        static int now = 70000000;
        // Each test starts 100 seconds after the start of the one before (70100000, 70200000 and
        // so on), so the driven clock does not repeat a time that an earlier test began with.
        now += 100000;
        Sys_HostDriveClock(now);
        Sys_HostRecordPackets(Record);
        StartLevel(VM_MODE_NATIVE);
        folder = FS_GetCurrentGameDir();
        // Set after StartLevel, because starting a level fills this list itself. The names carry
        // no extension. "missing" is listed but has no file, which gives the "not found" refusal,
        // and the last two are packs refused with texts of their own.
        Cvar_Set("sv_referencedPakNames", (folder + "/zz_test " + folder + "/exact " + folder + "/empty " + folder +
                                           "/missing basek4/pak0 missionpack/pak1")
                                              .c_str());
        Cvar_Set("sv_allowDownload", "1");
        Cvar_Set("sv_dlRate", "0");
        NetAddress from = {}, server = {};
        from.type = server.type = NA_IP;
        uint8_t ip[4] = {198, 51, 100, 77};
        memcpy(from.ip, ip, 4);
        from.port = (uint16_t)BigShort(27960);
        server.port = (uint16_t)BigShort(27961);
        cl = &svs.clients[0];
        memset(cl, 0, sizeof(*cl));
        cl->state = CS_CONNECTED;
        // Both ends get the same 600 and 4242, here and for the probe below, so that the probe's
        // channel accepts what this one sends.
        Netchan_Setup(NS_SERVER, &cl->netchan, &from, 600, 4242, false);
        // The memset left the tail null; an empty queue needs its tail on the head pointer, or the
        // first queued message would be written through null.
        cl->outgoingTail = &cl->outgoingQueue;
        Y_strncpyz(cl->name, "probe", sizeof(cl->name));
        cl->lastClientCommand = 9;
        Netchan_Setup(NS_CLIENT, &probe, &server, 600, 4242, false);
        // The hook was already set while the level started, so anything sent then is thrown away.
        sent.clear();
    }
    void TearDown() override {
        // Closed while the level still runs, so a test that stops halfway leaves no open file or
        // block buffers in the slot.
        SV_CloseDownload(cl);
        StopLevel();
        Sys_HostRecordPackets(nullptr);
        Sys_HostReleaseClock();
        Cvar_Set("sv_referencedPakNames", "");
        Cvar_Set("sv_dlRate", "100");
    }
    void Client(const std::string &command) {
        // The handlers take their arguments from the tokenizer, so this has to come before the
        // call. Text that matches no branch is tokenized and then ignored.
        Cmd_Tokenize(command.c_str());
        if (command.rfind("download ", 0) == 0)
            SV_BeginDownload_f(cl);
        else if (command.rfind("nextdl", 0) == 0)
            SV_NextDownload_f(cl);
        else if (command == "stopdl")
            SV_StopDownload_f(cl);
        else if (command == "donedl")
            SV_DoneDownload_f(cl);
    }
    // What one packet of the server says, through the probe's channel.
    Block Read(const std::string &packet) {
        static uint8_t buffer[MAX_MSGLEN];
        Block b;
        msg_t msg;
        MSG_Init(&msg, buffer, sizeof(buffer));
        memcpy(buffer, packet.data(), packet.size());
        msg.cursize = (int)packet.size();
        if (!Netchan_Process(&probe, &msg))
            return b;
        static uint8_t body[MAX_MSGLEN];
        // The payload behind the channel header moves to a message of its own, so the reads below
        // start at its first byte.
        msg_t m;
        MSG_Init(&m, body, sizeof(body));
        memcpy(body, buffer + msg.readcount, (size_t)(msg.cursize - msg.readcount));
        m.cursize = msg.cursize - msg.readcount;
        // The 9 is the lastClientCommand that SetUp put into the slot, sent back at the head of
        // the message.
        EXPECT_EQ(MSG_ReadLong(&m), 9);
        EXPECT_EQ(MSG_ReadByte(&m), 6);
        b.number = MSG_ReadShort(&m);
        if (b.number == 0)
            b.total = MSG_ReadLong(&m);
        // Only block 0 carries a total, so later blocks keep 0 and cannot be taken for a refusal.
        // With -1 a text follows in place of the size and the data.
        if (b.total == -1) {
            b.size = -1;
            b.bytes = MSG_ReadString(&m);
        } else {
            b.size = MSG_ReadShort(&m);
            b.bytes.resize((size_t)(b.size > 0 ? b.size : 0));
            if (b.size > 0)
                MSG_ReadData(&m, &b.bytes[0], b.size);
        }
        EXPECT_EQ(MSG_ReadByte(&m), 8);
        return b;
    }
    // One pass; the blocks it sent.
    std::vector<Block> Pass() {
        sent.clear();
        int count = clientDownload();
        std::vector<Block> blocks;
        for (const std::string &p : sent)
            blocks.push_back(Read(p));
        // Holds only while a message fits in one packet: the server counts messages, the list
        // counts packets.
        EXPECT_EQ(count, (int)blocks.size());
        return blocks;
    }
    // Plays the client until the end block: every lossEvery-th packet is lost.
    std::string Fetch(const std::string &name, int lossEvery, int *blocksSeen, int *total) {
        Client("download " + name);
        std::string file;
        int expected = 0, packets = 0;
        // The server clears downloadName when the end block is acknowledged. The bound on rounds
        // stops a download that makes no progress from hanging the test.
        for (int round = 0; round < 10000 && cl->downloadName[0]; round++) {
            sent.clear();
            if (!clientDownload()) {
                // The resend needs more than 1000 ms, so four quiet passes (1000) are not enough
                // and the fifth (1250) brings it.
                svs.time += 250;   // silence: the window is resent after a second
                continue;
            }
            for (const std::string &p : sent) {
                // With 7, packets 7, 14, 21 and so on are dropped before the channel sees them; 0
                // loses nothing.
                if (lossEvery && ++packets % lossEvery == 0)
                    continue;
                Block b = Read(p);
                // After a loss the later blocks of the window are dropped too, and so are repeats,
                // because data is appended strictly in order. Without an acknowledgement the
                // server sends them again.
                if (b.number != expected)
                    continue;
                if (b.number == 0)
                    *total = b.total;
                ++*blocksSeen;
                // The end block is acknowledged as well, before the loop is left: that
                // acknowledgement is what completes the download on the server.
                Client("nextdl " + std::to_string(expected++));
                if (b.size == 0)
                    break;
                file += b.bytes;
            }
        }
        return file;
    }
};

TEST_F(Downloads, AReferencedPackArrivesWholeOverALossyChannel) {
    std::string source = FileBytes(GameDir() + "/zz_test.pk3");
    ASSERT_GT(source.size(), 100000u);
    PrintCapture capture;
    int blocks = 0, total = 0;
    // The client's spelling differs from the server's in case.
    std::string got = Fetch(folder + "/ZZ_test.pk3", 7, &blocks, &total);
    std::string out = capture.text();
    EXPECT_EQ(total, (int)source.size());
    EXPECT_TRUE(got == source) << got.size() << " of " << source.size();
    // The sum holds for a length that is not a multiple of 1024. A pack of 104000 bytes gives 101
    // full blocks, one of 576 and the empty end block: 103. Repeats are not counted, since Fetch
    // counts only blocks it accepts.
    EXPECT_EQ(blocks, (int)(source.size() / 1024) + 1 + 1);   // the short last block, then the end
    EXPECT_NE(out.find("clientDownload: 0 : beginning \"" + folder + "/ZZ_test.pk3\"\n"), std::string::npos) << out;
    EXPECT_NE(out.find("clientDownload: 0 : file \"" + folder + "/ZZ_test.pk3\" completed\n"), std::string::npos);
    EXPECT_EQ(cl->download, 0);
    EXPECT_EQ(cl->downloadBlocks[0], nullptr);
    EXPECT_EQ(cl->state, CS_CONNECTED);
}

TEST_F(Downloads, ALevelNamesThePacksItUsesToItsClients) {
    // The packs installed above join the search path on a file system restart; the
    // next level then offers them (without the list every download is refused).
    StopLevel();
    std::string restart = Command("fs_restart");
    StartLevel(VM_MODE_NATIVE);
    // The spaces at both ends let the first and the last name be found as whole words, like those
    // in between.
    std::string names = " " + std::string(Cvar_StringValue("sv_referencedPakNames")) + " ";
    for (const char *pack : {"/zz_test ", "/exact "})
        EXPECT_NE(names.find(" " + folder + pack), std::string::npos) << names << restart;
    const char *info = sv.configstrings[CS_SYSTEMINFO];
    EXPECT_EQ(" " + std::string(Info_ValueForKey(info, "sv_referencedPakNames")) + " ", names);
    int sums = 0;
    // Each checksum is followed by a space and each name holds one slash, so "11 22 " and "a/x
    // b/y" both count 2: one checksum for each name.
    for (const char *s = Info_ValueForKey(info, "sv_referencedPaks"); *s; s++)
        sums += *s == ' ';
    EXPECT_EQ(sums, (int)std::count(names.begin(), names.end(), '/')) << info;
    StopLevel();
    EXPECT_STREQ(Cvar_StringValue("sv_referencedPakNames"), "");

    StartLevel(VM_MODE_NATIVE);   // the slot again, for the tear-down
    cl = &svs.clients[0];
    // A zeroed slot has file handle 0 and no block buffers, as after a finished download, so
    // SV_CloseDownload finds nothing to release.
    memset(cl, 0, sizeof(*cl));
}

TEST_F(Downloads, ALengthOfWholeBlocksEndsWithASeparateEmptyBlockAndAnEmptyFileWithBlockZero) {
    std::string source = FileBytes(GameDir() + "/exact.pk3");
    ASSERT_EQ(source.size() % 1024, 0u);
    int blocks = 0, total = 0;
    EXPECT_TRUE(Fetch(folder + "/exact.pk3", 0, &blocks, &total) == source);
    // There is no short block here: a length of 3072 would give three full blocks and the empty
    // one, 4 in all.
    EXPECT_EQ(blocks, (int)(source.size() / 1024) + 1);
    EXPECT_EQ(total, (int)source.size());

    Client("download " + folder + "/empty.pk3");
    std::vector<Block> b = Pass();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].number, 0);
    EXPECT_EQ(b[0].total, 0);
    EXPECT_EQ(b[0].size, 0);
    PrintCapture capture;
    Client("nextdl 0");
    EXPECT_NE(capture.text().find("completed"), std::string::npos);
    EXPECT_TRUE(Pass().empty());
}

TEST_F(Downloads, RefusalsCarryTheirText) {
    std::string base = "Cannot autodownload nerith pk3 file \"basek4/pak0.pk3\"";
    std::string expansion =
        "Cannot autodownload Halvet file \"missionpack/pak1.pk3\"\nThe Halvet mission pack can be found in your "
        "local game store.";
    std::string disabled = "Could not download \"" + folder +
                           "/zz_test.pk3\" because autodownloading is disabled on the server.\n\nThe server you are "
                           "connecting to is not a pure server, set autodownload to No in your settings and you "
                           "might be able to join the game anyway.\n";
    // allow is the value given to sv_allowDownload. The rows also fix which refusal wins: an
    // unlisted name and the two special packs get their own text even where downloads are
    // disabled. The name must match as a whole, so another extension or a leading "../" is enough
    // to make it unreferenced.
    struct Case {
        const char *allow;
        std::string name, text;
    } cases[] = {
        {"1", "x.txt", "File \"x.txt\" is not referenced and cannot be downloaded."},
        {"5", "x.txt", "File \"x.txt\" is not referenced and cannot be downloaded."},
        {"1", folder + "/other.pk3", "File \"" + folder + "/other.pk3\" is not referenced and cannot be downloaded."},
        {"1", folder + "/zz_test.txt", "File \"" + folder + "/zz_test.txt\" is not referenced and cannot be downloaded."},
        {"1", "../" + folder + "/zz_test.pk3", "File \"../" + folder + "/zz_test.pk3\" is not referenced and cannot be downloaded."},
        {"1", "basek4/pak0.pk3", base},
        {"5", "basek4/pak0.pk3", base},
        {"1", "missionpack/pak1.pk3", expansion},
        {"0", "missionpack/pak1.pk3", expansion},
        {"5", folder + "/zz_test.pk3", disabled},
        {"4", folder + "/zz_test.pk3", disabled},
        {"1", folder + "/missing.pk3", "File \"" + folder + "/missing.pk3\" not found on server for autodownloading.\n"},
    };
    for (const Case &c : cases) {
        Cvar_Set("sv_allowDownload", c.allow);
        Client("download " + c.name);
        std::vector<Block> b = Pass();
        ASSERT_EQ(b.size(), 1u) << c.name;
        EXPECT_EQ(b[0].number, 0);
        EXPECT_EQ(b[0].size, -1) << c.name;
        EXPECT_EQ(b[0].bytes, c.text) << c.allow << " " << c.name;
        EXPECT_EQ(cl->downloadName[0], '\0');
        EXPECT_EQ(cl->download, 0);
        // A refusal goes out once; with the name cleared, the next pass has nothing to send.
        EXPECT_TRUE(Pass().empty());
    }
    Cvar_Set("sv_pure", "1");
    // The new value may not be in force at once, so the wording for a pure server is checked only
    // if it is.
    if (sv_pure->integer) {
        Cvar_Set("sv_allowDownload", "5");
        Client("download " + folder + "/zz_test.pk3");
        std::vector<Block> b = Pass();
        ASSERT_EQ(b.size(), 1u);
        EXPECT_NE(b[0].bytes.find("You will need to get this file elsewhere before you can connect to this pure "
                                  "server.\n"),
                  std::string::npos);
    }
    Cvar_Set("sv_pure", "0");
    EXPECT_EQ(cl->state, CS_CONNECTED);
}

TEST_F(Downloads, ASilentClientGetsTheWindowThenItsResendAfterASecond) {
    Client("download " + folder + "/zz_test.pk3");
    std::vector<int> numbers;
    // The clock stands still and nothing is acknowledged. One block leaves per pass, so the first
    // 48 passes fill the window and the other 12 send nothing.
    for (int i = 0; i < 60; i++)
        for (const Block &b : Pass())
            numbers.push_back(b.number);
    ASSERT_EQ(numbers.size(), 48u);
    EXPECT_EQ(numbers.front(), 0);
    EXPECT_EQ(numbers.back(), 47);
    // Exactly 1000 ms is still too early; the resend needs 1001, and it starts at the oldest
    // unacknowledged block.
    svs.time += 1000;
    EXPECT_TRUE(Pass().empty());
    svs.time += 1;
    std::vector<Block> again = Pass();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].number, 0);
    EXPECT_EQ(again[0].total, cl->downloadSize);

    // Acknowledgements that overtake the resend move it on: block 1 is not sent
    // again, and never from a buffer that now holds block 49.
    Client("nextdl 0");
    Client("nextdl 1");
    // The resend stood at block 1 when both acknowledgements came in. The two places they freed
    // take blocks 48 and 49, and 49 lands where block 1 was (49 % 48 = 1), so sending has to go on
    // from 2.
    std::vector<Block> next = Pass();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].number, 2);
    EXPECT_EQ(cl->downloadClientBlock, 2);
    EXPECT_EQ(cl->downloadCurrentBlock, 50);
}

TEST_F(Downloads, WrongOrEarlyAcknowledgementsBreakTheDownload) {
    // While nothing streams no block went out to acknowledge: block 0 included.
    for (const char *stray : {"nextdl 5", "nextdl 0"}) {
        SCOPED_TRACE(stray);
        PrintCapture capture;
        Client(stray);
        EXPECT_NE(capture.text().find("probe^7 broken download"), std::string::npos) << capture.text();
        EXPECT_EQ(cl->state, CS_ZOMBIE);
        cl->state = CS_CONNECTED;   // the slot again, as a reconnect leaves it
        // The name is set again along with the state because later checks look for it in the
        // printed line.
        Y_strncpyz(cl->name, "probe", sizeof(cl->name));
    }

    // Before the block went out: it would end the download on a stale size.
    Client("download " + folder + "/zz_test.pk3");
    sent.clear();
    ASSERT_EQ(clientDownload(), 1);   // opens, reads ahead, sends block 0
    Client("nextdl 0");
    EXPECT_EQ(cl->downloadClientBlock, 1);
    PrintCapture capture;
    // Block 1 is already read into the window but has not been sent, so being in memory is not
    // enough for an acknowledgement to count.
    Client("nextdl 1");
    EXPECT_NE(capture.text().find("probe^7 broken download"), std::string::npos) << capture.text();
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    SV_CloseDownload(cl);

    cl->state = CS_CONNECTED;   // the slot again, as a reconnect leaves it
    Y_strncpyz(cl->name, "probe", sizeof(cl->name));
    Client("download " + folder + "/zz_test.pk3");
    Pass();
    Pass();
    // Here block 1 has been sent, unlike in the case above, and the acknowledgement still fails
    // because it skips block 0.
    Client("nextdl 1");   // block 0 is the one due
    EXPECT_EQ(cl->state, CS_ZOMBIE);
    SV_CloseDownload(cl);

    // "stopdl" ends it; "donedl" asks for the gamestate again.
    cl->state = CS_CONNECTED;   // the slot again, as a reconnect leaves it
    Y_strncpyz(cl->name, "probe", sizeof(cl->name));
    Client("download " + folder + "/zz_test.pk3");
    Pass();
    Client("stopdl");
    EXPECT_EQ(cl->downloadName[0], '\0');
    EXPECT_EQ(cl->download, 0);
    EXPECT_TRUE(Pass().empty());
    // The "Done" line is a developer message, so it appears only while this is set.
    Cvar_Set("developer", "1");
    PrintCapture done;
    Client("donedl");
    Cvar_Set("developer", "0");
    EXPECT_NE(done.text().find("clientDownload: probe Done\n"), std::string::npos) << done.text();
}

TEST_F(Downloads, TheRateSetsThePaceOfTheBlocks) {
    Cvar_Set("sv_dlRate", "100");
    Client("download " + folder + "/zz_test.pk3");
    int start = Sys_ElapsedMilliseconds();
    int expected = 0;
    for (int i = 0; i < 100000 && cl->downloadName[0]; i++) {
        sent.clear();
        // Sends what is due by now and returns the milliseconds until the next call is worth
        // making.
        int wait = SV_PaceDownloads();
        for (const std::string &p : sent) {
            Block b = Read(p);
            if (b.number == expected)
                Client("nextdl " + std::to_string(expected++));
        }
        // A wait outside 1 to 999 moves the clock by 1 ms, so time goes forward in every round.
        // The clock is simulated and nothing sleeps.
        Sys_HostAdvanceClock(wait > 0 && wait < 1000 ? wait : 1);
    }
    int elapsed = Sys_ElapsedMilliseconds() - start;
    // Shows that the loop ended because the download finished, not because the rounds ran out.
    EXPECT_EQ(cl->downloadName[0], '\0');
    // About 102 messages of 1024 bytes at 100 KB/s: a second, give or take a pass.
    EXPECT_GE(elapsed, 950);
    // 102 blocks of 1 KB at 100 KB/s take 1020 ms, which leaves about 70 ms below and 130 ms
    // above.
    EXPECT_LE(elapsed, 1150);
}

}  // namespace
