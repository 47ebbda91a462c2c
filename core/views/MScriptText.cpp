/*
 * Measures the formatted text first, then writes it into an exactly sized buffer; the result is
 * null if measuring or allocating fails.
 */
#include "views/MScriptText.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/MMemory.h"

char* formatStatement(const char* templ, ...) {
  va_list a;
  va_start(a, templ);
  va_list b;
  // The measuring call uses up its argument list, so the writing call needs this copy.
  va_copy(b, a);
  int n = std::vsnprintf(nullptr, 0, templ, a);
  va_end(a);
  char* out = nullptr;
  if (n >= 0) {
    out = static_cast<char*>(MMalloc(n + 1));
    if (out != nullptr) std::vsnprintf(out, static_cast<size_t>(n) + 1, templ, b);
  }
  va_end(b);
  return out;
}
