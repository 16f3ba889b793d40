// Reply chats of the test game.
#include "inc/chat.h"

[&name, "hello", !"bye"] = 5
{
	"hello to you too";
}

[("i like ", ITEM)] = 3
{
	"why do you like ", ITEM, "?";
}

[&<"Anna", "Fred">, "ping"] = 2
{
	"pong";
}

[&female, "ping"] = 3
{
	"pong, said she";
}

["tilde"] = 1
{
	"a~b~c ", NETNAME;
}
