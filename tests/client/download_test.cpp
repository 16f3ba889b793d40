// URL downloads ("download" and "dlmap") against a local HTTP service: packs named by
// Content-Disposition, redirects, encoded names, the checksum-named install beside a
// taken name, and failures that must leave no pack and no temporary file behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "client_fixture.h"
#include "filesystem/filesystem.h"
#include "http_service.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

TEST(DownloadText, SizesNamesAndEncoding) {
    char text[32];
    struct {
        int64_t bytes;
        const char *want;
    } sizes[] = {{0, "0b"}, {1023, "1023b"}, {1024, "1KB"}, {1536, "1KB"}, {1048575, "1023KB"},
                 {1048576, "1.0MB"}, {1572864, "1.5MB"}};
    // The sizes sit on both sides of the unit limits. Kilobytes are cut to whole numbers, so 1536
    // gives 1KB and 1048575 still gives 1023KB. From 1048576 up one decimal is kept: 1572864 /
    // 1048576 = 1.5.
    for (const auto &s : sizes) {
        Com_DL_FormatSize(text, sizeof(text), s.bytes);
        EXPECT_STREQ(text, s.want) << s.bytes;
    }
    EXPECT_TRUE(Com_DL_ValidFileName("t1.pk3"));
    // These cover the path characters (colon and both slashes) and two control characters, DEL and
    // tab.
    for (const char *bad : {"a:b", "a/b", "a\\b", "a\x7f", "a\tb"})
        EXPECT_FALSE(Com_DL_ValidFileName(bad)) << bad;
    Com_DL_EncodeName(text, sizeof(text), "a b#c?d&e%f.pk3");
    EXPECT_STREQ(text, "a%20b%23c%3Fd%26e%25f.pk3");
    // Six bytes hold five characters and the terminator. "a%20b" uses exactly five, so the three
    // characters of %23 are left out as a whole.
    Com_DL_EncodeName(text, 6, "a b#");   // never a split escape
    EXPECT_STREQ(text, "a%20b");
    // Bytes not listed are zero. In the ZIP format 3,4 opens a file entry and 5,6 the end record,
    // which is all an empty archive has; 1,2 belongs to the central directory and cannot come
    // first. The end record takes 22 bytes, so nothing shorter can be an archive.
    const uint8_t zip[22] = {'P', 'K', 3, 4}, end[22] = {'P', 'K', 5, 6}, other[22] = {'P', 'K', 1, 2};
    EXPECT_TRUE(CL_LooksLikeZip(zip, 22));
    EXPECT_TRUE(CL_LooksLikeZip(end, 22));
    EXPECT_FALSE(CL_LooksLikeZip(zip, 21));
    EXPECT_FALSE(CL_LooksLikeZip(other, 22));
    const char *header = "X-Content-DISPOSITION: a";
    // The search ignores case and returns a pointer into the header itself, here just past "X-".
    EXPECT_EQ(Com_DL_FindText(header, "content-disposition:"), header + 2);
    EXPECT_EQ(Com_DL_FindText(header, "filename="), nullptr);
}

#if defined(CLIENT_HTTP_SERVER) && !defined(_WIN32)

namespace {

// Set by StartServer and read by Template, so the service has to be started before a URL is built.
int serverPort;

int StartServer() { return serverPort = StartHttpService(); }

std::filesystem::path GameDir() { return std::filesystem::path(BaseDir()) / FS_GetCurrentGameDir(); }

// Lists the names directly inside the game folder, without descending. A folder that cannot be
// opened gives an empty set instead of an exception. Tests compare a set taken before a transfer
// with one taken after it.
std::set<std::string> GameFiles() {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator(GameDir(), ec))
        names.insert(e.path().filename().string());
    return names;
}

// Runs frames until the transfer ends; the console rows it added.
std::vector<std::string> Finish() {
    int before = Con_CurrentRow();
    // The transfer advances only while frames run. The limit of 2000 rounds with 5 ms sleeps, at
    // least 10 seconds, lets a stuck transfer end in a failed check instead of a hang.
    for (int i = 0; i < 2000 && Com_DL_InProgress(); i++) {
        Frames(1, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    Frames(1, 1);   // the file system restart from the command buffer
    std::vector<std::string> rows = ConsoleRows();
    // The console may have moved on by more rows than ConsoleRows returns. Without the limit, 30
    // new rows against 20 returned ones would put the start iterator before the beginning.
    int added = std::min<int>(Con_CurrentRow() - before, (int)rows.size());
    return std::vector<std::string>(rows.end() - added, rows.end());
}

// Looks for the text within single rows, so a message broken across two rows is not found.
bool Contains(const std::vector<std::string> &rows, const std::string &text) {
    for (const std::string &r : rows)
        if (r.find(text) != std::string::npos)
            return true;
    return false;
}

std::string Joined(const std::vector<std::string> &rows) {
    std::string s;
    for (const std::string &r : rows)
        s += r + "\n";
    return s;
}

class Download : public ::testing::Test {
protected:
    // The client comes first because the later steps set its cvars, and the port must be known
    // before Template uses it. If the service does not start, the fatal assertion keeps the test
    // body from running.
    void SetUp() override {
        StartClient();
        ResetClient();
        ASSERT_GT(StartServer(), 0);
        Template("/maps/download/%m");
        // The limit is in megabytes. Setting it here also undoes the limit of 1 that the failure
        // test leaves behind.
        Cvar_Set("dl_maxSize", "1024");
    }
    // Runs even when an assertion ended the test early, so a transfer still under way does not
    // reach the next test.
    void TearDown() override { Command("dlmap -"); }
    void Template(const std::string &path) {
        Cvar_Set("dl_source", ("http://127.0.0.1:" + std::to_string(serverPort) + path).c_str());
    }
};

}  // namespace

TEST_F(Download, CommandsRefuseBadInput) {
    EXPECT_EQ(Command("dlmap"), "usage: dlmap <mapname>\n");
    EXPECT_EQ(Command("download"), "usage: download <mapname>\n");
    EXPECT_EQ(Command("download a:b"), "^3invalid file name: 'a:b'.\n");
    // A Windows device name is refused here too, although this test is built only for other
    // systems.
    EXPECT_EQ(Command("download nul"), "^3invalid file name: 'nul'.\n");
    // The quotes keep the trailing space in the argument; a name ending in a dot and a space is
    // refused.
    EXPECT_EQ(Command("download \"t1. \""), "^3invalid file name: 't1. '.\n");
    // Left empty on purpose: SetUp writes the template again before the next test.
    Cvar_Set("dl_source", "");
    EXPECT_EQ(Command("dlmap t1"), "^3dl_source cvar is not set\n");
}

// Every failure leaves the game folder as it was: no pack, no temporary file.
TEST_F(Download, FailuresInstallNothing) {
    // The name is what the client asks for and selects how the service misbehaves; the message
    // must appear within one console row.
    struct Case {
        const char *name, *message;
    } cases[] = {
        {"txt", "Com_DL_HeaderCallback: bad file name 't1.txt'"},
        {"device", "Com_DL_HeaderCallback: bad file name 'CON.pk3'"},
        {"longheader", "Com_DL_HeaderCallback: header is too large."},
        {"missing", "Code: 404"},
        {"notzip", "invalid pak signature for t1."},
        {"short", "invalid pak signature for t1."},
        {"badzip", "t1 is not a valid pack"},
        {"endless", "is larger than 1 MB, aborted."},
    };
    // A limit of 1 MB ends the "endless" case early and gives the number in its message.
    Cvar_Set("dl_maxSize", "1");
    // Taken once for all cases, so a file left by one case also fails the cases after it.
    std::set<std::string> before = GameFiles();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The command only starts the transfer and prints the URL; the failure shows up in the
        // rows that Finish collects.
        std::string started = Command(std::string("download ") + c.name);
        EXPECT_NE(started.find("URL: http://127.0.0.1:"), std::string::npos) << started;
        std::vector<std::string> rows = Finish();
        EXPECT_TRUE(Contains(rows, c.message)) << Joined(rows);
        EXPECT_FALSE(Com_DL_InProgress());
        EXPECT_EQ(GameFiles(), before);
    }
}

TEST_F(Download, DlmapInstallsThenFindsTheMap) {
    std::error_code ec;
    std::filesystem::remove(GameDir() / "t1.pk3", ec);
    Frames(1);
    // The file system must notice that the pack is gone, or dlmap would answer that the map
    // already exists and start nothing.
    Command("fs_restart");
    EXPECT_FALSE(FS_FileIsInPak("maps/t1.bsp", nullptr, nullptr));
    Command("dlmap t1");
    std::vector<std::string> rows = Finish();
    EXPECT_TRUE(Contains(rows, "t1 downloaded")) << Joined(rows);
    EXPECT_TRUE(std::filesystem::exists(GameDir() / "t1.pk3"));
    // No fs_restart is given here: the extra frame at the end of Finish lets the client's own
    // restart run.
    EXPECT_TRUE(FS_FileIsInPak("maps/t1.bsp", nullptr, nullptr));
    std::string again = Command("dlmap t1");
    EXPECT_NE(again.find(" map t1 already exists in "), std::string::npos) << again;
    EXPECT_FALSE(Com_DL_InProgress());

    // The name is taken: the new file carries the stored pack's checksum, replacing
    // an older file of that name. The plain template appends only the last part.
    int checksum = FS_PakChecksumForFile((GameDir() / "t1.pk3").string().c_str());
    char second[64];
    // The cast and %08x give eight hex digits even for a negative checksum: -1 would become
    // t1.ffffffff.pk3. That is 15 characters, well within the buffer.
    snprintf(second, sizeof(second), "t1.%08x.pk3", (unsigned)checksum);
    // The temporary stream closes at the end of this statement, so the old file is complete before
    // the download starts.
    std::ofstream(GameDir() / second) << "old";
    Template("/files");
    // Uses download because dlmap has just refused a map that exists. With this template the path
    // becomes /files/t1.pk3.
    Command("download maps/x/t1.pk3");
    rows = Finish();
    EXPECT_TRUE(Contains(rows, "t1 downloaded")) << Joined(rows);
    // The old file had three bytes, so a size equal to the first pack's shows that it was
    // replaced.
    EXPECT_EQ(std::filesystem::file_size(GameDir() / second), std::filesystem::file_size(GameDir() / "t1.pk3"));
    std::filesystem::remove(GameDir() / second, ec);
}

TEST_F(Download, RedirectsAndEncodedNames) {
    std::error_code ec;
    Command("download redirect");
    std::vector<std::string> rows = Finish();
    EXPECT_TRUE(Contains(rows, " downloaded")) << Joined(rows);
    // "a b#c" reaches the service only when encoded; Content-Disposition names it "ab".
    std::string started = Command("download \"a b#c\"");
    // Unencoded, the # would start a URL fragment and the rest of the name would not be sent.
    EXPECT_NE(started.find("/maps/download/a%20b%23c"), std::string::npos) << started;
    rows = Finish();
    EXPECT_TRUE(Contains(rows, "ab downloaded")) << Joined(rows);
    EXPECT_TRUE(std::filesystem::exists(GameDir() / "ab.pk3"));
    std::filesystem::remove(GameDir() / "ab.pk3", ec);
}

TEST_F(Download, OneTransferAtATimeAndCancel) {
    std::set<std::string> before = GameFiles();
    Command("download slow");
    // At least 200 ms of frames, enough for the first part of the slow reply but not for its end.
    for (int i = 0; i < 20; i++) {
        Frames(1, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(Com_DL_InProgress());
    // The first chunk arrived and named the pack; nothing is installed yet.
    EXPECT_NE(std::string(Com_DL_ProgressText()).find(" downloading t1: "), std::string::npos) << Com_DL_ProgressText();
    // The refusal names the pack from the reply's header, t1, and not the requested name "slow".
    EXPECT_EQ(Command("download other"), "^3 already downloading t1\n");
    Command("download -");
    EXPECT_FALSE(Com_DL_InProgress());
    EXPECT_EQ(GameFiles(), before);
}


// A map download started for a server: it drives the download cvars, Escape ends it,
// and a failure while connected ends the connection.
TEST_F(Download, AutomaticDownloadWhileConnected) {
    std::set<std::string> before = GameFiles();
    // The state is set by hand; no server is involved.
    cls.state = CA_CONNECTED;
    ASSERT_EQ(CL_DownloadByUrl("dlmap", "slow", 1), 1);
    // The cvar holds the requested name while the transfer runs and is empty again once Escape has
    // ended it.
    EXPECT_STREQ(Cvar_StringValue("cl_downloadName"), "slow");
    for (int i = 0; i < 20; i++) {
        Frames(1, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(Com_DL_InProgress());
    Tap(K_ESCAPE);
    EXPECT_FALSE(Com_DL_InProgress());
    EXPECT_STREQ(Cvar_StringValue("cl_downloadName"), "");
    EXPECT_EQ(GameFiles(), before);

    cls.state = CA_CONNECTED;   // Escape while connected also left the (pretended) server
    ASSERT_EQ(CL_DownloadByUrl("dlmap", "missing", 1), 1);
    std::vector<std::string> rows = Finish();
    EXPECT_TRUE(Contains(rows, "Code: 404")) << Joined(rows);
    EXPECT_TRUE(Contains(rows, "download error")) << Joined(rows);
    EXPECT_EQ(GameFiles(), before);
    // The forced state and the key catchers are put back so that later tests start from a
    // disconnected client.
    cls.state = CA_DISCONNECTED;
    Key_SetCatcherMask(0);
}

#endif
