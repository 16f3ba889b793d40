// Elementary actions (export slots 22 to 45): each client's BotInput for the
// frame, and text commands executed at once through the client-command import.
#pragma once

#include "botlib/bl_local.h"

// Declares the calls through which a bot acts for one client. The command and say calls take
// effect at once, while the action setters gather in the client's BotInput until BotActionGetInput
// copies it out. BotActionResetInput belongs after that fetch, since it clears movement and flags.
// A client number out of range is reported and changes no record.
void BotActionCommand(int client, const char *command);
void BotActionSay(int client, const char *text);
void BotActionSayTeam(int client, const char *text);
void BotActionSetFlags(int client, int flags);
void BotActionGesture(int client);
void BotActionTalk(int client);
void BotActionAttack(int client);
void BotActionUse(int client);
void BotActionRespawn(int client);
void BotActionMoveUp(int client);
void BotActionMoveDown(int client);
void BotActionMoveForward(int client);
void BotActionMoveBack(int client);
void BotActionMoveLeft(int client);
void BotActionMoveRight(int client);
void BotActionCrouch(int client);
void BotActionWalk(int client);
void BotActionSelectWeapon(int client, int weapon);
void BotActionJump(int client);
void BotActionDelayedJump(int client);
void BotActionMove(int client, const float *direction, float speed);
void BotActionView(int client, const float *angles);
void BotActionEndRegular(int client, float thinkTime);
void BotActionGetInput(int client, float thinkTime, BotInput *input);
void BotActionResetInput(int client);
