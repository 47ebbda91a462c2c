// What the formula data reads from a workbook model: cells with their values and pending
// flags, layer names and named ranges.
//
// The workbook model implements this interface (the inner model derives from it), so that
// the evaluation stack, the values' dependency check and the reference reader can be built
// and tested before, and apart from, the cell store.  Every call is a read: the caller holds
// the model's read lock (the evaluation runs on the model thread under its lock), and the
// pointers handed out stay valid only while that lock is held and the cell is not changed.
#pragma once

#include "base/MAddress.h"

class MCell;  // the model's cell record; the formula data only passes it back to the model
class MRowWalkView;
class MRange;
class MValueArray;

// The value of a cell as the model holds it.
struct MCellValue {
  enum { NONE = -1, CODE = 0, TEXT = 1, NUMBER = 2, ARRAY = 3 };

  int kind = NONE;                     // NONE for a cell record that holds no value
  int code = 0;                        // CODE: the error code (0: empty)
  const char* text = nullptr;          // TEXT: the text, never null for that kind
  double number = 0.0;                 // NUMBER
  const MValueArray* array = nullptr;  // ARRAY: the cell's array, never null for that kind
};

class MFormulaModel {
 public:
  virtual ~MFormulaModel();

  // The cell record at a resolved address (absolute row, column and layer; flags ignored),
  // or null when the cell store has none.  Addresses outside the sheet simply have none.
  virtual const MCell* findCell(const MAddress& at) const = 0;
  // The value of a cell record that findCell or forEachCell gave.
  virtual void getCellValue(const MCell* cell, MCellValue& out) const = 0;
  // Whether the cell record carries the pending flag of the recalculation (waits to be
  // calculated).
  virtual bool isCellPending(const MCell* cell) const = 0;
  // Told when a dependency check stops: first and last (resolved and normalised) are the
  // cell, or the box of the range, that is not computed yet (a pending cell, or in modes 2
  // and 3 one that does not come before the formula cell).  The recalculation uses it to
  // compute what a formula waits for first; a model that orders nothing ignores it.
  virtual void notePendingReference(const MAddress& first, const MAddress& last) const {
    (void)first;
    (void)last;
  }

  // Called for every existing cell record inside the box from first to last (both resolved
  // and normalised, first holding the smallest layer, row and column): layer by layer, row by
  // row, columns ascending.  Returning false stops the walk, which then returns false; a
  // complete walk returns true.  The walk costs what the stored cells cost, not the box's area.
  typedef bool (*CellVisitor)(void* context, const MAddress& at, const MCell* cell);
  virtual bool forEachCell(const MAddress& first, const MAddress& last, CellVisitor visit,
                           void* context) const = 0;

  // The model's own cell store, when it keeps one: the formula engine then reads cells and
  // walks ranges through its view (formula/MRowWalk.h) instead of through the calls above,
  // with the same results: a model that lends its store answers findCell, getCellValue,
  // isCellPending and forEachCell as that store does.  Null (the default) keeps every read
  // on the calls above.
  virtual const MRowWalkView* getRowWalk() const { return nullptr; }

  // Layers by index 0 .. count - 1 and their names (null or empty for a layer without one).
  virtual int getLayerCount() const = 0;
  virtual const char* getLayerName(int layer) const = 0;

  // The named range of that name (ignoring case), trying the index hint first; index
  // receives where it was found.  Null when there is no such name.
  virtual const MRange* findLabelWithHint(const char* name, int hint, int* index) const = 0;
};
