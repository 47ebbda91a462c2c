#include "model/MRecalcDeps.h"

#include <algorithm>

#include "formula/FormulaCode.h"
#include "formula/FormulaOpcodes.h"

namespace {

// Functions whose result depends on more than the cells their references name: chance, the
// clock, the user, feeds and signals, input asked for, scripts, the file's name, the current
// cell, a reference computed from text or another formula's code, the workbook's extent,
// named ranges and the cells' formats.  Every opcode above the last range token belongs to
// newer function families and is taken as such too (a formula using one is simply evaluated
// whenever anything is).
bool readsBeyondReferences(int op) {
  switch (op) {
    case theFN_RAND: case theFN_RAND_CALL: case theFN_AT_RAND: case theFN_AT_RAND_CALL:
    case theFN_RANDOM: case theFN_AT_RANDOM: case theFN_RANDOM_CALL: case theFN_AT_RANDOM_CALL:
    case theFN_UNAME: case theFN_AT_UNAME:
    case theFN_FEED: case theFN_AT_FEED: case theFN_SIGNAL: case theFN_AT_SIGNAL:
    case theFN_NEXT: case theFN_AT_NEXT:
    case theFN_AT_AT: case theFN_SAME: case theFN_AT_SAME:
    case theFN_GETINPUT: case theFN_AT_GETINPUT:
    case theFN_NOW: case theFN_AT_NOW: case theFN_NOW_CALL: case theFN_AT_NOW_CALL:
    case theFN_TODAY: case theFN_AT_TODAY:
    case theFN_FILENAME: case theFN_PATHNAME: case theFN_AT_FILENAME: case theFN_AT_PATHNAME:
    case theFN_CURRENTVALUE: case theFN_AT_CURRENTVALUE:
    case theFN_ELEMENT: case theFN_AT_ELEMENT:
    case theFN_LASTROW: case theFN_AT_LASTROW: case theFN_LASTCOL: case theFN_AT_LASTCOL:
    case theFN_RUNSCRIPT: case theFN_AT_RUNSCRIPT:
    case theFN_AT_ISRANGE: case theFN_AT_ISNAME: case theFN_ISRANGE: case theFN_ISNAME:
    case theFN_AT_CELL: case theFN_CELL: case theFN_AT_CELLPOINTER: case theFN_CELLPOINTER:
    case theFN_AT_SHEETS: case theFN_SHEETS: case theFN_LAYERS: case theFN_AT_LAYERS:
    case theOP_ADDIN: case theOP_LABEL:
      return true;
    default:
      return op > theOP_RANGE_LAST;
  }
}

MRecalcDeps::Box boxOf(MAddress a, MAddress b, const MAddress& at) {
  a.doMerge(&at);
  b.doMerge(&at);
  sortAddresses(a, b);
  MRecalcDeps::Box box{a.row, b.row, a.col, b.col, static_cast<uint16_t>(a.getLayer()),
                       static_cast<uint16_t>(b.getLayer())};
  return box;
}

}  // namespace

bool MRecalcDeps::readsOf(const uint8_t* code, const MAddress& at, std::vector<Box>& out) {
  if (code == nullptr) return true;
  const int length = codeLength(code);
  bool bounded = true;
  int pos = 2;
  while (pos < length) {
    if (length - pos < 2) return false;
    const int op = readCodeU16(code + pos);
    const int arg = pos + 2;
    const int next = nextTokenPos(op, code, arg, length);
    if (next < 0) return false;
    if (isAddressOpcode(op)) {
      MAddress a;
      decodeAddressByOpcode(code, arg, op, a);
      if (!a.isEmpty()) out.push_back(boxOf(a, a, at));
    } else if (isRangeOpcode(op)) {
      MAddress a, b;
      decodeRangeOperand(code, arg, op, a, b);
      if (!a.isEmpty() && !b.isEmpty()) out.push_back(boxOf(a, b, at));
    } else if (readsBeyondReferences(op)) {
      bounded = false;
    }
    pos = next;
  }
  // A formula that reads its own cell computes from the value it holds, which changes with
  // every evaluation.
  MAddress self(at.getRow(), at.getCol(), at.getLayer());
  for (const Box& b : out)
    if (b.holds(self)) bounded = false;
  return bounded;
}

void MRecalcDeps::clear() {
  built_ = false;
  baseCells_.clear();
  baseRanges_.clear();
  baseOpen_.clear();
  superseded_.clear();
  reads_.clear();
  cellReaders_.clear();
  rangeReaders_.clear();
  open_.clear();
}

void MRecalcDeps::finishBase() {
  std::sort(baseCells_.begin(), baseCells_.end());
  // A formula naming one cell twice is one reader of it.
  baseCells_.erase(std::unique(baseCells_.begin(), baseCells_.end(),
                               [](const Pair& x, const Pair& y) { return x.cell == y.cell && x.formula == y.formula; }),
                   baseCells_.end());
}

void MRecalcDeps::replace(const MAddress& cell, const uint8_t* code) {
  remove(cell);
  const uint64_t k = keyOf(cell);
  std::vector<Box> boxes;
  if (!readsOf(code, cell, boxes)) open_.insert(k);
  for (const Box& b : boxes) {
    if (b.single()) cellReaders_[keyOf(MAddress(b.row0, b.col0, b.layer0))].push_back(k);
    else rangeReaders_.push_back(RangeReader{b, k});
  }
  reads_[k] = std::move(boxes);
}

void MRecalcDeps::remove(const MAddress& cell) {
  const uint64_t k = keyOf(cell);
  superseded_.insert(k);
  open_.erase(k);
  auto it = reads_.find(k);
  if (it == reads_.end()) return;
  bool ranges = false;
  for (const Box& b : it->second) {
    if (!b.single()) {
      ranges = true;
      continue;
    }
    auto r = cellReaders_.find(keyOf(MAddress(b.row0, b.col0, b.layer0)));
    if (r == cellReaders_.end()) continue;
    std::vector<uint64_t>& v = r->second;
    v.erase(std::remove(v.begin(), v.end(), k), v.end());
    if (v.empty()) cellReaders_.erase(r);
  }
  if (ranges)
    rangeReaders_.erase(std::remove_if(rangeReaders_.begin(), rangeReaders_.end(),
                                       [k](const RangeReader& r) { return r.formula == k; }),
                        rangeReaders_.end());
  reads_.erase(it);
}
