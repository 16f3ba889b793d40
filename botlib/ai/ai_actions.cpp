// Elementary actions: one BotInput per client collected over a frame and
// fetched by the game, and text commands run at once as client commands.
#include "botlib/ai/ai_actions.h"

#include <limits.h>
#include <string.h>

// Gathers what a bot wants to do during a frame in one BotInput record per client. The action
// calls set flags, movement, view or weapon in the record, BotActionGetInput stamps the think time
// and copies it out, and BotActionResetInput then prepares it for the next frame. The command and
// say calls bypass the record and go straight to the client-command import. BotActionSetup must
// have allocated the records first; without them client numbers are refused.
static BotInput *botInputs;
// Stays 0 while there is no record array, so the range check in BotInputForClient also covers
// calls made before setup or after shutdown.
static int       botInputCount;

// Client numbers come from the game module; one outside the records is
// refused with a message instead of reaching past them.
static BotInput *BotInputForClient(int client, const char *function) {
    if (client < 0 || client >= botInputCount) {
        botImport.Print(BOTLIB_PRINT_ERROR, "%s: invalid client number %d\n", function, client);
        return nullptr;
    }
    return &botInputs[client];
}

static int BotClientValid(int client, const char *function) {
    return BotInputForClient(client, function) != nullptr;
}

void BotActionCommand(int client, const char *command) {
    if (BotClientValid(client, "BotActionCommand"))
        botImport.ClientCommand(client, command);
}

void BotActionSay(int client, const char *text) {
    if (BotClientValid(client, "BotActionSay"))
        botImport.ClientCommand(client, Com_TempFormat("say %s", text));
}

void BotActionSayTeam(int client, const char *text) {
    if (BotClientValid(client, "BotActionSayTeam"))
        botImport.ClientCommand(client, Com_TempFormat("say_team %s", text));
}

void BotActionSetFlags(int client, int flags) {
    if (BotInput *bi = BotInputForClient(client, "BotActionSetFlags"))
        bi->actionFlags |= flags;
}

// The function name is turned into a string for the error message, so a generated function reports
// itself. The bit is OR-ed in and stays until BotActionResetInput, so several actions add up
// within a frame.
#define BOT_ACTION_FLAG(function, flag)                          \
    void function(int client) {                                  \
        if (BotInput *bi = BotInputForClient(client, #function)) \
            bi->actionFlags |= (flag);                           \
    }
BOT_ACTION_FLAG(BotActionGesture, ACTION_GESTURE)
BOT_ACTION_FLAG(BotActionTalk, ACTION_TALK)
BOT_ACTION_FLAG(BotActionAttack, ACTION_ATTACK)
BOT_ACTION_FLAG(BotActionUse, ACTION_USE)
BOT_ACTION_FLAG(BotActionRespawn, ACTION_RESPAWN)
BOT_ACTION_FLAG(BotActionMoveUp, ACTION_MOVEUP)
BOT_ACTION_FLAG(BotActionMoveDown, ACTION_MOVEDOWN)
BOT_ACTION_FLAG(BotActionMoveForward, ACTION_MOVEFORWARD)
BOT_ACTION_FLAG(BotActionMoveBack, ACTION_MOVEBACK)
BOT_ACTION_FLAG(BotActionMoveLeft, ACTION_MOVELEFT)
BOT_ACTION_FLAG(BotActionMoveRight, ACTION_MOVERIGHT)
BOT_ACTION_FLAG(BotActionCrouch, ACTION_CROUCH)
BOT_ACTION_FLAG(BotActionWalk, ACTION_WALK)
#undef BOT_ACTION_FLAG

void BotActionSelectWeapon(int client, int weapon) {
    if (BotInput *bi = BotInputForClient(client, "BotActionSelectWeapon"))
        bi->weapon = weapon;
}

// A jump in one frame leaves jumpedLastFrame after the reset, so a jump asked
// for in the next frame is dropped: a held jump fires every other frame.
void BotActionJump(int client) {
    if (BotInput *bi = BotInputForClient(client, "BotActionJump")) {
        if (bi->actionFlags & ACTION_JUMPEDLASTFRAME)
            bi->actionFlags &= ~ACTION_JUMP;
        else
            bi->actionFlags |= ACTION_JUMP;
    }
}

// Uses the same gate as BotActionJump, but the bit that closes the gate comes from ACTION_JUMP
// alone in the reset.
void BotActionDelayedJump(int client) {
    if (BotInput *bi = BotInputForClient(client, "BotActionDelayedJump")) {
        if (bi->actionFlags & ACTION_JUMPEDLASTFRAME)
            bi->actionFlags &= ~ACTION_DELAYEDJUMP;
        else
            bi->actionFlags |= ACTION_DELAYEDJUMP;
    }
}

void BotActionMove(int client, const float *direction, float speed) {
    if (BotInput *bi = BotInputForClient(client, "BotActionMove")) {
        memcpy(bi->moveDirection, direction, sizeof(Vec3));
        // Speed is limited to 400 both ways: 650 is stored as 400 and -500 as -400.
        if (speed > 400)
            speed = 400;
        else if (speed < -400)
            speed = -400;
        bi->speed = speed;
    }
}

void BotActionView(int client, const float *angles) {
    if (BotInput *bi = BotInputForClient(client, "BotActionView"))
        memcpy(bi->viewAngles, angles, sizeof(Vec3));
}

void BotActionEndRegular(int client, float thinkTime) {}

void BotActionGetInput(int client, float thinkTime, BotInput *input) {
    BotInput *bi = BotInputForClient(client, "BotActionGetInput");
    if (!bi) {
        // A refused client still gets a defined result: a zeroed record with no movement and no
        // actions.
        memset(input, 0, sizeof(*input));
        return;
    }
    bi->thinkTime = thinkTime;
    // The record is not cleared here, so a second fetch before the reset returns the same actions
    // again.
    memcpy(input, bi, sizeof(BotInput));
}

void BotActionResetInput(int client) {
    if (BotInput *bi = BotInputForClient(client, "BotActionResetInput")) {
        bi->thinkTime = 0;
        // View angles and weapon are not touched by the reset, so the last aim and choice stay
        // until new ones are set.
        memset(bi->moveDirection, 0, sizeof(Vec3));
        bi->speed = 0;
        // Assigning rather than masking also drops an old jumped-last-frame bit. A jump in frame 1
        // leaves the bit for frame 2, where the next jump is dropped; the reset after frame 2
        // clears it, and frame 3 can jump again.
        bi->actionFlags = (bi->actionFlags & ACTION_JUMP) ? ACTION_JUMPEDLASTFRAME : 0;
    }
}

int BotActionSetup(void) {
    // The product is taken in 64 bits and compared before the cast, so a huge client count cannot
    // wrap into a small allocation.
    int64_t bytes = (int64_t)botlibGlobals.maxclients * (int64_t)sizeof(BotInput);
    botInputCount = 0;
    // The old pointer is overwritten without being freed, so BotActionShutdown has to run before a
    // second setup.
    botInputs = nullptr;
    if (botlibGlobals.maxclients > 0 && bytes <= INT_MAX / 2)
        botInputs = (BotInput *)BotMemHunkAllocCleared((int)bytes);
    if (botInputs)
        botInputCount = botlibGlobals.maxclients;
    return BOTLIB_OK;
}

void BotActionShutdown(void) {
    if (botInputs)
        BotMemFree(botInputs);
    botInputs = nullptr;
    botInputCount = 0;
}
