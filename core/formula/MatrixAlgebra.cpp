// The matrix algebra of MValueArray: product, transpose, inverse and least squares, each on
// a dense copy of doubles.
#include <cfloat>
#include <cmath>
#include <vector>

#include "base/MErrorCodes.h"
#include "formula/MValueArray.h"

namespace {

// dst[c] -= l * src[c] for c < n: the one row operation of the eliminations, element by
// element (the vector form does the very same multiply and subtract on each).  The rows are
// always distinct.
[[gnu::noinline]] void subtractScaledRow(double* __restrict dst, const double* __restrict src, double l, size_t n) {
  for (size_t c = 0; c < n; ++c) dst[c] -= l * src[c];
}

std::vector<double> denseOf(const MValueArray& a) {
  int rows = a.getRows(), cols = a.getColumns();
  std::vector<double> d(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) d[static_cast<size_t>(r) * cols + c] = a.numberAt(r, c);
  return d;
}

// The array becomes rows x cols number cells of d; false when it cannot be allocated.
bool fromDense(MValueArray& a, const std::vector<double>& d, int rows, int cols) {
  if (a.getRows() == rows && a.getColumns() == cols && a.hasStorage()) {
    // Same shape: the cells are overwritten where they lie.
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) a.setNumber(r, c, d[static_cast<size_t>(r) * cols + c], 0);
    return true;
  }
  MValueArray out;
  if (!out.allocate(rows, cols)) return false;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) out.setNumber(r, c, d[static_cast<size_t>(r) * cols + c], 0);
  a.takeFrom(out);
  return true;
}

// p (n x m) = a (n x k) x b (k x m), each sum in extended precision in order of k.
std::vector<double> product(const std::vector<double>& a, const std::vector<double>& b, int n, int k, int m) {
  std::vector<double> p(static_cast<size_t>(n) * static_cast<size_t>(m));
  std::vector<long double> row(static_cast<size_t>(m));
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) row[j] = 0.0L;
    // Row by row of b, so that both are walked in storage order; each row[j] still adds its
    // terms in order of the inner index.
    for (int x = 0; x < k; ++x) {
      long double aik = a[static_cast<size_t>(i) * k + x];
      const double* bx = &b[static_cast<size_t>(x) * m];
      for (int j = 0; j < m; ++j) row[j] += aik * bx[j];
    }
    for (int j = 0; j < m; ++j) p[static_cast<size_t>(i) * m + j] = static_cast<double>(row[j]);
  }
  return p;
}

// The inverse of the n x n doubles, in place; 0 or 24.  The substitutions of
// luBackSubstituteDense run for all unit vectors at once, row by row, so that every step is
// one contiguous row operation; each element sees the same operations in the same order as
// it would column by column.  The row exchanges of the decomposition are applied to the
// columns of the result at the end (inverse(A) = inverse(U) inverse(L) P): the forward pass
// then works on the identity, whose row j below the unit lower triangle stays zero right of
// column j, so only those leading columns are walked; the zeros skipped would have been
// subtracted as exact zeros.
int invertDense(std::vector<double>& a, int n) {
  std::vector<int> index(static_cast<size_t>(n));
  double parity = 1.0;
  int e = luDecomposeDense(a.data(), n, index.data(), &parity);
  if (e != 0) return e;
  const size_t w = static_cast<size_t>(n);
  std::vector<double> b(w * w, 0.0);
  for (size_t i = 0; i < w; ++i) b[i * w + i] = 1.0;
  // Forward: the unit lower triangle.
  for (size_t i = 0; i < w; ++i) {
    double* bi = &b[i * w];
    for (size_t j = 0; j < i; ++j) {
      double l = a[i * w + j];
      const double* bj = &b[j * w];
      subtractScaledRow(bi, bj, l, j + 1);
    }
  }
  // Backward: the upper triangle.
  for (size_t i = w; i-- > 0;) {
    double* bi = &b[i * w];
    for (size_t j = i + 1; j < w; ++j) {
      double u = a[i * w + j];
      const double* bj = &b[j * w];
      subtractScaledRow(bi, bj, u, w);
    }
    double d = a[i * w + i];
    for (size_t c = 0; c < w; ++c) bi[c] /= d;
  }
  // The row exchanges, in order, as exchanges of columns: column i of the result is the
  // solution for the unit vector that the exchanges carried to row i.
  for (size_t i = w; i-- > 0;) {
    size_t p = static_cast<size_t>(index[i]);
    if (p != i)
      for (size_t r = 0; r < w; ++r) std::swap(b[r * w + p], b[r * w + i]);
  }
  a.swap(b);
  return 0;
}

std::vector<double> transposed(const std::vector<double>& a, int rows, int cols) {
  std::vector<double> t(a.size());
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) t[static_cast<size_t>(c) * rows + r] = a[static_cast<size_t>(r) * cols + c];
  return t;
}

}  // namespace

int luDecomposeDense(double* a, int n, int* index, double* parity) {
  auto at = [a, n](int r, int c) -> double& { return a[static_cast<size_t>(r) * n + c]; };
  std::vector<double> scale(static_cast<size_t>(n));
  *parity = 1.0;
  for (int r = 0; r < n; ++r) {
    double big = 0.0;
    for (int c = 0; c < n; ++c) {
      double x = std::fabs(at(r, c));
      if (x > big) big = x;  // a NaN is passed over, as fmax passes it
    }
    if (big == 0.0) return MERR_SINGULAR_MATRIX;
    scale[r] = 1.0 / big;
  }
  // A pivot this small relative to its row is rounding left over from an exact zero.
  const double tiny = n * DBL_EPSILON;
  // Eliminated row by row: once column i is chosen, its multipliers update the rows below in
  // storage order.  Each element still has a(j,k) * a(k,i) taken from it for k = 0, 1, ... in
  // turn, as the inner products of the column-by-column form do, so the factors are the same
  // to the last bit; only the walk over memory differs.
  for (int i = 0; i < n; ++i) {
    double big = 0.0;
    int pivot = i;
    for (int j = i; j < n; ++j) {
      double merit = scale[j] * std::fabs(at(j, i));
      if (merit >= big) {
        big = merit;
        pivot = j;
      }
    }
    if (pivot != i) {
      for (int c = 0; c < n; ++c) std::swap(at(pivot, c), at(i, c));
      *parity = -*parity;
      scale[pivot] = scale[i];
    }
    index[i] = pivot;
    if (!(big > tiny)) return MERR_SINGULAR_MATRIX;
    if (i == n - 1) break;
    double inverse = 1.0 / at(i, i);
    const double* ui = &at(i, 0);
    const size_t rest = static_cast<size_t>(n - i - 1);
    for (int j = i + 1; j < n; ++j) {
      double* rj = &at(j, 0);
      double l = rj[i] * inverse;
      rj[i] = l;
      subtractScaledRow(rj + i + 1, ui + i + 1, l, rest);
    }
  }
  return 0;
}

void luBackSubstituteDense(const double* a, int n, const int* index, double* b) {
  auto at = [a, n](int r, int c) { return a[static_cast<size_t>(r) * n + c]; };
  int first = -1;
  for (int i = 0; i < n; ++i) {
    int p = index[i];
    double sum = b[p];
    b[p] = b[i];
    if (first != -1) {
      for (int j = first; j < i; ++j) sum -= at(i, j) * b[j];
    } else if (sum != 0.0) {
      first = i;
    }
    b[i] = sum;
  }
  for (int i = n - 1; i >= 0; --i) {
    double sum = b[i];
    for (int j = i + 1; j < n; ++j) sum -= at(i, j) * b[j];
    b[i] = sum / at(i, i);
  }
}

int luDecompose(MValueArray& a, int* index, double* parity) {
  int n = a.getRows();
  if (n != a.getColumns()) return MERR_MATRIX_SIZE;
  std::vector<double> d = denseOf(a);
  int e = luDecomposeDense(d.data(), n, index, parity);
  if (e != 0) return e;
  fromDense(a, d, n, n);
  return 0;
}

void luBackSubstitute(const MValueArray& a, const int* index, double* b) {
  std::vector<double> d = denseOf(a);
  luBackSubstituteDense(d.data(), a.getRows(), index, b);
}

int MValueArray::multiply(const MValueArray& other) {
  if (other.getRows() != getColumns()) return MERR_MATRIX_SIZE;
  int n = getRows(), k = getColumns(), m = other.getColumns();
  std::vector<double> p = product(denseOf(*this), denseOf(other), n, k, m);
  fromDense(*this, p, n, m);
  return 0;
}

void MValueArray::transpose() {
  int r = getRows(), c = getColumns();
  MValueArray out;
  if (!out.allocate(c, r)) return;
  for (int i = 0; i < r; ++i) {
    for (int j = 0; j < c; ++j) {
      const MValueArrayCell* cell = cellAt(i, j);
      if (cell != nullptr) out.setCell(j, i, *cell);
    }
  }
  takeFrom(out);
}

int MValueArray::invert() {
  int n = getRows();
  if (n != getColumns()) return MERR_MATRIX_SIZE;
  std::vector<double> d = denseOf(*this);
  int e = invertDense(d, n);
  if (e != 0) return e;
  fromDense(*this, d, n, n);
  return 0;
}

int MValueArray::regress(MValueArray& y) const {
  if (y.getRows() != getRows()) return MERR_MATRIX_SIZE;
  int m = getRows(), p = getColumns(), q = y.getColumns();
  std::vector<double> x = denseOf(*this);
  std::vector<double> t = transposed(x, m, p);
  std::vector<double> normal = product(t, x, p, m, p);
  int e = invertDense(normal, p);
  if (e != 0) return e;
  std::vector<double> ty = product(t, denseOf(y), p, m, q);
  fromDense(y, product(normal, ty, p, p, q), p, q);
  return 0;
}
