// The database functions of the formula language (DSUM, DAVERAGE, DCOUNT, DMAX, DMIN,
// DPROD, DSUMSQ, DVAR, DVARP, DSTDEV, DSTDEVP and their other names): one field folded over
// the records of a data range that match a criteria range.
//
// A data range is a table whose first row holds field names and whose further rows are
// records; a criteria range's first row names fields of the data range (ignoring case) and
// its further rows hold criteria: texts with the wildcards "*" (the rest) and "?" (any one
// character), a leading "~" negating, matched case-sensitively; numbers matched exactly; and
// formulas, which are evaluated for each record as if they stood as many rows lower as the
// record lies below the first one, and accept it when the result is a number other than 0.
// A record matches when every criteria column has a row that accepts it; an empty criteria
// cell accepts nothing, and a column whose name is not a field of the data rejects every
// record.  A criteria range of its name row alone accepts every record.
//
// A data or criteria argument that is not a range, and a field outside the data range, give
// error 29.  Formula criteria nest at most 16 database calls deep, then error 34.  The
// statistics are those of the aggregates (running mean for the variances).
#pragma once

#include <memory>
#include <vector>

#include "base/MAddress.h"
#include "base/MRange.h"

class MCell;
class MEvalModel;
class MStack;
struct MCellValue;

bool registerDatabaseFunctions();

// One criterion.
class MCriterion {
 public:
  enum { NONE = 0, TEXT = 1, NUMBER = 2, FORMULA = -1 };

  void setText(const char* text);
  void setNumber(double v);
  // The criteria cell whose formula is the criterion, and its resolved address.
  void setFormula(const MCell* cell, const MAddress& at);

  // Whether the criterion accepts the record's cell (null: none) holding the value.
  // recordOffset is the record's distance below the first record; spare is the stack a
  // formula runs on.
  bool matches(const MCell* cell, const MCellValue& value, MEvalModel* model, int recordOffset,
               MStack* spare) const;

  int getKind() const { return kind; }

 private:
  int kind = NONE;
  std::vector<char> text;
  double number = 0.0;
  const MCell* cell = nullptr;
  MAddress at;
};

// The text pattern rule of a text criterion.
bool patternMatches(const char* pattern, const char* text);

// The criteria range matched against the data range, handing out matching records.
class MCriteriaTable {
 public:
  // Both ranges resolved against the formula cell.  error receives 29 for a range that is
  // none.
  MCriteriaTable(MEvalModel* model, const MAddress& formulaCell, const MRange& data, const MRange& criteria,
                 int* error);
  ~MCriteriaTable();

  // The data range's width (columns).
  int getWidth() const { return width; }
  // The address of the field's cell in the next matching record; false when none is left.
  bool nextMatch(int field, MAddress& out);

 private:
  bool recordMatches(int record);
  const MCriterion& criterion(int column, int row) const { return criteria[static_cast<size_t>(rows) * column + row]; }

  MEvalModel* model;
  MAddress header;
  int records = 0;
  int width = 0;
  int current = 1;
  int rows = 0;
  int columns = 0;
  bool anyCriteria = false;
  std::vector<int> fieldMap;
  std::vector<MCriterion> criteria;
  std::unique_ptr<MStack> spare;  // made when the first formula criterion runs
};
