// The numeric functions of the formula language: trigonometry, logarithms, rounding to an
// integer, sign, degrees and radians, NOT; ATAN2, MOD, DIV, ROOT, ROUND; the random number
// and PI.
//
// Each pops its arguments as numbers (texts read as numbers, references by their cells'
// values), pushes an error code it meets instead of a result, and pushes its result through
// MValue::setNumber (places -1), so a NaN or a value beyond +-1e305 becomes error 40 and a
// magnitude below 1e-305 becomes 0.  Two-argument functions pop the second argument first
// and report its error first.  Angles are in radians.
//
// The functions plug into the evaluator (formula/MEvaluator.h, setEvalFunction); they are
// installed when the core library loads, before any evaluation can run.
#pragma once

// Installs the handlers of every opcode of the family (again: harmless).  False when the
// evaluator refused one, which would be a fault of the tables.
bool registerMathFunctions();

// The next pseudo-random number of the process, r / 32768 with r from 0 to 32767.  The
// generator is never seeded, so every run of the program produces the same sequence; calls
// from several threads each take their own step of it.
double nextRandomNumber();

// x to the power y through my_masked_pow (base/MMaskedMath.h), cheaper when the calling
// thread's floating-point unit is in its default state already.  NaN for a domain error or
// an overflow; a result too small to represent is 0 (the library reports it as a range
// error, yet it is no number too large).
double guardedPow(double x, double y);
