// Input start-up is filled in by the programs (win_main.cpp).
#include "platform/windows/sys_local.h"

SysInputEntries sysInput;
