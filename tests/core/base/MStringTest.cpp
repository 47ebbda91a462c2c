/*
 * Covers a string that keeps its text with 16-bit byte and character lengths: creation, ordering,
 * trimming, case conversion, joining and two stream forms. The string does not release its text
 * when it goes out of scope, so the Owned wrapper does so, and tests with a bare MString call
 * MFree themselves. Operations such as trim and concat change the text in place and must keep both
 * lengths in step with it. Lengths stop at 65535, and stream input that is cut short still leaves
 * a terminated string along with a damaged stream.
 */
#include "base/MString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "TestSupport.h"

namespace {

// An MString that frees its text at the end of the test.
struct Owned {
  MString s;
  explicit Owned(const char* text) { s.init(text); }
  // The pointer is fetched at destruction, since setString, concat and others may have replaced
  // the text that init allocated.
  ~Owned() { MFree(s.getText()); }
};

// Built from the stored length, not from the terminator, so a wrong length shows up as a wrong
// text.
std::string textOf(const MString& s) { return std::string(s.getText(), s.getByteLength()); }

TEST(MString, InitCopiesAndNullGivesEmpty) {
  Owned a("hello");
  EXPECT_STREQ(a.s.getText(), "hello");
  EXPECT_EQ(a.s.getByteLength(), 5);
  EXPECT_EQ(a.s.getCharLength(), 5);
  Owned empty(nullptr);
  ASSERT_NE(empty.s.getText(), nullptr);
  EXPECT_STREQ(empty.s.getText(), "");
  EXPECT_EQ(empty.s.getByteLength(), 0);

  Owned copy("");
  // init overwrites the pointer without releasing the old text, so that text is freed first.
  // setString below is called on a live string without this step.
  MFree(copy.s.getText());
  copy.s.init(&a.s);
  EXPECT_NE(copy.s.getText(), a.s.getText());
  EXPECT_EQ(textOf(copy.s), "hello");

  copy.s.setString("replaced");
  EXPECT_EQ(textOf(copy.s), "replaced");
  copy.s.setString(&empty.s);
  EXPECT_EQ(textOf(copy.s), "");

  Owned grabbed("");
  MFree(grabbed.s.getText());
  char* before = a.s.getText();
  // The buffer itself changes hands without a copy. The source is left with an empty text of its
  // own, so both wrappers can free what they hold.
  grabbed.s.initAndGrab(a.s);
  EXPECT_EQ(grabbed.s.getText(), before);
  EXPECT_EQ(grabbed.s.getByteLength(), 5);
  EXPECT_STREQ(a.s.getText(), "");
  EXPECT_EQ(a.s.getByteLength(), 0);
}

TEST(MString, OrderSortsAPrefixAfterTheLongerString) {
  struct Case {
    const char* a;
    const char* b;
    int expected;  // sign
  } cases[] = {{"abc", "abcd", 1}, {"abcd", "abc", -1}, {"", "a", 1},     {"a", "", -1},
               {"abc", "abc", 0},  {"", "", 0},         {"abc", "abd", -1}, {"b", "abc", 1},
               {"\xe9", "e", 1},   {"ABC", "abc", -1}};
  for (const Case& c : cases) {
    Owned a(c.a), b(c.b);
    int r = a.s.compare(&b.s);
    // Only the sign counts here. The row with 0xE9 against 'e' shows that bytes are compared as
    // unsigned; as signed values 0xE9 would be negative and sort first.
    EXPECT_EQ((r > 0) - (r < 0), c.expected) << c.a << " / " << c.b;
    r = a.s.compare(c.b);
    EXPECT_EQ((r > 0) - (r < 0), c.expected) << c.a << " / " << c.b << " (text)";
  }
  Owned a("abc");
  // A prefix sorts after the longer string, the opposite of strcmp, and gives exactly 1. Otherwise
  // the result is the difference of the first unequal bytes.
  EXPECT_EQ(a.s.compare("abcd"), 1);
  EXPECT_EQ(a.s.compare("abd"), 'c' - 'd');
}

TEST(MString, TrimAndCase) {
  struct Case {
    const char* text;
    const char* trimmed;
  } trims[] = {{"  a   b  ", "a b"}, {"     ", ""},         {"", ""},   {"x", "x"},
               {"a\t\tb ", "a\t\tb"}, {" a  b  c ", "a b c"}, {"ab", "ab"}};
  for (const Case& c : trims) {
    Owned s(c.text);
    // Spaces at both ends go and inner runs of them shrink to one: "  a   b  " becomes "a b". Tabs
    // are left alone, even when doubled.
    s.s.trim();
    EXPECT_STREQ(s.s.getText(), c.trimmed) << '"' << c.text << '"';
    EXPECT_EQ(s.s.getByteLength(), static_cast<int>(std::string(c.trimmed).size()));
    EXPECT_EQ(s.s.getCharLength(), s.s.getByteLength());
  }
  // A letter becomes a capital when the byte before it is not a letter, hence "3Rd" and "O'Neil".
  // Bytes such as 0xE9 do not count as letters: they are never converted, and the 't' after one is
  // capitalised.
  struct CaseP {
    const char* text;
    const char* proper;
    const char* upper;
    const char* lower;
  } cases[] = {{"hELLO wORLD-x", "Hello World-X", "HELLO WORLD-X", "hello world-x"},
               {"3rd", "3Rd", "3RD", "3rd"},
               {"\xe9t\xe9", "\xe9T\xe9", "\xe9T\xe9", "\xe9t\xe9"},
               {"o'neil", "O'Neil", "O'NEIL", "o'neil"}};
  for (const CaseP& c : cases) {
    Owned p(c.text), u(c.text), l(c.text);
    p.s.convertToProper();
    u.s.convertToUpper();
    l.s.convertToLower();
    EXPECT_STREQ(p.s.getText(), c.proper);
    EXPECT_STREQ(u.s.getText(), c.upper);
    EXPECT_STREQ(l.s.getText(), c.lower);
  }
}

TEST(MString, ConcatAddsBothLengths) {
  Owned a("abc"), b("defg");
  a.s.concat(b.s);
  EXPECT_EQ(textOf(a.s), "abcdefg");
  EXPECT_EQ(a.s.getByteLength(), 7);
  EXPECT_EQ(a.s.getCharLength(), 7);
  // The source is the string being extended, so its text and length must stay readable while the
  // buffer grows: 7 + 7 = 14.
  a.s.concat(a.s);
  EXPECT_EQ(textOf(a.s), "abcdefgabcdefg");
  Owned empty("");
  a.s.concat(empty.s);
  EXPECT_EQ(a.s.getByteLength(), 14);
}

// Lengths are 16 bits: operations cut at 65535 bytes instead of wrapping.
TEST(MString, LengthsNeverWrap) {
  std::string big(70000, 'x');
  // This marks the last byte that fits, index 65534, with the terminator behind it. A wrapped
  // length would have been 70000 - 65536 = 4464.
  big[65534] = 'L';
  Owned s(big.c_str());
  EXPECT_EQ(s.s.getByteLength(), 65535);
  EXPECT_EQ(s.s.getCharLength(), 65535);
  EXPECT_EQ(s.s.getText()[65534], 'L');
  EXPECT_EQ(s.s.getText()[65535], 0);

  std::string half(40000, 'a');
  Owned a(half.c_str()), b(half.c_str());
  // 40000 + 40000 = 80000 is cut to 65535, so only 25535 bytes of the second text are taken.
  a.s.concat(b.s);
  EXPECT_EQ(a.s.getByteLength(), 65535);
  // This size is counted up to the first zero byte, so it also proves that the terminator stands
  // right after the cut text.
  EXPECT_EQ(std::string(a.s.getText()).size(), 65535u);
  a.s.concat(b.s);  // already full: nothing changes
  EXPECT_EQ(a.s.getByteLength(), 65535);

  std::string exact(65535, 'e');
  Owned e(exact.c_str());
  EXPECT_EQ(e.s.getByteLength(), 65535);
}

std::string bytesOf(MMemoryStream& m) {
  return std::string(static_cast<const char*>(m.getBuffer()), static_cast<size_t>(m.getStreamLen()));
}

TEST(MString, StreamFormRoundTrips) {
  struct Case {
    std::string text;
  } cases[] = {{"abc"}, {""}, {std::string("a\0b", 3)}, {std::string(300, 'z')}};
  // The text passes through c_str, so "a\0b" enters as "a"; the results are therefore compared
  // with s, not with the table. The 300-byte row needs both length bytes: 300 is 0x012C, stored as
  // 0x2C, 0x01.
  for (const Case& c : cases) {
    MString s;
    s.init("");
    MFree(s.getText());
    s.init(c.text.c_str());
    MMemoryStream out;
    s.write(&out);
    std::string expected;
    expected += static_cast<char>(s.getByteLength() & 0xFF);
    expected += static_cast<char>(s.getByteLength() >> 8);
    expected += std::string(s.getText(), s.getByteLength());
    EXPECT_EQ(bytesOf(out), expected);
    std::string raw = bytesOf(out);
    MMemoryStream in(raw.data(), static_cast<int>(raw.size()));
    MString back;
    back.init(&in);
    EXPECT_EQ(textOf(back), textOf(s));
    EXPECT_EQ(back.getCharLength(), back.getByteLength());
    EXPECT_EQ(back.getText()[back.getByteLength()], 0);
    // Nothing may be left over, since the current form has no terminator after the text.
    EXPECT_TRUE(in.atEnd());
    MFree(back.getText());
    MFree(s.getText());
  }
}

TEST(MString, OlderStreamFormCarriesCountAndTerminator) {
  struct Case {
    std::string bytes;
    const char* text;
    int after;  // stream position after reading
    bool damaged;
  } cases[] = {
      {std::string("\3\0\3\0abc\0X", 9), "abc", 8, false},
      {std::string("\0\0\0\0X", 5), "", 4, false},
      {std::string("\5\0\5\0ab", 6), "ab", 6, true},   // cut short: keeps what was there
      {std::string("\2\0\2\0ab", 6), "ab", 6, true},   // the terminator missing
  };
  for (const Case& c : cases) {
    std::string raw = c.bytes;
    MMemoryStream in(raw.data(), static_cast<int>(raw.size()));
    // The variant selects the older layout: two 16-bit counts, the text, then a zero byte. An
    // empty text has no zero byte, so reading stops at 4. The trailing 'X' shows that nothing
    // beyond the string is consumed.
    in.setFileVariant(1);
    MString s;
    s.init(&in);
    EXPECT_STREQ(s.getText(), c.text);
    EXPECT_EQ(s.getByteLength(), static_cast<int>(std::strlen(c.text)));
    EXPECT_EQ(in.getPos(), c.after);
    EXPECT_EQ(in.isError(), c.damaged ? MStream::DAMAGED : 0) << c.text;
    MFree(s.getText());
  }
  // The current form read short (records/string-past-the-end): the text is what arrived and
  // the stream is damaged.
  std::string shortRaw = vorn::test::regressionInput("records", "string-past-the-end", true);
  // Five bytes are the two of the length and the three of "abc", which is all that can arrive.
  ASSERT_EQ(shortRaw.size(), 5u);
  MMemoryStream in(shortRaw.data(), static_cast<int>(shortRaw.size()));
  MString s;
  s.init(&in);
  EXPECT_STREQ(s.getText(), "abc");
  EXPECT_EQ(s.getByteLength(), 3);
  EXPECT_EQ(in.isError(), MStream::DAMAGED);
  MFree(s.getText());
}

// A text whose length runs past the end of the record holding it takes nothing of the
// record behind it.
TEST(MString, TextStopsAtTheEndOfItsRecord) {
  MMemoryStream out;
  out.setupWrite(7);
  out.writeShort(12);  // says 12 bytes, holds 4
  out.write("abcd", 4);
  out.endWrite();
  out.setupWrite(8);
  // Behind the four bytes of text lie another 5 + 10 = 15, enough to fill the missing 8. Only the
  // limit of the open record keeps them out of the string.
  out.write("NEXTRECORD", 10);
  out.endWrite();
  std::string bytes(out.getBuffer(), static_cast<size_t>(out.getStreamLen()));
  MMemoryStream in(bytes.data(), static_cast<int>(bytes.size()));
  // The record must be opened first, because setupRead is what sets the limit that init then
  // obeys.
  ASSERT_EQ(in.setupRead(), 7);
  MString s;
  s.init(&in);
  EXPECT_STREQ(s.getText(), "abcd");
  EXPECT_EQ(in.isError(), MStream::DAMAGED);
  MFree(s.getText());
}

}  // namespace
