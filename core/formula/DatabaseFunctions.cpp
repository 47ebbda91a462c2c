/*
 * Computes the database statistics (DSUM, @DAVG and the like) over the records of a data range
 * that meet a criteria range. database pops the arguments, builds an MCriteriaTable from the two
 * ranges, takes matching records one by one from nextMatch and folds their field values into
 * totals, from which statistic derives the result. A formula criterion runs the evaluator again
 * and can re-enter database, so a depth count and a refusal flag, kept per thread, are shared by
 * all the nested calls.
 */
#include "formula/DatabaseFunctions.h"

#include <cstring>

#include "base/MErrorCodes.h"
#include "base/MMaskedMath.h"
#include "base/MStrings.h"
#include "formula/CellInput.h"
#include "formula/FormulaOpcodes.h"
#include "formula/MEvaluator.h"
#include "formula/MRowWalk.h"
#include "formula/MStack.h"
#include "formula/MValue.h"

namespace {

constexpr int kMaxNesting = 16;
// Database calls running on this thread (a formula criterion may hold another), and whether
// one of them was refused for nesting too deep: every call around it then gives 34 too.
thread_local int g_depth = 0;
thread_local bool g_tooDeep = false;

const MCell* cellAt(const MEvalModel* model, int layer, int row, int column) {
  if (row < 0 || row > theMAXROW || column < 0 || column > theMAXCOL) return nullptr;
  return model->findCell(MAddress(row, column, layer));
}

// The cell record at the address with its value (through the model's own store when it
// lends one: one call instead of two); null when there is none.
const MCell* lookup(const MEvalModel* model, int layer, int row, int column, MCellValue& v) {
  // The bounds test comes before the MAddress is built, so a position off the sheet reads as no
  // cell.
  if (row < 0 || row > theMAXROW || column < 0 || column > theMAXCOL) return nullptr;
  MAddress at(row, column, layer);
  if (const MRowWalkView* store = model->getRowWalk()) return store->readCell(at, v);
  const MCell* cell = model->findCell(at);
  if (cell != nullptr) model->getCellValue(cell, v);
  return cell;
}

// The first pair of a resolved range, in order; false when the range has none.
bool firstPair(const MRange& r, const MAddress& base, MAddress& a, MAddress& b) {
  if (r.getCount() == 0) return false;
  r.getItem(0, a, b);
  if (a.isEmpty()) return false;
  // Both corners are resolved against the formula's cell before sorting, because relative fields
  // hold offsets whose order says nothing about the real positions.
  a.doMerge(&base);
  if (!b.isEmpty()) {
    b.doMerge(&base);
    sortAddresses(a, b);
  }
  return true;
}

// The existing cells of a criteria range below its name row.
struct CriteriaCells {
  int firstRow;
  int firstColumn;
  std::vector<std::pair<MAddress, const MCell*>> cells;
};

bool collectCriterion(void* context, const MAddress& at, const MCell* cell) {
  auto* c = static_cast<CriteriaCells*>(context);
  c->cells.emplace_back(at, cell);
  return true;
}

}  // namespace

// A "~" counts only as the first character and inverts the whole result. A "*" accepts the rest of
// the text at once, so whatever follows it in the pattern is ignored: "a*z" matches "abc". A "?"
// needs one character, so "ab?" does not match "ab". Letters are compared with their case.
bool patternMatches(const char* pattern, const char* text) {
  bool negate = false;
  if (*pattern == '~') {
    negate = true;
    ++pattern;
  }
  bool match;
  for (;;) {
    if (*pattern == '*') {
      match = true;
      break;
    }
    if (*pattern == 0 || *text == 0) {
      match = *pattern == 0 && *text == 0;
      break;
    }
    if (*pattern != '?' && *pattern != *text) {
      match = false;
      break;
    }
    ++pattern;
    ++text;
  }
  return negate ? !match : match;
}

void MCriterion::setText(const char* t) {
  kind = TEXT;
  size_t n = t != nullptr ? std::strlen(t) : 0;
  // A null t gives n = 0 and an empty range; the zero added next lets patternMatches read the
  // vector as a C string.
  text.assign(t, t + n);
  text.push_back(0);
}

void MCriterion::setNumber(double v) {
  kind = NUMBER;
  number = v;
}

void MCriterion::setFormula(const MCell* c, const MAddress& a) {
  kind = FORMULA;
  cell = c;
  at = a;
}

bool MCriterion::matches(const MCell* target, const MCellValue& v, MEvalModel* model, int recordOffset,
                          MStack* spare) const {
  switch (kind) {
    case NUMBER: {
      if (target == nullptr) return false;
      if (v.kind == MCellValue::NUMBER) return v.number == number;
      if (v.kind == MCellValue::TEXT) {
        double x = 0.0;
        // Text is compared by the number it starts with, so "12 kg" equals 12. Text without a
        // number counts as 0 and therefore meets a criterion of 0.
        if (!isNumber(v.text, &x)) x = 0.0;
        return x == number;
      }
      return false;
    }
    case TEXT: {
      if (target == nullptr) return false;
      return v.kind == MCellValue::TEXT && patternMatches(text.data(), v.text);
    }
    case FORMULA: {
      if (cell == nullptr) return true;
      uint8_t* code = model->getFormulaCode(cell);
      if (code == nullptr) return false;
      // The criterion as if it stood recordOffset rows lower: its relative references follow
      // the record.
      MAddress moved = at;
      moved.setRow(at.getRow() + recordOffset);
      MValue result;
      evaluateCodeAt(code, moved, model, spare, result);
      // A formula that yields text or an error rejects the record, just as zero does; the error
      // itself is not passed on.
      return result.getKind() == MValue::NUMBER && result.getNumber() != 0.0;
    }
    default: return false;
  }
}

MCriteriaTable::MCriteriaTable(MEvalModel* m, const MAddress& formulaCell, const MRange& data,
                               const MRange& criteriaRange, int* error)
    : model(m) {
  *error = 0;
  MAddress d1, d2, c1, c2;
  if (!firstPair(data, formulaCell, d1, d2) || !firstPair(criteriaRange, formulaCell, c1, c2)) {
    *error = MERR_LOOKUP;
    return;
  }
  header = d1;
  if (d2.isEmpty()) {
    width = 1;
  } else {
    // The name row is not a record: a range covering rows 1 to 10 and columns A to C gives 9
    // records and a width of 3.
    records = d2.getRow() - d1.getRow();
    width = d2.getCol() - d1.getCol() + 1;
  }
  if (c2.isEmpty() || c2.getRow() == c1.getRow()) return;  // the name row alone: no criteria
  anyCriteria = true;
  columns = c2.getCol() - c1.getCol() + 1;
  // Only the criteria range's existing cells: a whole column of criteria costs what it holds.
  CriteriaCells found{c1.getRow() + 1, c1.getCol(), {}};
  MAddress below(c1.getRow() + 1, c1.getCol(), c1.getLayer());
  MAddress last(c2.getRow(), c2.getCol(), c1.getLayer());
  model->forEachCell(below, last, collectCriterion, &found);
  // Rows past the last filled one accept nothing and change no outcome: they are dropped.
  for (const auto& [at, cell] : found.cells) {
    MCellValue v;
    model->getCellValue(cell, v);
    bool filled = model->getFormulaCode(cell) != nullptr || v.kind == MCellValue::NUMBER || v.kind == MCellValue::TEXT;
    if (filled && at.getRow() - found.firstRow + 1 > rows) rows = at.getRow() - found.firstRow + 1;
  }
  criteria.resize(static_cast<size_t>(rows) * static_cast<size_t>(columns));
  for (const auto& [at, cell] : found.cells) {
    int i = at.getRow() - found.firstRow, j = at.getCol() - found.firstColumn;
    // A cell beyond the last filled row has no slot; its index would land in the next column's
    // criteria or past the end.
    if (i >= rows) continue;
    // Criteria are stored column by column: with 2 rows, column 2 and row 1 go to slot 2 * 2 + 1 =
    // 5.
    MCriterion& c = criteria[static_cast<size_t>(rows) * j + i];
    MCellValue v;
    model->getCellValue(cell, v);
    // The formula test comes first, since a formula cell also has a value; taking that value would
    // fix one result for all records.
    if (model->getFormulaCode(cell) != nullptr) c.setFormula(cell, at);
    else if (v.kind == MCellValue::NUMBER) c.setNumber(v.number);
    else if (v.kind == MCellValue::TEXT) c.setText(v.text);
  }
  // Each criteria column's field: the first data column of the same name, ignoring case.
  fieldMap.assign(static_cast<size_t>(columns), -1);
  for (int j = 0; j < columns; ++j) {
    const MCell* name = cellAt(model, c1.getLayer(), c1.getRow(), c1.getCol() + j);
    MCellValue nv;
    if (name == nullptr) continue;
    model->getCellValue(name, nv);
    if (nv.kind != MCellValue::TEXT) continue;
    for (int k = 0; k < width; ++k) {
      const MCell* h = cellAt(model, header.getLayer(), header.getRow(), header.getCol() + k);
      if (h == nullptr) continue;
      MCellValue hv;
      model->getCellValue(h, hv);
      if (hv.kind == MCellValue::TEXT && MStrCmpCI(hv.text, nv.text) == 0) {
        fieldMap[j] = k;
        break;
      }
    }
  }
}

MCriteriaTable::~MCriteriaTable() = default;

bool MCriteriaTable::recordMatches(int record) {
  if (!anyCriteria) return true;
  int row = header.getRow() + record;
  for (int j = 0; j < columns; ++j) {
    // A criteria column whose name is blank, not text or not found among the data names keeps -1
    // and rejects every record.
    if (fieldMap[j] < 0) return false;
    MCellValue v;
    const MCell* target = lookup(model, header.getLayer(), row, header.getCol() + fieldMap[j], v);
    bool accepted = false;
    // One accepting row is enough within a column, but every column must accept. Rows are not tied
    // across columns: with 10 over 20 in one column and "x" over "y" in the next, a record holding
    // 20 and "x" matches.
    for (int i = 0; i < rows && !accepted; ++i) {
      const MCriterion& c = criterion(j, i);
      // The spare stack is made for the first formula criterion met and reused afterwards;
      // nextMatch also takes its presence as the sign that formulas have run.
      if (c.getKind() == MCriterion::FORMULA && spare == nullptr)
        spare = std::make_unique<MStack>(&header, model);
      // Record 1 is the row below the names and has offset 0, so a criterion formula is written
      // for the first record; record 3 shifts it down by 2 rows.
      accepted = c.matches(target, v, model, record - 1, spare.get());
    }
    if (!accepted) return false;
  }
  return true;
}

bool MCriteriaTable::nextMatch(int field, MAddress& out) {
  while (current <= records) {
    // current advances before the test, so the next call resumes after the record returned here.
    int record = current++;
    // Only a formula criterion can have run a database call that was refused.
    if (spare != nullptr && g_tooDeep) break;
    if (recordMatches(record)) {
      out = MAddress(header.getRow() + record, header.getCol() + field, header.getLayer());
      return true;
    }
  }
  out.makeEmpty();
  return false;
}

namespace {

enum Statistic { SUM, AVERAGE, COUNT, MAXIMUM, MINIMUM, PRODUCT, SUMSQ, VARP, VARS, STDEVP, STDEVS };

Statistic statisticOf(int op) {
  switch (op) {
    case theFN_DSUM: case theFN_AT_DSUM: return SUM;
    case theFN_DAVERAGE: case theFN_AT_DAVERAGE: case theFN_DAVE: case theFN_AT_DAVE:
    case theFN_DAVG: case theFN_AT_DAVG: return AVERAGE;
    case theFN_DCOUNT: case theFN_AT_DCOUNT: return COUNT;
    case theFN_DMAX: case theFN_AT_DMAX: return MAXIMUM;
    case theFN_DMIN: case theFN_AT_DMIN: return MINIMUM;
    case theFN_DPROD: case theFN_AT_DPROD: case theFN_DPRODUCT: case theFN_AT_DPRODUCT: return PRODUCT;
    case theFN_DSUMSQ: case theFN_AT_DSUMSQ: return SUMSQ;
    // The plain and "@" names do not pair up: @DVAR divides by the count, while DVAR and @DVARS
    // divide by the count less one.
    case theFN_DVARP: case theFN_AT_DVAR: return VARP;
    case theFN_DVAR: case theFN_AT_DVARS: return VARS;
    case theFN_DSTDEVP: case theFN_AT_DSTD: case theFN_DSTDDEVP: return STDEVP;
    default: return STDEVS;  // DSTDEV, @DSTDEVS, @DSTDS, DSTDDEV
  }
}

// The "@" functions number the fields from 0 and the others from 1, so field 2 is the third column
// for @DSUM and the second for DSUM.
bool countsFromZero(int op) {
  switch (op) {
    case theFN_AT_DSUM: case theFN_AT_DAVERAGE: case theFN_AT_DAVE: case theFN_AT_DAVG: case theFN_AT_DCOUNT:
    case theFN_AT_DMAX: case theFN_AT_DMIN: case theFN_AT_DSTDEVS: case theFN_AT_DSTD: case theFN_AT_DPROD:
    case theFN_AT_DSUMSQ: case theFN_AT_DVARS: case theFN_AT_DVAR: case theFN_AT_DPRODUCT: case theFN_AT_DSTDS:
      return true;
    default: return false;
  }
}

double statistic(const MRangeTotals& t, Statistic s) {
  switch (s) {
    case SUM: return t.sum;
    case AVERAGE: return t.count == 0.0 ? 0.0 : t.sum / t.count;
    case COUNT: return t.count;
    case MAXIMUM: return t.maximum;
    case MINIMUM: return t.minimum;
    case PRODUCT: return t.product;
    case SUMSQ: return t.sumSquares;
    case VARP: return t.count == 0.0 ? 0.0 : t.deviations / t.count;
    // A sample variance needs two values, so a smaller count gives 0 instead of a division by
    // zero. With a count of 2 and deviations of 2, VARS gives 2 and VARP gives 1.
    case VARS: return t.count <= 1.0 ? 0.0 : t.deviations / (t.count - 1.0);
    case STDEVP: return t.count == 0.0 ? 0.0 : my_masked_sqrt(t.deviations / t.count);
    case STDEVS: return t.count <= 1.0 ? 0.0 : my_masked_sqrt(t.deviations / (t.count - 1.0));
  }
  return 0.0;
}

struct DepthGuard {
  DepthGuard() { ++g_depth; }
  ~DepthGuard() {
    // The flag lasts until the outermost call ends, so every enclosing call sees the refusal and
    // the next calculation starts without it.
    if (--g_depth == 0) g_tooDeep = false;
  }
};

int database(MEvalContext& c, int op, int argCount) {
  MStack* s = c.stack;
  // Arguments beyond the third lie on top of the stack and must go first, or the pops below would
  // take the wrong ones.
  for (int i = argCount; i > 3; --i) {
    MValue dropped;
    s->pop(dropped);
  }
  MRange& criteria = s->ranges[1];
  MRange& data = s->ranges[0];
  double field = 0.0;
  // The arguments come off in reverse order: criteria, field, data. All three are popped even
  // after an error, and the error met first is kept.
  int error = s->popRange(criteria);
  int e = s->popNumber(field);
  if (error == 0) error = e;
  e = s->popRange(data);
  if (error == 0) error = e;
  if (error == 0 && g_depth >= kMaxNesting) {
    // The error alone would be lost, because an enclosing formula criterion treats it as a
    // mismatch and its call would return an ordinary number; the flag carries the refusal
    // outwards.
    g_tooDeep = true;
    error = MERR_CIRCULAR;
  }
  MRangeTotals totals;
  totals.tracking = true;
  if (error == 0) {
    DepthGuard depth;
    // The table reads the first pair of each range while it is built; a formula
    // criterion's own database call then uses these working ranges afresh.
    MCriteriaTable table(c.model, *c.cell, data, criteria, &error);
    data.makeEmpty();
    criteria.makeEmpty();
    int f = static_cast<int>(field);  // truncated
    if (!countsFromZero(op)) f -= 1;
    // The self-comparison catches a field that is not a number. A DSUM field of 0 has become -1 by
    // now and gives the lookup error.
    if (error == 0 && (field != field || f < 0 || f >= table.getWidth())) error = MERR_LOOKUP;
    MAddress at;
    while (error == 0 && table.nextMatch(f, at)) {
      MCellValue v;
      if (lookup(c.model, at.getLayer(), at.getRow(), at.getCol(), v) == nullptr) continue;
      if (v.kind == MCellValue::NUMBER) totals.fold(v.number);
      else if (v.kind == MCellValue::TEXT) {
        double x = 0.0;
        // Unlike in a number criterion, text that does not start with a number is left out of the
        // totals instead of counting as 0.
        if (isNumber(v.text, &x)) totals.fold(x);
      } else if (v.kind == MCellValue::CODE && v.code != 0) error = v.code;
    }
    // This must stay inside the block: once the outermost DepthGuard is destroyed the flag is
    // cleared.
    if (g_tooDeep) error = MERR_CIRCULAR;
  }
  data.makeEmpty();
  criteria.makeEmpty();
  if (error != 0) s->pushError(error);
  else s->pushNumber(statistic(totals, statisticOf(op)), -1);
  return 1;
}

[[maybe_unused]] const bool g_registered = registerDatabaseFunctions();

}  // namespace

bool registerDatabaseFunctions() {
  bool ok = true;
  // setEvalFunction stands before "&& ok" so that the remaining opcodes are still registered after
  // one fails. Every opcode in this range goes to database, and one that statisticOf does not list
  // is computed as STDEVS.
  for (int op = theFN_DSUM; op <= theFN_DSTDDEVP; ++op) ok = setEvalFunction(op, database) && ok;
  return ok;
}
