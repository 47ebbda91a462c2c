// Every member of the date, text, information and lookup families with awkward arguments
// (numbers far beyond any count, empty and error values, texts, arrays, ranges): each call
// runs to its end, leaves one result and nothing else on the stack, and stores it.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "EvalExpect.h"
#include "formula/FuncTables.h"

using namespace vorn::test;

namespace {

// Chosen by opcode, so the selection does not depend on names or on the order of the sorted table.
// An opcode listed here without a row in vornFuncs is simply not exercised.
const std::set<int>& familyOpcodes() {
  static const std::set<int> ops = {
      220, 221, 222, 223, 224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 315, 316,
      317, 318, 4,   146, 147, 148, 142, 143, 144, 145, 140, 141, 166, 167, 168, 169, 149, 150,
      176, 177, 207, 208, 160, 161, 164, 165, 162, 163, 170, 171, 172, 173, 174, 175, 196, 197,
      63,  90,  138, 139, 185, 186, 187, 188, 181, 182, 288, 289, 325, 346, 189, 285, 74,  75,
      12,  98,  99,  290, 80,  178, 184, 218, 219, 292, 81,  183, 82,  291, 78,  211, 319, 351,
      84,  151, 152, 153, 83,  154, 79,  212, 155, 156, 326, 328, 327, 329, 342, 343, 76,  77,
      215, 157, 158, 190, 191, 279, 280, 192, 193, 194, 195, 281, 282, 283, 284, 334, 335, 336,
      337, 338, 339, 344, 345, 340, 341,
  };
  return ops;
}

class FunctionArgumentsFuzzTest : public EvalFixture {
 protected:
  void SetUp() override {
    m.store.text(0, 0, 0, "abc");   // A1
    m.store.number(0, 1, 0, 2.5);   // A2
    m.store.error(0, 2, 0, 18);     // A3
    m.store.number(0, 0, 1, 1);     // B1
    m.store.text(0, 1, 1, "x");     // B2
    // The store calls take layer, row, column, but MAddress takes row, column, layer: this label
    // covers A1..B2 on layer 0, the cells filled above.
    m.store.addLabel("Named", MAddress(0, 0, 0), MAddress(1, 1, 0));
  }
};

TEST_F(FunctionArgumentsFuzzTest, EveryCallLeavesOneResult) {
  // Errors come both stored (A3) and computed (1/0), and F9 is left without a record. "A1" and
  // "Named" also appear as quoted texts, for functions that turn a text into a reference.
  const char* pool[] = {"0",     "1",    "-1",    "2.5",  "1E300", "-1E300", "32766", "\"\"",
                        "\"abc\"", "\"A1\"", "\"Named\"", "A1",  "A2",    "A3",     "F9",    "A1..B2",
                        "{1,2;3,4}", "1/0", "Named", "\"12:00\""};
  const int poolSize = static_cast<int>(std::size(pool));
  // A fixed seed makes every run build the same formulas, so a failure can be repeated.
  std::mt19937 random(20261227);
  int calls = 0;
  for (int i = 0; i < vornFuncsCnt; ++i) {
    const MFunc& f = vornFuncs[i];
    if (familyOpcodes().count(f.opcode) == 0) continue;
    // Repeating functions accept up to 64 arguments; six are enough here and keep the number of
    // calls down.
    int most = f.maximum > 6 ? 6 : f.maximum;
    for (int count = f.minimum; count <= most; ++count) {
      for (int round = 0; round < 40; ++round) {
        std::string text = std::string("=") + f.name;
        for (int a = 0; a < count; ++a) {
          if (a > 0) text += ",";
          text += pool[random() % poolSize];
        }
        text += ")";
        // A text that is refused is skipped, not failed; the total at the end makes sure that
        // enough calls really ran.
        if (!m.formula(0, 99, 25, text.c_str())) continue;
        // The formula sits in Z100, away from the cells in the pool, so no argument refers to the
        // formula's own cell.
        EXPECT_EQ(m.eval(0, 99, 25, 0), 1) << text;
        EXPECT_EQ(m.stack->getDepth(), 0) << text;
        EXPECT_FALSE(m.stack->overflowed()) << text;
        // An error value is a valid outcome; only a cell left without any value fails.
        EXPECT_NE(m.cell(0, 99, 25).kind, MCellValue::NONE) << text;
        ++calls;
      }
    }
  }
  EXPECT_GT(calls, 1000);
}

}  // namespace
