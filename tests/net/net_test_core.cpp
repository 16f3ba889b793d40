/*
 * Forwards to the engine fixture; the error text is written only after a drop.
 */
#include "net_test_core.h"

#include "net/net.h"

void NetTest_InitCore() {
    StartEngine();
}

bool NetTest_RunCatching(void (*fn)(void *), void *arg, std::string *error) {
    if (!RaisesDrop(fn, arg))
        return false;
    *error = Com_LastErrorText();
    return true;
}
