// Classification of the text typed into a cell: formula, number, date, time or label, and the
// display format that a number entry implies.
//
// None of the readers requires the number or date to fill the whole text: they report how
// many characters they read and callers compare that with the text's length.  A null text is
// treated as an empty one.  Only the national decimal separator (its first character) is
// read from the national settings; the order of day and month in dates is fixed.
#pragma once

// Display-format codes implied by an entry.
constexpr int theFORMAT_PLAIN = 0;        // a plain number
constexpr int theFORMAT_CURRENCY2 = 1026; // a leading "$": currency with 2 places
constexpr int theFORMAT_SCI3 = 579;       // an exponent: scientific with 3 places
constexpr int theFORMAT_PERCENT2 = 642;   // a trailing "%": percent with 2 places
constexpr int theFORMAT_DATE = 1585;      // a date
constexpr int theFORMAT_TIME = 1604;      // a time

// 1 when the text is to be compiled as a formula.
int isFormula(const char* text);

// 1 when a number starts the text, with its value, the characters read and the implied
// format (0, 1026, 579 or 642); value 0.0, length 0 and format 0 otherwise.  No thousands
// separators are read and blanks are not skipped.
int isNumberLenType(const char* text, double* value, int* length, int* format);
int isNumberLen(const char* text, double* value, int* length);
int isNumber(const char* text, double* value);
int lenOfNumber(const char* text);
int lenOfNumberType(const char* text, int* format);

// 1 when the text starts with a date (format 1585), a time (1604) or a number (its format).
int isItAnyTypeOfNumber(const char* text, double* value, int* format, int* length);

// Reads a date or a clock time at the start of the text (leading and trailing blanks
// included in the count): the characters read, or -1.  isTime is 1 for a time.
int readDateTimeText(const char* text, double* value, int* isTime);

// 1 when the text starts with a clock time such as "9:30", "12:30 am" or "18.15.30", with
// the time in seconds since midnight and the characters read (trailing blanks included).
int parseTimeText(const char* text, int* seconds, int* length);

// 1 when the text starts with a label name (letter, "_" or "\", then letters, digits and
// "$", ".", "?", "\", "_"), with its length.
int isLabel(const char* text, int* length);

// 1 when the text starts with a complete quoted text, with its length including both quotes;
// a doubled quote and a backslash with the character after it are taken as pairs.
int isString(const char* text, int* length);
