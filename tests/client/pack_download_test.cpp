// Downloads of referenced packs over the game connection from the scripted server:
// the pack arrives byte-exact through duplicated blocks and the client goes on to the
// active state; every refusal and hostile block leaves no pack and no temporary file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "client_fixture.h"
#include "fake_server.h"
#include "filesystem/filesystem.h"
#include "http_service.h"

#if defined(CLIENT_HTTP_SERVER) && !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

// A file that can't be opened gives an empty string, not an error. The first test's size check
// therefore also catches a pack that could not be read.
std::string FileBytes(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string PackPath() { return std::string(CLIENT_PACKS) + "/zz_test.pk3"; }
// The client is started before the checksum is asked for, as the answer comes from its file
// system. The value returned is the one a server has to name for the pack to be accepted.
int PackChecksum() {
    StartClient();
    return FS_PakChecksumForFile(PackPath().c_str());
}
// The folder has the name sent as fs_game in the system strings below, so it is where a finished
// download appears.
std::filesystem::path GameDir() { return std::filesystem::path(BaseDir()) / "tolvak"; }

// Names in the game folder that a download may leave.
std::vector<std::string> Leftovers() {
    // With the error code passed in, a folder that does not exist gives an empty list instead of
    // an exception.
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(GameDir(), ec)) {
        std::string name = e.path().filename().string();
        // The prefix covers the finished pack, its .tmp file and the variant with a checksum in
        // its name, so one call shows how far a download got.
        if (name.rfind("zz_test", 0) == 0)
            names.push_back(name);
    }
    return names;
}

// The packs a test put there leave the folder and the search path.
void RemoveLeftovers() {
    // Leftovers returns a finished list, so nothing is deleted while the folder is still being
    // iterated.
    for (const std::string &name : Leftovers())
        std::filesystem::remove(GameDir() / name);
    // Deleting the files is not enough: the file system has to rescan, or its search path would
    // still hold the removed packs.
    Command("fs_restart");
}

// One connection to the scripted server. Connect comes first, then Block plays the server's side
// of the transfer and Commands shows how the client answered.
struct Downloading {
    FakeServer server;
    int seen = 0;   // reliable commands already looked at

    // Connects and sends a gamestate referencing zz_test with the given checksum.
    std::string Connect(const char *allow, int serverAllow, int checksum, const char *names = "tolvak/zz_test",
                        bool *dropped = nullptr) {
        // The clean-up has to come before the gamestate: a matching pack left by an earlier test
        // would satisfy the reference, and the client would ask for nothing.
        ResetNet();
        RemoveLeftovers();
        Cvar_Set("cl_allowDownload", allow);
        Cvar_Set("cl_mapAutoDownload", "0");
        server.Handshake();
        // Counting starts after the handshake, so commands queued while connecting don't show up
        // in the first call of Commands.
        seen = clc.reliableSequence;
        // The checksum list and the name list run in parallel: the first checksum belongs to the
        // first name. The names carry no .pk3, which the client adds to its request.
        std::string system = "\\sv_serverid\\77\\sv_cheats\\0\\fs_game\\tolvak\\sv_referencedPaks\\" +
                             std::to_string(checksum) + " \\sv_referencedPakNames\\" + names;
        std::string info = "\\mapname\\cltest\\sv_hostname\\fake\\sv_allowDownload\\" + std::to_string(serverAllow);
        return server.SendGamestate("cltest", {{0, info}, {1, system}}, dropped);
    }
    // Commands the client queued since the last call; the server acknowledges them.
    std::vector<std::string> Commands() {
        std::vector<std::string> out;
        // The command buffer is a ring indexed by the low bits of the sequence number. The texts
        // are right as long as no more than MAX_RELIABLE_COMMANDS commands were queued since the
        // last call; beyond that the oldest slots have been overwritten.
        for (int i = seen + 1; i <= clc.reliableSequence; i++)
            out.push_back(clc.reliableCommands[i & (MAX_RELIABLE_COMMANDS - 1)]);
        // Moving the mark makes a second call in a row return nothing, which is how the resend
        // check below proves silence.
        seen = clc.reliableSequence;
        server.reliableAck = clc.reliableSequence;
        return out;
    }
    // One svc_download block; total < -1 leaves the size out (a block 0 of a long pack).
    std::string Block(int number, const std::string &data, int total = 0, const char *refusal = nullptr,
                      int chunkSize = -1, bool *dropped = nullptr) {
        // Acknowledging here lets a test send a long run of blocks without calling Commands in
        // between. The mark in seen stays put, so those commands are still reported later.
        server.reliableAck = clc.reliableSequence;
        return server.Send(
            [&](msg_t *msg) {
                // The client reads the fields in exactly this order: block number, the pack's size
                // in block 0, data length, data. A refusal has size -1 and a reason, and ends
                // there with no length or data.
                MSG_WriteByte(msg, svc_download);
                MSG_WriteShort(msg, number);
                if (number == 0) {
                    MSG_WriteLong(msg, refusal ? -1 : total);
                    if (refusal) {
                        MSG_WriteString(msg, refusal);
                        return;
                    }
                }
                // The length written can differ from the data that follows. That is how a row
                // below claims 16385 bytes while sending 1024; with the default of -1 the two
                // agree.
                MSG_WriteShort(msg, chunkSize >= 0 ? chunkSize : (int)data.size());
                MSG_WriteData(msg, data.data(), (int)data.size());
            },
            dropped);
    }
};

// Whole strings are compared, so "nextdl 1" is not found in a list that holds just "nextdl 10".
bool Has(const std::vector<std::string> &list, const std::string &text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

TEST(PackDownload, UdpBlocksByteExactThenActive) {
    std::string pack = FileBytes(PackPath());
    // A pack above this size needs at least 98 blocks of 1024 bytes, so the loop below gets well
    // past the resent blocks.
    ASSERT_GT(pack.size(), 100000u);
    int checksum = PackChecksum();
    Downloading d;
    std::string printed = d.Connect("1", 1, checksum);
    // The list pairs the name on the server with the name to store it under. Here they are equal;
    // they differ when the local name is already taken.
    EXPECT_NE(printed.find("Need paks: @tolvak/zz_test.pk3@tolvak/zz_test.pk3\n"), std::string::npos) << printed;
    // The info string has no sv_dlURL, so the client warns and falls back to blocks over the game
    // connection.
    EXPECT_NE(printed.find("WARNING: server allows download redirection, but does not have sv_dlURL set\n"),
              std::string::npos);
    // While a pack is on its way the client stays in the connected state; it would be primed had
    // it gone on to load the level.
    ASSERT_EQ(cls.state, CA_CONNECTED);
    EXPECT_TRUE(Has(d.Commands(), "download tolvak/zz_test.pk3"));

    int blocks = 0;
    // substr cuts the last piece short, and blocks ends as the number of the closing block. A pack
    // of 100001 bytes would give blocks 0 to 97, the last with 673 bytes, and leave blocks at 98.
    for (size_t at = 0; at < pack.size(); at += 1024, blocks++) {
        d.Block(blocks, pack.substr(at, 1024), (int)pack.size());
        ASSERT_TRUE(Has(d.Commands(), "nextdl " + std::to_string(blocks))) << blocks;
        // Blocks 0 and 1 are already acknowledged and the client waits for block 2. The repeats
        // must queue no command, and the byte comparison at the end shows that they were not
        // written a second time.
        if (blocks == 1) {
            // the first two again, as a resend after a lost acknowledgement: ignored
            d.Block(0, pack.substr(0, 1024), (int)pack.size());
            d.Block(1, pack.substr(1024, 1024));
            EXPECT_TRUE(d.Commands().empty());
        }
    }
    // With all data received but no closing block, the pack still has its temporary name, so a
    // transfer broken off here would not leave a file that looks like a complete pack.
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"zz_test.pk3.tmp"});
    // A block without data marks the end. It is acknowledged like the others, and it is what makes
    // the client check the pack, give it its final name and send donedl.
    d.Block(blocks, "");
    std::vector<std::string> commands = d.Commands();
    EXPECT_TRUE(Has(commands, "nextdl " + std::to_string(blocks)));
    EXPECT_TRUE(Has(commands, "donedl"));
    EXPECT_EQ(Leftovers(), std::vector<std::string>{"zz_test.pk3"});
    EXPECT_TRUE(FileBytes(GameDir() / "zz_test.pk3") == pack) << "byte-exact";

    // The pack is now in the game folder and would satisfy the next test's reference, so it is
    // removed once the connection is closed.
    Command("disconnect");
    RemoveLeftovers();
}

// Follows the transfer one step further: donedl asks for a new gamestate, and this time the
// reference is met by the pack just stored.
TEST(PackDownload, NewGamestateAfterTheDownloadLoadsTheLevel) {
    std::string pack = FileBytes(PackPath());
    int checksum = PackChecksum();
    Downloading d;
    d.Connect("1", 1, checksum);
    // The request for the pack is taken off the list here, so the later call starts with the
    // answers to the blocks.
    d.Commands();
    int block = 0;
    for (size_t at = 0; at < pack.size(); at += 1024)
        d.Block(block++, pack.substr(at, 1024), (int)pack.size());
    d.Block(block, "");
    ASSERT_TRUE(Has(d.Commands(), "donedl"));
    std::string system = "\\sv_serverid\\77\\sv_cheats\\0\\fs_game\\tolvak\\sv_referencedPaks\\" +
                         std::to_string(checksum) + " \\sv_referencedPakNames\\tolvak/zz_test";
    // The same checksum and name are sent again. The client must find the pack by itself now, so a
    // second "Need paks" would mean that the file was stored but not picked up.
    std::string printed = d.server.SendGamestate("cltest", {{1, system}});
    EXPECT_EQ(printed.find("Need paks"), std::string::npos) << printed;
    // The gamestate alone takes the client to primed; it needs a snapshot and a frame to become
    // active.
    EXPECT_EQ(cls.state, CA_PRIMED);
    d.server.SendSnapshot(1000, 0, 1);
    Frames(1);
    EXPECT_EQ(cls.state, CA_ACTIVE);
    EXPECT_GT(FS_FOpenFileRead("scripts/zz_test.txt", nullptr, false), 0) << "the pack is in the search path";
    Command("disconnect");
    RemoveLeftovers();
}

// Refusals and hostile blocks: each leaves the game folder without the pack and
// without a temporary file.
TEST(PackDownload, RefusalsLeaveNothingInstalled) {
    std::string pack = FileBytes(PackPath());
    int checksum = PackChecksum();
    // The data is the true start of the pack, so a row fails for the one thing it changes and not
    // for bad content.
    std::string head = pack.substr(0, 1024);
    // The step picks the case in the switch below. An empty printed text matches whatever the
    // client wrote, and an empty error means that the connection must survive and the level must
    // load.
    struct Row {
        const char *id;
        const char *allow;
        int         serverAllow;
        int         referenced;   // checksum the server names
        int         step;         // what the server sends after the gamestate
        const char *printed;      // in the client's output
        const char *error;        // the drop error, "" for none
    } rows[] = {
        {"refused by server", "1", 1, checksum, 1, "", "File \"tolvak/zz_test.pk3\" not found on server."},
        {"21-byte first block", "1", 1, checksum, 2, "^3Invalid pak signature for tolvak/zz_test.pk3\n", ""},
        {"chunk past 16384", "1", 1, checksum, 3, "", "CL_ParseDownload: Invalid size 16385 for download chunk"},
        {"more than announced", "1", 1, checksum, 4, "", "Download: tolvak/zz_test.pk3 is larger than the announced 100 bytes"},
        {"checksum not referenced", "1", 1, checksum + 1, 5, "", "Incorrect checksum for file: tolvak/zz_test.pk3"},
        {"no udp on the client", "5", 3, checksum, 0,
         "WARNING: server does not allow download redirection (sv_allowDownload is 3)\n",
         "UDP Downloads are disabled on your client. (cl_allowDownload is 5)"},
        {"downloads off", "0", 1, checksum, 0, "", ""},
        {"short count at the end", "1", 1, checksum, 6, "", "Download: tolvak/zz_test.pk3 ended after 1024 of"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.id);
        Downloading d;
        // The last error outlives a row. Without this, a row that raised nothing could pass on the
        // text of the row before.
        Cvar_Set("com_errorMessage", "");
        bool dropped = false;
        // The rows with step 0 are decided here, by the gamestate alone, so a drop at this point
        // has to be kept apart from one raised by a later block.
        std::string printed = d.Connect(r.allow, r.serverAllow, r.referenced, "tolvak/zz_test", &dropped);
        d.Commands();
        bool more = false;
        switch (r.step) {
        case 1: printed += d.Block(0, "", 0, "File \"tolvak/zz_test.pk3\" not found on server.", -1, &more); break;
        // The one faulty block that does not end the connection: the client warns, sends stopdl
        // and goes on without the pack.
        case 2: printed += d.Block(0, head.substr(0, 21), (int)pack.size(), nullptr, -1, &more); break;
        case 3: printed += d.Block(0, head, (int)pack.size(), nullptr, 16385, &more); break;
        // The announced size is 100 but 1024 bytes arrive, so the first block already exceeds it.
        case 4: printed += d.Block(0, head, 100, nullptr, -1, &more); break;
        // The bytes are all correct, but the server named the checksum plus one. That can show
        // only once the whole pack is there, so the full transfer is played, ending early if a
        // block causes a drop.
        case 5: {
            int block = 0;
            for (size_t at = 0; at < pack.size() && !more; at += 1024)
                printed += d.Block(block++, pack.substr(at, 1024), (int)pack.size(), nullptr, -1, &more);
            d.Commands();
            printed += d.Block(block, "", 0, nullptr, -1, &more);
            break;
        }
        // The closing block comes after 1024 bytes although the full size was announced, so the
        // count at the end falls short.
        case 6:
            printed += d.Block(0, head, (int)pack.size(), nullptr, -1, &more);
            printed += d.Block(1, "", 0, nullptr, -1, &more);
            break;
        }
        dropped = dropped || more;
        EXPECT_NE(printed.find(r.printed), std::string::npos) << printed;
        if (r.error[0]) {
            EXPECT_TRUE(dropped);
            EXPECT_NE(std::string(Cvar_StringValue("com_errorMessage")).find(r.error), std::string::npos)
                << Cvar_StringValue("com_errorMessage");
        } else {
            EXPECT_FALSE(dropped) << Cvar_StringValue("com_errorMessage");
            EXPECT_EQ(cls.state, CA_PRIMED) << "the level loads without the pack";
        }
        if (r.step == 2) {
            EXPECT_TRUE(Has(d.Commands(), "stopdl"));
        }
        // The message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        EXPECT_TRUE(Leftovers().empty()) << Leftovers().front();
    }
    // Downloads are switched off again so that tests running later don't start one.
    Cvar_Set("cl_allowDownload", "0");
}

// Names from the server that could leave the game folders, and an existing pack of
// the same name: never replaced, the new one is named by its checksum.
TEST(PackDownload, HostileNamesAndTakenNames) {
    int checksum = PackChecksum();
    // The names climb out of the folder, go one folder deeper, name no folder, or use a colon, a
    // device name reserved on Windows or a trailing dot. Each is refused by its form, though the
    // checksum belongs to a real pack.
    for (const char *names : {"../zz_test", "tolvak/../../zz_test", "tolvak/sub/zz_test", "zz_test", "tolvak/a:b",
                              "tolvak/CON", "tolvak/zz_test."}) {
        SCOPED_TRACE(names);
        Downloading d;
        std::string printed = d.Connect("1", 1, checksum, names);
        EXPECT_NE(printed.find("WARNING: Invalid download name"), std::string::npos) << printed;
        // The prefix is enough here: a download request for whatever name would be wrong.
        for (const std::string &c : d.Commands())
            EXPECT_EQ(c.rfind("download", 0), std::string::npos) << c;
        EXPECT_EQ(cls.state, CA_PRIMED);
    }

    // This part connects by hand because Connect removes leftovers and would delete the pack that
    // has to be in the way.
    Downloading d;
    ResetNet();
    RemoveLeftovers();
    std::string other = FileBytes(std::string(CLIENT_PACKS) + "/exact.pk3");
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the client looks at it.
    std::ofstream(GameDir() / "zz_test.pk3", std::ios::binary) << other;
    std::string pack = FileBytes(PackPath());
    char named[64];
    // The name has the checksum as eight hex digits of its unsigned value, while the system string
    // has it as a signed decimal. A checksum of -2 is sent as "-2" and stored as
    // zz_test.fffffffe.pk3.
    snprintf(named, sizeof(named), "zz_test.%08x.pk3", (unsigned)checksum);
    std::string system = "\\sv_serverid\\77\\sv_cheats\\0\\fs_game\\tolvak\\sv_referencedPaks\\" +
                         std::to_string(checksum) + " \\sv_referencedPakNames\\tolvak/zz_test";
    Cvar_Set("cl_allowDownload", "1");
    d.server.Handshake();
    d.seen = clc.reliableSequence;
    std::string printed = d.server.SendGamestate("cltest", {{1, system}});
    // The client still asks for the server's name; just the local half of the pair changes.
    EXPECT_NE(printed.find(std::string("@tolvak/zz_test.pk3@tolvak/") + named), std::string::npos) << printed;
    d.Commands();
    int block = 0;
    for (size_t at = 0; at < pack.size(); at += 1024)
        d.Block(block++, pack.substr(at, 1024), (int)pack.size());
    d.Block(block, "");
    EXPECT_TRUE(FileBytes(GameDir() / "zz_test.pk3") == other) << "the pack there stays";
    EXPECT_TRUE(FileBytes(GameDir() / named) == pack);
    Command("disconnect");
    RemoveLeftovers();
    Cvar_Set("cl_allowDownload", "0");
}

#if defined(CLIENT_HTTP_SERVER) && !defined(_WIN32)

// Filled in by StartWeb and needed for the redirect address, so the service has to be started
// before the address is built.
int webPort;

int StartWeb() { return webPort = StartHttpService(); }

// Server-redirect transfers that fail: each ends the connection with its reason and
// leaves neither the pack nor its temporary file.
TEST(PackDownload, RedirectFailuresLeaveNothingInstalled) {
    ASSERT_GT(StartWeb(), 0);
    std::string url = "http://127.0.0.1:" + std::to_string(webPort) + "/packs";
    // The serverAllow values are bit sets: 1 permits downloads and 9 adds the 8 that keeps the
    // game connection open during the transfer.
    struct Row {
        const char *name;        // the route, and the pack's name
        int         serverAllow; // 8: the client stays connected meanwhile
        const char *error;
    } rows[] = {
        {"t1", 1, "Incorrect checksum for file: tolvak/t1.pk3"},
        {"missing", 9, "Code: 404 URL: "},
        {"notzip", 1, "CL_cURL_CallbackWrite: invalid pak signature for tolvak/notzip.pk3"},
        {"short", 1, "CL_cURL_CallbackWrite: invalid pak signature for tolvak/short.pk3"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Downloading d;
        ResetNet();
        Cvar_Set("cl_allowDownload", "1");
        Cvar_Set("cl_mapAutoDownload", "0");
        d.server.Handshake();
        d.seen = clc.reliableSequence;
        // All rows name the same made-up checksum. The t1 pack arrives in full and fails on it,
        // while notzip and short are stopped earlier, when their first data is written.
        std::string system = std::string("\\sv_serverid\\77\\sv_cheats\\0\\fs_game\\tolvak\\sv_referencedPaks\\") +
                             "12345 \\sv_referencedPakNames\\tolvak/" + r.name;
        std::string info = "\\mapname\\cltest\\sv_allowDownload\\" + std::to_string(r.serverAllow) + "\\sv_dlURL\\" + url + "/";
        std::string printed = d.server.SendGamestate("cltest", {{0, info}, {1, system}});
        // The address was sent with a slash at its end, and the client must join it to the pack's
        // path without doubling that slash.
        EXPECT_NE(printed.find("URL: " + url + "/tolvak/" + r.name + ".pk3\n"), std::string::npos) << printed;
        // With serverAllow 1 the bit is clear and a disconnect is expected; with 9 it is set and
        // there must be none.
        EXPECT_EQ(Has(d.Commands(), "disconnect"), !(r.serverAllow & 8));
        // Cleared after the gamestate, so the loop below ends on an error from the transfer
        // itself.
        Cvar_Set("com_errorMessage", "");
        // The transfer advances inside the client's frames, so they have to keep running. The
        // sleeps give it at least two seconds before the checks below fail.
        for (int i = 0; i < 1000 && !Cvar_StringValue("com_errorMessage")[0]; i++) {
            Frames(1, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        EXPECT_NE(std::string(Cvar_StringValue("com_errorMessage")).find(r.error), std::string::npos)
            << Cvar_StringValue("com_errorMessage");
        EXPECT_EQ(cls.state, CA_DISCONNECTED);
        // These packs have names of their own, which Leftovers would not list, so the two paths
        // are checked directly.
        EXPECT_FALSE(std::filesystem::exists(GameDir() / (std::string(r.name) + ".pk3")));
        EXPECT_FALSE(std::filesystem::exists(GameDir() / (std::string(r.name) + ".pk3.tmp")));
    }
    Cvar_Set("cl_allowDownload", "0");
}

#endif

}  // namespace
