/* The block opens with level, not skill, the keyword loader expects. */
level 1
{
	3	0.5
}
