// Small helpers the function families share for the numbers they turn into counts,
// positions, codes and parts.
#pragma once

#include <cmath>

// v truncated toward zero after it is held to lo..hi (NaN counts as lo), so no conversion
// to an integer can overflow, however large the number a formula hands in.
inline int heldTrunc(double v, int lo, int hi) {
  if (!(v > lo)) return lo;  // NaN included
  if (v >= hi) return hi;
  return static_cast<int>(std::trunc(v));
}

// Keeps the first error code of several arguments, in the order they are offered.
struct FirstError {
  int code = 0;
  void offer(int c) {
    if (code == 0) code = c;
  }
};
