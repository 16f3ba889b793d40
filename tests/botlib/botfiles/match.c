// Match templates of the test game.
#include "inc/shared.h"
#include "inc/chat.h"

MTCONTEXT_MISC
{
	"hello ", NETNAME, "!" = (MSG_HELLO, 0);
	NETNAME, ": ", MESSAGE = (MSG_CHAT, 0);
}

MTCONTEXT_TELL
{
	"get the " | "get ", ITEM = (MSG_GET, ST_ITEM);
}
