// Fight weights with plain steps, for the best-weapon choice.
#include "inc/shared.h"

weight "Spiker"
{
	switch(INVENTORY_NAILS)
	{
		case 1: return 0;
		default: return 40;
	}
}

weight "Launcher"
{
	switch(INVENTORY_LAUNCHER)
	{
		case 1: return 0;
		default:
		{
			switch(INVENTORY_ROCKETS)
			{
				case 1: return 0;
				default: return 80;
			}
		}
	}
}
