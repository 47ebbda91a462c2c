#include "model/MRefRewrite.h"

#include "base/MMemory.h"

namespace {

int signExtend(int v, int bits) {
  uint32_t mask = (1u << bits) - 1u;
  uint32_t u = static_cast<uint32_t>(v) & mask;
  if (u & (1u << (bits - 1))) return static_cast<int>(u) - static_cast<int>(mask) - 1;
  return static_cast<int>(u);
}

// The signed deltas of a move, and the negated ones the relative parts take.
struct Delta {
  int rows;
  int cols;
  int layers;
};

Delta deltaOf(int rows, int cols, int layers) {
  return Delta{signExtend(rows, 24), signExtend(cols, 16), signExtend(layers, 12)};
}

bool onSheet(int64_t row, int64_t col, int64_t layer) {
  return row >= 0 && row <= theMAXROW && col >= 0 && col <= theMAXCOL && layer >= 0 &&
         layer <= theMAXLAYER;
}

// Whether a resolved target, moved by the delta, still lies on the sheet.
bool movedOnSheet(const MAddress& target, const Delta& d) {
  return onSheet(static_cast<int64_t>(target.row) + d.rows, static_cast<int64_t>(target.col) + d.cols,
                 static_cast<int64_t>(target.getLayer()) + d.layers);
}

// Pair i of moved as a box: corners sorted, a single cell standing for the box of itself.
void boxOf(const MRange* moved, int i, MAddress& min, MAddress& max) {
  moved->getItem(i, min, max);
  if (max.isEmpty()) max = min;
  sortAddresses(min, max);
}

// Whether the resolved target lies inside some pair of moved.
bool insideMoved(const MRange* moved, const MAddress& target) {
  if (moved == nullptr || target.isEmpty()) return false;
  int n = moved->getCount();
  for (int i = 0; i < n; ++i) {
    MAddress min, max;
    boxOf(moved, i, min, max);
    if (min.isEmpty()) continue;
    if (addressInBox(&min, &max, &target)) return true;
  }
  return false;
}

// Whether the whole resolved range (second empty: the single cell first) lies inside one
// pair of moved.
bool rangeInsideMoved(const MRange* moved, const MAddress& first, const MAddress& second) {
  if (moved == nullptr || first.isEmpty()) return false;
  int n = moved->getCount();
  for (int i = 0; i < n; ++i) {
    MAddress min, max;
    boxOf(moved, i, min, max);
    if (min.isEmpty()) continue;
    // Both corners inside the box hold every cell between them.
    if (pairInBox(&min, &max, &first, &second)) return true;
  }
  return false;
}

MAddress resolved(const MAddress& a, const MAddress& cell) {
  MAddress t = a;
  t.doMerge(&cell);
  return t;
}

// The form an address is written in: the compact forms cannot hold the "no address" flag.
int formOf(const MAddress& a) { return a.isEmpty() ? 4 : addressSizeClass(&a); }

enum class Rule { FOR_MOVE, REFERENCES_TO };

struct Rewriter {
  const uint8_t* code;
  int length;
  MAddress cell;
  const MRange* moved;
  Delta d;
  Rule rule;

  MCodeWriter out;
  // Old bytes from here up to the token being rewritten have not been written yet: they are
  // copied in one piece when a token is rewritten or at the end.
  int pending = 2;
  bool changed = false;
  int error = 0;

  void flushTo(int position) {
    if (position > pending) out.putBytes(code + pending, position - pending);
    pending = position;
  }

  // One corner or single address for the move of the formula's own cell.  False when the
  // reference would leave the sheet.
  bool forMove(MAddress& a) {
    if (a.isEmpty()) return true;
    MAddress t = resolved(a, cell);
    if (insideMoved(moved, t)) {
      if (!movedOnSheet(t, d)) return false;
      a.offsetAbs(d.rows, d.cols, d.layers);
    } else {
      a.offsetRel(-d.rows, -d.cols, -d.layers);
    }
    return true;
  }

  // Writes a rewritten single-address token that stood from start to end.
  void putAddress(int start, int end, const MAddress& a) {
    flushTo(start);
    uint8_t tmp[2 + 8];
    int form = formOf(a);
    writeCodeU16(tmp, addressOpcode(form));
    int n = encodeAddressOperand(tmp, 2, form, a);
    out.putBytes(tmp, n);
    pending = end;
  }

  void putRange(int start, int end, const MAddress& first, const MAddress& second) {
    flushTo(start);
    uint8_t tmp[2 + 16];
    int f1 = formOf(first), f2 = formOf(second);
    writeCodeU16(tmp, rangeOpcode(f1, f2, theOP_RANGE44));
    int n = encodeAddressOperand(tmp, 2, f1, first);
    n = encodeAddressOperand(tmp, n, f2, second);
    out.putBytes(tmp, n);
    pending = end;
  }

  // False when the token is refused (the reference would leave the sheet).
  bool address(int start, int operand, int end, int opcode) {
    MAddress a;
    decodeAddressByOpcode(code, operand, opcode, a);
    if (rule == Rule::FOR_MOVE) {
      if (!forMove(a)) return false;
    } else {
      MAddress t = resolved(a, cell);
      if (!insideMoved(moved, t)) return true;
      if (!movedOnSheet(t, d)) return false;
      a.offset(d.rows, d.cols, d.layers);
    }
    changed = true;
    putAddress(start, end, a);
    return true;
  }

  bool range(int start, int operand, int end, int opcode) {
    MAddress first, second;
    decodeRangeOperand(code, operand, opcode, first, second);
    if (rule == Rule::FOR_MOVE) {
      if (!forMove(first) || !forMove(second)) return false;
    } else {
      MAddress t1 = resolved(first, cell), t2 = resolved(second, cell);
      if (!rangeInsideMoved(moved, t1, t2)) return true;
      if (!movedOnSheet(t1, d) || (!t2.isEmpty() && !movedOnSheet(t2, d))) return false;
      first.offset(d.rows, d.cols, d.layers);
      if (!second.isEmpty()) second.offset(d.rows, d.cols, d.layers);
    }
    changed = true;
    putRange(start, end, first, second);
    return true;
  }

  int run(uint8_t** newCode, int* newLength) {
    int pos = 2;
    while (pos < length) {
      if (length - pos < 2) return theERR_DAMAGED_FORMULA;
      int start = pos;
      int opcode = readCodeU16(code + pos);
      int operand = pos + 2;
      // Bounds every operand, the address operands included, before anything reads them.
      int end = nextTokenPos(opcode, code, operand, length);
      if (end < 0) return theERR_DAMAGED_FORMULA;
      bool ok = true;
      if (isAddressOpcode(opcode))
        ok = address(start, operand, end, opcode);
      else if (isRangeOpcode(opcode))
        ok = range(start, operand, end, opcode);
      if (!ok) return MERR_BEYOND_SHEET;
      if (out.error() != 0) return out.error();
      pos = end;
    }
    if (!changed) return 0;
    flushTo(length);
    int n = 0;
    uint8_t* block = out.finish(&n);
    if (block == nullptr) return out.error() != 0 ? out.error() : MERR_GENERAL;
    *newCode = block;
    *newLength = n;
    return 0;
  }
};

int rewrite(Rule rule, const uint8_t* code, int available, const MAddress& cell,
            const MRange* moved, int rows, int cols, int layers, uint8_t** newCode,
            int* newLength) {
  if (newCode != nullptr) *newCode = nullptr;
  if (newLength != nullptr) *newLength = 0;
  if (code == nullptr) return 0;
  if (newCode == nullptr || newLength == nullptr) return MERR_GENERAL;
  if (available < 2) return theERR_DAMAGED_FORMULA;
  int length = codeLength(code);
  if (length < 2 || length > available) return theERR_DAMAGED_FORMULA;

  Rewriter w{code, length, cell, moved, deltaOf(rows, cols, layers), rule, {}};
  if (rule == Rule::FOR_MOVE && !movedOnSheet(cell, w.d)) return MERR_BEYOND_SHEET;
  return w.run(newCode, newLength);
}

}  // namespace

int rewriteForMove(const uint8_t* code, int available, const MAddress& cell, const MRange* moved,
                   int rows, int cols, int layers, uint8_t** newCode, int* newLength) {
  return rewrite(Rule::FOR_MOVE, code, available, cell, moved, rows, cols, layers, newCode,
                 newLength);
}

int rewriteReferencesTo(const uint8_t* code, int available, const MAddress& cell,
                        const MRange* moved, int rows, int cols, int layers, uint8_t** newCode,
                        int* newLength) {
  return rewrite(Rule::REFERENCES_TO, code, available, cell, moved, rows, cols, layers, newCode,
                 newLength);
}

int checkMoveDestination(const MRange* range, int rows, int cols, int layers) {
  if (range == nullptr) return 0;
  Delta d = deltaOf(rows, cols, layers);
  int n = range->getCount();
  for (int i = 0; i < n; ++i) {
    MAddress min, max;
    boxOf(range, i, min, max);
    if (min.isEmpty()) continue;
    if (!movedOnSheet(min, d) || !movedOnSheet(max, d)) return MERR_BEYOND_SHEET;
  }
  return 0;
}
