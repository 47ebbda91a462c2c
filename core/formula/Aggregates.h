// The list and range aggregates of the formula language: sums, counts, averages, extremes,
// products, sums of squares, variances and standard deviations, and SUMPRODUCT.
//
// Each argument is a number, a text, an array, a cell reference or a range; every number
// found in them is folded into the result.  A number given as an argument always counts
// (even 0); a text argument, text element or text cell counts when it reads as a number;
// empty cells, other texts and cells holding arrays are skipped.  An error code met in an
// argument, element or cell ends the call with that code.
//
// Variances are kept by a running mean and sum of squared deviations (not by the difference
// of two large sums), so equal values give exactly 0 and a variance is never negative.
#pragma once

#include "base/MAddress.h"

class MFormulaModel;
class MStack;

// Whether the opcode is one of the family (SUMPRODUCT included).
bool isAggregateOpcode(int opcode);

// Pops argCount arguments of the aggregate opcode and pushes its result (a number through
// MValue::setNumber with the places, or an error code).  cell is the formula cell (resolved)
// against which range corners resolve; the model's cells are read for ranges.
void evaluateAggregate(const MAddress& cell, MStack* stack, int opcode, int argCount,
                       const MFormulaModel* model, int places);

// Whether the opcode, right behind a range token, can do that range's recalculation check
// itself (every aggregate but SUMPRODUCT): the evaluator then pushes the range unchecked and
// calls evaluateAggregateCheckingTop, so a range is walked once, not twice.
bool aggregateChecksItsRange(int opcode);
// As evaluateAggregate when the argument on top is a range pushed without the pending check
// of a recalculation (check modes 1-3): its cells are tested while they are folded.  False
// when one is pending: the evaluation must stop (values may be left on the stack).  A
// pending cell anywhere in that range stops it, even behind an error code.
bool evaluateAggregateCheckingTop(const MAddress& cell, MStack* stack, int opcode, int argCount,
                                  const MFormulaModel* model, int places);
