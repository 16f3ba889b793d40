// Weapon and projectile descriptions of the test game.
#include "inc/shared.h"

projectileinfo
{
	name	"spike"
	damage	$evalint(4 * 5)
	radius	0
	gravity	0.5
}

projectileinfo
{
	name	"rocket"
	damage	100
	radius	120
	gravity	0
}

weaponinfo
{
	number	WEAPONINDEX_SPIKER
	name	"Spiker"
	projectile	QUOTE(spike)
	speed	1000
	offset	{0, 0, -8}
}

weaponinfo
{
	number	WEAPONINDEX_LAUNCHER
	name	"Launcher"
	projectile	"rocket"
	speed	900
	offset	{12, 0, -4}
}
