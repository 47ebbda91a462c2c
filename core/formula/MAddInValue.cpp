/*
 * Converts an evaluator array into the flat record form that add-ins exchange, and releases what
 * such a record owns. Filling begins by clearing without freeing, so a record already in use must
 * be freed first or its blocks are lost.
 */
#include "formula/MAddInValue.h"

#include <cstring>

#include "base/MMemory.h"
#include "formula/MValueArray.h"

void clearAddInValue(MAddInValue* v) {
  v->kind = 0;
  v->code = 0;
  v->text = nullptr;
  v->rows = 0;
  v->columns = 0;
  v->elements = nullptr;
}

void freeAddInValue(MAddInValue* v) {
  if (v->kind == 1 && v->text != nullptr) {
    MFree(v->text);
    v->text = nullptr;
  }
  // Tests the pointer, not the kind, so the block goes even if the kind was changed since; the
  // nulled pointer makes a second call harmless.
  if (v->elements != nullptr) {
    // The elements' texts belong to the record too: freeing only the block would lose them.
    int n = static_cast<int>(v->rows) * v->columns;
    for (int i = 0; i < n; ++i)
      if (v->elements[i].kind == 1) MFree(v->elements[i].text);
    MFree(v->elements);
    v->elements = nullptr;
  }
}

bool setAddInValueFromArray(MAddInValue* v, const MValueArray* a) {
  clearAddInValue(v);
  int rows = a->getRows(), cols = a->getColumns();
  int64_t n = static_cast<int64_t>(rows) * cols;
  v->kind = 3;
  v->rows = static_cast<uint16_t>(rows);
  v->columns = static_cast<uint16_t>(cols);
  if (n == 0) return true;
  // Dividing the limit instead of multiplying n keeps the test itself from overflowing.
  if (n > MMEM_MAX_REQUEST / static_cast<int64_t>(sizeof(MAddInValue))) {
    clearAddInValue(v);
    return false;
  }
  auto* e = static_cast<MAddInValue*>(MMalloc(static_cast<int>(n * static_cast<int64_t>(sizeof(MAddInValue)))));
  if (e == nullptr) {
    clearAddInValue(v);
    return false;
  }
  // Zeroed elements read as kind 0, code 0, which is what a cell of any other type keeps.
  std::memset(e, 0, static_cast<size_t>(n) * sizeof(MAddInValue));
  for (int c = 0; c < cols; ++c) {
    for (int r = 0; r < rows; ++r) {
      // With 3 rows, element (1, 2) lands at 2 * 3 + 1 = 7.
      MAddInValue& x = e[c * rows + r];
      const MValueArrayCell* cell = a->cellAt(r, c);
      if (cell == nullptr || cell->type == MValueArrayCell::CODE) {
        x.kind = 0;
        x.code = cell != nullptr ? cell->code : 0;
      } else if (cell->type == MValueArrayCell::TEXT) {
        x.kind = 1;
        x.text = copyOfString(cell->text.getText());
      } else if (cell->type == MValueArrayCell::NUMBER) {
        x.kind = 2;
        x.number = cell->number;
      }
    }
  }
  v->elements = e;
  return true;
}
