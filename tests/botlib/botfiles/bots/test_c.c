// A character with one skill block.
skill 3
{
	CHARACTERISTIC_NAME	"Tester"
	CHARACTERISTIC_AIM_ACCURACY	0.5
}
