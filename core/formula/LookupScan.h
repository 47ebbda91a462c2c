// The scan of HLOOKUP and VLOOKUP over the first row or column of their range: the rule for
// one stored cell, shared by the walk through the model's calls and by a model's own inline
// walk of its store (MEvalModel::scanLookupLine).
//
// A text matches a text cell equal byte for byte (case counts); a number matches a number
// cell within theLOOKUP_TOLERANCE, and a number cell smaller than it becomes the candidate
// (each later one replaces the earlier); an array matches an equal array cell; any other key
// matches nothing.  The first match ends the scan.
#pragma once

#include <cmath>

#include "base/MAddress.h"
#include "base/MStrings.h"
#include "formula/MFormulaModel.h"
#include "formula/MValueArray.h"

// Two numbers closer than this are equal (the evaluator's comparisons use the same).
constexpr double theLOOKUP_TOLERANCE = 1e-12;

struct MLookupKey {
  enum { NONE, TEXT, NUMBER, ARRAY };
  int kind = NONE;
  double number = 0.0;
  const char* text = nullptr;
  const MValueArray* array = nullptr;
};

struct MLookupResult {
  bool found = false;      // at is the first match
  bool candidate = false;  // no match: at is the last smaller number
  MAddress at;

  // One cell of the scan in order; false when it matched (the scan ends).
  bool offerNumber(const MLookupKey& key, double number, int layer, int row, int col) {
    if (key.kind != MLookupKey::NUMBER) return true;
    double d = number - key.number;
    if (std::fabs(d) < theLOOKUP_TOLERANCE) return match(layer, row, col);
    if (d < 0) {
      candidate = true;
      at = MAddress(row, col, layer);
    }
    return true;
  }
  bool offer(const MLookupKey& key, const MCellValue& v, int layer, int row, int col) {
    switch (v.kind) {
      case MCellValue::NUMBER: return offerNumber(key, v.number, layer, row, col);
      case MCellValue::TEXT:
        if (key.kind == MLookupKey::TEXT && v.text != nullptr && MStrCmp(v.text, key.text) == 0)
          return match(layer, row, col);
        return true;
      case MCellValue::ARRAY:
        if (key.kind == MLookupKey::ARRAY && v.array != nullptr && v.array->equals(*key.array))
          return match(layer, row, col);
        return true;
      default: return true;
    }
  }
  bool match(int layer, int row, int col) {
    found = true;
    at = MAddress(row, col, layer);
    return false;
  }
};
