/*
 * Supplies null-tolerant helpers for C strings, along with number parsing, rounding and wildcard
 * search. The comparisons settle nulls through nullOrder and then share one template for exact and
 * case-folded order. matchStrings either compares whole texts or hands over to searchPattern,
 * whose start and end offsets MStrSubstitute uses to cut out the match and insert the replacement.
 * Case folding covers ASCII letters only.
 */
#include "base/MStrings.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/MMaskedMath.h"
#include "base/MGrowArray.h"
#include "base/MMemory.h"

namespace {

inline unsigned char fold(unsigned char c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

// Null rule shared by every comparison: returns true and sets *result when either is null.
inline bool nullOrder(const char* a, const char* b, int* result) {
  // Two nulls are equal, and null sorts before any text, even an empty one.
  if (a != nullptr && b != nullptr) return false;
  *result = a == b ? 0 : (a == nullptr ? -1 : 1);
  return true;
}

template <bool CI>
int compareBounded(const char* a, const char* b, long n) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (long i = 0; i < n; ++i) {
    unsigned char cx = CI ? fold(x[i]) : x[i];
    unsigned char cy = CI ? fold(y[i]) : y[i];
    // Reaching a zero with both sides equal ends the comparison with 0, so nothing behind the
    // terminator is read.
    if (cx != cy || cx == 0) return static_cast<int>(cx) - static_cast<int>(cy);
  }
  return 0;
}

// Finds the whole of find inside s and returns its index, or -1. An empty or null find gives 0 for
// any s; "lo" in "hello" gives 3.
template <bool CI>
int substringIndex(const char* s, const char* find) {
  int ls = MStrLen(s), lf = MStrLen(find);
  if (lf == 0) return 0;
  for (int i = 0; i + lf <= ls; ++i) {
    if ((CI ? MStrNCmpCI(s + i, find, lf) : MStrNCmp(s + i, find, lf)) == 0) return i;
  }
  return -1;
}

// Indexed by places + 5, so entry 5 is 1e0 for rounding to whole numbers.
const double kPowersOfTen[21] = {1e-5, 1e-4, 1e-3, 1e-2, 1e-1, 1e0,  1e1,
                                 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,
                                 1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

inline bool sameChar(char p, char t, int caseSensitive) {
  unsigned char a = static_cast<unsigned char>(p), b = static_cast<unsigned char>(t);
  return caseSensitive ? a == b : fold(a) == fold(b);
}

// The search of matchStrings (exact 0); start may be null (the inner search of a star).
int searchPattern(const char* pat, const char* text, int caseSensitive, int* start, int* end) {
  if (*pat == 0 || *text == 0) return 0;
  int anchor = 0, p = 0, t = 0, st = 0;
  if (start) *start = 0;
  while (pat[p] != 0 && text[t] != 0) {
    char pc = pat[p];
    int width = 1;
    bool literal = false;
    // A backslash makes the next character literal; one at the very end of the pattern stands for
    // itself.
    if (pc == '\\' && pat[p + 1] != 0) {
      pc = pat[p + 1];
      width = 2;
      literal = true;
    }
    if (!literal && pc == '?') {
      ++p;
      ++t;
      continue;
    }
    if (!literal && pc == '*') {
      if (pat[p + 1] == 0) {
        // A star at the end takes no further text, so the match ends where the star was reached.
        if (end) *end = t;
        return 1;
      }
      int innerEnd = 0;
      if (searchPattern(pat + p + 1, text + t, caseSensitive, nullptr, &innerEnd)) {
        // The inner search counts from text + t, so t is added to get an offset in this text.
        if (end) *end = t + innerEnd;
        return 1;
      }
      // The rest of the pattern occurs nowhere from t on.  A later anchor would reach this
      // star further on (the part before it has a fixed length) and search less text, so it
      // cannot match either: stop here instead of trying every anchor, which would take
      // time exponential in the number of stars.
      return 0;
    } else if (sameChar(pc, text[t], caseSensitive)) {
      p += width;
      ++t;
      continue;
    }
    // No match at this anchor: try one character further on.
    ++anchor;
    t = anchor;
    p = 0;
    st = anchor;
    if (start) *start = st;
  }
  // The text ran out first. A later anchor would have even less text, so there is no retry.
  if (pat[p] != 0) return 0;
  if (end) *end = t;
  return 1;
}

}  // namespace

extern "C" {

int MStrLen(const char* s) { return s == nullptr ? 0 : static_cast<int>(std::strlen(s)); }

int MByteLen(const char* s) { return MStrLen(s); }

int MStrCmp(const char* a, const char* b) {
  int r;
  if (nullOrder(a, b, &r)) return r;
  return compareBounded<false>(a, b, INT64_MAX);
}

int MStrCmpCI(const char* a, const char* b) {
  int r;
  if (nullOrder(a, b, &r)) return r;
  return compareBounded<true>(a, b, INT64_MAX);
}

int MStrNCmp(const char* a, const char* b, int n) {
  int r;
  if (nullOrder(a, b, &r)) return r;
  // Nulls are ordered before n is looked at, so null against a text gives -1 even for n = 0.
  return n <= 0 ? 0 : compareBounded<false>(a, b, n);
}

int MStrNCmpCI(const char* a, const char* b, int n) {
  int r;
  if (nullOrder(a, b, &r)) return r;
  return n <= 0 ? 0 : compareBounded<true>(a, b, n);
}

char* MStrCat(char* dst, const char* src) {
  if (dst == nullptr || src == nullptr) return dst;
  // The caller provides the room. memmove is needed when src is dst: for "ab" the terminator at
  // index 2 is both read and overwritten.
  std::memmove(dst + std::strlen(dst), src, std::strlen(src) + 1);
  return dst;
}

char* MStrNCpy(char* dst, const char* src, int n) {
  if (dst == nullptr || src == nullptr) return dst;
  int i = 0;
  for (; i < n && src[i] != 0; ++i) dst[i] = src[i];
  // The terminator comes on top of the n characters, so dst needs up to n + 1 bytes. Unlike
  // strncpy, the rest is not padded.
  dst[i] = 0;
  return dst;
}

const char* MStrChr(const char* s, int c) {
  if (s == nullptr) return nullptr;
  char ch = static_cast<char>(c);
  for (;; ++s) {
    // Tested before the end check, so searching for 0 returns the terminator's position.
    if (*s == ch) return s;
    if (*s == 0) return nullptr;
  }
}

char* MStrUpr(char* s) {
  if (s == nullptr) return s;
  for (char* q = s; *q; ++q) *q = static_cast<char>(fold(static_cast<unsigned char>(*q)));
  return s;
}

int MStrCspn(const char* s, const char* find) { return substringIndex<false>(s, find); }

int MStrCspnCI(const char* s, const char* find) { return substringIndex<true>(s, find); }

const char* passWhiteSpace(const char* s) {
  if (s == nullptr) return s;
  while (*s == ' ' || *s == '\t') ++s;
  return s;
}

void MMemSet(void* dst, int byte, int n) {
  if (dst != nullptr && n > 0) std::memset(dst, byte, static_cast<size_t>(n));
}

void sort(int* a, int* b) {
  if (*a > *b) {
    int t = *a;
    *a = *b;
    *b = t;
  }
}

// Reads an optional sign and the digits after it, stopping at the first other character; leading
// blanks are not skipped, so " 5" gives 0. The sum is unsigned, so too many digits wrap modulo
// 2^32: "4294967297" gives 1.
int MAtoI(const char* s) {
  if (s == nullptr) return 0;
  bool negative = false;
  if (*s == '-' || *s == '+') negative = *s++ == '-';
  uint32_t v = 0;
  while (*s >= '0' && *s <= '9') v = v * 10u + static_cast<uint32_t>(*s++ - '0');
  if (negative) v = 0u - v;
  return static_cast<int>(v);
}

double MAtoF(const char* s) { return s == nullptr ? 0.0 : std::strtod(s, nullptr); }

double MRoundInt(double x) { return MRound(x, 0); }

// Rounds halves away from zero by working on the absolute value and restoring the sign. With two
// places, 0.125 is scaled to 12.5, goes up to 13 and returns 0.13; -0.125 returns -0.13. Negative
// places round to tens, hundreds and so on.
double MRound(double x, int places) {
  double scale =
      places >= -5 && places <= 15 ? kPowersOfTen[places + 5] : my_masked_pow(10.0, places);
  double v = x * scale;
  double sign = 1.0;
  if (v < 0) {
    sign = -1.0;
    v = -v;
  }
  double i;
  double f = std::modf(v, &i);
  if (f >= 0.5) i += 1.0;
  return i * sign / scale;
}

void checkSize(char** buffer, int extra, int* capacity) {
  if (buffer == nullptr || capacity == nullptr) return;
  // Room for the text, `extra` bytes and 50 to spare; a buffer that cannot grow (larger than
  // any block) stays as it is.
  int64_t needed = static_cast<int64_t>(MStrLen(*buffer)) + extra + 51;
  if (needed <= MMEM_MAX_REQUEST) MGrowArray(*buffer, *capacity, static_cast<int32_t>(needed), 1);
}

void checkSizeChar(char** buffer, const char* text, int* capacity) {
  checkSize(buffer, MStrLen(text), capacity);
}

int matchStrings(const char* pattern, const char* text, int exact, int caseSensitive, int* start,
                 int* end) {
  if (exact) {
    // In exact mode wildcards are ordinary characters, and start and end are left untouched.
    return (caseSensitive ? MStrCmp(pattern, text) : MStrCmpCI(pattern, text)) == 0 ? 1 : 0;
  }
  if (pattern == nullptr || text == nullptr) return 0;
  return searchPattern(pattern, text, caseSensitive, start, end);
}

// Replaces the first match only. "b*d" with "X" turns "abcde" into "aXe", and a null replacement
// just removes the match.
char* MStrSubstitute(const char* text, const char* pattern, const char* replacement,
                     int caseSensitive) {
  if (text == nullptr) return nullptr;
  int start = 0, end = 0;
  if (!matchStrings(pattern, text, 0, caseSensitive, &start, &end)) return copyOfString(text);
  int lt = MStrLen(text), lr = MStrLen(replacement);
  // Enough for any match, because the length of the removed part is not subtracted.
  char* out = static_cast<char*>(MMalloc(lt + lr + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text, static_cast<size_t>(start));
  if (lr > 0) std::memcpy(out + start, replacement, static_cast<size_t>(lr));
  // The extra byte copies the terminator of text along with its tail.
  std::memcpy(out + start + lr, text + end, static_cast<size_t>(lt - end) + 1);
  return out;
}

const char* getVornVersion(void) { return "Vorn Release 2.1.1"; }

int getVornRevision(void) { return 200; }

}  // extern "C"
