// The test helpers that need only the core helpers: bringing them up without the
// rest of the engine, catching drop errors and collecting printed text.
#include "engine_fixture.h"

namespace {

std::string captured;

void CaptureFlush(const char *text) {
    captured += text;
}

}  // namespace

void StartCoreHelpers() {
    static bool started;
    if (started)
        return;
    started = true;
    Com_InitSmallZone();
    Cvar_Init();
    Cbuf_Init();
    Com_InitMainZone(4);
    Cmd_Init();
}

bool RaisesDrop(void (*fn)(void *), void *arg, bool keepErrorHistory) {
    if (!keepErrorHistory)
        Com_ResetErrorState();
    // Volatile: read after landing.
    static RecoveryPoint saved;
    saved = com_recoveryPoint;
    if (COM_TAKE_RECOVERY_POINT(com_recoveryPoint)) {
        com_recoveryPoint = saved;
        return true;
    }
    com_recoveryPoint.valid = 1;
    fn(arg);
    com_recoveryPoint = saved;
    return false;
}

PrintCapture::PrintCapture() {
    captured.clear();
    Com_BeginRedirect(buffer, sizeof(buffer), CaptureFlush);
}

PrintCapture::~PrintCapture() {
    Com_EndRedirect();
}

std::string PrintCapture::text() {
    std::string all = captured + buffer;
    return all;
}
