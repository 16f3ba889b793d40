// Chats of the test bot.
#include "inc/chat.h"

chat "other"
{
	type "game_enter"
	{
		"from the other chat";
	}
}

chat "tester"
{
	type "game_enter"
	{
		"hi ", NETNAME, "!";
		"hello everyone";
		"greetings from ", ITEM;
	}
	type "insult"
	{
		random_insult;
	}
	type "loop"
	{
		random_loop;
	}
	type "long"
	{
		NETNAME, NETNAME, NETNAME;
	}
	type "badvar"
	{
		"x", 9;
	}
	type "missing"
	{
		random_missing;
	}
}
