// Every row of the function tables for the date and time, text, logical and information,
// and lookup and reference functions reaches a handler: none of them falls back to the
// general error an opcode without one gives.
#include <gtest/gtest.h>

#include <set>

#include "EvalExpect.h"
#include "formula/FuncTables.h"
#include "formula/MEvaluator.h"

using namespace vorn::test;

namespace {

// The opcodes of the four families, as their member tables list them.
const std::set<int>& familyOpcodes() {
  static const std::set<int> ops = {
      // date and time
      220, 221, 222, 223, 224, 225, 226, 227, 228, 229, 230, 231, 232, 233, 234, 235, 236, 237,
      238, 239, 240, 241, 315, 316, 317, 318,
      // text
      4, 146, 147, 148, 142, 143, 144, 145, 140, 141, 166, 167, 168, 169, 149, 150, 176, 177,
      207, 208, 160, 161, 164, 165, 162, 163, 170, 171, 172, 173, 174, 175, 196, 197, 5, 63, 90,
      138, 139, 185, 186, 187, 188, 181, 182, 288, 289, 325, 346, 189, 285, 74, 75,
      // logical and information
      12, 98, 99, 290, 254, 257, 260, 263, 255, 258, 261, 264, 80, 178, 184, 218, 219, 292, 81,
      183, 82, 291, 78, 211, 319, 351, 84, 151, 152, 153, 83, 154, 79, 212, 155, 156, 326, 328,
      327, 329, 342, 343, 267, 274, 268, 275, 269, 276, 270, 278, 271, 277, 265, 272, 266, 273,
      // lookup and reference
      76, 77, 215, 157, 158, 190, 191, 279, 280, 192, 193, 194, 195, 281, 282, 283, 284, 334,
      335, 336, 337, 338, 339, 344, 345, 340, 341,
  };
  return ops;
}

TEST(EvalFunctionsTest, EveryRowOfTheFamiliesReachesAHandler) {
  sortFuncTables();
  std::set<int> seen;
  struct Table {
    MFunc* rows;
    int count;
  } tables[] = {{vornFuncs, vornFuncsCnt}, {oprs, oprsCnt}, {cons, consCnt}, {unaryOprs, unaryOprsCnt}};
  for (const Table& t : tables) {
    for (int i = 0; i < t.count; ++i) {
      int op = t.rows[i].opcode;
      if (familyOpcodes().count(op) == 0) continue;
      seen.insert(op);
      EXPECT_TRUE(hasEvalFunction(op)) << t.rows[i].name << " (" << op << ")";
    }
  }
  // Every opcode of the families has its spelling in the tables.
  EXPECT_EQ(seen, familyOpcodes());
}

TEST(EvalFunctionsTest, TheQueryTellsHandledFromUnhandledOpcodes) {
  EXPECT_TRUE(hasEvalFunction(1));    // "+", the evaluator's own
  EXPECT_TRUE(hasEvalFunction(39));   // SUM, an aggregate
  EXPECT_TRUE(hasEvalFunction(3));    // SIN, an installed family
  EXPECT_FALSE(hasEvalFunction(0x7FFF));
  EXPECT_FALSE(hasEvalFunction(0));
  EXPECT_FALSE(hasEvalFunction(-1));
}

}  // namespace
