// Items of the test game.
#include "inc/shared.h"

#define ITEM(cls, label, path) iteminfo cls { name label model path }

iteminfo "weapon_launcher"
{
	name		"Launcher"
	model		"models/weapons/launcher.md3"
	modelindex	1
	respawntime	5
	mins		{-15, -15, -15}
	maxs		{15, 15, 15}
}

iteminfo "item_health"
{
	name		"Health"
	model		"models/items/health.md3"
	modelindex	2
	respawntime	$evalint(30 + 5)
	mins		{-15, -15, -15}
	maxs		{15, 15, 15}
}

ITEM("ammo_rockets", "Rockets", "models/items/rockets.md3")
