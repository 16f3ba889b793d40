// Weapons: the weapon and projectile descriptions read once at set-up from the
// weapon configuration, and each bot's weapon state, a weight configuration
// that rates every weapon from the bot's inventory (export slots 114 to 119).
#pragma once

#include <stddef.h>

#include "botlib/bl_local.h"

constexpr int MAX_WEAPON_STATES = 64;

// Copied byte for byte into game-module memory by BotWeaponInfo.
struct ProjectileInfo {
    char    name[80];
    char    model[80];
    int32_t flags;
    float   gravity;
    int32_t damage;
    float   radius;
    int32_t visdamage;
    int32_t damagetype;
    int32_t healthinc;
    float   push;
    float   detonation;
    float   bounce;
    float   bouncefric;
    float   bouncestop;
};
static_assert(sizeof(ProjectileInfo) == 208, "ProjectileInfo layout");

struct WeaponInfo {
    int32_t        valid;
    int32_t        number;
    char           name[80];
    char           model[80];
    int32_t        level;
    int32_t        weaponindex;
    int32_t        flags;
    char           projectile[80];
    int32_t        numprojectiles;
    float          hspread;
    float          vspread;
    float          speed;
    float          acceleration;
    float          recoil[3];
    float          offset[3];
    float          angleoffset[3];
    float          extrazvelocity;
    int32_t        ammoamount;
    int32_t        ammoindex;
    float          activate;
    float          reload;
    float          spinup;
    float          spindown;
    ProjectileInfo proj;
};
static_assert(sizeof(WeaponInfo) == 552, "WeaponInfo layout");
static_assert(offsetof(WeaponInfo, projectile) == 180 && offsetof(WeaponInfo, extrazvelocity) == 316 &&
                  offsetof(WeaponInfo, proj) == 344,
              "WeaponInfo layout");

struct WeaponConfig {
    int             weaponCount;
    int             projectileCount;
    ProjectileInfo *projectileInfo;
    WeaponInfo     *weaponInfo;
};

WeaponConfig *BotWeaponLoadConfig(const char *fileName);
int           BotWeaponSetup(void);
void          BotWeaponShutdown(void);
int           BotWeaponChooseBestFight(int weaponState, int *inventory);
void          BotWeaponInfo(int weaponState, int weapon, WeaponInfo *info);
int           BotWeaponLoadWeights(int weaponState, const char *fileName);
int           BotWeaponStateAlloc(void);
void          BotWeaponStateFree(int weaponState);
void          BotWeaponResetState(int weaponState);
// The loaded configuration (null when none), for tests and the goal module.
const WeaponConfig *BotWeaponConfig(void);
