/* Index 79 is still accepted; 80 is the first one refused. */
skill 1
{
	79	"at the limit"
	80	"one past"
}
