// The cell data record: construction state, values by type, formula text, borrowed and owned
// formats and fonts, style flags, copies, arrays and hand-over between threads.
//
// Whether a record gave a block back is seen through the pools' reuse rule: the block freed
// last in a size class is the next one handed out in it.  Each check allocates as many blocks
// of the class as it expects to have been freed and compares the addresses.  A block that
// must not have been freed (a borrowed one) is checked to be still in use and is then freed by
// the test, which the pools would report if the record had freed it already.
#include "model/VornCellData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/MMemory.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"

namespace {

std::atomic<int> g_memoryErrors{0};

int countMemoryError(int, const void*, const char*, int) {
  g_memoryErrors.fetch_add(1);
  return 0;
}

class CellDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_memoryErrors = 0;
    previous = registerMemoryErrorCallBack(countMemoryError);
  }
  void TearDown() override {
    registerMemoryErrorCallBack(previous);
    EXPECT_EQ(g_memoryErrors.load(), 0) << "the pools reported a bad free or a foreign pointer";
  }
  MMemoryErrorCallBack previous = nullptr;
};

// True when exactly the given blocks (all of one size class, taken with requests of `size`
// bytes) are free: as many fresh blocks come back as the same addresses.
bool blocksWereFreed(std::vector<const void*> blocks, int size) {
  std::set<const void*> expected(blocks.begin(), blocks.end());
  std::vector<void*> fresh;
  for (size_t i = 0; i < blocks.size(); ++i) fresh.push_back(MMalloc(size));
  std::set<const void*> got(fresh.begin(), fresh.end());
  for (void* p : fresh) MFree(p);
  return got == expected;
}

bool blockWasFreed(const void* block, int size) { return blocksWereFreed({block}, size); }

// Request size of the copy the record keeps of a text.
int textBlockSize(const char* s) { return static_cast<int>(std::strlen(s)) + 2; }

void expectConstructedState(const VornCellData& d) {
  EXPECT_EQ(d.getType(), -1);
  EXPECT_EQ(d.getErrorValue(), 0);
  EXPECT_EQ(d.getStringValue(), nullptr);
  EXPECT_EQ(d.getNumberValue(), 0.0);
  EXPECT_EQ(d.getFormulaString(), nullptr);
  EXPECT_EQ(d.getFormat(), nullptr);
  EXPECT_EQ(d.getFont(), nullptr);
  const MAddress* a = d.getAddress();
  EXPECT_EQ(a->layer, 0x8000);
  EXPECT_EQ(a->col, 0);
  EXPECT_EQ(a->row, 0);
  EXPECT_EQ(d.getMakeBold(), 0);
  EXPECT_EQ(d.getMakeItalic(), 0);
  EXPECT_EQ(d.getMakePlain(), 0);
  EXPECT_EQ(d.getToggleBold(), 0);
  EXPECT_EQ(d.getToggleItalic(), 0);
}

MFormat sampleFormat(uint32_t colour) {
  MFormat f;
  f.init();
  f.textColor.init(colour);
  f.backColor.init(0x00FF00);
  f.fontIndex = 3;
  f.code = 0x204;
  f.attributes = MFormat::WRAP | MFormat::PROTECTED;
  f.setMask = MFormat::SET_WRAP | MFormat::SET_CODE;
  return f;
}

MFont sampleFont(const char* text) {
  MFont f;
  f.init(text);
  return f;
}

// --- construction and values -------------------------------------------------------------

TEST_F(CellDataTest, NewRecordsAreEmpty) {
  VornCellData d;
  expectConstructedState(d);
  VornCellData* many = new VornCellData[4];
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    expectConstructedState(many[i]);
  }
  delete[] many;
}

enum class Kind { Error, String, Number };

struct ValueCase {
  Kind kind;
  int code;
  const char* text;
  double number;
};

void applyValue(VornCellData& d, const ValueCase& c) {
  switch (c.kind) {
    case Kind::Error: d.setErrorValue(c.code); break;
    case Kind::String: d.setStringValue(c.text); break;
    case Kind::Number: d.setNumberValue(c.number); break;
  }
}

void expectValue(const VornCellData& d, const ValueCase& c) {
  switch (c.kind) {
    case Kind::Error:
      EXPECT_EQ(d.getType(), 0);
      EXPECT_EQ(d.getErrorValue(), c.code);
      EXPECT_EQ(d.getStringValue(), nullptr);
      EXPECT_EQ(d.getNumberValue(), 0.0);
      break;
    case Kind::String:
      EXPECT_EQ(d.getType(), 1);
      EXPECT_EQ(d.getErrorValue(), 0);
      ASSERT_NE(d.getStringValue(), nullptr);
      EXPECT_STREQ(d.getStringValue(), c.text);
      EXPECT_NE(d.getStringValue(), c.text) << "the record keeps its own copy";
      EXPECT_EQ(d.getNumberValue(), 0.0);
      break;
    case Kind::Number:
      EXPECT_EQ(d.getType(), 2);
      EXPECT_EQ(d.getErrorValue(), 0);
      EXPECT_EQ(d.getStringValue(), nullptr);
      EXPECT_EQ(d.getNumberValue(), c.number);
      break;
  }
}

// Every kind of value replacing every other: the getters read by type, and a text that is
// replaced is given back at once.
TEST_F(CellDataTest, EachValueReplacesTheOneBefore) {
  const std::vector<ValueCase> cases = {
      {Kind::Error, 7, nullptr, 0},
      {Kind::Error, -3, nullptr, 0},
      {Kind::String, 0, "abc", 0},
      {Kind::String, 0, "", 0},
      {Kind::String, 0, "a label of some length, well over one small block", 0},
      {Kind::Number, 0, nullptr, 2.5},
      {Kind::Number, 0, nullptr, -1e300},
      // A number whose bytes are those of a small integer: must not read as an error code.
      {Kind::Number, 0, nullptr, 5e-324},
  };
  for (const ValueCase& first : cases) {
    for (const ValueCase& second : cases) {
      SCOPED_TRACE(testing::Message() << "first " << static_cast<int>(first.kind) << " "
                                      << (first.text ? first.text : "") << first.code << first.number
                                      << ", then " << static_cast<int>(second.kind) << " "
                                      << (second.text ? second.text : "") << second.code << second.number);
      VornCellData d;
      applyValue(d, first);
      expectValue(d, first);
      const char* oldText = d.getStringValue();
      applyValue(d, second);
      expectValue(d, second);
      if (oldText != nullptr && second.kind != Kind::String) {
        EXPECT_TRUE(blockWasFreed(oldText, textBlockSize(first.text)));
      }
    }
  }
}

TEST_F(CellDataTest, StringValueIsACopy) {
  char source[] = "original";
  VornCellData d;
  d.setStringValue(source);
  std::strcpy(source, "changed!");
  EXPECT_STREQ(d.getStringValue(), "original");

  // The record's own text given back to it stays readable (ASan would see a freed read).
  d.setStringValue(d.getStringValue());
  EXPECT_STREQ(d.getStringValue(), "original");

  const char* held = d.getStringValue();
  d.setStringValue("other");
  EXPECT_TRUE(blockWasFreed(held, textBlockSize("original")));
  EXPECT_STREQ(d.getStringValue(), "other");
}

TEST_F(CellDataTest, NullStringLeavesNoValue) {
  VornCellData d;
  d.setStringValue("before");
  const char* held = d.getStringValue();
  d.setStringValue(nullptr);
  EXPECT_EQ(d.getType(), -1);
  EXPECT_EQ(d.getStringValue(), nullptr);
  EXPECT_TRUE(blockWasFreed(held, textBlockSize("before")));

  d.setNumberValue(4.0);
  d.setStringValue(nullptr);
  EXPECT_EQ(d.getType(), -1);
  EXPECT_EQ(d.getNumberValue(), 0.0);
}

TEST_F(CellDataTest, FormulaText) {
  VornCellData d;
  d.setFormulaString("=A1+B1");
  const char* first = d.getFormulaString();
  ASSERT_NE(first, nullptr);
  EXPECT_STREQ(first, "=A1+B1");

  d.setFormulaString("=SUM(A1..A9)");
  EXPECT_STREQ(d.getFormulaString(), "=SUM(A1..A9)");
  EXPECT_TRUE(blockWasFreed(first, textBlockSize("=A1+B1")));

  d.setFormulaString(d.getFormulaString());
  EXPECT_STREQ(d.getFormulaString(), "=SUM(A1..A9)");

  const char* second = d.getFormulaString();
  d.setFormulaString(nullptr);
  EXPECT_EQ(d.getFormulaString(), nullptr);
  EXPECT_TRUE(blockWasFreed(second, textBlockSize("=SUM(A1..A9)")));

  // The formula text and the value are independent.
  d.setNumberValue(3.0);
  d.setFormulaString("=1+2");
  d.setErrorValue(9);
  EXPECT_STREQ(d.getFormulaString(), "=1+2");
  d.setFormulaString(nullptr);
  EXPECT_EQ(d.getErrorValue(), 9);
}

TEST_F(CellDataTest, AddressIsCopiedIn) {
  VornCellData d;
  MAddress a(12, 5, 2);
  a.setRowAbs(true);
  d.setAddress(&a);
  a.set(1, 1, 1);
  const MAddress* held = d.getAddress();
  EXPECT_EQ(held->getRow(), 12);
  EXPECT_EQ(held->getCol(), 5);
  EXPECT_EQ(held->getLayer(), 2);
  EXPECT_TRUE(held->isRowAbs());
  EXPECT_FALSE(held->isEmpty());

  // The pointer is the record's own field.
  d.getAddress()->setRow(40);
  EXPECT_EQ(d.getAddress()->getRow(), 40);
  EXPECT_EQ(d.getAddress(), held);

  d.setAddress(nullptr);
  EXPECT_TRUE(d.getAddress()->isEmpty());
  EXPECT_EQ(d.getAddress()->row, 0);
  EXPECT_EQ(d.getAddress()->col, 0);
}

// --- style flags -------------------------------------------------------------------------

struct FlagCase {
  const char* name;
  int (VornCellData::*get)() const;
  void (VornCellData::*set)();
  void (VornCellData::*clear)();
};

const FlagCase kFlags[] = {
    {"makeBold", &VornCellData::getMakeBold, &VornCellData::setMakeBold, &VornCellData::clearMakeBold},
    {"makeItalic", &VornCellData::getMakeItalic, &VornCellData::setMakeItalic, &VornCellData::clearMakeItalic},
    {"makePlain", &VornCellData::getMakePlain, &VornCellData::setMakePlain, &VornCellData::clearMakePlain},
    {"toggleBold", &VornCellData::getToggleBold, &VornCellData::setToggleBold, &VornCellData::clearToggleBold},
    {"toggleItalic", &VornCellData::getToggleItalic, &VornCellData::setToggleItalic,
     &VornCellData::clearToggleItalic},
};

TEST_F(CellDataTest, EachStyleFlagStandsAlone) {
  for (const FlagCase& f : kFlags) {
    SCOPED_TRACE(f.name);
    VornCellData d;
    (d.*f.set)();
    for (const FlagCase& g : kFlags) EXPECT_EQ((d.*g.get)(), &g == &f ? 1 : 0) << g.name;
    (d.*f.set)();
    EXPECT_EQ((d.*f.get)(), 1);

    // Clearing one flag among all set leaves the others.
    for (const FlagCase& g : kFlags) (d.*g.set)();
    (d.*f.clear)();
    for (const FlagCase& g : kFlags) EXPECT_EQ((d.*g.get)(), &g == &f ? 0 : 1) << g.name;
    (d.*f.clear)();
    EXPECT_EQ((d.*f.get)(), 0);
  }
}

// The ownership bits share the flag word: style flags must neither make a borrowed format or
// font owned nor drop the ownership of an owned one.
TEST_F(CellDataTest, StyleFlagsLeaveOwnershipAlone) {
  MFormat borrowedFormat = sampleFormat(0x112233);
  MFont borrowedFont = sampleFont("10.Times Roman");
  const MFormat* ownedFormat;
  const MFont* ownedFont;
  {
    VornCellData borrowing;
    borrowing.setFormat(&borrowedFormat);
    borrowing.setFont(&borrowedFont);
    for (const FlagCase& g : kFlags) (borrowing.*g.set)();
    for (const FlagCase& g : kFlags) (borrowing.*g.clear)();
    for (const FlagCase& g : kFlags) (borrowing.*g.set)();

    VornCellData owning;
    owning.setCopyOfFormat(&borrowedFormat);
    owning.setCopyOfFont(&borrowedFont);
    for (const FlagCase& g : kFlags) (owning.*g.set)();
    for (const FlagCase& g : kFlags) (owning.*g.clear)();
    ownedFormat = owning.getFormat();
    ownedFont = owning.getFont();
  }
  // A wrong free of the stack objects would have been reported (or caught by ASan).
  EXPECT_TRUE(blockWasFreed(ownedFormat, sizeof(MFormat)));
  EXPECT_TRUE(blockWasFreed(ownedFont, sizeof(MFont)));
}

// --- formats and fonts, borrowed and owned -------------------------------------------------

// The same ownership rules hold for formats and fonts; each traits type gives the record's
// operations for one of them and a way to make distinct samples.
struct FormatOps {
  using T = MFormat;
  static T sample(int n) { return sampleFormat(0x100000u * static_cast<uint32_t>(n + 1)); }
  static void borrow(VornCellData& d, const T* p) { d.setFormat(p); }
  static void copyIn(VornCellData& d, const T* p) { d.setCopyOfFormat(p); }
  static const T* get(const VornCellData& d) { return d.getFormat(); }
};

struct FontOps {
  using T = MFont;
  static T sample(int n) { return sampleFont((std::to_string(8 + n) + ".Courier Bold").c_str()); }
  static void borrow(VornCellData& d, const T* p) { d.setFont(p); }
  static void copyIn(VornCellData& d, const T* p) { d.setCopyOfFont(p); }
  static const T* get(const VornCellData& d) { return d.getFont(); }
};

template <typename Ops>
class CellDataOwnershipTest : public CellDataTest {
 protected:
  using T = typename Ops::T;
  static constexpr int kSize = static_cast<int>(sizeof(T));

  // A pool block holding a sample, as a caller's own heap object; freed by the test.
  T* heapSample(int n) {
    T* p = static_cast<T*>(MMalloc(kSize));
    T s = Ops::sample(n);
    std::memcpy(static_cast<void*>(p), &s, sizeof(T));
    return p;
  }
  // The record did not free it: still a used block, and the test may give it back.
  void expectStillOwnedByCaller(T* p) {
    EXPECT_EQ(_checkPointerForGoodAllocation(p), 0);
    EXPECT_EQ(MFree(p), 1);
  }
  static bool same(const T* a, const T& b) { return std::memcmp(a, &b, sizeof(T)) == 0; }
};

using OwnershipKinds = ::testing::Types<FormatOps, FontOps>;
TYPED_TEST_SUITE(CellDataOwnershipTest, OwnershipKinds);

TYPED_TEST(CellDataOwnershipTest, BorrowedIsNeverFreed) {
  using Ops = TypeParam;
  auto* p = this->heapSample(1);
  auto* q = this->heapSample(2);
  {
    VornCellData d;
    Ops::borrow(d, p);
    EXPECT_EQ(Ops::get(d), p);
    Ops::borrow(d, q);  // replacing a borrowed pointer frees nothing
    EXPECT_EQ(Ops::get(d), q);
    Ops::borrow(d, q);
    EXPECT_EQ(_checkPointerForGoodAllocation(p), 0);
  }
  this->expectStillOwnedByCaller(p);
  this->expectStillOwnedByCaller(q);
}

TYPED_TEST(CellDataOwnershipTest, OwnedCopyIsIndependentAndFreedWithTheRecord) {
  using Ops = TypeParam;
  auto source = Ops::sample(3);
  const auto expected = source;
  const typename Ops::T* copy;
  {
    VornCellData d;
    Ops::copyIn(d, &source);
    copy = Ops::get(d);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, &source);
    EXPECT_TRUE(this->same(copy, expected));
    source = Ops::sample(4);
    EXPECT_TRUE(this->same(copy, expected)) << "changing the source must not reach the copy";
  }
  EXPECT_TRUE(blockWasFreed(copy, this->kSize));
}

// The documented sequence: an owned copy, then a borrowed pointer: the copy goes at once and
// the borrowed one is never freed.
TYPED_TEST(CellDataOwnershipTest, BorrowingAfterACopyFreesTheCopyOnly) {
  using Ops = TypeParam;
  auto source = Ops::sample(1);
  auto* p = this->heapSample(2);
  {
    VornCellData d;
    Ops::copyIn(d, &source);
    const auto* copy = Ops::get(d);
    Ops::borrow(d, p);
    EXPECT_EQ(Ops::get(d), p);
    EXPECT_TRUE(blockWasFreed(copy, this->kSize));
  }
  this->expectStillOwnedByCaller(p);
}

TYPED_TEST(CellDataOwnershipTest, CopyingAfterBorrowingKeepsTheBorrowedOne) {
  using Ops = TypeParam;
  auto* p = this->heapSample(1);
  auto source = Ops::sample(5);
  const typename Ops::T* copy;
  {
    VornCellData d;
    Ops::borrow(d, p);
    Ops::copyIn(d, &source);
    copy = Ops::get(d);
    EXPECT_NE(copy, p);
    EXPECT_TRUE(this->same(copy, source));
    // A copy of the borrowed object itself is owned as well.
    const auto* first = copy;
    Ops::borrow(d, p);
    EXPECT_TRUE(blockWasFreed(first, this->kSize));
    Ops::copyIn(d, p);
    copy = Ops::get(d);
    EXPECT_NE(copy, p);
  }
  EXPECT_TRUE(blockWasFreed(copy, this->kSize));
  this->expectStillOwnedByCaller(p);
}

// Handing the record its own owned object: a copy of it is taken before the old one goes,
// and borrowing it keeps it owned (neither a dangling pointer nor a leak).
TYPED_TEST(CellDataOwnershipTest, OwnObjectGivenBack) {
  using Ops = TypeParam;
  auto source = Ops::sample(6);
  const typename Ops::T* held;
  {
    VornCellData d;
    Ops::copyIn(d, &source);
    const auto* first = Ops::get(d);
    Ops::copyIn(d, Ops::get(d));
    held = Ops::get(d);
    ASSERT_NE(held, nullptr);
    EXPECT_TRUE(this->same(held, source));
    EXPECT_TRUE(blockWasFreed(first, this->kSize));

    Ops::borrow(d, held);
    EXPECT_EQ(Ops::get(d), held);
    EXPECT_TRUE(this->same(held, source));
  }
  EXPECT_TRUE(blockWasFreed(held, this->kSize));
}

TYPED_TEST(CellDataOwnershipTest, NullClears) {
  using Ops = TypeParam;
  auto source = Ops::sample(7);
  VornCellData d;
  Ops::copyIn(d, &source);
  const auto* copy = Ops::get(d);
  Ops::copyIn(d, nullptr);
  EXPECT_EQ(Ops::get(d), nullptr);
  EXPECT_TRUE(blockWasFreed(copy, this->kSize));

  Ops::copyIn(d, &source);
  copy = Ops::get(d);
  Ops::borrow(d, nullptr);
  EXPECT_EQ(Ops::get(d), nullptr);
  EXPECT_TRUE(blockWasFreed(copy, this->kSize));

  Ops::borrow(d, &source);
  Ops::borrow(d, nullptr);
  EXPECT_EQ(Ops::get(d), nullptr);
}

// --- copies, resets and arrays ---------------------------------------------------------------

// A record holding one of everything: value text, formula, owned format, borrowed font.
struct FullRecord {
  MFormat format = sampleFormat(0xABCDEF);
  MFont borrowedFont = sampleFont("14.Helvetica Italic");
  VornCellData d;
  FullRecord() {
    MAddress a(3, 4, 1);
    d.setAddress(&a);
    d.setStringValue("label text");
    d.setFormulaString("=C4*2");
    d.setCopyOfFormat(&format);
    d.setFont(&borrowedFont);
    d.setMakeBold();
    d.setToggleItalic();
  }
};

void expectSameContents(const VornCellData& copy, const FullRecord& from) {
  EXPECT_EQ(copy.getType(), 1);
  EXPECT_STREQ(copy.getStringValue(), "label text");
  EXPECT_STREQ(copy.getFormulaString(), "=C4*2");
  EXPECT_EQ(*copy.getAddress(), *from.d.getAddress());
  ASSERT_NE(copy.getFormat(), nullptr);
  EXPECT_EQ(std::memcmp(copy.getFormat(), &from.format, sizeof(MFormat)), 0);
  EXPECT_EQ(copy.getFont(), &from.borrowedFont);
  EXPECT_EQ(copy.getMakeBold(), 1);
  EXPECT_EQ(copy.getToggleItalic(), 1);
  EXPECT_EQ(copy.getMakeItalic(), 0);
}

TEST_F(CellDataTest, CopiesOwnTheirOwnBlocks) {
  auto original = std::make_unique<FullRecord>();
  VornCellData constructed(original->d);
  VornCellData assigned;
  assigned.setNumberValue(1.0);
  assigned = original->d;
  for (const VornCellData* copy : {&constructed, &assigned}) {
    expectSameContents(*copy, *original);
    EXPECT_NE(copy->getStringValue(), original->d.getStringValue());
    EXPECT_NE(copy->getFormulaString(), original->d.getFormulaString());
    EXPECT_NE(copy->getFormat(), original->d.getFormat());
  }
  EXPECT_NE(constructed.getFormat(), assigned.getFormat());

  // The original goes (its owned blocks with it); the copies still read sound blocks, and the
  // borrowed font is shared, not copied.
  const void* originalFormat = original->d.getFormat();
  original.reset();
  EXPECT_TRUE(blockWasFreed(originalFormat, sizeof(MFormat)));
  EXPECT_STREQ(constructed.getStringValue(), "label text");
  EXPECT_STREQ(assigned.getFormulaString(), "=C4*2");
  EXPECT_EQ(constructed.getFormat()->code, 0x204);

  // Changing one copy leaves the other.
  constructed.setStringValue("changed");
  EXPECT_STREQ(assigned.getStringValue(), "label text");
}

TEST_F(CellDataTest, AssignmentGivesBackWhatItReplaces) {
  FullRecord full;
  VornCellData target(full.d);
  std::vector<const void*> texts = {target.getStringValue()};
  const void* formula = target.getFormulaString();
  const void* format = target.getFormat();

  VornCellData other;
  other.setErrorValue(12);
  target = other;
  EXPECT_EQ(target.getType(), 0);
  EXPECT_EQ(target.getErrorValue(), 12);
  EXPECT_EQ(target.getFormulaString(), nullptr);
  EXPECT_EQ(target.getFormat(), nullptr);
  EXPECT_EQ(target.getFont(), nullptr);
  EXPECT_EQ(target.getMakeBold(), 0);
  EXPECT_TRUE(blocksWereFreed(texts, textBlockSize("label text")));
  EXPECT_TRUE(blockWasFreed(formula, textBlockSize("=C4*2")));
  EXPECT_TRUE(blockWasFreed(format, sizeof(MFormat)));

  // Self-assignment keeps everything.
  VornCellData& alias = target;
  target = alias;
  EXPECT_EQ(target.getErrorValue(), 12);
}

TEST_F(CellDataTest, AssigningANewRecordResetsToTheConstructedState) {
  FullRecord full;
  full.d.setCopyOfFont(&full.borrowedFont);
  const void* text = full.d.getStringValue();
  const void* formula = full.d.getFormulaString();
  const void* format = full.d.getFormat();
  const void* font = full.d.getFont();
  full.d = VornCellData();
  expectConstructedState(full.d);
  EXPECT_TRUE(blockWasFreed(text, textBlockSize("label text")));
  EXPECT_TRUE(blockWasFreed(formula, textBlockSize("=C4*2")));
  EXPECT_TRUE(blockWasFreed(format, sizeof(MFormat)));
  EXPECT_TRUE(blockWasFreed(font, sizeof(MFont)));
}

TEST_F(CellDataTest, MovingHandsTheBlocksOver) {
  FullRecord full;
  const void* text = full.d.getStringValue();
  const void* format = full.d.getFormat();
  VornCellData moved(std::move(full.d));
  EXPECT_EQ(moved.getStringValue(), text);
  EXPECT_EQ(moved.getFormat(), format);
  expectConstructedState(full.d);

  VornCellData target;
  target.setStringValue("to be replaced");
  const void* old = target.getStringValue();
  target = std::move(moved);
  EXPECT_EQ(target.getStringValue(), text);
  expectConstructedState(moved);
  EXPECT_TRUE(blockWasFreed(old, textBlockSize("to be replaced")));
}

// Arrays as the model hands them out: constructed records, only some filled, destroyed
// together; everything the filled ones own goes with the array.
TEST_F(CellDataTest, ArraysGiveBackEverything) {
  MFormat format = sampleFormat(0x445566);
  MFont font = sampleFont("9.Courier");
  const int n = 6;
  VornCellData* cells = new VornCellData[n];
  std::vector<const void*> formats, fonts, texts;
  for (int i = 0; i < 4; ++i) {
    MAddress a(i, 0, 0);
    cells[i].setAddress(&a);
    cells[i].setCopyOfFormat(&format);
    cells[i].setCopyOfFont(&font);
    formats.push_back(cells[i].getFormat());
    fonts.push_back(cells[i].getFont());
    if (i % 2 == 0) {
      cells[i].setStringValue("row text");
      texts.push_back(cells[i].getStringValue());
    } else {
      cells[i].setNumberValue(i);
    }
  }
  for (int i = 4; i < n; ++i) expectConstructedState(cells[i]);
  EXPECT_EQ(cells[1].getNumberValue(), 1.0);
  EXPECT_EQ(cells[3].getAddress()->getRow(), 3);
  delete[] cells;
  EXPECT_TRUE(blocksWereFreed(formats, sizeof(MFormat)));
  EXPECT_TRUE(blocksWereFreed(fonts, sizeof(MFont)));
  EXPECT_TRUE(blocksWereFreed(texts, textBlockSize("row text")));
}

// Records kept in a growing vector are copied or moved as it grows: no block may be freed
// twice or lost on the way.
TEST_F(CellDataTest, RecordsSurviveAGrowingVector) {
  MFormat format = sampleFormat(0x010203);
  std::vector<VornCellData> cells;
  for (int i = 0; i < 50; ++i) {
    VornCellData d;
    d.setStringValue(("text " + std::to_string(i)).c_str());
    d.setCopyOfFormat(&format);
    d.setFormulaString("=1");
    cells.push_back(d);
  }
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cells[i].getStringValue(), "text " + std::to_string(i));
    EXPECT_EQ(cells[i].getFormat()->code, 0x204);
  }
}

// A model thread fills records and the caller reads and destroys them on its own thread.
TEST_F(CellDataTest, RecordsFilledOnOneThreadAreReleasedOnAnother) {
  const int n = 200;
  VornCellData* cells = nullptr;
  MFormat format = sampleFormat(0x778899);
  std::thread filler([&] {
    cells = new VornCellData[n];
    for (int i = 0; i < n; ++i) {
      cells[i].setStringValue(std::to_string(i).c_str());
      cells[i].setCopyOfFormat(&format);
    }
  });
  filler.join();
  for (int i = 0; i < n; ++i) ASSERT_EQ(cells[i].getStringValue(), std::to_string(i));
  delete[] cells;
}

}  // namespace
