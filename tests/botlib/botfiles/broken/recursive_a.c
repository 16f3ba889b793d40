/* Includes recursive_b.h, which includes this file again, without any guard. */
a_start
#include "broken/recursive_b.h"
a_end
