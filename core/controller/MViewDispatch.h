// The seam through which the class procedure of "VornAW" (registered by the controller)
// reaches the views' message dispatcher, which lives in a higher layer.  The views layer
// installs its dispatcher when the core library is loaded; until one is installed the class
// procedure gives every message the default processing.
#pragma once

#include "pm/types.h"
#include "pm/win.h"

// The dispatcher: the message's result; handled (0 on entry) set when the message must not
// go on to the default processing.
typedef MRESULT (*MViewDispatch)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled);

// Installs the dispatcher and returns the one installed before (null for none).
MViewDispatch setViewDispatch(MViewDispatch dispatch);
MViewDispatch viewDispatch();

class MView;

// Whether a view can execute a command now (the view's canExecute), for the controller's
// enabling question; installed by the views layer with the dispatcher.
typedef int (*MViewCanExecute)(MView* view, int command, int* state);
MViewCanExecute setViewCanExecute(MViewCanExecute canExecute);
MViewCanExecute viewCanExecute();

// The class procedure of "VornAW": the dispatcher with a fresh handled flag; its result when
// the flag is set, else WinDefWindowProc's.
MRESULT handleWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
