// Key names, bindings, their commands and the lines a binding queues.
#include "core/keys.h"
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Checks the mapping between key numbers and names in both directions, then what bindings do when
// keys go down and up. The name tests run without the engine; the KeysEngine tests start it and
// remove all bindings first. Key_ExecuteBinding only queues command text, so Cbuf_Execute has to
// follow before LogButton can record anything in buttonLog.
TEST(Keys, NumbersFromNames) {
    // A single character stands for its own code, so case matters: "a" is 97 and "A" is 65. Longer
    // names ignore case. The hex form needs a small x, and its digits may be in either case:
    // "0x4a" is 4 * 16 + 10 = 74, while a third digit makes it invalid.
    const struct {
        const char *name;
        int key;
    } cases[] = {
        {"a", 97},          {"A", 65},         {"0x41", 65},    {"0x4a", 74},      {"0x4A", 74},
        {"0X41", -1},       {"0x4g", -1},      {"0x411", -1},   {"SEMICOLON", 59}, {"semicolon", 59},
        {"mouse1", 178},    {"MWHEELDOWN", 183}, {"F15", 159},  {"KP_EQUALS", 177}, {"UNDO", 219},
        {"", -1},           {"nosuchkey", -1}, {";", 59},       {"\"", 34},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Key_NumberFromName(c.name), c.key) << c.name;
    EXPECT_EQ(Key_NumberFromName(nullptr), -1);
}

TEST(Keys, NamesFromNumbers) {
    // The quote and the semicolon come back as 0x22 and SEMICOLON, since the raw characters have a
    // meaning of their own in command text. The last valid number is 220, or 13 * 16 + 12, written
    // 0xdc; -1 has its own text because it is what a failed name lookup returns.
    const struct {
        int key;
        const char *name;
    } cases[] = {
        {-1, "<KEY NOT FOUND>"}, {300, "<OUT OF RANGE>"}, {221, "<OUT OF RANGE>"}, {-7, "<OUT OF RANGE>"},
        {34, "0x22"},            {59, "SEMICOLON"},       {32, "SPACE"},           {97, "a"},
        {65, "A"},               {178, "MOUSE1"},         {220, "0xdc"},           {0, "0x00"},
        {126, "0x7e"},           {125, "}"},              {127, "BACKSPACE"},      {13, "ENTER"},
    };
    for (const auto &c : cases)
        EXPECT_STREQ(Key_NameFromNumber(c.key), c.name) << c.key;
    // every key number survives a trip through its written name
    for (int k = 0; k < MAX_KEYS; k++)
        EXPECT_EQ(Key_NumberFromName(Key_NameFromNumber(k)), k) << k;
}

// Kept at file level because the callback receives only the name and has no other way to reach the
// list.
static std::vector<std::string> names;
static void CollectName(const char *name) { names.push_back(name); }

TEST(Keys, NameTableOrder) {
    names.clear();
    Key_ForEachName(CollectName);
    // Stops the test on a wrong size, as the element accesses below need a filled list.
    ASSERT_EQ(names.size(), 135u);
    EXPECT_EQ(names.front(), "a");
    EXPECT_EQ(names[26], "TAB");
    EXPECT_EQ(names.back(), "UNDO");
}

static std::vector<std::string> buttonLog;
// One handler serves every test command; the stored text tells them apart and includes the
// arguments added by the binding.
static void LogButton(void) { buttonLog.push_back(Cmd_CommandText()); }

class KeysEngine : public testing::Test {
  protected:
    void SetUp() override {
        StartEngine();
        // SetUp runs before each test, but the commands need adding only once per process.
        static bool registered;
        if (!registered) {
            registered = true;
            Cmd_AddCommand("+t", LogButton);
            Cmd_AddCommand("-t", LogButton);
            Cmd_AddCommand("+attack", LogButton);
            Cmd_AddCommand("-attack", LogButton);
            Cmd_AddCommand("plain", LogButton);
        }
        buttonLog.clear();
        Cmd_ExecuteString("unbindall");
    }
    // Executes the line at once, without the queue, while the capture is alive to collect its
    // output.
    static std::string Run(const char *line) {
        PrintCapture capture;
        Cmd_ExecuteString(line);
        return capture.text();
    }
};

TEST_F(KeysEngine, BindingsQueuePressAndRelease) {
    Key_SetBinding(K_MOUSE1, "+attack");
    Key_ExecuteBinding(K_MOUSE1, 1, 1000);
    Key_ExecuteBinding(K_MOUSE1, 0, 1010);
    Cbuf_Execute();
    // A '+' command gets the key number and the time appended, here 178 for the mouse button and
    // 1000. The release queues the same command with '-' in place of '+'.
    EXPECT_EQ(buttonLog, (std::vector<std::string>{"+attack 178 1000", "-attack 178 1010"}));

    buttonLog.clear();
    // The binding is split at the semicolon and the spaces after it are dropped. Only the '+' part
    // receives key and time, and only that part has a release, so "plain one" runs once.
    Key_SetBinding('k', "plain one;  +t x");
    Key_ExecuteBinding('k', 1, 5);
    Key_ExecuteBinding('k', 0, 6);
    Cbuf_Execute();
    EXPECT_EQ(buttonLog, (std::vector<std::string>{"plain one", "+t x 107 5", "-t x 107 6"}));

    buttonLog.clear();
    Key_SetBinding('j', "plain");
    Key_ExecuteBinding('j', 0, 7);  // a release without a '+' part queues nothing
    Key_ExecuteBinding(-3, 1, 7);
    Key_ExecuteBinding(500, 1, 7);
    Cbuf_Execute();
    EXPECT_TRUE(buttonLog.empty());
}

TEST_F(KeysEngine, BindCommands) {
    EXPECT_EQ(Run("bind"), "bind <key> [command] : attach a command to a key\n");
    EXPECT_EQ(Run("bind nosuch +t"), "\"nosuch\" isn't a valid key\n");
    EXPECT_EQ(Run("bind x"), "\"x\" is not bound\n");
    // The arguments are joined with single spaces and lose their quotes, so the stored binding is
    // "+t a b c".
    EXPECT_EQ(Run("bind x +t  a \"b c\""), "");
    EXPECT_EQ(Run("bind x"), "\"x\" = \"+t a b c\"\n");
    EXPECT_EQ(Run("bind SPACE +moveup"), "");
    // Listed by key number, not in the order of binding: SPACE is 32 and x is 120.
    EXPECT_EQ(Run("bindlist"), "SPACE \"+moveup\"\nx \"+t a b c\"\n");
    EXPECT_EQ(Run("unbind"), "unbind <key> : remove commands from a key\n");
    EXPECT_EQ(Run("unbind nosuch"), "\"nosuch\" isn't a valid key\n");
    EXPECT_EQ(Run("unbind x"), "");
    EXPECT_EQ(Run("bind x"), "\"x\" is not bound\n");
    EXPECT_EQ(Run("unbindall"), "");
    EXPECT_EQ(Run("bindlist"), "");
}

TEST_F(KeysEngine, BindingTableEdges) {
    // Cleared first, so that finding the flag set afterwards proves that Key_SetBinding raised it.
    Cvar_ModifiedFlags &= ~CVAR_ARCHIVE;
    Key_SetBinding('q', "plain");
    EXPECT_TRUE(Cvar_ModifiedFlags & CVAR_ARCHIVE);
    EXPECT_STREQ(Key_GetBinding('q'), "plain");
    EXPECT_EQ(Key_FindBinding("PLAIN"), 'q');
    EXPECT_EQ(Key_FindBinding("missing"), -1);
    // A valid key without a binding gives a null pointer, while a number outside the table gives
    // an empty string. Callers have to handle both.
    EXPECT_EQ(Key_GetBinding('w'), nullptr);
    // numbers from modules outside the table
    EXPECT_STREQ(Key_GetBinding(-1), "");
    EXPECT_STREQ(Key_GetBinding(221), "");
    Key_SetBinding(-1, "plain");
    Key_SetBindingChecked(221, "plain");
    EXPECT_EQ(Key_IsDown(-1), 0);
    EXPECT_EQ(Key_IsDown(MAX_KEYS), 0);
    Key_SetOverwriteMode(1);
    EXPECT_EQ(Key_GetOverwriteMode(), 1);
    Key_SetOverwriteMode(0);
}
