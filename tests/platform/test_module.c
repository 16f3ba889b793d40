/* A native game module for the loader tests: vmMain answers through the engine's
   system-call entry it was handed, so a test sees both ends wired. */
#include <stdint.h>

typedef intptr_t (*SystemCall)(intptr_t callNumber, ...);

static SystemCall systemCall;

void dllEntry(SystemCall entry) { systemCall = entry; }

#ifndef WITHOUT_VMMAIN
intptr_t vmMain(int command, int arg0, int arg1, int arg2, int arg3, int arg4, int arg5, int arg6,
                int arg7, int arg8, int arg9, int arg10, int arg11) {
    return systemCall ? systemCall(command, (intptr_t)arg0) + 1 : -1;
}
#endif
