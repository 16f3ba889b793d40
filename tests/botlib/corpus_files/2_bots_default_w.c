// Weapon weights of the default character; names are the weapon names.
#include "inc/shared.h"

weight "Spiker"
{
	switch(INVENTORY_NAILS)
	{
		case 0: return 0;
		default: return 40;
	}
}

weight "Launcher"
{
	switch(INVENTORY_LAUNCHER)
	{
		case 1:
		{
			switch(INVENTORY_ROCKETS)
			{
				case 1: return 0;
				case 10: return NEED(60, 40, 80);
				default: return 80;
			}
		}
		default: return 0;
	}
}
