/* The switch has cases 0 and 8 but no default branch. */
weight "nodefault"
{
	switch(2)
	{
		case 0: return 4;
		case 8: return 12;
	}
}
