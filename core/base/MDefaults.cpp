/*
 * Reads and writes settings in the user profile as text, decimal numbers or raw bytes. Text and
 * number reads go through getDefault, which hands back the caller's default and stores it when the
 * key is missing, so a first read can change the profile. The number calls only convert to and
 * from text around the text calls. Text and byte results come back in new blocks that the caller
 * frees with MFree.
 */
#include "base/MDefaults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/MMemory.h"
#include "pm/prf.h"

namespace {

// Reads the text of (application, key) into a new block; null when it is missing or cannot be
// read whole.
char* readText(const char* key, const char* application) {
  ULONG size = 0;
  if (!PrfQueryProfileSize(HINI_USERPROFILE, application, key, &size)) return nullptr;
  // Keeps the size + 10 requested below within MMEM_MAX_REQUEST. An oversized value counts as
  // unreadable, so getDefault then returns the default without writing it.
  if (size > static_cast<ULONG>(MMEM_MAX_REQUEST - 10)) return nullptr;
  char* buffer = static_cast<char*>(MMalloc(static_cast<int>(size) + 10));
  if (buffer == nullptr) return nullptr;
  ULONG read =
      PrfQueryProfileString(HINI_USERPROFILE, application, key, nullptr, buffer, size + 1);
  if (read != size) {
    MFree(buffer);
    return nullptr;
  }
  buffer[size] = 0;
  return buffer;
}

}  // namespace

extern "C" {

char* getDefault(const char* key, const char* defaultText, const char* application) {
  if (key == nullptr || application == nullptr) return copyOfString(defaultText);
  ULONG size = 0;
  if (!PrfQueryProfileSize(HINI_USERPROFILE, application, key, &size)) {
    setDefault(key, defaultText, application);
    return copyOfString(defaultText);
  }
  char* text = readText(key, application);
  return text != nullptr ? text : copyOfString(defaultText);
}

// A null key would delete the whole application: refused.
void setDefault(const char* key, const char* text, const char* application) {
  if (key == nullptr || application == nullptr) return;
  PrfWriteProfileString(HINI_USERPROFILE, application, key, text);
}

int getIntDefault(const char* key, int defaultValue, const char* application) {
  // The longest number, -2147483648, takes 12 bytes with its closing zero.
  char number[16];
  std::snprintf(number, sizeof number, "%d", defaultValue);
  char* text = getDefault(key, number, application);
  // strtol stops at the first character that is no digit, so a stored "12abc" reads as 12 and text
  // without a leading number as 0. The default steps in here only when getDefault returns null.
  int value = text != nullptr ? static_cast<int>(std::strtol(text, nullptr, 10)) : defaultValue;
  MFree(text);
  return value;
}

void setIntDefault(const char* key, int value, const char* application) {
  char number[16];
  std::snprintf(number, sizeof number, "%d", value);
  setDefault(key, number, application);
}

void* getDefaultData(const char* key, int* length, const char* application) {
  int dummy;
  if (length == nullptr) length = &dummy;
  *length = 0;
  ULONG size = 0;
  if (!PrfQueryProfileSize(HINI_USERPROFILE, application, key, &size) ||
      size > static_cast<ULONG>(MMEM_MAX_REQUEST - 10))
    return MMalloc(50);
  void* buffer = MMalloc(static_cast<int>(size) + 10);
  if (buffer == nullptr) return nullptr;
  ULONG got = size;
  // got goes in as the room for the data and comes back as the bytes read. Unless it still equals
  // size, *length stays 0, so a partly read block is not reported as data.
  if (PrfQueryProfileData(HINI_USERPROFILE, application, key, buffer, &got) && got == size)
    *length = static_cast<int>(size);
  return buffer;
}

void setDefaultData(const char* key, const void* data, int length, const char* application) {
  // A negative length would turn into a huge count in the cast to ULONG.
  if (key == nullptr || application == nullptr || length < 0) return;
  PrfWriteProfileData(HINI_USERPROFILE, application, key, const_cast<void*>(data),
                      static_cast<ULONG>(length));
}

char* queryDefault(const char* key) { return readText(key, VORN_PROFILE_APPLICATION); }

}  // extern "C"
