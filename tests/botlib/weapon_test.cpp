// Weapons: the configuration of the fixture tree and its broken variants, the
// weapon states' weights and the choice of the best fight weapon.
#include <gtest/gtest.h>

#include <string.h>

#include "bl_standin.h"
#include "botlib/ai/ai_weapons.h"
#include "core/engine_fixture.h"

namespace {

// Each test drives the weapon code through the exported table, with library variables choosing the
// configuration file and its limits before BotLibInitialize loads it. Weapon states are then
// allocated as numbered handles, given weights and asked for the best weapon. Errors are checked
// by return code and by printed text, so prints are cleared before each case. After every test the
// library is shut down and its live blocks must be back at the count taken in SetUp.
class WeaponTest : public ::testing::Test {
  protected:
    BotLibExportTable *bl = nullptr;
    int blocks = 0;
    void SetUp() override {
        StartEngine();
        StandIn_Reset();
        bl = StandIn_Bind();
        ASSERT_NE(bl, nullptr);
        // Counted after the bind, so only blocks taken by the test itself can show up as a
        // difference.
        blocks = standIn.liveBlocks;
    }
    void TearDown() override {
        // TearDown also runs when the assertion in SetUp failed, and then there is no table to
        // call.
        if (bl)
            bl->BotLibTerminate();
        BotWeaponShutdown();
        BotLibVarDeAllocAll();
        // Compared only after all three shutdown calls, since the states, the weapon configuration
        // and the variables each may hold blocks.
        EXPECT_EQ(standIn.liveBlocks, blocks);
        StandIn_ClearHunk();
    }
};

TEST_F(WeaponTest, FixtureConfigurationLoads) {
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_MESSAGE, "loaded weapons.c\n"));
    int ws = bl->BotWeaponStateAlloc();
    ASSERT_EQ(ws, 1);
    WeaponInfo info;
    // The pattern tells a cleared byte from one that was never written.
    memset(&info, 0x55, sizeof(info));
    bl->BotWeaponInfo(ws, 1, &info);
    EXPECT_EQ(info.valid, 1);
    EXPECT_EQ(info.number, 1);
    EXPECT_STREQ(info.name, "Spiker");
    EXPECT_STREQ(info.projectile, "spike");
    EXPECT_EQ(info.speed, 1000.0f);
    EXPECT_EQ(info.offset[2], -8.0f);
    EXPECT_STREQ(info.proj.name, "spike");   // the projectile record was copied in
    EXPECT_EQ(info.proj.damage, 20);
    EXPECT_EQ(info.proj.gravity, 0.5f);
    EXPECT_EQ(info.model[0], 0);             // the rest of the record is cleared
    bl->BotWeaponInfo(ws, 2, &info);
    EXPECT_STREQ(info.proj.name, "rocket");
    EXPECT_EQ(info.proj.radius, 120.0f);
    bl->BotWeaponInfo(ws, 5, &info);         // not defined: a cleared record
    EXPECT_EQ(info.valid, 0);

    // weapon numbers: 1 and max - 1 are answered, 0 and max are refused untouched
    for (int weapon : {0, 32, -1}) {
        // The default maximum is 32, so valid numbers run from 1 to 31.
        SCOPED_TRACE(weapon);
        StandIn_ClearPrints();
        memset(&info, 0x55, sizeof(info));
        bl->BotWeaponInfo(ws, weapon, &info);
        EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "weapon number out of range\n"));
        // Four bytes of the 0x55 fill: a refused call must not write to the caller's record.
        EXPECT_EQ(info.valid, 0x55555555);
    }
    StandIn_ClearPrints();
    // 31 is in range but has no weapon, which is no error: nothing is printed and the record comes
    // back cleared.
    bl->BotWeaponInfo(ws, 31, &info);
    EXPECT_TRUE(standIn.prints.empty());
    EXPECT_EQ(info.valid, 0);
}

// Each row points the library at another file and initialises again, with no terminate after the
// failure before it. A failed load must therefore leave nothing behind that upsets the next one.
TEST_F(WeaponTest, BrokenConfigurations) {
    struct {
        const char *file;
        const char *text;
    } rows[] = {
        {"broken/weapons_undefined.c", "weapon Gun uses undefined projectile in broken/weapons_undefined.c\n"},
        {"broken/weapons_range.c", "weapon info number 32 out of range in broken/weapons_range.c\n"},
        {"broken/weapons_many.c", "more than 32 projectiles defined in broken/weapons_many.c\n"},
        {"broken/weapons_noname.c", "weapon 2 has no name in broken/weapons_noname.c\n"},
        {"broken/weapons_noprojectile.c", "weapon Gun has no projectile in broken/weapons_noprojectile.c\n"},
        {"broken/weapons_unknown.c", "unknown definition armorinfo in broken/weapons_unknown.c\n"},
        {"broken/absent.c", "counldn't load broken/absent.c\n"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file);
        StandIn_ClearPrints();
        bl->BotLibSetVariable("weaponconfig", row.file);
        EXPECT_EQ(bl->BotLibInitialize(), BOTLIB_ERR_WEAPON_CONFIG);
        EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, row.text)) << StandIn_PrintText();
        EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "couldn't load the weapon config\n"));
        EXPECT_EQ(BotWeaponConfig(), nullptr);
    }
}

// The variables are set before each BotLibInitialize, and a terminate separates the rounds so that
// the new file and limit are loaded afresh.
TEST_F(WeaponTest, LimitsAndReplacement) {
    // 32 projectiles at the default maximum load; a weapon at number max - 1 loads
    bl->BotLibSetVariable("weaponconfig", "broken/weapons_max.c");
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK) << StandIn_PrintText();
    EXPECT_EQ(BotWeaponConfig()->projectileCount, 32);
    EXPECT_STREQ(BotWeaponConfig()->weaponInfo[1].proj.name, "p31");
    bl->BotLibTerminate();

    bl->BotLibSetVariable("weaponconfig", "broken/weapons_twice.c");
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    // The file defines weapon 3 twice, and the later definition replaces the earlier one.
    EXPECT_STREQ(BotWeaponConfig()->weaponInfo[3].name, "Second");
    EXPECT_EQ(BotWeaponConfig()->weaponInfo[3].speed, 200.0f);
    bl->BotLibTerminate();

    // a raised maximum lets number 32 in
    bl->BotLibSetVariable("weaponconfig", "broken/weapons_range.c");
    // The same file fails under the default limit in BrokenConfigurations. With 33 the numbers 1
    // to 32 are valid.
    bl->BotLibSetVariable("max_weaponinfo", "33");
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    EXPECT_STREQ(BotWeaponConfig()->weaponInfo[32].name, "Past");
    bl->BotLibTerminate();
    // a count whose table would not fit an allocation falls back to 32
    bl->BotLibSetVariable("weaponconfig", "weapons.c");
    bl->BotLibSetVariable("max_weaponinfo", "99999999");
    StandIn_ClearPrints();
    // The oversized count is reported as an error, but initialising still succeeds.
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_ERROR, "max_weaponinfo = "));
    EXPECT_EQ(BotWeaponConfig()->weaponCount, 32);
}

// The choice is the weapon with the highest rating, and 0 stands for none, either because no
// weights are loaded or because every rating is 0.
TEST_F(WeaponTest, BestFightWeaponFromInventory) {
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    int ws = bl->BotWeaponStateAlloc();
    int inventory[256] = {};
    EXPECT_EQ(bl->BotWeaponChooseBestFight(ws, inventory), 0);   // no weights yet
    ASSERT_EQ(bl->BotWeaponLoadWeights(ws, "bots/fight_w.c"), BOTLIB_OK);
    struct {
        int nails, launcher, rockets, best;
    } rows[] = {
        {0, 0, 0, 0},     // every rating 0
        {5, 0, 0, 1},     // only the spiker rates (40)
        {5, 1, 0, 1},     // launcher without ammo rates 0
        {5, 1, 1, 2},     // launcher 80 beats spiker 40
        {0, 1, 20, 2},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.best);
        // Slot 5 holds nails, 4 the launcher and 3 rockets. With 5, 1 and 1 the launcher rates 80
        // against the spiker's 40, so weapon 2 wins.
        inventory[5] = row.nails;
        inventory[4] = row.launcher;
        inventory[3] = row.rockets;
        EXPECT_EQ(bl->BotWeaponChooseBestFight(ws, inventory), row.best);
    }
    // failed weights leave the state without any
    StandIn_ClearPrints();
    // The inventory still holds the last row, which chose weapon 2, so the 0 that follows shows
    // that the old weights are gone.
    EXPECT_EQ(bl->BotWeaponLoadWeights(ws, "bots/absent_w.c"), BOTLIB_ERR_WEAPON_WEIGHTS);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "couldn't load weapon config bots/absent_w.c\n"));
    EXPECT_EQ(bl->BotWeaponChooseBestFight(ws, inventory), 0);
    bl->BotWeaponStateFree(ws);
}

TEST_F(WeaponTest, StateHandles) {
    ASSERT_EQ(bl->BotLibInitialize(), BOTLIB_OK);
    // Handles start at 1 and there are 64 of them, which leaves 0 free to mean that no state could
    // be allocated.
    for (int i = 1; i <= 64; i++)
        ASSERT_EQ(bl->BotWeaponStateAlloc(), i);
    EXPECT_EQ(bl->BotWeaponStateAlloc(), 0);
    bl->BotWeaponStateFree(7);
    EXPECT_EQ(bl->BotWeaponStateAlloc(), 7);   // the lowest empty handle
    struct {
        int handle;
        const char *text;
    } rows[] = {
        {0, "weapon state handle 0 out of range\n"},
        {65, "weapon state handle 65 out of range\n"},
        {-3, "weapon state handle -3 out of range\n"},
    };
    for (const auto &row : rows) {
        StandIn_ClearPrints();
        bl->BotWeaponStateFree(row.handle);
        EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, row.text)) << StandIn_PrintText();
        StandIn_ClearPrints();
        // Loading weights checks the handle before anything else matters: the file exists, and the
        // call still fails with the same handle message.
        EXPECT_EQ(bl->BotWeaponLoadWeights(row.handle, "bots/default_w.c"), BOTLIB_ERR_WEAPON_WEIGHTS);
        EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, row.text));
    }
    bl->BotWeaponStateFree(64);
    StandIn_ClearPrints();
    // The second free hits a handle that is in range but empty, which has a message of its own.
    bl->BotWeaponStateFree(64);
    EXPECT_TRUE(StandIn_Printed(BOTLIB_PRINT_FATAL, "invalid weapon state 64\n"));
    // An empty handle is answered with 0 even though the inventory is null.
    EXPECT_EQ(bl->BotWeaponChooseBestFight(64, nullptr), 0);
    ASSERT_EQ(bl->BotWeaponLoadWeights(1, "bots/default_w.c"), BOTLIB_OK);
    // shutdown frees every state with its weights (the fixture checks the blocks)
}

}   // namespace
