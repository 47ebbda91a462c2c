// Short tags of error codes ("!/0", "!RTF"): what a cell shows for an error value, what the
// formula printer writes for an error constant, and what the compiler and cell entry read
// back when an error is typed as text.
//
// The tags belong to the application controller, which may cache or replace them.  It
// installs its two operations here (setErrorTagHooks); until it does, the defaults read the
// core library's string table: tag n is string 12000 + n ("ERR#n" when the table has none)
// and the highest error number is 59.
#pragma once

#include "base/MErrorCodes.h"

// Buffer size of a short tag, terminator included.
constexpr int theSHORTERRORSIZE = 64;
// The highest error number that has a tag of its own in the core string table.
constexpr int theMAXERRORNUMBER = MERR_LAST_NUMBERED;

// Writes the short tag of code into buffer (theSHORTERRORSIZE bytes); codes are 0 or more.
typedef void (*MShortErrorStringHook)(int code, char* buffer);
// The highest error number whose tag can be typed; negative when none.
typedef int (*MMaxErrorNumberHook)();

// Installs the controller's operations (null restores a default).  The tags that
// parseErrorTag compares are read once per installed pair, so the hook must give the same
// tag for a code as long as it stays installed.
void setErrorTagHooks(MShortErrorStringHook shortTag, MMaxErrorNumberHook maxNumber);

// The defaults: string 12000 + code of the core string table, else "ERR#%d"; and 59.
void MDefaultShortErrorString(int code, char* buffer);
int MDefaultMaxErrorNumber();

// The short tag of code through the installed hook, always terminated within
// theSHORTERRORSIZE bytes.
void getShortErrorString(int code, char* buffer);

// The length of the longest short tag (error numbers 0 to the highest) that begins text,
// compared without regard to case, and its code in *code; 0 with *code untouched when none
// does.  A tag of length 0 never wins; of equally long tags the lowest code does.  Null text
// gives 0.
int parseErrorTag(const char* text, int* code);
