// The tool bar's stored form: its bytes, and what a damaged or lying profile value gives.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "MToolBarStore.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "draw/MImage.h"

using namespace toolbar;

namespace {

using Bytes = std::vector<uint8_t>;

// Appends v with its low byte first, whatever the machine's own order: 64 becomes 40 00 00 00 in
// hex.
void put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Reads back what put32 wrote. It checks no bounds, so at + 4 must not pass the end of b. The top
// byte is widened to uint32_t before the shift, since a byte of 0x80 or more shifted by 24 does
// not fit an int.
uint32_t get32(const Bytes& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The stream form of a 3 x 2 24-bit bitmap image.
Bytes bitmapForm() {
  // The form comes to 100 bytes: three lengths and kinds (12), the header padded with zeros to 64,
  // and 24 bytes of bits. The damage cases below count on these offsets.
  Bytes b;
  put32(b, 0);       // image kind: bitmap
  put32(b, 64);      // header length
  // A row of 3 pels takes 9 bytes and is padded to a multiple of four, giving 12.
  put32(b, 2 * 12);  // bits: 2 rows of 12 bytes
  put32(b, 64);
  put32(b, 3);
  put32(b, 2);
  b.push_back(1);
  b.push_back(0);
  b.push_back(24);
  b.push_back(0);
  put32(b, 0);
  put32(b, 24);
  put32(b, 3780);
  put32(b, 3780);
  while (b.size() < 12 + 64) b.push_back(0);
  for (int i = 0; i < 24; ++i) b.push_back(static_cast<uint8_t>(i * 9));
  return b;
}

// Builds the image by reading bitmapForm, so the picture comes through the same stream code the
// tool bar uses. The checks are EXPECT because ASSERT returns without a value and cannot be used
// in a function that returns one.
MImage* makeImage() {
  Bytes f = bitmapForm();
  MMemoryStream in(reinterpret_cast<char*>(f.data()), static_cast<int>(f.size()));
  MImage* img = MImage::init(&in);
  EXPECT_NE(img, nullptr);
  EXPECT_TRUE(img && img->isValid());
  return img;
}

// Copies the bytes out, so the result outlives the stream.
Bytes bytesOf(MMemoryStream& out) {
  const uint8_t* p = reinterpret_cast<const uint8_t*>(out.getBuffer());
  return Bytes(p, p + out.getStreamLen());
}

// A stored tool bar: a picture button with a hint, one without a hint, and a separator.
Bytes sampleToolBar(MFormat* formatOut = nullptr) {
  // The count given to writeHeader must equal the number of writeButton calls after it, as the
  // reader goes by that count. The reserved and frame fields get distinct values so that a swapped
  // or dropped field shows up in the bytes.
  MFormat f;
  f.init();
  f.backColor.rgb = 0x123456;
  f.setMask |= MFormat::SET_BACKGROUND;
  if (formatOut) *formatOut = f;
  MMemoryStream out;
  writeHeader(&out, f, 3);
  ButtonRecord a;
  a.command = 4867;
  a.kind = KIND_PICTURE;
  a.image = makeImage();
  a.reserved1 = 0xA1A2A3A4;
  a.hint = copyOfString("Save the current file");
  a.frame[0] = 1;
  a.frame[1] = 2;
  a.frame[2] = 3;
  a.frame[3] = 4;
  a.reserved2 = 77;
  writeButton(&out, a);
  ButtonRecord b;
  b.command = 5185;
  b.kind = KIND_PICTURE;
  b.image = makeImage();
  writeButton(&out, b);
  ButtonRecord sep;
  writeButton(&out, sep);
  EXPECT_EQ(out.isError(), 0);
  return bytesOf(out);
}

// Gives readToolBar's result: 1 when a tool bar was read, 0 when the tag is not the expected one,
// -1 when the data after it is damaged. The stream wants a writable pointer, hence the copy; it is
// gone on return, so what lands in v must not point into it.
int readBytes(const Bytes& bytes, MFormat* f, std::vector<std::unique_ptr<ButtonRecord>>* v) {
  Bytes copy = bytes;
  MMemoryStream in(reinterpret_cast<char*>(copy.data()), static_cast<int>(copy.size()));
  return readToolBar(&in, f, v);
}

}  // namespace

TEST(ToolBarStore, HeaderAndRecordsAreWrittenFieldByField) {
  MFormat f;
  Bytes b = sampleToolBar(&f);
  // The tag: u32 11, then "ToolBar1.0" and its zero.
  ASSERT_GT(b.size(), 79u);
  EXPECT_EQ(get32(b, 0), 11u);
  EXPECT_EQ(std::memcmp(&b[4], "ToolBar1.0", 11), 0);
  // The format: MFormat::write's 60 bytes, then the count.
  MMemoryStream fo;
  f.write(&fo);
  Bytes fb = bytesOf(fo);
  ASSERT_EQ(fb.size(), 60u);
  // The format starts at 15, after the 4-byte length and 11 bytes of tag; its 60 bytes put the
  // count at 75 and the first record at 79.
  EXPECT_TRUE(std::equal(fb.begin(), fb.end(), b.begin() + 15));
  EXPECT_EQ(get32(b, 75), 3u);
  // First record: command, kind, then the image exactly as the image writes itself.
  size_t at = 79;
  EXPECT_EQ(get32(b, at), 4867u);
  EXPECT_EQ(get32(b, at + 4), 1u);
  std::unique_ptr<MImage> image(makeImage());
  MMemoryStream io;
  image->write(&io);
  Bytes img = bytesOf(io);
  EXPECT_TRUE(std::equal(img.begin(), img.end(), b.begin() + static_cast<long>(at) + 8));
  at += 8 + img.size();
  EXPECT_EQ(get32(b, at), 0xA1A2A3A4u);
  EXPECT_EQ(get32(b, at + 4), 22u);  // hint length with its zero
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&b[at + 8])), "Save the current file");
  at += 8 + 22;
  EXPECT_EQ(get32(b, at), 1u);
  EXPECT_EQ(get32(b, at + 12), 4u);
  EXPECT_EQ(get32(b, at + 16), 77u);
  // Skips the four frame values and reserved2 (20 bytes), then the 60 bytes that end the record,
  // which are not compared here.
  at += 20 + 60;
  // Second record: no hint is the null block.
  at += 8 + img.size() + 4;
  EXPECT_EQ(get32(b, at), 0xFFFFFFFFu);
  at += 4 + 16 + 4 + 60;
  // The separator: command 0, kind 0, no image, reserved1 or hint.
  EXPECT_EQ(get32(b, at), 0u);
  EXPECT_EQ(get32(b, at + 4), 0u);
  // A separator is exactly the shortest record, and nothing follows the last one.
  EXPECT_EQ(b.size(), at + static_cast<size_t>(MIN_RECORD_BYTES));
}

TEST(ToolBarStore, ReadsBackWhatWasWrittenAndWritesTheSameBytes) {
  Bytes b = sampleToolBar();
  MFormat f;
  std::vector<std::unique_ptr<ButtonRecord>> v;
  ASSERT_EQ(readBytes(b, &f, &v), 1);
  ASSERT_EQ(v.size(), 3u);
  EXPECT_EQ(v[0]->command, 4867);
  EXPECT_EQ(v[0]->kind, KIND_PICTURE);
  ASSERT_NE(v[0]->image, nullptr);
  MRect bounds;
  v[0]->image->getBounds(&bounds);
  EXPECT_EQ(bounds.width, 3.0f);
  EXPECT_STREQ(v[0]->hint, "Save the current file");
  EXPECT_EQ(v[1]->hint, nullptr);
  EXPECT_EQ(v[2]->kind, KIND_SEPARATOR);
  EXPECT_EQ(v[2]->image, nullptr);
  EXPECT_EQ(f.backColor.rgb & 0xFFFFFF, 0x123456u);

  MMemoryStream out;
  writeHeader(&out, f, static_cast<int>(v.size()));
  for (auto& r : v) writeButton(&out, *r);
  // Comparing all the bytes also covers the fields not looked at above: reserved1, the frame and
  // reserved2 must survive the round trip.
  EXPECT_EQ(bytesOf(out), b);
}

TEST(ToolBarStore, AnotherTagOrNoneGivesTheDefaultsWithoutDamage) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes older;
  put32(older, 11);
  for (char c : std::string("ToolBar0.9")) older.push_back(static_cast<uint8_t>(c));
  older.push_back(0);
  Bytes none;
  put32(none, 0xFFFFFFFF);
  // The length is truthful here, 11 characters and a zero, so only the tag's text can cause the
  // refusal.
  Bytes longer;
  put32(longer, 12);
  for (char c : std::string("ToolBar1.0x")) longer.push_back(static_cast<uint8_t>(c));
  longer.push_back(0);
  Bytes unterminated;
  put32(unterminated, 10);
  for (char c : std::string("ToolBar1.0")) unterminated.push_back(static_cast<uint8_t>(c));
  // A whole format and a count of 0 follow this tag, so the missing zero is the only reason to
  // refuse the stream.
  MFormat f0;
  f0.init();
  MMemoryStream rest;
  f0.write(&rest);
  rest.writeLong(0);
  const uint8_t* r = reinterpret_cast<const uint8_t*>(rest.getBuffer());
  unterminated.insert(unterminated.end(), r, r + rest.getStreamLen());
  const Case cases[] = {{"older tag", older},
                        {"no tag", none},
                        {"longer tag", longer},
                        {"the tag without its zero", unterminated}};
  for (const Case& c : cases) {
    MFormat f;
    std::vector<std::unique_ptr<ButtonRecord>> v;
    EXPECT_EQ(readBytes(c.bytes, &f, &v), 0) << c.what;
    EXPECT_TRUE(v.empty()) << c.what;
  }
}

TEST(ToolBarStore, CutOrLyingStreamsAreDamageNeverAnOverRead) {
  Bytes good = sampleToolBar();
  // Every cut short of the whole stream is damage (or, inside the tag, no tool bar at all).
  for (size_t n = 0; n < good.size(); ++n) {
    Bytes cut(good.begin(), good.begin() + static_cast<long>(n));
    MFormat f;
    std::vector<std::unique_ptr<ButtonRecord>> v;
    // Both 0 and -1 are accepted, as the result depends on whether the cut falls inside the tag.
    // The list must be empty even when the cut is in the last record and two whole records came
    // before it.
    EXPECT_LE(readBytes(cut, &f, &v), 0) << "cut at " << n;
    EXPECT_TRUE(v.empty());
  }
  struct Case {
    const char* what;
    size_t at;
    uint32_t value;
  };
  // 79 bytes of header, then the first record's command and kind.
  const size_t imageAt = 79 + 8;
  // Each case overwrites one 32-bit field of a good stream. The hint length, for instance, is at
  // 87 + 100 + 4 = 191, past the image and reserved1; this holds because the image is written back
  // as long as bitmapForm.
  const Case cases[] = {
      {"count larger than the records", 75, 4},
      {"count that no stream could hold", 75, 0xFFFFFFFF},
      {"count 2^31", 75, 0x80000000},
      {"tag length past the end", 0, 0x7FFFFFF0},
      {"kind 2", 79 + 4, 2},
      {"kind -1", 79 + 4, 0xFFFFFFFF},
      {"image kind 7", imageAt, 7},
      {"image header length past the end", imageAt + 4, 0x10000000},
      {"image bits length lies", imageAt + 8, 25},
      {"bitmap 40000 x 40000", imageAt + 16, 40000},
      {"hint length past the end", imageAt + bitmapForm().size() + 4, 0x7FFFFFFE},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    b[c.at] = static_cast<uint8_t>(c.value);
    b[c.at + 1] = static_cast<uint8_t>(c.value >> 8);
    b[c.at + 2] = static_cast<uint8_t>(c.value >> 16);
    b[c.at + 3] = static_cast<uint8_t>(c.value >> 24);
    MFormat f;
    std::vector<std::unique_ptr<ButtonRecord>> v;
    EXPECT_EQ(readBytes(b, &f, &v), -1) << c.what;
    EXPECT_TRUE(v.empty()) << c.what;
  }
}

TEST(ToolBarStore, FortyButtonsAreReadWhole) {
  MFormat f;
  f.init();
  MMemoryStream out;
  writeHeader(&out, f, 40);
  for (int i = 0; i < 40; ++i) {
    ButtonRecord r;
    r.command = 1000 + i;
    // Every third record is a separator (2, 5, up to 38), so records of different lengths
    // alternate. Any slip in a record's length would spoil the commands and kinds checked at the
    // end.
    r.kind = i % 3 == 2 ? KIND_SEPARATOR : KIND_PICTURE;
    // Works because KIND_SEPARATOR is 0.
    if (r.kind) r.image = makeImage();
    writeButton(&out, r);
  }
  Bytes b = bytesOf(out);
  std::vector<std::unique_ptr<ButtonRecord>> v;
  ASSERT_EQ(readBytes(b, &f, &v), 1);
  ASSERT_EQ(v.size(), 40u);
  EXPECT_EQ(v[39]->command, 1039);
  EXPECT_EQ(v[38]->kind, KIND_SEPARATOR);
}

// A missing picture is not damage: the read gives 1, and the kind still tells the button from a
// separator.
TEST(ToolBarStore, APictureButtonWithoutItsPictureKeepsNoImage) {
  MFormat f;
  f.init();
  MMemoryStream out;
  writeHeader(&out, f, 1);
  ButtonRecord r;
  r.command = 3585;
  r.kind = KIND_PICTURE;
  writeButton(&out, r);
  Bytes b = bytesOf(out);
  std::vector<std::unique_ptr<ButtonRecord>> v;
  ASSERT_EQ(readBytes(b, &f, &v), 1);
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0]->kind, KIND_PICTURE);
  EXPECT_EQ(v[0]->image, nullptr);
}

TEST(ToolBarStore, TheDefaultTableHoldsFifteenButtonsInSixGroups) {
  int n = 0, groups = 0, last = 0;
  // The row with command -1 ends the table and is not counted. A group is counted when its number
  // differs from the row before, starting from 0, so groups 1, 1, 2 count as two; rows of one
  // group must stand together.
  for (const DefaultButton* d = DEFAULT_BUTTONS; d->command != -1; ++d, ++n) {
    if (d->group != last) ++groups;
    last = d->group;
  }
  EXPECT_EQ(n, 15);
  EXPECT_EQ(groups, 6);
  ASSERT_NE(findDefault(5473), nullptr);
  EXPECT_EQ(findDefault(5473)->bitmap, 2012);
  EXPECT_STREQ(findDefault(5473)->hint, "Auto-Sum");
  EXPECT_EQ(findDefault(1234), nullptr);
  // The end row's own command must not be found as a button.
  EXPECT_EQ(findDefault(-1), nullptr);
}
