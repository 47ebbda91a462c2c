/*
 * Holds the operands of a formula under evaluation and converts them as they are taken off. push
 * moves a value in; the pop functions take the top slot and reduce it to the form the caller asks
 * for, such as a number, a text or an array. References and ranges stay as written until their
 * content is needed; then resolve merges them with the formula cell, and the value comes from the
 * model or from the store view it lends. An empty stack yields an error code instead of a value.
 */
#include "formula/MStack.h"

#include <cstring>

#include "base/MMemory.h"
#include "base/MStrings.h"
#include "formula/CellInput.h"
#include "formula/MAddInValue.h"
#include "formula/MFormulaModel.h"
#include "formula/MRowWalk.h"
#include "formula/NumberFormat.h"

namespace {

// Where the cells of one rectangle land in the flattened array.
struct FlattenTarget {
  const MFormulaModel* model;
  MValueArray* out;
  int firstRow;  // output row of the rectangle's first sheet row
  int layer;     // the rectangle's first layer, row and column
  int row;
  int col;
  int rowsPerLayer;
};

// Stores a cell's value at (h, c) as the flattening does: codes, texts, numbers unclamped,
// the first element of an array; a cell without value leaves the code 0 there.
void putCellValue(const MCellValue& v, MValueArray& out, int h, int c) {
  switch (v.kind) {
    case MCellValue::CODE: out.setInteger(h, c, v.code); break;
    case MCellValue::TEXT: out.setString(h, c, v.text); break;
    case MCellValue::NUMBER: out.setNumber(h, c, v.number, 0); break;
    case MCellValue::ARRAY:
      if (v.array != nullptr)
        if (const MValueArrayCell* first = v.array->cellAt(0, 0)) out.setCell(h, c, *first);
      break;
    default: break;
  }
}

bool flattenVisit(void* context, const MAddress& at, const MCell* cell) {
  auto* t = static_cast<FlattenTarget*>(context);
  MCellValue v;
  t->model->getCellValue(cell, v);
  // With firstRow 4, first layer 0, first row 5 and 3 rows per layer, the cell in layer 1, row 6
  // lands in output row 4 + 3 + 1 = 8.
  int h = t->firstRow + (at.getLayer() - t->layer) * t->rowsPerLayer + (at.row - t->row);
  putCellValue(v, *t->out, h, at.col - t->col);
  return true;
}

// The same through the store's view, which hands over the value itself.
void flattenValue(void* context, const MCellValue& v, int layer, int row, int column) {
  auto* t = static_cast<FlattenTarget*>(context);
  int h = t->firstRow + (layer - t->layer) * t->rowsPerLayer + (row - t->row);
  putCellValue(v, *t->out, h, column - t->col);
}

}  // namespace

MStack::MStack(const MAddress* cell, MFormulaModel* m)
    : dateTime(),
      depth(0),
      formulaCell(cell),
      model(m),
      store(m != nullptr ? m->getRowWalk() : nullptr),
      now(nowSerial()),
      overflow(false) {
  std::memset(nestedCode, 0, sizeof nestedCode);
  std::memset(nestedPosition, 0, sizeof nestedPosition);
  evaluatorFlags[0] = evaluatorFlags[1] = 0;
}

MStack::~MStack() {
  for (MString& t : texts) MFree(t.getText());
  for (MRange& r : ranges) r._free();
}

// Makes the stack ready for another formula cell. The pointer is kept, so the address must outlive
// the evaluation; now, model and store stay as the constructor set them.
void MStack::reset(const MAddress* cell) {
  depth = 0;
  formulaCell = cell;
  overflow = false;
}

// Works on a copy, so the operand keeps its written form. Without a formula cell the merge is
// against layer, row and column 0.
MAddress MStack::resolve(const MAddress& a) const {
  MAddress base(0, 0, 0);
  if (formulaCell != nullptr) base = *formulaCell;
  MAddress r = a;
  r.doMerge(&base);
  return r;
}

bool MStack::modelCellValue(const MAddress& resolved, MCellValue& out) const {
  if (model == nullptr) return false;
  const MCell* c = model->findCell(resolved);
  if (c == nullptr) return false;
  model->getCellValue(c, out);
  return true;
}

// v gives up its content only when there is room. On a full stack it stays with the caller,
// overflow is set (reset clears it), and the code returned is the one an empty stack gives too.
int MStack::push(MValue& v) {
  if (depth >= theSTACKSIZE) {
    overflow = true;
    return MERR_STACK_UNDERFLOW;
  }
  values[depth++].moveFrom(v);
  return 0;
}

int MStack::pushArrayCell(const MValueArrayCell& cell, int places) {
  MValue v;
  switch (cell.type) {
    case MValueArrayCell::CODE: v.setError(cell.code); break;
    case MValueArrayCell::TEXT: v.setString(cell.text.getText()); break;
    case MValueArrayCell::NUMBER: v.setNumber(cell.number, places); break;
    default: return 0;
  }
  return push(v);
}

int MStack::pop(MValue& out) {
  if (depth == 0) {
    // out also receives the code, so popKind, which looks only at the value, still sees the error.
    out.setError(MERR_STACK_UNDERFLOW);
    return MERR_STACK_UNDERFLOW;
  }
  out.moveFrom(values[--depth]);
  return 0;
}

// A missing cell reads as code 0, the empty value. A record without value returns false and leaves
// out alone, which lets popValue keep the reference.
bool MStack::readCell(const MAddress& resolved, MValue& out, int places) {
  MCellValue v;
  if (!cellValue(resolved, v)) {
    out.setError(0);
    return true;
  }
  switch (v.kind) {
    case MCellValue::CODE: out.setError(v.code); break;
    case MCellValue::TEXT: out.setString(v.text); break;
    case MCellValue::NUMBER: out.setNumber(v.number, places); break;
    case MCellValue::ARRAY:
      if (v.array != nullptr) out.setArray(*v.array);
      else out.setSingleArray();
      break;
    default: return false;
  }
  return true;
}

// Puts the items of the range below one another, in order, each starting at column 0. Two passes
// resolve and sort the corners the same way: the first adds up the rows and finds the widest item,
// the second writes. A rectangle of 3 rows by 2 columns and a single cell need 4 rows and 2
// columns.
int MStack::flattenRange(const MRange& r, MValueArray& out) {
  out.clear();
  int n = r.getCount();
  // Measure first, so that a huge range is refused before anything is allocated.
  int64_t height = 0;
  int width = 1;
  for (int i = 0; i < n; ++i) {
    MAddress a, b;
    r.getItem(i, a, b);
    if (a.isEmpty()) continue;
    a = resolve(a);
    if (b.isEmpty()) {
      ++height;
      continue;
    }
    b = resolve(b);
    sortAddresses(a, b);
    // Widened before multiplying, so the product of layers and rows cannot overflow int. Layers 0
    // to 1 and rows 0 to 9 add 20.
    height += static_cast<int64_t>(b.getLayer() - a.getLayer() + 1) * (b.row - a.row + 1);
    int w = b.col - a.col + 1;
    if (w > width) width = w;
    if (height > 0xFFFF) return MERR_BAD_SHAPE;
  }
  // There were only empty items, or none: out stays cleared, and that is no error.
  if (height == 0) return 0;
  if (height * width > theMAXARRAYCELLS || !out.reserve(static_cast<int>(height), width)) {
    out.clear();
    return MERR_BAD_SHAPE;
  }
  int h = 0;
  for (int i = 0; i < n; ++i) {
    MAddress a, b;
    r.getItem(i, a, b);
    if (a.isEmpty()) continue;
    a = resolve(a);
    if (b.isEmpty()) {
      MCellValue v;
      if (cellValue(a, v)) putCellValue(v, out, h, 0);
      // The row is used up even when the cell is missing, because the first pass counted it.
      ++h;
      continue;
    }
    b = resolve(b);
    sortAddresses(a, b);
    int rowsPerLayer = b.row - a.row + 1;
    int layers = b.getLayer() - a.getLayer() + 1;
    // Every output row gets the rectangle's width, cells or not.
    for (int k = 0; k < layers * rowsPerLayer; ++k) out.setInteger(h + k, b.col - a.col, 0);
    // The walks must come after the fill above, which writes code 0 into the rectangle's last
    // column and would otherwise overwrite a value there.
    if (store != nullptr) {
      FlattenTarget t{model, &out, h, a.getLayer(), a.row, a.col, rowsPerLayer};
      store->walkValues(a, b, flattenValue, &t);
    } else if (model != nullptr) {
      FlattenTarget t{model, &out, h, a.getLayer(), a.row, a.col, rowsPerLayer};
      model->forEachCell(a, b, flattenVisit, &t);
    }
    h += layers * rowsPerLayer;
  }
  return 0;
}

// Takes the top off and tells only its kind, with the code for an error. A reference is answered
// from the cell directly, so no MValue is built for it; anything else goes through popValue, where
// a range becomes an array or an error and an empty stack gives its error code.
int MStack::popKind(MValue& scratch, int& code) {
  code = 0;
  if (depth > 0 && values[depth - 1].getKind() == MValue::REFERENCE) {
    // A reference owns nothing: the slot is simply given up.
    MAddress a = resolve(values[--depth].getAddress());
    MCellValue v;
    if (!cellValue(a, v)) return MValue::ERROR;  // no cell: the empty value
    switch (v.kind) {
      case MCellValue::CODE: code = v.code; return MValue::ERROR;
      case MCellValue::TEXT: return MValue::TEXT;
      case MCellValue::NUMBER: return MValue::NUMBER;
      case MCellValue::ARRAY: return MValue::ARRAY;
      default: return MValue::REFERENCE;  // a cell without value stays its reference
    }
  }
  popValue(scratch, -1);
  int kind = static_cast<int>(scratch.getKind());
  if (kind == MValue::ERROR) code = scratch.getCode();
  scratch.release();
  return kind;
}

// Leaves a value with references and ranges replaced by their content, except a reference to a
// cell without value.
void MStack::popValue(MValue& out, int places) {
  if (pop(out) != 0) return;
  if (out.getKind() == MValue::REFERENCE) {
    // A cell without value leaves the reference as it was written.
    readCell(resolve(out.getAddress()), out, places);
  } else if (out.getKind() == MValue::RANGE) {
    if (out.getRange().isEmpty()) {
      out.setError(0);
      return;
    }
    // A separate array is filled because out still holds the range being read.
    MValueArray a;
    int err = flattenRange(out.getRange(), a);
    if (err != 0) out.setError(err);
    else out.grabArray(a);
  }
}

// out is left alone when the cell is missing or has no value, so popOtherNumber sets it to 0
// first.
int MStack::numberOfCell(const MAddress& resolved, double& out) {
  MCellValue v;
  if (!cellValue(resolved, v)) return 0;
  int isNum = 0;
  switch (v.kind) {
    case MCellValue::CODE: return v.code;
    case MCellValue::TEXT:
      if (!isNumber(v.text, &out)) out = 0.0;
      return 0;
    case MCellValue::NUMBER: out = v.number; return 0;
    case MCellValue::ARRAY:
      if (v.array != nullptr && v.array->getRows() > 0 && v.array->getColumns() > 0)
        return v.array->numberAt(0, 0, out, isNum);
      return 0;
    default: return 0;
  }
}

int MStack::popOtherNumber(double& out) {
  out = 0.0;
  if (depth == 0) return MERR_STACK_UNDERFLOW;
  // The slot stays readable after depth drops, as nothing is pushed before the release at the end;
  // the cases below work on it in place.
  MValue& v = values[--depth];
  int err = 0, isNum = 0;
  switch (v.getKind()) {
    case MValue::ERROR: err = v.getCode(); break;
    case MValue::TEXT:
      if (!isNumber(v.getString().getText(), &out)) out = 0.0;
      break;
    case MValue::NUMBER: out = v.getNumber(); break;
    case MValue::ARRAY:
      if (v.getArray().getRows() > 0 && v.getArray().getColumns() > 0) err = v.getArray().numberAt(0, 0, out, isNum);
      break;
    case MValue::REFERENCE: err = numberOfCell(resolve(v.getAddress()), out); break;
    case MValue::RANGE:
      // Only the first corner of the first item counts, resolved but not sorted as in
      // flattenRange; an empty range gives 0.
      if (!v.getRange().isEmpty()) {
        MAddress a, b;
        v.getRange().getItem(0, a, b);
        if (!a.isEmpty()) err = numberOfCell(resolve(a), out);
      }
      break;
  }
  v.release();
  return err;
}

namespace {

// The text of an array's first cell, as popString takes it: its code, or the text or number
// into out.
int stringOfArray(const MValueArray& a, MString& out) {
  if (a.getRows() == 0 || a.getColumns() == 0) return 0;
  const MValueArrayCell* c = a.cellAt(0, 0);
  if (c == nullptr) return 0;
  if (c->type == MValueArrayCell::CODE) return c->code;
  if (c->type == MValueArrayCell::TEXT) {
    out.setString(c->text.getText());
  } else if (c->type == MValueArrayCell::NUMBER) {
    char buf[theFORMATBUFFER];
    formatGeneral(c->number, buf);
    out.setString(buf);
  }
  return 0;
}

}  // namespace

int MStack::stringOfCell(const MAddress& resolved, MString& out) {
  MCellValue v;
  if (!cellValue(resolved, v)) return 0;
  char buf[theFORMATBUFFER];
  switch (v.kind) {
    case MCellValue::CODE: return v.code;
    case MCellValue::TEXT: out.setString(v.text); return 0;
    case MCellValue::NUMBER:
      formatGeneral(v.number, buf);
      out.setString(buf);
      return 0;
    case MCellValue::ARRAY: return v.array != nullptr ? stringOfArray(*v.array, out) : 0;
    default: return 0;
  }
}

// Frees what out held, so out must come with a valid text or null.
int MStack::popString(MString& out) {
  // Without text until a case sets one: no empty text is made only to be replaced.
  MFree(out.getText());
  // Drops the freed pointer; otherwise the null test below would take it for a text.
  out = MString();
  int err = popStringInto(out);
  // Runs after errors too, so out is initialised whatever popStringInto met.
  if (out.getText() == nullptr) out.init(static_cast<const char*>(nullptr));
  return err;
}

int MStack::popStringInto(MString& out) {
  if (depth == 0) return MERR_STACK_UNDERFLOW;
  MValue& v = values[--depth];
  int err = 0;
  char buf[theFORMATBUFFER];
  switch (v.getKind()) {
    case MValue::ERROR: err = v.getCode(); break;
    case MValue::TEXT:
      // The slot's text changes hands as it is: the slot is left without one, which its
      // release below accepts, instead of with a new empty text.
      out = v.getString();
      v.getString() = MString();
      break;
    case MValue::NUMBER:
      formatGeneral(v.getNumber(), buf);
      out.setString(buf);
      break;
    case MValue::ARRAY: err = stringOfArray(v.getArray(), out); break;
    case MValue::REFERENCE: err = stringOfCell(resolve(v.getAddress()), out); break;
    case MValue::RANGE:
      if (!v.getRange().isEmpty()) {
        MAddress a, b;
        v.getRange().getItem(0, a, b);
        if (!a.isEmpty()) err = stringOfCell(resolve(a), out);
      }
      break;
  }
  v.release();
  return err;
}

// A single text or number becomes a 1 by 1 array. An error operand is returned as its code and
// leaves out empty.
int MStack::popArray(MValueArray& out) {
  out.clear();
  if (depth == 0) return MERR_STACK_UNDERFLOW;
  MValue& v = values[--depth];
  int err = 0;
  switch (v.getKind()) {
    case MValue::ERROR: err = v.getCode(); break;
    case MValue::TEXT: out.setString(0, 0, v.getString().getText()); break;
    case MValue::NUMBER: out.setNumber(0, 0, v.getNumber(), 0); break;
    case MValue::ARRAY: out.takeFrom(v.getArray()); break;
    case MValue::REFERENCE: {
      MValue cell;
      // A missing cell comes back as code 0 and a record without value as false; both leave out
      // empty with err 0.
      if (readCell(resolve(v.getAddress()), cell, -1)) {
        switch (cell.getKind()) {
          case MValue::ERROR: err = cell.getCode(); break;
          case MValue::TEXT: out.setString(0, 0, cell.getString().getText()); break;
          case MValue::NUMBER: out.setNumber(0, 0, cell.getNumber(), 0); break;
          case MValue::ARRAY: out.takeFrom(cell.getArray()); break;
          default: break;
        }
      }
      break;
    }
    case MValue::RANGE: err = flattenRange(v.getRange(), out); break;
  }
  v.release();
  return err;
}

// Gives the address as written, not resolved. Texts, numbers and arrays make out empty, while an
// error, an empty stack or an empty range leaves it alone.
int MStack::popAddress(MAddress& out) {
  if (depth == 0) return MERR_STACK_UNDERFLOW;
  MValue& v = values[--depth];
  int err = 0;
  switch (v.getKind()) {
    case MValue::ERROR: err = v.getCode(); break;
    case MValue::REFERENCE: out = v.getAddress(); break;
    case MValue::RANGE:
      if (!v.getRange().isEmpty()) {
        MAddress second;
        v.getRange().getItem(0, out, second);
      }
      break;
    default: out.makeEmpty(); break;
  }
  v.release();
  return err;
}

int MStack::popRange(MRange& out) {
  if (depth == 0) return MERR_STACK_UNDERFLOW;
  MValue& v = values[--depth];
  int err = 0;
  switch (v.getKind()) {
    case MValue::ERROR: err = v.getCode(); break;
    case MValue::REFERENCE: {
      // A reference becomes a range of one item, still unresolved; flattenRange does its own
      // resolving.
      MAddress a = v.getAddress();
      out.set(&a);
      break;
    }
    case MValue::RANGE: out = v.getRange(); break;
    default: out.makeEmpty(); break;
  }
  v.release();
  return err;
}

void MStack::popAddInValue(MAddInValue& out) {
  MValue w;
  popValue(w, -1);
  // out must hold a valid value on entry, because its old content is freed before the new one goes
  // in.
  freeAddInValue(&out);
  clearAddInValue(&out);
  switch (w.getKind()) {
    case MValue::ERROR: out.code = w.getCode(); break;
    case MValue::TEXT:
      out.kind = 1;
      out.text = copyOfString(w.getString().getText());
      break;
    case MValue::NUMBER:
      out.kind = 2;
      out.number = w.getNumber();
      break;
    case MValue::ARRAY: setAddInValueFromArray(&out, &w.getArray()); break;
    default: break;  // a reference to a cell without value
  }
}

int MStack::pushAddInValue(const MAddInValue& in) {
  MValue v;
  switch (in.kind) {
    case 0:
    case 1:
    case 2:
    case 3: v.setFromAddInValue(in); break;
    // Kinds outside 0 to 3 push nothing and still return 0.
    default: return 0;
  }
  return push(v);
}
