/*
 * Checks the null-tolerant string, number, buffer and pattern helpers, mostly through tables whose
 * rows hold an input and the result it must give. A loop runs the helper on the rows and labels
 * failures with the input, so a new case usually means a new row. Blocks that come from MMalloc or
 * MStrSubstitute go back through MFree. The tests share no state and can run in any order.
 */
#include "base/MStrings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "base/MMemory.h"

namespace {

// Reduces a comparison result to -1, 0 or 1, for tests that fix the order of two texts but not the
// exact difference.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(MStrings, LengthsTolerateNull) {
  EXPECT_EQ(MStrLen(nullptr), 0);
  EXPECT_EQ(MStrLen(""), 0);
  EXPECT_EQ(MStrLen("abc"), 3);
  EXPECT_EQ(MByteLen("\x9c\xbe"), 2);
  EXPECT_EQ(MByteLen(nullptr), 0);
}

// The result is the difference of the first unequal bytes, with the terminator counting as 0, so
// "ab" against "abc" gives -'c'. Null sorts before the empty text. Folding goes to upper case: '['
// (91) is below 'a' (97) but above 'A' (65), so that row changes sign.
TEST(MStrings, ComparisonsFollowTheNullRuleAndTheAsciiFold) {
  struct Case {
    const char* a;
    const char* b;
    int cmp, cmpCI;  // expected values (exact where the byte difference matters)
  } cases[] = {
      {nullptr, nullptr, 0, 0},
      {nullptr, "", -1, -1},
      {"", nullptr, 1, 1},
      {nullptr, "a", -1, -1},
      {"abc", "abc", 0, 0},
      {"abc", "ABC", 'a' - 'A', 0},
      {"abc", "abd", 'c' - 'd', 'C' - 'D'},
      {"ab", "abc", -'c', -'C'},
      {"abc", "ab", 'c', 'C'},
      {"\xe9", "\xc9", 0xe9 - 0xc9, 0xe9 - 0xc9},  // only A-Z fold
      {"\xff", "a", 0xff - 'a', 0xff - 'A'},         // bytes compare unsigned
      {"[", "a", '[' - 'a', '[' - 'A'},              // fold changes order across letters
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)"));
    EXPECT_EQ(MStrCmp(c.a, c.b), c.cmp);
    EXPECT_EQ(MStrCmpCI(c.a, c.b), c.cmpCI);
  }
}

TEST(MStrings, BoundedComparisons) {
  // A count of zero or less compares nothing and gives 0, but the null rule comes first: null
  // against "a" is -1 even with n = 0. A count beyond both terminators stops at the end of the
  // shorter text.
  struct Case {
    const char* a;
    const char* b;
    int n;
    int ncmp, ncmpCI;  // signs
  } cases[] = {
      {"abc", "abd", 2, 0, 0},   {"abc", "abd", 3, -1, -1},  {"abc", "ABD", 2, 1, 0},
      {"abc", "abd", 0, 0, 0},   {"abc", "abd", -4, 0, 0},   {"ab", "abc", 2, 0, 0},
      {"ab", "abc", 3, -1, -1},  {"abc", "ab", 5, 1, 1},     {"same", "same", 100, 0, 0},
      {nullptr, "a", 0, -1, -1}, {"a", nullptr, 0, 1, 1},    {nullptr, nullptr, 3, 0, 0},
      {"HeLLo", "hello", 5, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a ? c.a : "(null)") + " / " + (c.b ? c.b : "(null)") + " n=" +
                 std::to_string(c.n));
    EXPECT_EQ(sign(MStrNCmp(c.a, c.b, c.n)), c.ncmp);
    EXPECT_EQ(sign(MStrNCmpCI(c.a, c.b, c.n)), c.ncmpCI);
  }
}

TEST(MStrings, CopiesAndSearches) {
  char buf[16];
  // The filler leaves no zero byte in the buffer, so reading back "hel" proves that the copy wrote
  // its own terminator. The destination therefore needs room for n + 1 bytes.
  std::memset(buf, 'z', sizeof buf);
  EXPECT_EQ(MStrNCpy(buf, "hello", 3), buf);
  EXPECT_STREQ(buf, "hel");
  EXPECT_STREQ(MStrNCpy(buf, "", 5), "");
  EXPECT_STREQ(MStrNCpy(buf, "hi", 10), "hi");
  EXPECT_STREQ(MStrNCpy(buf, "xyz", 0), "");
  EXPECT_EQ(MStrNCpy(nullptr, "a", 1), nullptr);
  std::strcpy(buf, "keep");
  // A null source leaves the destination as it was, unlike a count of 0, which empties it.
  EXPECT_STREQ(MStrNCpy(buf, nullptr, 2), "keep");

  std::strcpy(buf, "ab");
  EXPECT_STREQ(MStrCat(buf, "cd"), "abcd");
  EXPECT_STREQ(MStrCat(buf, nullptr), "abcd");
  EXPECT_EQ(MStrCat(nullptr, "x"), nullptr);

  const char* s = "abcabc";
  EXPECT_EQ(MStrChr(s, 'c'), s + 2);
  // Searching for 0 finds the terminator, here at index 6, rather than giving null.
  EXPECT_EQ(MStrChr(s, 0), s + 6);
  EXPECT_EQ(MStrChr(s, 'q'), nullptr);
  char writable[] = "x=1";
  *MStrChr(writable, '=') = ':';
  EXPECT_STREQ(writable, "x:1");


  // The expected values are the index of the first occurrence, or -1 if there is none; an empty
  // search text is found at 0. In "aaab" the try at index 0 fails on its third byte, and the
  // search must resume at index 1, not after the bytes already compared.
  struct Case {
    const char* s;
    const char* find;
    int cs, ci;
  } cases[] = {{"abcabc", "ca", 2, 2}, {"ab", "abc", -1, -1},  {"Hello", "LL", -1, 2},
               {"Hello", "ll", 2, 2},  {"abc", "", 0, 0},      {"", "a", -1, -1},
               {"aaab", "aab", 1, 1},  {"abc", "abc", 0, 0},   {"xABCx", "abc", -1, 1}};
  for (const Case& c : cases) {
    EXPECT_EQ(MStrCspn(c.s, c.find), c.cs) << c.s << " / " << c.find;
    EXPECT_EQ(MStrCspnCI(c.s, c.find), c.ci) << c.s << " / " << c.find;
  }

  // The byte \xe9 must come through unchanged, because upper-casing covers ASCII letters and no
  // others.
  char up[] = "mIxed 123 \xe9z";
  EXPECT_STREQ(MStrUpr(up), "MIXED 123 \xe9Z");
  EXPECT_STREQ(passWhiteSpace(" \t x "), "x ");
  EXPECT_EQ(passWhiteSpace(nullptr), nullptr);

  char fill[4] = {1, 2, 3, 4};
  // A count of 0 must write nothing; the later count of 3 must stop short of the fourth element.
  MMemSet(fill, 9, 0);
  EXPECT_EQ(fill[0], 1);
  MMemSet(fill, 9, 3);
  EXPECT_EQ(fill[2], 9);
  EXPECT_EQ(fill[3], 4);

  int a = 5, b = 2;
  sort(&a, &b);
  EXPECT_EQ(a, 2);
  EXPECT_EQ(b, 5);
  // The second call gets a pair already in order and must not swap it back.
  sort(&a, &b);
  EXPECT_EQ(a, 2);
}

TEST(MStrings, DecimalConversion) {
  // Conversion takes one optional sign and then digits up to the first other character. Leading
  // blanks are not skipped, so " 7" gives 0, and a second sign ends the number before it starts.
  // The smallest int is written as a subtraction because 2147483648 does not fit an int literal.
  struct Case {
    const char* text;
    int value;
  } cases[] = {{"-42x", -42}, {" 7", 0},   {"+", 0},        {"-", 0},       {"", 0},
               {"123", 123},  {"+9z", 9},  {"007", 7},      {"1 2", 1},     {"x1", 0},
               {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}, {"--1", 0}};
  for (const Case& c : cases) EXPECT_EQ(MAtoI(c.text), c.value) << c.text;
  EXPECT_EQ(MAtoI(nullptr), 0);
  // Overflow wraps instead of failing.
  EXPECT_EQ(MAtoI("4294967297"), 1);
  // Unlike MAtoI, MAtoF accepts a leading blank, and it reads an exponent too.
  EXPECT_DOUBLE_EQ(MAtoF(" 1.5e2"), 150.0);
  EXPECT_DOUBLE_EQ(MAtoF(nullptr), 0.0);
}

TEST(MStrings, RoundingIsHalfAwayFromZero) {
  // Negative places round to the left of the decimal point: 1250 with -2 is 12.5 hundreds, which
  // goes to 13 and gives 1300. With -7 the unit is far larger than 1.5, so the result is 0.
  struct Case {
    double x;
    int places;
    double expected;
  } cases[] = {
      {0.125, 2, 0.13},  {-2.5, 0, -3.0},     {2.5, 0, 3.0},     {1234, -2, 1200},
      {1250, -2, 1300},  {-1250, -2, -1300},  {0.4999, 0, 0.0},  {-0.5, 0, -1.0},
      {1.005, 1, 1.0},   {123.456, 1, 123.5}, {-123.456, 1, -123.5},
      {7, 5, 7},         {0.0, 3, 0.0},       {5e5, -5, 500000}, {4.9e5, -6, 0.0},
      {3.14159, 20, 3.14159},  // scale from the power function
      {1.5, -7, 0.0},
  };
  for (const Case& c : cases) {
    // The tolerance is needed because a result such as 123.5 may come from scaling by a power of
    // ten, which need not be exact in binary.
    EXPECT_NEAR(MRound(c.x, c.places), c.expected, 1e-9) << c.x << " to " << c.places;
  }
  struct IntCase {
    double x, expected;
  } ints[] = {{2.5, 3}, {-2.5, -3}, {2.49, 2}, {-2.49, -2}, {0.5, 1}, {-0.5, -1}, {7, 7}};
  for (const IntCase& c : ints) EXPECT_EQ(MRoundInt(c.x), c.expected) << c.x;
}

TEST(MStrings, GrowableBuffers) {
  // The rows fit a rule of doubling until length + extra + 50 is below the capacity. 49 gives 99
  // and stays at 100, while 50 gives 100 and doubles. 10 + 500 + 50 = 560 takes 100 through 200
  // and 400 to 800.
  struct Case {
    int length, extra, capacity, expected;
  } cases[] = {{60, 0, 100, 200}, {10, 0, 100, 100}, {49, 0, 100, 100},
               {50, 0, 100, 200}, {10, 500, 100, 800}, {0, 0, 40, 80}};
  for (const Case& c : cases) {
    int capacity = c.capacity;
    char* buffer = static_cast<char*>(MMalloc(capacity));
    std::memset(buffer, 'x', static_cast<size_t>(c.length));
    buffer[c.length] = 0;
    // Both the pointer and the capacity are passed by address, since growing may move the text to
    // another block. Use the updated buffer from here on.
    checkSize(&buffer, c.extra, &capacity);
    EXPECT_EQ(capacity, c.expected) << c.length << "+" << c.extra;
    EXPECT_EQ(MStrLen(buffer), c.length);
    // The buffer really holds the capacity now.
    std::memset(buffer, 'y', static_cast<size_t>(capacity));
    MFree(buffer);
  }
  int capacity = 60;
  char* buffer = static_cast<char*>(MMalloc(capacity));
  std::strcpy(buffer, "abc");
  checkSizeChar(&buffer, "0123456789", &capacity);
  // The added text counts with its length: 3 + 10 + 50 = 63 does not fit in 60, so the capacity
  // doubles once.
  EXPECT_EQ(capacity, 120);
  EXPECT_STREQ(buffer, "abc");
  MFree(buffer);
}

// One search with its expected outcome. The range is half open: "b?d" in "abcde" covers indexes 1
// to 3, so start is 1 and end is 4. Rows without a match hold -1, which is not compared.
struct Match {
  const char* pattern;
  const char* text;
  int caseSensitive;
  int result, start, end;
};

TEST(MStrings, WildcardSearch) {
  // A star at the end of a pattern wants at least one more character but leaves it out of the
  // range: "ab*" finds 0 to 2 in "abc" and nothing in "ab". A backslash makes a following star or
  // question mark literal.
  const Match cases[] = {
      {"b?d", "abcde", 1, 1, 1, 4},
      {"B?D", "abcde", 0, 1, 1, 4},
      {"B?D", "abcde", 1, 0, -1, -1},
      {"abc", "abcde", 1, 1, 0, 3},
      {"a*c", "xabbc", 1, 1, 1, 5},
      {"a*", "a", 1, 0, -1, -1},
      {"ab*", "abc", 1, 1, 0, 2},
      {"ab*", "ab", 1, 0, -1, -1},
      {"\\*", "a*b", 1, 1, 1, 2},
      {"\\?", "ab?", 1, 1, 2, 3},
      {"a\\", "xa\\", 1, 1, 1, 3},  // a backslash at the very end is literal
      {"", "abc", 1, 0, -1, -1},
      {"a", "", 1, 0, -1, -1},
      {"abd", "abcabd", 1, 1, 3, 6},
      {"?", "x", 1, 1, 0, 1},
      {"c*e", "abcde", 0, 1, 2, 5},
      {"C*E", "abcde", 1, 0, -1, -1},
      {"x*y*z", "..x.y..z.", 1, 1, 2, 8},
      {"q", "abc", 1, 0, -1, -1},
  };
  for (const Match& m : cases) {
    SCOPED_TRACE(std::string(m.pattern) + " in " + m.text);
    int start = -1, end = -1;
    EXPECT_EQ(matchStrings(m.pattern, m.text, 0, m.caseSensitive, &start, &end), m.result);
    if (m.result) {
      EXPECT_EQ(start, m.start);
      EXPECT_EQ(end, m.end);
    }
    // The same search must give the same result when the caller passes null for both positions.
    EXPECT_EQ(matchStrings(m.pattern, m.text, 0, m.caseSensitive, nullptr, nullptr), m.result);
  }
}

// Many stars that cannot all be satisfied: the search gives up at once instead of trying
// every way of spreading the stars over the text.
TEST(MStrings, WildcardSearchWithManyStarsEnds) {
  std::string pattern;
  for (int i = 0; i < 30; ++i) pattern += "*a";
  std::string text(3000, 'a');
  // The text has no 'b', so no spread of the 30 stars can succeed; trying them all would
  // practically never finish.
  EXPECT_EQ(matchStrings((pattern + "b").c_str(), text.c_str(), 0, 1, nullptr, nullptr), 0);
  int start = -1, end = -1;
  EXPECT_EQ(matchStrings((pattern + "b").c_str(), (text + "b").c_str(), 0, 1, &start, &end), 1);
  // The leading star lets the match begin at 0, and the added 'b' at index 3000 puts the end at
  // 3001.
  EXPECT_EQ(start, 0);
  EXPECT_EQ(end, 3001);
  EXPECT_EQ(matchStrings(("x" + pattern).c_str(), text.c_str(), 0, 0, nullptr, nullptr), 0);
}

TEST(MStrings, ExactMatchComparesWholeTexts) {
  // These marker values must survive all the calls below: exact mode leaves the positions alone,
  // even when the texts match.
  int start = 77, end = 88;
  EXPECT_EQ(matchStrings("abc", "abc", 1, 1, &start, &end), 1);
  EXPECT_EQ(matchStrings("abc", "ABC", 1, 1, &start, &end), 0);
  EXPECT_EQ(matchStrings("abc", "ABC", 1, 0, &start, &end), 1);
  EXPECT_EQ(matchStrings("a?c", "abc", 1, 1, &start, &end), 0);  // no wildcards
  EXPECT_EQ(matchStrings("abc", "abcd", 1, 0, &start, &end), 0);
  EXPECT_EQ(start, 77);
  EXPECT_EQ(end, 88);
}

TEST(MStrings, Substitution) {
  // Just the first match is replaced, as "a.b.c" turning into "a--b.c" shows. A null replacement
  // deletes the match, like an empty one.
  struct Case {
    const char* text;
    const char* pattern;
    const char* replacement;
    int caseSensitive;
    const char* expected;
  } cases[] = {
      {"hello world", "o w", "O-W", 1, "hellO-World"},
      {"hello world", "xyz", "!", 1, "hello world"},
      {"hello world", "L", "_", 0, "he_lo world"},
      {"hello world", "L", "_", 1, "hello world"},
      {"abc", "abc", "", 1, ""},
      {"abc", "b", nullptr, 1, "ac"},
      {"a.b.c", "\\.", "--", 1, "a--b.c"},
      {"aXbXc", "X*X", "y", 1, "ayc"},
  };
  for (const Case& c : cases) {
    char* out = MStrSubstitute(c.text, c.pattern, c.replacement, c.caseSensitive);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(out, c.expected) << c.text << " / " << c.pattern;
    // Even when nothing matched, the result is a separate block that the caller must free.
    EXPECT_NE(out, c.text);
    MFree(out);
  }
  EXPECT_EQ(MStrSubstitute(nullptr, "a", "b", 1), nullptr);
}

TEST(MStrings, Version) {
  // These values are fixed here, so a version change must update this test as well.
  EXPECT_STREQ(getVornVersion(), "Vorn Release 2.1.1");
  EXPECT_EQ(getVornRevision(), 200);
}

}  // namespace
