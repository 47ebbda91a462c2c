// The special and scripting functions of the formula language: FEED (the real-time feed
// table), SIGNAL (one message to a named pipe), RUNSCRIPT (queues a workbook script),
// GETINPUT (a cell's entry text), @CELL and CELLPOINTER (attributes of a cell) and UNAME (an
// identification text), each in both spellings.
//
// SIGNAL and RUNSCRIPT reach outside the workbook: they act only when the workbook's code
// may run (MEvalModel::allowWorkbookCode, the one consent of workbook code), and otherwise
// give their results as usual and do nothing.  SIGNAL checks the pipe name before any thread
// starts and runs at most 8 writer threads at once; past that it sends nothing and says so
// on stderr.  A message longer than 255 bytes is cut to fit the 256-byte record.
//
// UNAME's text is the profile setting "UNAME" of the application "Vorn2" (read once per
// process, never written), "Vorn2" when it is missing.
#pragma once

bool registerSpecialFunctions();

// Writer threads of SIGNAL still running (for tests that wait for them).
int runningSignalWriters();
