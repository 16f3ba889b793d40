/*
 * SHARED_H is defined here, so the next header's #ifdef stays open.
 */
#include "inc/shared.h"
#include "broken/noendif.h"
after
