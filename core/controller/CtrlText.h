// Small text helpers of the controller's units.
#pragma once

#include "base/MMemory.h"
#include "base/MStrings.h"

// A new MMalloc copy of text (an empty text for null); null only when memory runs out.
inline char* ctrlCopyText(const char* text) {
  int n = MStrLen(text);
  char* copy = static_cast<char*>(MMalloc(n + 1));
  if (copy == nullptr) return nullptr;
  if (n > 0) MStrNCpy(copy, text, n);
  copy[n] = 0;
  return copy;
}
