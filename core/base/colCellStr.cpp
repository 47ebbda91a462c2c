/*
 * Turns an index into column letters by clamping it, then subtracting the shorter names.
 */
#include "base/colCellStr.h"

namespace {
// The highest index that three letters can name (ZZZ).
const int kLastThreeLetterIndex = 26 + 26 * 26 + 26 * 26 * 26 - 1;
}  // namespace

void colCellStr(int index, char* out, int max) {
  // The lower clamp comes second, so a negative max also gives A.
  if (index > max) index = max;
  if (index < 0) index = 0;
  if (index > kLastThreeLetterIndex) index = kLastThreeLetterIndex;
  int n = 0;
  if (index < 26) {
    out[n++] = static_cast<char>('A' + index);
  } else if (index < 26 + 26 * 26) {
    int v = index - 26;
    out[n++] = static_cast<char>('A' + v / 26);
    out[n++] = static_cast<char>('A' + v % 26);
  } else {
    // Index 728 leaves v = 26, digits 0, 1, 0: ABA.
    int v = index - 26 - 26 * 26;
    out[n++] = static_cast<char>('A' + v / (26 * 26));
    out[n++] = static_cast<char>('A' + (v / 26) % 26);
    out[n++] = static_cast<char>('A' + v % 26);
  }
  out[n] = '\0';
}
