weight "far"
{
	switch(100000)
	{
		default: return 1;
	}
}
