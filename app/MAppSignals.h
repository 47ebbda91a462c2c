// The program's stop signals.  SIGINT, SIGTERM and SIGHUP are blocked in every thread and
// taken by one thread of their own: the first asks the application window to close (with
// the review of unsaved work, as Exit does), a second one while it is still open ends the
// process at once.
#pragma once

#include "pm/types.h"

namespace appsignals {

// Blocks the signals and starts the thread; call before any other thread exists.
void start();
// The window a first signal sends WM_CLOSE to (the application's client); 0: none yet,
// the first signal then ends the process.
void setTarget(HWND client);
// Ends the thread (the signals stay blocked).
void stop();
// Signals taken so far (for tests).
int count();

}  // namespace appsignals
