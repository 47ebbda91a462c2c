// Helpers shared by the workers that move, copy, sort and delete cells (MMoveCopy.cpp,
// MSort.cpp, MDeleteLayer.cpp).  Internal to the model.
#pragma once

#include "base/MAddress.h"
#include "base/MRange.h"

class MCell;
class MException;
class MJournal;
class MModel;

namespace moveSupport {

// Signed deltas of an offset address (row 24 bits, column 16, layer 12, two's complement).
struct Delta {
  int rows = 0, cols = 0, layers = 0;
};
Delta decodeOffset(const MAddress* offset);

// An inclusive block of layers, rows and columns with sorted corners.
struct Box {
  int l0 = 0, l1 = -1, r0 = 0, r1 = -1, c0 = 0, c1 = -1;
};
// Pair i of the range as a box (a single cell is the box of its cell), clamped to the sheet;
// false when the pair is empty or lies wholly outside the sheet.
bool pairBox(const MRange* range, int i, Box* out);
// A one-pair range of the box, and a box added as a pair (the first initialises the range).
MRange boxRange(const Box& b);
void addBox(MRange* r, const Box& b);

// Journal element 1 with the cell's record, when a journal is given.
void journalCell(MModel* model, MJournal* journal, const MCell* cell);

// Whether a stored cell inside whole but outside kept (null: nothing kept) holds anything.
bool anyHeldOutside(MModel* model, const Box& whole, const Box* kept);

}  // namespace moveSupport
