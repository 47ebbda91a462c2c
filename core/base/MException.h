// MException: the error record that operations fill instead of throwing.
//
// A plain record, embedded in other objects or placed on the stack: the owner calls _init
// before use and _destroy after.  It carries one error code (0 = none), an optional detail
// text, the span of a faulty formula text, and a list of warnings (code and optional text).
// Once set, a code stays until _init.  Every code n has its message in the core library's
// string table under id 10000 + n and a short tag under id 12000 + n.
#pragma once

#include <cstdint>

#include "base/MErrorCodes.h"

// Writes the message of an error code into a buffer of MEXCEPTION_TEXT_SIZE bytes.  The
// controller installs its own (with its cache); the default reads the core library's string
// table: "Error %d" for a negative code, the text of id 10000 + code, or "ERROR %d" when the
// table has none.
typedef void (*MErrorStringHook)(int code, char* buffer);

// Installs the hook (null restores the default) and returns the previous one.
MErrorStringHook setErrorStringHook(MErrorStringHook hook);

// The default message lookup described above.
void MDefaultErrorString(int code, char* buffer);

// Loads string `id` of the core library's string tables into buffer (size bytes); the
// length loaded, 0 when there is no such string.
int MLoadCoreString(int id, char* buffer, int size);

enum {
  MEXCEPTION_TEXT_SIZE = 500,  // size of the buffers getErrorText and getWarningText return
  MEXCEPTION_FIRST_WARNINGS = 16
};

class MException {
 public:
  // Clears every field: no error, no warnings, null arrays and texts, zero span.
  void _init();
  // Frees the arrays and texts; _init again before reuse.
  void _destroy();

  // Sets the code and replaces the detail text with a copy of text (none for null).
  void setError(int code, const char* text);
  // Maps a system return code to an error code and sets it with no text; rc 0 does nothing.
  void setOSError(int rc);
  // A negative rc becomes 400 - rc (REXX error n becomes 400 + n); other values as they are.
  void setRexxError(int rc);

  // Appends a warning (code and a copy of text, or null).
  void addWarning(int code, const char* text);
  // The same on a record that may be null: nothing happens for null.
  static void addWarning(MException* record, int code, const char* text);

  int getWarningCnt() const { return warningCount; }
  // 0 for a null record.
  static int getWarningCnt(const MException* record);
  // Code of warning i, 0 <= i < getWarningCnt().
  int getWarning(int i) const { return warningCodes[i]; }
  // Detail text of warning i (may be null); owned by the record.
  const char* getWarningDetail(int i) const { return warningTexts[i]; }

  // New MMalloc buffers of MEXCEPTION_TEXT_SIZE bytes holding the message of warning i's code
  // and of the error code; the caller frees them.
  char* getWarningText(int i) const;
  char* getErrorText() const;

  int getErrorCode() const { return errorCode; }
  const char* getErrorDetail() const { return detailText; }
  // Sets the faulty span of a formula text together with the code.
  void setErrorSpan(int start, int end) {
    errorStart = start;
    errorEnd = end;
  }

  // The system return code's error code (the table of setOSError); 226 for unknown ones.
  static int mapOSError(int rc);

  int32_t warningCount;
  int32_t warningCapacity;
  int32_t* warningCodes;
  char** warningTexts;
  int32_t errorCode;
  char* detailText;
  int32_t errorStart;
  int32_t errorEnd;
};

// An error record owned by the scope it is declared in: cleared when made, its texts and
// arrays freed on every way out of the scope.
class MLocalException : public MException {
 public:
  MLocalException() { _init(); }
  ~MLocalException() { _destroy(); }
  MLocalException(const MLocalException&) = delete;
  MLocalException& operator=(const MLocalException&) = delete;
};
