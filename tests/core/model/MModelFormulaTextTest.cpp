// Formula text through a real model: the printer writes references with the model's own
// address and range texts, so absolute layer parts survive a round trip.

#include <gtest/gtest.h>

#include <string>

#include "base/MMemory.h"
#include "formula/FormulaCompiler.h"
#include "formula/FormulaPrinter.h"
#include "formula/FuncTables.h"
#include "model/MModel.h"

namespace {

std::string printThroughModel(MModel* model, const char* text, const MAddress& cell) {
  int length = 0, error = 0, start = 0, end = 0;
  uint8_t* code = compileFormula(nullptr, text, cell, 0, &length, &error, &start, &end);
  EXPECT_NE(code, nullptr) << text << " error " << error;
  if (code == nullptr) return {};
  char* buffer = nullptr;
  int capacity = 0;
  EXPECT_EQ(printFormula(model, code, &buffer, &capacity, cell), 1) << text;
  std::string out = buffer != nullptr ? buffer : "";
  MFree(buffer);
  MFree(code);
  return out;
}

}  // namespace

TEST(MModelFormulaText, ReferencesPrintWithTheModelsAddressText) {
  sortFuncTables();
  MModel model(nullptr);
  const MAddress a1(0, 0, 0);
  struct Case {
    const char* text;
    const char* shown;
  } cases[] = {
      {"=A1+$B$2", "=A1+$B$2"},
      // An absolute layer part keeps its prefix even on the formula's own layer.
      {"=[$A]C3*2", "=[$A]C3*2"},
      {"=SUM(A1:B4,$C$1)", "=SUM(A1:B4,$C$1)"},
  };
  for (const Case& c : cases) EXPECT_EQ(printThroughModel(&model, c.text, a1), c.shown) << c.text;
}
