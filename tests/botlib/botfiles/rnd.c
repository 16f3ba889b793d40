// Random strings of the test game.
random_greeting
{
	"hello";
	"hi there";
	"greetings";
}
