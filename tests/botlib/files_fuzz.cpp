// Fuzz entry for the bot library's data files, all pack content: the first byte
// picks the file the rest of the input stands in for (a character, item or weapon
// weights, the item or weapon configuration, an initial-chat file, reply chats,
// synonyms or random strings) and the skill a character loads at. The file is read
// the way the game has it read, then used: every characteristic asked for, a best
// weapon and a long-term item chosen from a filled inventory, chats of a few types
// built into a small buffer. Every block the library takes must be given back when
// it terminates.
#include <stdint.h>
#include <string.h>

#include <string>

#include "bl_standin.h"
#include "botlib/bl_local.h"
#include "core/engine_fixture.h"

namespace {

constexpr size_t FUZZ_MAX_INPUT = 16384;

enum Kind { CHARACTER, ITEM_WEIGHTS, WEAPON_WEIGHTS, ITEMS, WEAPONS, CHAT, REPLY_CHATS, SYNONYMS, RANDOM, KINDS };

// The file each kind is written to, and the library variable that names it (the
// configuration files are read when the library starts).
const struct {
    const char *file, *variable;
} kFiles[KINDS] = {
    {"botfiles/bots/fuzz_c.c", nullptr}, {"botfiles/bots/fuzz_iw.c", nullptr}, {"botfiles/bots/fuzz_w.c", nullptr},
    {"botfiles/fuzz_items.c", "itemconfig"}, {"botfiles/fuzz_weapons.c", "weaponconfig"},
    {"botfiles/fuzz_chat.c", nullptr}, {"botfiles/fuzz_rchat.c", "rchatfile"}, {"botfiles/fuzz_syn.c", "synfile"},
    {"botfiles/fuzz_rnd.c", "rndfile"},
};

void Use(BotLibExportTable *bl, Kind kind, float skill) {
    int inventory[256];
    for (int i = 0; i < 256; i++)
        inventory[i] = i % 7;
    static const float origin[3] = {0, 0, 0};
    char text[64];
    switch (kind) {
    case CHARACTER: {
        int h = bl->BotCharacterLoad("bots/fuzz_c.c", skill);
        for (int c = -1; c <= 80; c++) {
            bl->BotCharacteristicFloat(h, c);
            bl->BotCharacteristicBoundedFloat(h, c, 0, 1);
            bl->BotCharacteristicInt(h, c);
            bl->BotCharacteristicBoundedInt(h, c, 0, 5);
            bl->BotCharacteristicString(h, c, text, sizeof(text));
            if (strlen(text) >= sizeof(text))
                __builtin_trap();
        }
        bl->BotCharacterFree(h);
        break;
    }
    case ITEM_WEIGHTS: {
        int gs = bl->BotGoalStateAlloc(1);
        if (bl->BotGoalLoadItemWeights(gs, "bots/fuzz_iw.c") == BOTLIB_OK)
            bl->BotGoalChooseLongTermItem(gs, origin, inventory, 0);
        bl->BotGoalStateFree(gs);
        break;
    }
    case WEAPON_WEIGHTS: {
        int ws = bl->BotWeaponStateAlloc();
        if (bl->BotWeaponLoadWeights(ws, "bots/fuzz_w.c") == BOTLIB_OK)
            bl->BotWeaponChooseBestFight(ws, inventory);
        bl->BotWeaponStateFree(ws);
        break;
    }
    case ITEMS: {
        int gs = bl->BotGoalStateAlloc(1);
        if (bl->BotGoalLoadItemWeights(gs, "bots/default_iw.c") == BOTLIB_OK)
            bl->BotGoalChooseLongTermItem(gs, origin, inventory, 0);
        bl->BotGoalStateFree(gs);
        break;
    }
    case WEAPONS: {
        int ws = bl->BotWeaponStateAlloc();
        if (bl->BotWeaponLoadWeights(ws, "bots/default_w.c") == BOTLIB_OK)
            bl->BotWeaponChooseBestFight(ws, inventory);
        bl->BotWeaponStateFree(ws);
        break;
    }
    case CHAT:
    case REPLY_CHATS:
    case SYNONYMS:
    case RANDOM: {
        int cs = bl->BotChatStateAlloc();
        if (kind != CHAT || bl->BotChatLoadFile(cs, "fuzz_chat.c", "default") == BOTLIB_OK) {
            for (const char *type : {"game_enter", "death_insult", "fuzz", ""}) {
                bl->BotChatInitial(cs, type, 0, "a", "b", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                bl->BotChatGetMessage(cs, text, sizeof(text));
                if (strlen(text) >= sizeof(text))
                    __builtin_trap();
            }
            bl->BotChatReply(cs, "hello there bot", 0xffffffff, 0xffffffff, "a", "b", nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr);
            bl->BotChatGetMessage(cs, text, sizeof(text));
        }
        bl->BotChatStateFree(cs);
        break;
    }
    default:
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static bool started;
    if (!started) {
        StartEngine();
        StandIn_Reset();
        started = true;
    }
    if (size < 1 || size > FUZZ_MAX_INPUT)
        return 0;
    Kind kind = (Kind)(data[0] % KINDS);
    float skill = 1 + (data[0] / KINDS) % 5;
    standIn.prints.clear();
    BotLibExportTable *bl = StandIn_Bind();
    if (!bl)
        __builtin_trap();
    int blocks = standIn.liveBlocks;
    StandIn_WriteFile(kFiles[kind].file, std::string((const char *)data + 1, size - 1));
    bl->BotLibSetVariable("bot_reloadcharacters", "1");
    if (kFiles[kind].variable)
        bl->BotLibSetVariable(kFiles[kind].variable, kFiles[kind].file + strlen("botfiles/"));
    if (bl->BotLibInitialize() == BOTLIB_OK)
        Use(bl, kind, skill);
    bl->BotLibTerminate();
    BotLibVarDeAllocAll();
    if (standIn.liveBlocks != blocks)
        __builtin_trap();
    StandIn_ClearHunk();
    return 0;
}
