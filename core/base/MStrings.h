// Small text and number helpers used everywhere instead of the C library's string functions.
//
// Texts are single-byte and zero-terminated.  Case folding touches only the ASCII letters:
// a-z fold to A-Z for comparisons, nothing else changes.  Null texts are accepted where said.
#pragma once

extern "C" {

// Length; 0 for null.
int MStrLen(const char* s);
// Byte length of a single-byte text: the same as MStrLen.
int MByteLen(const char* s);

// Difference of the first differing unsigned bytes (the terminator counts as 0); 0 when equal.
// A null text sorts before any text and two nulls are equal: null vs text -1, text vs null 1.
int MStrCmp(const char* a, const char* b);
int MStrCmpCI(const char* a, const char* b);
// The same over at most n characters; 0 when n <= 0 (the null rule comes first).
int MStrNCmp(const char* a, const char* b, int n);
int MStrNCmpCI(const char* a, const char* b, int n);

// Appends src to dst and returns dst; nothing when either is null.
char* MStrCat(char* dst, const char* src);
// Copies at most n characters and always terminates (dst holds n + 1 bytes); returns dst;
// nothing when either is null.
char* MStrNCpy(char* dst, const char* src, int n);
// First position of c in s, the terminator itself for c = 0, null when absent.
const char* MStrChr(const char* s, int c);
// Folds s to upper case in place; returns s.
char* MStrUpr(char* s);
// Index of the first occurrence of find in s, -1 when none; 0 for an empty find.
int MStrCspn(const char* s, const char* find);
int MStrCspnCI(const char* s, const char* find);
// s advanced past blanks and tabs; null stays null.
const char* passWhiteSpace(const char* s);
// Fills n bytes; nothing for n <= 0.
void MMemSet(void* dst, int byte, int n);
// Swaps the two values when *a > *b.
void sort(int* a, int* b);

// Decimal integer: an optional sign, then digits up to the first non-digit; 0 when no digit
// follows; blanks are not skipped.  Wraps silently on overflow.
int MAtoI(const char* s);
// The C library's text-to-double conversion; 0 for null.
double MAtoF(const char* s);

// Rounding half away from zero: to an integral value, and to `places` decimal places
// (negative places round to tens, hundreds...).
double MRoundInt(double x);
double MRound(double x, int places);

// Growable text buffers made with MMalloc: when MStrLen(*buffer) + extra + 50 reaches
// *capacity, doubles *capacity until it exceeds that and resizes the buffer.  The buffer and
// the capacity stay as they were when the resize fails.
void checkSize(char** buffer, int extra, int* capacity);
void checkSizeChar(char** buffer, const char* text, int* capacity);

// Wildcard match.  exact non-zero: 1 when the whole texts are equal.  Otherwise a search for
// the first place in text where pattern matches: "?" is any one character, "*" any run, a
// backslash makes the next character literal; start and end (either may be null) get the
// match's offsets, end exclusive.  A trailing "*" needs at least one more character of text.
int matchStrings(const char* pattern, const char* text, int exact, int caseSensitive, int* start,
                 int* end);

// A new MMalloc text: text with the first match of pattern replaced; a copy of text when the
// pattern is not found; null for null text.
char* MStrSubstitute(const char* text, const char* pattern, const char* replacement,
                     int caseSensitive);

// The library's version text and revision number.
const char* getVornVersion(void);
int getVornRevision(void);

}  // extern "C"

// The same search in a text the caller may change.
inline char* MStrChr(char* s, int c) {
  return const_cast<char*>(MStrChr(static_cast<const char*>(s), c));
}
