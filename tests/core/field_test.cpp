// Tab completion of command lines.
#include "core/field.h"
#include "core/keys.h"
#include "engine_fixture.h"

#include <gtest/gtest.h>

#include <string>

static void Nothing(void) {}

class Completion : public testing::Test {
  protected:
    void SetUp() override {
        StartEngine();
        static bool registered;
        if (!registered) {
            registered = true;
            Cmd_AddCommand("zzfooa", Nothing);
            Cmd_AddCommand("zzfoob", Nothing);
            Cmd_AddCommand("+zzattack", Nothing);
            Cvar_Get("zzfooc", "v", 0);
            Cvar_Get("zzsemi", "a;b", 0);
        }
        Cmd_ExecuteString("unbindall");
    }
    // Returns the completed line; *printed gets what Tab listed.
    static std::string Tab(const char *line, std::string *printed = nullptr) {
        EditField field = TabField(line, printed);
        EXPECT_EQ(field.cursor, (int)strlen(field.buffer)) << line;
        EXPECT_EQ(field.widthInChars, 40);
        return field.buffer;
    }
};

TEST_F(Completion, Names) {
    EXPECT_EQ(Tab("cvarl"), "\\cvarlist ");
    EXPECT_EQ(Tab("/cvarl"), "\\cvarlist ");
    EXPECT_EQ(Tab("\\CVARL"), "\\cvarlist ");
    EXPECT_EQ(Tab("nothing_matches_this"), "\\nothing_matches_this");
    std::string printed;
    EXPECT_EQ(Tab("zzfo", &printed), "\\zzfoo");
    EXPECT_EQ(printed, "]\\zzfoo\n    zzfoob\n    zzfooa\n    zzfooc = \"v\"\n");
    EXPECT_EQ(Tab("echo a; cvarl"), "\\echo a; cvarlist ");
}

TEST_F(Completion, Arguments) {
    // a second Tab after a name completed to one cvar adds the cvar's value
    EXPECT_EQ(Tab("zzfooc"), "\\zzfooc ");
    EXPECT_EQ(Tab("\\zzfooc "), "\\zzfooc v ");
    EXPECT_EQ(Tab("zzsem"), "\\zzsemi ");
    EXPECT_EQ(Tab("\\zzsemi \""), "\\zzsemi \"a;b\" ");  // replacing a quote already typed
    EXPECT_EQ(Tab("zzfo"), "\\zzfoo");
    EXPECT_EQ(Tab("\\zzfooc "), "\\zzfooc ");  // the previous Tab had several matches
    EXPECT_EQ(Tab("set zzfooc"), "\\set zzfooc ");
    EXPECT_EQ(Tab("set zzfoo"), "\\set zzfooc ");  // cvar names only: the commands do not count
    Key_SetBinding('x', "+zzattack");
    EXPECT_EQ(Tab("bind x "), "\\bind x +zzattack ");
    Key_SetBinding('x', "echo a; echo b");
    EXPECT_EQ(Tab("bind x "), "\\bind x \"echo a; echo b\" ");
    EXPECT_EQ(Tab("bind y "), "\\bind y ");  // unbound: nothing to add
    EXPECT_EQ(Tab("bind x +zzat"), "\\bind x +zzattack ");
    EXPECT_EQ(Tab("bind mwheelu"), "\\bind MWHEELUP ");
    std::string printed;
    EXPECT_EQ(Tab("unbind mous", &printed), "\\unbind MOUSE");
    EXPECT_EQ(printed, "]\\unbind MOUSE\n    MOUSE1\n    MOUSE2\n    MOUSE3\n    MOUSE4\n    MOUSE5\n");
}

TEST_F(Completion, FullBufferIsLeftAlone) {
    std::string line(511, 'c');
    EXPECT_EQ(Tab(line.c_str()), line);
}
