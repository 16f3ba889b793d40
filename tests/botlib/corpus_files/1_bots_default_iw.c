// Item weights of the default character; names are the item class names.
#include "inc/shared.h"

weight "item_health"
{
	switch(INVENTORY_HEALTH)
	{
		case 0: return 10;
		case 10: return 20;
		default: return 5;
	}
}

weight "weapon_launcher" return balance(50, 30, 70);

weight "ammo_rockets"
{
	switch(INVENTORY_LAUNCHER)
	{
		case 1: return - 5;
		default: return 25;
	}
}
