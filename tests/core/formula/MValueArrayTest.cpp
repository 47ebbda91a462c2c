/*
 * Exercises MValueArray, a growing grid whose cells hold a text, a number or a code, or are
 * cleared. The tests follow a grid from its first write through growth, copying and column
 * insertion, and through its three outer forms: display text, formula code and stream record.
 * Round trips are judged with equals(), which has a test of its own. Both readers must refuse cut
 * input and leave the array without storage, and sizes are bounded before memory is taken.
 */
#include "formula/MValueArray.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "formula/FormulaCode.h"

namespace {

std::string textForm(const MValueArray& a) {
  // Starting from a null buffer of capacity 0 makes appendText allocate; the buffer then belongs
  // to the caller.
  char* buf = nullptr;
  int cap = 0;
  EXPECT_TRUE(a.appendText(&buf, &cap));
  std::string s = buf != nullptr ? buf : "";
  MFree(buf);
  return s;
}

std::vector<uint8_t> codeForm(const MValueArray& a) {
  MCodeWriter w;
  a.writeCode(w);
  int n = 0;
  // finish() hands the buffer over and puts its full length in n, so it is freed here after the
  // copy.
  uint8_t* p = w.finish(&n);
  std::vector<uint8_t> v(p + 2, p + n);  // without the length word
  MFree(p);
  return v;
}

TEST(MValueArray, FreshArrayIsOneByOneWithoutStorage) {
  MValueArray a;
  EXPECT_EQ(a.getRows(), 1);
  EXPECT_EQ(a.getColumns(), 1);
  EXPECT_EQ(a.getRowCapacity(), 1);
  EXPECT_EQ(a.getColumnCapacity(), 1);
  EXPECT_FALSE(a.hasStorage());
  // Without storage there is no cell to point to, though the size is already 1 x 1; numberAt and
  // the text form treat that cell as 0.
  EXPECT_EQ(a.cellAt(0, 0), nullptr);
  EXPECT_EQ(a.numberAt(0, 0), 0.0);
  EXPECT_EQ(textForm(a), "{0}");
  ASSERT_TRUE(a.setNumber(0, 0, 2.5, 0));
  EXPECT_EQ(a.getRows(), 1);
  EXPECT_EQ(a.numberAt(0, 0), 2.5);
}

TEST(MValueArray, WritingBeyondTheEdgeGrowsByDoubling) {
  MValueArray a;
  a.setString(0, 0, "keep");
  ASSERT_TRUE(a.setInteger(3, 0, 9));
  // The capacity doubles until the index fits: row 3 takes it from 1 over 2 to 4. Column 4 below
  // needs 8, as 4 columns end at index 3.
  EXPECT_EQ(a.getRowCapacity(), 4);
  EXPECT_EQ(a.getRows(), 4);
  EXPECT_EQ(a.getColumns(), 1);
  for (int r = 1; r < 3; ++r) {
    ASSERT_NE(a.cellAt(r, 0), nullptr);
    EXPECT_EQ(a.cellAt(r, 0)->type, 0u);
    EXPECT_EQ(a.cellAt(r, 0)->code, 0);
  }
  EXPECT_STREQ(a.cellAt(0, 0)->text.getText(), "keep");
  ASSERT_TRUE(a.setNumber(2, 4, 1.0, 0));
  EXPECT_EQ(a.getColumnCapacity(), 8);
  EXPECT_EQ(a.getColumns(), 5);
  EXPECT_STREQ(a.cellAt(0, 0)->text.getText(), "keep");
  // More column capacity changes where each row starts in the storage, so cells of later rows have
  // to be moved along with it.
  EXPECT_EQ(a.cellAt(3, 0)->code, 9);
  // Rows and columns fit 16 bits.
  EXPECT_FALSE(a.setInteger(70000, 0, 1));
  EXPECT_FALSE(a.setInteger(0, -1, 1));
}

TEST(MValueArray, NumberClampingAndReading) {
  MValueArray a;
  struct Case {
    double in;
    double stored;
  } clamped[] = {{std::nan(""), 0.0}, {1e-21, 0.0}, {-1e-21, 0.0}, {1e33, 1e32}, {-1e40, -1e32}, {5.5, 5.5}};
  // A last argument of 1 asks for clamping: NaN and tiny values become 0, and large ones stop at
  // 1e32 with their sign kept. With 0, as below, the number is stored unchanged.
  for (const Case& c : clamped) {
    a.setNumber(0, 0, c.in, 1);
    EXPECT_EQ(a.cellAt(0, 0)->number, c.stored) << c.in;
  }
  a.setNumber(0, 0, 1e33, 0);
  EXPECT_EQ(a.cellAt(0, 0)->number, 1e33);

  a.setString(0, 1, "12.5");
  a.setString(0, 2, "abc");
  a.setInteger(0, 3, 18);
  double v = -1;
  int isNum = -1;
  EXPECT_EQ(a.numberAt(0, 1), 12.5);
  EXPECT_EQ(a.numberAt(0, 2), 0.0);
  // This form returns the cell's code and reports through isNum whether the cell reads as a
  // number. "12.5" does; "abc" gives 0 without an error, and just isNum tells it from a real 0.
  EXPECT_EQ(a.numberAt(0, 1, v, isNum), 0);
  EXPECT_EQ(v, 12.5);
  EXPECT_EQ(isNum, 1);
  EXPECT_EQ(a.numberAt(0, 2, v, isNum), 0);
  EXPECT_EQ(v, 0.0);
  EXPECT_EQ(isNum, 0);
  EXPECT_EQ(a.numberAt(0, 3, v, isNum), 18);
  EXPECT_EQ(isNum, 0);
  EXPECT_EQ(a.numberAt(0, 0, v, isNum), 0);
  EXPECT_EQ(isNum, 1);
}

TEST(MValueArray, EqualsComparesTextsIgnoringCaseButTypesExactly) {
  MValueArray a, b;
  a.setString(0, 0, "ABC");
  b.setString(0, 0, "abc");
  EXPECT_TRUE(a.equals(b));
  a.setNumber(0, 1, 1.0, 0);
  b.setString(0, 1, "1");
  EXPECT_FALSE(a.equals(b));
  b.setNumber(0, 1, 1.0, 0);
  EXPECT_TRUE(a.equals(b));
  // Writing row 1 enlarges b to 2 x 2, so the sizes differ although the new cells hold nothing but
  // code 0.
  b.setInteger(1, 0, 0);
  EXPECT_FALSE(a.equals(b));  // another size
  MValueArray c, d;
  c.setInteger(0, 0, 3);
  d.setInteger(0, 0, 4);
  EXPECT_FALSE(c.equals(d));
}

TEST(MValueArray, TextFormShowsTextsAsHeld) {
  MValueArray a;
  a.setNumber(0, 0, 1, 0);
  a.setString(0, 1, "ab");
  a.setNumber(1, 0, 2.5, 0);
  a.setNumber(1, 1, 3, 0);
  EXPECT_EQ(textForm(a), "{1,\"ab\";2.5,3}");
  MValueArray q;
  q.setString(0, 0, "say \"hi\"");
  q.setInteger(0, 1, 7);
  // Quotes inside a text are not doubled, and the cell with code 7 is shown as 0.
  EXPECT_EQ(textForm(q), "{\"say \"hi\"\",0}");
  // Appends to what the buffer holds, growing it.
  char* buf = static_cast<char*>(MMalloc(8));
  std::strcpy(buf, "=SUM(");
  // The capacity must state the true size of the block, since appendText relies on it to decide
  // when to enlarge the buffer.
  int cap = 8;
  MValueArray big;
  for (int c = 0; c < 40; ++c) big.setNumber(0, c, c, 0);
  ASSERT_TRUE(big.appendText(&buf, &cap));
  EXPECT_EQ(std::string(buf).substr(0, 9), "=SUM({0,1");
  EXPECT_EQ(std::string(buf).back(), '}');
  MFree(buf);
}

TEST(MValueArray, CodeFormPadsTextsToFourBytes) {
  struct Case {
    const char* text;
    // The text takes its length plus at least one zero byte, rounded up to four: "abc" fits in 4,
    // but "abcd" needs 5 and so takes 8.
    int bytesAfterType;
  } cases[] = {{"", 4}, {"ab", 4}, {"abc", 4}, {"abcd", 8}, {"abcdefg", 8}, {"abcdefgh", 12}};
  for (const Case& c : cases) {
    MValueArray a;
    a.setString(0, 0, c.text);
    std::vector<uint8_t> code = codeForm(a);
    // Four bytes hold the rows and columns, and four more the type of the single cell.
    ASSERT_EQ(code.size(), 4u + 4 + c.bytesAfterType) << c.text;
    EXPECT_EQ(readCodeU16(code.data()), 1);
    EXPECT_EQ(readCodeI32(code.data() + 4), 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(code.data() + 8), c.text);
    for (size_t i = 8 + std::strlen(c.text); i < code.size(); ++i) EXPECT_EQ(code[i], 0) << c.text;
  }
}

TEST(MValueArray, CodeFormRoundTrip) {
  MValueArray a;
  a.setNumber(0, 0, 1.25, 0);
  a.setString(0, 1, "abc");
  a.setInteger(0, 2, 14);
  a.setString(1, 0, "");
  a.setNumber(1, 2, -7, 0);
  std::vector<uint8_t> code = codeForm(a);
  // The size function must agree with the reader, here on an array whose cell (1, 1) was never
  // written.
  ASSERT_EQ(arrayConstantSize(code.data(), 0, static_cast<int>(code.size())), static_cast<int>(code.size()));
  MValueArray b;
  EXPECT_EQ(b.readCode(code.data(), static_cast<int>(code.size())), static_cast<int>(code.size()));
  EXPECT_TRUE(a.equals(b));
  EXPECT_EQ(b.getRowCapacity(), 2);
  // Reading allocates the exact size of 2 x 3, whereas a itself has grown to 4 columns of capacity
  // by doubling.
  EXPECT_EQ(b.getColumnCapacity(), 3);

  // Any cut is refused and leaves the array cleared.
  for (size_t cut = 0; cut < code.size(); ++cut) {
    MValueArray c;
    EXPECT_EQ(c.readCode(code.data(), static_cast<int>(cut)), -1) << cut;
    EXPECT_EQ(c.getRows(), 1);
    EXPECT_FALSE(c.hasStorage());
  }
  // A cell of an unknown type stays cleared and takes no bytes.
  const uint8_t odd[] = {1, 0, 2, 0, 7, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F};
  MValueArray d;
  EXPECT_EQ(d.readCode(odd, sizeof odd), static_cast<int>(sizeof odd));
  EXPECT_EQ(d.cellAt(0, 0)->type, 0u);
  // Reading goes on at the right place after the unknown cell, so its neighbour still comes out
  // whole.
  EXPECT_EQ(d.numberAt(0, 1), 1.0);
}

TEST(MValueArray, AnArrayReadWithZeroRowsCanStillGrow) {
  const uint8_t code[] = {0, 0, 3, 0};
  MValueArray a;
  ASSERT_EQ(a.readCode(code, sizeof code), 4);
  EXPECT_EQ(a.getRows(), 0);
  EXPECT_EQ(a.getRowCapacity(), 0);
  // Doubling a capacity of 0 would stay at 0 for good, so growth has to begin from at least one
  // row.
  ASSERT_TRUE(a.setNumber(2, 4, 1.0, 0));
  EXPECT_EQ(a.getRows(), 3);
  EXPECT_EQ(a.getColumns(), 5);
  EXPECT_EQ(a.numberAt(2, 4), 1.0);
  MValueArray b;
  b.allocate(0, 0);
  ASSERT_TRUE(b.setString(0, 0, "x"));
  EXPECT_EQ(b.getRows(), 1);
}

TEST(MValueArray, StreamFormRoundTripAndDamage) {
  MValueArray a;
  a.setString(0, 0, "Text");
  a.setNumber(0, 1, 0.1, 0);
  a.setInteger(1, 1, 18);
  MMemoryStream out;
  a.write(&out);
  ASSERT_EQ(out.isError(), 0);
  int len = out.getStreamLen();
  // rows, columns, then 2 + (2 + 4), 2 + 8, 2 + 4, 2 + 4.
  EXPECT_EQ(len, 8 + 8 + 10 + 6 + 6);
  std::vector<char> bytes(out.getBuffer(), out.getBuffer() + len);
  {
    MMemoryStream in(bytes.data(), len);
    MValueArray b;
    ASSERT_TRUE(b.read(&in));
    EXPECT_TRUE(a.equals(b));
    // The reader stops exactly at the end of its record, so whatever follows in a stream can be
    // read next.
    EXPECT_EQ(in.getPos(), len);
  }
  for (int cut = 0; cut < len; ++cut) {
    MMemoryStream in(bytes.data(), cut);
    MValueArray b;
    EXPECT_FALSE(b.read(&in)) << cut;
    EXPECT_FALSE(b.hasStorage());
  }
  // Counts that promise more than the stream holds are refused before any allocation.
  char huge[] = {'\xFF', '\xFF', 0, 0, '\xFF', '\xFF', 0, 0, 0, 0};
  MMemoryStream in(huge, sizeof huge);
  MValueArray b;
  EXPECT_FALSE(b.read(&in));
  EXPECT_NE(in.isError(), 0);
  // So is a type no writer produces.
  std::vector<char> bad = bytes;
  // Byte 8 is where the type of the first cell begins, right after the two four-byte counts.
  bad[8] = 9;
  MMemoryStream in2(bad.data(), len);
  EXPECT_FALSE(b.read(&in2));
}

TEST(MValueArray, CopyTakeAndInsertColumn) {
  MValueArray a;
  a.setString(0, 0, "a");
  a.setString(0, 1, "b");
  a.setNumber(1, 1, 4, 0);
  MValueArray copy;
  copy.copyFrom(a);
  a.setString(0, 0, "changed");
  EXPECT_STREQ(copy.cellAt(0, 0)->text.getText(), "a");

  // A grown array is stored with a wider stride than its width: the copy has the same cells
  // of every type in the same places, and its own texts.
  MValueArray grown;
  grown.setNumber(0, 0, 1.5, 0);
  grown.setString(0, 2, "t");
  grown.setInteger(2, 1, 7);
  grown.setCell(1, 2, MValueArrayCell());
  MValueArrayCell code;
  code.code = 14;
  grown.setCell(2, 0, code);
  // Makes sure the case is really met: column 2 has raised the capacity to 4 while the width is 3.
  // Copying the storage as one block with the wrong stride would misplace cells from row 1 on.
  ASSERT_GT(grown.getColumnCapacity(), grown.getColumns());
  MValueArray twin;
  twin.copyFrom(grown);
  EXPECT_TRUE(twin.equals(grown));
  ASSERT_EQ(twin.getRows(), 3);
  ASSERT_EQ(twin.getColumns(), 3);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      const MValueArrayCell* x = grown.cellAt(r, c);
      const MValueArrayCell* y = twin.cellAt(r, c);
      ASSERT_NE(y, nullptr);
      if (x == nullptr) {
        EXPECT_EQ(y->type, 0u);
        EXPECT_EQ(y->code, 0);
        continue;
      }
      EXPECT_EQ(y->type, x->type) << r << "," << c;
      if (x->type == MValueArrayCell::TEXT) {
        // Equal texts at different addresses: sharing one block would let a change or release in
        // one array reach the other.
        EXPECT_NE(y->text.getText(), x->text.getText());
      }
    }
  EXPECT_EQ(twin.cellAt(2, 0)->code, 14);
  EXPECT_EQ(twin.cellAt(0, 0)->number, 1.5);
  grown.setString(0, 2, "u");
  EXPECT_STREQ(twin.cellAt(0, 2)->text.getText(), "t");

  MValueArray taken;
  taken.takeFrom(copy);
  EXPECT_EQ(taken.getRows(), 2);
  EXPECT_STREQ(taken.cellAt(0, 1)->text.getText(), "b");
  // The source of takeFrom is left with 0 x 0, unlike clear(), which goes back to 1 x 1.
  EXPECT_EQ(copy.getRows(), 0);
  EXPECT_EQ(copy.getColumns(), 0);
  EXPECT_FALSE(copy.hasStorage());

  // Cells from column 1 on move right by one: "b" goes from (0, 1) to (0, 2) and the 4 from (1, 1)
  // to (1, 2), leaving column 1 cleared.
  ASSERT_TRUE(taken.insertColumn(1));
  EXPECT_EQ(taken.getColumns(), 3);
  EXPECT_STREQ(taken.cellAt(0, 0)->text.getText(), "a");
  EXPECT_EQ(taken.cellAt(0, 1)->type, 0u);
  EXPECT_EQ(taken.cellAt(1, 1)->code, 0);
  EXPECT_STREQ(taken.cellAt(0, 2)->text.getText(), "b");
  EXPECT_EQ(taken.numberAt(1, 2), 4.0);

  taken.clear();
  EXPECT_EQ(taken.getRows(), 1);
  EXPECT_EQ(taken.getColumnCapacity(), 1);
  EXPECT_FALSE(taken.hasStorage());
}

TEST(MValueArray, SetCellFromItsOwnCellSurvivesGrowth) {
  MValueArray a;
  a.setString(0, 0, "self");
  // The source is a reference into the array's own storage, which growing to ten rows and columns
  // replaces. The cell must be copied before the old storage is let go.
  ASSERT_TRUE(a.setCell(9, 9, *a.cellAt(0, 0)));
  EXPECT_STREQ(a.cellAt(9, 9)->text.getText(), "self");
  EXPECT_STREQ(a.cellAt(0, 0)->text.getText(), "self");
}

TEST(MValueArray, SizeIsBounded) {
  MValueArray a;
  // Both counts fit 16 bits, but their product is over four billion cells. The refusal leaves the
  // size at 1 x 1.
  EXPECT_FALSE(a.allocate(65535, 65535));
  EXPECT_EQ(a.getRows(), 1);
  EXPECT_FALSE(a.setInteger(65534, 65534, 1));  // more cells than one array may hold
  EXPECT_TRUE(a.allocate(2, 3));
  EXPECT_EQ(a.getRows(), 2);
  EXPECT_EQ(a.getColumns(), 3);
}

}  // namespace

namespace {

// Random records through the stream reader: never a crash or an over-read, and an array
// either read whole or refused with the stream marked damaged.
TEST(MValueArray, RandomStreamRecordsAreReadOrRefused) {
  // A fixed seed gives the same records in each run, so a failing round can be repeated.
  uint64_t seed = 12345;
  auto next = [&seed] {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    // Uses the upper bits of the state, as the low bits of such a generator repeat after short
    // periods.
    return static_cast<uint32_t>(seed >> 33);
  };
  for (int round = 0; round < 5000; ++round) {
    int size = static_cast<int>(next() % 48);
    std::vector<char> bytes(size);
    for (auto& b : bytes) b = static_cast<char>(next());
    // Small counts, so that some records are whole.
    if (size >= 8) {
      // Counts of 0 to 2 go into the lowest byte and the other three are zeroed, so up to 47 bytes
      // can hold a complete record.
      bytes[0] = static_cast<char>(next() % 3);
      bytes[1] = bytes[2] = bytes[3] = 0;
      bytes[4] = static_cast<char>(next() % 3);
      bytes[5] = bytes[6] = bytes[7] = 0;
    }
    MMemoryStream in(bytes.data(), size);
    MValueArray a;
    bool ok = a.read(&in);
    // The return value and the stream's error state must agree in both directions, since a caller
    // may look at either.
    EXPECT_EQ(ok, in.isError() == 0);
    if (!ok) {
      EXPECT_FALSE(a.hasStorage());
    }
  }
}

}  // namespace
