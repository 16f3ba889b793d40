// Match templates of the test game.
#include "inc/shared.h"

MTCONTEXT_MISC
{
	NETNAME, ": ", MESSAGE = MSG_CHAT, 0;
}
