/* Closes the loop with recursive_a.c; neither file stops it itself. */
b
#include "broken/recursive_a.c"
b_end
