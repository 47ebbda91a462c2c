// Code page 850 <-> Unicode, for the edges where text leaves the system (drawing through
// cairo, the X keyboard).

#include "WinInternal.h"
#include "pm/cp850.h"

namespace vorn::wm {

uint32_t cp850ToUnicode(unsigned char c) { return cp850::toUnicode(c); }

unsigned char unicodeToCp850(uint32_t u) {
  int c = cp850::fromUnicode(u);
  return c < 0 ? 0 : static_cast<unsigned char>(c);
}

std::string cp850ToUtf8(const std::string& s) {
  std::string out;
  cp850::appendUtf8(s.data(), s.size(), out);
  return out;
}

}  // namespace vorn::wm
