// A character with one skill block.
#include "inc/chars.h"

skill 3
{
	CHARACTERISTIC_NAME	"Tester"
	CHARACTERISTIC_AIM_ACCURACY	0.5
}
