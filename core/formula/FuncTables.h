// The operators, functions and constants of the formula language: four tables of rows that
// tie the text a user types to the opcode that compiled code holds, with the argument
// templates the compiler checks, the precedence the parser uses and the categories by which
// the front end lists functions.  The opcodes are part of the stored workbook format.
//
// Each table ends with a row whose name is null (opcode -1).  sortFuncTables() must run once
// before any lookup: it sorts the rows by name and fills in the counts and name lengths.
#pragma once

struct MFunc {
  // The text as typed, upper case: functions end with "(", operators are their symbols.
  const char* name;
  int opcode;
  // One letter per argument: N number, S text, A any value, R range, P cell reference;
  // lower case is optional, a letter in "[" "]" may repeat; empty for constants.
  const char* arguments;
  // One letter of the same alphabet: the kind of the result.
  const char* result;
  // Fewest arguments; for operators the precedence instead.
  int minimum;
  // Most arguments (64 for the repeating lists); 0 for operators and constants.
  int maximum;
  // Byte length of the name, filled in by computeNameLength.
  int nameLength;
  // Category numbers, ended by 0.
  int categories[4];

  // Whether the category is in the row's list (false for an empty list or category 0).
  bool isMember(int category) const;
  void computeNameLength();
};

// Precedences kept in the minimum field of the operator rows.
enum {
  thePREC_LOGICAL = 1,
  thePREC_COMPARE = 2,
  thePREC_ADD = 4,
  thePREC_MULTIPLY = 5,
  thePREC_POWER = 6,
  thePREC_PREFIX = 7
};

// Functions (the grouping parenthesis included), binary operators, constants and prefix
// operators.
extern MFunc vornFuncs[];
extern MFunc oprs[];
extern MFunc cons[];
extern MFunc unaryOprs[];
extern int vornFuncsCnt;
extern int oprsCnt;
extern int consCnt;
extern int unaryOprsCnt;

// Counts the rows up to the null name, stores every row's name length and sorts the rows by
// name, ignoring case, ascending.
void sortFuncs(MFunc* table, int& count);
// Sorts all four tables and sets their counts.  Only the first call does the work, so the
// start-up code and tests may both call it, from any thread.
void sortFuncTables();

// The row whose name is the longest case-insensitive prefix of text; among equally long
// matches the first in table order; null when none (or for a null text).
MFunc* findFunc(const char* text, MFunc* table, int count);
// The first row with that opcode, or null.
MFunc* findFuncByOpcode(int opcode, MFunc* table, int count);

// Function categories.  Their names are the string-table entries 13000 + n; 13000 itself is
// "All".  Category 15 has no name: rows that carry only 15 belong to no named category.
enum { theFUNC_CATEGORY_STRINGS = 13000, theFUNC_CATEGORY_LAST = 16 };
// The name of category n (0 gives "All"); null for 15 and for numbers without a name.
const char* funcCategoryName(int n);
