// Core bring-up for the network tests, fuzz targets and benchmarks, on top of the
// engine fixture: one start-up per program, errors caught with their text.
#pragma once

#include <string>

#include "core/engine_fixture.h"

// Starts the engine once (and the channel's cvars).
void NetTest_InitCore();

// Runs fn(arg); true, with the error text, when it raised a drop-kind Com_Error.
bool NetTest_RunCatching(void (*fn)(void *), void *arg, std::string *error);
