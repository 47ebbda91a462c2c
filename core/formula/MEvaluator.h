// The formula evaluator: runs the compiled code of one formula cell (formula/FormulaCode.h)
// on an evaluation stack (formula/MStack.h) and stores the result in the cell.
//
// A stack machine: each token pushes an operand (a constant, a cell or range reference, a
// named range) or pops its arguments and pushes its result.  Nested code (SAME) runs the
// code of another formula cell in the context of this one, up to 255 levels deep.  Every
// failure inside a formula becomes an error value and finally the cell's stored error code;
// the evaluator itself never fails.
//
// Comparisons follow one rule per pair of kinds, so that swapping the operands of "=" or
// "<>" never changes the result, and swapping "<" with ">" likewise:
//   - two numbers within 1e-12 of each other are equal, and then neither less, greater nor
//     unequal; otherwise they order as numbers;
//   - a number against a text: the text counts as 0, on either side;
//   - an empty operand counts as 0 against a number, as the empty text against a text; two
//     empty operands are equal;
//   - two texts compare ignoring case;
//   - two arrays are equal or unequal (never less or greater); an array against anything
//     else is only unequal.
//
// Runs on the model thread under the model's lock (the recalculation calls it once per
// formula cell with one reused stack).  Function families of the formula language plug their
// opcodes in through setEvalFunction; an opcode without a handler gives error 30.
//
// Named ranges are looked up through MFormulaModel::findLabelWithHint with the index cached
// in the code; their ranges are used as stored, so they hold absolute addresses.  Add-in
// functions go to the process's controller (MGController::performAddInFunction) with the
// name as registered (without its "(") and the model's facade; without a controller, or when
// no add-in offers the name, the call's arguments are dropped and error 42 takes their place.
#pragma once

#include <cstdint>

#include "base/MAddress.h"
#include "base/MErrorCodes.h"
#include "formula/LookupScan.h"
#include "formula/MFormulaModel.h"

class MChange;
class MStack;
class MValue;
class MValueArray;
class MVornModel;


// Two numbers closer than this compare equal.
constexpr double theCOMPARE_TOLERANCE = 1e-12;

// What the evaluator needs of a workbook beyond what the formula data reads: the formula
// code of cells and the storing of results.  The inner model implements it.
class MEvalModel : public MFormulaModel {
 public:
  ~MEvalModel() override;

  // The resolved address of a cell record (stable while the record lives).
  virtual const MAddress& getCellAddress(const MCell* cell) const = 0;
  // The cell's compiled code (null for a constant).  Writable: the evaluator keeps the lookup
  // indexes of named ranges and add-in functions in it.  The model guarantees that the code
  // is sound (its length word covers whole tokens).
  virtual uint8_t* getFormulaCode(const MCell* cell) const = 0;
  // Store a value in the cell (the cell's old value is released).
  virtual void setErrorValue(MCell* cell, int code) = 0;
  virtual void setStringValue(MCell* cell, const char* text) = 0;
  virtual void setNumberValue(MCell* cell, double value) = 0;
  virtual void setValueArray(MCell* cell, const MValueArray* array) = 0;
  // The same where the array is the evaluator's own result, which the cell may take over
  // instead of copying (the array may be left without cells).
  virtual void takeValueArray(MCell* cell, MValueArray& array) { setValueArray(cell, &array); }
  // The facade handed to add-in functions; may be null.
  virtual MVornModel* getFacade() const = 0;

  // ---- Reads of the workbook for the special functions ----
  // Plain reads under the lock the evaluation already holds: none of them may take a model
  // lock (the evaluator's write lock is not re-entrant).  The defaults are those of a
  // workbook without file, formats, column widths or scripts.

  // A new MMalloc text of the cell as the user would edit it (formula text, a label with its
  // alignment prefix, a number in general form); null when there is nothing to show.
  virtual char* getEditText(const MCell* cell) const;
  // What the cell's format record says (a null cell: format 0 of the workbook).
  struct MCellFormatInfo {
    int numberFormat;  // the number-format code (0 General)
    int alignment;     // horizontal alignment 0-3
    bool locked;       // the protection bit
  };
  virtual MCellFormatInfo getCellFormatInfo(const MCell* cell) const;
  // The width of the column on the layer (0 beyond the layer's columns).
  virtual int getColumnWidth(int layer, int column) const;
  // The workbook's current cell (all parts absolute).
  virtual MAddress getCurrentAddress() const;
  // Workbook code reached from a formula (RUNSCRIPT, SIGNAL) runs only with the user's
  // consent: 1 when the workbook's code may run.  A model that cannot ask says no.
  virtual int allowWorkbookCode() { return 0; }
  // The text of the workbook's script of that name (lent, not a copy), or null when there is
  // none or the workbook's code may not run.
  virtual const char* getScriptTextByName(const char*) { return nullptr; }
  // Told by the feed function each time it reads a feed value, so that a workbook that
  // recalculates on feed changes knows it depends on them.  A model that does not follow
  // the feed table has nothing to note.
  virtual void noteFeedRead() {}

  // ---- Reads of the workbook for the text, information and lookup functions ----
  // Plain reads under the lock the evaluation already holds: none of them may take a model
  // lock.  The defaults are those of a workbook with no file, no currency style of its own
  // and no cell store to walk.

  // The workbook's full file name; null or empty while it has none.
  virtual const char* getFileName() const { return nullptr; }
  // The text of a resolved address into out (size bytes, cut to fit), as MReferenceText::addressToText
  // writes it (formula/FormulaPrinter.h): the layer prefix when baseLayer is -1, the layer
  // differs from it or the layer is absolute, "$" before each absolute part.  The default
  // names layers by getLayerName, else by their letters.
  virtual void addressToText(const MAddress* address, char* out, int size, int baseLayer);
  // Currency set 0-3 of the workbook (a set outside 0-3 reads as set 0): the prefix and
  // suffix written around the digits (lent, null for none) and the thousands and decimal
  // characters (0 for none).  The default is "$" with "," and the national decimal character.
  struct MCurrencyStyle {
    const char* prefix;
    const char* suffix;
    char thousands;
    char decimal;
  };
  virtual MCurrencyStyle getCurrencyStyle(int set) const;
  // The last cell of the run of filled cells (a value or a formula) that starts below (right
  // of) the resolved address: the address itself when the next cell is not filled.  The row
  // (column) of the result is relative, the rest as given.  The default sees no cells and
  // answers the address itself.
  virtual MAddress endOfDataDown(const MAddress* at) const;
  virtual MAddress endOfDataRight(const MAddress* at) const;
  // The lookups' scan of one row or column of stored cells, from first to last (resolved and
  // normalised; a line one cell wide or high), by the rule of formula/LookupScan.h, into out
  // (fresh).  The default walks forEachCell; a model with a store of its own walks it inline.
  virtual void scanLookupLine(const MAddress& first, const MAddress& last, const MLookupKey& key,
                              MLookupResult& out) const;

};

// Runs the formula of cell.  The stack must have been made for the same model (its pops read
// cells through it); one stack serves any number of calls.  checkMode 0 checks nothing; 1, 2 and 3 are the dependency
// checks of the recalculation: mode 1 stops at a referenced cell that is still pending, modes
// 2 and 3 also at one that does not come before the formula cell in storage order.
// The stack is reset for the cell here.  changes (may be null) receives the cell's address
// when its stored value changes.
// 1: the evaluation ran to its end and the result was stored.  0: it stopped because a
// referenced cell must be computed first; the cell's stored value is then as before (values
// may be left on the stack; the next evaluation resets it).
int evaluateFormula(MCell* cell, MEvalModel* model, MStack* stack, MChange* changes, int checkMode);

// Runs formula code as if it stood in the cell at the resolved address, with check mode 0,
// and hands back its value unstored (references resolved; error 30 for damaged code, 12 for
// an overflowing stack).  The stack must have been made for the same model and must not be
// the one of an evaluation that is still running: a function that evaluates code of its own
// (a database criterion) uses a spare stack.
void evaluateCodeAt(uint8_t* code, const MAddress& at, MEvalModel* model, MStack* stack, MValue& out);

// Runs the add-in function of that name on the count arguments on top of the stack, for the
// workbook facade given (may be null); hint is the index the code remembered.  Returns the
// function's index, or -1 when no add-in has that name (the arguments are then still on the
// stack).  The application controller installs its own while it exists; without one no
// add-in function is known.
typedef int (*MAddInFunctionHook)(const char* name, int count, int hint, MStack* stack,
                                  MVornModel* facade);
// Installs the hook (null: none) and returns the previous one.
MAddInFunctionHook setAddInFunctionHook(MAddInFunctionHook hook);

// Compares two values already resolved (MStack::popValue) under a comparison opcode (21,
// 22, 44-47, 286, 299-301, 383, 384) by the rules above: 1 or 0.  Neither may carry an error
// code other than 0.
int compareValues(int opcode, const MValue& left, const MValue& right);

// What a function of the formula language gets while it runs.
struct MEvalContext {
  MEvalModel* model;
  MStack* stack;
  const MAddress* cell;  // the formula cell, resolved
  int checkMode;
};
// A function family's handler for one opcode: pops argCount arguments and pushes one result.
// Returns 1 to go on, 0 when a reference it made failed the dependency check (the evaluation
// then stops with result 0).
typedef int (*MEvalFunction)(MEvalContext& context, int opcode, int argCount);
// Installs the handler of an opcode from 1 to 415 (null removes it); the operators, SAME and
// the aggregates are the evaluator's own and cannot be replaced.  Call during start-up, before
// any evaluation.  False for an opcode that cannot take a handler.
bool setEvalFunction(int opcode, MEvalFunction handler);
// Whether an opcode from 1 to 415 is evaluated: by the evaluator itself (operators, SAME,
// the aggregates, the code's operands) or by an installed handler.  An opcode for which this
// is false gives error 30 in place of a result.
bool hasEvalFunction(int opcode);
