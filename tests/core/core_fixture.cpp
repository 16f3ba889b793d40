// The test helpers that need only the core helpers: bringing them up without the
// rest of the engine, catching drop errors and collecting printed text.
#include "engine_fixture.h"

namespace {

std::string captured;
char       *captureBuffer;

// The error path ends the redirect with a flush that leaves the text in the buffer:
// emptied here, or text() would return it twice.
void CaptureFlush(const char *text) {
    captured += text;
    if (text == captureBuffer)
        captureBuffer[0] = '\0';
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
    com_recoveryPoint.cleanupDepth = Com_DropCleanupDepth();
    fn(arg);
    com_recoveryPoint = saved;
    return false;
}

PrintCapture::PrintCapture() {
    captured.clear();
    buffer[0] = '\0';
    captureBuffer = buffer;
    Com_BeginRedirect(buffer, sizeof(buffer), CaptureFlush);
}

PrintCapture::~PrintCapture() {
    Com_EndRedirect();
    captureBuffer = nullptr;
}

std::string PrintCapture::text() {
    std::string all = captured + buffer;
    return all;
}

ArenaState TakeArenaState() {
    ArenaState s;
    Hunk_GetPosition(&s.hunk);
    s.mainZone = Z_UsedBytes(0);
    Cvar_Set("com_errorMessage", "");   // a static string: the last error's text leaves the zone
    s.smallZone = Z_UsedBytes(1);
    return s;
}

std::string ArenaDifference(const ArenaState &a, const ArenaState &b) {
    std::string d;
    auto field = [&d](const char *name, int x, int y) {
        if (x != y)
            d += std::string(name) + " " + std::to_string(x) + " -> " + std::to_string(y) + "; ";
    };
    field("hunk low permanent", a.hunk.lowPermanent, b.hunk.lowPermanent);
    field("hunk low temp", a.hunk.lowTemp, b.hunk.lowTemp);
    field("hunk high permanent", a.hunk.highPermanent, b.hunk.highPermanent);
    field("hunk high temp", a.hunk.highTemp, b.hunk.highTemp);
    field("hunk permanent end is low", a.hunk.permanentIsLow, b.hunk.permanentIsLow);
    field("hunk generation", a.hunk.generation, b.hunk.generation);
    field("main zone", a.mainZone, b.mainZone);
    field("small zone", a.smallZone, b.smallZone);
    return d;
}
