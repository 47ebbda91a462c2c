// Reading cell references written in text: A1, $B$7, [Sales]C3, [$B]A1..D9, A1:B2,C5.
//
// Syntax of one reference, with no blanks inside: an optional layer prefix "[" ["$"] layer
// "]" where the layer is one or two letters (A = 0 .. ZZ = 701) or the name of one of the
// workbook's layers (at most 16 characters, compared ignoring case; one or two letters are
// always letters, never a name); an optional "$"; one to three column letters of either case
// (A .. ZZZ); an optional "$"; one to six digits, the row counted from 1 (1 .. 32767).  The
// next character must not be a letter, a digit, "_", "\", "$" or "?".
//
// Parts written with "$" become absolute; the others become offsets from the base cell in
// the address's field widths, as MAddress::doMerge resolves them.  Without a layer prefix the
// layer offset is 0.  A range is a reference, ":" or "..", and a second reference, which
// takes the first one's layer (field and absolute flag) when it has no prefix of its own.  A
// range list is ranges or references separated by ",", with blanks allowed around items and
// commas.
//
// The model supplies the layer names; it may be null (names then never match).  The caller
// holds the model's read lock.  Every operation returns 0 and leaves its outputs alone when
// the text does not start with the construct.
#pragma once

#include "base/MAddress.h"

class MFormulaModel;
class MRange;

// The longest layer name a reference can carry.
constexpr int theMAXLAYERNAME = 16;

// The index of letters (either case, bijective base 26: A 0, Z 25, AA 26, ZZ 701, AAA 702),
// or max + 1 when it exceeds max or the text holds something other than letters.
int lettersToIndex(const char* letters, int length, int max);

int parseAddress(const MFormulaModel* model, const char* text, const MAddress& base, MAddress& out,
                 int& length);
int parseRange(const MFormulaModel* model, const char* text, const MAddress& base, MRange& out, int& length);
// A range, or a range of the single reference when no second reference follows it.
int parseRangeOrAddress(const MFormulaModel* model, const char* text, const MAddress& base, MRange& out,
                        int& length);
// Empties out, then reads the list, appending every item's pair in order; 1 when at least one
// item was read, with length counting up to the end of the blanks after the last item.
int parseRangeList(const MFormulaModel* model, const char* text, const MAddress& base, MRange& out,
                   int& length);
// 1 when the whole text is exactly one reference.
int isAddressText(const MFormulaModel* model, const char* text, const MAddress& base, MAddress& out);
