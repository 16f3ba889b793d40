weight "twice"
{
	switch(1)
	{
		default: return 1;
		default: return 2;
	}
}
