// The text and name rules every platform layer shares.
#include "core/sys_shared.h"

#include <string.h>

#include <string>

#include "platform_fixture.h"

namespace {

// Pins down the shared text rules, from console clean-up, edit-control line breaks and clipboard
// cuts to library names, failed lookups and typed commands. The tests call the functions directly
// with small tables of input and expected output, and several repeat a call with a tiny buffer to
// fix where output stops. Plain wraps the console clean-up and checks that the returned length
// matches the text.
std::string Plain(const std::string &in) {
    static char out[SYS_CONSOLE_TEXT_MAX + 1];
    int n = Sys_PlainConsoleText(in.c_str(), out, sizeof(out));
    EXPECT_EQ((size_t)n, strlen(out));
    return out;
}

TEST(SysConsoleText, ColourCodesAndLineEnds) {
    // A caret takes the next character with it, unless that is another caret or the text ends:
    // "^^z" stays whole, z included. "\r\n" makes one break, as does a lone "\r".
    struct {
        const char *in, *out;
    } cases[] = {
        {"x^1y", "xy"},     {"a^^", "a^^"},         {"b^", "b^"},   {"^^z", "^^z"},
        {"^7^3w", "w"},     {"a\r\nb\rc\n", "a\nb\nc\n"}, {"\r", "\n"}, {"", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Plain(c.in), c.out) << c.in;
}

TEST(SysConsoleText, KeepsTheLastCharactersOfALongPrint) {
    std::string text = "HEAD" + std::string(10000 - 8, 'x') + "TAIL";
    std::string out = Plain(text);
    EXPECT_EQ(out.size(), (size_t)SYS_CONSOLE_TEXT_MAX);
    EXPECT_EQ(out.substr(out.size() - 4), "TAIL");
    EXPECT_EQ(out.find("HEAD"), std::string::npos);

    // A small output buffer is never overrun, even mid "^^".
    char small[4];
    // Three characters would fit beside the terminator, but "^^" is written as a pair, so the text
    // stops after "ab".
    EXPECT_EQ(Sys_PlainConsoleText("ab^^cd", small, sizeof(small)), 2);
    EXPECT_STREQ(small, "ab");
}

TEST(SysConsoleText, EditControlTextHoldsBackTheFinalBreak) {
    static char out[SYS_CONSOLE_EDIT_MAX + 1];
    // Consecutive prints: each row is (text, what it adds, break held afterwards).
    struct {
        const char *in, *out;
        bool held;
    } prints[] = {
        {"a\n", "a", true},       {"b", "\r\nb", false},   {"x^1y\r", "xy", true},
        {"^^z\rq", "\r\n^^z\r\nq", false}, {"b^", "b^", false}, {"\n\n", "\r\n", true},
        {"", "", true},           {"z", "\r\nz", false},
    };
    // Carried from row to row, so the rows depend on their order: "a\n" adds only "a", and the
    // break comes out as "\r\n" in front of the "b" of the next print.
    bool held = false;
    for (const auto &p : prints) {
        int n = Sys_ConsoleEditText(p.in, &held, out, sizeof(out));
        EXPECT_EQ(std::string(out, n), p.out) << p.in;
        EXPECT_EQ(held, p.held) << p.in;
    }

    // The worst case, a long print of line breaks after a held one, fits whole.
    held = true;
    std::string breaks(10000, '\n');
    breaks.back() = 'e';
    int n = Sys_ConsoleEditText(breaks.c_str(), &held, out, sizeof(out));
    // Two characters for the held break, two for each of the breaks kept from the end of the
    // print, and one for the 'e'.
    EXPECT_EQ(n, 2 + 2 * (SYS_CONSOLE_TEXT_MAX - 1) + 1);
    EXPECT_EQ(out[n - 1], 'e');

    // A small buffer is cut, never overrun.
    char small[4];
    held = false;
    // "a", the two-character break and "b" would need five bytes with the terminator, so the
    // output ends before the break.
    EXPECT_EQ(Sys_ConsoleEditText("a\nb\nc", &held, small, sizeof(small)), 1);
    EXPECT_STREQ(small, "a");
}

TEST(SysClipboard, CutAtTheFirstBreakAfterText) {
    struct {
        const char *in, *out;
    } cases[] = {
        {"abc\r\ndef", "abc"}, {"\n\nabc", "\n\nabc"}, {"a\bb", "a"}, {"\n\nab\ncd", "\n\nab"}, {"", ""},
    };
    // Breaks ahead of any text don't cut, so "\n\nabc" survives whole, while a backspace after
    // text cuts as a newline does.
    for (const auto &c : cases) {
        char buf[32];
        Y_strncpyz(buf, c.in, sizeof(buf));
        Sys_CutAtLineBreak(buf);
        EXPECT_STREQ(buf, c.out);
    }
}

TEST(SysLibraries, OnlyThisBuildsLibraryExtensionLoads) {
    BringUpCore();
    const char *own = strrchr(SYS_DLL_FORMAT, '.') + 1;  // "dll" or "so"
    std::string upper = own;
    for (char &ch : upper)
        ch = (char)toupper((unsigned char)ch);
    EXPECT_TRUE(Sys_IsLibraryName((std::string("opengl32.") + own).c_str(), nullptr));
    EXPECT_TRUE(Sys_IsLibraryName((std::string("x.") + upper).c_str(), nullptr));
    // Archive and data types a server hands out never reach the loader.
    for (const char *name : {"x.pk3", "x.yvm", "x.txt", "x.exe", "x.dylib", "noext", "x."}) {
        EXPECT_FALSE(Sys_IsLibraryName(name, nullptr)) << name;
    }
    const char *ext = nullptr;
    // The extension is handed back even when the name is refused, taken after the last dot;
    // without a dot it is an empty string, not null.
    Sys_IsLibraryName("a.b/x.txt", &ext);
    EXPECT_STREQ(ext, "txt");
    Sys_IsLibraryName("noext", &ext);
    EXPECT_STREQ(ext, "");
    // A versioned shared object counts where shared objects are the libraries.
    EXPECT_EQ(Sys_IsLibraryName("libGL.so.1", nullptr), !strcmp(own, "so"));
    // Refused on either build: one digit after ".so." can pass, two can't.
    EXPECT_FALSE(Sys_IsLibraryName("libGL.so.12", nullptr));
}

TEST(SysLibraries, ProcLookupFailuresAreCountedAndTaken) {
    // The count outlives a test, and taking it resets it to zero, so earlier failures are cleared
    // first.
    Sys_TakeProcAddressFailures();
    EXPECT_EQ(Sys_GetProcAddress(nullptr, "x"), nullptr);
    EXPECT_EQ(Sys_GetProcAddress(nullptr, ""), nullptr);
    EXPECT_EQ(Sys_TakeProcAddressFailures(), 2u);
    EXPECT_EQ(Sys_TakeProcAddressFailures(), 0u);
    EXPECT_EQ(Sys_LoadLibrary(nullptr), nullptr);
    EXPECT_EQ(Sys_LoadLibrary(""), nullptr);
    Sys_FreeLibrary(nullptr);
}

TEST(SysConsoleInput, TypedLineIsEchoedAndQueuedWithoutSlashes) {
    BringUpCore();
    char commands[64] = "";
    ::testing::internal::CaptureStdout();
    // Each call appends to commands, which therefore has to start as an empty string.
    Sys_TypedLine("//echo hi", commands, sizeof(commands));
    Sys_TypedLine("\\map q3dm", commands, sizeof(commands));
    std::string echoed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(echoed, "]//echo hi\n]\\map q3dm\n");
    EXPECT_STREQ(commands, "echo hi\nmap q3dm\n");
    // A line that does not fit whole is dropped, not cut.
    ::testing::internal::CaptureStdout();
    // The buffer already holds 17 characters, and 60 more can't fit in 64.
    Sys_TypedLine(std::string(60, 'z').c_str(), commands, sizeof(commands));
    ::testing::internal::GetCapturedStdout();
    EXPECT_STREQ(commands, "echo hi\nmap q3dm\n");
}

}  // namespace
