// Random strings of the test game.
#include "inc/chat.h"

random_greeting = {
	"hello";
	"hi there";
	"greetings";
}

random_insult = {
	"you ", NETNAME, " are ", random_adjective;
}

random_adjective = {
	"slow";
}

random_loop = {
	"a", random_loop;
}
