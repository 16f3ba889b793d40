// The pool of debug lines: engine line handles kept for reuse between clears,
// and permanent lines whose handles are not kept.
#include "botlib/navigation/aas_debug.h"

static struct {
    int handle[MAX_DEBUG_LINES];    // engine line, 0 none
    int visible[MAX_DEBUG_LINES];
} aasDebugLines;

// The server's polygon pool is small (bot_maxdebugpolys); when it is full the
// create import gives 0, and that line is not drawn rather than shown as line 0.
void AAS_DebugLine(const float *start, const float *end, int colour) {
    for (int i = 0; i < MAX_DEBUG_LINES; i++) {
        if (aasDebugLines.handle[i] && aasDebugLines.visible[i])
            continue;
        if (!aasDebugLines.handle[i]) {
            aasDebugLines.handle[i] = botImport.DebugLineCreate();
            if (!aasDebugLines.handle[i])
                return;
        }
        botImport.DebugLineShow(aasDebugLines.handle[i], start, end, colour);
        aasDebugLines.visible[i] = 1;
        return;
    }
}

void AAS_PermanentLine(const float *start, const float *end, int colour) {
    int line = botImport.DebugLineCreate();
    if (line)
        botImport.DebugLineShow(line, start, end, colour);
}

void AAS_ClearShownDebugLines(void) {
    for (int i = 0; i < MAX_DEBUG_LINES; i++) {
        if (aasDebugLines.handle[i])
            botImport.DebugLineDelete(aasDebugLines.handle[i]);
        aasDebugLines.handle[i] = 0;
        aasDebugLines.visible[i] = 0;
    }
}

int AAS_DebugLineCount(void) {
    int count = 0;
    for (int i = 0; i < MAX_DEBUG_LINES; i++)
        if (aasDebugLines.handle[i])
            count++;
    return count;
}
