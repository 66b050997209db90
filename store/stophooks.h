// Work that must happen whenever the Linux process ends through a process stop or a fatal
// signal (internal to the platform): restoring a real tty's settings, discarding a late reply.
#pragma once

namespace nsk {

// Registers hook; PROCESS_STOP_ and STOP run every hook (last registered first) before the
// process exits.  Hooks must be async-signal-safe: they may also run from a signal handler.
void at_stop(void (*hook)());

// Runs the registered hooks once (later calls do nothing).
void run_stop_hooks();

// Something the run could not do has been said on standard error (console lines lost, a store
// not synced): a stop with status 0 ends with 1.  Async-signal-safe.
void note_stop_failure();
bool stop_failure_noted();

}  // namespace nsk
