#include "inc/nothing_here.h"
