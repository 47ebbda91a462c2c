/*
 * Keeps one error and a growing list of warnings in a plain record, and turns their codes into
 * message text. System and REXX return codes are converted to the program's own codes and then
 * stored through setError. Messages go through messageOf, which calls the installed hook or, with
 * none, MDefaultErrorString, and that reads the string table by way of MLoadCoreString. The hook
 * is one pointer shared by all records and swapped atomically; the records themselves have no
 * lock.
 */
#include "base/MException.h"

#include <cstdio>
#include <cstring>

#include "base/MMemory.h"
#include "pm/dos.h"
#include "pm/res.h"

namespace {

MErrorStringHook g_errorStringHook;

// The core library's own module handle, found from an address inside it (NULLHANDLE when the
// library is part of the program itself).  *known is false when it cannot be found.
HMODULE coreModule(bool* known) {
  // Declared before module because the initializer of module sets it. That initializer runs once,
  // even with several threads calling, so a failed lookup is kept as well and not retried.
  // NULLHANDLE is also a valid answer, which is why success is reported apart from the handle.
  static bool found = false;
  static HMODULE module = [] {
    HMODULE m = NULLHANDLE;
    found = DosQueryModFromEIP(&m, nullptr, 0, nullptr, nullptr,
                               reinterpret_cast<ULONG_PTR>(&coreModule)) == NO_ERROR;
    return found ? m : NULLHANDLE;
  }();
  *known = found;
  return module;
}

char* messageOf(int code) {
  char* buffer = static_cast<char*>(MMalloc(MEXCEPTION_TEXT_SIZE));
  if (buffer == nullptr) return nullptr;
  buffer[0] = 0;
  MErrorStringHook hook = __atomic_load_n(&g_errorStringHook, __ATOMIC_ACQUIRE);
  (hook != nullptr ? hook : MDefaultErrorString)(code, buffer);
  // Ends the text even when a hook has filled the whole buffer.
  buffer[MEXCEPTION_TEXT_SIZE - 1] = 0;
  return buffer;
}

}  // namespace

MErrorStringHook setErrorStringHook(MErrorStringHook hook) {
  return __atomic_exchange_n(&g_errorStringHook, hook, __ATOMIC_ACQ_REL);
}

int MLoadCoreString(int id, char* buffer, int size) {
  if (buffer == nullptr || size <= 0 || id < 0) return 0;
  buffer[0] = 0;
  bool known = false;
  HMODULE module = coreModule(&known);
  if (!known) return 0;
  LONG n = WinLoadString(NULLHANDLE, module, static_cast<ULONG>(id), size, buffer);
  return n > 0 ? static_cast<int>(n) : 0;
}

void MDefaultErrorString(int code, char* buffer) {
  if (code < 0) {
    std::snprintf(buffer, MEXCEPTION_TEXT_SIZE, "Error %d", code);
    return;
  }
  // 10000 + code must stay within int, so codes above 2147473647 skip the table. Code 14 loads
  // string 10014; if that is missing the text is "ERROR 14".
  if (code > 0x7FFFFFFF - 10000 ||
      MLoadCoreString(10000 + code, buffer, MEXCEPTION_TEXT_SIZE) == 0)
    std::snprintf(buffer, MEXCEPTION_TEXT_SIZE, "ERROR %d", code);
}

// Overwrites the pointers without freeing them, so a record already in use needs _destroy first.
void MException::_init() {
  warningCount = 0;
  warningCapacity = 0;
  warningCodes = nullptr;
  warningTexts = nullptr;
  errorCode = 0;
  detailText = nullptr;
  errorStart = 0;
  errorEnd = 0;
}

// The error code and span keep their values and can still be read afterwards.
void MException::_destroy() {
  for (int i = 0; i < warningCount && warningTexts != nullptr; ++i) MFree(warningTexts[i]);
  MFree(warningTexts);
  MFree(warningCodes);
  MFree(detailText);
  warningTexts = nullptr;
  warningCodes = nullptr;
  detailText = nullptr;
  warningCount = 0;
  warningCapacity = 0;
}

void MException::setError(int code, const char* text) {
  // Copied before the old text is freed, so text may be the record's own detailText.
  char* copy = copyOfString(text);
  MFree(detailText);
  detailText = copy;
  errorCode = code;
}

int MException::mapOSError(int rc) {
  switch (rc) {
    case 0: return 0;
    case 2: return 200;
    case 3: return 201;
    case 15: return 201;
    case 4: return 202;
    case 5: return 203;
    case 6: return 216;
    case 12: return 204;
    case 19: return 217;
    case 26: return 205;
    case 29: return 218;
    case 32: return 206;
    case 33: return 219;
    case 36: return 207;
    case 82: return 208;
    case 87: return 209;
    case 99: return 210;
    case 108: return 211;
    case 109: return 220;
    case 110: return 212;
    case 112: return 213;
    case 206: return 214;
    case 231: return 215;
    case 234: return 221;
    default: return 226;
  }
}

void MException::setOSError(int rc) {
  // Passing 0 on would reach setError and wipe an error recorded earlier.
  if (rc == 0) return;
  setError(mapOSError(rc), nullptr);
}

// An rc of -5 gives 405. The lowest rc converted is -2147483247, which gives 2147483647, the
// largest int. An rc of 0 clears the code and the detail text.
void MException::setRexxError(int rc) {
  // 400 - rc for a negative rc; the most negative int has no such code and stays general.
  if (rc < 0) setError(rc < -0x7FFFFFFF + 400 ? MERR_GENERAL : MERR_REXX_BASE - rc, nullptr);
  else setError(rc, nullptr);
}

void MException::addWarning(int code, const char* text) {
  if (warningCount == warningCapacity) {
    // Capacities run 16, 32, 64 and so on up to 4194304; the next doubling is refused below.
    int capacity = warningCapacity == 0 ? MEXCEPTION_FIRST_WARNINGS : warningCapacity * 2;
    if (capacity > (1 << 22)) return;  // far beyond any real load: drop further warnings
    int32_t* codes = static_cast<int32_t*>(
        MRealloc(warningCodes, capacity * static_cast<int>(sizeof(int32_t))));
    if (codes == nullptr) return;
    // Stored at once, because MRealloc may have moved the block and the old pointer is then dead.
    // If the second array fails to grow, warningCapacity keeps its old value and the next call
    // tries both again.
    warningCodes = codes;
    char** texts = static_cast<char**>(
        MRealloc(warningTexts, capacity * static_cast<int>(sizeof(char*))));
    if (texts == nullptr) return;
    warningTexts = texts;
    warningCapacity = capacity;
  }
  warningTexts[warningCount] = copyOfString(text);
  warningCodes[warningCount] = code;
  ++warningCount;
}

void MException::addWarning(MException* record, int code, const char* text) {
  if (record != nullptr) record->addWarning(code, text);
}

int MException::getWarningCnt(const MException* record) {
  return record == nullptr ? 0 : record->warningCount;
}

char* MException::getWarningText(int i) const { return messageOf(warningCodes[i]); }

char* MException::getErrorText() const { return messageOf(errorCode); }
