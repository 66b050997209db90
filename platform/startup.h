// The start-up protocol.  The process's creator hands over a start-up message and, when it has
// PARAMs, a PARAM message; INITIALIZER gives them to the program's routines in that order.
#pragma once

#include "base/messages.h"
#include "base/types.h"

namespace nsk {

// rucb, passthru, message, message length, match.
using StartupRoutine = void (*)(void* rucb, INT* passthru, const char* message, INT length,
                                INT* match);
using ParamRoutine = void (*)(void* rucb, INT* passthru, const char* message, INT length,
                              INT* match);

// Delivers the start-up message to startup (always) and then the PARAM message to params (only
// when the creator passes PARAMs).  passthru is handed to both.
INT INITIALIZER(void* rucb, INT* passthru, StartupRoutine startup, ParamRoutine params);

}  // namespace nsk
