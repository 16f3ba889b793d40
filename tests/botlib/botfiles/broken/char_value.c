skill 1
{
	3	{
}
