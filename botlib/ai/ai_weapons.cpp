// Weapon configuration and weapon states.
#include "botlib/ai/ai_weapons.h"

#include <stdint.h>
#include <string.h>

#include "botlib/ai/ai_weights.h"
#include "botlib/script/script.h"

struct WeaponState {
    WeightConfig *weights;
    int          *weightIndex;   // per weapon number, -1 when no weight is named after it
};

static WeaponConfig *weaponConfig;
static WeaponState  *weaponStates[MAX_WEAPON_STATES + 1];

#define WFIELD(name, member, type) {name, (int)offsetof(WeaponInfo, member), type, 0, 0, 0, nullptr}
#define WARRAY(name, member) {name, (int)offsetof(WeaponInfo, member), FIELD_FLOAT | FIELD_ARRAY, 3, 0, 0, nullptr}
#define PFIELD(name, member, type) {name, (int)offsetof(ProjectileInfo, member), type, 0, 0, 0, nullptr}

static StructFieldDescription weaponFields[] = {
    WFIELD("number", number, FIELD_INT),
    WFIELD("name", name, FIELD_STRING),
    WFIELD("model", model, FIELD_STRING),
    WFIELD("level", level, FIELD_INT),
    WFIELD("weaponindex", weaponindex, FIELD_INT),
    WFIELD("flags", flags, FIELD_INT),
    WFIELD("projectile", projectile, FIELD_STRING),
    WFIELD("numprojectiles", numprojectiles, FIELD_INT),
    WFIELD("hspread", hspread, FIELD_FLOAT),
    WFIELD("vspread", vspread, FIELD_FLOAT),
    WFIELD("speed", speed, FIELD_FLOAT),
    WFIELD("acceleration", acceleration, FIELD_FLOAT),
    WARRAY("recoil", recoil),
    WARRAY("offset", offset),
    WARRAY("angleoffset", angleoffset),
    WFIELD("extrazvelocity", extrazvelocity, FIELD_FLOAT),
    WFIELD("ammoamount", ammoamount, FIELD_INT),
    WFIELD("ammoindex", ammoindex, FIELD_INT),
    WFIELD("activate", activate, FIELD_FLOAT),
    WFIELD("reload", reload, FIELD_FLOAT),
    WFIELD("spinup", spinup, FIELD_FLOAT),
    WFIELD("spindown", spindown, FIELD_FLOAT),
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
static StructDescription weaponDescription = {(int)sizeof(WeaponInfo), weaponFields};

static StructFieldDescription projectileFields[] = {
    PFIELD("name", name, FIELD_STRING),
    PFIELD("model", model, FIELD_STRING),
    PFIELD("flags", flags, FIELD_INT),
    PFIELD("gravity", gravity, FIELD_FLOAT),
    PFIELD("damage", damage, FIELD_INT),
    PFIELD("radius", radius, FIELD_FLOAT),
    PFIELD("visdamage", visdamage, FIELD_INT),
    PFIELD("damagetype", damagetype, FIELD_INT),
    PFIELD("healthinc", healthinc, FIELD_INT),
    PFIELD("push", push, FIELD_FLOAT),
    PFIELD("detonation", detonation, FIELD_FLOAT),
    PFIELD("bounce", bounce, FIELD_FLOAT),
    PFIELD("bouncefric", bouncefric, FIELD_FLOAT),
    PFIELD("bouncestop", bouncestop, FIELD_FLOAT),
    {nullptr, 0, 0, 0, 0, 0, nullptr},
};
static StructDescription projectileDescription = {(int)sizeof(ProjectileInfo), projectileFields};

// A count from a library variable; negative values fall back to 32. Counts whose
// table would not fit an allocation size are refused the same way.
static int BotWeaponMaximum(const char *name) {
    float value = BotLibVarFloatDefault(name, "32");
    int count = value >= 2147483520.0f ? INT32_MAX : (int)value;
    if (count < 0 || count > INT32_MAX / (int)sizeof(WeaponInfo)) {
        botImport.Print(BOTLIB_PRINT_ERROR, "%s = %d\n", name, count);
        BotLibVarAssign(name, "32");
        count = 32;
    }
    return count;
}

WeaponConfig *BotWeaponLoadConfig(const char *fileName) {
    int maxWeapons = BotWeaponMaximum("max_weaponinfo");
    int maxProjectiles = BotWeaponMaximum("max_projectileinfo");
    char path[MAX_QPATH];
    Y_strncpyz(path, fileName, sizeof(path));
    PC_SetScriptFolder("botfiles");
    PrecompilerSource *source = PC_OpenSourceFile(path);
    if (!source) {
        botImport.Print(BOTLIB_PRINT_ERROR, "counldn't load %s\n", path);
        return nullptr;
    }
    int64_t size = (int64_t)sizeof(WeaponConfig) + (int64_t)maxWeapons * (int64_t)sizeof(WeaponInfo) +
                   (int64_t)maxProjectiles * (int64_t)sizeof(ProjectileInfo);
    WeaponConfig *config = size > INT32_MAX ? nullptr : (WeaponConfig *)BotMemHunkAllocCleared((int)size);
    if (!config) {
        PC_CloseSource(source);
        return nullptr;
    }
    config->weaponCount = maxWeapons;
    config->projectileCount = 0;
    config->weaponInfo = (WeaponInfo *)(config + 1);
    config->projectileInfo = (ProjectileInfo *)(config->weaponInfo + maxWeapons);
    ScriptToken token;
    WeaponInfo weapon;
    int defined = 0;
    while (PC_NextToken(source, &token)) {
        if (!strcmp(token.text, "weaponinfo")) {
            memset(&weapon, 0, sizeof(weapon));
            if (!BotStructRead(source, &weaponDescription, &weapon))
                goto fail;
            if (weapon.number < 0 || weapon.number >= maxWeapons) {
                botImport.Print(BOTLIB_PRINT_ERROR, "weapon info number %d out of range in %s\n", weapon.number,
                                path);
                goto fail;
            }
            weapon.valid = 1;
            memcpy(&config->weaponInfo[weapon.number], &weapon, sizeof(weapon));
            defined++;
        } else if (!strcmp(token.text, "projectileinfo")) {
            if (config->projectileCount >= maxProjectiles) {
                botImport.Print(BOTLIB_PRINT_ERROR, "more than %d projectiles defined in %s\n", maxProjectiles,
                                path);
                goto fail;
            }
            ProjectileInfo *p = &config->projectileInfo[config->projectileCount];
            if (!BotStructRead(source, &projectileDescription, p))
                goto fail;
            config->projectileCount++;
        } else {
            botImport.Print(BOTLIB_PRINT_ERROR, "unknown definition %s in %s\n", token.text, path);
            goto fail;
        }
    }
    if (!defined)
        botImport.Print(BOTLIB_PRINT_WARNING, "no weapon info loaded\n");
    for (int i = 0; i < maxWeapons; i++) {
        WeaponInfo *w = &config->weaponInfo[i];
        if (!w->valid)
            continue;
        if (!w->name[0]) {
            botImport.Print(BOTLIB_PRINT_ERROR, "weapon %d has no name in %s\n", i, path);
            goto fail;
        }
        if (!w->projectile[0]) {
            botImport.Print(BOTLIB_PRINT_ERROR, "weapon %s has no projectile in %s\n", w->name, path);
            goto fail;
        }
        int j = 0;
        while (j < config->projectileCount && strcmp(config->projectileInfo[j].name, w->projectile))
            j++;
        if (j >= config->projectileCount) {
            botImport.Print(BOTLIB_PRINT_ERROR, "weapon %s uses undefined projectile in %s\n", w->name, path);
            goto fail;
        }
        memcpy(&w->proj, &config->projectileInfo[j], sizeof(ProjectileInfo));
    }
    PC_CloseSource(source);
    botImport.Print(BOTLIB_PRINT_MESSAGE, "loaded %s\n", path);
    return config;
fail:
    // hunk memory goes with the hunk
    PC_CloseSource(source);
    return nullptr;
}

const WeaponConfig *BotWeaponConfig(void) { return weaponConfig; }

static WeaponState *BotWeaponStateFromHandle(int handle) {
    if (handle <= 0 || handle > MAX_WEAPON_STATES) {
        botImport.Print(BOTLIB_PRINT_FATAL, "weapon state handle %d out of range\n", handle);
        return nullptr;
    }
    if (!weaponStates[handle]) {
        botImport.Print(BOTLIB_PRINT_FATAL, "invalid weapon state %d\n", handle);
        return nullptr;
    }
    return weaponStates[handle];
}

static void BotWeaponFreeWeights(WeaponState *ws) {
    if (ws->weights)
        BotWeightFreeConfig(ws->weights);
    if (ws->weightIndex)
        BotMemFree(ws->weightIndex);
    ws->weights = nullptr;
    ws->weightIndex = nullptr;
}

int BotWeaponLoadWeights(int weaponState, const char *fileName) {
    WeaponState *ws = BotWeaponStateFromHandle(weaponState);
    if (!ws)
        return BOTLIB_ERR_WEAPON_WEIGHTS;
    BotWeaponFreeWeights(ws);
    ws->weights = BotWeightLoadConfig(fileName);
    if (!ws->weights) {
        botImport.Print(BOTLIB_PRINT_FATAL, "couldn't load weapon config %s\n", fileName);
        return BOTLIB_ERR_WEAPON_WEIGHTS;
    }
    if (!weaponConfig) {
        BotWeaponFreeWeights(ws);
        return BOTLIB_ERR_WEAPON_CONFIG;
    }
    ws->weightIndex = (int *)BotMemAllocCleared(weaponConfig->weaponCount * (int)sizeof(int) + 1);
    for (int i = 0; i < weaponConfig->weaponCount; i++)
        ws->weightIndex[i] = BotWeightFindIndex(ws->weights, weaponConfig->weaponInfo[i].name);
    return BOTLIB_OK;
}

int BotWeaponChooseBestFight(int weaponState, int *inventory) {
    WeaponState *ws = BotWeaponStateFromHandle(weaponState);
    if (!ws || !ws->weights || !ws->weightIndex || !weaponConfig || !inventory)
        return 0;
    int best = 0;
    float bestWeight = 0;
    for (int i = 0; i < weaponConfig->weaponCount; i++) {
        if (!weaponConfig->weaponInfo[i].valid || ws->weightIndex[i] < 0)
            continue;
        float weight = BotFuzzyWeight(inventory, ws->weights, ws->weightIndex[i]);
        if (weight > bestWeight) {
            bestWeight = weight;
            best = i;
        }
    }
    return best;
}

void BotWeaponInfo(int weaponState, int weapon, WeaponInfo *info) {
    WeaponState *ws = BotWeaponStateFromHandle(weaponState);
    if (!ws || !weaponConfig)
        return;
    if (weapon <= 0 || weapon >= weaponConfig->weaponCount) {
        botImport.Print(BOTLIB_PRINT_ERROR, "weapon number out of range\n");
        return;
    }
    if (info)
        memcpy(info, &weaponConfig->weaponInfo[weapon], sizeof(WeaponInfo));
}

int BotWeaponStateAlloc(void) {
    for (int i = 1; i <= MAX_WEAPON_STATES; i++) {
        if (!weaponStates[i]) {
            weaponStates[i] = (WeaponState *)BotMemAllocCleared((int)sizeof(WeaponState));
            return i;
        }
    }
    return 0;
}

void BotWeaponStateFree(int weaponState) {
    WeaponState *ws = BotWeaponStateFromHandle(weaponState);
    if (!ws)
        return;
    BotWeaponFreeWeights(ws);
    BotMemFree(ws);
    weaponStates[weaponState] = nullptr;
}

void BotWeaponResetState(int) {}

int BotWeaponSetup(void) {
    weaponConfig = BotWeaponLoadConfig(BotLibVarStringDefault("weaponconfig", "weapons.c"));
    if (!weaponConfig) {
        botImport.Print(BOTLIB_PRINT_FATAL, "couldn't load the weapon config\n");
        return BOTLIB_ERR_WEAPON_CONFIG;
    }
    return BOTLIB_OK;
}

void BotWeaponShutdown(void) {
    // the configuration lives in the hunk
    weaponConfig = nullptr;
    for (int i = 1; i <= MAX_WEAPON_STATES; i++) {
        if (weaponStates[i])
            BotWeaponStateFree(i);
    }
}

int  BotSetupWeaponAI(void) { return BotWeaponSetup(); }
void BotShutdownWeaponAI(void) { BotWeaponShutdown(); }

void BotFillWeaponExports(BotLibExportTable *e) {
    e->BotWeaponChooseBestFight = BotWeaponChooseBestFight;
    e->BotWeaponInfo = BotWeaponInfo;
    e->BotWeaponLoadWeights = BotWeaponLoadWeights;
    e->BotWeaponStateAlloc = BotWeaponStateAlloc;
    e->BotWeaponStateFree = BotWeaponStateFree;
    e->BotWeaponResetState = BotWeaponResetState;
}
