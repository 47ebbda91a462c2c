// Display texts of numbers, dates and times, as cells, the edit line, printed pages and
// formula text show them.
//
// Every function writes a NUL-terminated text into the caller's buffer, which must hold
// theFORMATBUFFER bytes.  Decimal places are taken from 0 to theMAXPLACES; currency prefixes
// and suffixes are cut to theMAXAFFIX bytes each, so no text can outgrow the buffer.
// The national decimal separator, time separator, AM and PM texts and the default date and
// time styles come from the national settings in force (formula/MNational.h).
#pragma once

class MDateTime;

constexpr int theFORMATBUFFER = 512;
constexpr int theMAXPLACES = 100;
constexpr int theMAXAFFIX = 64;

// The general style that cells show and that formulas use when a number becomes text:
// magnitudes of at least 1e12 or at most 1e-12 in the C form "%G" (six significant digits,
// a "." whatever the national setting); the others in fixed notation with the national
// decimal separator, at most 12 places and at most 15 significant digits, trailing zeros
// and a bare separator removed (0.1 + 0.2 gives 0.3, 1/3 gives 0.333333333333).  NaN gives
// "NaN"; magnitudes below 1e-260 give "0".
void formatGeneral(double x, char* out);

// The shortest text that reads back as the same double, for the places where a text must
// give the number back: the edit text of a number, numbers printed into formula text.
// Fixed notation with the national decimal separator for magnitudes between 1e-12 and
// 1e12, else d.dddE+xx with a "."; NaN gives "NaN"; magnitudes below 1e-260 give "0".
void formatGeneralExact(double x, char* out);
// A number constant in formula text: formatGeneralExact's text, except that a value below
// 1e-260 (zero itself aside) keeps its digits, so that the text reads back as the same number.
void formatFormulaNumber(double x, char* out);

// "-" for values below -1e-16, then formatDecimal of the magnitude without thousands
// separator and with the national decimal separator.
void formatFixed(double x, int places, char* out);

// Values below -1e-16: "(" digits ")"; others: the digits and one blank, so that decimal
// points line up.  A thousands or decimal character of 0 is left out.
void formatDecimal(double x, int places, char* out, char thousands, char decimal);

// The digits of a non-negative magnitude rounded half away from zero to the places;
// "NaN" for NaN and "Infinity" when the scaled magnitude exceeds 1e100.
void _formatDecimal(double magnitude, int places, char* out, char thousands, char decimal);

// Like formatDecimal with the prefix before and the suffix after the digits, inside the
// parentheses of a negative value; a null prefix or suffix is left out.
void formatCurrency(double x, int places, char* out, const char* prefix, const char* suffix,
                    char thousands, char decimal);

void formatPercent(double x, int places, char* out);
void formatSci(double x, int places, char* out);

// Date styles 0-52 (49: the national default) and time styles 0-5 (4: the national default);
// another style gives "ERROR".
void formatDate(int style, char* out, double serial);
void formatTime(int style, char* out, double serial);
void formatDateTime(MDateTime* date, int style, char* out);
void formatTimeTime(MDateTime* date, int style, char* out);
