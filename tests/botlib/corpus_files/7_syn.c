// Synonyms of the test game.
#include "inc/shared.h"
#include "inc/chat.h"

CONTEXT_NORMAL
{
	[("launcher", 1), ("rocket launcher", 0.5), ("rl", 0.5)]
	[("health", 1), ("medkit", 0.7)]
	CONTEXT_REPLY
	{
		[("big", 1), ("large", 1)]
	}
}
