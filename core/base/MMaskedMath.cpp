/*
 * Wraps C math calls so that a failure shows only as a fixed quiet NaN. Each wrapper passes a
 * lambda holding its arguments to one shared template, which handles the floating-point state and
 * errno around the call.
 */
#include "base/MMaskedMath.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "pm/dos.h"

namespace {

const uint64_t kNaNBits = 0x7FF8000000000000ull;

// Copies the bit pattern instead of computing a NaN, so no floating-point operation is needed.
inline double theNaN() {
  double d;
  std::memcpy(&d, &kNaNBits, sizeof d);
  return d;
}

// Runs f in the default floating-point state with errno cleared, then puts the caller's state
// back; errno set by f turns the result into the NaN.
template <typename F>
double guarded(F f) {
  VORNFPSTATE saved;
  VornFpSave(&saved);
  VornFpReset();
  errno = 0;
  // The volatile store forces the result to be produced here, before the caller's state returns.
  volatile double r = f();
  // Read before the restore, so that call cannot disturb the value being tested.
  int e = errno;
  VornFpRestore(&saved);
  return e != 0 ? theNaN() : static_cast<double>(r);
}

}  // namespace

extern "C" {

double MMaskedNaN(void) { return theNaN(); }

double my_masked_atan2(double y, double x) {
  return guarded([=] { return std::atan2(y, x); });
}
double my_masked_pow(double x, double y) {
  return guarded([=] { return std::pow(x, y); });
}
double my_masked_tanh(double x) {
  return guarded([=] { return std::tanh(x); });
}
double my_masked_tan(double x) {
  return guarded([=] { return std::tan(x); });
}
double my_masked_sqrt(double x) {
  // Negative input skips the library and leaves errno alone; -0.0 and NaN compare false and go on.
  if (x < 0) return theNaN();
  return guarded([=] { return std::sqrt(x); });
}
double my_masked_sinh(double x) {
  return guarded([=] { return std::sinh(x); });
}
double my_masked_sin(double x) {
  return guarded([=] { return std::sin(x); });
}
double my_masked_log10(double x) {
  return guarded([=] { return std::log10(x); });
}
double my_masked_log(double x) {
  return guarded([=] { return std::log(x); });
}
double my_masked_floor(double x) {
  return guarded([=] { return std::floor(x); });
}
// Overflow counts as failure too: where the library sets ERANGE, exp(1000) gives the NaN, not
// infinity.
double my_masked_exp(double x) {
  return guarded([=] { return std::exp(x); });
}
double my_masked_cosh(double x) {
  return guarded([=] { return std::cosh(x); });
}
double my_masked_ceil(double x) {
  return guarded([=] { return std::ceil(x); });
}
double my_masked_atan(double x) {
  return guarded([=] { return std::atan(x); });
}
double my_masked_asin(double x) {
  return guarded([=] { return std::asin(x); });
}
double my_masked_acos(double x) {
  return guarded([=] { return std::acos(x); });
}
double my_masked_cos(double x) {
  return guarded([=] { return std::cos(x); });
}

}  // extern "C"
