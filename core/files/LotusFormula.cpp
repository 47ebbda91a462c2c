// The Lotus translation tables and the decoders and encoders between Lotus byte code and our
// formula language.
#include "files/LotusFormula.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/MMemory.h"
#include "formula/CellRefText.h"
#include "formula/ErrorTag.h"
#include "formula/FormulaCode.h"
#include "formula/FuncTables.h"
#include "formula/MFormulaModel.h"
#include "formula/NumberFormat.h"
#include "model/MCell.h"
#include "model/MLabelList.h"
#include "model/MModel.h"

namespace lotus {

namespace {

// Each table: Lotus opcode order as the files' families know it; the first row of an opcode
// gives the spelling a decoded formula prints, the first row of an own opcode the Lotus
// opcode an encoded one writes.  The closing row ends every search; the "@ADDIN(" row after
// it is kept as the tables have always ended.
const MFormulaMapEntry kWK1[] = {
    {"-", 8, -1, 9}, {"+", 9, -2, 1}, {"-", 10, -2, 2}, {"*", 11, -2, 19}, {"/", 12, -2, 23}, {"^", 13, -2, 48},
    {"=", 14, -2, 44}, {"<>", 15, -2, 45}, {"<>", 15, -2, 286}, {"<>", 15, -2, 299}, {"<=", 16, -2, 46},
    {"<=", 16, -2, 300}, {">=", 17, -2, 47}, {">=", 17, -2, 301}, {"<", 18, -2, 22}, {">", 19, -2, 21},
    {"#AND#", 20, -2, 50}, {"#AND#", 20, -2, 51}, {"#AND#", 20, -2, 49}, {"#OR#", 21, -2, 52},
    {"#OR#", 21, -2, 53}, {"#OR#", 21, -2, 54}, {"#NOT#", 22, -1, 65}, {"+", 23, -1, 11}, {"&", 24, -2, 5},
    {"!NA", 31, 0, -1}, {"!GEN", 32, 0, -1}, {"@ABS(", 33, 1, 24}, {"@ABS(", 33, 1, 108}, {"@INT(", 34, 1, 30},
    {"@INT(", 34, 1, 114}, {"@SQRT(", 35, 1, 38}, {"@SQRT(", 35, 1, 115}, {"@LOG(", 36, 1, 119},
    {"@LOG(", 36, 1, 120}, {"@LOG(", 36, 1, 121}, {"@LN(", 37, 1, 123}, {"@LN(", 37, 1, 124},
    {"@PI", 38, 0, 253}, {"@PI", 38, 0, 256}, {"@PI", 38, 0, 259}, {"@PI", 38, 0, 262}, {"@SIN(", 39, 1, 3},
    {"@SIN(", 39, 1, 91}, {"@COS(", 40, 1, 26}, {"@COS(", 40, 1, 125}, {"@TAN(", 41, 1, 69},
    {"@TAN(", 41, 1, 70}, {"@ATAN2(", 42, 2, 133}, {"@ATAN2(", 42, 2, 132}, {"@ATAN(", 43, 1, 130},
    {"@ATAN(", 43, 1, 131}, {"@ASIN(", 44, 1, 126}, {"@ASIN(", 44, 1, 127}, {"@ACOS(", 45, 1, 128},
    {"@ACOS(", 45, 1, 129}, {"@EXP(", 46, 1, 28}, {"@EXP(", 46, 1, 122}, {"@MOD(", 47, 2, 59},
    {"@MOD(", 47, 2, 116}, {"@CHOOSE(", 48, 99, 190}, {"@CHOOSE(", 48, 99, 191}, {"@ISNA(", 49, 1, 83},
    {"@ISNA(", 49, 1, 154}, {"@ISERR(", 50, 1, 84}, {"@ISERR(", 50, 1, 151}, {"@ISERR(", 50, 1, 152},
    {"@ISERR(", 50, 1, 153}, {"@FALSE", 51, 0, 255}, {"@FALSE", 51, 0, 258}, {"@FALSE", 51, 0, 261},
    {"@FALSE", 51, 0, 264}, {"@TRUE", 52, 0, 254}, {"@TRUE", 52, 0, 257}, {"@TRUE", 52, 0, 260},
    {"@TRUE", 52, 0, 263}, {"@RAND", 53, 0, 6}, {"@RAND", 53, 0, 7}, {"@RAND", 53, 0, 249},
    {"@RAND", 53, 0, 250}, {"@RAND", 53, 0, 251}, {"@RAND", 53, 0, 252}, {"@RAND", 53, 0, 293},
    {"@RAND", 53, 0, 294}, {"@DATE(", 54, 3, 220}, {"@DATE(", 54, 3, 221}, {"@NOW", 55, 0, 236},
    {"@NOW", 55, 0, 237}, {"@NOW", 55, 0, 238}, {"@NOW", 55, 0, 239}, {"@PMT(", 56, 3, 60}, {"@PV(", 57, 3, 61},
    {"@FV(", 58, 3, 41}, {"@IF(", 59, 3, 12}, {"@IF(", 59, 3, 98}, {"@IF(", 59, 3, 99}, {"@IF(", 59, 3, 290},
    {"@DAY(", 60, 1, 228}, {"@DAY(", 60, 1, 229}, {"@MONTH(", 61, 1, 226}, {"@MONTH(", 61, 1, 227},
    {"@YEAR(", 62, 1, 224}, {"@YEAR(", 62, 1, 225}, {"@ROUND(", 63, 2, 36}, {"@ROUND(", 63, 2, 113},
    {"@TIME(", 64, 3, 222}, {"@TIME(", 64, 3, 223}, {"@HOUR(", 65, 1, 230}, {"@HOUR(", 65, 1, 231},
    {"@MINUTE(", 66, 1, 232}, {"@MINUTE(", 66, 1, 233}, {"@SECOND(", 67, 1, 234}, {"@SECOND(", 67, 1, 235},
    {"@ISNUMBER(", 68, 1, 81}, {"@ISNUMBER(", 68, 1, 183}, {"@ISSTRING(", 69, 1, 80}, {"@ISSTRING(", 69, 1, 178},
    {"@ISSTRING(", 69, 1, 184}, {"@ISSTRING(", 69, 1, 218}, {"@ISSTRING(", 69, 1, 219},
    {"@ISSTRING(", 69, 1, 292}, {"@LENGTH(", 70, 1, 4}, {"@LENGTH(", 70, 1, 146}, {"@LENGTH(", 70, 1, 147},
    {"@LENGTH(", 70, 1, 148}, {"@VALUE(", 71, 1, 63}, {"@VALUE(", 71, 1, 90}, {"@VALUE(", 71, 1, 138},
    {"@VALUE(", 71, 1, 139}, {"@STRING(", 72, 2, 181}, {"@STRING(", 72, 2, 182}, {"@STRING(", 72, 2, 288},
    {"@STRING(", 72, 2, 289}, {"@STRING(", 72, 2, 325}, {"@STRING(", 72, 2, 346}, {"@MID(", 73, 3, 149},
    {"@MID(", 73, 3, 150}, {"@CHAR(", 74, 1, 160}, {"@CHAR(", 74, 1, 161}, {"@CODE(", 75, 1, 164},
    {"@CODE(", 75, 1, 165}, {"@FIND(", 76, 3, 177}, {"@FIND(", 76, 3, 176}, {"@DATEVALUE(", 77, 1, 315},
    {"@DATEVALUE(", 77, 1, 316}, {"@TIMEVALUE(", 78, 1, 317}, {"@TIMEVALUE(", 78, 1, 318},
    {"@CELLPOINTER(", 79, 1, 332}, {"@CELLPOINTER(", 79, 1, 333}, {"@SUM(", 80, 99, 39}, {"@SUM(", 80, 99, 92},
    {"@AVG(", 81, 99, 25}, {"@AVG(", 81, 99, 87}, {"@AVG(", 81, 99, 88}, {"@AVG(", 81, 99, 94},
    {"@AVG(", 81, 99, 95}, {"@AVG(", 81, 99, 96}, {"@COUNT(", 82, 99, 27}, {"@COUNT(", 82, 99, 97},
    {"@MIN(", 83, 99, 32}, {"@MIN(", 83, 99, 102}, {"@MAX(", 84, 99, 31}, {"@MAX(", 84, 99, 101},
    {"@VLOOKUP(", 85, 3, 194}, {"@VLOOKUP(", 85, 3, 195}, {"@NPV(", 86, 2, 43}, {"@NPV(", 86, 2, 135},
    {"@VAR(", 87, 99, 71}, {"@VAR(", 87, 99, 103}, {"@VAR(", 87, 99, 311}, {"@VAR(", 87, 99, 312},
    {"@STD(", 88, 99, 72}, {"@STD(", 88, 99, 73}, {"@STD(", 88, 99, 104}, {"@STD(", 88, 99, 105},
    {"@STD(", 88, 99, 106}, {"@STD(", 88, 99, 107}, {"@STD(", 88, 99, 306}, {"@STD(", 88, 99, 307},
    {"@STD(", 88, 99, 308}, {"@IRR(", 89, 2, 42}, {"@IRR(", 89, 2, 209}, {"@HLOOKUP(", 90, 3, 192},
    {"@HLOOKUP(", 90, 3, 193}, {"@DSUM(", 91, 3, 352}, {"@DSUM(", 91, 3, 353}, {"@DAVG(", 92, 3, 354},
    {"@DAVG(", 92, 3, 355}, {"@DAVG(", 92, 3, 356}, {"@DAVG(", 92, 3, 357}, {"@DAVG(", 92, 3, 358},
    {"@DAVG(", 92, 3, 359}, {"@DCOUNT(", 93, 3, 360}, {"@DCOUNT(", 93, 3, 361}, {"@DMIN(", 94, 3, 364},
    {"@DMIN(", 94, 3, 365}, {"@DMAX(", 95, 3, 362}, {"@DMAX(", 95, 3, 363}, {"@DVAR(", 96, 3, 374},
    {"@DVAR(", 96, 3, 375}, {"@DVAR(", 96, 3, 376}, {"@DVAR(", 96, 3, 377}, {"@DSTD(", 97, 3, 366},
    {"@DSTD(", 97, 3, 367}, {"@DSTD(", 97, 3, 368}, {"@DSTD(", 97, 3, 369}, {"@INDEX(", 98, 3, 157},
    {"@INDEX(", 98, 3, 158}, {"@COLS(", 99, 1, 336}, {"@COLS(", 99, 1, 337}, {"@ROWS(", 100, 1, 334},
    {"@ROWS(", 100, 1, 335}, {"@REPEAT(", 101, 2, 142}, {"@REPEAT(", 101, 2, 143}, {"@REPEAT(", 101, 2, 144},
    {"@REPEAT(", 101, 2, 145}, {"@UPPER(", 102, 1, 170}, {"@UPPER(", 102, 1, 171}, {"@LOWER(", 103, 1, 172},
    {"@LOWER(", 103, 1, 173}, {"@LEFT(", 104, 2, 166}, {"@LEFT(", 104, 2, 167}, {"@RIGHT(", 105, 2, 168},
    {"@RIGHT(", 105, 2, 169}, {"@REPLACE(", 106, 4, 207}, {"@REPLACE(", 106, 4, 208}, {"@PROPER(", 107, 1, 174},
    {"@PROPER(", 107, 1, 175}, {"@CELL(", 108, 2, 330}, {"@CELL(", 108, 2, 331}, {"@TRIM(", 109, 1, 196},
    {"@TRIM(", 109, 1, 197}, {"@CLEAN(", 110, 1, 162}, {"@CLEAN(", 110, 1, 163}, {"@S(", 111, 1, 187},
    {"@S(", 111, 1, 188}, {"@N(", 112, 1, 185}, {"@N(", 112, 1, 186}, {"@EXACT(", 113, 2, 140},
    {"@EXACT(", 113, 2, 141}, {"@@(", 115, 1, 76}, {"@@(", 115, 1, 77}, {"@@(", 115, 1, 215},
    {"@RATE(", 116, 3, 62}, {"@TERM(", 117, 3, 68}, {"@TERM(", 117, 3, 295}, {"@CTERM(", 118, 3, 67},
    {"@CTERM(", 118, 3, 217}, {"@SLN(", 119, 3, 200}, {"@SLN(", 119, 3, 201}, {"@SYD(", 120, 4, 198},
    {"@SYD(", 120, 4, 199}, {"@ADDIN(", -1, 99, -1}, {"@DDB(", 121, 4, 202}, {"@DDB(", 121, 4, 203},
    {"(", 4, 99, -1}, {nullptr, -1, -1, -1}, {"@ADDIN(", -1, 99, 0},
};

// Columns are the printed spelling, the file's opcode, the argument form and our own opcode. In
// the argument form -1 is a prefix operator, -2 an infix one, 0 a bare word, 99 a call whose
// argument count follows in one byte, and another number a fixed count. Operators start at 14
// here, so byte 14 is a negation in WK3 but "=" in WK1; a byte must be looked up in its own
// family's table.
const MFormulaMapEntry kWK3[] = {
    {"(", 4, 99, -1}, {"-", 14, -1, 9}, {"+", 15, -2, 1}, {"-", 16, -2, 2}, {"*", 17, -2, 19}, {"/", 18, -2, 23},
    {"^", 19, -2, 48}, {"=", 20, -2, 44}, {"<>", 21, -2, 286}, {"!=", 21, -2, 45}, {"\\=", 21, -2, 299},
    {"<=", 22, -2, 46}, {"\\>", 22, -2, 300}, {"=<", 22, -2, 384}, {">=", 23, -2, 47}, {"\\<", 23, -2, 301},
    {"=>", 23, -2, 383}, {"<", 24, -2, 22}, {">", 25, -2, 21}, {"#AND#", 26, -2, 50}, {"<AND>", 26, -2, 51},
    {"&&", 26, -2, 49}, {"#OR#", 27, -2, 53}, {"||", 27, -2, 52}, {"<OR>", 27, -2, 54}, {"#NOT#", 28, -1, 10},
    {"#NOT#", 28, -1, 100}, {"+", 29, -1, 11}, {"&", 30, -2, 5}, {"@ABS(", 33, 1, 108}, {"ABS(", 33, 1, 24},
    {"@INT(", 34, 1, 114}, {"INT(", 34, 1, 30}, {"@SQRT(", 35, 1, 115}, {"SQRT(", 35, 1, 38},
    {"@LOG(", 36, 1, 121}, {"LOG10(", 36, 1, 120}, {"LOG(", 36, 1, 119}, {"@LN(", 37, 1, 124},
    {"LN(", 37, 1, 123}, {"@PI", 38, 0, 256}, {"@PI()", 38, 0, 262}, {"PI", 38, 0, 253}, {"PI()", 38, 0, 259},
    {"@SIN(", 39, 1, 91}, {"SIN(", 39, 1, 3}, {"@COS(", 40, 1, 125}, {"COS(", 40, 1, 26}, {"@TAN(", 41, 1, 70},
    {"TAN(", 41, 1, 69}, {"@ATAN2(", 42, 2, 133}, {"ATAN2(", 42, 2, 132}, {"@ATAN(", 43, 1, 131},
    {"ATAN(", 43, 1, 130}, {"@ASIN(", 44, 1, 127}, {"ASIN(", 44, 1, 126}, {"@ACOS(", 45, 1, 129},
    {"ACOS(", 45, 1, 128}, {"@EXP(", 46, 1, 122}, {"EXP(", 46, 1, 28}, {"@MOD(", 47, 2, 116},
    {"MOD(", 47, 2, 59}, {"@CHOOSE(", 48, 99, 191}, {"CHOOSE(", 48, 99, 190}, {"@ISNA(", 49, 1, 154},
    {"ISNA(", 49, 1, 83}, {"@ISERR(", 50, 1, 153}, {"ISERR(", 50, 1, 151}, {"ISERROR(", 50, 1, 84},
    {"@ISERROR(", 50, 1, 152}, {"@FALSE", 51, 0, 258}, {"FALSE", 51, 0, 255}, {"@FALSE()", 51, 0, 264},
    {"FALSE()", 51, 0, 261}, {"@TRUE", 52, 0, 257}, {"TRUE()", 52, 0, 260}, {"TRUE", 52, 0, 254},
    {"@TRUE()", 52, 0, 263}, {"@RAND", 53, 0, 293}, {"RANDOM", 53, 0, 249}, {"@RANDOM", 53, 0, 250},
    {"@RANDOM()", 53, 0, 252}, {"@RAND()", 53, 0, 294}, {"RAND", 53, 0, 6}, {"RAND()", 53, 0, 7},
    {"RANDOM()", 53, 0, 251}, {"@DATE(", 54, 3, 221}, {"DATE(", 54, 3, 220}, {"@NOW", 55, 0, 237},
    {"NOW()", 55, 0, 238}, {"NOW", 55, 0, 236}, {"@NOW()", 55, 0, 239}, {"@PMT(", 56, 3, 60},
    {"PMT(", 56, 3, 137}, {"@PV(", 57, 3, 61}, {"PV(", 57, 3, 134}, {"@FV(", 58, 3, 41}, {"FV(", 58, 3, 136},
    {"@IF(", 59, 3, 98}, {"IF(", 59, 3, 12}, {"IFELSE(", 59, 3, 99}, {"@IFELSE(", 59, 3, 290},
    {"@DAY(", 60, 1, 229}, {"DAY(", 60, 1, 228}, {"@MONTH(", 61, 1, 227}, {"MONTH(", 61, 1, 226},
    {"@YEAR(", 62, 1, 225}, {"YEAR(", 62, 1, 224}, {"@ROUND(", 63, 2, 113}, {"ROUND(", 63, 2, 36},
    {"@TIME(", 64, 3, 223}, {"TIME(", 64, 3, 222}, {"@HOUR(", 65, 1, 231}, {"HOUR(", 65, 1, 230},
    {"@MINUTE(", 66, 1, 233}, {"MINUTE(", 66, 1, 232}, {"@SECOND(", 67, 1, 235}, {"SECOND(", 67, 1, 234},
    {"@ISNUMBER(", 68, 1, 183}, {"ISNUMBER(", 68, 1, 81}, {"@ISSTRING(", 69, 1, 178}, {"@ISSTRING(", 69, 1, 219},
    {"@ISTEXT(", 69, 1, 292}, {"ISSTRING(", 69, 1, 218}, {"ISSTRING(", 69, 1, 80}, {"ISTEXT(", 69, 1, 184},
    {"@LENGTH(", 70, 1, 147}, {"LENGTH(", 70, 1, 4}, {"LEN(", 70, 1, 146}, {"@LEN(", 70, 1, 148},
    {"@VALUE(", 71, 1, 138}, {"@NUMBER(", 71, 1, 139}, {"VALUE(", 71, 1, 63}, {"NUMBER(", 71, 1, 90},
    {"@STRING(", 72, 2, 181}, {"@FIXED(", 72, 2, 289}, {"FIXED(", 72, 2, 182}, {"STRING(", 72, 2, 288},
    {"TEXT(", 72, 2, 325}, {"@TEXT(", 72, 2, 346}, {"@MID(", 73, 3, 150}, {"MID(", 73, 3, 149},
    {"@CHAR(", 74, 1, 161}, {"CHAR(", 74, 1, 160}, {"@CODE(", 75, 1, 165}, {"CODE(", 75, 1, 164},
    {"@FIND(", 76, 3, 177}, {"FIND(", 76, 3, 176}, {"@DATEVALUE(", 77, 1, 316}, {"DATEVALUE(", 77, 1, 315},
    {"@TIMEVALUE(", 78, 1, 318}, {"TIMEVALUE(", 78, 1, 317}, {"@CELLPOINTER(", 79, 1, 332},
    {"CELLPOINTER(", 79, 1, 333}, {"@SUM(", 80, 99, 92}, {"SUM(", 80, 99, 39}, {"@AVG(", 81, 99, 95},
    {"@AVE(", 81, 99, 94}, {"AVE(", 81, 99, 25}, {"AVERAGE(", 81, 99, 87}, {"@AVERAGE(", 81, 99, 96},
    {"AVG(", 81, 99, 88}, {"@COUNT(", 82, 99, 97}, {"COUNT(", 82, 99, 27}, {"@MIN(", 83, 99, 102},
    {"MIN(", 83, 99, 32}, {"@MAX(", 84, 99, 101}, {"MAX(", 84, 99, 31}, {"@VLOOKUP(", 85, 3, 195},
    {"VLOOKUP(", 85, 3, 194}, {"@NPV(", 86, 2, 135}, {"NPV(", 86, 2, 43}, {"@VAR(", 87, 99, 103},
    {"VARP(", 87, 99, 71}, {"@STD(", 88, 99, 105}, {"STDEVP(", 88, 99, 72}, {"@STDEV(", 88, 99, 106},
    {"@STDDEV(", 88, 99, 107}, {"STDDEVP(", 88, 99, 73}, {"@IRR(", 89, 2, 209}, {"IRR(", 89, 2, 42},
    {"@HLOOKUP(", 90, 3, 193}, {"HLOOKUP(", 90, 3, 192}, {"@DSUM(", 91, 99, 353}, {"DSUM(", 91, 99, 352},
    {"@DAVG(", 92, 99, 359}, {"DAVG(", 92, 99, 358}, {"DAVERAGE(", 92, 99, 354}, {"@DAVERAGE(", 92, 99, 355},
    {"DAVE(", 92, 99, 356}, {"@DAVE(", 92, 99, 357}, {"@DCOUNT(", 93, 99, 361}, {"DCOUNT(", 93, 99, 360},
    {"@DMIN(", 94, 99, 365}, {"DMIN(", 94, 99, 364}, {"@DMAX(", 95, 99, 363}, {"DMAX(", 95, 99, 362},
    {"@DVAR(", 96, 99, 377}, {"DVARP(", 96, 99, 376}, {"@DSTD(", 97, 99, 369}, {"DSTDEVP(", 97, 99, 368},
    {"DSTDDEVP(", 97, 99, 382}, {"@INDEX(", 98, 99, 158}, {"INDEX(", 98, 99, 157}, {"@COLS(", 99, 1, 336},
    {"COLS(", 99, 1, 337}, {"@ROWS(", 100, 1, 334}, {"ROWS(", 100, 1, 335}, {"@REPEAT(", 101, 2, 145},
    {"@REPT(", 101, 2, 144}, {"REPT(", 101, 2, 142}, {"REPEAT(", 101, 2, 143}, {"@UPPER(", 102, 1, 171},
    {"UPPER(", 102, 1, 170}, {"@LOWER(", 103, 1, 173}, {"LOWER(", 103, 1, 172}, {"@LEFT(", 104, 2, 167},
    {"LEFT(", 104, 2, 166}, {"@RIGHT(", 105, 2, 169}, {"RIGHT(", 105, 2, 168}, {"@REPLACE(", 106, 4, 208},
    {"REPLACE(", 106, 4, 207}, {"@PROPER(", 107, 1, 175}, {"PROPER(", 107, 1, 174}, {"@CELL(", 108, 2, 330},
    {"CELL(", 108, 2, 331}, {"@TRIM(", 109, 1, 197}, {"TRIM(", 109, 1, 196}, {"@CLEAN(", 110, 1, 163},
    {"CLEAN(", 110, 1, 162}, {"@S(", 111, 1, 187}, {"S(", 111, 1, 188}, {"@N(", 112, 1, 185},
    {"N(", 112, 1, 186}, {"@EXACT(", 113, 2, 141}, {"EXACT(", 113, 2, 140}, {"@@(", 115, 1, 76},
    {"ADDRESS(", 115, 1, 77}, {"@ADDRESS(", 115, 1, 215}, {"@RATE(", 116, 3, 62}, {"RATE(", 116, 3, 296},
    {"@TERM(", 117, 3, 68}, {"TERM(", 117, 3, 295}, {"@CTERM(", 118, 3, 67}, {"CTERM(", 118, 3, 217},
    {"@SLN(", 119, 3, 201}, {"SLN(", 119, 3, 200}, {"@SYD(", 120, 4, 199}, {"SYD(", 120, 4, 198},
    {"@DDB(", 121, 4, 203}, {"DDB(", 121, 4, 202}, {"@SHEETS(", 123, 1, 338}, {"LAYERS(", 123, 1, 344},
    {"SHEETS(", 123, 1, 339}, {"@LAYERS(", 123, 1, 345}, {"@SUMPRODUCT(", 125, 99, 310},
    {"SUMPRODUCT(", 125, 99, 309}, {"@ISRANGE(", 126, 1, 326}, {"ISREF(", 126, 1, 155}, {"@ISREF(", 126, 1, 156},
    {"ISRANGE(", 126, 1, 328}, {"@COORD(", 129, 4, 340}, {"COORD(", 129, 4, 341}, {"@TODAY", 131, 0, 241},
    {"TODAY", 131, 0, 240}, {"@DVARS(", 133, 99, 375}, {"DVAR(", 133, 99, 374}, {"@DSTDEVS(", 134, 99, 367},
    {"@DSTDS(", 134, 99, 380}, {"DSTDEV(", 134, 99, 366}, {"DSTDDEV(", 134, 99, 381}, {"@VARS(", 135, 99, 312},
    {"VAR(", 135, 99, 311}, {"@STDS(", 136, 99, 307}, {"STDEV(", 136, 99, 308}, {"STD(", 136, 99, 104},
    {"STDDEV(", 136, 99, 306}, {nullptr, -1, -1, -1}, {"@ADDIN(", -1, 99, 0},
};

// Operators sit at 8 to 24 as in WK1, but later opcodes differ from both other tables: byte 123
// prints "@VARS(" here and "@SHEETS(" in WK3. The plain database functions take a fixed three
// arguments here, where WK3 stores a count byte. No encoder below uses this family, so the own
// opcodes in it serve no writing.
const MFormulaMapEntry kMulti[] = {
    {"(", 4, 99, -1}, {"-", 8, -1, 9}, {"+", 9, -2, 1}, {"-", 10, -2, 2}, {"*", 11, -2, 19}, {"/", 12, -2, 23},
    {"^", 13, -2, 48}, {"=", 14, -2, 44}, {"<>", 15, -2, 286}, {"!=", 15, -2, 45}, {"\\=", 15, -2, 299},
    {"<=", 16, -2, 46}, {"\\>", 16, -2, 300}, {"=<", 16, -2, 384}, {">=", 17, -2, 47}, {"\\<", 17, -2, 301},
    {"=>", 17, -2, 383}, {"<", 18, -2, 22}, {">", 19, -2, 21}, {"#AND#", 20, -2, 50}, {"<AND>", 20, -2, 51},
    {"&&", 20, -2, 49}, {"#OR#", 21, -2, 53}, {"||", 21, -2, 52}, {"<OR>", 21, -2, 54}, {"#NOT#", 22, -1, 10},
    {"#NOT#", 22, -1, 100}, {"+", 23, -1, 11}, {"&", 24, -2, 5}, {"@ABS(", 33, 1, 108}, {"ABS(", 33, 1, 24},
    {"@INT(", 34, 1, 114}, {"INT(", 34, 1, 30}, {"@SQRT(", 35, 1, 115}, {"SQRT(", 35, 1, 38},
    {"@LOG(", 36, 1, 121}, {"LOG10(", 36, 1, 120}, {"LOG(", 36, 1, 119}, {"@LN(", 37, 1, 124},
    {"LN(", 37, 1, 123}, {"@PI", 38, 0, 256}, {"@PI()", 38, 0, 262}, {"PI", 38, 0, 253}, {"PI()", 38, 0, 259},
    {"@SIN(", 39, 1, 91}, {"SIN(", 39, 1, 3}, {"@COS(", 40, 1, 125}, {"COS(", 40, 1, 26}, {"@TAN(", 41, 1, 70},
    {"TAN(", 41, 1, 69}, {"@ATAN2(", 42, 2, 133}, {"ATAN2(", 42, 2, 132}, {"@ATAN(", 43, 1, 131},
    {"ATAN(", 43, 1, 130}, {"@ASIN(", 44, 1, 127}, {"ASIN(", 44, 1, 126}, {"@ACOS(", 45, 1, 129},
    {"ACOS(", 45, 1, 128}, {"@EXP(", 46, 1, 122}, {"EXP(", 46, 1, 28}, {"@MOD(", 47, 2, 116},
    {"MOD(", 47, 2, 59}, {"@CHOOSE(", 48, 99, 191}, {"CHOOSE(", 48, 99, 190}, {"@ISNA(", 49, 1, 154},
    {"ISNA(", 49, 1, 83}, {"@ISERR(", 50, 1, 153}, {"ISERR(", 50, 1, 151}, {"ISERROR(", 50, 1, 84},
    {"@ISERROR(", 50, 1, 152}, {"@FALSE", 51, 0, 258}, {"FALSE", 51, 0, 255}, {"@FALSE()", 51, 0, 264},
    {"FALSE()", 51, 0, 261}, {"@TRUE", 52, 0, 257}, {"TRUE()", 52, 0, 260}, {"TRUE", 52, 0, 254},
    {"@TRUE()", 52, 0, 263}, {"@RAND", 53, 0, 293}, {"RANDOM", 53, 0, 249}, {"@RANDOM", 53, 0, 250},
    {"@RANDOM()", 53, 0, 252}, {"@RAND()", 53, 0, 294}, {"RAND", 53, 0, 6}, {"RAND()", 53, 0, 7},
    {"RANDOM()", 53, 0, 251}, {"@DATE(", 54, 3, 221}, {"DATE(", 54, 3, 220}, {"@NOW", 55, 0, 237},
    {"NOW()", 55, 0, 238}, {"NOW", 55, 0, 236}, {"@NOW()", 55, 0, 239}, {"@PMT(", 56, 3, 60},
    {"PMT(", 56, 3, 137}, {"@PV(", 57, 3, 61}, {"PV(", 57, 3, 134}, {"@FV(", 58, 3, 41}, {"FV(", 58, 3, 136},
    {"@IF(", 59, 3, 98}, {"IF(", 59, 3, 12}, {"IFELSE(", 59, 3, 99}, {"@IFELSE(", 59, 3, 290},
    {"@DAY(", 60, 1, 229}, {"DAY(", 60, 1, 228}, {"@MONTH(", 61, 1, 227}, {"MONTH(", 61, 1, 226},
    {"@YEAR(", 62, 1, 225}, {"YEAR(", 62, 1, 224}, {"@ROUND(", 63, 2, 113}, {"ROUND(", 63, 2, 36},
    {"@TIME(", 64, 3, 223}, {"TIME(", 64, 3, 222}, {"@HOUR(", 65, 1, 231}, {"HOUR(", 65, 1, 230},
    {"@MINUTE(", 66, 1, 233}, {"MINUTE(", 66, 1, 232}, {"@SECOND(", 67, 1, 235}, {"SECOND(", 67, 1, 234},
    {"@ISNUMBER(", 68, 1, 183}, {"ISNUMBER(", 68, 1, 81}, {"@ISSTRING(", 69, 1, 178}, {"@ISSTRING(", 69, 1, 219},
    {"@ISTEXT(", 69, 1, 292}, {"ISSTRING(", 69, 1, 218}, {"ISSTRING(", 69, 1, 80}, {"ISTEXT(", 69, 1, 184},
    {"@LENGTH(", 70, 1, 147}, {"LENGTH(", 70, 1, 4}, {"LEN(", 70, 1, 146}, {"@LEN(", 70, 1, 148},
    {"@VALUE(", 71, 1, 138}, {"@NUMBER(", 71, 1, 139}, {"VALUE(", 71, 1, 63}, {"NUMBER(", 71, 1, 90},
    {"@STRING(", 72, 2, 181}, {"@FIXED(", 72, 2, 289}, {"FIXED(", 72, 2, 182}, {"STRING(", 72, 2, 288},
    {"TEXT(", 72, 2, 325}, {"@TEXT(", 72, 2, 346}, {"@MID(", 73, 3, 150}, {"MID(", 73, 3, 149},
    {"@CHAR(", 74, 1, 161}, {"CHAR(", 74, 1, 160}, {"@CODE(", 75, 1, 165}, {"CODE(", 75, 1, 164},
    {"@FIND(", 76, 3, 177}, {"FIND(", 76, 3, 176}, {"@DATEVALUE(", 77, 1, 316}, {"DATEVALUE(", 77, 1, 315},
    {"@TIMEVALUE(", 78, 1, 318}, {"TIMEVALUE(", 78, 1, 317}, {"@CELLPOINTER(", 79, 1, 332},
    {"CELLPOINTER(", 79, 1, 333}, {"@SUM(", 80, 99, 92}, {"SUM(", 80, 99, 39}, {"@AVG(", 81, 99, 95},
    {"@AVE(", 81, 99, 94}, {"AVE(", 81, 99, 25}, {"AVERAGE(", 81, 99, 87}, {"@AVERAGE(", 81, 99, 96},
    {"AVG(", 81, 99, 88}, {"@COUNT(", 82, 99, 97}, {"COUNT(", 82, 99, 27}, {"@MIN(", 83, 99, 102},
    {"MIN(", 83, 99, 32}, {"@MAX(", 84, 99, 101}, {"MAX(", 84, 99, 31}, {"@VLOOKUP(", 85, 3, 195},
    {"VLOOKUP(", 85, 3, 194}, {"@NPV(", 86, 2, 135}, {"NPV(", 86, 2, 43}, {"@VAR(", 87, 99, 103},
    {"VARP(", 87, 99, 71}, {"@STD(", 88, 99, 105}, {"STDEVP(", 88, 99, 72}, {"@STDEV(", 88, 99, 106},
    {"@STDDEV(", 88, 99, 107}, {"STDDEVP(", 88, 99, 73}, {"@IRR(", 89, 2, 209}, {"IRR(", 89, 2, 42},
    {"@HLOOKUP(", 90, 3, 193}, {"HLOOKUP(", 90, 3, 192}, {"@DSUM(", 91, 3, 353}, {"DSUM(", 91, 3, 352},
    {"@DAVG(", 92, 3, 359}, {"DAVG(", 92, 3, 358}, {"DAVERAGE(", 92, 3, 354}, {"@DAVERAGE(", 92, 3, 355},
    {"DAVE(", 92, 3, 356}, {"@DAVE(", 92, 3, 357}, {"@DCOUNT(", 93, 3, 361}, {"DCOUNT(", 93, 3, 360},
    {"@DMIN(", 94, 3, 365}, {"DMIN(", 94, 3, 364}, {"@DMAX(", 95, 3, 363}, {"DMAX(", 95, 3, 362},
    {"@DVAR(", 96, 3, 377}, {"DVARP(", 96, 3, 376}, {"@DSTD(", 97, 3, 369}, {"DSTDEVP(", 97, 3, 368},
    {"DSTDDEVP(", 97, 3, 382}, {"@INDEX(", 98, 3, 158}, {"@INDEX(", 157, 4, 157}, {"@COLS(", 99, 1, 336},
    {"COLS(", 99, 1, 337}, {"@ROWS(", 100, 1, 334}, {"ROWS(", 100, 1, 335}, {"@REPEAT(", 101, 2, 145},
    {"@REPT(", 101, 2, 144}, {"REPT(", 101, 2, 142}, {"REPEAT(", 101, 2, 143}, {"@UPPER(", 102, 1, 171},
    {"UPPER(", 102, 1, 170}, {"@LOWER(", 103, 1, 173}, {"LOWER(", 103, 1, 172}, {"@LEFT(", 104, 2, 167},
    {"LEFT(", 104, 2, 166}, {"@RIGHT(", 105, 2, 169}, {"RIGHT(", 105, 2, 168}, {"@REPLACE(", 106, 4, 208},
    {"REPLACE(", 106, 4, 207}, {"@PROPER(", 107, 1, 175}, {"PROPER(", 107, 1, 174}, {"@CELL(", 108, 2, 330},
    {"CELL(", 108, 2, 331}, {"@TRIM(", 109, 1, 197}, {"TRIM(", 109, 1, 196}, {"@CLEAN(", 110, 1, 163},
    {"CLEAN(", 110, 1, 162}, {"@S(", 111, 1, 187}, {"S(", 111, 1, 188}, {"@N(", 112, 1, 185},
    {"N(", 112, 1, 186}, {"@EXACT(", 113, 2, 141}, {"EXACT(", 113, 2, 140}, {"@@(", 115, 1, 76},
    {"ADDRESS(", 115, 1, 77}, {"@ADDRESS(", 115, 1, 215}, {"@RATE(", 116, 3, 62}, {"RATE(", 116, 3, 296},
    {"@TERM(", 117, 3, 68}, {"TERM(", 117, 3, 295}, {"@CTERM(", 118, 3, 67}, {"CTERM(", 118, 3, 217},
    {"@SLN(", 119, 3, 201}, {"SLN(", 119, 3, 200}, {"@SYD(", 120, 4, 199}, {"SYD(", 120, 4, 198},
    {"@DDB(", 121, 4, 203}, {"DDB(", 121, 4, 202}, {"@SHEETS(", 154, 1, 338}, {"LAYERS(", 154, 1, 344},
    {"SHEETS(", 154, 1, 339}, {"@LAYERS(", 154, 1, 345}, {"@SUMPRODUCT(", 133, 99, 310},
    {"SUMPRODUCT(", 133, 99, 309}, {"@TODAY", 142, 0, 241}, {"TODAY", 142, 0, 240}, {"@DVARS(", 125, 3, 375},
    {"DVAR(", 125, 3, 374}, {"@DSTDEVS(", 124, 3, 367}, {"@DSTDS(", 124, 3, 380}, {"DSTDEV(", 124, 3, 366},
    {"DSTDDEV(", 124, 3, 381}, {"@VARS(", 123, 99, 312}, {"VAR(", 123, 99, 311}, {"@STDS(", 88, 99, 307},
    {"STDEV(", 88, 99, 308}, {"STD(", 88, 99, 104}, {"STDDEV(", 88, 99, 306}, {"@ISSTRING(", 162, 1, 178},
    {nullptr, -1, -1, -1}, {"@ADDIN(", -1, 99, 0},
};

// The row counts include the closing null row and the "@ADDIN(" row behind it, so they are larger
// than the number of rows a search can reach.
constexpr int kWK1Rows = static_cast<int>(sizeof kWK1 / sizeof kWK1[0]);
constexpr int kWK3Rows = static_cast<int>(sizeof kWK3 / sizeof kWK3[0]);
constexpr int kMultiRows = static_cast<int>(sizeof kMulti / sizeof kMulti[0]);
// These checks stop the build when a row is added or dropped without the number being changed too.
// Because the first matching row wins, the position of a new row matters as much as its contents:
// placed ahead of an existing row for the same opcode, it changes what decoded formulas print.
static_assert(kWK1Rows == 258, "the WK1 table has 258 rows");
static_assert(kWK3Rows == 279, "the WK3 table has 279 rows");
static_assert(kMultiRows == 274, "the multi-sheet table has 274 rows");

}  // namespace

// The row count is optional; both searches pass null and stop at the null name instead. Any family
// other than WK1 and WK3 gets the multi-sheet table.
const MFormulaMapEntry* formulaTable(Family family, int* rows) {
  switch (family) {
    case WK1: if (rows) *rows = kWK1Rows; return kWK1;
    case WK3: if (rows) *rows = kWK3Rows; return kWK3;
    default: if (rows) *rows = kMultiRows; return kMulti;
  }
}

// Scans from the top and returns the first row, which settles the spelling where several share an
// opcode: WK3 opcode 22 has "<=", "\>" and "=<", and prints "<=".
const MFormulaMapEntry* findForeignRow(Family family, int opcode) {
  for (const MFormulaMapEntry* r = formulaTable(family, nullptr); r->name != nullptr; ++r)
    if (r->foreign == opcode) return r;
  // Null means the opcode is unknown to this family. The decoder then gives up the whole formula,
  // since it cannot tell how many operand bytes to skip or how many values the opcode takes.
  return nullptr;
}

// The reverse search, used when writing: it returns a row index, for example the one holding
// opcode 22 for our 46 in WK3. Several of our opcodes may lead to one Lotus opcode, so a formula
// written and read back can come out with another spelling.
int findOwnRow(Family family, int own) {
  const MFormulaMapEntry* t = formulaTable(family, nullptr);
  for (int i = 0; t[i].name != nullptr; ++i)
    if (t[i].own == own) return i;
  // -1 says that the family has no opcode for this function, and the encoder then refuses the
  // formula.
  return -1;
}

// Reads a ten-byte little-endian extended number: eight bytes of mantissa, then a word with the
// sign in bit 15 and a 15-bit exponent. The caller must have checked that ten bytes are there. The
// conversion to double rounds the 64-bit mantissa to 53 bits, and values beyond the range of a
// double become infinite or zero.
double readExtended(const uint8_t* p) {
  uint64_t mantissa = 0;
  // Starts at the highest byte, so that the lowest one ends up in the low bits whatever the byte
  // order of the machine.
  for (int i = 7; i >= 0; --i) mantissa = (mantissa << 8) | p[i];
  int top = p[8] | (p[9] << 8);
  int exponent = top & 0x7FFF;
  // The sign is kept apart and applied at the end, so it also reaches zero and infinity. For
  // finite values the mantissa counts as a whole number with its integer bit at position 63, hence
  // the extra 63 taken off the exponent: for 1.0 the mantissa is 2^63 and the exponent 16383,
  // giving 2^63 * 2^-63 = 1.
  bool negative = (top & 0x8000) != 0;
  double v;
  if (exponent == 0x7FFF)
    v = (mantissa << 1) == 0 ? HUGE_VAL : std::nan("");
  else if (mantissa == 0)
    v = 0.0;
  else
    v = std::ldexp(static_cast<double>(mantissa), exponent - 16383 - 63);
  return negative ? -v : v;
}

// The inverse of readExtended, filling exactly ten bytes. Every finite nonzero double is stored
// normalized, with mantissa bit 63 set, and without loss because 53 bits fit into 64. Zero keeps
// mantissa and exponent at 0, with the sign bit set for a negative zero.
void writeExtended(uint8_t* p, double v) {
  std::memset(p, 0, 10);
  uint64_t mantissa = 0;
  int exponent = 0;
  bool negative = std::signbit(v);
  if (std::isnan(v)) {
    // The format has an explicit integer bit, so bit 63 is set for infinity and for NaN alike; the
    // bit below it is what tells the two apart when they are read back.
    exponent = 0x7FFF;
    mantissa = 0xC000000000000000ull;
  } else if (std::isinf(v)) {
    exponent = 0x7FFF;
    mantissa = 0x8000000000000000ull;
  } else if (v != 0.0) {
    int e = 0;
    double f = std::frexp(std::fabs(v), &e);  // f in [0.5, 1)
    // With f in [0.5, 1) the product lies in [2^63, 2^64), so it fits the integer and has its top
    // bit set. For 1.0, frexp gives 0.5 and e = 1: the mantissa becomes 2^63 and the exponent 1 -
    // 1 + 16383 = 16383.
    mantissa = static_cast<uint64_t>(std::ldexp(f, 64));
    exponent = e - 1 + 16383;
  }
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(mantissa >> (8 * i));
  int top = exponent | (negative ? 0x8000 : 0);
  p[8] = static_cast<uint8_t>(top);
  p[9] = static_cast<uint8_t>(top >> 8);
}

// Unpacks the 16-bit short form of a WK3 number. With bit 0 clear, the upper 15 bits are a signed
// integer: 0x0014 gives 10. With bit 0 set, bits 1 to 3 pick a factor and the upper 12 bits are a
// signed multiplier: 0x0025 picks factor 2, which is 0.05, times 2, giving 0.1.
double unpackSmallNumber(int word) {
  static const double kFactors[8] = {5000, 500, 0.05, 0.005, 0.0005, 0.00005, 0.0625, 0.015625};
  // The cast to a signed 16-bit value comes first so that the shifts below keep the sign: 0xFFFE
  // is -2 here and unpacks to -1, where the unsigned word would give 32767.
  int16_t w = static_cast<int16_t>(word);
  if ((w & 1) == 0) return static_cast<double>(w >> 1);
  return static_cast<double>(w >> 4) * kFactors[(w >> 1) & 7];
}

namespace {

// ---- Decoding ----

// The decoders keep formula text pieces on the stack: a piece is printed operand by operand
// exactly as a tree of them would print, so a binary operator joins its operands, a function
// wraps its arguments, and the parentheses opcode wraps the top piece.
class Decoder {
 public:
  // The decoder copies the cell address but keeps plain pointers to the model and the code, which
  // must outlive it. Position, stack and reference cursor move forward during decoding, so one
  // object serves one formula.
  Decoder(const MFormulaModel* model, const uint8_t* code, int length, const MAddress& cell, Family family)
      : model(model), code(code), length(length), cell(cell), family(family) {}

  // Returns the text in a buffer from MMalloc that passes to the caller, or null when any part of
  // the code cannot be translated. There is no partial result.
  char* run();

  // Which bits of a relative WK1 row word count, and with them the row number at which relative
  // rows wrap: 0x1FFF means 8192 rows. The other families do not read it.
  int rowMask = 0x1FFF;
  // Cursor into the multi-sheet reference entries, which lie in the same buffer as the opcodes but
  // are read separately from them. Each entry taken moves it on by six bytes, so references must
  // be decoded in the order in which the opcodes name them.
  int refOffset = 0;
  // Where to put a key by which formulas that decode alike can be recognized; null skips the
  // bookkeeping for it.
  std::string* reuseKey = nullptr;

 private:
  bool leaf(int op, bool& handled);
  // The leaf decoders share one contract. False means the formula is lost. True with handled set
  // means the opcode is done; true with handled cleared means it belongs to the table, and nothing
  // has been read or pushed for it.
  bool wk1Leaf(int op, bool& handled);
  bool wk3Leaf(int op, bool& handled);
  bool multiLeaf(int op, bool& handled);
  bool tableOp(int op);
  // Caps the depth of the stack, so that code with endless operands ends as a failed formula and
  // not in growing memory use.
  bool push(std::string s) {
    if (static_cast<int>(stack.size()) >= theLOTUS_STACK) return false;
    stack.push_back(std::move(s));
    return true;
  }
  // Must be asked before u8 or u16, which read and advance without a check of their own.
  bool need(int n) const { return pos + n <= length; }
  int u8() { return code[pos++]; }
  int u16() {
    int v = code[pos] | (code[pos + 1] << 8);
    pos += 2;
    return v;
  }
  bool number(double v);
  bool text(std::string& out);
  bool stringConstant();
  bool address(const MAddress& a, std::string& out) const;
  bool name(const char* s);
  bool wk1Address(MAddress& a);
  bool wk3Address(int flags, MAddress& a);
  bool multiEntry(MAddress& a);

  const MFormulaModel* model;
  const uint8_t* code;
  int length;
  MAddress cell;
  Family family;
  int pos = 0;
  std::vector<std::string> stack;
  // For the reuse key: the references as decoded, and where their operands lie in the code.
  mutable std::string references;
  // Each pair is a half-open byte range, start included and end excluded. Only the two address
  // readers that take their operands from the opcode stream add to it.
  std::vector<std::pair<int, int>> operands;
};

// An infinity or NaN has no spelling as a number in formula text, so such a constant fails the
// whole formula.
bool Decoder::number(double v) {
  if (!std::isfinite(v)) return false;
  char buf[64];
  formatFormulaNumber(v, buf);
  return push(buf);
}

// A NUL-ended text within the code.
bool Decoder::text(std::string& out) {
  // The search is limited to the bytes that remain, so a missing terminator is a failure and not a
  // read past the record. With nothing left it searches zero bytes and fails as well.
  const void* end = std::memchr(code + pos, 0, static_cast<size_t>(length - pos));
  if (end == nullptr) return false;
  int n = static_cast<int>(static_cast<const uint8_t*>(end) - (code + pos));
  out.assign(reinterpret_cast<const char*>(code + pos), static_cast<size_t>(n));
  // Steps over the text and its NUL, which puts the next read on the following opcode.
  pos += n + 1;
  return true;
}

// A text constant; one that would end its quotes early or carries control bytes is no text
// this language can write.
bool Decoder::stringConstant() {
  std::string s;
  if (!text(s)) return false;
  // Read as unsigned, so that characters above 127 are not taken for negative values and refused
  // as control bytes.
  for (unsigned char ch : s)
    if (ch == '"' || ch < 32) return false;
  return push("\"" + s + "\"");
}

// Prints one reference as seen from the formula's cell. It returns false when the target lies
// outside our sheet, which gives up the formula rather than bending the reference to another cell.
bool Decoder::address(const MAddress& in, std::string& out) const {
  // The address is recorded before it is merged with the cell, so relative parts enter the key as
  // offsets. Two cells that both refer to the cell above them therefore record the same bytes
  // here.
  if (reuseKey != nullptr) references.append(reinterpret_cast<const char*>(&in), sizeof in);
  MAddress a = in;
  // Turns the relative offsets into real positions, which the limits below need: an offset of -1
  // is fine in row 5 but falls off the sheet in row 0.
  a.doMerge(&cell);
  if (a.getRow() < 0 || a.getRow() > theMAXROW || a.getCol() > theMAXCOL || a.getLayer() > theMAXLAYER)
    return false;
  char buf[32];
  a.toStr(buf, cell.getLayer());
  out = buf;
  return true;
}

// A named range: only a name that reads back as that name (no operator, blank or quote in
// it, not a cell reference) goes into formula text.
bool Decoder::name(const char* s) {
  // The length limit and the character checks come before the two parsing tests, so those see
  // plain identifiers only. Letters, digits, underscore and dot are accepted, and a digit or dot
  // may not come first.
  size_t n = std::strlen(s);
  if (n == 0 || n > 64) return false;
  unsigned char first = static_cast<unsigned char>(s[0]);
  if (!(std::isalpha(first) || first == '_')) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char ch = static_cast<unsigned char>(s[i]);
    if (!(std::isalnum(ch) || ch == '_' || ch == '.')) return false;
  }
  MAddress out;
  // The answer depends on the formula's cell as well as on the spelling, which is why the cell is
  // passed along.
  if (isAddressText(model, s, cell, out)) return false;
  // A name that begins like a reference ("A1.X") would be read as one.
  MRange r;
  int used = 0;
  if (parseRangeOrAddress(model, s, cell, r, used)) {
    // A successful parse has filled the range, so it is released before the name is turned down.
    r._free();
    return false;
  }
  return push(s);
}

// Reads a column word and a row word, in that order. Bit 15 marks a word as relative; without it
// the word is a plain position, checked against our limits before it is stored. The result holds
// offsets for relative parts and positions for absolute ones, the form that address expects.
bool Decoder::wk1Address(MAddress& a) {
  if (!need(4)) return false;
  operands.emplace_back(pos, pos + 4);
  int colWord = u16();
  int rowWord = u16();
  a = MAddress(0, 0, 0);
  if (colWord & 0x8000) {
    int c = cell.getCol();
    // Lotus wraps relative columns at 256. Adding the cell's column, wrapping and subtracting it
    // again gives an offset whose target lies on the sheet: from column 5, 0xFF gives (255 + 5) %
    // 256 - 5 = -1, while from column 0 the same byte gives 255 and so reaches the last column.
    a.setCol(((colWord & 0xFF) + c) % 256 - c);
  } else {
    if (colWord > theMAXCOL) return false;
    a.setCol(colWord);
    a.setColAbs(true);
  }
  if (rowWord & 0x8000) {
    int r = cell.getRow();
    // The same wrap with the row mask. With mask 0x1FFF and the cell in row 9, the word 0xBFFF
    // leaves 0x1FFF, and (8191 + 9) & 8191 is 8, so the offset is -1.
    a.setRow((((rowWord & rowMask) + r) & rowMask) - r);
  } else {
    if (rowWord > theMAXROW) return false;
    a.setRow(rowWord);
    a.setRowAbs(true);
  }
  // The layer is the formula's own: a relative offset 0.
  a.setLayer(0);
  return true;
}

// WK3 stores real positions even for relative parts, and the flags say how to treat them: bit 0
// for the column, bit 1 for the row, bit 2 for the layer. A set bit turns the position into an
// offset by subtracting the cell's own. In a formula in row 4, a stored row 3 with bit 1 set
// becomes offset -1.
bool Decoder::wk3Address(int flags, MAddress& a) {
  if (!need(4)) return false;
  operands.emplace_back(pos, pos + 4);
  int row = u16() & 0x1FFF;
  int layer = u8();
  int col = u8();
  a = MAddress(0, 0, 0);
  if (flags & 1) a.setCol(col - cell.getCol()); else { a.setCol(col); a.setColAbs(true); }
  if (flags & 2) a.setRow(row - cell.getRow()); else { a.setRow(row); a.setRowAbs(true); }
  if (flags & 4) a.setLayer(layer - cell.getLayer()); else { a.setLayer(layer); a.setLayerAbs(true); }
  return true;
}

// Takes the next six-byte entry at the cursor: two bytes that are skipped here, then layer, column
// and a word with 13 row bits and three flags for relative row, column and layer. The cursor moves
// only when a whole entry fits into the buffer.
bool Decoder::multiEntry(MAddress& a) {
  if (refOffset < 0 || refOffset > length - 6) return false;
  const uint8_t* e = code + refOffset;
  int layer = e[2], col = e[3];
  int word = e[4] | (e[5] << 8);
  refOffset += 6;
  int row = word & 0x1FFF;
  a = MAddress(0, 0, 0);
  if (word & 0x2000) {
    // A relative row is a 13-bit signed number, so bit 12 means negative: 0x1FFF becomes 8191 -
    // 8192 = -1.
    if (row & 0x1000) row -= 0x2000;
    // An offset that would leave the sheet at the top is moved down by 512 rows. From row 3 an
    // offset of -5 points to row -2; with 512 added it becomes 507 and reaches row 510.
    if (cell.getRow() + row < 0) row += 512;
    a.setRow(row);
  } else {
    a.setRow(row);
    a.setRowAbs(true);
  }
  if (word & 0x4000) a.setCol(col); else { a.setCol(col); a.setColAbs(true); }
  if (word & 0x8000) a.setLayer(layer); else { a.setLayer(layer); a.setLayerAbs(true); }
  return true;
}

// Handles the WK1 opcodes that carry operand bytes and push a value: numbers, cells, ranges,
// integers and texts. The error constants 31 and 32 are not among them, because the WK1 table
// prints those as words.
bool Decoder::wk1Leaf(int op, bool& handled) {
  handled = true;
  switch (op) {
    case 0:
      if (!need(8)) return false;
      pos += 8;
      return number(readCodeDouble(code + pos - 8));
    case 1: {
      MAddress a;
      std::string s;
      return wk1Address(a) && address(a, s) && push(s);
    }
    case 2: {
      MAddress a, b;
      std::string s, t;
      // The order of the chain matters, as wk1Address moves the read position: both corners are
      // read before either is printed, and a failure at any point skips the push.
      return wk1Address(a) && wk1Address(b) && address(a, s) && address(b, t) && push(s + ":" + t);
    }
    case 5:
      if (!need(2)) return false;
      // The word is signed, so 0xFFFF is the constant -1.
      return number(static_cast<int16_t>(u16()));
    case 6: return stringConstant();
    default: handled = false; return true;
  }
}

bool Decoder::wk3Leaf(int op, bool& handled) {
  handled = true;
  switch (op) {
    case 0:
      if (!need(10)) return false;
      pos += 10;
      return number(readExtended(code + pos - 10));
    case 1: {
      if (!need(1)) return false;
      int flags = u8();
      MAddress a;
      std::string s;
      return wk3Address(flags, a) && address(a, s) && push(s);
    }
    case 2: {
      if (!need(1)) return false;
      int flags = u8();
      MAddress a, b;
      std::string s, t;
      // One flag byte precedes both corners: bits 0 to 2 belong to the first and bits 3 to 5 to
      // the second. With flags 0x07 the first corner is fully relative and the second fully
      // absolute.
      return wk3Address(flags & 7, a) && wk3Address((flags >> 3) & 7, b) && address(a, s) && address(b, t) &&
             push(s + ":" + t);
    }
    case 5:
      if (!need(2)) return false;
      return number(unpackSmallNumber(u16()));
    case 6: return stringConstant();
    case 7: {
      std::string s;
      return text(s) && name(s.c_str());
    }
    case 8: {
      std::string s;
      if (!text(s)) return false;
      const char* p = s.c_str();
      // A leading "$" is dropped before the name is checked, since name accepts no such character.
      // The name is then printed without it.
      if (*p == '$') ++p;
      // A name in another file ("<<file>>name") is no name of this workbook.
      if (*p == '<') return false;
      return name(p);
    }
    case 9: case 10: case 11: {
      // These opcodes carry 4, 5 or 10 operand bytes that are skipped unread. An error tag takes
      // the operand's place on the stack, so the rest of the formula survives and shows where a
      // reference was lost.
      int skip = op == 9 ? 4 : op == 10 ? 5 : 10;
      if (!need(skip)) return false;
      pos += skip;
      char tag[theSHORTERRORSIZE];
      getShortErrorString(MERR_NEED_REFERENCE, tag);
      return push(tag);
    }
    case 12: case 13: case 122: return false;
    case 31: case 32: {
      char tag[theSHORTERRORSIZE];
      // Error constants are pushed as the short tag for their error code, which stands in the text
      // as an operand like any other.
      getShortErrorString(op == 31 ? MERR_NOT_AVAILABLE : MERR_GENERAL, tag);
      return push(tag);
    }
    default: handled = false; return true;
  }
}

// References carry no operand bytes in the opcode stream here; they come from the entry list
// through multiEntry. Numbers, integers and texts still follow their opcode directly.
bool Decoder::multiLeaf(int op, bool& handled) {
  handled = true;
  switch (op) {
    case 0:
      if (!need(8)) return false;
      pos += 8;
      return number(readCodeDouble(code + pos - 8));
    case 1: {
      MAddress a;
      std::string s;
      return multiEntry(a) && address(a, s) && push(s);
    }
    case 2: {
      if (refOffset < 0 || refOffset > length - 2) return false;
      // The first word of the entry tells whether a second corner follows. It must be read before
      // multiEntry moves the cursor past it. With a zero word the range is one cell and is printed
      // with that cell at both ends, as in A1:A1, so that it remains a range.
      bool pair = (code[refOffset] | (code[refOffset + 1] << 8)) != 0;
      MAddress a, b;
      std::string s, t;
      if (!multiEntry(a) || !address(a, s)) return false;
      if (!pair) return push(s + ":" + s);
      return multiEntry(b) && address(b, t) && push(s + ":" + t);
    }
    case 5:
      if (!need(2)) return false;
      return number(static_cast<int16_t>(u16()));
    case 6: return stringConstant();
    case 31: case 32: {
      char tag[theSHORTERRORSIZE];
      getShortErrorString(op == 31 ? MERR_NOT_AVAILABLE : MERR_GENERAL, tag);
      return push(tag);
    }
    default: handled = false; return true;
  }
}

// The multi-sheet opcodes that may go on to the table. An opcode outside this set ends the
// decoding even where the table has a row for it, as with 42. Opcode 26 needs no entry because run
// takes it as an end mark.
bool multiThroughTable(int op) {
  return (op >= 8 && op <= 25) || op == 27 || op == 28 || (op >= 33 && op <= 41) || (op >= 43 && op <= 145) ||
         op == 154 || (op >= 157 && op <= 161);
}

// Applies an operator or function to the pieces on the stack. The row's argument form decides how
// many pieces it takes and how they are joined; too few pieces or an unknown opcode fail the
// formula.
bool Decoder::tableOp(int op) {
  if (family == MULTI && !multiThroughTable(op)) return false;
  // WK3 opcodes below 14 are leaves or unknown, so they must not reach the table.
  if (family == WK3 && op < 14) return false;
  const MFormulaMapEntry* row = findForeignRow(family, op);
  if (row == nullptr) return false;
  int n = row->count;
  if (n == 99) {
    if (!need(1)) return false;
    n = u8();
  }
  if (row->count == -2) {
    if (stack.size() < 2) return false;
    // The right operand was pushed last and is therefore on top. With "A1" below "B1", the opcode
    // for minus gives "A1-B1"; taken the other way round, subtraction, division and comparisons
    // would change their meaning. No parentheses are added here, since the file stores them as
    // opcodes of their own.
    std::string b = std::move(stack.back());
    stack.pop_back();
    stack.back() = stack.back() + row->name + b;
    return true;
  }
  if (row->count == -1) {
    if (stack.empty()) return false;
    stack.back() = row->name + stack.back();
    return true;
  }
  // Words such as "@PI" are printed as they stand, without a closing parenthesis, and must leave
  // before the call code below adds one.
  if (row->count == 0) return push(row->name);
  if (static_cast<int>(stack.size()) < n) return false;
  std::string s = row->name;
  // The arguments are the last n pieces in the order they were pushed. With "A1", "B1", "C1" on
  // the stack and n = 2, "@SUM(" yields "@SUM(B1,C1)" and leaves "A1" below it. For n = 0 the loop
  // does nothing and the result is "@SUM()".
  size_t first = stack.size() - static_cast<size_t>(n);
  for (size_t i = first; i < stack.size(); ++i) {
    if (i > first) s += ",";
    s += stack[i];
  }
  stack.resize(first);
  // Every function prints its closing parenthesis, also a call without arguments.
  s += ")";
  return push(std::move(s));
}

// Walks the postfix code one opcode at a time. The end opcode and parentheses are handled here;
// others go to the family's leaf decoder first and to the table when that declines. Bytes behind
// the end opcode are not looked at, which lets the multi-sheet references follow in the same
// buffer.
char* Decoder::run() {
  if (code == nullptr || length <= 0) return nullptr;
  while (pos < length) {
    int op = u8();
    if (op == 3 || (family == MULTI && op == 26)) {
      // A complete formula leaves one piece. None means there was nothing to show, and several
      // mean that operands were left unused; both are refused.
      if (stack.size() != 1) return nullptr;
      if (reuseKey != nullptr) {
        // The key starts as the code up to and including the end opcode. Operand bytes are then
        // zeroed, because WK3 stores real positions and a copied formula would differ there
        // although its relative references are the same. The decoded references appended below
        // restore what the zeroing removed.
        reuseKey->assign(reinterpret_cast<const char*>(code), static_cast<size_t>(pos));
        for (const auto& [from, to] : operands)
          for (int i = from; i < to; ++i) (*reuseKey)[static_cast<size_t>(i)] = 0;
        // The flag bytes of WK3 references stay in the code; the references follow it.
        *reuseKey += '\x01';
        *reuseKey += references;
      }
      std::string s = "=" + stack.back();
      char* out = static_cast<char*>(MMalloc(static_cast<int>(s.size()) + 1));
      if (out == nullptr) return nullptr;
      std::memcpy(out, s.c_str(), s.size() + 1);
      return out;
    }
    // Handled ahead of the table, whose "(" row would otherwise read a count byte that is not
    // there. The opcode changes the top piece in place and takes no operand.
    if (op == 4) {
      if (stack.empty()) return nullptr;
      stack.back() = "(" + stack.back() + ")";
      continue;
    }
    bool handled = false;
    bool ok = family == WK1 ? wk1Leaf(op, handled) : family == WK3 ? wk3Leaf(op, handled) : multiLeaf(op, handled);
    if (!ok) return nullptr;
    if (!handled && !tableOp(op)) return nullptr;
  }
  // No end opcode within the record.
  return nullptr;
}

}  // namespace

// The key is emptied before decoding and filled when the end opcode is reached, so code that
// cannot be translated leaves it empty.
char* decodeWK1Formula(const MFormulaModel* model, const uint8_t* code, int length, const MAddress& cell,
                       int rowMask, std::string* reuseKey) {
  Decoder d(model, code, length, cell, WK1);
  d.rowMask = rowMask;
  d.reuseKey = reuseKey;
  if (reuseKey != nullptr) reuseKey->clear();
  return d.run();
}

char* decodeWK3Formula(const MFormulaModel* model, const uint8_t* code, int length, const MAddress& cell,
                       std::string* reuseKey) {
  Decoder d(model, code, length, cell, WK3);
  d.reuseKey = reuseKey;
  if (reuseKey != nullptr) reuseKey->clear();
  return d.run();
}

// refOffset counts from the start of code, and length must cover the reference entries as well as
// the opcodes, since both are checked against it. No reuse key is offered for this family.
char* decodeLotus1001Formula(const MFormulaModel* model, const uint8_t* code, int length, int refOffset,
                             const MAddress& cell) {
  Decoder d(model, code, length, cell, MULTI);
  d.refOffset = refOffset;
  return d.run();
}

namespace {

// ---- Encoding ----

// Our functions that share a Lotus opcode with a different function: a 0-based start where
// Lotus counts from 1 (INDEX(, the plain database functions), arguments in another order
// (the WK3 PMT(, PV(, FV(, IRR(), another function (RATE(), or, in WK1, the sample statistics
// where Lotus has only the population ones.  No exact rewrite is kept for them: their
// formulas are written as values.
constexpr int kRefusedBoth[] = {157, 42, 352, 354, 356, 358, 360, 362, 364, 366, 368, 374, 376, 381, 382};
// The WK1 table does list most of these, next to the population functions with the same opcode,
// such as our 311 under "@VAR(". Without this list they would be written as that opcode and
// calculate something else when the file is opened.
constexpr int kRefusedWK1[] = {104, 306, 307, 308, 311, 312, 367, 375, 380};
// Each of these shares its opcode with an "@" spelling that is accepted: our 60 is written as
// opcode 56, while 137, which has the same opcode in the table, is refused.
constexpr int kRefusedWK3[] = {137, 134, 136, 296};

// Asked before the table is searched, so that the presence of a row cannot let one of these
// functions through.
bool refused(Family family, int own) {
  for (int o : kRefusedBoth)
    if (o == own) return true;
  if (family == WK1) {
    for (int o : kRefusedWK1)
      if (o == own) return true;
  } else {
    for (int o : kRefusedWK3)
      if (o == own) return true;
  }
  return false;
}

// Translates our postfix code into Lotus postfix code in one pass. Bytes are appended in the order
// the tokens come, and a parallel stack remembers where each value begins, which serves both to
// count the operands and to cut one out again. Only WK1 and WK3 are written.
class Encoder {
 public:
  Encoder(MModel* model, const MAddress& cell, Family family) : model(model), cell(cell), family(family) {}
  bool run(const uint8_t* code);
  // After a failed run this may hold the bytes of the tokens before the failure, so it is to be
  // used only when run returned true.
  std::vector<uint8_t> out;
  size_t depth() const { return starts.size(); }

 private:
  void u8(int v) { out.push_back(static_cast<uint8_t>(v)); }
  // Low byte first. The value is cut to 16 bits, so callers check the range beforehand.
  void u16(int v) {
    u8(v & 0xFF);
    u8((v >> 8) & 0xFF);
  }
  bool wk1Corner(const MAddress& in, int& colWord, int& rowWord, int maxCol) const;
  bool wk3Corner(const MAddress& in, int& flags, MAddress& abs) const;
  bool reference(const MAddress& a);
  bool range(const MAddress& a, const MAddress& b);
  bool namedRange(const char* name);
  bool function(int op, int argc);

  MModel* model;
  MAddress cell;
  Family family;
  // Where each value on the stack starts in out.
  std::vector<size_t> starts;
};

// Resolves the address to check it against the WK1 sheet: one layer, 8192 rows and the caller's
// column limit. Both the target and the formula itself must be on layer 0.
bool Encoder::wk1Corner(const MAddress& in, int& colWord, int& rowWord, int maxCol) const {
  MAddress a = in;
  a.doMerge(&cell);
  if (a.getLayer() != 0 || cell.getLayer() != 0 || a.getRow() < 0 || a.getRow() >= 8192 || a.getCol() >= maxCol)
    return false;
  // A relative part: bit 15 and the offset from the formula's cell in 14-bit two's
  // complement, as 1-2-3 writes it and the reader resolves it.
  colWord = a.isColAbs() ? a.getCol() : 0x8000 | ((a.getCol() - cell.getCol()) & 0x3FFF);
  // For a formula in row 9 that refers to the row above, -1 & 0x3FFF is 0x3FFF, and with bit 15
  // the word is 0xBFFF. The decoder's row mask leaves 0x1FFF of it and arrives at -1 again.
  rowWord = a.isRowAbs() ? a.getRow() : 0x8000 | ((a.getRow() - cell.getRow()) & 0x3FFF);
  return true;
}

// The counterpart of wk3Address: the positions come from the merged address, the flags from the
// address as the formula holds it. A relative part is thus stored as its real position with its
// flag set.
bool Encoder::wk3Corner(const MAddress& in, int& flags, MAddress& abs) const {
  abs = in;
  abs.doMerge(&cell);
  if (abs.getLayer() >= 256 || abs.getRow() < 0 || abs.getRow() >= 8192 || abs.getCol() >= 256) return false;
  flags = (in.isColAbs() ? 0 : 1) | (in.isRowAbs() ? 0 : 2) | (in.isLayerAbs() ? 0 : 4);
  return true;
}

// The address is checked before the first byte is appended, so a refusal leaves out unchanged. The
// caller records the start of the value, not this method.
bool Encoder::reference(const MAddress& a) {
  if (family == WK1) {
    int c, r;
    if (!wk1Corner(a, c, r, 256)) return false;
    u8(1);
    u16(c);
    u16(r);
    return true;
  }
  int flags;
  MAddress abs;
  if (!wk3Corner(a, flags, abs)) return false;
  u8(1);
  u8(flags);
  u16(abs.getRow());
  u8(abs.getLayer());
  u8(abs.getCol());
  return true;
}

bool Encoder::range(const MAddress& a, const MAddress& b) {
  if (family == WK1) {
    int c1, r1, c2, r2;
    // A range corner may not lie in column 255, although a single cell may. Both corners are
    // tested before anything is written.
    if (!wk1Corner(a, c1, r1, 255) || !wk1Corner(b, c2, r2, 255)) return false;
    u8(2);
    u16(c1);
    u16(r1);
    u16(c2);
    u16(r2);
    return true;
  }
  int f1, f2;
  MAddress x, y;
  if (!wk3Corner(a, f1, x) || !wk3Corner(b, f2, y)) return false;
  u8(2);
  // Packs both sets of flags into one byte, the second corner's three bits above the first's, just
  // as wk3Leaf takes them apart.
  u8(f1 | (f2 << 3));
  u16(x.getRow());
  u8(x.getLayer());
  u8(x.getCol());
  u16(y.getRow());
  u8(y.getLayer());
  u8(y.getCol());
  return true;
}

bool Encoder::namedRange(const char* name) {
  if (family == WK3) {
    size_t n = std::strlen(name);
    // Names of up to 29 characters can be written; an empty or longer one turns the formula into a
    // value and is not shortened, as a cut name would refer to something else.
    if (n == 0 || n >= 30) return false;
    u8(7);
    for (size_t i = 0; i < n; ++i) {
      unsigned char ch = static_cast<unsigned char>(name[i]);
      // Only ASCII letters are raised to capitals; other bytes go out as they are, independent of
      // the locale.
      u8(ch >= 'a' && ch <= 'z' ? ch - 'a' + 'A' : ch);
    }
    u8(0);
    return true;
  }
  // WK1 has no names in formulas: the name's one rectangle goes in as absolute cells.  An
  // undefined name or one of several rectangles has no such form.
  const MRange* r = model != nullptr && model->labels != nullptr ? model->labels->getRange(name) : nullptr;
  if (r == nullptr || r->getCount() != 1) return false;
  MAddress lo, hi;
  // The corners are local copies, so marking them absolute does not touch the model's label. The
  // marks are needed because the formula would otherwise store offsets from its cell.
  r->getItem(0, lo, hi);
  lo.setRowAbs(true);
  lo.setColAbs(true);
  lo.setLayerAbs(true);
  hi.setRowAbs(true);
  hi.setColAbs(true);
  hi.setLayerAbs(true);
  // A name for one cell is written as a cell reference, not as a range, so it can stand where a
  // single value is needed. It also falls under the wider column limit of reference.
  if (lo.sameCell(hi)) return reference(lo);
  return range(lo, hi);
}

// argc values on the stack become one.
bool Encoder::function(int op, int argc) {
  // Writes one operator or function behind its operands and folds their entries on the stack into
  // one. For operators the row decides how many values are taken and argc is ignored; for
  // functions argc must agree with the row.
  if (refused(family, op)) return false;
  int index = findOwnRow(family, op);
  if (index < 0) return false;
  const MFormulaMapEntry& row = formulaTable(family, nullptr)[index];
  int takes = row.count == -1 ? 1 : row.count == -2 ? 2 : row.count == 99 ? argc : row.count;
  // A fixed-count row stands only for a call with that many arguments.
  if (row.count >= 0 && row.count != 99 && argc != row.count) return false;
  // The count is stored in one byte, so 255 is the most that fits. This also catches the -1 that
  // stands for an unknown argument count.
  if (row.count >= 0 && (argc < 0 || argc > 255)) return false;
  if (static_cast<int>(starts.size()) < takes) return false;
  // The result begins where its first argument begins. For starts 0, 5 and 10 and a function of
  // three arguments, the entries are replaced by one at 0. Without arguments the value begins at
  // the end of out, which is where the opcode is about to go.
  size_t start = takes > 0 ? starts[starts.size() - static_cast<size_t>(takes)] : out.size();
  starts.resize(starts.size() - static_cast<size_t>(takes));
  u8(row.foreign);
  // The count byte is written just for the rows marked 99, because the reader expects one for
  // exactly those.
  if (row.count == 99) u8(argc);
  starts.push_back(start);
  return true;
}

// The argument count of a token without a count word: the function table's fixed count.
int fixedArgCount(int op) {
  sortFuncTables();
  // Constants take no arguments and binary operators two. The function table is asked last.
  if (findFuncByOpcode(op, cons, consCnt) != nullptr) return 0;
  if (findFuncByOpcode(op, oprs, oprsCnt) != nullptr) return 2;
  MFunc* f = findFuncByOpcode(op, vornFuncs, vornFuncsCnt);
  if (f == nullptr) return -1;
  // A function with a variable number of arguments but no count word in the token cannot be
  // counted, so the answer is -1 and the call is refused.
  if (f->minimum != f->maximum) return -1;
  return f->minimum;
}

// Reads our code token by token from behind its two leading bytes. Any token without an exact
// Lotus form ends the run with false, and the formula is then not written as code at all.
bool Encoder::run(const uint8_t* code) {
  int length = codeLength(code);
  int pos = 2;
  while (pos < length) {
    // Checked before each token, so the output may pass this limit by one token at most. The limit
    // for the finished code is applied separately in encode.
    if (out.size() >= static_cast<size_t>(theLOTUS_ENCODE_LIMIT)) return false;
    if (pos + 2 > length) return false;
    int op = readCodeU16(code + pos);
    int behind = pos + 2;
    // The end of the token is found before its operand is read. A negative answer means that the
    // token cannot be measured, and going on would read operand bytes as opcodes.
    int next = nextTokenPos(op, code, behind, length);
    if (next < 0) return false;
    size_t start = out.size();
    switch (op) {
      case theOP_DOUBLE: case theOP_INT32: case theOP_INT16: case theOP_SINGLE: {
        // All four kinds of number are widened to double and written under the one opcode 0, so
        // the file holds no trace of which kind ours was. WK1 takes the eight-byte form and WK3
        // the ten-byte one.
        double v = decodeNumberConstant(code, behind, op);
        u8(0);
        if (family == WK1) {
          uint8_t b[8];
          writeCodeDouble(b, v);
          out.insert(out.end(), b, b + 8);
        } else {
          uint8_t b[10];
          writeExtended(b, v);
          out.insert(out.end(), b, b + 10);
        }
        starts.push_back(start);
        break;
      }
      case theOP_TEXT: {
        const char* text = reinterpret_cast<const char*>(code + behind);
        size_t len = strnlen(text, static_cast<size_t>(length - behind));
        // Too long a text refuses the formula and is not cut, since a shortened constant would
        // change the result.
        if (len > static_cast<size_t>(theLOTUS_MAX_TEXT)) return false;
        u8(6);
        out.insert(out.end(), code + behind, code + behind + len);
        u8(0);
        starts.push_back(start);
        break;
      }
      // Produces no bytes and no value, so the stack stays as it is.
      case theOP_NOP: break;
      case theOP_PAREN:
        if (starts.empty()) return false;
        // Goes behind the value it encloses. The start of that value remains right, and if the
        // value is later cut out its parentheses go with it.
        u8(4);
        break;
      case theOP_ADDRESS4: case theOP_ADDRESS1: case theOP_ADDRESS2: case theOP_ADDRESS0: case theOP_ADDRESS3: {
        MAddress a;
        decodeAddressByOpcode(code, behind, op, a);
        if (!reference(a)) return false;
        starts.push_back(start);
        break;
      }
      case theOP_LABEL: {
        if (behind + 2 >= length) return false;
        const char* name = reinterpret_cast<const char*>(code + behind + 2);
        // If the search finds no NUL, it returns the whole remaining length; such a name is
        // unterminated and is refused before it is used as a string.
        if (strnlen(name, static_cast<size_t>(length - behind - 2)) >= static_cast<size_t>(length - behind - 2))
          return false;
        if (!namedRange(name)) return false;
        starts.push_back(start);
        break;
      }
      case theOP_NEGATE: case theOP_UNARY_PLUS: case theOP_NOT: {
        if (starts.empty()) return false;
        // In our code a unary operator may have an extra operand in front of its real one. Lotus
        // expects a single operand, so the bytes of the extra one must be removed from out as well
        // as from the stack.
        if (unaryHasPlaceholder(readCodeU16(code + behind))) {
          // The placeholder operand in front of the real one is ours alone.
          if (starts.size() < 2) return false;
          size_t real = starts.back();
          starts.pop_back();
          size_t placeholder = starts.back();
          // Removes the bytes from the placeholder's start up to the real operand's start. With
          // starts 20 and 25, bytes 20 to 24 go and the real operand moves down to 20, which is
          // the entry left on the stack. No other start needs correcting, because the real operand
          // was the last value.
          out.erase(out.begin() + static_cast<std::ptrdiff_t>(placeholder),
                    out.begin() + static_cast<std::ptrdiff_t>(real));
        }
        if (!function(op, 1)) return false;
        break;
      }
      // Arrays, add-in calls, nested ends and error constants have no translation here, so their
      // formulas are refused.
      case theOP_ARRAY: case theOP_ADDIN: case theOP_END_NESTED: case theOP_ERROR: return false;
      default:
        // Ranges are recognized by a test and not by case labels, and this must come before the
        // function branch, which would look up a range opcode as a function.
        if (isRangeOpcode(op)) {
          MAddress a, b;
          decodeRangeOperand(code, behind, op, a, b);
          if (!range(a, b)) return false;
          starts.push_back(start);
          break;
        }
        {
          // A token with a count word supplies its own argument count, or -1 if the word is cut
          // off; other tokens get theirs from the function table. Whether -1 is fatal is decided
          // in function, because operators do not need the number.
          int argc = hasArgCountWord(op) ? (behind + 2 <= length ? readCodeU16(code + behind) : -1) : fixedArgCount(op);
          if (!function(op, argc)) return false;
        }
        break;
    }
    pos = next;
  }
  // Exactly one value must remain, the same rule the decoder applies. Only then is the end opcode
  // added.
  if (starts.size() != 1) return false;
  u8(3);
  return true;
}

// Shared by both formats. The length is set to 0 first and filled in at the end, so every failure
// returns null together with a length of 0. A null length pointer is itself a failure.
uint8_t* encode(MModel* model, const uint8_t* code, const MAddress& cell, int* length, Family family) {
  if (length != nullptr) *length = 0;
  // The order protects the later tests: code is known to be present before its length is read, and
  // its structure is checked before the encoder walks it.
  if (code == nullptr || length == nullptr || checkFormulaCode(code, codeLength(code)) != 1) return nullptr;
  // Only row, column and layer are taken over into a fresh address, so nothing else that the given
  // address carries can affect how references are resolved.
  Encoder e(model, MAddress(cell.getRow(), cell.getCol(), cell.getLayer()), family);
  if (!e.run(code)) return nullptr;
  if (e.out.empty() || e.out.size() > static_cast<size_t>(theLOTUS_MAX_CODE)) return nullptr;
  // The bytes are copied out because the vector ends with this function. The buffer comes from
  // MMalloc and passes to the caller.
  auto* p = static_cast<uint8_t*>(MMalloc(static_cast<int>(e.out.size())));
  if (p == nullptr) return nullptr;
  std::memcpy(p, e.out.data(), e.out.size());
  *length = static_cast<int>(e.out.size());
  return p;
}

}  // namespace

uint8_t* encodeWK1Code(MModel* model, const uint8_t* code, const MAddress& cell, int* length) {
  return encode(model, code, cell, length, WK1);
}

uint8_t* encodeWK3Code(MModel* model, const uint8_t* code, const MAddress& cell, int* length) {
  return encode(model, code, cell, length, WK3);
}

// A missing cell or one without a formula gives null and length 0, the same answer as a formula
// that cannot be translated. The cell's own address serves as the base for its relative
// references.
uint8_t* encodeWK1Formula(MModel* model, const MCell* cell, int* length) {
  if (length != nullptr) *length = 0;
  if (cell == nullptr || !cell->hasFormula()) return nullptr;
  return encodeWK1Code(model, cell->getFormula(), cell->address, length);
}

// Follows the same rules as the WK1 version, but accepts targets on other layers and writes range
// names by name.
uint8_t* encodeWK3Formula(MModel* model, const MCell* cell, int* length) {
  if (length != nullptr) *length = 0;
  if (cell == nullptr || !cell->hasFormula()) return nullptr;
  return encodeWK3Code(model, cell->getFormula(), cell->address, length);
}

}  // namespace lotus
