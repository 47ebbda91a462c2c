#include "formula/MEvaluator.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>

#include "base/MChange.h"
#include "base/MMaskedMath.h"
#include "base/MRange.h"
#include "base/MStrings.h"
#include "formula/Aggregates.h"
#include "formula/FormulaCode.h"
#include "formula/FormulaOpcodes.h"
#include "formula/FuncTables.h"
#include "formula/MNational.h"
#include "formula/MathFunctions.h"
#include "formula/MStack.h"
#include "formula/MValue.h"
#include "formula/MValueArray.h"

MEvalModel::~MEvalModel() = default;

void MEvalModel::addressToText(const MAddress* a, char* out, int size, int baseLayer) {
  if (out == nullptr || size <= 0) return;
  int layer = a->getLayer();
  const char* name = layer < getLayerCount() ? getLayerName(layer) : nullptr;
  // A layer name has at most 16 characters; an empty one is no name.  The text is made in a
  // buffer the text form always fits and cut at the end of out.
  char text[128];
  a->toStr(text, baseLayer, name != nullptr && *name != 0 && std::strlen(name) <= 64 ? name : nullptr);
  std::strncpy(out, text, static_cast<size_t>(size) - 1);
  out[size - 1] = '\0';
}

MEvalModel::MCurrencyStyle MEvalModel::getCurrencyStyle(int) const {
  return MCurrencyStyle{"$", nullptr, ',', nationalDecimalChar()};
}

MAddress MEvalModel::endOfDataDown(const MAddress* at) const {
  MAddress r = *at;
  r.setRowAbs(false);
  return r;
}

// A lookup's equal numbers are the comparisons' equal numbers.
static_assert(theLOOKUP_TOLERANCE == theCOMPARE_TOLERANCE);

namespace {

struct LineScan {
  const MEvalModel* model;
  const MLookupKey* key;
  MLookupResult* out;
};

bool scanLineCell(void* context, const MAddress& at, const MCell* cell) {
  LineScan& s = *static_cast<LineScan*>(context);
  MCellValue v;
  s.model->getCellValue(cell, v);
  return s.out->offer(*s.key, v, at.getLayer(), at.getRow(), at.getCol());
}

}  // namespace

void MEvalModel::scanLookupLine(const MAddress& first, const MAddress& last, const MLookupKey& key,
                                MLookupResult& out) const {
  LineScan s{this, &key, &out};
  forEachCell(first, last, scanLineCell, &s);
}

MAddress MEvalModel::endOfDataRight(const MAddress* at) const {
  MAddress r = *at;
  r.setColAbs(false);
  return r;
}

namespace {

constexpr int kLastOpcode = theOP_RANGE_LAST;  // 415: every opcode above ends the evaluation
constexpr int kSame = theFN_SAME;
constexpr int kSameAt = theFN_AT_SAME;

// Handlers of the function families, by opcode.  Written during start-up, read by every
// evaluation (on any model thread), hence atomic.
std::atomic<MEvalFunction> g_handlers[kLastOpcode + 1];
std::atomic<MAddInFunctionHook> g_addInFunctionHook{nullptr};

// The number of arguments of an opcode: -1 when the code carries the count in the word
// behind the opcode; else the function table's fixed count, 2 for a binary operator, 0 for a
// constant.  Looked up once per function token, so a table rather than the searches.
struct FixedArgCounts {
  int16_t counts[kLastOpcode + 1];
  FixedArgCounts() {
    sortFuncTables();
    for (int op = 0; op <= kLastOpcode; ++op) {
      counts[op] = 0;
      if (hasArgCountWord(op)) counts[op] = -1;
      else if (const MFunc* f = findFuncByOpcode(op, vornFuncs, vornFuncsCnt)) counts[op] = static_cast<int16_t>(f->minimum);
      else if (findFuncByOpcode(op, oprs, oprsCnt) != nullptr) counts[op] = 2;
      else if (findFuncByOpcode(op, unaryOprs, unaryOprsCnt) != nullptr) counts[op] = 1;
    }
  }
};

const FixedArgCounts& fixedArgCounts() {
  static const FixedArgCounts table;
  return table;
}

// Operand bytes of every opcode whose operands have a fixed size, as the code format's own
// stepping rule measures them; -1 for the texts and array constants, which are measured
// token by token.  Saves the rule's search per token.
struct OperandSizes {
  int8_t bytes[kLastOpcode + 1];
  OperandSizes() {
    uint8_t zeros[2 + 16] = {};
    for (int op = 0; op <= kLastOpcode; ++op) {
      if (op == theOP_TEXT || op == theOP_ARRAY || op == theOP_ADDIN || op == theOP_LABEL) {
        bytes[op] = -1;
        continue;
      }
      int next = nextTokenPos(op, zeros, 2, static_cast<int>(sizeof zeros));
      bytes[op] = static_cast<int8_t>(next < 0 ? -1 : next - 2);
    }
  }
};

const OperandSizes& operandSizes() {
  static const OperandSizes table;
  return table;
}

bool isOwnOpcode(int op) {
  switch (op) {
    case theOP_DOUBLE: case theOP_ADD: case theOP_SUBTRACT: case theOP_CONCAT: case theOP_NEGATE:
    case theOP_UNARY_PLUS: case theOP_TEXT: case theOP_END_NESTED: case theOP_NOP:
    case theOP_ARRAY:
    case theOP_ADDRESS4: case theOP_MULTIPLY: case theOP_GREATER: case theOP_LESS:
    case theOP_DIVIDE: case theOP_EQUAL: case theOP_NOT_EQUAL: case theOP_LESS_EQUAL:
    case theOP_GREATER_EQUAL: case theOP_POWER:
    case theOP_AND: case theOP_HASH_AND: case theOP_ANGLE_AND: case theOP_OR: case theOP_HASH_OR:
    case theOP_ANGLE_OR: case theOP_XOR: case theOP_HASH_XOR: case theOP_ANGLE_XOR:
    case theOP_PAREN:
    case theOP_NOT: case theOP_RANGE44: case kSame: case kSameAt: case theOP_ERROR:
    case theOP_ANGLE_NOT_EQUAL: case theOP_BACKSLASH_EQUAL: case theOP_BACKSLASH_GREATER:
    case theOP_BACKSLASH_LESS: case theOP_ADDIN: case theOP_LABEL: case theOP_EQUAL_GREATER:
    case theOP_EQUAL_LESS:
      return true;
    default:
      return op >= 385 || isAggregateOpcode(op);
  }
}

// Comparison groups.
bool equalTrue(int op) {
  return op == theOP_EQUAL || op == theOP_LESS_EQUAL || op == theOP_GREATER_EQUAL ||
         op == theOP_BACKSLASH_GREATER || op == theOP_BACKSLASH_LESS || op == theOP_EQUAL_GREATER ||
         op == theOP_EQUAL_LESS;
}
bool lessTrue(int op) {
  return op == theOP_LESS || op == theOP_LESS_EQUAL || op == theOP_BACKSLASH_GREATER ||
         op == theOP_EQUAL_LESS;
}
bool greaterTrue(int op) {
  return op == theOP_GREATER || op == theOP_GREATER_EQUAL || op == theOP_BACKSLASH_LESS ||
         op == theOP_EQUAL_GREATER;
}
bool unequalTrue(int op) {
  return op == theOP_NOT_EQUAL || op == theOP_ANGLE_NOT_EQUAL || op == theOP_BACKSLASH_EQUAL;
}
bool isComparison(int op) { return equalTrue(op) || lessTrue(op) || greaterTrue(op) || unequalTrue(op); }

// Kinds as comparisons see them.
enum { CMP_EMPTY, CMP_TEXT, CMP_NUMBER, CMP_ARRAY };
int compareKind(const MValue& v) {
  switch (v.getKind()) {
    case MValue::TEXT: return CMP_TEXT;
    case MValue::NUMBER: return CMP_NUMBER;
    case MValue::ARRAY: return CMP_ARRAY;
    default: return CMP_EMPTY;  // error code 0, or a reference to a cell without value
  }
}

void pushError(MStack* stack, int code) {
  MValue r;
  r.setError(code);
  stack->push(r);
}

// Pops and discards n values (as far as the stack holds them).
void dropValues(MStack* stack, int n) {
  MValue dropped;
  for (int i = 0; i < n && stack->getDepth() > 0; ++i) stack->pop(dropped);
}

double binaryResult(int op, double l, double r, int& error) {
  switch (op) {
    case theOP_ADD: return l + r;
    case theOP_SUBTRACT: return l - r;
    case theOP_MULTIPLY: return l * r;
    case theOP_DIVIDE:
      if (r == 0.0) {
        error = MERR_DIVIDE_BY_ZERO;
        return 0.0;
      }
      return l / r;
    case theOP_POWER: return guardedPow(l, r);
    // NaN never reaches here (setNumber turns it into error 40), but a NaN would count as
    // non-zero: "!= 0.0" is true for it.
    case theOP_AND: case theOP_HASH_AND: case theOP_ANGLE_AND: return (l != 0.0 && r != 0.0) ? 1.0 : 0.0;
    case theOP_OR: case theOP_HASH_OR: case theOP_ANGLE_OR: return (l != 0.0 || r != 0.0) ? 1.0 : 0.0;
    default: return ((l != 0.0) != (r != 0.0)) ? 1.0 : 0.0;  // 55, 56, 57
  }
}

class Evaluation {
 public:
  Evaluation(MEvalModel* m, MStack* s, const MAddress& c, int mode)
      : model(m), stack(s), cell(c), checkMode(mode) {}

  enum Outcome { DONE, STOPPED, DAMAGED };
  Outcome run(uint8_t* ownCode);

 private:
  bool enterSame(int returnPosition);
  bool referenceReady(MAddress a) const;
  void addIn(int arg);
  bool label(int arg);
  void leaveLevel();

  MEvalModel* model;
  MStack* stack;
  const MAddress& cell;
  int checkMode;
  uint8_t* code = nullptr;
  int length = 0;
  int pos = 2;
  int level = 1;
  // The depth at which a range waits, pushed without its pending check, for the aggregate
  // right behind it; 0 when none.
  int uncheckedRange = 0;
};

// The dependency check of a single-cell reference (as MValue::setCellRef makes it), with the
// store the stack already holds: whether the evaluation may go on.
bool Evaluation::referenceReady(MAddress a) const {
  a.doMerge(&cell);
  if (checkMode >= 2 && !comesBefore(a, cell)) {
    model->notePendingReference(a, a);
    return false;
  }
  bool pending;
  if (const MRowWalkView* store = stack->getRowWalk()) {
    pending = store->isPendingAt(a);
  } else {
    const MCell* c = model->findCell(a);
    pending = c != nullptr && model->isCellPending(c);
  }
  if (pending) model->notePendingReference(a, a);
  return !pending;
}

void Evaluation::leaveLevel() {
  --level;
  code = const_cast<uint8_t*>(stack->nestedCode[level - 1]);
  length = codeLength(code);
  pos = stack->nestedPosition[level - 1];
}

// SAME: true when nested code was entered (the position is set), false when a result was
// pushed instead.
bool Evaluation::enterSame(int returnPosition) {
  MValue& arg = stack->spare[0];
  stack->pop(arg);
  int kind = arg.getKind();
  if (level >= MStack::theNESTINGDEPTH) {
    arg.release();
    pushError(stack, MERR_SAME);
    return false;
  }
  if (kind == MValue::ERROR && arg.getCode() != 0) {
    stack->push(arg);
    return false;
  }
  if (kind != MValue::REFERENCE && kind != MValue::RANGE) {
    arg.release();
    pushError(stack, MERR_NEED_REFERENCE);
    return false;
  }
  const MCell* target = arg.cell(cell, model);
  arg.release();
  uint8_t* nested = target != nullptr ? model->getFormulaCode(target) : nullptr;
  if (nested == nullptr || codeLength(nested) < 2) {
    pushError(stack, MERR_SAME);
    return false;
  }
  stack->nestedCode[level - 1] = code;
  stack->nestedPosition[level - 1] = returnPosition;
  ++level;
  code = nested;
  length = codeLength(nested);
  pos = 2;
  return true;
}

bool Evaluation::label(int arg) {
  int hint = readCodeU16(code + arg);
  const char* name = reinterpret_cast<const char*>(code + arg + 2);
  int index = -1;
  const MRange* r = model->findLabelWithHint(name, hint, &index);
  MValue v;
  if (r == nullptr || r->isEmpty()) {
    v.setError(MERR_LABEL_NOT_FOUND);
    stack->push(v);
    return true;
  }
  if (index >= 0 && index <= 0xFFFF && index != hint) writeCodeU16(code + arg, index);
  bool ok;
  MAddress first, second;
  r->getItem(0, first, second);
  if (r->getCount() == 1 && (second.isEmpty() || first.sameCell(second)))
    ok = v.setCellRef(first, cell, model, checkMode);
  else
    ok = v.setRangeRef(*r, cell, model, checkMode);
  if (!ok) return false;
  stack->push(v);
  return true;
}

void Evaluation::addIn(int arg) {
  int count = readCodeU16(code + arg);
  int hint = readCodeU16(code + arg + 2);
  const char* written = reinterpret_cast<const char*>(code + arg + 4);
  // Add-ins are registered by their bare names; the code keeps the name with its "(".
  size_t n = std::strlen(written);
  if (n > 0 && written[n - 1] == '(') --n;
  char shortName[128];
  std::string longName;
  const char* name;
  if (n < sizeof shortName) {
    std::memcpy(shortName, written, n);
    shortName[n] = 0;
    name = shortName;
  } else {
    longName.assign(written, n);
    name = longName.c_str();
  }
  int before = stack->getDepth();
  MAddInFunctionHook perform = g_addInFunctionHook.load(std::memory_order_acquire);
  int index = perform != nullptr ? perform(name, count, hint, stack, model->getFacade()) : -1;
  if (index < 0) {
    // Nobody took the arguments: they give way to the error.
    dropValues(stack, count);
    pushError(stack, MERR_ADDIN_NOT_FOUND);
    return;
  }
  if (index <= 0xFFFF && index != hint) writeCodeU16(code + arg + 2, index);
  // An add-in must take its arguments and leave one result; one that does not is held to
  // that shape, so the code around the call still finds its operands.
  int expected = before - count + 1;
  int depth = stack->getDepth();
  if (depth > expected) {
    MValue& result = stack->spare[1];
    stack->pop(result);
    dropValues(stack, depth - expected);
    stack->push(result);
  } else if (depth < expected) {
    pushError(stack, MERR_GENERAL);
  }
}

Evaluation::Outcome Evaluation::run(uint8_t* ownCode) {
  code = ownCode;
  length = codeLength(code);
  pos = 2;
  level = 1;
  const OperandSizes& sizes = operandSizes();
  const FixedArgCounts& argCounts = fixedArgCounts();
  // The value a token builds; a push takes it over and leaves it empty.  A stop on a full
  // stack may have left something in it.
  MValue& v = stack->operand;
  v.release();
  for (;;) {
    if (stack->overflowed()) return DAMAGED;
    if (pos >= length) {
      if (level > 1) {
        leaveLevel();
        continue;
      }
      return DONE;
    }
    if (length - pos < 2) return DAMAGED;
    int op = readCodeU16(code + pos);
    if (op > kLastOpcode) return DONE;
    int arg = pos + 2;
    int fixed = sizes.bytes[op];
    int next = fixed >= 0 ? (length - arg >= fixed ? arg + fixed : -1) : nextTokenPos(op, code, arg, length);
    if (next < 0) return DAMAGED;
    pos = next;
    switch (op) {
      case theOP_DOUBLE: case theOP_INT32: case theOP_INT16: case theOP_SINGLE:
        stack->pushNumber(decodeNumberConstant(code, arg, op), -1);
        break;
      case theOP_TEXT:
        if (MValue* slot = stack->pushSlot()) slot->setString(reinterpret_cast<const char*>(code + arg));
        break;
      case theOP_ARRAY: {
        MValueArray& a = stack->arrays[0];
        if (a.readCode(code + arg, length - arg) < 0) {
          a.clear();
          v.setError(MERR_GENERAL);
        } else {
          v.grabArray(a);
        }
        stack->push(v);
        break;
      }
      case theOP_ERROR:
        stack->pushError(readCodeU16(code + arg));
        break;
      case theOP_ADDRESS0: case theOP_ADDRESS1: case theOP_ADDRESS2: case theOP_ADDRESS3:
      case theOP_ADDRESS4: {
        MAddress a;
        decodeAddressByOpcode(code, arg, op, a);
        // Built in its slot; on a full stack in v, which the push then refuses.
        MValue* slot = stack->pushSlot();
        (slot != nullptr ? *slot : v).setAddress(a);
        if (checkMode != 0 && !referenceReady(a)) {
          // SAME evaluates the referenced formula itself, so it may take a cell that is not
          // computed yet.
          int following = next + 2 <= length ? readCodeU16(code + next) : -1;
          if (following != kSame && following != kSameAt) return STOPPED;
        }
        if (slot == nullptr) stack->push(v);
        break;
      }
      case 66: case 392: case 393: case 394: case 395: case 396: case 397: case 398: case 399:
      case 400: case 401: case 402: case 403: case 404: case 405: case 406: case 407: case 408:
      case 409: case 410: case 411: case 412: case 413: case 414: case 415: {
        MAddress first, second;
        decodeRangeOperand(code, arg, op, first, second);
        MRange& r = stack->ranges[1];
        r.set(&first, &second);
        int following = next + 2 <= length ? readCodeU16(code + next) : -1;
        if (checkMode != 0 && !first.isEmpty() && !second.isEmpty() && aggregateChecksItsRange(following)) {
          // The aggregate right behind reads every cell of the range anyway: it tests the
          // pending flags as it goes (one walk instead of two).  The order test of mode 3
          // needs no cells and is made here, as the range check makes it.
          if (checkMode == 3) {
            MAddress a = first, b = second;
            a.doMerge(&cell);
            b.doMerge(&cell);
            if (!comesBefore(a, cell) || !comesBefore(b, cell)) {
              sortAddresses(a, b);
              model->notePendingReference(a, b);
              r.makeEmpty();
              return STOPPED;
            }
          }
          v.setRange(r);
          uncheckedRange = stack->getDepth() + 1;
        } else if (!v.setRangeRef(r, cell, model, checkMode)) {
          r.makeEmpty();
          return STOPPED;
        }
        r.makeEmpty();
        stack->push(v);
        break;
      }
      case theOP_LABEL:
        if (!label(arg)) return STOPPED;
        break;
      case theOP_ADDIN:
        addIn(arg);
        break;
      case theOP_END_NESTED:
        if (level == 1) return DONE;
        leaveLevel();
        break;
      case theOP_NOP: case theOP_PAREN:
        break;
      case kSame: case kSameAt:
        enterSame(next);
        break;
      case theOP_ADD: case theOP_SUBTRACT: case theOP_MULTIPLY: case theOP_DIVIDE:
      case theOP_POWER: case theOP_AND: case theOP_HASH_AND: case theOP_ANGLE_AND: case theOP_OR:
      case theOP_HASH_OR:
      case theOP_ANGLE_OR: case theOP_XOR: case theOP_HASH_XOR: case theOP_ANGLE_XOR: {
        double r = 0.0, l = 0.0;
        int er = stack->popNumber(r);
        int el = stack->popNumber(l);
        int error = er != 0 ? er : el;
        double result = error == 0 ? binaryResult(op, l, r, error) : 0.0;
        if (error != 0) stack->pushError(error);
        else stack->pushNumber(result, -1);
        break;
      }
      case theOP_NEGATE: case theOP_UNARY_PLUS: case theOP_NOT: {
        double x = 0.0, placeholder = 0.0;
        int error = stack->popNumber(x);
        if (unaryHasPlaceholder(readCodeU16(code + arg))) stack->popNumber(placeholder);
        if (error != 0) stack->pushError(error);
        else stack->pushNumber(op == theOP_NEGATE ? -x : op == theOP_UNARY_PLUS ? x : (x == 0.0 ? 1.0 : 0.0),
                               -1);
        break;
      }
      case theOP_CONCAT: {
        MString& right = stack->texts[1];
        MString& left = stack->texts[0];
        int er = stack->popString(right);
        int el = stack->popString(left);
        if (er != 0 || el != 0) {
          v.setError(er != 0 ? er : el);
        } else {
          left.concat(right);
          v.grabString(left);
        }
        stack->push(v);
        break;
      }
      case theOP_GREATER: case theOP_LESS: case theOP_EQUAL: case theOP_NOT_EQUAL:
      case theOP_LESS_EQUAL: case theOP_GREATER_EQUAL: case theOP_ANGLE_NOT_EQUAL:
      case theOP_BACKSLASH_EQUAL: case theOP_BACKSLASH_GREATER:
      case theOP_BACKSLASH_LESS: case theOP_EQUAL_GREATER: case theOP_EQUAL_LESS: {
        MValue& right = stack->spare[1];
        MValue& left = stack->spare[0];
        stack->popValue(right, -1);
        stack->popValue(left, -1);
        if (right.getKind() == MValue::ERROR && right.getCode() != 0) stack->pushError(right.getCode());
        else if (left.getKind() == MValue::ERROR && left.getCode() != 0) stack->pushError(left.getCode());
        else stack->pushNumber(compareValues(op, left, right), -1);
        right.release();
        left.release();
        break;
      }
      default:
        {
          int count = argCounts.counts[op] < 0 ? readCodeU16(code + arg) : argCounts.counts[op];
          if (isAggregateOpcode(op)) {
            if (uncheckedRange != 0 && uncheckedRange == stack->getDepth()) {
              uncheckedRange = 0;
              if (count >= 1) {
                if (!evaluateAggregateCheckingTop(cell, stack, op, count, model, -1)) return STOPPED;
                break;
              }
              // A call without arguments leaves the range to whatever comes next: its check
              // is made now, as at its push (nothing ran in between).
              MValue& checked = stack->spare[1];
              bool ok = checked.setRangeRef(stack->top()->getRange(), cell, model, checkMode);
              checked.release();
              if (!ok) return STOPPED;
            }
            evaluateAggregate(cell, stack, op, count, model, -1);
          } else if (MEvalFunction f = g_handlers[op].load(std::memory_order_acquire)) {
            MEvalContext context{model, stack, &cell, checkMode};
            if (f(context, op, count) == 0) return STOPPED;
          } else {
            // A function whose family is not part of this engine: its arguments give way to
            // a general error.
            dropValues(stack, count);
            pushError(stack, MERR_GENERAL);
          }
        }
        break;
    }
  }
}

}  // namespace

int compareValues(int op, const MValue& left, const MValue& right) {
  int kl = compareKind(left);
  int kr = compareKind(right);
  // -1 less, 0 equal, 1 greater, 2 unequal without an order.
  int order;
  if (kl == CMP_ARRAY || kr == CMP_ARRAY) {
    order = (kl == CMP_ARRAY && kr == CMP_ARRAY && left.getArray().equals(right.getArray())) ? 0 : 2;
  } else if (kl == CMP_NUMBER || kr == CMP_NUMBER) {
    double a = kl == CMP_NUMBER ? left.getNumber() : 0.0;
    double b = kr == CMP_NUMBER ? right.getNumber() : 0.0;
    order = std::fabs(a - b) < theCOMPARE_TOLERANCE ? 0 : (a < b ? -1 : 1);
  } else if (kl == CMP_EMPTY && kr == CMP_EMPTY) {
    order = 0;
  } else {
    const char* a = kl == CMP_TEXT ? left.getString().getText() : "";
    const char* b = kr == CMP_TEXT ? right.getString().getText() : "";
    int c = MStrCmpCI(a != nullptr ? a : "", b != nullptr ? b : "");
    order = c == 0 ? 0 : (c < 0 ? -1 : 1);
  }
  bool r;
  switch (order) {
    case 0: r = equalTrue(op); break;
    case -1: r = lessTrue(op) || unequalTrue(op); break;
    case 1: r = greaterTrue(op) || unequalTrue(op); break;
    default: r = unequalTrue(op); break;
  }
  return r ? 1 : 0;
}

MAddInFunctionHook setAddInFunctionHook(MAddInFunctionHook hook) {
  return g_addInFunctionHook.exchange(hook, std::memory_order_acq_rel);
}

bool setEvalFunction(int opcode, MEvalFunction handler) {
  if (opcode < 1 || opcode > kLastOpcode || isOwnOpcode(opcode) || isComparison(opcode)) return false;
  g_handlers[opcode].store(handler, std::memory_order_release);
  return true;
}

bool hasEvalFunction(int opcode) {
  if (opcode < 1 || opcode > kLastOpcode) return false;
  if (isOwnOpcode(opcode) || isComparison(opcode)) return true;
  return g_handlers[opcode].load(std::memory_order_acquire) != nullptr;
}

void evaluateCodeAt(uint8_t* code, const MAddress& at, MEvalModel* model, MStack* stack, MValue& out) {
  stack->reset(&at);
  if (code == nullptr) {
    out.setError(0);
    return;
  }
  Evaluation e(model, stack, at, 0);
  if (e.run(code) == Evaluation::DONE) stack->popValue(out, -1);
  else out.setError(stack->overflowed() ? MERR_STACK_UNDERFLOW : MERR_GENERAL);
}

int evaluateFormula(MCell* cell, MEvalModel* model, MStack* stack, MChange* changes, int checkMode) {
  const MAddress& at = model->getCellAddress(cell);
  stack->reset(&at);
  uint8_t* code = model->getFormulaCode(cell);
  if (code == nullptr) return 1;  // a constant: nothing to compute

  // An error left from the last evaluation must not feed back into this one (a formula that
  // reads its own cell, as iterations do, would never recover from it).  It is put back when
  // the evaluation stops early, since nothing is stored then.
  MCellValue old;
  model->getCellValue(cell, old);
  int oldError = old.kind == MCellValue::CODE ? old.code : 0;
  if (oldError != 0) model->setErrorValue(cell, 0);

  Evaluation e(model, stack, at, checkMode);
  Evaluation::Outcome outcome = e.run(code);
  if (outcome == Evaluation::STOPPED) {
    if (oldError != 0) model->setErrorValue(cell, oldError);
    return 0;
  }

  MValue& result = stack->spare[0];
  if (outcome == Evaluation::DAMAGED)
    result.setError(stack->overflowed() ? MERR_STACK_UNDERFLOW : MERR_GENERAL);
  else
    stack->popValue(result, -1);

  MCellValue now;
  model->getCellValue(cell, now);
  bool changed = true;
  switch (result.getKind()) {
    case MValue::ERROR: model->setErrorValue(cell, result.getCode()); break;
    case MValue::TEXT: {
      const char* t = result.getString().getText();
      if (t == nullptr) t = "";
      if (now.kind == MCellValue::TEXT && MStrCmp(now.text, t) == 0) changed = false;
      else model->setStringValue(cell, t);
      break;
    }
    case MValue::NUMBER:
      if (now.kind == MCellValue::NUMBER && now.number == result.getNumber()) changed = false;
      else model->setNumberValue(cell, result.getNumber());
      break;
    case MValue::ARRAY: model->takeValueArray(cell, result.getArray()); break;
    default: model->setErrorValue(cell, MERR_GENERAL); break;
  }
  result.release();
  if (changed && changes != nullptr) changes->add(&at);
  return 1;
}
