// Debug lines of the navigation code, drawn by the server as thin debug
// polygons through import slots 17 to 19.
#pragma once

#include "botlib/bl_local.h"

constexpr int MAX_DEBUG_LINES = 1024;

void AAS_DebugLine(const float *start, const float *end, int colour);
void AAS_PermanentLine(const float *start, const float *end, int colour);
void AAS_ClearShownDebugLines(void);
int  AAS_DebugLineCount(void);   // pooled handles held (tests)
