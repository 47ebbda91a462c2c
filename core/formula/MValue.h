// One value of the formula engine: an error code, a text, a number, an array, a cell
// reference or a range.  One slot of the evaluation stack, and what functions compute.
//
// Every setter first releases what the value owned (texts and arrays are freed, the range
// emptied), then stores the new kind and payload.  Only texts and arrays own heap memory;
// only ranges use the range field.  A number stored through setNumber is never NaN, never
// beyond +-1e305, and either 0.0 or of magnitude at least 1e-305.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/MAddress.h"
#include "base/MErrorCodes.h"
#include "base/MRange.h"
#include "base/MString.h"
#include "formula/MValueArray.h"

class MCell;
class MFormulaModel;
struct MAddInValue;

// The error of a number that is NaN or beyond +-1e305 ("Number too large").

class MValue {
 public:
  enum { ERROR = 0, TEXT = 1, NUMBER = 2, ARRAY = 3, REFERENCE = 4, RANGE = 5 };

  MValue();
  ~MValue();
  MValue(const MValue&) = delete;
  MValue& operator=(const MValue&) = delete;

  // Back to kind 0 with code 0, owning nothing.  Only texts, arrays and ranges own anything,
  // so the other kinds are reset in place (the evaluator does this for every token).
  void release() {
    if (kind == TEXT || kind == ARRAY || kind == RANGE) releaseOwned();
    kind = ERROR;
    code = 0;
    number = 0.0;
    address = MAddress();
  }
  void setError(int code);
  // A copy of the text; null gives the empty text.
  void setString(const char* text);
  // Takes over the string, which is left empty.
  void grabString(MString& s);
  // Kind 2; NaN or beyond +-1e305 give error 40; a magnitude below 1e-305 is stored as 0.0;
  // otherwise, when places is not -1, the number is rounded to that many places.
  void setNumber(double v, int places) {
    release();
    if (std::isnan(v) || v > 1e305 || v < -1e305) {
      code = MERR_NUMBER_TOO_LARGE;
      return;
    }
    kind = NUMBER;
    if (v > -1e-305 && v < 1e-305) return;  // number is 0.0 after release
    if (places != -1) setRounded(v, places);
    else number = v;
  }
  // A deep copy of the array.
  void setArray(const MValueArray& a);
  // Takes over the array, which is left without storage.
  void grabArray(MValueArray& a);
  // A fresh 1 x 1 array.
  void setSingleArray();
  // Kind 4 with the address as written (relative parts unresolved).
  void setAddress(MAddress a);
  // Kind 5 with a copy of the range.
  void setRange(const MRange& r);

  // Takes over every field of the other, which is left kind 0 with nothing.
  void moveFrom(MValue& other) {
    if (&other == this) return;
    release();
    if (other.kind == TEXT || other.kind == ARRAY || other.kind == RANGE) {
      moveOwned(other);
      return;
    }
    kind = other.kind;
    code = other.code;
    number = other.number;
    address = other.address;
    other.release();
  }
  // A copy by the other's kind (numbers without rounding).
  void assign(const MValue& other);
  // By the add-in value's kind: error code, text copy, number (places -1), or an array of its
  // elements (numbers unclamped).  An array too large to hold gives error 46.
  void setFromAddInValue(const MAddInValue& v);

  // Kind 4 with the reference; then the dependency check of a recalculation: whether the
  // evaluation may go on.  checkMode 0 checks nothing; in modes 2 and 3 the referenced cell
  // must come before the formula cell in storage order; in modes 1-3 it must not be pending.
  bool setCellRef(MAddress ref, const MAddress& formulaCell, const MFormulaModel* model, int checkMode);
  // Kind 5 with a copy of the range, and the same check for every pair: single cells as
  // above, rectangles with the order test of both corners in mode 3 only and the pending test
  // of every existing cell in modes 1-3.  Pairs whose first corner is empty are skipped.
  bool setRangeRef(const MRange& r, const MAddress& formulaCell, const MFormulaModel* model, int checkMode);
  // The cell record that a kind-4 value, or the first corner of the first pair of a kind-5
  // value, refers to, resolved against the formula cell; null for other kinds, an empty range
  // or a missing cell.
  const MCell* cell(const MAddress& formulaCell, const MFormulaModel* model) const;

  int getKind() const { return static_cast<int>(kind); }
  int getCode() const { return code; }
  double getNumber() const { return number; }
  MString& getString() { return text; }
  const MString& getString() const { return text; }
  MValueArray& getArray() { return array; }
  const MValueArray& getArray() const { return array; }
  const MAddress& getAddress() const { return address; }
  const MRange& getRange() const { return range; }

 private:
  void releaseOwned();
  void moveOwned(MValue& other);
  void setRounded(double v, int places);

  uint32_t kind;
  MRange range;
  int32_t code;
  double number;
  MString text;       // text null unless kind 1
  MValueArray array;  // cleared unless kind 3
  MAddress address;
};

// Whether a resolved address comes before another in storage order: a smaller layer, or the
// same layer and a smaller row, or the same layer and row and a smaller column.
bool comesBefore(const MAddress& a, const MAddress& b);
