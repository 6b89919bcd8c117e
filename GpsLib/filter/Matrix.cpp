#include "filter/Matrix.h"

#include "filter/MatrixKernels.h"

#include <array>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

#if defined(__GNUC__)
#define MATRIX_NOINLINE __attribute__((noinline))
#else
#define MATRIX_NOINLINE
#endif

namespace {

// Orders up to this one use Laplace expansion, whose cost grows with n!; it
// is exact on integer entries and needs no pivoting choices.
constexpr int kLaplaceMaxOrder = 8;

// Rule of Sarrus for the 3 x 3 matrix (a00 .. a22, row-major): the three
// wrapped diagonals from row 0, columns 0, 1, 2 are added to 0.0, then the
// anti-diagonals from columns 2, 1, 0 are subtracted, each product formed from
// row 0 down. Every 3 x 3 determinant of this file goes through here, so all
// of them round alike.
inline double Sarrus(double a00, double a01, double a02, double a10, double a11, double a12, double a20,
                     double a21, double a22) {
    double d = 0.0;
    d += a00 * a11 * a22;
    d += a01 * a12 * a20;
    d += a02 * a10 * a21;
    d -= a02 * a11 * a20;
    d -= a01 * a10 * a22;
    d -= a00 * a12 * a21;
    return d;
}

// Determinant of the n x n matrix formed by rows rowsLeft[0..n-1] and columns
// colsLeft[0..n-1] of `a` (row stride `stride`), expanded along its first row.
double LaplaceDeterminant(const double* a, int stride, const int* rowsLeft, const int* colsLeft, int n) {
    auto e = [a, stride, rowsLeft, colsLeft](int r, int c) { return a[rowsLeft[r] * stride + colsLeft[c]]; };
    if (n == 1) return e(0, 0);
    if (n == 2) return e(0, 0) * e(1, 1) - e(0, 1) * e(1, 0);
    if (n == 3) {
        const double* r0 = a + static_cast<std::ptrdiff_t>(rowsLeft[0]) * stride;
        const double* r1 = a + static_cast<std::ptrdiff_t>(rowsLeft[1]) * stride;
        const double* r2 = a + static_cast<std::ptrdiff_t>(rowsLeft[2]) * stride;
        const int c0 = colsLeft[0];
        const int c1 = colsLeft[1];
        const int c2 = colsLeft[2];
        return Sarrus(r0[c0], r0[c1], r0[c2], r1[c0], r1[c1], r1[c2], r2[c0], r2[c1], r2[c2]);
    }
    int subCols[kLaplaceMaxOrder];
    double d = 0.0;
    for (int j = 0; j < n; ++j) {
        for (int c = 0, k = 0; c < n; ++c) {
            if (c != j) subCols[k++] = colsLeft[c];
        }
        const double minor = LaplaceDeterminant(a, stride, rowsLeft + 1, subCols, n - 1);
        const double term = e(0, j) * minor;
        d = (j % 2 == 0) ? d + term : d - term;
    }
    return d;
}

// Gaussian elimination with partial pivoting on a copy, for large orders.
double EliminationDeterminant(const double* a, int n) {
    std::vector<double> m;
    try {
        m.assign(a, a + static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
    } catch (const std::bad_alloc&) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    double det = 1.0;
    for (int k = 0; k < n; ++k) {
        int pivot = k;
        for (int r = k + 1; r < n; ++r) {
            if (std::fabs(m[r * n + k]) > std::fabs(m[pivot * n + k])) pivot = r;
        }
        if (m[pivot * n + k] == 0.0) return 0.0;
        if (pivot != k) {
            for (int c = 0; c < n; ++c) std::swap(m[k * n + c], m[pivot * n + c]);
            det = -det;
        }
        const double p = m[k * n + k];
        det *= p;
        for (int r = k + 1; r < n; ++r) {
            const double f = m[r * n + k] / p;
            for (int c = k + 1; c < n; ++c) m[r * n + c] -= f * m[k * n + c];
        }
    }
    return det;
}

// p = a x b for a (rows x inner) and b (inner x n), all row-major. Every
// element is the sum of its terms from 0.0 with k ascending. For the sizes of
// the filter (inner and n up to 6) the sizes are compile-time constants and
// one row's sums stay in registers while one term k is added to the whole
// row at a time; the order of the additions per element is unchanged.
template <int K, int N>
void MultiplyFixed(const double* a, int rows, const double* b, double* p) {
    for (int r = 0; r < rows; ++r) {
        const double* aRow = a + static_cast<std::ptrdiff_t>(r) * K;
        double acc[N];
        for (int c = 0; c < N; ++c) acc[c] = 0.0;
        for (int k = 0; k < K; ++k) {
            const double ark = aRow[k];
            for (int c = 0; c < N; ++c) acc[c] += ark * b[k * N + c];
        }
        for (int c = 0; c < N; ++c) p[r * N + c] = acc[c];
    }
}

using MultiplyKernel = void (*)(const double*, int, const double*, double*);

template <int K, int... N>
constexpr void FillRow(MultiplyKernel* row, std::integer_sequence<int, N...>) {
    ((row[N] = &MultiplyFixed<K, N + 1>), ...);
}

template <int... K>
constexpr std::array<std::array<MultiplyKernel, 6>, 6> MakeKernels(std::integer_sequence<int, K...>) {
    std::array<std::array<MultiplyKernel, 6>, 6> table{};
    (FillRow<K + 1>(table[K].data(), std::make_integer_sequence<int, 6>()), ...);
    return table;
}

// Filled at compile time: no code runs for it at start-up.
constexpr std::array<std::array<MultiplyKernel, 6>, 6> kKernels =
    MakeKernels(std::make_integer_sequence<int, 6>());

using matrixkernels::MultiplyExact;
using matrixkernels::TransposeFixed;

constexpr int ShapeKey(int rows, int inner, int n) {
    return (rows * 8 + inner) * 8 + n;
}

void MultiplyInto(const double* a, int rows, int inner, const double* b, int n, double* p) {
    if (rows <= 6 && inner <= 6 && n <= 6) {
        switch (ShapeKey(rows, inner, n)) {
            case ShapeKey(6, 6, 6):
                return MultiplyExact<6, 6, 6>(a, b, p);
            case ShapeKey(6, 6, 1):
                return MultiplyExact<6, 6, 1>(a, b, p);
            case ShapeKey(6, 6, 4):
                return MultiplyExact<6, 6, 4>(a, b, p);
            case ShapeKey(4, 6, 4):
                return MultiplyExact<4, 6, 4>(a, b, p);
            case ShapeKey(4, 6, 1):
                return MultiplyExact<4, 6, 1>(a, b, p);
            case ShapeKey(6, 4, 4):
                return MultiplyExact<6, 4, 4>(a, b, p);
            case ShapeKey(6, 4, 1):
                return MultiplyExact<6, 4, 1>(a, b, p);
            case ShapeKey(6, 4, 6):
                return MultiplyExact<6, 4, 6>(a, b, p);
            default:
                break;
        }
    }
    if (inner >= 1 && inner <= 6 && n >= 1 && n <= 6) {
        kKernels[inner - 1][n - 1](a, rows, b, p);
        return;
    }
    for (int r = 0; r < rows; ++r) {
        const double* aRow = a + static_cast<std::ptrdiff_t>(r) * inner;
        for (int c = 0; c < n; ++c) {
            double sum = 0.0;
            for (int k = 0; k < inner; ++k) sum += aRow[k] * b[k * n + c];
            p[r * n + c] = sum;
        }
    }
}

}  // namespace

CMatrix::CMatrix() : data(nullptr), cols(0), rows(0) {}

CMatrix::CMatrix(int n) : data(nullptr), cols(0), rows(0) {
    if (!Reshape(n, n)) return;
    const int count = rows * cols;
    for (int i = 0; i < count; ++i) data[i] = 0.0;
    for (int i = 0; i < rows; ++i) data[i * cols + i] = 1.0;
}

CMatrix::CMatrix(const double* values, int n) : CMatrix(values, 1, n) {}

CMatrix::CMatrix(const double* values, int cols_, int rows_) : data(nullptr), cols(0), rows(0) {
    if (!Reshape(cols_, rows_)) return;
    const int count = rows * cols;
    if (values != nullptr) {
        for (int i = 0; i < count; ++i) data[i] = values[i];
    } else {
        for (int i = 0; i < count; ++i) data[i] = 0.0;
    }
}

CMatrix::CMatrix(const CMatrix& other) : data(nullptr), cols(0), rows(0) {
    CopyFrom(other);
}

CMatrix::CMatrix(CMatrix&& other) noexcept : data(nullptr), cols(0), rows(0) {
    *this = std::move(other);
}

CMatrix& CMatrix::operator=(const CMatrix& other) {
    if (this != &other) CopyFrom(other);
    return *this;
}

CMatrix& CMatrix::operator=(CMatrix&& other) noexcept {
    if (this == &other) return *this;
    if (other.data != other.storage_ && other.data != nullptr) {
        // Take over the heap block.
        Release();
        data = other.data;
        cols = other.cols;
        rows = other.rows;
        other.data = nullptr;
        other.cols = 0;
        other.rows = 0;
        return *this;
    }
    // Inline (or empty): copy the elements; the source keeps its own.
    CopyFrom(other);
    return *this;
}

CMatrix::~CMatrix() {
    Release();
}

void CMatrix::CopyFrom(const CMatrix& other) {
    if (!Reshape(other.cols, other.rows)) return;
    const int count = rows * cols;
    for (int i = 0; i < count; ++i) data[i] = other.data[i];
}

bool CMatrix::ReshapeStorage(int cols_, int rows_) {
    Release();
    if (cols_ <= 0 || rows_ <= 0) return false;
    const long long count = static_cast<long long>(cols_) * static_cast<long long>(rows_);
    if (count > std::numeric_limits<std::int32_t>::max()) return false;
    if (count <= kInlineElements) {
        data = storage_;
    } else {
        data = new (std::nothrow) double[static_cast<std::size_t>(count)];
        if (data == nullptr) return false;
    }
    cols = cols_;
    rows = rows_;
    return true;
}

void CMatrix::CopyTo(double* out) const {
    if (rows == 1 || cols == 1) {
        // A vector's elements are in the same order either way.
        for (int i = 0; i < rows * cols; ++i) out[i] = data[i];
        return;
    }
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) out[c * rows + r] = At(r, c);
    }
}

void CMatrix::Transpose(const CMatrix& a, CMatrix& out) {
    if (&out == &a) {
        CMatrix t;
        Transpose(a, t);
        out = std::move(t);
        return;
    }
    if (!out.Reshape(a.rows, a.cols)) return;  // rows become columns
    if (a.rows == 6 && a.cols == 6) return TransposeFixed<6, 6>(a.data, out.data);
    if (a.rows == 4 && a.cols == 6) return TransposeFixed<4, 6>(a.data, out.data);
    for (int r = 0; r < a.rows; ++r) {
        for (int c = 0; c < a.cols; ++c) out.data[c * out.cols + r] = a.At(r, c);
    }
}

void CMatrix::Scale(const CMatrix& a, double s, CMatrix& out) {
    if (&out != &a && !out.Reshape(a.cols, a.rows)) return;
    const int count = a.rows * a.cols;
    for (int i = 0; i < count; ++i) out.data[i] = a.data[i] * s;
}

void CMatrix::Multiply(const CMatrix& a, const CMatrix& b, CMatrix& out) {
    // The common case first, kept small: fitting shapes, no 1 x 1 operand
    // and an output that is neither operand.
    const bool aScalar1 = a.rows == 1 && a.cols == 1;
    const bool bScalar1 = b.rows == 1 && b.cols == 1;
    if (a.cols == b.rows && !aScalar1 && !bScalar1 && &out != &a && &out != &b) {
        if (out.Reshape(b.cols, a.rows)) MultiplyInto(a.data, a.rows, a.cols, b.data, b.cols, out.data);
        return;
    }
    MultiplyOther(a, b, out);
}

// Kept out of line so the common case above stays a small function.
MATRIX_NOINLINE void CMatrix::MultiplyOther(const CMatrix& a, const CMatrix& b, CMatrix& out) {
    const bool aScalar = a.rows == 1 && a.cols == 1;
    const bool bScalar = b.rows == 1 && b.cols == 1;
    if (aScalar && bScalar) {
        const double v = a.data[0] * b.data[0];
        if (out.Reshape(1, 1)) out.data[0] = v;
        return;
    }
    if (aScalar) {
        const double s = a.data[0];
        Scale(b, s, out);
        return;
    }
    if (bScalar) {
        const double s = b.data[0];
        Scale(a, s, out);
        return;
    }
    if (a.cols != b.rows) {
        if (&out != &a) out = a;
        return;
    }
    if (&out == &a || &out == &b) {
        CMatrix p;
        Multiply(a, b, p);
        out = std::move(p);
        return;
    }
    if (out.Reshape(b.cols, a.rows)) MultiplyInto(a.data, a.rows, a.cols, b.data, b.cols, out.data);
}

void CMatrix::Add(const CMatrix& a, const CMatrix& b, CMatrix& out) {
    if (a.rows != b.rows || a.cols != b.cols) {
        if (out.Reshape(1, 1)) out.data[0] = 1.0;
        return;
    }
    if (&out != &a && &out != &b && !out.Reshape(a.cols, a.rows)) return;
    const int count = a.rows * a.cols;
    for (int i = 0; i < count; ++i) out.data[i] = a.data[i] + b.data[i];
}

void CMatrix::Subtract(const CMatrix& a, const CMatrix& b, CMatrix& out) {
    if (a.rows != b.rows || a.cols != b.cols) {
        if (out.Reshape(1, 1)) out.data[0] = 1.0;
        return;
    }
    if (&out != &a && &out != &b && !out.Reshape(a.cols, a.rows)) return;
    const int count = a.rows * a.cols;
    for (int i = 0; i < count; ++i) out.data[i] = a.data[i] - b.data[i];
}

CMatrix CMatrix::Transpose() const {
    CMatrix t;
    Transpose(*this, t);
    return t;
}

CMatrix CMatrix::operator*(const CMatrix& b) const {
    CMatrix p;
    Multiply(*this, b, p);
    return p;
}

CMatrix CMatrix::operator*(double s) const {
    CMatrix m;
    Scale(*this, s, m);
    return m;
}

CMatrix operator*(double s, const CMatrix& m) {
    return m * s;
}

CMatrix CMatrix::operator+(const CMatrix& b) const {
    CMatrix m;
    Add(*this, b, m);
    return m;
}

CMatrix CMatrix::operator-(const CMatrix& b) const {
    CMatrix m;
    Subtract(*this, b, m);
    return m;
}

double CMatrix::Determinant() const {
    if (rows != cols) return 0.0;
    const int n = cols;
    if (n == 0) return 0.0;
    if (n > kLaplaceMaxOrder) return EliminationDeterminant(data, n);
    int index[kLaplaceMaxOrder];
    for (int i = 0; i < n; ++i) index[i] = i;
    return LaplaceDeterminant(data, cols, index, index, n);
}

double CMatrix::Cofactor(int row, int col) const {
    if (rows != cols || row < 0 || col < 0 || row >= cols || col >= rows) return 0.0;
    const int n = cols;
    double d = 0.0;  // the minor of a 1 x 1 matrix is empty
    if (n - 1 > kLaplaceMaxOrder) {
        CMatrix minor;
        if (!minor.Reshape(n - 1, n - 1)) return std::numeric_limits<double>::quiet_NaN();
        for (int r = 0, k = 0; r < n; ++r) {
            if (r == row) continue;
            for (int c = 0; c < n; ++c) {
                if (c != col) minor.data[k++] = At(r, c);
            }
        }
        d = minor.Determinant();
    } else if (n > 1) {
        // The minor's determinant straight from this matrix's elements, the
        // remaining rows and columns taken in order: the same arithmetic as
        // Determinant() of the copied minor, without the copy.
        int keepRows[kLaplaceMaxOrder];
        int keepCols[kLaplaceMaxOrder];
        for (int i = 0, k = 0; i < n; ++i) {
            if (i != row) keepRows[k++] = i;
        }
        for (int i = 0, k = 0; i < n; ++i) {
            if (i != col) keepCols[k++] = i;
        }
        d = LaplaceDeterminant(data, cols, keepRows, keepCols, n - 1);
    }
    return ((row + col) % 2 == 0) ? d * 1.0 : d * -1.0;
}

namespace {

// Determinant of the 3 x 3 minor of the 4 x 4 row-major `m` without row
// `Row` and column `Col`, by the rule of Sarrus exactly as Determinant()
// evaluates the copied minor.
template <int Row, int Col>
inline double Minor4(const double* m) {
    constexpr int r0 = Row == 0 ? 1 : 0;
    constexpr int r1 = Row <= 1 ? 2 : 1;
    constexpr int r2 = Row <= 2 ? 3 : 2;
    constexpr int c0 = Col == 0 ? 1 : 0;
    constexpr int c1 = Col <= 1 ? 2 : 1;
    constexpr int c2 = Col <= 2 ? 3 : 2;
    return Sarrus(m[r0 * 4 + c0], m[r0 * 4 + c1], m[r0 * 4 + c2], m[r1 * 4 + c0], m[r1 * 4 + c1],
                  m[r1 * 4 + c2], m[r2 * 4 + c0], m[r2 * 4 + c1], m[r2 * 4 + c2]);
}

template <int Row, int... Col>
inline void MinorsOfRow(const double* m, double* out, std::integer_sequence<int, Col...>) {
    ((out[Row * 4 + Col] = Minor4<Row, Col>(m)), ...);
}

template <int... Row>
inline void AllMinors4(const double* m, double* out, std::integer_sequence<int, Row...>) {
    (MinorsOfRow<Row>(m, out, std::make_integer_sequence<int, 4>()), ...);
}

}  // namespace

// The filter inverts a 4 x 4 matrix at every step. Same arithmetic as the
// general path (Laplace expansion along row 0 for the determinant, signed
// minors for the adjugate), but each of the 16 minors is formed once and read
// from this matrix directly.
bool CMatrix::Inverse4(CMatrix& out) const {
    double minors[16];
    AllMinors4(data, minors, std::make_integer_sequence<int, 4>());
    double d = 0.0;
    d = d + data[0] * minors[0];
    d = d - data[1] * minors[1];
    d = d + data[2] * minors[2];
    d = d - data[3] * minors[3];
    if (d == 0.0) return false;
    const double reciprocal = 1.0 / d;
    // `out` may be this matrix; the minors already hold all that is needed.
    if (!out.Reshape(4, 4)) return false;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            // adjugate (r, c) = Cofactor(c, r)
            const double cofactor = ((r + c) % 2 == 0) ? minors[c * 4 + r] * 1.0 : minors[c * 4 + r] * -1.0;
            out.data[r * 4 + c] = cofactor * reciprocal;
        }
    }
    return true;
}

bool CMatrix::Inverse(CMatrix& out) const {
    if (rows == 4 && cols == 4) return Inverse4(out);
    const double d = Determinant();
    if (d == 0.0) return false;
    if (rows == 1 && cols == 1) {
        const double v = 1.0 * (1.0 / d);
        out = CMatrix(&v, 1, 1);
        return true;
    }
    const int n = cols;
    CMatrix adjugate;
    if (!adjugate.Reshape(n, n)) return false;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) adjugate.data[r * n + c] = Cofactor(c, r);
    }
    Scale(adjugate, 1.0 / d, out);
    return true;
}
