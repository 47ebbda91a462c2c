// What formula functions ask of the application beyond the workbook: the feed table, named
// pipes and the macro queue.  The formula layer declares the table; the controller layer
// fills it in when the core library loads (controller/MFormulaServicesInstall.cpp), so that
// the formula engine never calls the controller itself.  A test may install its own.
#pragma once

struct MFormulaServices {
  // The feed table's value for the key pair: 0 with the value, or an error code (13 when the
  // table has no such pair).
  int (*getRealTimeValue)(const char* key1, const char* key2, double* value);
  // Writes one 256-byte record holding the message (cut to 255 bytes) and its NUL to the pipe
  // "\pipe\<name>", waiting while it is busy: 0 when written.  Runs on a writer thread.
  int (*writePipeMessage)(const char* pipeName, const char* message);
  // Hands a script text (copied; null for no such script) to the macro thread's queue.
  void (*queueMacro)(const char* text);
};

// Installs the table (null: none) and returns the previous one.  The table must stay alive
// while installed.  Without a table FEED gives 13 and nothing is sent or queued.
const MFormulaServices* setFormulaServices(const MFormulaServices* services);
const MFormulaServices* formulaServices();
