// The financial functions of the formula language: time value of money (the "@" forms on
// positive amounts and the longer forms that follow the sign convention of cash flows),
// rates, terms, cash-flow valuation and depreciation.
//
// Arguments are popped as numbers from the last to the first; the first error code met (so
// the last argument's) is pushed instead of a result, and results go through
// MValue::setNumber (NaN or beyond +-1e305 is error 40).
//
// The iterations always end: RATE's search brackets a sign change from the guess in both
// directions when the classic search from the guess fails, the internal rate of return
// bisects between two ends whose present values differ in sign and gives up (error 16) after
// 1500 halvings, and double declining balance is computed in closed form.
//
// The handlers plug into the evaluator (formula/MEvaluator.h); they are installed when the
// core library loads.
#pragma once

// Installs the handlers of every opcode of the family (again: harmless).
bool registerFinancialFunctions();

// The sum of flows[i] / (1 + rate) ^ (firstExponent + i) for i from 0 to count - 1.
double presentValue(const double* flows, int count, double rate, int firstExponent);

// The internal rate of return of the flows (the first flow is not discounted), searched
// between -0.995 and 1000.  failed is set (and 0 returned) when there is no sign change of
// the present value between those ends or 1500 halvings do not find it.
double processIrrData(const double* flows, int count, double guess, int* failed);

// RATE's search: the rate per period at which nper payments pmt (timing t, 0 or 1) and the
// future value fv have the present value pv, from the guess.  failed is set when none is found.
double rateOfAnnuity(double nper, double pmt, double pv, double fv, int t, double guess, int* failed);

// Double declining balance: the depreciation of period nper; an error code in *error (25)
// for parameters outside the method.
double decliningBalance(double cost, double salvage, double life, double nper, double factor, int* error);
