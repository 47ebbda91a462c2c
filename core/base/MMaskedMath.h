// Math functions that never raise: each runs the C library function of the same name (after
// the last underscore) in the C library's default floating-point state and returns the quiet
// NaN (bits 0x7FF8000000000000) when the library signals a domain or range error through
// errno.  The caller's floating-point control is restored afterwards; only the calling
// thread's state is touched.
#pragma once

extern "C" {

// The NaN the guarded functions return.
double MMaskedNaN(void);

double my_masked_atan2(double y, double x);
double my_masked_pow(double x, double y);
double my_masked_tanh(double x);
double my_masked_tan(double x);
double my_masked_sqrt(double x);
double my_masked_sinh(double x);
double my_masked_sin(double x);
double my_masked_log10(double x);
double my_masked_log(double x);
double my_masked_floor(double x);
double my_masked_exp(double x);
double my_masked_cosh(double x);
double my_masked_ceil(double x);
double my_masked_atan(double x);
double my_masked_asin(double x);
double my_masked_acos(double x);
double my_masked_cos(double x);

}  // extern "C"
