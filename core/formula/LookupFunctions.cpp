// The lookup and reference functions of the formula language: references built from numbers
// or read from texts (ADDRESS, @@), picked by offsets (INDEX, @INDEX) or found by a value
// (HLOOKUP, VLOOKUP); values picked by position (CHOOSE, ELEMENT); the ends of runs of data
// (LASTROW, LASTCOL); the extent of ranges (ROWS, COLS, SHEETS, LAYERS); address texts
// (@COORD, COORD).
//
// A reference these functions produce goes through the dependency check of the
// evaluation's mode, as a reference written in the formula does: when the cell it points at
// must be computed first, the handler returns 0 and the evaluation stops.  Offsets and
// indexes are held to safe bounds before they are truncated; a target outside the sheet is
// an error, never wrapped onto another cell.
#include <cmath>
#include <memory>

#include "base/MErrorCodes.h"
#include "base/MRange.h"
#include "base/MStrings.h"
#include "formula/CellRefText.h"
#include "formula/FormulaOpcodes.h"
#include "formula/FunctionArgs.h"
#include "formula/LookupScan.h"
#include "formula/MEvaluator.h"
#include "formula/MStack.h"

namespace {

// Offsets beyond any sheet distance, kept integers.
constexpr int kOffsetBound = 1 << 24;

MAddress absoluteAt(int row, int col, int layer) {
  MAddress a(row, col, layer);
  a.setRowAbs(true);
  a.setColAbs(true);
  a.setLayerAbs(true);
  return a;
}

bool insideSheet(int row, int col, int layer) {
  return row >= 0 && row <= theMAXROW && col >= 0 && col <= theMAXCOL && layer >= 0 && layer <= theMAXLAYER;
}

// Pushes a reference to the cell through the evaluation's dependency check: false when the
// evaluation must stop.
bool pushReference(MEvalContext& c, const MAddress& target) {
  MValue* slot = c.stack->pushSlot();
  if (slot == nullptr) return true;  // a full stack ends the evaluation anyway
  return slot->setCellRef(target, *c.cell, c.model, c.checkMode);
}

void dropArguments(MStack* s, int n) {
  MValue& dropped = s->spare[0];
  for (int i = 0; i < n && s->getDepth() > 0; ++i) s->pop(dropped);
  dropped.release();
}

// ---- ADDRESS, @ADDRESS, @@ ----

int addressOf(MEvalContext& c, int, int argCount) {
  MStack* s = c.stack;
  if (argCount == 1) {
    MString& t = s->texts[0];
    if (int e = s->popString(t)) return s->pushError(e), 1;
    const char* text = t.getText() != nullptr ? t.getText() : "";
    MRange& r = s->ranges[0];
    int used = 0;
    MAddress single;
    bool ok = true;
    if (parseRangeList(c.model, text, *c.cell, r, used)) {
      MAddress first, second;
      r.getItem(0, first, second);
      if (r.getCount() == 1 && second.isEmpty()) {
        ok = pushReference(c, first);
      } else if (MValue* slot = s->pushSlot()) {
        ok = slot->setRangeRef(r, *c.cell, c.model, c.checkMode);
      }
    } else if (isAddressText(c.model, text, *c.cell, single)) {
      ok = pushReference(c, single);
    } else {
      s->pushError(MERR_NOT_ADDRESS);
    }
    r.makeEmpty();
    return ok ? 1 : 0;
  }
  if (argCount != 2 && argCount != 3) {
    dropArguments(s, argCount);
    return 1;
  }
  double row = 0, col = 0, layer = c.cell->getLayer();
  int layerError = argCount == 3 ? s->popNumber(layer) : 0;
  int colError = s->popNumber(col);
  int rowError = s->popNumber(row);
  FirstError error;
  error.offer(rowError);
  error.offer(colError);
  error.offer(layerError);
  if (error.code != 0) return s->pushError(error.code), 1;
  if (!(row >= 0 && row <= theMAXROW && col >= 0 && col <= theMAXCOL && layer >= 0 && layer <= theMAXLAYER))
    return s->pushError(MERR_NOT_ADDRESS), 1;
  MAddress target = absoluteAt(static_cast<int>(row), static_cast<int>(col), static_cast<int>(layer));
  return pushReference(c, target) ? 1 : 0;
}

// ---- INDEX, @INDEX ----

template <bool OneBased>
int indexOf(MEvalContext& c, int, int argCount) {
  MStack* s = c.stack;
  double layerOffset = OneBased ? 1 : 0, second = 0, first = 0;
  FirstError error;
  if (argCount >= 4) error.offer(s->popNumber(layerOffset));
  error.offer(s->popNumber(second));
  error.offer(s->popNumber(first));
  MValue& ref = s->spare[0];
  s->pop(ref);
  // INDEX takes row then column; @INDEX column then row.
  double rowOffset = OneBased ? first : second;
  double colOffset = OneBased ? second : first;
  int result = error.code;
  MAddress base;
  MRange inside;
  if (result == 0) {
    if (ref.getKind() == MValue::REFERENCE) {
      base = ref.getAddress();
    } else if (ref.getKind() == MValue::RANGE && !ref.getRange().isEmpty()) {
      MAddress ignored;
      ref.getRange().getItem(0, base, ignored);
      inside = ref.getRange();
    } else {
      result = MERR_INDEX_NEEDS_RANGE;
    }
    if (result == 0 && base.isEmpty()) result = MERR_INDEX_NEEDS_RANGE;
  }
  ref.release();
  if (result != 0) return s->pushError(result), 1;
  base.doMerge(c.cell);
  int shift = OneBased ? 1 : 0;
  int row = base.getRow() + heldTrunc(rowOffset, -kOffsetBound, kOffsetBound) - shift;
  int col = base.getCol() + heldTrunc(colOffset, -kOffsetBound, kOffsetBound) - shift;
  int layer = base.getLayer() + heldTrunc(layerOffset, -kOffsetBound, kOffsetBound) - shift;
  if (!insideSheet(row, col, layer)) {
    inside.makeEmpty();
    return s->pushError(MERR_INDEX_NEEDS_RANGE), 1;
  }
  MAddress target = absoluteAt(row, col, layer);
  if (!inside.isEmpty()) {
    inside.doMerge(c.cell);
    bool within = false;
    for (int i = 0; i < inside.getCount() && !within; ++i) {
      MAddress a, b;
      inside.getItem(i, a, b);
      if (a.isEmpty()) continue;
      if (b.isEmpty()) b = a;
      sortAddresses(a, b);
      within = row >= a.getRow() && row <= b.getRow() && col >= a.getCol() && col <= b.getCol() &&
               layer >= a.getLayer() && layer <= b.getLayer();
    }
    inside.makeEmpty();
    if (!within) return s->pushError(MERR_INDEX_NEEDS_RANGE), 1;
  }
  return pushReference(c, target) ? 1 : 0;
}

// ---- CHOOSE ----

int chooseOf(MEvalContext& c, int, int argCount) {
  MStack* s = c.stack;
  int n = argCount - 1;
  if (n < 0) return s->pushError(MERR_GENERAL), 1;
  // The values stay as they are (references too) until NUMBER, below them, says which one.
  std::unique_ptr<MValue[]> values(new MValue[n > 0 ? n : 1]);
  for (int i = n - 1; i >= 0; --i) s->pop(values[i]);
  double k = 0.0;
  if (int e = s->popNumber(k)) return s->pushError(e), 1;
  if (!(k >= 0.0) || k >= n) return s->pushError(MERR_CHOOSE_BOUNDS), 1;
  s->push(values[static_cast<int>(k)]);
  return 1;
}

// ---- ELEMENT ----

int elementOf(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  double row = 0, col = 0;
  MValueArray& a = s->arrays[1];
  FirstError error;
  error.offer(s->popNumber(col));
  error.offer(s->popNumber(row));
  error.offer(s->popArray(a));
  int result = error.code;
  const MValueArrayCell* cell = nullptr;
  if (result == 0) {
    if (!(row >= 0 && row < a.getRows() && col >= 0 && col < a.getColumns()))
      result = MERR_ELEMENT_BOUNDS;
    else
      cell = a.cellAt(static_cast<int>(row), static_cast<int>(col));
  }
  if (result != 0) s->pushError(result);
  else if (cell == nullptr) s->pushError(0);
  else s->pushArrayCell(*cell, -1);
  a.clear();
  return 1;
}

// ---- HLOOKUP, VLOOKUP ----

template <bool Vertical>
int lookUp(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  double offset = 0.0;
  MRange& r = s->ranges[0];
  MValue& wanted = s->spare[0];
  FirstError error;
  error.offer(s->popNumber(offset));
  error.offer(s->popRange(r));
  s->popValue(wanted, -1);
  if (wanted.getKind() == MValue::ERROR) error.offer(wanted.getCode());
  int result = error.code;
  MAddress first, last;
  if (result == 0 && r.getCount() != 1) result = MERR_LOOKUP;
  if (result == 0) {
    r.getItem(0, first, last);
    if (first.isEmpty() || last.isEmpty()) result = MERR_LOOKUP;
  }
  r.makeEmpty();
  if (result == 0) {
    first.doMerge(c.cell);
    last.doMerge(c.cell);
    if (first.getLayer() > last.getLayer() || first.getRow() > last.getRow() || first.getCol() > last.getCol())
      result = MERR_LOOKUP;
  }
  MLookupResult scan;
  if (result == 0) {
    MLookupKey key;
    switch (wanted.getKind()) {
      case MValue::TEXT:
        key.kind = MLookupKey::TEXT;
        key.text = wanted.getString().getText() != nullptr ? wanted.getString().getText() : "";
        break;
      case MValue::NUMBER:
        key.kind = MLookupKey::NUMBER;
        key.number = wanted.getNumber();
        break;
      case MValue::ARRAY:
        key.kind = MLookupKey::ARRAY;
        key.array = &wanted.getArray();
        break;
      default: break;  // the empty value matches nothing
    }
    // Only the stored cells of the first row (column) are visited, never every address.
    MAddress edgeEnd = Vertical ? MAddress(last.getRow(), first.getCol(), last.getLayer())
                                : MAddress(first.getRow(), last.getCol(), last.getLayer());
    MAddress edgeStart(first.getRow(), first.getCol(), first.getLayer());
    if (key.kind != MLookupKey::NONE) c.model->scanLookupLine(edgeStart, edgeEnd, key, scan);
    if (!scan.found && !scan.candidate) result = MERR_LOOKUP;
  }
  wanted.release();
  if (result != 0) return s->pushError(result), 1;
  int step = heldTrunc(offset, -kOffsetBound, kOffsetBound);
  int row = scan.at.getRow(), col = scan.at.getCol();
  if (Vertical) {
    col += step;
    if (col < first.getCol() || col > last.getCol()) return s->pushError(MERR_LOOKUP), 1;
  } else {
    row += step;
    if (row < first.getRow() || row > last.getRow()) return s->pushError(MERR_LOOKUP), 1;
  }
  return pushReference(c, absoluteAt(row, col, scan.at.getLayer())) ? 1 : 0;
}

// ---- LASTROW, LASTCOL ----

template <bool Down>
int lastOf(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MAddress a;
  if (int e = s->popAddress(a)) return s->pushError(e), 1;
  if (a.isEmpty()) return s->pushError(MERR_NEED_REFERENCE), 1;
  a.doMerge(c.cell);
  MAddress end = Down ? c.model->endOfDataDown(&a) : c.model->endOfDataRight(&a);
  s->pushNumber(Down ? end.getRow() : end.getCol(), -1);
  return 1;
}

// ---- ROWS, COLS, SHEETS, LAYERS ----

enum Extent { ROWS, COLS, LAYERS };

template <Extent E>
int extentOf(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MValue& v = s->spare[0];
  s->pop(v);
  int result = -1;
  double count = 0;
  switch (v.getKind()) {
    case MValue::ERROR:
      if (v.getCode() != 0) result = v.getCode();
      else result = MERR_GENERAL;
      break;
    case MValue::REFERENCE: count = 0; break;
    case MValue::RANGE: {
      MRange r = v.getRange();
      r.doMerge(c.cell);
      MAddress a, b;
      if (!r.isEmpty()) r.getItem(0, a, b);
      r.makeEmpty();
      if (a.isEmpty() || b.isEmpty()) break;
      sortAddresses(a, b);
      // Counted as they are: a range of every row has 32767 of them.
      if (E == ROWS) count = b.getRow() - a.getRow() + 1;
      else if (E == COLS) count = b.getCol() - a.getCol() + 1;
      else count = b.getLayer() - a.getLayer() + 1;
      break;
    }
    default: result = MERR_GENERAL; break;
  }
  v.release();
  if (result >= 0) s->pushError(result);
  else s->pushNumber(count, -1);
  return 1;
}

// ---- @COORD, COORD ----

// The absolute parts of the patterns 1-8: layer, column, row.
const bool kPatterns[8][3] = {
    {true, true, true}, {true, false, true}, {true, true, false}, {true, false, false},
    {false, true, true}, {false, false, true}, {false, true, false}, {false, false, false},
};

template <bool LayerFirst>
int coordOf(MEvalContext& c, int, int argCount) {
  MStack* s = c.stack;
  double type = 1, layer = c.cell->getLayer() + 1, col = 0, row = 0;
  FirstError error;
  if (argCount >= 4) error.offer(s->popNumber(type));
  if (LayerFirst) {
    error.offer(s->popNumber(row));
    error.offer(s->popNumber(col));
    error.offer(s->popNumber(layer));
  } else {
    if (argCount >= 3) error.offer(s->popNumber(layer));
    error.offer(s->popNumber(col));
    error.offer(s->popNumber(row));
  }
  if (error.code != 0) return s->pushError(error.code), 1;
  type = std::trunc(type);  // the pattern number is truncated first
  if (!(type >= 1 && type <= 8 && layer >= 1 && layer <= theMAXLAYER && col >= 1 && col <= theMAXCOL &&
        row >= 1 && row <= theMAXROW))
    return s->pushError(MERR_GENERAL), 1;
  const bool* pattern = kPatterns[static_cast<int>(type) - 1];
  MAddress a(static_cast<int>(row) - 1, static_cast<int>(col) - 1, static_cast<int>(layer) - 1);
  a.setLayerAbs(pattern[0]);
  a.setColAbs(pattern[1]);
  a.setRowAbs(pattern[2]);
  char text[256];
  c.model->addressToText(&a, text, sizeof text, -1);
  if (MValue* slot = s->pushSlot()) slot->setString(text);
  return 1;
}

struct Entry {
  int opcode;
  MEvalFunction handler;
};

const Entry kEntries[] = {
    {theFN_AT_AT, addressOf}, {theFN_ADDRESS, addressOf}, {theFN_AT_ADDRESS, addressOf},
    {theFN_INDEX, indexOf<true>}, {theFN_AT_INDEX, indexOf<false>}, {theFN_CHOOSE, chooseOf},
    {theFN_AT_CHOOSE, chooseOf}, {theFN_ELEMENT, elementOf}, {theFN_AT_ELEMENT, elementOf},
    {theFN_HLOOKUP, lookUp<false>}, {theFN_AT_HLOOKUP, lookUp<false>},
    {theFN_VLOOKUP, lookUp<true>}, {theFN_AT_VLOOKUP, lookUp<true>}, {theFN_LASTROW, lastOf<true>},
    {theFN_AT_LASTROW, lastOf<true>}, {theFN_LASTCOL, lastOf<false>},
    {theFN_AT_LASTCOL, lastOf<false>}, {theFN_AT_ROWS, extentOf<ROWS>},
    {theFN_ROWS, extentOf<ROWS>}, {theFN_AT_COLS, extentOf<COLS>}, {theFN_COLS, extentOf<COLS>},
    {theFN_AT_SHEETS, extentOf<LAYERS>}, {theFN_SHEETS, extentOf<LAYERS>},
    {theFN_LAYERS, extentOf<LAYERS>}, {theFN_AT_LAYERS, extentOf<LAYERS>},
    {theFN_AT_COORD, coordOf<true>}, {theFN_COORD, coordOf<false>},
};

bool registerAll() {
  bool ok = true;
  for (const Entry& e : kEntries) ok = setEvalFunction(e.opcode, e.handler) && ok;
  return ok;
}

// The family is in place as soon as the library is loaded.
[[maybe_unused]] const bool g_registered = registerAll();

}  // namespace
