// Initial chats of the default character.
#include "inc/shared.h"

chat "default"
{
	type "game_enter"
	{
		"Hello everyone";
		"Ready when you are, ", 0, ".";
	}
	type "game_exit"
	{
		"Bye";
	}
}
