// Rewriting the references of a compiled formula when a block of cells moves by an offset.
//
// When cells move, every formula must keep reading the same data: a formula inside the block
// moves with it (rewriteForMove), and a formula elsewhere that points into the block follows
// it (rewriteReferencesTo).  Both walk the code token by token (formula/FormulaCode.h), copy
// every operand they do not rewrite byte for byte, and write each rewritten address in the
// smallest form that holds it.  They never change the code they are given: a rewrite that
// changes the formula hands back a new block, and the caller decides when to put it in place.
// So a caller that must not stop half way can compute every rewrite of an operation first and
// only then replace the codes.
//
// Offsets (rows, cols, layers) are signed deltas.  They may also be given in the part widths
// of an offset address (row 24 bits, column 16, layer 12, two's complement, as MAddress keeps
// an offset): -1 row may be passed as -1 or as 0xFFFFFF.
//
// A reference that follows the block never leaves the sheet and never wraps: when its target
// after the move would lie outside rows 0..theMAXROW, columns 0..theMAXCOL or layers
// 0..theMAXLAYER, the whole rewrite is refused with MERR_BEYOND_SHEET ("The cell is beyond
// the sheet's limits.") and the code stays as it was.  Damaged code (a length word below 2 or
// beyond the block, a token that runs past the length word) is refused with
// theERR_DAMAGED_FORMULA and never read past its end.  Code that would grow beyond
// theMAXCODELENGTH bytes (addresses can need a wider form after the move) is refused with
// theERR_CODE_TOO_LONG; a failed allocation gives MERR_GENERAL.
//
// What the cell store and the move must do with these:
//
//   MCell::rewriteForMove(moved, model, journal, rows, cols, layers) and
//   MCell::rewriteReferencesTo(moved, model, journal, rows, cols, layers), for a cell c:
//     1. no formula: return.  Otherwise free c's display text and set both spill bytes to 255.
//     2. err = ::rewriteForMove (or ::rewriteReferencesTo)(c.getFormula(), bytes of the code
//        block (its length word, when the store checked that word on taking the code),
//        c.address, moved, rows, cols, layers, &code, &length) -- qualified with ::, since
//        the members hide these names.
//     3. err != 0 or code == null: keep the old code, journal nothing and return err (the
//        members return it as an int, so that the move can stop on it).
//     4. Otherwise, with a journal, write journal element kind 1 holding c's stream record as
//        it is now (before the new code); then give c the new code (freeing the old) and set
//        the model's formula-list-dirty flag.
//
//   The move of a block (request 1022, MModel::copyByOffset):
//     - before it changes anything, checkMoveDestination(range, rows, cols, layers) must give
//       0; otherwise the move is refused with that error and nothing changes.  With the
//       destination checked, no rewrite of that move is refused for leaving the sheet.
//     - for each cell that moves, MCell::rewriteForMove while the cell is still at its old
//       address (no journal: the move journals the whole cell), then move the contents;
//     - for each other stored cell with a formula outside the destination,
//       MCell::rewriteReferencesTo with the move's journal.
//   A non-zero error from either means that formula could not follow the move (damaged code
//   or code that would grow too long) and was left as it was; the move reports the error.  A
//   move that must not stop half way can run these functions over every formula first and put
//   the new codes in place only when all of them succeeded.
//   The copy of a block (request 1028, MModel::moveRange) rewrites nothing: copied code keeps its relative
//   references, which then count from the copy.
#pragma once

#include <cstdint>

#include "base/MAddress.h"
#include "base/MException.h"
#include "base/MRange.h"
#include "formula/FormulaCode.h"

// A reference that follows the move would land outside the sheet: MERR_BEYOND_SHEET.
// The formula code is damaged: the error damaged stream data gives.
constexpr int theERR_DAMAGED_FORMULA = MERR_INVALID_ACCESS;

// For the formula of a cell inside the moved block, called while the cell still stands at its
// old address `cell`.  The cell itself moves by the offset:
//   - an address whose target (resolved against cell) lies inside moved gets the offset added
//     to its absolute parts only (its relative parts already follow the cell);
//   - any other address gets the negated offset added to its relative parts only, so it keeps
//     reading the cell that stays;
//   - a range: the same for each corner, each tested on its own.
// Every formula that holds an address or range counts as changed, even when no part moved.
// Refused with MERR_BEYOND_SHEET also when the cell's own destination leaves the sheet.
//
// code: the formula's code, `available` bytes of block (its length word must lie within);
// null code (a cell without a formula) gives 0 and no new code.  On success with a change,
// *newCode receives a new MMalloc block (first word its total length, freed by the caller
// with MFree) and *newLength its length; otherwise *newCode is null and *newLength 0.
// Returns 0 or one of the errors above.
int rewriteForMove(const uint8_t* code, int available, const MAddress& cell, const MRange* moved,
                   int rows, int cols, int layers, uint8_t** newCode, int* newLength);

// For the formula of a cell that stays while the block moves:
//   - an address whose target (resolved against cell) lies inside moved gets the offset added
//     to all three parts;
//   - a range is rewritten, both corners by the offset, only when the whole referenced range
//     (resolved against cell) lies inside one pair of moved; a range that only partly overlaps
//     the block keeps its corners.
// Only a formula where something followed the block counts as changed; an unchanged formula
// costs no allocation.  Arguments and results as for rewriteForMove.
int rewriteReferencesTo(const uint8_t* code, int available, const MAddress& cell,
                        const MRange* moved, int rows, int cols, int layers, uint8_t** newCode,
                        int* newLength);

// 0 when every pair of range, moved by the offset, lies on the sheet (rows 0..theMAXROW,
// columns 0..theMAXCOL, layers 0..theMAXLAYER); else MERR_BEYOND_SHEET.  A single-cell pair
// counts as the block of its one cell.  An empty range (or null) gives 0.
int checkMoveDestination(const MRange* range, int rows, int cols, int layers);
