#include "formula/MathFunctions.h"

#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>

#include "base/MMaskedMath.h"
#include "base/MStrings.h"
#include "formula/FormulaOpcodes.h"
#include "formula/MEvaluator.h"
#include "formula/MStack.h"
#include "pm/dos.h"

namespace {

constexpr double kPi = 3.141592653589793;
// INT, MOD and DIV pass a result through a 32-bit integer only strictly inside this range.
constexpr double kIntLow = -2147483648.0;
constexpr double kIntHigh = 2147483648.0;
// Added before a remainder or quotient is truncated, so that 2.9999999999999 counts as 3.
constexpr double kNudge = 1e-10;

bool insideInt(double v) { return v > kIntLow && v < kIntHigh; }

// Whether the calling thread's floating-point unit is in the default state that the guarded
// library functions (base/MMaskedMath.h) set up for every call: all exceptions masked,
// round to nearest, full precision.  Sticky exception flags do not matter.
inline bool fpUnitInDefaultState() {
  uint32_t mxcsr;
  uint16_t x87;
  __asm__ __volatile__("stmxcsr %0" : "=m"(mxcsr));
  __asm__ __volatile__("fnstcw %0" : "=m"(x87));
  return (mxcsr & ~0x3Fu) == VORN_FP_DEFAULT_MXCSR && x87 == VORN_FP_DEFAULT_X87;
}

// A guarded function without the cost of saving, resetting and restoring the unit when it
// is in its default state already (as on the model thread, call after call): the library
// runs as the guard would run it, and a domain or range error it reports still gives the NaN.
template <typename F, typename G>
inline double guarded(F direct, G masked) {
  if (!fpUnitInDefaultState()) return masked();
  errno = 0;
  double r = direct();
  return errno != 0 ? MMaskedNaN() : r;
}

// e to the power x.  A result too small to represent is a range error of the library, but
// it is no number too large: like every tiny result it counts as 0.
double expOf(double x) {
  double r = guarded([=] { return std::exp(x); }, [=] { return my_masked_exp(x); });
  return std::isnan(r) && x < 0.0 ? 0.0 : r;
}

// Functions of one number.
enum Unary {
  SIN, COS, TAN, ASIN, ACOS, ATAN, SINH, EXP, LOG10, LN, SQRT, ABS, SGN, INT, FRAC, RADTODEG,
  DEGTORAD, NOT
};

double unaryResult(Unary f, double x) {
  switch (f) {
    case SIN: return guarded([=] { return std::sin(x); }, [=] { return my_masked_sin(x); });
    case COS: return guarded([=] { return std::cos(x); }, [=] { return my_masked_cos(x); });
    case TAN: return guarded([=] { return std::tan(x); }, [=] { return my_masked_tan(x); });
    case ASIN: return guarded([=] { return std::asin(x); }, [=] { return my_masked_asin(x); });
    case ACOS: return guarded([=] { return std::acos(x); }, [=] { return my_masked_acos(x); });
    case ATAN: return guarded([=] { return std::atan(x); }, [=] { return my_masked_atan(x); });
    case SINH: return guarded([=] { return std::sinh(x); }, [=] { return my_masked_sinh(x); });
    case EXP: return expOf(x);
    case LOG10: return guarded([=] { return std::log10(x); }, [=] { return my_masked_log10(x); });
    case LN: return guarded([=] { return std::log(x); }, [=] { return my_masked_log(x); });
    case SQRT: return my_masked_sqrt(x);
    case ABS: return std::fabs(x);
    case SGN: return x < 0.0 ? -1.0 : (x > 0.0 ? 1.0 : 0.0);
    case INT: {
      double i = std::trunc(x);
      // Through an integer, so that -0 comes out as 0.
      return insideInt(i) ? static_cast<double>(static_cast<int32_t>(i)) : i;
    }
    case FRAC: return x - std::trunc(x);
    case RADTODEG: return x / kPi * 180.0;
    case DEGTORAD: return x / 180.0 * kPi;
    case NOT: return x == 0.0 ? 1.0 : 0.0;
  }
  return 0.0;
}

template <Unary F>
int unary(MEvalContext& c, int, int) {
  double x = 0.0;
  int error = c.stack->popNumber(x);
  if (error != 0) c.stack->pushError(error);
  else c.stack->pushNumber(unaryResult(F, x), -1);
  return 1;
}

// A whole magnitude with a sign, as an integer when it fits one (so no -0 comes out).
double wholeWithSign(double sign, double magnitude) {
  if (magnitude >= kIntHigh) return sign * magnitude;
  int32_t whole = static_cast<int32_t>(magnitude);
  return static_cast<double>(sign < 0.0 ? -whole : whole);
}

// MOD and DIV work on the magnitudes; the result carries the product of the signs.
double remainderOf(double x, double y) {
  double sign = (x < 0.0 ? -1.0 : 1.0) * (y < 0.0 ? -1.0 : 1.0);
  x = std::fabs(x);
  y = std::fabs(y);
  double q = x / y;
  double r = (q - std::trunc(q)) * y;
  if (insideInt(r)) return wholeWithSign(sign, std::trunc(r + kNudge));
  return sign * r;
}

double quotientOf(double x, double y) {
  double sign = (x < 0.0 ? -1.0 : 1.0) * (y < 0.0 ? -1.0 : 1.0);
  double q = std::fabs(x) / std::fabs(y);
  // The nudge goes on the quotient before it is truncated: 0.3 / 0.1 is 2.9999999999999996
  // in binary and counts as 3, as MOD(0.3, 0.1) counts as 0.
  if (insideInt(q)) return wholeWithSign(sign, std::trunc(q + kNudge));
  return sign * std::trunc(q);
}

// ROUND: MRound to the precision truncated toward zero.  Precisions far beyond what a
// double holds are settled here, so that no power of ten overflows or underflows on the way.
double roundTo(double x, double precision) {
  double p = std::trunc(precision);
  if (p > 308.0) return x;
  if (p < -307.0) return 0.0;  // every number below 1e305 rounds to 0 there
  int places = static_cast<int>(p);
  double scale = my_masked_pow(10.0, places);
  // Already whole at that precision (and past it the scaled value could overflow).
  if (std::fabs(x) * scale >= 4503599627370496.0) return x;
  return MRound(x, places);
}

enum Binary { ATAN2, MOD, DIV, ROOT, ROUND };

template <Binary F>
int binary(MEvalContext& c, int, int) {
  double second = 0.0, first = 0.0;
  int e2 = c.stack->popNumber(second);
  int e1 = c.stack->popNumber(first);
  int error = e2 != 0 ? e2 : e1;
  double r = 0.0;
  if (error == 0) {
    switch (F) {
      case ATAN2:
        // The angle of the point (first, second); the origin has none.
        r = first == 0.0 && second == 0.0 ? MMaskedNaN() : my_masked_atan2(second, first);
        break;
      case MOD:
        if (second == 0.0) error = MERR_DIVIDE_BY_ZERO;
        else r = remainderOf(first, second);
        break;
      case DIV:
        if (second == 0.0) error = MERR_DIVIDE_BY_ZERO;
        else r = quotientOf(first, second);
        break;
      case ROOT:
        if (first <= 0.0) error = MERR_DIVIDE_BY_ZERO;
        else r = expOf(guarded([=] { return std::log(first); }, [=] { return my_masked_log(first); }) / second);
        break;
      case ROUND: r = roundTo(first, second); break;
    }
  }
  if (error != 0) c.stack->pushError(error);
  else c.stack->pushNumber(r, -1);
  return 1;
}

std::atomic<uint32_t> g_randomState{1};

int rand(MEvalContext& c, int, int) {
  c.stack->pushNumber(nextRandomNumber(), -1);
  return 1;
}

int pi(MEvalContext& c, int, int) {
  c.stack->pushNumber(kPi, -1);
  return 1;
}

struct Entry {
  int opcode;
  MEvalFunction handler;
};

const Entry kEntries[] = {
    {theFN_SIN, unary<SIN>},              {theFN_AT_SIN, unary<SIN>},           {theFN_COS, unary<COS>},
    {theFN_AT_COS, unary<COS>},           {theFN_TAN, unary<TAN>},              {theFN_AT_TAN, unary<TAN>},
    {theFN_ASIN, unary<ASIN>},            {theFN_AT_ASIN, unary<ASIN>},         {theFN_ACOS, unary<ACOS>},
    {theFN_AT_ACOS, unary<ACOS>},         {theFN_ATAN, unary<ATAN>},            {theFN_AT_ATAN, unary<ATAN>},
    {theFN_SINH, unary<SINH>},            {theFN_AT_SINH, unary<SINH>},         {theFN_EXP, unary<EXP>},
    {theFN_AT_EXP, unary<EXP>},           {theFN_LOG, unary<LOG10>},            {theFN_LOG10, unary<LOG10>},
    {theFN_AT_LOG, unary<LOG10>},         {theFN_LN, unary<LN>},                {theFN_AT_LN, unary<LN>},
    {theFN_SQRT, unary<SQRT>},            {theFN_AT_SQRT, unary<SQRT>},         {theFN_ABS, unary<ABS>},
    {theFN_AT_ABS, unary<ABS>},           {theFN_SGN, unary<SGN>},              {theFN_SIGN, unary<SGN>},
    {theFN_AT_SGN, unary<SGN>},           {theFN_AT_SIGN, unary<SGN>},          {theFN_INT, unary<INT>},
    {theFN_AT_INT, unary<INT>},           {theFN_FRAC, unary<FRAC>},            {theFN_AT_FRAC, unary<FRAC>},
    {theFN_RADTODEG, unary<RADTODEG>},    {theFN_AT_RADTODEG, unary<RADTODEG>}, {theFN_DEGREES, unary<RADTODEG>},
    {theFN_AT_DEGREES, unary<RADTODEG>},  {theFN_DEGTORAD, unary<DEGTORAD>},    {theFN_AT_DEGTORAD, unary<DEGTORAD>},
    {theFN_RADIANS, unary<DEGTORAD>},     {theFN_AT_RADIANS, unary<DEGTORAD>},  {theFN_NOT, unary<NOT>},
    {theFN_AT_NOT, unary<NOT>},           {theFN_ATAN2, binary<ATAN2>},         {theFN_AT_ATAN2, binary<ATAN2>},
    {theFN_MOD, binary<MOD>},             {theFN_AT_MOD, binary<MOD>},          {theFN_DIV, binary<DIV>},
    {theFN_AT_DIV, binary<DIV>},          {theFN_ROOT, binary<ROOT>},           {theFN_AT_ROOT, binary<ROOT>},
    {theFN_ROUND, binary<ROUND>},         {theFN_AT_ROUND, binary<ROUND>},      {theFN_RAND, rand},
    {theFN_RAND_CALL, rand},              {theFN_RANDOM, rand},                 {theFN_AT_RANDOM, rand},
    {theFN_RANDOM_CALL, rand},            {theFN_AT_RANDOM_CALL, rand},         {theFN_AT_RAND, rand},
    {theFN_AT_RAND_CALL, rand},           {theFN_PI, pi},                       {theFN_AT_PI, pi},
    {theFN_PI_CALL, pi},                  {theFN_AT_PI_CALL, pi},
};

// The family is in place as soon as the library is loaded.
[[maybe_unused]] const bool g_registered = registerMathFunctions();

}  // namespace

bool registerMathFunctions() {
  bool ok = true;
  for (const Entry& e : kEntries) ok = setEvalFunction(e.opcode, e.handler) && ok;
  return ok;
}

double guardedPow(double x, double y) {
  double r = guarded([=] { return std::pow(x, y); }, [=] { return my_masked_pow(x, y); });
  if (!std::isnan(r) || x == 0.0 || (x < 0.0 && y != std::trunc(y))) return r;
  // Not a domain error: an overflow, or a result too small to represent, which counts as 0
  // like every tiny result.
  return std::log(std::fabs(x)) * y < 0.0 ? 0.0 : r;
}

double nextRandomNumber() {
  // The classic portable generator of the C library's own description: a 32-bit linear
  // congruence of which bits 16-30 are handed out.
  uint32_t state = g_randomState.load(std::memory_order_relaxed);
  uint32_t next;
  do {
    next = state * 1103515245u + 12345u;
  } while (!g_randomState.compare_exchange_weak(state, next, std::memory_order_relaxed));
  return static_cast<double>((next >> 16) & 0x7FFF) / 32768.0;
}
