#include "filter/Matrix.h"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace {

// Orders up to this one use Laplace expansion, whose cost grows with n!; it
// is exact on integer entries and needs no pivoting choices.
constexpr int kLaplaceMaxOrder = 8;

// Determinant of the n x n matrix formed by rows rowsLeft[0..n-1] and columns
// colsLeft[0..n-1] of `a` (row stride `stride`), expanded along its first row.
double LaplaceDeterminant(const double* a, int stride, const int* rowsLeft, const int* colsLeft, int n) {
    auto e = [a, stride, rowsLeft, colsLeft](int r, int c) { return a[rowsLeft[r] * stride + colsLeft[c]]; };
    if (n == 1) return e(0, 0);
    if (n == 2) return e(0, 0) * e(1, 1) - e(0, 1) * e(1, 0);
    if (n == 3) {
        double d = 0.0;
        for (int k = 0; k < 3; ++k) d += e(0, k) * e(1, (1 + k) % 3) * e(2, (2 + k) % 3);
        for (int k = 0; k < 3; ++k) d -= e(0, (2 - k + 3) % 3) * e(1, (1 - k + 3) % 3) * e(2, (3 - k) % 3);
        return d;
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

}  // namespace

CMatrix::CMatrix() : data(nullptr), cols(0), rows(0) {}

CMatrix::CMatrix(int cols_, int rows_, bool) : data(nullptr), cols(0), rows(0) { Allocate(cols_, rows_); }

CMatrix::CMatrix(int n) : CMatrix(n, n, true) {
    const int count = rows * cols;
    for (int i = 0; i < count; ++i) data[i] = 0.0;
    for (int i = 0; i < rows; ++i) data[i * cols + i] = 1.0;
}

CMatrix::CMatrix(const double* values, int n) : CMatrix(values, 1, n) {}

CMatrix::CMatrix(const double* values, int cols_, int rows_) : CMatrix(cols_, rows_, true) {
    const int count = rows * cols;
    if (values != nullptr) {
        for (int i = 0; i < count; ++i) data[i] = values[i];
    } else {
        for (int i = 0; i < count; ++i) data[i] = 0.0;
    }
}

CMatrix::CMatrix(const CMatrix& other) : CMatrix(other.cols, other.rows, true) {
    const int count = rows * cols;
    for (int i = 0; i < count; ++i) data[i] = other.data[i];
}

CMatrix::CMatrix(CMatrix&& other) noexcept : data(nullptr), cols(0), rows(0) { *this = std::move(other); }

CMatrix& CMatrix::operator=(const CMatrix& other) {
    if (this == &other) return *this;
    if (other.rows != rows || other.cols != cols) {
        Release();
        if (!Allocate(other.cols, other.rows)) return *this;
    }
    const int count = rows * cols;
    for (int i = 0; i < count; ++i) data[i] = other.data[i];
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
    Release();
    cols = other.cols;
    rows = other.rows;
    data = (rows * cols > 0) ? storage_ : nullptr;
    const int count = rows * cols;
    for (int i = 0; i < count; ++i) data[i] = other.data[i];
    return *this;
}

CMatrix::~CMatrix() { Release(); }

bool CMatrix::Allocate(int cols_, int rows_) {
    data = nullptr;
    cols = 0;
    rows = 0;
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

void CMatrix::Release() {
    if (data != storage_) delete[] data;
    data = nullptr;
    cols = 0;
    rows = 0;
}

double* CMatrix::operator[](int row) { return (row < 0 || row >= rows) ? nullptr : data + row * cols; }

const double* CMatrix::operator[](int row) const {
    return (row < 0 || row >= rows) ? nullptr : data + row * cols;
}

void CMatrix::CopyTo(double* out) const {
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) out[c * rows + r] = At(r, c);
    }
}

CMatrix CMatrix::Transpose() const {
    CMatrix t(rows, cols, true);  // rows become columns
    if (t.data == nullptr) return t;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) t.data[c * t.cols + r] = At(r, c);
    }
    return t;
}

CMatrix CMatrix::operator*(const CMatrix& b) const {
    const bool aScalar = rows == 1 && cols == 1;
    const bool bScalar = b.rows == 1 && b.cols == 1;
    if (aScalar && !bScalar) return b * data[0];
    if (bScalar && !aScalar) return *this * b.data[0];
    if (aScalar && bScalar) {
        const double v = data[0] * b.data[0];
        return CMatrix(&v, 1, 1);
    }
    if (cols != b.rows) return *this;
    CMatrix p(b.cols, rows, true);
    if (p.data == nullptr) return p;
    for (int r = 0; r < rows; ++r) {
        const double* aRow = data + r * cols;
        for (int c = 0; c < b.cols; ++c) {
            double sum = 0.0;
            for (int k = 0; k < cols; ++k) sum += aRow[k] * b.data[k * b.cols + c];
            p.data[r * p.cols + c] = sum;
        }
    }
    return p;
}

CMatrix CMatrix::operator*(double s) const {
    CMatrix m(cols, rows, true);
    const int count = m.rows * m.cols;
    for (int i = 0; i < count; ++i) m.data[i] = data[i] * s;
    return m;
}

CMatrix operator*(double s, const CMatrix& m) { return m * s; }

CMatrix CMatrix::ElementWise(const CMatrix& a, const CMatrix& b, bool add) {
    if (a.rows != b.rows || a.cols != b.cols) {
        const double one = 1.0;
        return CMatrix(&one, 1, 1);
    }
    CMatrix m(a.cols, a.rows, true);
    const int count = m.rows * m.cols;
    for (int i = 0; i < count; ++i) m.data[i] = add ? a.data[i] + b.data[i] : a.data[i] - b.data[i];
    return m;
}

CMatrix CMatrix::operator+(const CMatrix& b) const { return ElementWise(*this, b, true); }

CMatrix CMatrix::operator-(const CMatrix& b) const { return ElementWise(*this, b, false); }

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
    CMatrix minor(n - 1, n - 1, true);
    if (n > 1 && minor.data == nullptr) return std::numeric_limits<double>::quiet_NaN();
    for (int r = 0, k = 0; r < n; ++r) {
        if (r == row) continue;
        for (int c = 0; c < n; ++c) {
            if (c != col) minor.data[k++] = At(r, c);
        }
    }
    const double d = minor.Determinant();
    return ((row + col) % 2 == 0) ? d * 1.0 : d * -1.0;
}

bool CMatrix::Inverse(CMatrix& out) const {
    const double d = Determinant();
    if (d == 0.0) return false;
    if (rows == 1 && cols == 1) {
        const double v = 1.0 * (1.0 / d);
        out = CMatrix(&v, 1, 1);
        return true;
    }
    const int n = cols;
    CMatrix adjugate(n, n, true);
    if (adjugate.data == nullptr) return false;
    for (int r = 0; r < n; ++r) {
        for (int c = 0; c < n; ++c) adjugate.data[r * n + c] = Cofactor(c, r);
    }
    out = adjugate * (1.0 / d);
    return true;
}
