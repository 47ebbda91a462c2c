#include "formula/FinancialFunctions.h"

#include <cmath>
#include <memory>
#include <vector>

#include "base/MErrorCodes.h"
#include "base/MMaskedMath.h"
#include "formula/FormulaOpcodes.h"
#include "formula/MEvaluator.h"
#include "formula/MStack.h"
#include "formula/MathFunctions.h"

namespace {

// The most arguments any member takes.
constexpr int kMaxArgs = 6;

// Pops the count arguments (last first) as numbers into args in argument order; the first
// error code met, or 0.  Arguments beyond kMaxArgs are popped and dropped.
int popNumbers(MStack* stack, int count, double* args) {
  int error = 0;
  for (int i = count - 1; i >= 0; --i) {
    double x = 0.0;
    int e = stack->popNumber(x);
    if (e != 0 && error == 0) error = e;
    if (i < kMaxArgs) args[i] = x;
  }
  return error;
}

void pushResult(MStack* stack, int error, double v) {
  if (error != 0) stack->pushError(error);
  else stack->pushNumber(v, -1);
}

double logOf(double x) { return my_masked_log(x); }

// (1 + r) ^ n.
double growth(double r, double n) { return guardedPow(1.0 + r, n); }

// The present value of an annuity at a trial rate, with the future value and timing.
double annuityValue(double r, double n, double pmt, double fv, int t) {
  if (std::fabs(r) < 1e-15) return -(pmt * n + fv);
  double p = growth(r, n);
  return (-fv - pmt * (1.0 + r * t) * (p - 1.0) / r) / p;
}

// The classic search of RATE from the guess: steps toward the rate, then halves the step.
bool classicRateSearch(double n, double pmt, double pv, double fv, int t, double guess, double tolerance,
                       double& result) {
  double r = guess;
  double step = 0.01;
  int steps = 0;
  double v = annuityValue(r, n, pmt, fv, t);
  auto close = [&] { return std::fabs(v - pv) < tolerance; };
  if (close()) {
    result = r;
    return true;
  }
  if (v > pv) {
    do {
      r -= step;
      ++steps;
      v = annuityValue(r, n, pmt, fv, t);
      if (close()) {
        result = r;
        return true;
      }
    } while (v > pv && steps < 200);
  } else if (v < pv && step < 1000.0 && steps < 200) {
    do {
      step *= 2.0;
      ++steps;
      r += step;
      v = annuityValue(r, n, pmt, fv, t);
      if (close()) {
        result = r;
        return true;
      }
    } while (v < pv && step < 1000.0 && steps < 200);
  }
  if (step > 1000.0 || steps >= 200) return false;
  while (step > 1e-10) {
    step /= 2.0;
    if (v < pv) r += step;
    else r -= step;
    v = annuityValue(r, n, pmt, fv, t);
    if (close()) {
      result = r;
      return true;
    }
  }
  return false;
}

int signOf(double x) { return x < 0.0 ? -1 : (x > 0.0 ? 1 : 0); }

// Bisects f between a and b (f(a) and f(b) of opposite signs) until f is within the tolerance
// or the interval cannot be halved further.
template <typename F>
double bisect(F f, double a, double fa, double b, double tolerance) {
  double m = a;
  for (int i = 0; i < 1500; ++i) {
    m = 0.5 * (a + b);
    if (m == a || m == b) return m;
    double fm = f(m);
    if (!(std::fabs(fm) >= tolerance)) return m;  // close enough (or no longer a number)
    if (signOf(fm) == signOf(fa)) {
      a = m;
      fa = fm;
    } else {
      b = m;
    }
  }
  return m;
}

// Where the classic search fails: looks for a sign change of value(r) - pv outward from the
// guess in both directions (doubling steps upward, never reaching -1 downward), the one
// nearer the guess first, then bisects it.
bool bracketingRateSearch(double n, double pmt, double pv, double fv, int t, double guess, double tolerance,
                          double& result) {
  auto f = [&](double r) { return annuityValue(r, n, pmt, fv, t) - pv; };
  double g = guess > -1.0 && std::isfinite(guess) ? guess : 0.0;
  double fg = f(g);
  if (!std::isfinite(fg)) return false;
  if (std::fabs(fg) < tolerance) {
    result = g;
    return true;
  }
  double up = g, fu = fg, stepUp = 0.01;
  double down = g, fd = fg, stepDown = 0.01;
  bool upAlive = true, downAlive = true;
  for (int i = 0; i < 200 && (upAlive || downAlive); ++i) {
    if (upAlive) {
      double next = up + stepUp;
      double fn = f(next);
      if (!std::isfinite(fn) || next > 1e10) {
        upAlive = false;
      } else if (signOf(fn) != signOf(fu)) {
        result = fn == 0.0 ? next : bisect(f, up, fu, next, tolerance);
        return true;
      } else {
        up = next;
        fu = fn;
        stepUp *= 2.0;
      }
    }
    if (downAlive) {
      double next = down - stepDown;
      if (next <= -1.0) next = 0.5 * (down - 1.0);
      double fn = next > -1.0 && next < down ? f(next) : NAN;
      if (!std::isfinite(fn)) {
        downAlive = false;
      } else if (signOf(fn) != signOf(fd)) {
        result = fn == 0.0 ? next : bisect(f, down, fd, next, tolerance);
        return true;
      } else {
        down = next;
        fd = fn;
        stepDown *= 2.0;
      }
    }
  }
  return false;
}

// The annuity value of CALCRATE, which falls as the rate rises.
double plainAnnuity(double r, double n, double pmt) {
  if (std::fabs(r) < 1e-15) return pmt * n;
  return (1.0 - growth(r, -n)) * pmt / r;
}

bool calcRate(double pv, double pmt, double n, double& result) {
  double tolerance = pv * 1e-8;
  double r = 0.08;
  double step = 0.01;
  int steps = 0;
  double v = plainAnnuity(r, n, pmt);
  auto close = [&] { return std::fabs(v - pv) < tolerance; };
  if (close()) {
    result = r;
    return true;
  }
  if (v < pv) {
    do {
      r -= step;
      ++steps;
      v = plainAnnuity(r, n, pmt);
      if (close()) {
        result = r;
        return true;
      }
    } while (v < pv && steps < 200);
  } else if (v > pv) {
    do {
      step *= 2.0;
      ++steps;
      r += step;
      v = plainAnnuity(r, n, pmt);
      if (close()) {
        result = r;
        return true;
      }
    } while (v > pv && step < 1000.0 && steps < 200);
  }
  if (step > 1000.0 || steps >= 200) return false;
  while (step > 1e-10) {
    step /= 2.0;
    if (v > pv) r += step;
    else r -= step;
    v = plainAnnuity(r, n, pmt);
    if (close()) {
      result = r;
      return true;
    }
  }
  return false;
}

// The present value at the rate, with a value that overflows (near a rate of -1 the late
// flows dominate) replaced by the sign of its largest term.
double irrValue(const double* flows, int count, double rate) {
  double v = presentValue(flows, count, rate, 0);
  if (std::isfinite(v)) return v;
  double best = -INFINITY;
  int sign = 0;
  double lg = std::log1p(rate);
  for (int i = 0; i < count; ++i) {
    if (flows[i] == 0.0) continue;
    double size = std::log(std::fabs(flows[i])) - i * lg;
    if (size > best) {
      best = size;
      sign = flows[i] < 0.0 ? -1 : 1;
    }
  }
  return sign < 0 ? -INFINITY : (sign > 0 ? INFINITY : 0.0);
}

// ---- Handlers -------------------------------------------------------------------------

int timing(double t) { return t != 0.0 ? 1 : 0; }

template <int Op>
int closedForm(MEvalContext& c, int, int argCount) {
  double a[kMaxArgs] = {0, 0, 0, 0, 0, 0};
  int error = popNumbers(c.stack, argCount, a);
  double r = 0.0;
  if (error == 0) {
    switch (Op) {
      case theFN_AT_FV: {  // PAYMENT, RATE, NPER
        if (a[1] == 0.0 || a[1] <= -1.0) error = MERR_DIVIDE_BY_ZERO;
        else r = a[0] * (growth(a[1], a[2]) - 1.0) / a[1];
        break;
      }
      case theFN_FV: {  // RATE, NPER, PAYMENT, pv, type
        double rate = a[0], n = a[1], pmt = a[2], pv = a[3];
        int t = timing(a[4]);
        if (rate == 0.0) r = -(pmt * n + pv);
        else {
          double p = growth(rate, n);
          r = -pv * p - pmt * (1.0 + rate * t) * (p - 1.0) / rate;
        }
        break;
      }
      case theFN_AT_PV: {  // PAYMENT, RATE, NPER
        if (a[1] <= -1.0) error = MERR_DIVIDE_BY_ZERO;
        else r = a[0] * (1.0 - growth(a[1], -a[2])) / a[1];
        break;
      }
      case theFN_PV: {  // RATE, NPER, PAYMENT, fv, type
        double rate = a[0], n = a[1], pmt = a[2], fv = a[3];
        int t = timing(a[4]);
        if (rate == 0.0) r = -(pmt * n + fv);
        else {
          double p = growth(rate, n);
          r = (-fv - pmt * (1.0 + rate * t) * (p - 1.0) / rate) / p;
        }
        break;
      }
      case theFN_AT_PMT: {  // PRINCIPAL, RATE, NPER
        if (a[2] == 0.0 || a[1] <= -1.0) error = MERR_DIVIDE_BY_ZERO;
        else r = a[0] * a[1] / (1.0 - growth(a[1], -a[2]));
        break;
      }
      case theFN_PMT: {  // RATE, NPER, PRINCIPAL, fv, type
        double rate = a[0], n = a[1], pv = a[2], fv = a[3];
        int t = timing(a[4]);
        if (n == 0.0) r = 0.0;
        else if (rate == 0.0) r = -(pv + fv) / n;
        else {
          double p = growth(rate, n);
          r = -(pv * p + fv) * rate / ((p - 1.0) * (1.0 + rate * t));
        }
        break;
      }
      case theFN_AT_RATE: {  // PAYMENT, PV, NPER: compound growth of one amount
        double x = a[0], p = a[1], n = a[2];
        if (n == 0.0 || p == 0.0) {
          error = MERR_DIVIDE_BY_ZERO;
          break;
        }
        double s = 1.0;
        if (x / p < 0.0) {
          x = -x;
          s = -1.0;
        }
        r = s * (guardedPow(x / p, 1.0 / n) - 1.0);
        break;
      }
      case theFN_NPER: {  // RATE, PAYMENT, PV, fv, type
        double rate = a[0], pmt = a[1], pv = a[2], fv = a[3];
        int t = timing(a[4]);
        if (pmt == 0.0) error = MERR_DIVIDE_BY_ZERO;
        else if (rate == 0.0) r = -(fv + pv) / pmt;
        else {
          double k = pmt * (1.0 + rate * t) / rate;
          r = logOf((k - fv) / (k + pv)) / logOf(1.0 + rate);
        }
        break;
      }
      case theFN_AT_CTERM: {  // RATE, FV, PV
        if (a[0] <= 0.0 || a[1] < 0.0 || a[2] <= 0.0) error = MERR_DIVIDE_BY_ZERO;
        else r = logOf(a[1] / a[2]) / logOf(1.0 + a[0]);
        break;
      }
      case theFN_AT_TERM: {  // PAYMENT, RATE, FV
        if (a[1] < 0.0 || a[0] <= 0.0) error = MERR_DIVIDE_BY_ZERO;
        else r = logOf(1.0 + a[1] * a[2] / a[0]) / logOf(1.0 + a[1]);
        break;
      }
      case theFN_SLN: {  // COST, SALVAGE, LIFE
        if (a[2] == 0.0) error = MERR_DIVIDE_BY_ZERO;
        else r = (a[0] - a[1]) / a[2];
        break;
      }
      case theFN_SYD: {  // COST, SALVAGE, LIFE, NPER
        double life = a[2], nper = a[3];
        if (life < 1.0 || nper > life || a[1] < 0.0 || nper <= 0.0) error = MERR_DEPRECIATION;
        else r = (a[0] - a[1]) * (life - nper + 1.0) / (life * (life + 1.0) / 2.0);
        break;
      }
      case theFN_DDB: {  // COST, SALVAGE, LIFE, NPER, factor
        double factor = argCount >= 5 ? a[4] : 2.0;
        r = decliningBalance(a[0], a[1], a[2], a[3], factor, &error);
        break;
      }
      case theFN_CALCRATE: {  // PV, PAYMENT, NPER
        if (!calcRate(a[0], a[1], a[2], r)) error = MERR_RATE;
        break;
      }
      case theFN_RATE: {  // NPER, PAYMENT, PV, fv, type, guess
        double guess = argCount >= 6 ? a[5] : 0.08;
        int failed = 0;
        r = rateOfAnnuity(a[0], a[1], a[2], a[3], timing(a[4]), guess, &failed);
        if (failed) error = MERR_RATE;
        break;
      }
      default: break;
    }
  }
  pushResult(c.stack, error, r);
  return 1;
}

// Collects the numbers of the arrays, row by row or column by column; an element's error
// code other than 0, or 0.
int collectFlows(const MValueArray* arrays, int count, bool byColumn, std::vector<double>& flows) {
  for (int k = 0; k < count; ++k) {
    const MValueArray& a = arrays[k];
    int rows = a.getRows(), cols = a.getColumns();
    int outer = byColumn ? cols : rows, inner = byColumn ? rows : cols;
    for (int i = 0; i < outer; ++i) {
      for (int j = 0; j < inner; ++j) {
        double x = 0.0;
        int isNumber = 0;
        int e = byColumn ? a.numberAt(j, i, x, isNumber) : a.numberAt(i, j, x, isNumber);
        if (e != 0) return e;
        if (isNumber) flows.push_back(x);
      }
    }
  }
  return 0;
}

// NPV (row by row), @NPV and @IRR (column by column): the first argument, then the flows.
template <int Op>
int flowList(MEvalContext& c, int, int argCount) {
  MStack* s = c.stack;
  int n = argCount > 1 ? argCount - 1 : 0;
  std::unique_ptr<MValueArray[]> arrays(new MValueArray[n > 0 ? n : 1]);
  int error = 0;
  for (int i = n - 1; i >= 0; --i) {
    int e = s->popArray(arrays[i]);
    if (e != 0 && error == 0) error = e;
  }
  double first = 0.0;
  if (argCount >= 1) {
    int e = s->popNumber(first);
    if (e != 0 && error == 0) error = e;
  }
  std::vector<double> flows;
  if (error == 0) error = collectFlows(arrays.get(), n, Op != theFN_NPV, flows);
  double r = 0.0;
  if (error == 0) {
    if (Op == theFN_AT_IRR) {
      int failed = 0;
      r = processIrrData(flows.data(), static_cast<int>(flows.size()), first, &failed);
      if (failed) error = MERR_IRR;
    } else {
      r = presentValue(flows.data(), static_cast<int>(flows.size()), first, 1);
    }
  }
  pushResult(s, error, r);
  return 1;
}

// IRR (FLOWS, guess): the flows row by row.
int irr(MEvalContext& c, int, int argCount) {
  MStack* s = c.stack;
  int error = 0;
  double guess = 0.0;
  for (int i = argCount; i > 2; --i) {  // arguments beyond two are dropped
    MValue dropped;
    s->pop(dropped);
  }
  if (argCount >= 2) error = s->popNumber(guess);
  MValueArray& a = s->arrays[0];
  int e = s->popArray(a);
  if (e != 0 && error == 0) error = e;
  std::vector<double> flows;
  if (error == 0) error = collectFlows(&a, 1, false, flows);
  a.clear();
  double r = 0.0;
  if (error == 0) {
    int failed = 0;
    r = processIrrData(flows.data(), static_cast<int>(flows.size()), guess, &failed);
    if (failed) error = MERR_IRR;
  }
  pushResult(s, error, r);
  return 1;
}

struct Entry {
  int opcode;
  MEvalFunction handler;
};

const Entry kEntries[] = {
    {theFN_AT_FV, closedForm<theFN_AT_FV>},       {theFN_FV, closedForm<theFN_FV>},
    {theFN_AT_PV, closedForm<theFN_AT_PV>},       {theFN_PV, closedForm<theFN_PV>},
    {theFN_AT_PMT, closedForm<theFN_AT_PMT>},     {theFN_PMT, closedForm<theFN_PMT>},
    {theFN_AT_RATE, closedForm<theFN_AT_RATE>},   {theFN_RATE, closedForm<theFN_RATE>},
    {theFN_CALCRATE, closedForm<theFN_CALCRATE>}, {theFN_AT_CALCRATE, closedForm<theFN_CALCRATE>},
    {theFN_NPER, closedForm<theFN_NPER>},         {theFN_AT_CTERM, closedForm<theFN_AT_CTERM>},
    {theFN_CTERM, closedForm<theFN_AT_CTERM>},    {theFN_AT_TERM, closedForm<theFN_AT_TERM>},
    {theFN_TERM, closedForm<theFN_AT_TERM>},      {theFN_SLN, closedForm<theFN_SLN>},
    {theFN_AT_SLN, closedForm<theFN_SLN>},        {theFN_SYD, closedForm<theFN_SYD>},
    {theFN_AT_SYD, closedForm<theFN_SYD>},        {theFN_DDB, closedForm<theFN_DDB>},
    {theFN_AT_DDB, closedForm<theFN_DDB>},        {theFN_NPV, flowList<theFN_NPV>},
    {theFN_AT_NPV, flowList<theFN_AT_NPV>},       {theFN_AT_IRR, flowList<theFN_AT_IRR>},
    {theFN_IRR, irr},
};

[[maybe_unused]] const bool g_registered = registerFinancialFunctions();

}  // namespace

bool registerFinancialFunctions() {
  bool ok = true;
  for (const Entry& e : kEntries) ok = setEvalFunction(e.opcode, e.handler) && ok;
  return ok;
}

double presentValue(const double* flows, int count, double rate, int firstExponent) {
  double sum = 0.0;
  double discount = 1.0 / (1.0 + rate);
  double factor = guardedPow(discount, firstExponent);
  for (int i = 0; i < count; ++i) {
    sum += flows[i] * factor;
    factor *= discount;
  }
  return sum;
}

double processIrrData(const double* flows, int count, double, int* failed) {
  *failed = 0;
  double low = -0.995, high = 1000.0;
  double fl = irrValue(flows, count, low);
  double fh = irrValue(flows, count, high);
  if (count == 0 || fl == 0.0 || fh == 0.0) {
    // An end that is itself the rate; no flows have none.
    if (count != 0) return fl == 0.0 ? low : high;
    *failed = 1;
    return 0.0;
  }
  if (std::isnan(fl) || std::isnan(fh) || signOf(fl) == signOf(fh)) {
    *failed = 1;
    return 0.0;
  }
  for (int i = 0; i < 1500; ++i) {
    double middle = 0.5 * (low + high);
    if (middle == low || middle == high) return middle;  // as close as doubles get
    double v = irrValue(flows, count, middle);
    if (std::isnan(v)) break;
    if (std::fabs(v) <= 0.0001) return middle;
    if (signOf(v) == signOf(fl)) {
      low = middle;
      fl = v;
    } else {
      high = middle;
    }
  }
  *failed = 1;
  return 0.0;
}

double rateOfAnnuity(double nper, double pmt, double pv, double fv, int t, double guess, int* failed) {
  *failed = 0;
  if (pmt < 0.0) {
    pmt = -pmt;
    pv = -pv;
    fv = -fv;
  }
  // Relative to the larger amount: a savings plan has no present value to measure by.
  double tolerance = std::fmax(std::fabs(pv), std::fabs(fv)) * 1e-8;
  double r = 0.0;
  if (classicRateSearch(nper, pmt, pv, fv, t, guess, tolerance, r)) return r;
  if (bracketingRateSearch(nper, pmt, pv, fv, t, guess, tolerance, r)) return r;
  *failed = 1;
  return 0.0;
}

double decliningBalance(double cost, double salvage, double life, double nper, double factor, int* error) {
  *error = 0;
  if (life < 1.0 || nper > life || salvage < 0.0 || nper <= 0.0 || factor <= 0.0) {
    *error = MERR_DEPRECIATION;
    return 0.0;
  }
  double k = std::trunc(nper);
  // No whole period asked for, or nothing to depreciate: the balance never moves.
  if (k == 0.0 || cost - salvage <= 0.0) return 0.0;
  // The book value after j periods is cost * q^j; the depreciation of period j is
  // the book value before it times factor / life.  Depreciation stops in the first period
  // whose book value would reach the salvage value (that period takes what is left).
  double q = 1.0 - factor / life;
  if (q <= 0.0) return k == 1.0 ? cost - salvage : 0.0;  // all of it in the first period
  double before = cost * guardedPow(q, k - 1.0);
  if (before <= salvage) return 0.0;  // the limit was reached in an earlier period
  double after = before * q;
  if (after <= salvage) return before - salvage;
  return before * factor / life;
}
