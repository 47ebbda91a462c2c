// The controller's national settings, built-in currency sets, resource strings and the
// caches of error texts.
#include <climits>
#include <cstdio>
#include <cstring>

#include "base/MDefaults.h"
#include "base/MMemory.h"
#include "base/MStrings.h"
#include "controller/CtrlText.h"
#include "controller/MGController.h"
#include "pm/dos.h"
#include "pm/res.h"

namespace {

constexpr int kResBuffer = 500;
constexpr int kTagBuffer = 64;
// Codes from here on are answered without being cached, so that a huge code (a foreign
// return code passed through) cannot grow the caches to its size.  Every code that has a
// text lies below it.
constexpr int kErrorCacheLimit = 1024;

const char* const kNational = "PM_National";

// The core library's own module (this unit is part of it).
HMODULE coreModule() {
  static const HMODULE module = [] {
    HMODULE m = NULLHANDLE;
    if (DosQueryModFromEIP(&m, nullptr, 0, nullptr, nullptr, reinterpret_cast<ULONG_PTR>(&coreModule)) !=
        NO_ERROR)
      m = NULLHANDLE;
    return m;
  }();
  return module;
}

// Date style by date order (rows) and the separator's place in "-", "x", ".", "/".
const int kDateStyles[3][4] = {{29, 48, 41, 0}, {28, 47, 40, 34}, {52, 50, 51, 5}};

const char* const kCurrency[4][4] = {
    {".", ",", "$", ""},
    {".", ",", "\xBE", ""},  // the yen sign of code page 850
    {".", ",", "\x9C", ""},  // the pound sign of code page 850
    {",", ".", "", ""},
};

void fillText(char* dst, size_t size, const char* src) {
  std::snprintf(dst, size, "%s", src != nullptr ? src : "");
}

}  // namespace

void MGController::readNationalSettings() {
  timeSeparator = getDefault("sTime", ":", kNational);
  dateSeparator = getDefault("sDate", "-", kNational);
  dateOrder = getIntDefault("iDate", 0, kNational);
  amString = getDefault("s1159", "AM", kNational);
  pmString = getDefault("s2359", "PM", kNational);
  timeFlag = getIntDefault("iTime", 0, kNational);
  decimalSeparator = getDefault("sDecimal", ".", kNational);
  thousandsSeparator = getDefault("sThousand", ",", kNational);
  int currency = getIntDefault("iCurrency", 0, kNational);
  currencySymbol = getDefault("sCurrency", "$", kNational);

  currencyPrefix = (currency & 1) == 0 ? 1 : 0;
  if ((currency & 2) != 0 && currencySymbol != nullptr) {
    int n = MStrLen(currencySymbol);
    char* spaced = static_cast<char*>(MMalloc(n + 2));
    if (spaced != nullptr) {
      if (currencyPrefix)
        std::snprintf(spaced, static_cast<size_t>(n) + 2, "%s ", currencySymbol);
      else
        std::snprintf(spaced, static_cast<size_t>(n) + 2, " %s", currencySymbol);
      MFree(currencySymbol);
      currencySymbol = spaced;
    }
  }

  static const char* const separators[4] = {"-", "x", ".", "/"};
  int place = -1;
  for (int i = 0; i < 4; ++i)
    if (MStrCmp(dateSeparator, separators[i]) == 0) place = i;
  dateStyle = dateOrder >= 0 && dateOrder <= 2 && place >= 0 ? kDateStyles[dateOrder][place] : 3;
  timeStyle = timeFlag != 0 ? 3 : 1;

  // The formula engine's formatters read them from one installed record.
  fillText(national.decimalSeparator, sizeof national.decimalSeparator, decimalSeparator);
  fillText(national.thousandsSeparator, sizeof national.thousandsSeparator, thousandsSeparator);
  fillText(national.timeSeparator, sizeof national.timeSeparator, timeSeparator);
  fillText(national.amString, sizeof national.amString, amString);
  fillText(national.pmString, sizeof national.pmString, pmString);
  national.dateFormat = dateStyle;
  national.timeFormat = timeStyle;
  setNationalSettings(&national);
}

const char* MGController::getTimeSeparator() { return timeSeparator; }
const char* MGController::getAMString() { return amString; }
const char* MGController::getPMString() { return pmString; }
const char* MGController::getDateSeparator() { return dateSeparator; }
int MGController::getDateOrder() { return dateOrder; }
int MGController::getDateFormat() { return dateStyle; }
int MGController::getTimeFormat() { return timeStyle; }
const char* MGController::getDecimalSeparator() { return decimalSeparator; }
const char* MGController::getThousandsSeparator() { return thousandsSeparator; }
int MGController::isCurrencyPrefix() { return currencyPrefix; }
const char* MGController::getCurrencySymbol() { return currencySymbol; }

const char* MGController::getCurrencyChars(int set, int part) {
  if (set < 0 || set > 3 || part < 0 || part > 3) return "";
  return kCurrency[set][part];
}

// ---- Resource strings -------------------------------------------------------------------

int MGController::loadResString(int id, char* buffer) {
  if (buffer == nullptr) return 0;
  buffer[0] = 0;
  if (id < 0) return 0;
  return WinLoadString(theHAB, coreModule(), static_cast<ULONG>(id), kResBuffer, buffer) != 0 ? 1 : 0;
}

char* MGController::getCharRes(int id) {
  char* buffer = static_cast<char*>(MMalloc(kResBuffer));
  if (buffer == nullptr) return nullptr;
  if (!loadResString(id, buffer)) std::snprintf(buffer, kResBuffer, "Resource String %d not found!", id);
  return buffer;
}

int MGController::getErrorCacheSize() {
  MSpinHeld held(&errorLock);
  return errorCacheSize;
}

namespace {

// Loads text `base + code` through the controller (so that an overriding controller is
// asked) into a new block of `size` bytes, or the fallback format with the code.
char* loadErrorText(MGController* c, int base, int code, int size, const char* fallback) {
  char* text = static_cast<char*>(MMalloc(size));
  if (text == nullptr) return nullptr;
  char loaded[kResBuffer];
  if (code <= INT_MAX - base && c->loadResString(base + code, loaded))
    fillText(text, static_cast<size_t>(size), loaded);
  else
    std::snprintf(text, static_cast<size_t>(size), fallback, code);
  return text;
}

}  // namespace

// Makes both caches hold entry `code` (code + 1 entries when they grow); the error lock is
// held.  False when memory runs out (the caches stay as they were, still usable).
bool MGController::growErrorCaches(int code) {
  if (code < errorCacheSize) return true;
  int n = code + 1;
  auto* texts = static_cast<char**>(MRealloc(errorTexts, n * static_cast<int>(sizeof(char*))));
  if (texts == nullptr) return false;
  errorTexts = texts;
  for (int i = errorCacheSize; i < n; ++i) errorTexts[i] = nullptr;
  auto* tags = static_cast<char**>(MRealloc(errorTags, n * static_cast<int>(sizeof(char*))));
  if (tags == nullptr) return false;  // the texts array is larger than the size says: harmless
  errorTags = tags;
  for (int i = errorCacheSize; i < n; ++i) errorTags[i] = nullptr;
  errorCacheSize = n;
  return true;
}

// Both caches grow together to code + 1 entries (below the limit).  The load happens under
// the lock, so no text is loaded twice.
void MGController::getErrorString(int code, char* buffer) {
  if (code < 0) {
    std::snprintf(buffer, kResBuffer, "Error %d", code);
    return;
  }
  if (code >= kErrorCacheLimit) {
    char* text = loadErrorText(this, 10000, code, kResBuffer, "ERROR %d");
    fillText(buffer, kResBuffer, text);
    MFree(text);
    return;
  }
  MSpinHeld held(&errorLock);
  if (!growErrorCaches(code)) {
    held.release();
    std::snprintf(buffer, kResBuffer, "ERROR %d", code);
    return;
  }
  if (errorTexts[code] == nullptr) errorTexts[code] = loadErrorText(this, 10000, code, kResBuffer, "ERROR %d");
  fillText(buffer, kResBuffer, errorTexts[code]);
}

void MGController::getShortErrorString(int code, char* buffer) {
  if (code < 0 || code >= kErrorCacheLimit) {
    char* text = loadErrorText(this, 12000, code, kTagBuffer, "ERR#%d");
    fillText(buffer, kTagBuffer, text);
    MFree(text);
    return;
  }
  MSpinHeld held(&errorLock);
  if (!growErrorCaches(code)) {
    held.release();
    std::snprintf(buffer, kTagBuffer, "ERR#%d", code);
    return;
  }
  if (errorTags[code] == nullptr) errorTags[code] = loadErrorText(this, 12000, code, kTagBuffer, "ERR#%d");
  fillText(buffer, kTagBuffer, errorTags[code]);
}
