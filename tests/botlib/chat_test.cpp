// Chat text: white space and words, synonyms, random strings, messages and
// match templates from the fixture tree and their broken variants.
#include <gtest/gtest.h>

#include <string.h>

#include "bl_standin.h"
#include "botlib/ai/ai_chat.h"
#include "core/engine_fixture.h"

namespace {

// Each test gets a freshly started library reading the fixture files. The block count is taken
// before BotLibInitialize and compared after BotLibTerminate, so a block that a test makes the
// library keep shows up as a failure in TearDown. Most calls go through the export table bl; the
// file loaders, the random strings, the reply synonyms and the word search are called directly.
class ChatTest : public ::testing::Test {
  protected:
    BotLibExportTable *bl = nullptr;
    int blocks = 0;
    void SetUp() override {
        StartEngine();
        StandIn_Reset();
        bl = StandIn_Bind();
        ASSERT_NE(bl, nullptr);
        blocks = standIn.liveBlocks;
        ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    }
    void TearDown() override {
        bl->BotLibTerminate();
        EXPECT_EQ(standIn.liveBlocks, blocks);
        StandIn_ClearHunk();
    }
    // The buffer starts as "junk", so an expected "" proves that the call wrote an empty string
    // and did not just leave the buffer alone. A size above 256 would tell the library that the
    // buffer is larger than it is.
    std::string Variable(BotMatch *m, int v, int size = 256) {
        char buffer[256] = "junk";
        bl->BotMatchVariable(m, v, buffer, size);
        return buffer;
    }
};

TEST_F(ChatTest, FixtureFilesLoad) {
    for (const char *file : {"loaded syn.c\n", "loaded rnd.c\n", "loaded match.c\n"})
        EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, file)) << StandIn_PrintText();
    // random_adjective has one string in rnd.c, so the random choice has a fixed result.
    EXPECT_STREQ(BotRandomString("random_adjective"), "slow");
    // A loaded string keeps its variables and nested random strings as marks between \x01 bytes:
    // NETNAME became v0 and random_adjective became r plus its name. Looking the string up does
    // not expand them.
    EXPECT_STREQ(BotRandomString("random_insult"), "you \x01v0\x01 are \x01rrandom_adjective\x01");
    // Three strings are listed under this name and any of them may come back, so the test accepts
    // all three.
    const char *greeting = BotRandomString("random_greeting");
    ASSERT_NE(greeting, nullptr);
    EXPECT_TRUE(!strcmp(greeting, "hello") || !strcmp(greeting, "hi there") || !strcmp(greeting, "greetings"));
    EXPECT_EQ(BotRandomString("random_none"), nullptr);
}

TEST_F(ChatTest, WordsAndWhiteSpace) {
    struct {
        const char *in, *out;
    } collapse[] = {{"  a   b  ", "a b"}, {"hello,   world!", "hello, world"}, {"", ""}, {"!!!", ""},
                    {"it's (a) test", "it's (a) test"}};
    // The text is changed in place, hence the copy into a writable array. The rows show that runs
    // of spaces shrink to one, spaces at both ends go and '!' is dropped, while the comma,
    // apostrophe and brackets stay.
    for (const auto &row : collapse) {
        char text[64];
        strcpy(text, row.in);
        bl->BotCollapseWhiteSpace(text);
        EXPECT_STREQ(text, row.out) << row.in;
    }
    // The result is the offset of the match, here 6 for the 'B' after "Hello ". The last argument
    // set to 1 makes case count, and -1 stands for no match, a null string or a text shorter than
    // the word.
    EXPECT_EQ(bl->BotStringContains("Hello Bot", "bot", 0), 6);
    EXPECT_EQ(bl->BotStringContains("Hello Bot", "bot", 1), -1);
    EXPECT_EQ(bl->BotStringContains(nullptr, "bot", 0), -1);
    EXPECT_EQ(bl->BotStringContains("bot", nullptr, 0), -1);
    EXPECT_EQ(bl->BotStringContains("bo", "bot", 0), -1);
    // A comma, space, '!' or the end of the text may border a word, but another letter may not, so
    // "bots" and "abot" do not contain the word "bot".
    EXPECT_NE(BotStringContainsWord("hello, bot", "bot", 0), nullptr);
    EXPECT_NE(BotStringContainsWord("bot!", "bot", 0), nullptr);
    EXPECT_EQ(BotStringContainsWord("bots", "bot", 0), nullptr);
    EXPECT_EQ(BotStringContainsWord("abot", "bot", 0), nullptr);
    EXPECT_EQ(BotStringContainsWord("bo", "bot", 0), nullptr);
}

TEST_F(ChatTest, Synonyms) {
    char text[256];
    strcpy(text, "a large box");
    // The second argument is a mask of context bits, and a synonym group is used if it shares a
    // bit with the mask. The big/large group sits in the nested context block of syn.c and answers
    // to 2, while the launcher and health groups answer to 1.
    bl->BotSubstituteSynonyms(text, 2);
    EXPECT_STREQ(text, "a big box");
    strcpy(text, "a large box");
    bl->BotSubstituteSynonyms(text, 4);   // no shared context bit
    EXPECT_STREQ(text, "a large box");
    // Whatever entry of a group is found, the first entry of that group replaces it. Both "rl" and
    // the two-word "rocket launcher" become "launcher", and the punctuation after a word does not
    // hide it.
    strcpy(text, "get the rl and a medkit, rocket launcher!");
    bl->BotSubstituteSynonyms(text, 1);
    EXPECT_STREQ(text, "get the launcher and a health, launcher!");
    // growth stops at the chat message size
    memset(text, 'x', 250);
    // The strcpy also ends the string, which the fill did not. The text is 250 + 3 = 253
    // characters long; putting "launcher" in place of "rl" would add 6 and give 259, more than the
    // 255 that fit, so the text has to stay as it was.
    strcpy(text + 250, " rl");
    bl->BotSubstituteSynonyms(text, 1);
    EXPECT_EQ(strlen(text), 253u);
    // reply synonyms: word starts only
    strcpy(text, "large medkit");
    // The mask 3 joins bits 1 and 2, so the health group and the nested big/large group both apply
    // in one call.
    BotSubstituteReplySynonyms(text, sizeof(text), 3);
    EXPECT_STREQ(text, "big health");

    struct {
        const char *file, *text;
    } broken[] = {
        {"broken/syn_single.c", "synonym must have at least two entries"},
        {"broken/syn_empty.c", "empty string"},
        {"broken/syn_open.c", "missing }"},
        {"broken/syn_close.c", "too many }"},
        {"broken/syn_unexpected.c", "unexpected word"},
        {"broken/syn_deep.c", "more than 32 context levels"},
        {"broken/absent.c", "counldn't load broken/absent.c\n"},
    };
    // The prints are cleared for each file, so a message from an earlier row cannot satisfy the
    // search.
    for (const auto &row : broken) {
        SCOPED_TRACE(row.file);
        StandIn_ClearPrints();
        EXPECT_EQ(BotSynonymsLoad(row.file), 0);
        EXPECT_NE(StandIn_PrintText().find(row.text), std::string::npos) << StandIn_PrintText();
    }
    // 32 nested levels is the deepest that loads; syn_deep.c above goes beyond it.
    EXPECT_EQ(BotSynonymsLoad("broken/syn_depth32.c"), 1) << StandIn_PrintText();
}

TEST_F(ChatTest, TemplatesMatchAndGiveVariables) {
    BotMatch m;
    ASSERT_EQ(bl->BotMatchTemplates("hello fred!", &m, 2), 1);
    EXPECT_EQ(m.type, 301);
    EXPECT_EQ(Variable(&m, 0), "fred");
    EXPECT_EQ(Variable(&m, 1), "");           // not set
    // A size of 3 leaves room for two characters and the terminator.
    EXPECT_EQ(Variable(&m, 0, 3), "fr");      // cut to the buffer
    StandIn_ClearPrints();
    // The variables are numbered 0 to 7, so 8 is the first index out of range. The result is still
    // an empty string besides the printed error.
    EXPECT_EQ(Variable(&m, 8), "");
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "BotMatchVariable: variable out of range\n"));

    // a template ending in a variable takes the rest; line feeds go first
    EXPECT_EQ(bl->BotMatchTemplates("hi fred!", &m, 2), 0);
    EXPECT_EQ(bl->BotMatchTemplates("hello fred!", &m, 4), 0);   // no shared context bit
    ASSERT_EQ(bl->BotMatchTemplates("ann: come here\n\n", &m, 2), 1);
    EXPECT_EQ(Variable(&m, 0), "ann");
    EXPECT_EQ(Variable(&m, 2), "come here");
    // The word "the" is optional in this template: this text and "get armor" below both match and
    // give the item as variable 1.
    ASSERT_EQ(bl->BotMatchTemplates("get the rockets", &m, 4), 1);
    EXPECT_EQ(m.subtype, 1);
    EXPECT_EQ(Variable(&m, 1), "rockets");
    ASSERT_EQ(bl->BotMatchTemplates("get armor", &m, 4), 1);
    EXPECT_EQ(Variable(&m, 1), "armor");
    // A template has to match from the start of the text, so a leading "please" spoils it.
    EXPECT_EQ(bl->BotMatchTemplates("please get armor", &m, 4), 0);

    // a variable starting past 127 cannot be recorded: no match
    std::string text = "hello " + std::string(121, 'a') + "!";
    // The start of a variable is what has the limit, not its end: the name starts at 6, and its
    // 121 characters push the '!' out to 127, which still matches.
    EXPECT_EQ(bl->BotMatchTemplates(text.c_str(), &m, 2), 1);   // variable at 6
    text = std::string(125, 'n') + ": msg";   // the message variable at 127
    ASSERT_EQ(bl->BotMatchTemplates(text.c_str(), &m, 2), 1);
    EXPECT_EQ(Variable(&m, 2), "msg");
    text = std::string(126, 'n') + ": msg";   // at 128
    EXPECT_EQ(bl->BotMatchTemplates(text.c_str(), &m, 2), 0);
    // the text is cut to 255 characters
    text = "ann: " + std::string(400, 'z');
    // The prefix "ann: " takes 5 of the 255 characters kept, which leaves 250 for the message.
    ASSERT_EQ(bl->BotMatchTemplates(text.c_str(), &m, 2), 1);
    EXPECT_EQ(Variable(&m, 2).size(), 250u);
    // a record from the module with a length past the string stays in it
    m.variables[2].length = 100000;
    // The 256-byte buffer alone would allow 255 characters, so a result of 250 shows that the
    // length is held to the end of the stored string.
    EXPECT_EQ(Variable(&m, 2).size(), 250u);
}

TEST_F(ChatTest, BrokenTemplatesAndRandomStrings) {
    struct {
        const char *file, *text;
        int (*load)(const char *);
    } rows[] = {
        {"broken/match_adjacent.c", "not allowed to have adjacent variables", BotMatchTemplatesLoad},
        {"broken/match_adjacent_empty.c", "not allowed to have adjacent variables", BotMatchTemplatesLoad},
        {"broken/match_var8.c", "can't have more than 8 match variables", BotMatchTemplatesLoad},
        {"broken/match_token.c", "invalid token 2.5", BotMatchTemplatesLoad},
        {"broken/match_context.c", "expected integer, found ctx", BotMatchTemplatesLoad},
        {"broken/rnd_name.c", "unknown random 123", BotRandomStringsLoad},
        {"broken/rnd_component.c", "unknown message component {", BotRandomStringsLoad},
        {"broken/rnd_long.c", "chat message too long", BotRandomStringsLoad},
    };
    // Template and random string loaders share one signature, so the table carries the loader to
    // call. Every row must return 0 and print its own reason.
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file);
        StandIn_ClearPrints();
        EXPECT_EQ(row.load(row.file), 0);
        EXPECT_NE(StandIn_PrintText().find(row.text), std::string::npos) << StandIn_PrintText();
    }
    // a failed file leaves the loaded lists alone
    BotMatch m;
    EXPECT_EQ(bl->BotMatchTemplates("hello fred!", &m, 2), 1);
    EXPECT_STREQ(BotRandomString("random_adjective"), "slow");
    // at the limits
    EXPECT_EQ(BotMatchTemplatesLoad("broken/match_var7.c"), 1) << StandIn_PrintText();
    EXPECT_EQ(BotRandomStringsLoad("broken/rnd_limit.c"), 1) << StandIn_PrintText();
    EXPECT_EQ(strlen(BotRandomString("r")), 255u);
}

TEST_F(ChatTest, ConsoleMessageQueue) {
    int cs = bl->BotChatStateAlloc();
    ASSERT_EQ(cs, 1);
    ConsoleMessage record;
    // Next returns the handle of the oldest message and copies it to the record without removing
    // it; 0 means that the queue is empty, so no message may have handle 0.
    EXPECT_EQ(bl->BotConsoleMessageNext(cs, &record), 0);   // empty
    bl->BotConsoleMessageQueue(cs, 3, "first");
    bl->BotConsoleMessageQueue(cs, 4, std::string(300, 'x').c_str());
    bl->BotConsoleMessageQueue(cs, 5, "third");
    EXPECT_EQ(bl->BotConsoleMessageCount(cs), 3);
    ASSERT_EQ(bl->BotConsoleMessageNext(cs, &record), 1);
    EXPECT_EQ(record.type, 3);
    EXPECT_STREQ(record.message, "first");
    // The second message goes while the first and third remain, so the links around it have to be
    // joined. With the head removed as well, Next must reach handle 3.
    bl->BotConsoleMessageRemove(cs, 2);   // from the middle
    bl->BotConsoleMessageRemove(cs, 1);
    ASSERT_EQ(bl->BotConsoleMessageNext(cs, &record), 3);
    EXPECT_STREQ(record.message, "third");
    bl->BotConsoleMessageRemove(cs, 3);
    EXPECT_EQ(bl->BotConsoleMessageCount(cs), 0);
    // the long text was cut to 255 characters
    bl->BotConsoleMessageQueue(cs, 4, std::string(300, 'x').c_str());
    ASSERT_EQ(bl->BotConsoleMessageNext(cs, &record), 4);
    EXPECT_EQ(strlen(record.message), 255u);
    bl->BotConsoleMessageRemove(cs, 4);
    // handles run to 8192 and start again at 1
    for (int i = 5; i <= 8192; i++) {
        bl->BotConsoleMessageQueue(cs, 0, "m");
        ASSERT_EQ(bl->BotConsoleMessageNext(cs, &record), i);
        bl->BotConsoleMessageRemove(cs, i);
    }
    // The message after handle 8192 must get 1 and not 0, which would read as an empty queue. It
    // is left in the queue for BotChatStateFree to give back.
    bl->BotConsoleMessageQueue(cs, 0, "m");
    EXPECT_EQ(bl->BotConsoleMessageNext(cs, &record), 1);
    // a freed state gives its messages back to the heap
    bl->BotChatStateFree(cs);
    StandIn_ClearPrints();
    EXPECT_EQ(bl->BotConsoleMessageCount(cs), 0);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "invalid chat state 1\n"));
    // Valid handles are 1 to 64, so these are the nearest values on either side.
    for (int handle : {0, 65}) {
        StandIn_ClearPrints();
        bl->BotConsoleMessageQueue(handle, 0, "m");
        EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL,
                                    "chat state handle " + std::to_string(handle) + " out of range\n"));
    }
}

TEST_F(ChatTest, ConsoleHeapRunsOut) {
    // The library is stopped first, so that the new max_messages is in place when BotLibInitialize
    // runs.
    bl->BotLibTerminate();
    bl->BotLibSetVariable("max_messages", "2");
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    int a = bl->BotChatStateAlloc(), b = bl->BotChatStateAlloc();
    bl->BotConsoleMessageQueue(a, 0, "1");
    bl->BotConsoleMessageQueue(b, 0, "2");
    StandIn_ClearPrints();
    // The states share one heap: a and b hold one message each, which uses up both entries, so a
    // third is refused and the count of a stays at 1.
    bl->BotConsoleMessageQueue(a, 0, "3");
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "empty console message heap\n"));
    EXPECT_EQ(bl->BotConsoleMessageCount(a), 1);
    // Freeing b returns its entry to the shared heap, and a can then queue the message that was
    // refused before.
    bl->BotChatStateFree(b);
    StandIn_ClearPrints();
    bl->BotConsoleMessageQueue(a, 0, "3");
    EXPECT_TRUE(standIn.prints.empty());
    EXPECT_EQ(bl->BotConsoleMessageCount(a), 2);
}

TEST_F(ChatTest, StateNameGenderAndMessage) {
    // All 64 handles are handed out in order; the next request gets 0.
    for (int i = 1; i <= 64; i++)
        ASSERT_EQ(bl->BotChatStateAlloc(), i);
    EXPECT_EQ(bl->BotChatStateAlloc(), 0);
    ChatState *cs = BotChatStateFromHandle(3);
    bl->BotChatSetName(3, std::string(40, 'n').c_str(), 7);
    EXPECT_EQ(strlen(cs->name), 31u);
    EXPECT_EQ(cs->client, 7);
    // Only 1 and 2 are stored as given. Any other value, negative ones included, becomes 0.
    for (int gender : {1, 2, 0, 5, -1}) {
        bl->BotChatSetGender(3, gender);
        EXPECT_EQ(cs->gender, gender == 1 || gender == 2 ? gender : 0);
    }
    // The length of 10 counts both tildes. BotChatGetMessage takes them out before it cuts: "hi
    // there" in a 6-byte buffer gives "hi th", where cutting first would have left "hi t".
    strcpy(cs->chatMessage, "hi~ there~");
    EXPECT_EQ(bl->BotChatLength(3), 10);
    char buffer[6] = "junk";
    bl->BotChatGetMessage(3, buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "hi th");
    // Fetching the message also empties it, even though the buffer was too small for all of it.
    EXPECT_EQ(bl->BotChatLength(3), 0);
}

}   // namespace
