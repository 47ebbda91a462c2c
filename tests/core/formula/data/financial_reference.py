#!/usr/bin/env python3
"""Reference values of financial and matrix functions, computed independently of the engine.

Closed forms are evaluated with exact fractions where the exponent is a whole number and with
50-digit decimals otherwise; rates (RATE, IRR) by bisection in 60-digit decimals to the exact
root.  Each line: a formula, a tab, the expected number, a tab, the allowed absolute error.
For a rate the allowed error is the engine's stopping tolerance turned into a rate error
(tolerance in value divided by the slope of the value at the root), plus 1e-12.

Matrix lines start with "M": the formula, a tab, rows, columns and the elements row by row,
computed with exact fractions.
"""
from decimal import Decimal, getcontext
from fractions import Fraction
import random

getcontext().prec = 60
D = Decimal


def dpow(base, n):
    base = D(base)
    if n == int(n):
        return base ** int(n)
    return (base.ln() * D(n)).exp()


def fv(rate, n, pmt, pv=0, t=0):
    rate, pmt, pv = D(rate), D(pmt), D(pv)
    if rate == 0:
        return -(pmt * n + pv)
    p = dpow(1 + rate, n)
    return -pv * p - pmt * (1 + rate * t) * (p - 1) / rate


def pv(rate, n, pmt, fv_=0, t=0):
    rate, pmt, fv_ = D(rate), D(pmt), D(fv_)
    if rate == 0:
        return -(pmt * n + fv_)
    p = dpow(1 + rate, n)
    return (-fv_ - pmt * (1 + rate * t) * (p - 1) / rate) / p


def pmt(rate, n, principal, fv_=0, t=0):
    rate, principal, fv_ = D(rate), D(principal), D(fv_)
    if rate == 0:
        return -(principal + fv_) / n
    p = dpow(1 + rate, n)
    return -(principal * p + fv_) * rate / ((p - 1) * (1 + rate * t))


def nper(rate, payment, pv_, fv_=0, t=0):
    rate, payment, pv_, fv_ = D(rate), D(payment), D(pv_), D(fv_)
    if rate == 0:
        return -(fv_ + pv_) / payment
    c = payment * (1 + rate * t) / rate
    return ((c - fv_) / (c + pv_)).ln() / (1 + rate).ln()


def npv(rate, flows):
    rate = D(rate)
    return sum(D(f) / dpow(1 + rate, i + 1) for i, f in enumerate(flows))


def bisect_root(f, lo, hi):
    flo = f(lo)
    assert (flo < 0) != (f(hi) < 0), "no sign change in the bracket"
    for _ in range(400):
        mid = (lo + hi) / 2
        fm = f(mid)
        if fm == 0:
            return mid
        if (fm < 0) == (flo < 0):
            lo, flo = mid, fm
        else:
            hi = mid
    return (lo + hi) / 2


def slope(f, x):
    h = D("1e-25")
    return abs((f(x + h) - f(x - h)) / (2 * h))


def rate_case(n, payment, pv_, fv_=0, t=0, lo=D("-0.99"), hi=D(10)):
    # RATE's own convention: negating a negative payment with the amounts leaves the root.
    def value(r):
        if r == 0:
            return -(D(payment) * n + D(fv_)) - D(pv_)
        p = dpow(1 + r, n)
        return (-D(fv_) - D(payment) * (1 + r * t) * (p - 1) / r) / p - D(pv_)
    root = bisect_root(value, D(lo), D(hi))
    tol = max(abs(D(pv_)), abs(D(fv_))) * D("1e-8")
    return root, tol / slope(value, root) + D("1e-12")


def irr_case(flows, lo=D("-0.99"), hi=D(100)):
    def value(r):
        return sum(D(f) / dpow(1 + r, i) for i, f in enumerate(flows))
    root = bisect_root(value, D(lo), D(hi))
    return root, D("0.0001") / slope(value, root) + D("1e-12")


def ddb_loop(cost, salvage, life, period, factor=2):
    # The period-by-period method, as a check on the engine's closed form.
    cost, salvage, life, factor = Fraction(cost), Fraction(salvage), Fraction(life), Fraction(factor)
    k = int(period)
    total = Fraction(0)
    d = Fraction(0)
    while k != 0 and total < cost - salvage:
        d = (cost - total) * factor / life
        k -= 1
        total += d
    if total < cost - salvage:
        return d
    if k != 0:
        return Fraction(0)
    return (cost - salvage) - (total - d)


def out(formula, value, tol=None):
    value = D(value) if not isinstance(value, Fraction) else D(value.numerator) / D(value.denominator)
    if tol is None:
        tol = abs(value) * D("1e-9") + D("1e-12")
    print(f"{formula}\t{value:.20E}\t{D(tol):.6E}")


random.seed(29)

for args in [(0.1, 2, -100), (0.05, 10, -200, 1000), (0.05, 10, -200, 1000, 1), (0, 12, -100, -50),
             (0.0125, 360, -800, 0, 0), (-0.02, 8, 50, 10), (0.07, 2.5, -100)]:
    out("=FV(%s)" % ",".join(map(str, args)), fv(*args))
for args in [(0.1, 2, -100), (0.08, 20, 500, 1000, 1), (0, 5, 100, 10), (0.004, 240, -1200), (0.03, 7.5, 10)]:
    out("=PV(%s)" % ",".join(map(str, args)), pv(*args))
for args in [(0, 12, 1200), (0.01, 12, 1000), (0.005, 360, 200000, 0, 1), (0.08, 10, -5000, 20000),
             (0.02, 6.5, 100)]:
    out("=PMT(%s)" % ",".join(map(str, args)), pmt(*args))
for args in [(0, -100, 1000), (0.01, -100, 1000), (0.05, -200, 0, 5000, 1), (0.02, 150, -2000)]:
    out("=NPER(%s)" % ",".join(map(str, args)), nper(*args))
for payment, rate, n in [(100, 0.1, 2), (250, 0.035, 12), (10, 0.2, 3.5)]:
    out("=@FV(%s,%s,%s)" % (payment, rate, n), D(payment) * (dpow(1 + D(rate), n) - 1) / D(rate))
    out("=@PV(%s,%s,%s)" % (payment, rate, n), D(payment) * (1 - dpow(1 + D(rate), -n)) / D(rate))
    out("=@PMT(%s,%s,%s)" % (payment, rate, n), D(payment) * D(rate) / (1 - dpow(1 + D(rate), -n)))
for rate, fv_, pv_ in [(0.1, 200, 100), (0.05, 1500, 1000)]:
    out("=CTERM(%s,%s,%s)" % (rate, fv_, pv_), (D(fv_) / D(pv_)).ln() / (1 + D(rate)).ln())
for payment, rate, fv_ in [(100, 0.1, 1000), (50, 0.04, 2000)]:
    out("=TERM(%s,%s,%s)" % (payment, rate, fv_), (1 + D(rate) * D(fv_) / D(payment)).ln() / (1 + D(rate)).ln())
for x, p, n in [(200, 100, 1), (150, 100, 3), (-80, 100, 2), (100, 150, 4)]:
    s = 1
    if D(x) / D(p) < 0:
        x, s = -x, -1
    out("=@RATE(%s,%s,%s)" % ((x if s == 1 else -x), p, n), s * (dpow(D(x) / D(p), D(1) / D(n)) - 1))
for flows in [(110, 121), (-100, 50, 60, 70), (1000,), (5, -5, 5, -5, 5)]:
    out("=NPV(0.1,%s)" % ",".join(map(str, flows)), npv(0.1, flows))
for cost, salvage, life, period, factor in [(1000, 100, 5, 1, 2), (1000, 100, 5, 3, 2), (1000, 100, 5, 5, 2),
                                            (1000, 100, 5, 4, 1.5), (5000, 0, 10, 7, 2), (1000, 500, 4, 2, 2),
                                            (1000, 100, 1, 1, 2), (2400, 300, 10, 10, 3)]:
    out("=DDB(%s,%s,%s,%s,%s)" % (cost, salvage, life, period, factor), ddb_loop(cost, salvage, life, period, factor))
for cost, salvage, life, period in [(1000, 100, 3, 1), (1000, 100, 3, 3), (30000, 7500, 10, 10)]:
    out("=SYD(%s,%s,%s,%s)" % (cost, salvage, life, period),
        Fraction(cost - salvage) * (life - period + 1) / Fraction(life * (life + 1), 2))
for args in [(12, -100, 1000), (10, -100, 0, 1200), (360, -1000, 150000), (5, -300, 1200, 0, 1),
             (24, 250, -5000), (8, -100, 700, -100), (60, -500, 20000, -5000)]:
    root, tol = rate_case(*args)
    out("=RATE(%s)" % ",".join(map(str, args)), root, tol)
for flows in [(-100, 110), (100, -110), (-1000, 300, 400, 500), (-500, 100, 100, 100, 100, 200),
              (-200, 10, 10, 300)]:
    root, tol = irr_case(flows)
    out("=IRR({%s})" % ",".join(map(str, flows)), root, tol)

# Matrices: exact fractions.


def mat_mult(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(len(b))) for j in range(len(b[0]))] for i in range(len(a))]


def mat_inv(a):
    n = len(a)
    m = [[Fraction(x) for x in row] + [Fraction(int(i == j)) for j in range(n)] for i, row in enumerate(a)]
    for c in range(n):
        p = next(r for r in range(c, n) if m[r][c] != 0)
        m[c], m[p] = m[p], m[c]
        piv = m[c][c]
        m[c] = [x / piv for x in m[c]]
        for r in range(n):
            if r != c and m[r][c] != 0:
                f = m[r][c]
                m[r] = [x - f * y for x, y in zip(m[r], m[c])]
    return [row[n:] for row in m]


def mat_text(a):
    return "{" + ";".join(",".join(str(x) for x in row) for row in a) + "}"


def mout(formula, a):
    flat = [x for row in a for x in row]
    print("M\t%s\t%d\t%d\t%s" % (formula, len(a), len(a[0]),
                                 "\t".join(format(D(Fraction(x).numerator) / D(Fraction(x).denominator), ".20E") for x in flat)))


for n in (2, 3, 4, 5, 6):
    while True:
        a = [[random.randint(-9, 9) for _ in range(n)] for _ in range(n)]
        try:
            inv = mat_inv(a)
            break
        except StopIteration:
            pass
    mout("=MINVERSE(%s)" % mat_text(a), inv)
    b = [[random.randint(-9, 9) for _ in range(n - 1)] for _ in range(n)]
    mout("=MMULT(%s,%s)" % (mat_text(a), mat_text(b)), mat_mult(a, b))
for m_, p in ((5, 1), (6, 2), (8, 3)):
    x = [[random.randint(-5, 5) for _ in range(p)] for _ in range(m_)]
    y = [[random.randint(-20, 20)] for _ in range(m_)]
    xi = [[1] + row for row in x]
    xt = [list(col) for col in zip(*xi)]
    coef = mat_mult(mat_inv(mat_mult(xt, xi)), mat_mult(xt, y))
    mout("=REGRESS(%s,%s)" % (mat_text(x), mat_text(y)), coef)
