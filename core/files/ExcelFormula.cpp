#include "files/ExcelFormula.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "base/MMemory.h"
#include "base/MStrings.h"
#include "formula/FormulaCode.h"
#include "formula/FormulaOpcodes.h"
#include "formula/FuncTables.h"

const MFormulaMapEntry excelOperatorMap[] = {
    {"+", 0x12, 1, theOP_UNARY_PLUS},
    {"-", 0x13, 1, theOP_NEGATE},
    {"+", 0x03, 2, theOP_ADD},
    {"-", 0x04, 2, theOP_SUBTRACT},
    {"*", 0x05, 2, theOP_MULTIPLY},
    {"/", 0x06, 2, theOP_DIVIDE},
    {"^", 0x07, 2, theOP_POWER},
    {"&", 0x08, 2, theOP_CONCAT},
    {"<", 0x09, 2, theOP_LESS},
    {"<=", 0x0A, 2, theOP_LESS_EQUAL},
    {"=", 0x0B, 2, theOP_EQUAL},
    {">=", 0x0C, 2, theOP_GREATER_EQUAL},
    {">", 0x0D, 2, theOP_GREATER},
    {"<>", 0x0E, 2, theOP_ANGLE_NOT_EQUAL},
    {nullptr, -1, -1, -1},
};

// name, Excel function number, argument count (99: variable), own opcode.
const MFormulaMapEntry excelFunctionMap[] = {
    {"COUNT(", 0, 99, theFN_COUNT},
    {"@COUNT(", 0, 99, theFN_AT_COUNT},
    {"IF(", 1, 99, theFN_IF},
    {"@IF(", 1, 99, theFN_AT_IF},
    {"ISNA(", 2, 1, theFN_ISNA},
    {"@ISNA(", 2, 1, theFN_AT_ISNA},
    {"SUM(", 4, 99, theFN_SUM},
    {"@SUM(", 4, 99, theFN_AT_SUM},
    {"AVERAGE(", 5, 99, theFN_AVERAGE},
    {"AVG(", 5, 99, theFN_AVG},
    {"@AVE(", 5, 99, theFN_AT_AVE},
    {"@AVG(", 5, 99, theFN_AT_AVG},
    {"@AVERAGE(", 5, 99, theFN_AT_AVERAGE},
    {"AVE(", 5, 99, theFN_AVE},
    {"MIN(", 6, 99, theFN_MIN},
    {"@MIN(", 6, 99, theFN_AT_MIN},
    {"MAX(", 7, 99, theFN_MAX},
    {"@MAX(", 7, 99, theFN_AT_MAX},
    {"NPV(", 11, 99, theFN_NPV},
    {"@NPV(", 11, 99, theFN_AT_NPV},
    {"STDEV(", 12, 99, theFN_STDEV},
    {"STD(", 12, 99, theFN_STD},
    {"@STDS(", 12, 99, theFN_AT_STDS},
    {"STDDEV(", 12, 99, theFN_STDDEV},
    {"DOLLAR(", 13, 99, theFN_DOLLAR},
    {"@DOLLAR(", 13, 99, theFN_AT_DOLLAR},
    {"FIXED(", 14, 99, theFN_FIXED},
    {"STRING(", 14, 99, theFN_STRING},
    {"@FIXED(", 14, 99, theFN_AT_FIXED},
    {"TEXT(", 14, 99, theFN_TEXT},
    {"@TEXT(", 14, 99, theFN_AT_TEXT},
    {"@STRING(", 14, 99, theFN_AT_STRING},
    {"SIN(", 15, 1, theFN_SIN},
    {"@SIN(", 15, 1, theFN_AT_SIN},
    {"COS(", 16, 1, theFN_COS},
    {"@COS(", 16, 1, theFN_AT_COS},
    {"TAN(", 17, 1, theFN_TAN},
    {"@TAN(", 17, 1, theFN_AT_TAN},
    {"ATAN(", 18, 1, theFN_ATAN},
    {"@ATAN(", 18, 1, theFN_AT_ATAN},
    {"PI()", 19, 0, theFN_PI_CALL},
    {"@PI", 19, 0, theFN_AT_PI},
    {"@PI()", 19, 0, theFN_AT_PI_CALL},
    {"PI", 19, 0, theFN_PI},
    {"SQRT(", 20, 1, theFN_SQRT},
    {"@SQRT(", 20, 1, theFN_AT_SQRT},
    {"EXP(", 21, 1, theFN_EXP},
    {"@EXP(", 21, 1, theFN_AT_EXP},
    {"LN(", 22, 1, theFN_LN},
    {"@LN(", 22, 1, theFN_AT_LN},
    {"LOG10(", 23, 1, theFN_LOG10},
    {"@LOG(", 23, 1, theFN_AT_LOG},
    {"LOG(", 23, 1, theFN_LOG},
    {"ABS(", 24, 1, theFN_ABS},
    {"@ABS(", 24, 1, theFN_AT_ABS},
    {"SIGN(", 26, 1, theFN_SIGN},
    {"@SGN(", 26, 1, theFN_AT_SGN},
    {"@SIGN(", 26, 1, theFN_AT_SIGN},
    {"SGN(", 26, 1, theFN_SGN},
    {"ROUND(", 27, 2, theFN_ROUND},
    {"@ROUND(", 27, 2, theFN_AT_ROUND},
    {"INDEX(", 29, 99, theFN_INDEX},
    {"@ELEMENT(", 29, 99, theFN_AT_ELEMENT},
    {"ELEMENT(", 29, 99, theFN_ELEMENT},
    {"@INDEX(", 29, 99, theFN_AT_INDEX},
    {"REPEAT(", 30, 2, theFN_REPEAT},
    {"REPT(", 30, 2, theFN_REPT},
    {"@REPT(", 30, 2, theFN_AT_REPT},
    {"@REPEAT(", 30, 2, theFN_AT_REPEAT},
    {"MID(", 31, 3, theFN_MID},
    {"@MID(", 31, 3, theFN_AT_MID},
    {"LEN(", 32, 1, theFN_LEN},
    {"LENGTH(", 32, 1, theFN_LENGTH},
    {"@LENGTH(", 32, 1, theFN_AT_LENGTH},
    {"@LEN(", 32, 1, theFN_AT_LEN},
    {"NUMBER(", 33, 1, theFN_NUMBER},
    {"VALUE(", 33, 1, theFN_VALUE},
    {"@VALUE(", 33, 1, theFN_AT_VALUE},
    {"@NUMBER(", 33, 1, theFN_AT_NUMBER},
    {"TRUE()", 34, 0, theFN_TRUE_CALL},
    {"TRUE", 34, 0, theFN_TRUE},
    {"@TRUE", 34, 0, theFN_AT_TRUE},
    {"@TRUE()", 34, 0, theFN_AT_TRUE_CALL},
    {"FALSE()", 35, 0, theFN_FALSE_CALL},
    {"FALSE", 35, 0, theFN_FALSE},
    {"@FALSE", 35, 0, theFN_AT_FALSE},
    {"@FALSE()", 35, 0, theFN_AT_FALSE_CALL},
    {"NOT(", 38, 1, theFN_NOT},
    {"@NOT(", 38, 1, theFN_AT_NOT},
    {"MOD(", 39, 2, theFN_MOD},
    {"@MOD(", 39, 2, theFN_AT_MOD},
    {"DCOUNT(", 40, 3, theFN_DCOUNT},
    {"@DCOUNT(", 40, 3, theFN_AT_DCOUNT},
    {"DSUM(", 41, 3, theFN_DSUM},
    {"@DSUM(", 41, 3, theFN_AT_DSUM},
    {"DAVE(", 42, 3, theFN_DAVE},
    {"DAVG(", 42, 3, theFN_DAVG},
    {"DAVERAGE(", 42, 3, theFN_DAVERAGE},
    {"@DAVERAGE(", 42, 3, theFN_AT_DAVERAGE},
    {"@DAVE(", 42, 3, theFN_AT_DAVE},
    {"@DAVG(", 42, 3, theFN_AT_DAVG},
    {"DMIN(", 43, 3, theFN_DMIN},
    {"@DMIN(", 43, 3, theFN_AT_DMIN},
    {"DMAX(", 44, 3, theFN_DMAX},
    {"@DMAX(", 44, 3, theFN_AT_DMAX},
    {"DSTDDEV(", 45, 3, theFN_DSTDDEV},
    {"DSTDEV(", 45, 3, theFN_DSTDEV},
    {"@DSTDEVS(", 45, 3, theFN_AT_DSTDEVS},
    {"@DSTDS(", 45, 3, theFN_AT_DSTDS},
    {"VAR(", 46, 99, theFN_VAR},
    {"@VARS(", 46, 99, theFN_AT_VARS},
    {"DVAR(", 47, 3, theFN_DVAR},
    {"@DVARS(", 47, 3, theFN_AT_DVARS},
    {"S(", 48, 1, theFN_S},
    {"@S(", 48, 1, theFN_AT_S},
    {"PV(", 56, 99, theFN_PV},
    {"@PV(", 56, 3, theFN_AT_PV},
    {"FV(", 57, 99, theFN_FV},
    {"@FV(", 57, 3, theFN_AT_FV},
    {"NPER(", 58, 99, theFN_NPER},
    {"CTERM(", 58, 3, theFN_CTERM},
    {"@CTERM(", 58, 3, theFN_AT_CTERM},
    {"TERM(", 58, 3, theFN_TERM},
    {"@TERM(", 58, 3, theFN_AT_TERM},
    {"PMT(", 59, 99, theFN_PMT},
    {"@PMT(", 59, 3, theFN_AT_PMT},
    {"RATE(", 60, 99, theFN_RATE},
    {"@CALCRATE(", 60, 3, theFN_AT_CALCRATE},
    {"CALCRATE(", 60, 3, theFN_CALCRATE},
    {"@RATE(", 60, 3, theFN_AT_RATE},
    {"IRR(", 62, 99, theFN_IRR},
    {"@IRR(", 62, 99, theFN_AT_IRR},
    {"RAND()", 63, 0, theFN_RAND_CALL},
    {"RANDOM", 63, 0, theFN_RANDOM},
    {"@RANDOM", 63, 0, theFN_AT_RANDOM},
    {"RANDOM()", 63, 0, theFN_RANDOM_CALL},
    {"@RANDOM()", 63, 0, theFN_AT_RANDOM_CALL},
    {"@RAND", 63, 0, theFN_AT_RAND},
    {"@RAND()", 63, 0, theFN_AT_RAND_CALL},
    {"RAND", 63, 0, theFN_RAND},
    {"DATE(", 65, 99, theFN_DATE},
    {"@DATE(", 65, 99, theFN_AT_DATE},
    {"TIME(", 66, 3, theFN_TIME},
    {"@TIME(", 66, 3, theFN_AT_TIME},
    {"DAY(", 67, 1, theFN_DAY},
    {"@DAY(", 67, 1, theFN_AT_DAY},
    {"MONTH(", 68, 1, theFN_MONTH},
    {"@MONTH(", 68, 1, theFN_AT_MONTH},
    {"YEAR(", 69, 1, theFN_YEAR},
    {"@YEAR(", 69, 1, theFN_AT_YEAR},
    {"HOUR(", 71, 1, theFN_HOUR},
    {"@HOUR(", 71, 1, theFN_AT_HOUR},
    {"MINUTE(", 72, 1, theFN_MINUTE},
    {"@MINUTE(", 72, 1, theFN_AT_MINUTE},
    {"SECOND(", 73, 1, theFN_SECOND},
    {"@SECOND(", 73, 1, theFN_AT_SECOND},
    {"NOW()", 74, 0, theFN_NOW_CALL},
    {"@NOW", 74, 0, theFN_AT_NOW},
    {"@NOW()", 74, 0, theFN_AT_NOW_CALL},
    {"NOW", 74, 0, theFN_NOW},
    {"ROWS(", 76, 1, theFN_ROWS},
    {"@ROWS(", 76, 1, theFN_AT_ROWS},
    {"COLS(", 77, 1, theFN_COLS},
    {"@COLS(", 77, 1, theFN_AT_COLS},
    {"TRANSPOSE(", 83, 1, theFN_TRANSPOSE},
    {"@TRANSPOSE(", 83, 1, theFN_AT_TRANSPOSE},
    {"ATAN2(", 97, 2, theFN_ATAN2},
    {"@ATAN2(", 97, 2, theFN_AT_ATAN2},
    {"ASIN(", 98, 1, theFN_ASIN},
    {"@ASIN(", 98, 1, theFN_AT_ASIN},
    {"ACOS(", 99, 1, theFN_ACOS},
    {"@ACOS(", 99, 1, theFN_AT_ACOS},
    {"CHOOSE(", 100, 99, theFN_CHOOSE},
    {"@CHOOSE(", 100, 99, theFN_AT_CHOOSE},
    {"HLOOKUP(", 101, 3, theFN_HLOOKUP},
    {"@HLOOKUP(", 101, 3, theFN_AT_HLOOKUP},
    {"VLOOKUP(", 102, 3, theFN_VLOOKUP},
    {"@VLOOKUP(", 102, 3, theFN_AT_VLOOKUP},
    {"ISREF(", 105, 1, theFN_ISREF},
    {"ISRANGE(", 105, 1, theFN_ISRANGE},
    {"@ISRANGE(", 105, 1, theFN_AT_ISRANGE},
    {"@ISREF(", 105, 1, theFN_AT_ISREF},
    {"CHAR(", 111, 1, theFN_CHAR},
    {"@CHAR(", 111, 1, theFN_AT_CHAR},
    {"LOWER(", 112, 1, theFN_LOWER},
    {"@LOWER(", 112, 1, theFN_AT_LOWER},
    {"UPPER(", 113, 1, theFN_UPPER},
    {"@UPPER(", 113, 1, theFN_AT_UPPER},
    {"PROPER(", 114, 1, theFN_PROPER},
    {"@PROPER(", 114, 1, theFN_AT_PROPER},
    {"LEFT(", 115, 99, theFN_LEFT},
    {"@LEFT(", 115, 99, theFN_AT_LEFT},
    {"RIGHT(", 116, 99, theFN_RIGHT},
    {"@RIGHT(", 116, 99, theFN_AT_RIGHT},
    {"EXACT(", 117, 2, theFN_EXACT},
    {"@EXACT(", 117, 2, theFN_AT_EXACT},
    {"TRIM(", 118, 1, theFN_TRIM},
    {"@TRIM(", 118, 1, theFN_AT_TRIM},
    {"REPLACE(", 119, 4, theFN_REPLACE},
    {"@REPLACE(", 119, 4, theFN_AT_REPLACE},
    {"CODE(", 121, 1, theFN_CODE},
    {"@CODE(", 121, 1, theFN_AT_CODE},
    {"FIND(", 124, 99, theFN_FIND},
    {"@FIND(", 124, 99, theFN_AT_FIND},
    {"CELL(", 125, 99, theFN_CELL},
    {"@CELL(", 125, 99, theFN_AT_CELL},
    {"ISERR(", 126, 1, theFN_ISERR},
    {"@ISERROR(", 126, 1, theFN_AT_ISERROR},
    {"@ISERR(", 126, 1, theFN_AT_ISERR},
    {"ISERROR(", 126, 1, theFN_ISERROR},
    {"ISTEXT(", 127, 1, theFN_ISTEXT},
    {"ISNAME(", 127, 1, theFN_ISNAME},
    {"@ISLABEL(", 127, 1, theFN_AT_ISLABEL},
    {"ISLABEL(", 127, 1, theFN_ISLABEL},
    {"@ISNAME(", 127, 1, theFN_AT_ISNAME},
    {"@ISSTRING(", 127, 1, theFN_AT_ISSTRING},
    {"ISTRING(", 127, 1, theFN_ISTRING},
    {"@ISTRING(", 127, 1, theFN_AT_ISTRING},
    {"@ISTEXT(", 127, 1, theFN_AT_ISTEXT},
    {"ISSTRING(", 127, 1, theFN_ISSTRING},
    {"ISNUMBER(", 128, 1, theFN_ISNUMBER},
    {"@ISNUMBER(", 128, 1, theFN_AT_ISNUMBER},
    {"ISBLANK(", 129, 1, theFN_ISBLANK},
    {"@ISEMPTY(", 129, 1, theFN_AT_ISEMPTY},
    {"@ISBLANK(", 129, 1, theFN_AT_ISBLANK},
    {"ISEMPTY(", 129, 1, theFN_ISEMPTY},
    {"N(", 131, 1, theFN_N},
    {"@N(", 131, 1, theFN_AT_N},
    {"DATEVALUE(", 140, 1, theFN_DATEVALUE},
    {"@DATEVALUE(", 140, 1, theFN_AT_DATEVALUE},
    {"TIMEVALUE(", 141, 1, theFN_TIMEVALUE},
    {"@TIMEVALUE(", 141, 1, theFN_AT_TIMEVALUE},
    {"SLN(", 142, 3, theFN_SLN},
    {"@SLN(", 142, 3, theFN_AT_SLN},
    {"SYD(", 143, 4, theFN_SYD},
    {"@SYD(", 143, 4, theFN_AT_SYD},
    {"DDB(", 144, 99, theFN_DDB},
    {"@DDB(", 144, 99, theFN_AT_DDB},
    {"CLEAN(", 162, 1, theFN_CLEAN},
    {"@CLEAN(", 162, 1, theFN_AT_CLEAN},
    {"MINVERSE(", 164, 1, theFN_MINVERSE},
    {"@INVERT(", 164, 1, theFN_AT_INVERT},
    {"@MINVERSE(", 164, 1, theFN_AT_MINVERSE},
    {"INVERT(", 164, 1, theFN_INVERT},
    {"MMULT(", 165, 2, theFN_MMULT},
    {"@MULT(", 165, 2, theFN_AT_MULT},
    {"@MMULT(", 165, 2, theFN_AT_MMULT},
    {"MULT(", 165, 2, theFN_MULT},
    {"PRODUCT(", 183, 99, theFN_PRODUCT},
    {"@PROD(", 183, 99, theFN_AT_PROD},
    {"PROD(", 183, 99, theFN_PROD},
    {"DPRODUCT(", 189, 3, theFN_DPRODUCT},
    {"@DPROD(", 189, 3, theFN_AT_DPROD},
    {"@DPRODUCT(", 189, 3, theFN_AT_DPRODUCT},
    {"DPROD(", 189, 3, theFN_DPROD},
    {"STDEVP(", 193, 99, theFN_STDEVP},
    {"STDDEVP(", 193, 99, theFN_STDDEVP},
    {"@STD(", 193, 99, theFN_AT_STD},
    {"@STDEV(", 193, 99, theFN_AT_STDEV},
    {"@STDDEV(", 193, 99, theFN_AT_STDDEV},
    {"VARP(", 194, 99, theFN_VARP},
    {"@VAR(", 194, 99, theFN_AT_VAR},
    {"DSTDEVP(", 195, 3, theFN_DSTDEVP},
    {"@DSTD(", 195, 3, theFN_AT_DSTD},
    {"DSTDDEVP(", 195, 3, theFN_DSTDDEVP},
    {"DVARP(", 196, 3, theFN_DVARP},
    {"@DVAR(", 196, 3, theFN_AT_DVAR},
    {"INT(", 197, 99, theFN_INT},
    {"@INT(", 197, 99, theFN_AT_INT},
    {"ADDRESS(", 219, 99, theFN_ADDRESS},
    {"@ADDRESS(", 219, 99, theFN_AT_ADDRESS},
    {"@@(", 219, 99, theFN_AT_AT},
    {"COORD(", 219, 99, theFN_COORD},
    {"@COORD(", 219, 99, theFN_AT_COORD},
    {"@TODAY", 221, 0, theFN_AT_TODAY},
    {"TODAY", 221, 0, theFN_TODAY},
    {"SUMPRODUCT(", 228, 99, theFN_SUMPRODUCT},
    {"@SUMPRODUCT(", 228, 99, theFN_AT_SUMPRODUCT},
    {"SINH(", 229, 1, theFN_SINH},
    {"@SINH(", 229, 1, theFN_AT_SINH},
    {"SUMSQ(", 321, 99, theFN_SUMSQ},
    {"@SUMSQ(", 321, 99, theFN_AT_SUMSQ},
    {nullptr, -1, -1, -1},
};

const int excelOperatorMapCount = static_cast<int>(sizeof excelOperatorMap / sizeof excelOperatorMap[0]) - 1;
const int excelFunctionMapCount = static_cast<int>(sizeof excelFunctionMap / sizeof excelFunctionMap[0]) - 1;

int findExcelFunctionRow(int opcode) {
  for (int i = 0; i < excelFunctionMapCount; ++i)
    if (excelFunctionMap[i].opcode == opcode) return i;
  return -1;
}

int findExcelOperatorRow(int opcode) {
  for (int i = 0; i < excelOperatorMapCount; ++i)
    if (excelOperatorMap[i].opcode == opcode) return i;
  return -1;
}

int findExcelNumberRow(int excelNumber) {
  for (int i = 0; i < excelFunctionMapCount; ++i)
    if (excelFunctionMap[i].excel == excelNumber) return i;
  return -1;
}

namespace {

// Excel tokens, with the value and array classes folded onto the reference class.
enum {
  PTG_ADD = 0x03,
  PTG_NE = 0x0E,
  PTG_UPLUS = 0x12,
  PTG_UMINUS = 0x13,
  PTG_PAREN = 0x15,
  PTG_STR = 0x17,
  PTG_ATTR = 0x19,
  PTG_SHEET = 0x1A,
  PTG_END_SHEET = 0x1B,
  PTG_ERR = 0x1C,
  PTG_BOOL = 0x1D,
  PTG_INT = 0x1E,
  PTG_NUM = 0x1F,
  PTG_FUNC = 0x21,
  PTG_FUNC_VAR = 0x22,
  PTG_NAME = 0x23,
  PTG_REF = 0x24,
  PTG_AREA = 0x25,
  PTG_REF_ERR = 0x2A,
  PTG_AREA_ERR = 0x2B,
  PTG_REF_N = 0x2C,
  PTG_AREA_N = 0x2D,
  // The classes the writer uses.
  PTG_REF_V = 0x44,
  PTG_FUNC_V = 0x41,
  PTG_FUNC_VAR_V = 0x42,
};

constexpr int kAttrChoose = 0x04;
constexpr int kAttrSum = 0x10;
// Bound on the tokens one formula may cost, names expanded in place included.
constexpr int kTokenBudget = 1 << 20;
constexpr int kMaxExcelFormula = 2048;
constexpr int kExcelWriteLimit = 2034;
constexpr int kExcelMaxRow = 16383;
constexpr int kExcelMaxCol = 255;
constexpr int kExcelRowMask = 0x3FFF;
constexpr int kExcelColRelative = 0x4000;
constexpr int kExcelRowRelative = 0x8000;

constexpr int kExcelFind = 124;
// OFFSET(reference, rows, columns): with the base $A$1 the reference our @@, ADDRESS and
// @ADDRESS build from a 0-based row and column.
constexpr int kExcelOffset = 78;
// INDIRECT(text): the reference our ADDRESS and @ADDRESS read from the text of one cell of
// the worksheet.
constexpr int kExcelIndirect = 148;

// The text of one cell address both sides read alike: column letters A to IV and a row of
// 1 to 16384, each with an optional "$"; no layer, no range.
bool isPlainCellText(const uint8_t* s, size_t n) {
  size_t i = 0;
  if (i < n && s[i] == '$') ++i;
  int col = 0, letters = 0;
  while (i < n && s[i] >= 'A' && s[i] <= 'Z' && letters < 3) col = col * 26 + (s[i++] - 'A' + 1), ++letters;
  if (letters == 0 || letters > 2 || col > kExcelMaxCol + 1) return false;
  if (i < n && s[i] == '$') ++i;
  if (i >= n || s[i] < '1' || s[i] > '9') return false;
  long row = 0;
  for (; i < n && s[i] >= '0' && s[i] <= '9'; ++i)
    if ((row = row * 10 + (s[i] - '0')) > kExcelMaxRow + 1) return false;
  return i == n;
}

// The bytes of "1, -, )" at the start of Excel tokens, else 0.  Only the parenthesised form,
// the one our writer puts, undoes the shift: FIND(...)-1 without it reads as (FIND(...)+1)-1,
// which writes back as the same tokens (taking it as our FIND would write it with the
// parenthesis, and the tokens would not go round unchanged).
int minusOneAfter(const uint8_t* t, int n) {
  int k = 0;
  if (n >= 3 && t[0] == 0x1E && t[1] == 1 && t[2] == 0) {
    k = 3;
  } else if (n >= 9 && t[0] == 0x1F && readCodeDouble(t + 1) == 1.0) {
    k = 9;
  } else {
    return 0;
  }
  if (k + 1 >= n || t[k] != 0x04 || t[k + 1] != 0x15) return 0;
  return k + 2;
}

int foldClass(int t) { return (t & 0x40) ? ((t | 0x20) & 0x3F) : (t & 0x3F); }

// A rewrite of a call whose numbering differs: argument `arg` (0-based) moved by `shift`,
// and the result by `resultShift`; `swap12` exchanges arguments 1 and 2 first.
struct Rewrite {
  int arg;
  int shift;
  int resultShift;
  bool swap12;
};

// From Excel's numbering to ours (0-based starts and offsets here).
bool decodeRewrite(int excelNumber, int argc, Rewrite& r) {
  r = {-1, 0, 0, false};
  switch (excelNumber) {
    case 31:   // MID(text, start, count)
    case 119:  // REPLACE(text, start, count, new)
      r.arg = 1, r.shift = -1;
      return true;
    case 100:  // CHOOSE(index, ...)
      r.arg = 0, r.shift = -1;
      return true;
    case 101:  // HLOOKUP(key, range, index)
    case 102:  // VLOOKUP
      r.arg = 2, r.shift = -1;
      return true;
    case 124:  // FIND(text, within[, start]) answers a 1-based position
      if (argc >= 3) r.arg = 2, r.shift = -1;
      r.resultShift = 1;
      return true;
    case 29:  // INDEX(range, row, column): Excel's fourth argument picks an area, ours a layer
      return argc == 3;
    case 219:  // ADDRESS counts and orders its arguments its own way
      return false;
    default:
      return true;
  }
}

// From our opcode to Excel's numbering; false when no exact rewrite is known.
bool encodeRewrite(int opcode, int argc, Rewrite& r) {
  r = {-1, 0, 0, false};
  switch (opcode) {
    case theFN_MID: case theFN_AT_MID: case theFN_REPLACE: case theFN_AT_REPLACE:
      r.arg = 1, r.shift = 1;
      return true;
    case theFN_CHOOSE: case theFN_AT_CHOOSE:
      r.arg = 0, r.shift = 1;
      return true;
    case theFN_VLOOKUP: case theFN_AT_VLOOKUP: case theFN_HLOOKUP: case theFN_AT_HLOOKUP:
      r.arg = 2, r.shift = 1;
      return true;
    case theFN_FIND: case theFN_AT_FIND:
      if (argc >= 3) r.arg = 2, r.shift = 1;
      r.resultShift = -1;
      return true;
    case theFN_INDEX:
      return argc == 3;
    // The database functions of the "@" spelling count fields from 0, in the same order.
    case theFN_AT_DCOUNT: case theFN_AT_DSUM: case theFN_AT_DAVERAGE: case theFN_AT_DAVE:
    case theFN_AT_DAVG: case theFN_AT_DMIN: case theFN_AT_DMAX: case theFN_AT_DSTDEVS:
    case theFN_AT_DSTDS: case theFN_AT_DVARS: case theFN_AT_DPROD: case theFN_AT_DPRODUCT:
    case theFN_AT_DSTD: case theFN_AT_DVAR:
      if (argc != 3) return false;
      r.arg = 1, r.shift = 1;
      return true;
    case theFN_AT_INDEX:  // column then row, 0-based
      if (argc != 3) return false;
      r.swap12 = true, r.arg = 12, r.shift = 1;
      return true;
    // Rewritten by argumentPlan when it has a plan for the call; refused otherwise.
    case theFN_ELEMENT: case theFN_AT_ELEMENT:
    case theFN_AT_PV: case theFN_AT_FV: case theFN_AT_PMT: case theFN_AT_RATE:
    case theFN_CALCRATE: case theFN_AT_CALCRATE: case theFN_CTERM: case theFN_AT_CTERM:
    case theFN_TERM: case theFN_AT_TERM: case theFN_AT_IRR:
      return false;
    // Our references read from texts and the address texts that name a layer have no
    // counterpart: Excel's ADDRESS gives the text of an address on its own sheet.  (A
    // reference from a row and a column is OFFSET, see Encoder::function.)
    case theFN_ADDRESS: case theFN_AT_ADDRESS: case theFN_AT_AT: case theFN_COORD:
    case theFN_AT_COORD:
      return false;
    default:
      return true;
  }
}

// One argument of a call written in Excel's order: argument `from` of ours (negated, or
// moved by `shift`), or, with `from` -1, the number `constant`.
struct ArgPlan {
  int from;
  double constant;
  bool negate;
  int shift;
};

// The Excel call of one of our functions whose arguments come in another order or with
// other signs, where Excel's function computes the same value: the "@" annuity functions
// take the payment first and positive amounts (PV, FV and PMT follow the cash-flow signs);
// @RATE is the growth rate of one amount (RATE with no payment); CALCRATE the rate of an
// annuity; CTERM and TERM the periods to grow one amount or a series of payments (NPER);
// @IRR takes its guess first; ELEMENT counts from 0 (INDEX from 1).  False when there is
// none for the call.
bool argumentPlan(int opcode, int argc, std::vector<ArgPlan>& plan) {
  auto arg = [](int from) { return ArgPlan{from, 0, false, 0}; };
  auto neg = [](int from) { return ArgPlan{from, 0, true, 0}; };
  auto zero = ArgPlan{-1, 0, false, 0};
  switch (opcode) {
    case theFN_AT_PV: case theFN_AT_FV: case theFN_AT_PMT:  // (amount, rate, periods)
      if (argc != 3) return false;
      plan = {arg(1), arg(2), neg(0)};
      return true;
    case theFN_AT_RATE:  // (future, present, periods) -> RATE(periods, 0, -present, future)
      if (argc != 3) return false;
      plan = {arg(2), zero, neg(1), arg(0)};
      return true;
    case theFN_CALCRATE: case theFN_AT_CALCRATE:  // (present, payment, periods)
      if (argc != 3) return false;
      plan = {arg(2), arg(1), neg(0)};
      return true;
    case theFN_CTERM: case theFN_AT_CTERM:  // (rate, future, present) -> NPER(rate, 0, -present, future)
      if (argc != 3) return false;
      plan = {arg(0), zero, neg(2), arg(1)};
      return true;
    case theFN_TERM: case theFN_AT_TERM:  // (payment, rate, future) -> NPER(rate, -payment, 0, future)
      if (argc != 3) return false;
      plan = {arg(1), neg(0), zero, arg(2)};
      return true;
    case theFN_AT_IRR:  // (guess, flows) -> IRR(flows, guess), for flows in one row or column
      if (argc != 2) return false;
      plan = {arg(1), arg(0)};
      return true;
    case theFN_ELEMENT: case theFN_AT_ELEMENT:  // (matrix, row, column), 0-based
      if (argc != 3) return false;
      plan = {arg(0), ArgPlan{1, 0, false, 1}, ArgPlan{2, 0, false, 1}};
      return true;
    default:
      return false;
  }
}

const MFunc* vornFuncOf(int opcode) {
  sortFuncTables();
  return findFuncByOpcode(opcode, vornFuncs, vornFuncsCnt);
}

// The argument count a call of the opcode carries in our code when it has no count word:
// the function's fixed count, or -1 when it has none.
int fixedArgCount(int opcode) {
  if (const MFunc* f = vornFuncOf(opcode)) return f->minimum == f->maximum ? f->minimum : -1;
  sortFuncTables();
  if (findFuncByOpcode(opcode, cons, consCnt)) return 0;
  return -1;
}

// One value on the postfix stack: where its bytes start and the last token that made it.
struct Span {
  size_t start;
  int last;
  // When the value is "x + 1" or "x - 1" with a lone number 1 on the right: +1 or -1, the
  // span's length then and x's own last step.  A shift by the opposite amount takes the
  // tail off instead of adding another, so shifted arguments survive any number of round
  // trips unchanged.
  int unit = 0;
  size_t unitLength = 0;
  int before = 0;
};

struct Bytes {
  std::vector<uint8_t> b;
  void u8(int v) { b.push_back(static_cast<uint8_t>(v)); }
  void u16(int v) {
    u8(v & 0xFF);
    u8((v >> 8) & 0xFF);
  }
  void dbl(double v) {
    uint8_t t[8];
    writeCodeDouble(t, v);
    b.insert(b.end(), t, t + 8);
  }
};

// ---- decoding ----

class Decoder {
 public:
  Decoder(bool biff3, int nameCount, const char* const* nameTexts, const uint8_t* const* nameFormulas,
          const int* nameLengths, const MAddress& cell)
      : biff3(biff3), nameCount(nameCount), nameTexts(nameTexts), nameFormulas(nameFormulas),
        nameLengths(nameLengths), cell(cell) {}

  bool run(const uint8_t* t, int n, int depth);
  std::vector<uint8_t>& bytes() { return out.b; }
  size_t values() const { return stack.size(); }

 private:
  void push(size_t start, int last) { stack.push_back({start, last}); }
  void putNumber(double v) {
    size_t s = out.b.size();
    out.u16(theOP_DOUBLE);
    out.dbl(v);
    push(s, theOP_DOUBLE);
  }
  bool binary(int opcode);
  bool function(int excelNumber, int argc, bool variable, bool keepResult = false);
  bool offsetFromA1(int argc);
  void shiftArgument(size_t index, int shift);
  void putAddress(const MAddress& a);
  MAddress corner(int rowWord, int col, bool offsets) const;

  bool biff3;
  int nameCount;
  const char* const* nameTexts;
  const uint8_t* const* nameFormulas;
  const int* nameLengths;
  MAddress cell;
  Bytes out;
  std::vector<Span> stack;
  int budget = kTokenBudget;
};

bool Decoder::binary(int opcode) {
  if (stack.size() < 2) return false;
  const Span& right = stack.back();
  bool one = right.last == theOP_DOUBLE && out.b.size() - right.start == 10 &&
             readCodeDouble(out.b.data() + right.start + 2) == 1.0;
  stack.pop_back();
  out.u16(opcode);
  Span& s = stack.back();
  s.unit = one && opcode == theOP_ADD ? 1 : one && opcode == theOP_SUBTRACT ? -1 : 0;
  s.unitLength = out.b.size() - s.start;
  s.before = s.last;
  s.last = opcode;
  return true;
}

// Adds `shift` to the value at stack position index: a number constant is changed in place,
// anything else is followed by the number and "+" or "-", in parentheses when its own last
// step is a binary operator (the printer adds none).
void Decoder::shiftArgument(size_t index, int shift) {
  Span& s = stack[index];
  size_t end = index + 1 < stack.size() ? stack[index + 1].start : out.b.size();
  if (s.unit != 0 && s.unit == -shift && end - s.start == s.unitLength) {
    // x + 1 shifted by -1 is x: the number and the operator go (12 bytes).
    out.b.erase(out.b.begin() + static_cast<std::ptrdiff_t>(end - 12), out.b.begin() + static_cast<std::ptrdiff_t>(end));
    for (size_t k = index + 1; k < stack.size(); ++k) stack[k].start -= 12;
    s.last = s.before;
    s.unit = 0;
    return;
  }
  if (s.last == theOP_DOUBLE && end - s.start == 10) {
    double v = readCodeDouble(out.b.data() + s.start + 2) + shift;
    writeCodeDouble(out.b.data() + s.start + 2, v);
    return;
  }
  int row = findExcelOperatorRow(s.last);
  bool wrap = row >= 0 && excelOperatorMap[row].count == 2;
  // Postfix: the number, the operator, then "(" around both when wrapped.
  Bytes tailBytes;
  tailBytes.u16(theOP_DOUBLE);
  tailBytes.dbl(shift < 0 ? -shift : shift);
  tailBytes.u16(shift < 0 ? int(theOP_SUBTRACT) : int(theOP_ADD));
  if (wrap) tailBytes.u16(theOP_PAREN);
  std::vector<uint8_t>& tail = tailBytes.b;
  // Postfix: the paren function follows its operand, so "(" goes last.
  out.b.insert(out.b.begin() + static_cast<std::ptrdiff_t>(end), tail.begin(), tail.end());
  for (size_t k = index + 1; k < stack.size(); ++k) stack[k].start += tail.size();
  s.last = wrap ? int(theOP_PAREN) : (shift < 0 ? int(theOP_SUBTRACT) : int(theOP_ADD));
}

// One corner of a reference: rowWord and col as the token holds them; `offsets` for the
// relative forms (0x2C, 0x2D), whose relative parts are offsets from the formula's cell.
MAddress Decoder::corner(int rowWord, int col, bool offsets) const {
  MAddress a(0, 0, 0);
  int row = rowWord & kExcelRowMask;
  if (rowWord & kExcelColRelative) {
    int c = offsets ? ((cell.getCol() + col) & 0xFF) : col;
    if (c > theMAXCOL) c = theMAXCOL;
    a.offset(0, c - cell.getCol(), 0);
  } else {
    a.setCol(col);
    a.setColAbs(true);
  }
  if (rowWord & kExcelRowRelative) {
    int r = offsets ? ((cell.getRow() + row) & kExcelRowMask) : row;
    if (r > theMAXROW) r = theMAXROW;
    a.offset(r - cell.getRow(), 0, 0);
  } else {
    a.setRow(row);
    a.setRowAbs(true);
  }
  return a;
}

void Decoder::putAddress(const MAddress& a) {
  int form = addressSizeClass(&a);
  uint8_t tmp[8];
  int n = encodeAddressOperand(tmp, 0, form, a);
  out.u16(addressOpcode(form));
  out.b.insert(out.b.end(), tmp, tmp + n);
}

bool Decoder::offsetFromA1(int argc) {
  if (argc != 3 || stack.size() < 3) return false;
  size_t first = stack.size() - 3;
  Span& base = stack[first];
  if (base.last != theOP_ADDRESS4) return false;
  // The code our reference $A$1 has, compared with the base's.
  size_t end = out.b.size();
  putAddress(corner(0, 0, false));
  std::vector<uint8_t> a1(out.b.begin() + static_cast<std::ptrdiff_t>(end), out.b.end());
  out.b.resize(end);
  size_t length = stack[first + 1].start - base.start;
  if (length != a1.size() || !std::equal(a1.begin(), a1.end(), out.b.begin() + static_cast<std::ptrdiff_t>(base.start)))
    return false;
  size_t start = base.start;
  out.b.erase(out.b.begin() + static_cast<std::ptrdiff_t>(start),
              out.b.begin() + static_cast<std::ptrdiff_t>(start + length));
  stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(first));
  for (size_t i = first; i < stack.size(); ++i) stack[i].start -= length;
  stack.resize(first);
  out.u16(theFN_ADDRESS);
  out.u16(2);
  push(start, theFN_ADDRESS);
  return true;
}

bool Decoder::function(int excelNumber, int argc, bool variable, bool keepResult) {
  // OFFSET($A$1, row, column) is our reference from a 0-based row and column; OFFSET of any
  // other form is not translated.
  if (excelNumber == kExcelOffset) return variable && offsetFromA1(argc);
  if (excelNumber == kExcelIndirect) {
    // INDIRECT of the text of one cell is our ADDRESS of that text; of anything else, not
    // translated.
    if (!variable || argc != 1 || stack.empty() || stack.back().last != theOP_TEXT) return false;
    const uint8_t* text = out.b.data() + stack.back().start + 2;
    size_t room = out.b.size() - stack.back().start - 2;
    if (!isPlainCellText(text, strnlen(reinterpret_cast<const char*>(text), room))) return false;
    size_t start = stack.back().start;
    stack.pop_back();
    out.u16(theFN_ADDRESS);
    out.u16(1);
    push(start, theFN_ADDRESS);
    return true;
  }
  int row = findExcelNumberRow(excelNumber);
  if (row < 0 || excelFunctionMap[row].opcode < 0) return false;
  const MFormulaMapEntry& e = excelFunctionMap[row];
  if (!variable) {
    if (e.count == 99) return false;
    argc = e.count;
  }
  int opcode = e.opcode;
  // A call with its own count (variable) is held to our function's counts even when it has
  // none: FIND() of no arguments is no call of ours.
  if (argc != 0 || variable) {
    const MFunc* f = vornFuncOf(opcode);
    if (f != nullptr) {
      if (argc < f->minimum || argc > f->maximum) return false;
      // Without a count word our code takes the table's count: only that count is exact.
      if (!hasArgCountWord(opcode) && (f->minimum != f->maximum || argc != f->minimum)) return false;
    } else if (argc != 0) {
      return false;
    }
  }
  if (static_cast<size_t>(argc) > stack.size()) return false;
  Rewrite r;
  if (!decodeRewrite(excelNumber, argc, r)) return false;
  size_t first = stack.size() - static_cast<size_t>(argc);
  if (r.arg >= 0 && r.arg < argc) shiftArgument(first + static_cast<size_t>(r.arg), r.shift);
  size_t start = argc ? stack[first].start : out.b.size();
  stack.resize(first);
  out.u16(opcode);
  if (hasArgCountWord(opcode)) out.u16(argc);
  push(start, opcode);
  if (r.resultShift && !keepResult) {
    shiftArgument(stack.size() - 1, r.resultShift);
    // The caller's operators see a call, not a sum: keep it in parentheses.
    Span& s = stack.back();
    if (s.last != theOP_PAREN) {
      out.u16(theOP_PAREN);
      s.last = theOP_PAREN;
    }
  }
  return true;
}

bool Decoder::run(const uint8_t* t, int n, int depth) {
  int pos = 0;
  auto have = [&](int k) { return k >= 0 && pos + k <= n; };
  while (pos < n) {
    if (--budget < 0 || out.b.size() > static_cast<size_t>(theMAXCODELENGTH)) return false;
    int ptg = foldClass(t[pos]);
    const uint8_t* p = t + pos;
    size_t start = out.b.size();
    switch (ptg) {
      case 0x03: case 0x04: case 0x05: case 0x06: case 0x07: case 0x08: case 0x09:
      case 0x0A: case 0x0B: case 0x0C: case 0x0D: case PTG_NE: {
        int op = -1;
        for (int i = 0; i < excelOperatorMapCount; ++i)
          if (excelOperatorMap[i].excel == ptg) op = excelOperatorMap[i].opcode;
        if (!binary(op)) return false;
        pos += 1;
        break;
      }
      case PTG_UPLUS: case PTG_UMINUS:
        if (stack.empty()) return false;
        out.u16(ptg == PTG_UPLUS ? theOP_UNARY_PLUS : theOP_NEGATE);
        out.u16(25000);
        stack.back().last = ptg == PTG_UPLUS ? theOP_UNARY_PLUS : theOP_NEGATE;
        pos += 1;
        break;
      case PTG_PAREN:
        if (stack.empty()) return false;
        out.u16(theOP_PAREN);
        stack.back().last = theOP_PAREN;
        pos += 1;
        break;
      case PTG_STR: {
        if (!have(2) || !have(2 + p[1])) return false;
        int len = p[1];
        // A NUL inside would end our text early: such a text is not ours to hold.
        if (std::memchr(p + 2, 0, static_cast<size_t>(len))) return false;
        out.u16(theOP_TEXT);
        out.b.insert(out.b.end(), p + 2, p + 2 + len);
        out.u8(0);
        if ((len & 1) == 0) out.u8(0);
        push(start, theOP_TEXT);
        pos += 2 + len;
        break;
      }
      case PTG_ATTR: {
        if (!have(4)) return false;
        int flags = p[1];
        int len = 4;
        if (flags & kAttrChoose) len = 4 + 2 * (readCodeU16(p + 2) + 1);
        if (!have(len)) return false;
        if (flags & kAttrSum) {
          if (stack.empty()) return false;
          out.u16(theFN_SUM);
          if (hasArgCountWord(theFN_SUM)) out.u16(1);
          stack.back().last = theFN_SUM;
        }
        pos += len;
        break;
      }
      case PTG_END_SHEET:
        if (!have(5)) return false;
        pos += 5;
        break;
      case PTG_ERR:
        if (!have(2)) return false;
        out.u16(theOP_ERROR);
        out.u16(MERR_GENERAL);
        push(start, theOP_ERROR);
        pos += 2;
        break;
      case PTG_BOOL:
        if (!have(2)) return false;
        putNumber(p[1]);
        pos += 2;
        break;
      case PTG_INT:
        if (!have(3)) return false;
        putNumber(readCodeU16(p + 1));
        pos += 3;
        break;
      case PTG_NUM: {
        if (!have(9)) return false;
        putNumber(readCodeDouble(p + 1));
        pos += 9;
        break;
      }
      case PTG_FUNC: {
        int len = biff3 ? 2 : 3;
        if (!have(len)) return false;
        if (!function(biff3 ? p[1] : readCodeU16(p + 1), 0, false)) return false;
        pos += len;
        break;
      }
      case PTG_FUNC_VAR: {
        int len = biff3 ? 3 : 4;
        if (!have(len)) return false;
        int number = biff3 ? p[2] : (readCodeU16(p + 2) & 0x7FFF);
        // (FIND(...)-1), as our writer puts our 0-based FIND, is our FIND itself.
        int extra = number == kExcelFind ? minusOneAfter(t + pos + len, n - pos - len) : 0;
        if (!function(number, p[1], true, extra > 0)) return false;
        pos += len + extra;
        break;
      }
      case PTG_NAME: {
        if (!have(11)) return false;
        int index = readCodeU16(p + 1);
        if (index < 1 || index > nameCount || depth >= theEXCEL_NAME_DEPTH) return false;
        if (const char* text = nameTexts ? nameTexts[index - 1] : nullptr; text != nullptr && *text != '\0') {
          // A name the workbook holds as a named range: referred to by its name.
          size_t len = std::strlen(text);
          if (len > 255) return false;
          out.u16(theOP_LABEL);
          out.u16(0);
          out.b.insert(out.b.end(), text, text + len);
          out.u8(0);
          if ((len & 1) == 0) out.u8(0);
          push(start, theOP_LABEL);
          pos += 11;
          break;
        }
        const uint8_t* f = nameFormulas ? nameFormulas[index - 1] : nullptr;
        int fl = nameLengths ? nameLengths[index - 1] : 0;
        if (!f || fl <= 0) return false;
        size_t before = stack.size();
        if (!run(f, fl, depth + 1) || stack.size() != before + 1) return false;
        pos += 11;
        break;
      }
      case PTG_REF: case PTG_REF_N: {
        if (!have(4)) return false;
        putAddress(corner(readCodeU16(p + 1), p[3], ptg == PTG_REF_N));
        push(start, theOP_ADDRESS4);
        pos += 4;
        break;
      }
      case PTG_AREA: case PTG_AREA_N: {
        if (!have(7)) return false;
        bool offsets = ptg == PTG_AREA_N;
        MAddress a = corner(readCodeU16(p + 1), p[5], offsets);
        MAddress b = corner(readCodeU16(p + 3), p[6], offsets);
        int fa = addressSizeClass(&a), fb = addressSizeClass(&b);
        out.u16(rangeOpcode(fa, fb, theOP_RANGE44));
        uint8_t tmp[16];
        int k = encodeAddressOperand(tmp, 0, fa, a);
        k = encodeAddressOperand(tmp, k, fb, b);
        out.b.insert(out.b.end(), tmp, tmp + k);
        push(start, theOP_RANGE44);
        pos += 7;
        break;
      }
      case PTG_REF_ERR: case PTG_AREA_ERR: {
        // A reference Excel lost (its cells were deleted): the error, never cell A1.
        int len = ptg == PTG_REF_ERR ? 4 : 7;
        if (!have(len)) return false;
        out.u16(theOP_ERROR);
        out.u16(MERR_GENERAL);
        push(start, theOP_ERROR);
        pos += len;
        break;
      }
      default:
        // Intersections, unions, ranges of references, percent, missing arguments, array
        // constants, references to other sheets or files (0x1A) and anything unknown.
        return false;
    }
  }
  return true;
}

}  // namespace

void decodeExcelFormula(uint8_t** code, int* used, int* capacity, const uint8_t* tokens,
                        int tokenCount, int recordType, int nameCount,
                        const char* const* nameTexts, const uint8_t* const* nameFormulas,
                        const int* nameFormulaLengths, const MAddress& cell) {
  if (!code || !used || !capacity || *used < 0) return;
  Decoder d(recordType == theEXCEL_BIFF3_FORMULA, nameCount, nameTexts, nameFormulas, nameFormulaLengths,
            cell);
  if (!tokens || tokenCount <= 0 || !d.run(tokens, tokenCount, 0) || d.values() != 1) {
    *used = -1;
    return;
  }
  std::vector<uint8_t>& b = d.bytes();
  if (*used + static_cast<long>(b.size()) > theMAXCODELENGTH) {
    *used = -1;
    return;
  }
  int need = *used + static_cast<int>(b.size());
  int cap = *capacity;
  if (!*code || cap <= 0) cap = 0;
  int grown = cap > 0 ? cap : 512;
  while (grown - need < 280) grown *= 2;
  if (grown != cap || !*code) {
    void* p = MRealloc(*code, grown);
    if (!p) {
      *used = -1;
      return;
    }
    *code = static_cast<uint8_t*>(p);
    *capacity = grown;
  }
  std::memcpy(*code + *used, b.data(), b.size());
  *used = need;
}

namespace {

// The bytes of "1, +" (and a closing parenthesis) in our code at `pos`, else 0.
int plusOneAfter(const uint8_t* code, int pos, int length) {
  if (pos + 2 > length) return 0;
  int op = readCodeU16(code + pos);
  if (op != theOP_DOUBLE && op != theOP_INT32 && op != theOP_INT16 && op != theOP_SINGLE) return 0;
  int next = nextTokenPos(op, code, pos + 2, length);
  if (next < 0 || decodeNumberConstant(code, pos + 2, op) != 1.0 || next + 2 > length) return 0;
  if (readCodeU16(code + next) != theOP_ADD) return 0;
  next += 2;
  if (next + 2 <= length && readCodeU16(code + next) == theOP_PAREN) next += 2;
  return next - pos;
}

class Encoder {
 public:
  Encoder(const MAddress& cell, bool biff3, const char* const* names, int nameCount)
      : cell(cell), biff3(biff3), names(names), nameCount(nameCount) {}
  bool run(const uint8_t* code);
  std::vector<uint8_t>& bytes() { return out.b; }
  size_t values() const { return stack.size(); }

 private:
  void push(size_t start, int last) { stack.push_back({start, last}); }
  bool corner(const MAddress& in, int& rowWord, int& col) const;
  bool function(int opcode, int argc, bool keepResult = false);
  void shiftArgument(size_t index, int shift);
  void applyPlan(size_t first, int argc, const std::vector<ArgPlan>& plan);
  bool isOneLine(size_t index) const;
  bool rateKeepsValue(int opcode, size_t first) const;

  MAddress cell;
  bool biff3;
  const char* const* names;
  int nameCount;
  Bytes out;
  std::vector<Span> stack;
};

bool Encoder::corner(const MAddress& in, int& rowWord, int& col) const {
  MAddress a = in;
  a.doMerge(&cell);
  if (a.getLayer() != 0 || a.getRow() < 0 || a.getRow() > kExcelMaxRow || a.getCol() > kExcelMaxCol)
    return false;
  rowWord = a.getRow() | (a.isColAbs() ? 0 : kExcelColRelative) | (a.isRowAbs() ? 0 : kExcelRowRelative);
  col = a.getCol();
  return true;
}

// As the decoder's, in Excel tokens: a number token is changed in place, anything else gets
// the number and "+" or "-", in parentheses when its last step is a binary operator.
void Encoder::shiftArgument(size_t index, int shift) {
  Span& s = stack[index];
  size_t end = index + 1 < stack.size() ? stack[index + 1].start : out.b.size();
  if (s.unit != 0 && s.unit == -shift && end - s.start == s.unitLength) {
    // As the decoder's: the number token and the operator go (10 bytes).
    out.b.erase(out.b.begin() + static_cast<std::ptrdiff_t>(end - 10), out.b.begin() + static_cast<std::ptrdiff_t>(end));
    for (size_t k = index + 1; k < stack.size(); ++k) stack[k].start -= 10;
    s.last = s.before;
    s.unit = 0;
    return;
  }
  if (s.last == PTG_NUM && end - s.start == 9) {
    writeCodeDouble(out.b.data() + s.start + 1, readCodeDouble(out.b.data() + s.start + 1) + shift);
    return;
  }
  bool wrap = s.last >= PTG_ADD && s.last <= PTG_NE;
  Bytes t;
  t.u8(PTG_NUM);
  t.dbl(shift < 0 ? -shift : shift);
  t.u8(shift < 0 ? 0x04 : PTG_ADD);
  if (wrap) t.u8(PTG_PAREN);
  out.b.insert(out.b.begin() + static_cast<std::ptrdiff_t>(end), t.b.begin(), t.b.end());
  for (size_t k = index + 1; k < stack.size(); ++k) stack[k].start += t.b.size();
  s.last = wrap ? PTG_PAREN : (shift < 0 ? 0x04 : PTG_ADD);
}

// Rebuilds the call's arguments in the plan's order.
void Encoder::applyPlan(size_t first, int argc, const std::vector<ArgPlan>& plan) {
  std::vector<std::vector<uint8_t>> bytes(static_cast<size_t>(argc));
  std::vector<int> lasts(static_cast<size_t>(argc));
  for (size_t i = 0; i < static_cast<size_t>(argc); ++i) {
    size_t start = stack[first + i].start;
    size_t end = first + i + 1 < stack.size() ? stack[first + i + 1].start : out.b.size();
    bytes[i].assign(out.b.begin() + static_cast<std::ptrdiff_t>(start), out.b.begin() + static_cast<std::ptrdiff_t>(end));
    lasts[i] = stack[first + i].last;
  }
  out.b.resize(stack[first].start);
  stack.resize(first);
  for (const ArgPlan& p : plan) {
    size_t start = out.b.size();
    int last = PTG_NUM;
    if (p.from < 0) {
      out.u8(PTG_NUM);
      out.dbl(p.constant);
    } else {
      const std::vector<uint8_t>& b = bytes[static_cast<size_t>(p.from)];
      last = lasts[static_cast<size_t>(p.from)];
      out.b.insert(out.b.end(), b.begin(), b.end());
      if (p.negate) {
        if (last == PTG_NUM && b.size() == 9) {
          writeCodeDouble(out.b.data() + start + 1, -readCodeDouble(out.b.data() + start + 1));
        } else {
          // Postfix: the minus applies to the whole argument; a sum keeps its parentheses
          // so that the formula reads as it computes.
          if (last >= PTG_ADD && last <= PTG_NE) out.u8(PTG_PAREN);
          out.u8(PTG_UMINUS);
          last = PTG_UMINUS;
        }
      }
    }
    push(start, last);
    if (p.shift) shiftArgument(stack.size() - 1, p.shift);
  }
}

// Whether the argument is one reference, or one range of a single row or column (the
// order in which its cells are read makes no difference then).
bool Encoder::isOneLine(size_t index) const {
  const Span& s = stack[index];
  size_t end = index + 1 < stack.size() ? stack[index + 1].start : out.b.size();
  const uint8_t* b = out.b.data() + s.start;
  if (s.last == PTG_REF_V && end - s.start == 4) return true;
  if (s.last != PTG_AREA || end - s.start != 7) return false;
  int r1 = (b[1] | (b[2] << 8)) & kExcelRowMask, r2 = (b[3] | (b[4] << 8)) & kExcelRowMask;
  return r1 == r2 || b[5] == b[6];
}

// The annuity and term functions of ours give an error at a rate of 0 (0 / 0) and of -1 or
// less, TERM at any negative rate, where Excel's PV, FV, PMT and NPER give values: a call
// whose rate is such a constant is not rewritten (the cell is written as its value).  A
// rate computed by the formula cannot be told here.
bool Encoder::rateKeepsValue(int opcode, size_t first) const {
  size_t index;
  switch (opcode) {
    case theFN_AT_PV: case theFN_AT_FV: case theFN_AT_PMT: case theFN_TERM: case theFN_AT_TERM: index = first + 1; break;
    case theFN_CTERM: case theFN_AT_CTERM: index = first; break;
    default: return true;
  }
  if (index >= stack.size()) return true;
  const Span& s = stack[index];
  size_t end = index + 1 < stack.size() ? stack[index + 1].start : out.b.size();
  if (s.last != PTG_NUM || end - s.start != 9) return true;
  double rate = readCodeDouble(out.b.data() + s.start + 1);
  if (rate == 0 || rate <= -1) return false;
  return !((opcode == theFN_TERM || opcode == theFN_AT_TERM) && rate < 0);
}

bool Encoder::function(int opcode, int argc, bool keepResult) {
  bool reference = opcode == theFN_AT_AT || opcode == theFN_ADDRESS || opcode == theFN_AT_ADDRESS;
  if (reference && argc == 3 && stack.size() >= 3) {
    // A layer given as the constant 0 is the worksheet's own: the call without it.
    const Span& layer = stack.back();
    if (layer.last == PTG_NUM && out.b.size() - layer.start == 9 && readCodeDouble(out.b.data() + layer.start + 1) == 0) {
      out.b.resize(layer.start);
      stack.pop_back();
      argc = 2;
    }
  }
  if (reference && argc == 1 && !stack.empty()) {
    // A reference read from the text of one cell: INDIRECT(text), for a constant text that
    // both sides read as the same cell.
    const Span& t = stack.back();
    size_t n = out.b.size() - t.start;
    if (t.last != PTG_STR || n < 2 || !isPlainCellText(out.b.data() + t.start + 2, n - 2)) return false;
    size_t start = t.start;
    stack.pop_back();
    out.u8(PTG_FUNC_VAR_V);
    out.u8(1);
    if (biff3) out.u8(kExcelIndirect);
    else out.u16(kExcelIndirect);
    push(start, PTG_FUNC_V);
    return true;
  }
  if (reference && argc == 2) {
    // A reference from a 0-based row and column: OFFSET($A$1, row, column), the base
    // absolute and of the reference class.
    if (stack.size() < 2) return false;
    size_t first = stack.size() - 2;
    size_t start = stack[first].start;
    static const uint8_t a1[4] = {PTG_REF, 0, 0, 0};
    out.b.insert(out.b.begin() + static_cast<std::ptrdiff_t>(start), a1, a1 + 4);
    stack.resize(first);
    out.u8(PTG_FUNC_VAR_V);
    out.u8(3);
    if (biff3) out.u8(kExcelOffset);
    else out.u16(kExcelOffset);
    push(start, PTG_FUNC_V);
    return true;
  }
  int row = findExcelFunctionRow(opcode);
  if (row < 0) return false;
  int number = excelFunctionMap[row].excel;
  if (biff3 && number > 0xFF) return false;
  if (static_cast<size_t>(argc) > stack.size()) return false;
  Rewrite r{-1, 0, 0, false};
  size_t first = stack.size() - static_cast<size_t>(argc);
  std::vector<ArgPlan> plan;
  if (argumentPlan(opcode, argc, plan)) {
    if (opcode == theFN_AT_IRR && !isOneLine(first + 1)) return false;
    if (!rateKeepsValue(opcode, first)) return false;
    applyPlan(first, argc, plan);
    argc = static_cast<int>(plan.size());
    first = stack.size() - static_cast<size_t>(argc);
  } else if (!encodeRewrite(opcode, argc, r)) {
    return false;
  }
  if (r.swap12) {
    // Exchange the bytes of arguments 1 and 2 (adjacent spans), then shift both.
    Span& a = stack[first + 1];
    Span& b = stack[first + 2];
    size_t endB = out.b.size();
    std::vector<uint8_t> bytesA(out.b.begin() + static_cast<std::ptrdiff_t>(a.start),
                                out.b.begin() + static_cast<std::ptrdiff_t>(b.start));
    std::vector<uint8_t> bytesB(out.b.begin() + static_cast<std::ptrdiff_t>(b.start),
                                out.b.begin() + static_cast<std::ptrdiff_t>(endB));
    out.b.resize(a.start);
    out.b.insert(out.b.end(), bytesB.begin(), bytesB.end());
    out.b.insert(out.b.end(), bytesA.begin(), bytesA.end());
    size_t startA = a.start;
    std::swap(a, b);
    a.start = startA;
    b.start = startA + bytesB.size();
    shiftArgument(first + 1, r.shift);
    shiftArgument(first + 2, r.shift);
  } else if (r.arg >= 0 && r.arg < argc) {
    shiftArgument(first + static_cast<size_t>(r.arg), r.shift);
  }
  // Excel's own count for the number decides the token: a fixed count must be the call's.
  int excelCount = excelFunctionMap[findExcelNumberRow(number)].count;
  size_t start = argc ? stack[first].start : out.b.size();
  stack.resize(first);
  if (excelCount == 99) {
    if (argc > 0xFF) return false;
    out.u8(PTG_FUNC_VAR_V);
    out.u8(argc);
  } else {
    if (argc != excelCount) return false;
    out.u8(PTG_FUNC_V);
  }
  if (biff3) out.u8(number);
  else out.u16(number);
  push(start, PTG_FUNC_V);
  if (r.resultShift && !keepResult) {
    shiftArgument(stack.size() - 1, r.resultShift);
    if (stack.back().last != PTG_PAREN) {
      out.u8(PTG_PAREN);
      stack.back().last = PTG_PAREN;
    }
  }
  return true;
}

bool Encoder::run(const uint8_t* code) {
  int length = codeLength(code);
  int pos = 2;
  while (pos < length) {
    if (out.b.size() >= static_cast<size_t>(kExcelWriteLimit)) return false;
    if (pos + 2 > length) return false;
    int op = readCodeU16(code + pos);
    int behind = pos + 2;
    int next = nextTokenPos(op, code, behind, length);
    if (next < 0) return false;
    size_t start = out.b.size();
    switch (op) {
      case theOP_DOUBLE: case theOP_INT32: case theOP_INT16: case theOP_SINGLE:
        out.u8(PTG_NUM);
        out.dbl(decodeNumberConstant(code, behind, op));
        push(start, PTG_NUM);
        break;
      case theOP_TEXT: {
        const char* text = reinterpret_cast<const char*>(code + behind);
        size_t len = strnlen(text, static_cast<size_t>(length - behind));
        if (len > static_cast<size_t>(theEXCEL_MAX_TEXT)) return false;
        out.u8(PTG_STR);
        out.u8(static_cast<int>(len));
        out.b.insert(out.b.end(), code + behind, code + behind + len);
        push(start, PTG_STR);
        break;
      }
      case theOP_NOP:
        break;
      case theOP_PAREN:
        if (stack.empty()) return false;
        out.u8(PTG_PAREN);
        stack.back().last = PTG_PAREN;
        break;
      case theOP_ADDRESS4: case theOP_ADDRESS1: case theOP_ADDRESS2: case theOP_ADDRESS0:
      case theOP_ADDRESS3: {
        MAddress a;
        decodeAddressByOpcode(code, behind, op, a);
        int rw, c;
        if (!corner(a, rw, c)) return false;
        out.u8(PTG_REF_V);
        out.u16(rw);
        out.u8(c);
        push(start, PTG_REF_V);
        break;
      }
      case theOP_NEGATE: case theOP_UNARY_PLUS: {
        if (stack.empty()) return false;
        if (unaryHasPlaceholder(readCodeU16(code + behind))) {
          // Our code keeps a placeholder operand in front of the real one; Excel's prefix
          // operators take one operand, so the placeholder is dropped.
          if (stack.size() < 2) return false;
          Span real = stack.back();
          stack.pop_back();
          Span ph = stack.back();
          out.b.erase(out.b.begin() + static_cast<std::ptrdiff_t>(ph.start),
                      out.b.begin() + static_cast<std::ptrdiff_t>(real.start));
          stack.back() = {ph.start, real.last};
        }
        out.u8(op == theOP_NEGATE ? PTG_UMINUS : PTG_UPLUS);
        stack.back().last = op == theOP_NEGATE ? PTG_UMINUS : PTG_UPLUS;
        break;
      }
      case theOP_LABEL: {
        const char* name = reinterpret_cast<const char*>(code + behind + 2);
        int index = 0;
        for (int i = 0; i < nameCount && !index; ++i)
          if (names && names[i] && MStrCmpCI(names[i], name) == 0) index = i + 1;
        if (!index) return false;
        out.u8(PTG_NAME);
        out.u16(index);
        for (int i = 0; i < 8; ++i) out.u8(0);
        push(start, PTG_NAME);
        break;
      }
      case theOP_ARRAY: case theOP_ADDIN: case theOP_END_NESTED:
        return false;
      default:
        if (isRangeOpcode(op)) {
          MAddress a, b;
          decodeRangeOperand(code, behind, op, a, b);
          int r1, c1, r2, c2;
          if (!corner(a, r1, c1) || !corner(b, r2, c2)) return false;
          out.u8(PTG_AREA);
          out.u16(r1);
          out.u16(r2);
          out.u8(c1);
          out.u8(c2);
          push(start, PTG_AREA);
          break;
        }
        if (int row = findExcelOperatorRow(op); row >= 0 && excelOperatorMap[row].count == 2) {
          if (stack.size() < 2) return false;
          const Span& right = stack.back();
          bool one = right.last == PTG_NUM && out.b.size() - right.start == 9 &&
                     readCodeDouble(out.b.data() + right.start + 1) == 1.0;
          int excel = excelOperatorMap[row].excel;
          stack.pop_back();
          out.u8(excel);
          Span& s = stack.back();
          s.unit = one && excel == PTG_ADD ? 1 : one && excel == 0x04 ? -1 : 0;
          s.unitLength = out.b.size() - s.start;
          s.before = s.last;
          s.last = excel;
          break;
        }
        {
          int argc = hasArgCountWord(op) ? readCodeU16(code + behind) : fixedArgCount(op);
          // (FIND(...)+1), as our reader puts Excel's 1-based FIND, is Excel's FIND itself.
          int extra = (op == theFN_FIND || op == theFN_AT_FIND) ? plusOneAfter(code, next, length) : 0;
          if (argc < 0 || !function(op, argc, extra > 0)) return false;
          next += extra;
        }
        break;
    }
    pos = next;
  }
  return true;
}

}  // namespace

uint8_t* encodeExcelFormulaCode(const uint8_t* code, const MAddress& cell, int recordType,
                                const char* const* names, int nameCount, int* outLength) {
  if (outLength) *outLength = 0;
  if (!code || !outLength || checkFormulaCode(code, codeLength(code)) != 1) return nullptr;
  Encoder e(cell, recordType == theEXCEL_BIFF3_FORMULA, names, nameCount);
  if (!e.run(code) || e.values() != 1) return nullptr;
  std::vector<uint8_t>& b = e.bytes();
  if (b.empty() || b.size() > static_cast<size_t>(kMaxExcelFormula)) return nullptr;
  auto* p = static_cast<uint8_t*>(MMalloc(static_cast<int>(b.size())));
  if (!p) return nullptr;
  std::memcpy(p, b.data(), b.size());
  *outLength = static_cast<int>(b.size());
  return p;
}
