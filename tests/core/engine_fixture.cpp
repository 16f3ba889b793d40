#include "engine_fixture.h"

#include <string.h>

namespace {

std::string captured;

void CaptureFlush(const char *text) {
    captured += text;
}

}  // namespace

void StartEngine() {
    static bool started;
    if (started)
        return;
    started = true;
    static char commandLine[] = "+set com_hunkMegs 128 +set com_zoneMegs 4 +set dedicated 1";
    Com_Init(commandLine);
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
