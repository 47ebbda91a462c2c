/*
 * Checks how a font description is parsed, renamed, restyled and stored, without any drawing. A
 * face name passes through a mapping on its way in, so most expectations compare the stored face
 * with a differently spelled input. Style changes edit the words at the end of that name, and the
 * size is kept apart from it. The cache number records whether the font may already have been
 * created: -1 means not yet looked up, -2 not to be cached. The two helpers build a fresh object
 * for each check, so no state passes between the tests.
 */
#include "draw/MFont.h"

#include <gtest/gtest.h>

#include <string>

#include "base/MMemoryStream.h"

namespace {

MFont fromText(const char* text) {
  MFont f;
  f.init(text);
  return f;
}

// init() has to come first because it sets the size and cache number; setName then replaces the
// face only.
MFont named(const char* face) {
  MFont f;
  f.init();
  f.setName(face);
  return f;
}

TEST(MFont, Defaults) {
  MFont f;
  f.init();
  EXPECT_EQ(f.size, 12);
  EXPECT_STREQ(f.face, "Helvetica");
  EXPECT_EQ(f.bitmap, 0);
  EXPECT_EQ(f.cacheNum, -1);
}

TEST(MFont, TextFormBothWays) {
  struct Case {
    const char* text;
    int size;
    const char* face;
  } cases[] = {
      {"12.Helvetica", 12, "Helvetica"},
      {"10.Tms Rmn Bold", 10, "Times New Roman Bold"},
      {"Helv", 12, "Helvetica"},
      {"14.Arial", 14, "Helvetica"},
      {"8.arial mt", 8, "Helvetica"},
      {"9.Courier.Bold", 9, "Courier"},
      {"0.Courier", 12, "Courier"},
      {"11. . Helv Bold Italic", 11, "Helvetica Bold Italic"},
      {"7.TimesNewRomanPS", 7, "Times New Roman"},
      {"", 12, ""},
  };
  // The number before the first dot is the size, and 12 is used when it is missing or zero. Dots
  // and blanks before the face are skipped, but a dot after it ends the name: "9.Courier.Bold"
  // gives "Courier".
  for (const Case& c : cases) {
    MFont f = fromText(c.text);
    EXPECT_EQ(f.size, c.size) << c.text;
    EXPECT_STREQ(f.face, c.face) << c.text;
    EXPECT_EQ(f.cacheNum, -1);
  }
  char out[MFont::SYSTEM_NAME_SIZE];
  fromText("12.Helvetica").getSystemName(out);
  EXPECT_STREQ(out, "12.Helvetica");
  fromText("10.Tms Rmn Bold").getSystemName(out);
  EXPECT_STREQ(out, "10.Times New Roman Bold");
  MFont noFace = fromText("12.");
  noFace.getSystemName(out);
  EXPECT_STREQ(out, "");
}

TEST(MFont, LongFacesAreCutToTheField) {
  std::string longFace(100, 'F');
  MFont f = fromText(("10." + longFace).c_str());
  // The face keeps 59 characters plus the terminating zero.
  EXPECT_EQ(std::string(f.face), std::string(59, 'F'));
  MFont g = named(longFace.c_str());
  EXPECT_EQ(std::string(g.face), std::string(59, 'F'));
  char out[MFont::SYSTEM_NAME_SIZE];
  // With 11 characters for this size, a dot and 59 for the face, the text is 71 long, and
  // SYSTEM_NAME_SIZE must leave room for the zero as well.
  g.size = -2147483647;
  g.getSystemName(out);
  EXPECT_EQ(std::string(out), "-2147483647." + std::string(59, 'F'));
  // A huge size in the text form does not overflow.
  MFont h = fromText("99999999999999999999.Helv");
  EXPECT_GT(h.size, 0);
}

TEST(MFont, BoldAndItalic) {
  MFont f = named("Helvetica Italic");
  // Bold is put before an existing Italic and not at the end, so the same style always has the
  // same name.
  f.makeBold(1);
  EXPECT_STREQ(f.face, "Helvetica Bold Italic");
  f.makeItalic(0);
  EXPECT_STREQ(f.face, "Helvetica Bold");
  f.makeBold(1);
  EXPECT_STREQ(f.face, "Helvetica Bold");
  EXPECT_EQ(f.isBold(), 1);
  EXPECT_EQ(f.isItalic(), 0);
  f.makeItalic(1);
  EXPECT_STREQ(f.face, "Helvetica Bold Italic");
  f.makePlain(0);
  EXPECT_STREQ(f.face, "Helvetica");
  f.toggleBold();
  EXPECT_STREQ(f.face, "Helvetica Bold");
  f.toggleBold();
  f.toggleItalic();
  EXPECT_STREQ(f.face, "Helvetica Italic");
  MFont lower = named("Courier bold");
  EXPECT_EQ(lower.isBold(), 1);
  lower.makeBold(0);
  EXPECT_STREQ(lower.face, "Courier");
  // A changed face makes the cached id wrong, so the style change must reset it.
  lower.cacheNum = 5;
  lower.makeItalic(1);
  EXPECT_EQ(lower.cacheNum, -1);

  // A style that does not fit is not added, and nothing is written beyond the field.
  MFont full = named(std::string(56, 'x').c_str());
  full.makeBold(1);
  EXPECT_EQ(std::string(full.face), std::string(56, 'x'));
  full.makeItalic(1);
  EXPECT_EQ(std::string(full.face), std::string(56, 'x'));
}

TEST(MFont, BitmapFaces) {
  MFont f = named("Times New Roman Italic");
  EXPECT_EQ(f.makeBitmap(), 1);
  EXPECT_STREQ(f.face, "Tms Rmn Italic");
  EXPECT_EQ(f.cacheNum, -2);
  EXPECT_EQ(f.makeBitmap(), 1) << "already a bitmap face";
  EXPECT_STREQ(f.face, "Tms Rmn Italic");

  MFont c = named("Courier");
  // A face without a bitmap counterpart returns 0 and keeps its name, yet is still marked as not
  // cached.
  EXPECT_EQ(c.makeBitmap(), 0);
  EXPECT_STREQ(c.face, "Courier");
  EXPECT_EQ(c.cacheNum, -2);

  MFont sys = named("System Proportional");
  EXPECT_EQ(sys.makeBitmap(), 1);
  EXPECT_STREQ(sys.face, "System Proportional");

  // setName maps bitmap names back to outline names, Arial included.
  EXPECT_STREQ(named("helv bold").face, "Helvetica Bold");
  EXPECT_STREQ(named("Arial").face, "Helvetica");
}

TEST(MFont, StreamFormIsBoundedAndMapsWithoutArial) {
  MFont f = named("Helvetica Bold");
  f.size = 10;
  MMemoryStream out;
  f.write(&out);
  // The size and the length are four bytes each, low byte first. The length of 15 includes the
  // terminating zero, so the record has 8 + 15 = 23 bytes.
  const char expected[] = "\x0A\x00\x00\x00\x0F\x00\x00\x00Helvetica Bold";
  ASSERT_EQ(out.getStreamLen(), 8 + 15);
  EXPECT_EQ(std::string(out.getBuffer(), 23), std::string(expected, 23));

  MMemoryStream in(out.getBuffer(), out.getStreamLen());
  MFont back;
  back.init(&in);
  EXPECT_EQ(back.size, 10);
  EXPECT_STREQ(back.face, "Helvetica Bold");
  EXPECT_EQ(back.cacheNum, -1);

  MMemoryStream arialOut;
  arialOut.writeLong(9);
  arialOut.writeString("Arial");
  arialOut.writeLong(8);
  arialOut.writeString("Tms Rmn");
  MMemoryStream arialIn(arialOut.getBuffer(), arialOut.getStreamLen());
  // Each init reads one record and leaves the stream at the next, so the second call gets "Tms
  // Rmn".
  back.init(&arialIn);
  EXPECT_STREQ(back.face, "Arial");
  back.init(&arialIn);
  EXPECT_STREQ(back.face, "Times New Roman");

  // A stored face longer than the field is cut and the rest skipped.
  MMemoryStream longOut;
  longOut.writeLong(12);
  longOut.writeString(std::string(200, 'L').c_str());
  // This value follows the long face and is read back correctly only if all of the stored name was
  // consumed, including the part that was cut.
  longOut.writeLong(0xBEEF);
  MMemoryStream longIn(longOut.getBuffer(), longOut.getStreamLen());
  back.init(&longIn);
  EXPECT_EQ(std::string(back.face), std::string(59, 'L'));
  EXPECT_EQ(longIn.readLong(), 0xBEEFu);
  EXPECT_EQ(longIn.isError(), 0);
}

}  // namespace
