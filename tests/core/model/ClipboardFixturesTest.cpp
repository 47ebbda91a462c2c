// The private clipboard data of a fixture block byte for byte, and damaged private data read
// from the real clipboard where the data ends exactly at an inaccessible page: every damage
// is refused with error 222, changes nothing, and no reader runs past the data (it would
// fault on that page).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "ClipboardTestSupport.h"
#include "MoveTestSupport.h"
#include "TestSupport.h"
#include "base/MMemoryStream.h"
#include "draw/MFont.h"
#include "model/MClipStream.h"
#include "model/MFormatTable.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"
#include "pm/dos.h"
#include "pm/win.h"

using namespace movetest;
using namespace cliptest;

namespace {

std::string le32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

template <class T>
std::string recordOf(const T& r) {
  MMemoryStream out;
  r.write(&out);
  return std::string(out.getBuffer(), static_cast<size_t>(out.getStreamLen()));
}

// The fixture block with a plain label in C2.
void fixture(Sheet& s) { fixtureBlock(s, "\"end\""); }

TEST(ClipboardFixture, PrivateDataOfTheFixtureBlockByteForByte) {
  Sheet s;
  fixture(s);
  s.m->lock.readLock();
  char shown[MCell::DISPLAY_BUFFER];
  ASSERT_STREQ(s.m->findCell(at("A1"))->getDisplayText(s.m, shown, nullptr), "12 ");
  s.m->lock.readUnlock();
  ASSERT_EQ(s.m->fontTable.count, 2);
  MClipStream clip(MClipStream::Carrier{}, nullptr);
  ASSERT_EQ(request(s, 1025, "A1..C2", 0, &clip), 0);
  int n = 0;
  const char* data = clip.getPrivate(n);
  ASSERT_NE(data, nullptr);
  const std::string got(data, static_cast<size_t>(n));

  // Version 2; the source (identity, 0 for a range, the range); the format table and the
  // font table in table order; the stored records of the range in walk order; the end.
  MRange copied = block("A1..C2");
  std::vector<Section> want = {{1, le32(2)}, {6, le32(MModel::clipIdentity(s.m)) + le32(0) + recordOf(copied)}};
  copied._free();
  s.m->lock.readLock();
  for (int i = 0; i < s.m->formatTable.count; ++i) want.push_back({4, recordOf(*s.m->formatTable.get(i))});
  for (int i = 0; i < s.m->fontTable.count; ++i) want.push_back({7, recordOf(*s.m->fontTable.get(i))});
  // The cell records as their layout gives them: the address (0x80, column, row as u16 for
  // these small ones), the flags (kind in bits 0-2, 0x40 for a formula, the number's width in
  // bits 7-8: 0 is int16), the format index, the formula (its code with its own length
  // first), the value by kind (int16, or u16 length and bytes, or u16 error code).
  const uint8_t* code = s.m->findCell(at("B1"))->getFormula();
  ASSERT_NE(code, nullptr);
  uint16_t codeLength = 0;
  std::memcpy(&codeLength, code, 2);
  const std::string formula(reinterpret_cast<const char*>(code), codeLength);
  s.m->lock.readUnlock();
  want.push_back({3, std::string("\x80\x00\x00\x00" "\x02\x00" "\x01\x00" "\x0c\x00", 10)});          // A1 12
  want.push_back({3, std::string("\x80\x01\x00\x00" "\x42\x00" "\x00\x00", 8) + formula +
                         std::string("\x18\x00", 2)});                                                 // B1 =A1*2
  want.push_back({3, std::string("\x80\x00\x01\x00" "\x01\x00" "\x02\x00" "\x03\x00" "big", 13)});  // A2
  want.push_back({3, std::string("\x80\x01\x01\x00" "\x00\x00" "\x00\x00" "\x00\x00", 10)});      // B2 empty
  want.push_back({3, std::string("\x80\x02\x01\x00" "\x01\x00" "\x00\x00" "\x03\x00" "end", 13)});  // C2
  want.push_back({2, ""});
  EXPECT_EQ(got, bytesOf(want));

  // The formats the cells name: the comma format, and the bold label's, which names the
  // second font; the formats are sixty bytes each.
  s.m->lock.readLock();
  EXPECT_EQ(modelTables::formatAt(s.m, 1)->code, 0x440);
  EXPECT_EQ(modelTables::formatAt(s.m, 2)->fontIndex, 1);
  s.m->lock.readUnlock();
  for (const Section& sec : sectionsOf(got))
    if (sec.tag == 4) {
      EXPECT_EQ(sec.payload.size(), 60u);
    }
}

class GuardedClipboard : public ClipboardTest {};

// A filler section of a tag no reader knows (skipped) pads the data to whole pages; it
// stands ahead of the damage, so the damage sits at the data's end.
constexpr int FILLER = 0xC8;

TEST_F(GuardedClipboard, DamagedPrivateDataEndingAtAnInaccessiblePageIsRefusedWhole) {
  Sheet src;
  src.set("A1", "1");
  src.set("B1", "\"text\"");
  src.set("C1", "=A1+1");
  MClipStream copy(MClipStream::Carrier{}, nullptr);
  ASSERT_EQ(request(src, 1025, "A1..C1", 0, &copy), 0);
  int n = 0;
  const char* data = copy.getPrivate(n);
  const std::vector<Section> good = sectionsOf(std::string(data, static_cast<size_t>(n)));
  ASSERT_EQ(good.back().tag, 2);
  ASSERT_EQ(good[2].tag, 4);

  // Each case changes the sections (filler included at index 2) and then, when it must, the
  // bytes; fix() runs on the framed bytes.
  using Edit = void (*)(std::vector<Section>&);
  using Fix = void (*)(std::string&);
  struct Case {
    const char* name;
    Edit edit;
    Fix fix;
    int error;
  } cases[] = {
      {"sound (padded to the page)", [](std::vector<Section>&) {}, nullptr, 0},
      {"not version 2", [](std::vector<Section>& v) { v[0].payload = le32(3); }, nullptr, MERR_UNKNOWN_FILE_TYPE},
      {"first section not the version", [](std::vector<Section>& v) { v[0].tag = 7; }, nullptr,
       MERR_UNKNOWN_FILE_TYPE},
      {"no source section",
       [](std::vector<Section>& v) {
         for (size_t i = 0; i < v.size(); ++i)
           if (v[i].tag == 6) v[i].tag = FILLER;
       },
       nullptr, MERR_UNKNOWN_FILE_TYPE},
      {"no end section: the data stops after a cell", [](std::vector<Section>& v) { v.pop_back(); }, nullptr,
       MERR_UNKNOWN_FILE_TYPE},
      {"the last section's end beyond the data", [](std::vector<Section>& v) { v.pop_back(); },
       [](std::string& b) {
         // The last section (a cell) claims four more bytes than the data has.
         size_t p = 0;
         for (;;) {
           uint32_t end = 0;
           std::memcpy(&end, b.data() + p + 1, 4);
           if (end >= b.size()) {
             std::string e = le32(end + 4);
             b.replace(p + 1, 4, e);
             return;
           }
           p = end;
         }
       },
       MERR_UNKNOWN_FILE_TYPE},
      {"an end before its own fields", [](std::vector<Section>&) {},
       [](std::string& b) { b.replace(1, 4, le32(0)); }, MERR_UNKNOWN_FILE_TYPE},
      {"an end pointing back to an earlier section", [](std::vector<Section>&) {},
       [](std::string& b) {
         // The source section's end names the start of the version section again.
         uint32_t first = 0;
         std::memcpy(&first, b.data() + 1, 4);
         b.replace(first + 1, 4, le32(0));
       },
       MERR_UNKNOWN_FILE_TYPE},
      {"the last cell record cut to six bytes, its reader running to the data's end",
       [](std::vector<Section>& v) {
         for (size_t i = v.size(); i-- > 0;)
           if (v[i].tag == 3) {
             v[i].payload.resize(6);
             break;
           }
       },
       nullptr, MERR_UNKNOWN_FILE_TYPE},
      {"a label whose length runs past the data",
       [](std::vector<Section>& v) {
         // B1's record ends with its text as u16 length and bytes: the length made 65535.
         int cells = 0;
         for (Section& s : v)
           if (s.tag == 3 && ++cells == 2) s.payload.replace(s.payload.size() - 6, 2, "\xff\xff", 2);
       },
       nullptr, MERR_UNKNOWN_FILE_TYPE},
      {"a frame of a kind nobody knows",
       [](std::vector<Section>& v) {
         v[1].payload = le32(1) + le32(1);  // a frame follows
         std::vector<Section> keep = {v[0], v[1], v[2], {9, le32(0xDEAD)}, v.back()};
         v = keep;
       },
       nullptr, MERR_UNKNOWN_FILE_TYPE},
  };
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same edits with the filler grown until the data is a whole number of pages.
    auto make = [&](size_t fill) {
      std::vector<Section> v = good;
      v.insert(v.begin() + 2, Section{FILLER, std::string(fill, 'f')});
      c.edit(v);
      std::string b = bytesOf(v);
      if (c.fix) c.fix(b);
      return b;
    };
    std::string bytes = make(0);
    bytes = make((page - bytes.size() % page) % page + page);
    ASSERT_EQ(bytes.size() % page, 0u);
    Sheet s;
    s.set("E5", "5");
    const std::string before = s.dump();
    putPrivate(bytes);
    MClipStream clip(hab);
    int length = 0;
    const char* mapped = clip.getPrivate(length);
    ASSERT_NE(mapped, nullptr);
    ASSERT_EQ(static_cast<size_t>(length), bytes.size());
    ASSERT_TRUE(vorn::test::mappingAt(mapped + length).inaccessible()) << "the data must end at an inaccessible page";
    EXPECT_EQ(request(s, 1026, "A3", 0, &clip), c.error);
    if (c.error != 0) {
      EXPECT_EQ(s.dump(), before);
    } else {
      EXPECT_EQ(s.show(), "A3=1 B3=\"text\" C3==A3+1 E5=5");
    }
  }
}

}  // namespace
