// Mouse input is not built yet: the program runs without a game
// window, so these have nothing to do. Their own files replace this one.
#include "platform/windows/sys_local.h"

void IN_Init(void) {}
void IN_Shutdown(void) {}
void IN_MouseFrame(void) {}
void IN_Restart_f(void) {}
