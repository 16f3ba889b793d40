// Chat construction: initial chats from a bot's chat file, replies chosen by
// their keys, message building within the chat buffer, and entering a chat.
#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>
#include <vector>

#include "bl_standin.h"
#include "botlib/ai/ai_chat.h"
#include "botlib/navigation/aas_local.h"
#include "core/engine_fixture.h"

namespace {

// Gives each test an initialized library with one chat state, cs, named Fred for client 3. The
// helpers build a message in that state and read it back, and tear-down checks that the library
// returned its zone blocks.
class ChatBuildTest : public ::testing::Test {
  protected:
    BotLibExportTable *bl = nullptr;
    int blocks = 0;
    int cs = 0;
    void SetUp() override {
        StartEngine();
        StandIn_Reset();
        bl = StandIn_Bind();
        ASSERT_NE(bl, nullptr);
        blocks = standIn.liveBlocks;
        ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
        // The tests set the library's time by hand, because the wait before a message may be used
        // again is measured against it.
        aasworld.time = 100;
        cs = bl->BotChatStateAlloc();
        ASSERT_GT(cs, 0);
        bl->BotChatSetName(cs, "Fred", 3);
    }
    void TearDown() override {
        bl->BotLibTerminate();
        EXPECT_EQ(standIn.liveBlocks, blocks);
        StandIn_ClearHunk();
    }
    // The buffer starts as "junk", so a call that writes nothing is not mistaken for an empty
    // message. State 0 stands for cs, which works because real handles are above zero.
    std::string Take(int state = 0) {
        char buffer[256] = "junk";
        bl->BotChatGetMessage(state ? state : cs, buffer, sizeof(buffer));
        return buffer;
    }
    // Builds an initial chat in cs and takes the text out at once. Unused variables are passed as
    // null.
    std::string Initial(const char *type, const char *v0 = nullptr, const char *v1 = nullptr) {
        bl->BotChatInitial(cs, type, 0, v0, v1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        return Take();
    }
    // Returns 1 when a reply was chosen. The text then waits in cs until Take reads it, so tests
    // that don't need it still call Take to throw it away.
    int Reply(const char *message, int variableContext = 0) {
        return bl->BotChatReply(cs, message, 0, variableContext, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr);
    }
};

// The type is looked up without regard to case: "GAME_ENTER" finds the same three messages as
// "game_enter".
TEST_F(ChatBuildTest, LoadsTheNamedChatAndFailsCleanly) {
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "loaded rchat.c\n")) << StandIn_PrintText();
    EXPECT_EQ(bl->BotChatInitialCount(cs, "game_enter"), 0);   // nothing loaded yet
    ASSERT_EQ(bl->BotChatLoadFile(cs, "bots/test_t.c", "tester"), BOTLIB_OK);
    EXPECT_EQ(bl->BotChatInitialCount(cs, "GAME_ENTER"), 3);
    EXPECT_EQ(bl->BotChatInitialCount(cs, "insult"), 1);
    EXPECT_EQ(bl->BotChatInitialCount(cs, "none"), 0);
    EXPECT_EQ(bl->BotChatLoadFile(cs, "bots/test_t.c", "nobody"), BOTLIB_ERR_CHAT);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "couldn't find chat nobody in bots/test_t.c\n"));
    // A failed load doesn't keep the earlier chat: the count was 3 after the good load and is 0
    // now.
    EXPECT_EQ(bl->BotChatInitialCount(cs, "game_enter"), 0);
    EXPECT_EQ(bl->BotChatLoadFile(cs, "bots/none.c", "tester"), BOTLIB_ERR_CHAT);
    // The first type block is complete and the stray word follows it, so the error comes after
    // part of the chat has already been read.
    StandIn_WriteFile("botfiles/bots/bad_t.c", "chat \"tester\" { type \"a\" { \"x\"; } blah }\n");
    EXPECT_EQ(bl->BotChatLoadFile(cs, "bots/bad_t.c", "tester"), BOTLIB_ERR_CHAT);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "expected type found blah")) << StandIn_PrintText();
    EXPECT_EQ(bl->BotChatLoadFile(99, "bots/test_t.c", "tester"), BOTLIB_ERR_CHAT);
    EXPECT_EQ(bl->BotChatLoadFile(cs, "bots/test_t.c", "other"), BOTLIB_OK);
    EXPECT_EQ(Initial("game_enter"), "from the other chat");
}

// Sharing is checked by comparing the chat pointers inside the two states, since equal texts would
// not tell one chat from two copies.
TEST_F(ChatBuildTest, CachedChatsAreSharedAndReloadedOnesAreNot) {
    int other = bl->BotChatStateAlloc();
    ASSERT_EQ(bl->BotChatLoadFile(cs, "bots/test_t.c", "tester"), BOTLIB_OK);
    ASSERT_EQ(bl->BotChatLoadFile(other, "bots/test_t.c", "tester"), BOTLIB_OK);
    EXPECT_EQ(BotChatStateFromHandle(cs)->initialChat, BotChatStateFromHandle(other)->initialChat);
    bl->BotChatStateFree(other);
    EXPECT_EQ(bl->BotChatInitialCount(cs, "game_enter"), 3);   // the shared chat outlives a state
    // Affects loads from here on; cs keeps the chat it already shares.
    bl->BotLibSetVariable("bot_reloadcharacters", "1");
    other = bl->BotChatStateAlloc();
    ASSERT_EQ(bl->BotChatLoadFile(other, "bots/test_t.c", "tester"), BOTLIB_OK);
    EXPECT_NE(BotChatStateFromHandle(cs)->initialChat, BotChatStateFromHandle(other)->initialChat);
    bl->BotChatStateFree(other);   // its own copy goes with it (the block count at tear-down)
}

// The choice is random, so the three results are compared as a set and their order is kept for the
// later checks. Uses at 100, 101 and 102 block the messages until 120, 121 and 122. At 120.5 the
// first is free and used again, so at 121.5 the second is the one free message.
TEST_F(ChatBuildTest, EachMessageOnceWithinTwentySecondsThenTheEarliest) {
    ASSERT_EQ(bl->BotChatLoadFile(cs, "bots/test_t.c", "tester"), BOTLIB_OK);
    std::vector<std::string> order;
    for (int i = 0; i < 3; i++) {
        aasworld.time = 100 + (float)i;
        order.push_back(Initial("game_enter", "Anna", "the gun"));
    }
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()),
              (std::set<std::string>{"hi Anna!", "hello everyone", "greetings from the gun"}));
    aasworld.time = 103;   // all three wait: the earliest time, unchanged
    EXPECT_EQ(Initial("game_enter", "Anna", "the gun"), order[0]);
    EXPECT_EQ(Initial("game_enter", "Anna", "the gun"), order[0]);
    aasworld.time = 120.5f;   // only the first one is free again
    EXPECT_EQ(Initial("game_enter", "Anna", "the gun"), order[0]);
    aasworld.time = 121.5f;
    EXPECT_EQ(Initial("game_enter", "Anna", "the gun"), order[1]);
}

TEST_F(ChatBuildTest, BuildingExpandsWithinTheBuffer) {
    ASSERT_EQ(bl->BotChatLoadFile(cs, "bots/test_t.c", "tester"), BOTLIB_OK);
    EXPECT_EQ(Initial("insult", "Bob"), "you Bob are slow");   // two passes
    StandIn_ClearPrints();
    std::string loop = Initial("loop");
    // Each pass turns the reference into one more "a" and the same reference, so it would never
    // end. After ten passes the last reference stays in the text unexpanded; its first r belongs
    // to the escape and the second starts the name random_loop.
    EXPECT_EQ(loop, std::string(10, 'a') + "\x01rrandom_loop\x01");   // ten passes, no eleventh
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_WARNING, "too many expansions in chat message\n"));
    std::string hundred(100, 'x');
    StandIn_ClearPrints();
    // Three copies would need 300 characters. The third is left out whole instead of being cut at
    // the buffer's end, so 200 remain.
    EXPECT_EQ(Initial("long", hundred.c_str()), hundred + hundred);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "too long")) << StandIn_PrintText();
    std::string fits(85, 'f'), over(86, 'o');   // three copies: 255 characters fit, 258 do not
    StandIn_ClearPrints();
    EXPECT_EQ(Initial("long", fits.c_str()), fits + fits + fits);
    EXPECT_FALSE(StandIn_Printed(BOTLIB_PRINT_ERROR, "too long"));
    EXPECT_EQ(Initial("long", over.c_str()), over + over);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "too long"));
    StandIn_ClearPrints();
    // A message takes eight variables, 0 to 7. Number 9 is reported and skipped, and the rest of
    // the text is kept.
    EXPECT_EQ(Initial("badvar"), "x");
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "variable 9 out of range"));
    EXPECT_EQ(Initial("missing"), "");
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "unknown random string random_missing\n"));
    // a text past the one-byte offset is left out rather than read from the wrong place
    std::string wide(200, 'w');
    aasworld.time = 500;
    // Three draws at one time give each of the three messages once. The 200 characters of the
    // first variable push the second out of reach, so "greetings from " ends without "late", while
    // the first is still found.
    for (int i = 0; i < 3; i++) {
        std::string m = Initial("game_enter", wide.c_str(), "late");
        EXPECT_TRUE(m == "hi " + wide + "!" || m == "hello everyone" || m == "greetings from ") << m;
    }
}

TEST_F(ChatBuildTest, RepliesFollowTheirKeys) {
    EXPECT_EQ(Reply("hello Fred"), 1);
    EXPECT_EQ(Take(), "hello to you too");
    // The same words without the bot's name do not match, so the name key is required.
    EXPECT_EQ(Reply("hello Bob"), 0);
    EXPECT_EQ(Reply("hello Fred, bye"), 0);   // the ! key
    EXPECT_EQ(Reply("hello Fred, goodbye"), 1);   // not the word bye
    Take();
    // Context 2 lets the synonym list act on the matched text: "large" comes back as "big".
    EXPECT_EQ(Reply("i like large guns", 2), 1);
    EXPECT_EQ(Take(), "why do you like big guns?");
    EXPECT_EQ(Reply("i like it"), 1);
    EXPECT_EQ(Take(), "why do you like it?");
    EXPECT_EQ(Reply("ping"), 1);   // Fred is in the name list
    EXPECT_EQ(Take(), "pong");
    bl->BotChatSetGender(cs, CHAT_GENDERFEMALE);
    EXPECT_EQ(Reply("ping"), 1);   // the higher priority of &female
    EXPECT_EQ(Take(), "pong, said she");
    // "Freddy" begins with a listed name but is not in the list. The gender goes back to male as
    // well, or the &female reply would still match.
    bl->BotChatSetName(cs, "Freddy", 3);
    bl->BotChatSetGender(cs, CHAT_GENDERMALE);
    EXPECT_EQ(Reply("ping"), 0);   // whole names only
    // Called directly because the helper passes no variables and this reply needs one.
    EXPECT_EQ(bl->BotChatReply(cs, "tilde", 0, 0, "Bob", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr), 1);
    // The length still counts the tildes, 9 characters here; they are taken out when the message
    // is read, which leaves 7.
    EXPECT_EQ(bl->BotChatLength(cs), (int)strlen("a~b~c Bob"));
    EXPECT_EQ(Take(), "abc Bob");
    EXPECT_EQ(Reply("nothing matches"), 0);
    EXPECT_EQ(bl->BotChatReply(77, "hello Fred", 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr), 0);
}

// A syntax error anywhere makes the load return 0. The second row has a complete reply before the
// broken one, to show that the part already read is not kept.
TEST_F(ChatBuildTest, BrokenReplyFilesAreDroppedWhole) {
    struct {
        const char *text, *error;
    } rows[] = {{"( \"x\" ) = 1 { \"a\"; }", "expected [, found ("},
                {"[\"x\"] = 1 { \"a\"; } [\"y\" = 1 { \"b\"; }", ""},
                {"[foo] = 1 { \"a\"; }", "key foo has no type"},
                {"[(\"a\", 1, 2)] = 1 { \"a\"; }", "not allowed to have adjacent variables"}};
    for (const auto &row : rows) {
        StandIn_WriteFile("botfiles/rchat_bad.c", row.text);
        StandIn_ClearPrints();
        EXPECT_EQ(BotReplyChatsLoad("rchat_bad.c"), 0) << row.text;
        EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, row.error)) << StandIn_PrintText();
    }
    EXPECT_EQ(Reply("hello Fred"), 1);   // the good file stays
    Take();
    // A reply whose keys all carry a prefix draws a warning but still loads, unlike the errors
    // above.
    StandIn_WriteFile("botfiles/rchat_warn.c", "[&\"a\", !\"b\"] = 1 { \"a\"; }");
    StandIn_ClearPrints();
    EXPECT_EQ(BotReplyChatsLoad("rchat_warn.c"), 1);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_WARNING, "all keys have a & or ! prefix")) << StandIn_PrintText();
}

// Target 0 says to all, 1 to the team and 2 tells one client. The 5 passed along matters for tell
// alone, while the command is issued as client 3, the number given with the name in SetUp.
TEST_F(ChatBuildTest, EnteringRunsTheCommand) {
    ASSERT_EQ(bl->BotChatLoadFile(cs, "bots/test_t.c", "tester"), BOTLIB_OK);
    struct {
        int sendTo;
        const char *command;
    } rows[] = {{0, "say you Bob are slow"}, {1, "say_team you Bob are slow"}, {2, "tell 5 you Bob are slow"}};
    for (const auto &row : rows) {
        standIn.commands.clear();
        bl->BotChatInitial(cs, "insult", 0, "Bob", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
        bl->BotChatEnter(cs, 5, row.sendTo);
        ASSERT_EQ(standIn.commands.size(), 1u);
        EXPECT_EQ(standIn.commands[0].first, 3);
        EXPECT_EQ(standIn.commands[0].second, row.command);
        // Entering empties the state, so the next row starts clean and the last call of the test
        // has nothing to send.
        EXPECT_EQ(bl->BotChatLength(cs), 0);
    }
    standIn.commands.clear();
    bl->BotChatEnter(cs, 5, 2);   // nothing prepared
    EXPECT_TRUE(standIn.commands.empty());
}

}   // namespace
