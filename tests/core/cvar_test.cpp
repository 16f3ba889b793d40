// Console variables: refusals, latching, validation, competition values, modules.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "core/game_records.h"
#include "engine_fixture.h"

namespace {

// Checks how console variables react to the different sources that may change them: the user,
// engine code, restricted callers and modules. UserSet and Execute run one change or command and
// return the text it printed, so a refusal can be compared by its message and the value read back
// separately. Cvar_Get creates or registers a variable with flags, and those flags decide which
// later sets are refused, delayed or corrected. Modules work on a VmCvar, a copy that is filled on
// registration and refreshed by Cvar_Update. Each test calls StartEngine first, and variables made
// by a test carry the prefix t_.
std::string UserSet(const char *name, const char *value) {
    PrintCapture capture;
    Cvar_UserSet(name, value);
    return capture.text();
}

std::string Execute(const char *text) {
    PrintCapture capture;
    Cmd_ExecuteString(text);
    return capture.text();
}

}  // namespace

TEST(Cvars, CompetitionValuesAreForcedEverywhere) {
    StartEngine();
    struct Case {
        // The value tried and the value that must stand instead: pmove_msec is offered 10 and
        // stays 8.
        const char *name, *attempt, *fixed;
    } cases[] = {
        {"pmove_fixed", "0", "1"},   {"pmove_msec", "10", "8"},   {"handicap", "50", "100"},
        {"kx_mp_interferenceoff", "0", "3"}, {"g_killWallbug", "0", "1"}, {"vm_cgame", "0", "2"},
        {"sv_maxclients", "16", "1"},
    };
    for (const Case &c : cases) {
        // The attempted value is passed as the default here, so even registration must not let it
        // in.
        ConsoleVariable *cv = Cvar_Get(c.name, c.attempt, 0);
        EXPECT_STREQ(cv->string, c.fixed) << c.name;
        UserSet(c.name, c.attempt);
        EXPECT_STREQ(cv->string, c.fixed) << c.name;
        // Forced sets, restricted sets, a reset and the set command are run one after the other
        // and checked once: if one of them let the value through, a later one could hide it only
        // by restoring the fixed value.
        Cvar_Set(c.name, c.attempt);
        Cvar_SetRestricted(c.name, c.attempt);
        Cvar_Reset(c.name);
        Execute(Com_TempFormat("set %s %s", c.name, c.attempt));
        EXPECT_STREQ(cv->string, c.fixed) << c.name;
        EXPECT_EQ(cv->integer, atoi(c.fixed));
    }
    // The lookup ignores case, so capitals do not get round the fixed value.
    EXPECT_STREQ(Cvar_SetChecked("HANDICAP", "5", 1)->string, "100");

    // A module registering with its own default and flags cannot lift the value either.
    VmCvar vm{};
    Cvar_RegisterForVM(&vm, "pmove_msec", "25", CVAR_ARCHIVE);
    EXPECT_STREQ(vm.string, "8");
}

TEST(Cvars, FrameRateIsReadOnlyAndProtected) {
    StartEngine();
    EXPECT_EQ(UserSet("com_maxfps", "60"), "com_maxfps is read only.\n");
    {
        // The braces end the capture, and with it the print redirect, before the test goes on.
        PrintCapture capture;
        Cvar_SetRestricted("com_maxfps", "60");
        EXPECT_NE(capture.text().find("Restricted source tried to set \"com_maxfps\" to \"60\""), std::string::npos);
    }
    EXPECT_EQ(Cvar_IntegerValue("com_maxfps"), 125);
    Cvar_Set("com_maxfps", "100");   // code may still force it
    EXPECT_EQ(Cvar_IntegerValue("com_maxfps"), 100);
    // Puts back the value the checks above expect, since the variable outlives this test.
    Cvar_Set("com_maxfps", "125");
}

TEST(Cvars, RefusalsInOrder) {
    StartEngine();
    // Three flags with three different messages. Cvar_Set gets past the write protection that
    // stops the user, as t_init shows at the end.
    Cvar_Get("t_init", "1", CVAR_INIT);
    Cvar_Get("t_cheat", "1", CVAR_CHEAT);
    Cvar_Get("t_dev", "1", CVAR_DEVELOPER);
    EXPECT_EQ(UserSet("t_init", "2"), "t_init is write protected.\n");
    // The cheat flag refuses the user only while sv_cheats is 0; the same set goes through once it
    // is 1.
    Cvar_Set("sv_cheats", "0");
    EXPECT_EQ(UserSet("t_cheat", "2"), "t_cheat is cheat protected.\n");
    Cvar_Set("sv_cheats", "1");
    EXPECT_EQ(UserSet("t_cheat", "2"), "");
    EXPECT_STREQ(Cvar_StringValue("t_cheat"), "2");
    EXPECT_EQ(UserSet("t_dev", "2"), "t_dev can be set only in developer mode.\n");
    Cvar_Set("t_init", "3");
    EXPECT_STREQ(Cvar_StringValue("t_init"), "3");
    // Changing a variable adds its flags to this global mask, which tells other code what kind of
    // variable changed.
    EXPECT_TRUE(Cvar_ModifiedFlags & CVAR_INIT);
}

TEST(Cvars, LatchedValuesWaitForRegistration) {
    StartEngine();
    ConsoleVariable *cv = Cvar_Get("t_latch", "1", CVAR_LATCH);
    // Remembered because storing a latched value already counts as a modification, although the
    // current string stays "1". Setting the same latched value again is silent and does not count,
    // so two sets raise it by one.
    int count = cv->modificationCount;
    EXPECT_EQ(UserSet("t_latch", "2"), "t_latch will be changed upon restarting.\n");
    EXPECT_EQ(UserSet("t_latch", "2"), "");
    EXPECT_STREQ(cv->string, "1");
    ASSERT_NE(cv->latchedString, nullptr);
    EXPECT_EQ(cv->modificationCount, count + 1);
    EXPECT_EQ(UserSet("t_latch", "1"), "");   // back to the current value: change cancelled
    EXPECT_EQ(cv->latchedString, nullptr);

    UserSet("t_latch", "3");
    EXPECT_NE(Execute("print t_latch").find("latched: \"3\""), std::string::npos);
    // Registering the variable again is what applies the change: the latched "3" becomes the
    // current string and the latch is cleared.
    Cvar_Get("t_latch", "1", CVAR_LATCH);
    EXPECT_STREQ(cv->string, "3");
    EXPECT_EQ(cv->latchedString, nullptr);
}

TEST(Cvars, ValidationWarnsAndCorrects) {
    StartEngine();
    ConsoleVariable *cv = Cvar_Get("t_int", "2", 0);
    // The range is 0 to 4, whole numbers only, and the default "2" lies inside it.
    Cvar_SetValidation(cv, "0", "4", CV_INTEGER);
    // A value out of range goes to the nearer bound: 7.5 becomes 4 and -3 becomes 0. Inside the
    // range a fraction is cut, not rounded, so 1.9 gives 1. Text that is no number falls back to
    // the default, 2.
    struct Case {
        const char *value, *result, *message;
    } cases[] = {
        {"7.5", "4", "WARNING: cvar 't_int' must be integral and is out of range (max '4'), setting to '4'\n"},
        {"abc", "2", "WARNING: cvar 't_int' must be numeric, setting to '2'\n"},
        {"-3", "0", "WARNING: cvar 't_int' is out of range (min '0'), setting to '0'\n"},
        {"1.9", "1", "WARNING: cvar 't_int' must be integral, setting to '1'\n"},
        {"3", "3", ""},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(UserSet("t_int", c.value), c.message) << c.value;
        EXPECT_STREQ(cv->string, c.result) << c.value;
    }

    ConsoleVariable *f = Cvar_Get("t_float", "0.5", 0);
    // As a float the fraction survives: 0.25 is kept, and 1.5 is lowered to the maximum.
    Cvar_SetValidation(f, "0", "1", CV_FLOAT);
    UserSet("t_float", "1.5");
    EXPECT_STREQ(f->string, "1");
    UserSet("t_float", "0.25");
    EXPECT_FLOAT_EQ(f->value, 0.25f);

    ConsoleVariable *b = Cvar_Get("t_bool", "7", 0);
    // A boolean is stored as an integer check from 0 to 1, so no bounds are passed and the type
    // reads back as CV_INTEGER. The 7 is above the maximum and becomes 1.
    Cvar_SetValidation(b, nullptr, nullptr, CV_BOOLEAN);
    EXPECT_STREQ(b->string, "1");   // the current value is checked at once
    EXPECT_EQ(b->validation, CV_INTEGER);

    ConsoleVariable *p = Cvar_Get("t_path", "mod", 0);
    Cvar_SetValidation(p, nullptr, nullptr, CV_FSPATH);
    // The value has to be a single folder name: separators of either kind and the two dot names
    // are refused.
    for (const char *bad : {"..", ".", "a/b", "a\\b"}) {
        EXPECT_EQ(UserSet("t_path", bad), "WARNING: cvar 't_path' contains invalid patterns\n") << bad;
        EXPECT_STREQ(p->string, "mod");
    }
    UserSet("t_path", "other");
    EXPECT_STREQ(p->string, "other");

    PrintCapture capture;
    Cvar_SetValidation(cv, nullptr, nullptr, (CvarValidation)9);
    EXPECT_EQ(capture.text(), "^3Invalid validation type 9 for t_int\n");
}

TEST(Cvars, UserCreatedThenRegisteredByCode) {
    StartEngine();
    Execute("set t_user1 mine");
    Execute("set t_user2 mine");
    EXPECT_TRUE(Cvar_GetFlags("t_user1") & CVAR_USER_CREATED);
    // Registering a read-only variable throws away what the user had set, since code must own its
    // value.
    ConsoleVariable *rom = Cvar_Get("t_user1", "code", CVAR_ROM);
    EXPECT_STREQ(rom->string, "code");
    // Without that flag the user's value survives; code supplies only the default, and the
    // user-created mark goes away.
    ConsoleVariable *plain = Cvar_Get("t_user2", "code", 0);
    EXPECT_STREQ(plain->string, "mine");
    EXPECT_STREQ(plain->resetString, "code");
    EXPECT_FALSE(plain->flags & CVAR_USER_CREATED);
}

TEST(Cvars, Commands) {
    StartEngine();
    EXPECT_EQ(Execute("set"), "usage: set <variable> <value>\n");
    EXPECT_EQ(Execute("print t_none"), "Cvar t_none does not exist.\n");
    // The words after the name are joined with blanks into one value, without quotes. The letter
    // at the end of seta, sets and setu picks the flag to add.
    Execute("seta t_arch a b");
    EXPECT_STREQ(Cvar_StringValue("t_arch"), "a b");
    EXPECT_TRUE(Cvar_GetFlags("t_arch") & CVAR_ARCHIVE);
    Execute("sets t_sinfo 1");
    EXPECT_TRUE(Cvar_GetFlags("t_sinfo") & CVAR_SERVERINFO);
    Execute("setu t_uinfo 1");
    EXPECT_TRUE(Cvar_GetFlags("t_uinfo") & CVAR_USERINFO);
    EXPECT_EQ(Execute("print t_arch"), "\"t_arch\" is:\"a b^7\" default:\"a b^7\"\n");

    // A variable that does not exist yet counts as 0, so the first toggle creates it with 1.
    Execute("toggle t_toggle");
    EXPECT_STREQ(Cvar_StringValue("t_toggle"), "1");
    Execute("toggle t_toggle");
    EXPECT_STREQ(Cvar_StringValue("t_toggle"), "0");
    EXPECT_EQ(Execute("toggle t_toggle x"), "toggle: nothing to toggle to\n");
    // With a list, toggle looks for the current value and moves to the one after it. The current
    // "0" matches nothing, so the first entry is taken; then a leads to b and b to c.
    Execute("toggle t_toggle a b c");
    EXPECT_STREQ(Cvar_StringValue("t_toggle"), "a");
    Execute("toggle t_toggle a b c");
    EXPECT_STREQ(Cvar_StringValue("t_toggle"), "b");
    Execute("toggle t_toggle a b c");
    Execute("toggle t_toggle a b c");
    EXPECT_STREQ(Cvar_StringValue("t_toggle"), "a");   // the last value is never compared

    EXPECT_EQ(Execute("unset developer"), "Error: unset: Variable developer is not user created.\n");
    Execute("unset t_toggle");
    EXPECT_EQ(Cvar_Find("t_toggle"), nullptr);
    Execute("set t_afterUnset 1");   // the freed record is taken again
    EXPECT_STREQ(Cvar_StringValue("t_afterUnset"), "1");

    Cvar_Set("t_reset", "x");
    Cvar_Get("t_reset", "def", 0);
    Execute("reset t_reset");
    EXPECT_STREQ(Cvar_StringValue("t_reset"), "x");   // created by a forced set: its first value is its default

    std::string list = Execute("cvarlist t_arch");
    EXPECT_NE(list.find("     A  ? t_arch \"a b\"\n"), std::string::npos);
    // The totals follow an empty line, so the text is cut there before the number is read.
    std::string total = list.substr(list.find("\n\n") + 2);
    EXPECT_NE(total.find(" total cvars\n"), std::string::npos);
    EXPECT_GT(atoi(total.c_str()), 30);   // every cvar counts, not only the listed one

    EXPECT_NE(Execute("cvar_modified t_arch").find(" total modified cvars\n"), std::string::npos);
}

TEST(Cvars, Varfunc) {
    StartEngine();
    Cvar_Set("t_vf", "10");
    Execute("varfunc add t_vf 5");
    EXPECT_STREQ(Cvar_StringValue("t_vf"), "15");
    // 15 / 2 is 7.5, below the lower cap of 8.
    Execute("varfunc div t_vf 2 8");
    EXPECT_STREQ(Cvar_StringValue("t_vf"), "8");   // 7.5 raised to the lower cap
    // "-" leaves out the lower cap; 8 * 3 is 24, cut to the upper cap of 20.
    Execute("varfunc mul t_vf 3 - 20");
    EXPECT_STREQ(Cvar_StringValue("t_vf"), "20");
    // Division by zero leaves the value as it was.
    Execute("varfunc div t_vf 0");
    EXPECT_STREQ(Cvar_StringValue("t_vf"), "20");
    // The lowest int divided by -1 would be 2147483648, one more than an int holds. No value is
    // compared afterwards; the test just has to get past both commands.
    Cvar_Set("t_vf", "-2147483648");
    Execute("varfunc div t_vf -1");   // does not fit an int: no trap
    Execute("varfunc mod t_vf -1");
    EXPECT_EQ(Execute("varfunc pow t_vf 2"), "varfunc: unknown function pow\n");
    EXPECT_EQ(Execute("varfunc add t_nothere 1"), "Cvar 't_nothere' does not exist.\n");
    EXPECT_EQ(Execute("varfunc add version 1"), "Cvar 'version' is write-protected.\n");
}

TEST(Cvars, ModuleViews) {
    StartEngine();
    // A module registering a protected variable gets a handle and the present value, "p", not its
    // own default. For a private one the view is not written at all, which the preset string and
    // handle 77 reveal.
    Cvar_Get("t_prot", "p", CVAR_PROTECTED);
    Cvar_Get("t_priv", "s", CVAR_PRIVATE);
    VmCvar prot{};
    Cvar_RegisterForVM(&prot, "t_prot", "other", 0);
    EXPECT_STREQ(prot.string, "p");
    EXPECT_GE(prot.handle, 0);
    VmCvar priv{};
    memcpy(priv.string, "untouched", 10);
    priv.handle = 77;
    Cvar_RegisterForVM(&priv, "t_priv", "other", 0);
    EXPECT_STREQ(priv.string, "untouched");
    EXPECT_EQ(priv.handle, 77);

    VmCvar flags{};
    // The read-only and protected flags a module asks for are dropped, and the variable is marked
    // as created by a module.
    Cvar_RegisterForVM(&flags, "t_vmflags", "1", CVAR_ROM | CVAR_ARCHIVE | CVAR_PROTECTED);
    uint32_t got = Cvar_GetFlags("t_vmflags");
    EXPECT_FALSE(got & CVAR_ROM);
    EXPECT_FALSE(got & CVAR_PROTECTED);
    EXPECT_TRUE(got & CVAR_VM_CREATED);

    // The view's string has room for 255 characters and a terminator, so an update cuts the 300
    // and prints a warning, while the variable keeps its full value.
    std::string longValue(300, 'v');
    Cvar_Set("t_vmflags", longValue.c_str());
    PrintCapture capture;
    Cvar_Update(&flags);
    EXPECT_EQ(strlen(flags.string), 255u);
    EXPECT_NE(capture.text().find("exceeds MAX_CVAR_VALUE_STRING - truncate"), std::string::npos);

    VmCvar bad{};
    // Valid handles run from 0 to MAX_CVARS - 1; the value just outside either end raises a drop
    // error. So does a negative group.
    bad.handle = -1;
    EXPECT_TRUE(RaisesDrop([&] { Cvar_Update(&bad); }));
    bad.handle = MAX_CVARS;
    EXPECT_TRUE(RaisesDrop([&] { Cvar_Update(&bad); }));
    EXPECT_TRUE(RaisesDrop([&] { Cvar_SetGroup(Cvar_Find("t_prot"), -1); }));
}

TEST(Cvars, InfoStringsByOrigin) {
    StartEngine();
    // One variable from code, one from the user and one from a module, created in an order that
    // differs from the expected one: code first, then module, then user.
    Cvar_Get("t_zcode", "1", CVAR_USERINFO);
    Execute("setu t_auser 2");
    VmCvar vm{};
    Cvar_RegisterForVM(&vm, "t_mvm", "3", CVAR_USERINFO);
    // A semicolon is not allowed in an info string, so this pair is left out and reported through
    // truncated, though the string is not full.
    Cvar_Get("t_bad", "x;y", CVAR_USERINFO);
    int truncated = 0;
    const char *info = Cvar_InfoString(CVAR_USERINFO, &truncated);
    std::string s = info;
    size_t code = s.find("\\t_zcode\\1"), module = s.find("\\t_mvm\\3"), user = s.find("\\t_auser\\2");
    ASSERT_NE(code, std::string::npos);
    ASSERT_NE(module, std::string::npos);
    ASSERT_NE(user, std::string::npos);
    EXPECT_LT(code, module);
    EXPECT_LT(module, user);
    EXPECT_EQ(truncated, 1);   // the value with ';' could not be added
    // Removes the semicolon, so that info strings built later are not reported as truncated
    // because of it.
    Cvar_Set("t_bad", "ok");
}

// Names come from configuration files, servers and modules: each bound at the
// limit and one past it.
TEST(Cvars, NamesAtTheirLimits) {
    StartEngine();
    // 1022 characters is the longest name accepted.
    const std::string longest(1022, 'n'), tooLong(1023, 'n');
    struct Row {
        const char *id;
        std::string name;
        bool        valid;
    } rows[] = {
        {"1022 characters", longest, true},   {"1023 characters", tooLong, false},
        {"lowest character", "a!", true},     {"one below it", "a ", false},
        {"highest character", "a}", true},    {"one above it", "a~", false},
        {"double quote", "a\"", false},       {"percent", "a%", false},
        {"semicolon", "a;", false},           {"backslash", "a\\", false},
        {"byte 128", "a\x80", false},          {"empty", "", true},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Cvar_ValidName(r.name.c_str()), r.valid ? 1 : 0) << r.id;

    PrintCapture capture;
    // A refused name does not give null: the variable is created under the name BADNAME, so a
    // caller that uses the result still has a record to work with.
    ConsoleVariable *cv = Cvar_Get(tooLong.c_str(), "1", 0);
    EXPECT_STREQ(cv->name, "BADNAME");
    EXPECT_EQ(capture.text(), "invalid cvar name string: " + tooLong + "\n");
    EXPECT_STREQ(Cvar_Get(longest.c_str(), "2", 0)->name, longest.c_str());
}
