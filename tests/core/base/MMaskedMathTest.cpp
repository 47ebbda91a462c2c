/*
 * These tests check math wrappers that answer a failed calculation with one fixed quiet NaN and
 * otherwise give the library's result. Failures are compared bit by bit, and sound arguments
 * against the standard functions. The last test changes the thread's floating-point state and
 * checks that the wrappers neither trap under it nor alter it.
 */
#include "base/MMaskedMath.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

uint64_t bitsOf(double d) {
  uint64_t b;
  // A NaN is unequal even to itself, so only its bits can be compared; memcpy reads them without
  // breaking aliasing rules.
  std::memcpy(&b, &d, sizeof b);
  return b;
}

TEST(MaskedMath, ErrorsBecomeTheQuietNaN) {
  struct Case {
    const char* name;
    double (*f)(double);
    double x;
  } errors[] = {
      {"sqrt(-1)", my_masked_sqrt, -1.0}, {"log(0)", my_masked_log, 0.0},
      {"log(-1)", my_masked_log, -1.0},   {"log10(0)", my_masked_log10, 0.0},
      {"exp(1000)", my_masked_exp, 1000}, {"asin(2)", my_masked_asin, 2.0},
      {"acos(-2)", my_masked_acos, -2.0}, {"cosh(1000)", my_masked_cosh, 1000},
      {"sinh(1000)", my_masked_sinh, 1000},
  };
  // Overflow counts as an error too: exp(1000) gives this NaN, not infinity. The sign bit must be
  // clear.
  for (const Case& c : errors) EXPECT_EQ(bitsOf(c.f(c.x)), 0x7FF8000000000000ull) << c.name;
  // 10 to the power 400 is past the largest double, about 1.8e308.
  EXPECT_EQ(bitsOf(my_masked_pow(10.0, 400.0)), 0x7FF8000000000000ull);
  // A negative base with a fractional exponent has no real result, and 1.0 / 3.0 is not exactly a
  // third.
  EXPECT_EQ(bitsOf(my_masked_pow(-8.0, 1.0 / 3.0)), 0x7FF8000000000000ull);
  EXPECT_EQ(bitsOf(MMaskedNaN()), 0x7FF8000000000000ull);
}

TEST(MaskedMath, SoundArgumentsGiveTheLibraryResult) {
  struct Case {
    const char* name;
    double (*f)(double);
    // The standard functions are overloaded, so each reference is a lambda taking double, which
    // converts to this pointer type.
    double (*ref)(double);
    double x;
  } cases[] = {
      {"sqrt", my_masked_sqrt, [](double v) { return std::sqrt(v); }, 4.0},
      {"sin", my_masked_sin, [](double v) { return std::sin(v); }, 0.5},
      {"cos", my_masked_cos, [](double v) { return std::cos(v); }, 0.5},
      {"tan", my_masked_tan, [](double v) { return std::tan(v); }, 0.5},
      {"tanh", my_masked_tanh, [](double v) { return std::tanh(v); }, 0.5},
      {"sinh", my_masked_sinh, [](double v) { return std::sinh(v); }, 0.5},
      {"cosh", my_masked_cosh, [](double v) { return std::cosh(v); }, 0.5},
      {"log", my_masked_log, [](double v) { return std::log(v); }, 2.0},
      {"log10", my_masked_log10, [](double v) { return std::log10(v); }, 1000.0},
      {"exp", my_masked_exp, [](double v) { return std::exp(v); }, 1.5},
      {"floor", my_masked_floor, [](double v) { return std::floor(v); }, -1.5},
      {"ceil", my_masked_ceil, [](double v) { return std::ceil(v); }, -1.5},
      {"atan", my_masked_atan, [](double v) { return std::atan(v); }, 1.0},
      {"asin", my_masked_asin, [](double v) { return std::asin(v); }, 0.5},
      {"acos", my_masked_acos, [](double v) { return std::acos(v); }, 0.5},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(c.f(c.x), c.ref(c.x)) << c.name;
  EXPECT_EQ(my_masked_sqrt(4.0), 2.0);
  EXPECT_DOUBLE_EQ(my_masked_atan2(1.0, -1.0), std::atan2(1.0, -1.0));
  EXPECT_EQ(my_masked_pow(2.0, 10.0), 1024.0);
}

TEST(MaskedMath, CallerFloatingPointStateIsKept) {
  // A caller that unmasked exceptions and changed rounding gets neither a trap nor a change.
  std::fesetround(FE_UPWARD);
  // From here an unprotected invalid operation, division by zero or overflow would raise SIGFPE
  // and end the test program.
  feenableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
  EXPECT_TRUE(std::isnan(my_masked_log(0.0)));
  EXPECT_TRUE(std::isnan(my_masked_acos(3.0)));
  EXPECT_TRUE(std::isnan(my_masked_exp(5000.0)));
  EXPECT_EQ(my_masked_floor(2.5), 2.0);
  // The state is read first and the defaults restored before the checks, so neither they nor later
  // tests run with traps on.
  int enabled = fegetexcept();
  int rounding = std::fegetround();
  fedisableexcept(FE_ALL_EXCEPT);
  std::fesetround(FE_TONEAREST);
  EXPECT_EQ(enabled, FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
  EXPECT_EQ(rounding, FE_UPWARD);
}

}  // namespace
