// Small dense matrix of doubles for the track filter.
//
// Value semantics: every operation that yields a matrix returns a new one and
// leaves its operands alone. Elements are stored row-major, element (r, c) at
// index r * cols + c. Matrices of up to kInlineElements elements (every matrix
// of the six-state filter) live inside the object, so building, copying and
// combining them never touches the heap; larger ones own a heap block.
//
// No operation throws or reports a shape error. Shapes that do not fit give a
// fixed result instead:
//  - a product whose inner sizes differ (and neither side is 1 x 1) is a copy
//    of the left operand;
//  - a sum or difference of different shapes is the 1 x 1 matrix [1.0];
//  - Inverse of a matrix whose determinant is exactly 0.0 fails (false).
// A matrix whose storage cannot be allocated is empty (0 x 0).
#pragma once

#include <cstddef>
#include <cstdint>

class CMatrix {
public:
    static constexpr int kInlineElements = 36;

    // Empty matrix: 0 x 0, no elements.
    CMatrix();
    // n x n identity; empty when n <= 0.
    explicit CMatrix(int n);
    // n x 1 column vector holding values[0..n-1], or all 0.0 when values is
    // null; empty when n <= 0.
    CMatrix(const double* values, int n);
    // rows x cols matrix (the column count comes first) holding rows * cols
    // values in row-major order, or all 0.0 when values is null; empty when
    // either count is <= 0.
    CMatrix(const double* values, int cols, int rows);

    CMatrix(const CMatrix& other);
    CMatrix(CMatrix&& other) noexcept;
    CMatrix& operator=(const CMatrix& other);
    CMatrix& operator=(CMatrix&& other) noexcept;
    ~CMatrix();

    // Pointer to element (row, 0), the row's elements following it; null when
    // row is outside 0 ... rows - 1. The column index is not checked.
    double* operator[](int row) {
        return (row < 0 || row >= rows) ? nullptr : data + static_cast<std::ptrdiff_t>(row) * cols;
    }
    const double* operator[](int row) const {
        return (row < 0 || row >= rows) ? nullptr : data + static_cast<std::ptrdiff_t>(row) * cols;
    }

    int GetRows() const { return rows; }
    int GetCols() const { return cols; }

    // Writes all elements column-major: out[c * rows + r] = (r, c); `out` must
    // hold rows * cols doubles. For a column vector: its elements top down.
    void CopyTo(double* out) const;

    // cols x rows matrix t with t(c, r) = (r, c).
    CMatrix Transpose() const;

    // Product this x b. A 1 x 1 operand acts as a scalar whatever the shape of
    // the other; otherwise the inner sizes must agree (see above).
    CMatrix operator*(const CMatrix& b) const;
    // Every element times s.
    CMatrix operator*(double s) const;
    // Element-wise sum and difference of equal shapes (see above).
    CMatrix operator+(const CMatrix& b) const;
    CMatrix operator-(const CMatrix& b) const;

    // Determinant of a square matrix: 0.0 for the empty matrix, the closed
    // forms for orders 1 to 3 (rule of Sarrus for 3), Laplace expansion along
    // the first row for orders 4 to 8 (exact for integer entries), Gaussian
    // elimination with partial pivoting above. 0.0 for a matrix that is not
    // square.
    double Determinant() const;

    // Signed minor: the determinant of the matrix without row `row` and column
    // `col`, negated when row + col is odd. 0.0 when the matrix is not square
    // or an index is outside 0 ... order - 1.
    double Cofactor(int row, int col) const;

    // Writes the inverse (the adjugate times 1 / determinant) into `out` and
    // returns true; returns false and leaves `out` as it was when the
    // determinant is exactly 0.0 (which includes every non-square matrix).
    bool Inverse(CMatrix& out) const;

    // The operators above, writing their result into `out` instead of a new
    // matrix, so a caller that repeats the same computation reuses `out`'s
    // storage instead of copying a temporary into it. Same results and the
    // same fallbacks as the operators; `out` may be one of the operands.
    static void Multiply(const CMatrix& a, const CMatrix& b, CMatrix& out);  // a x b
    static void Scale(const CMatrix& a, double s, CMatrix& out);             // a x s
    static void Add(const CMatrix& a, const CMatrix& b, CMatrix& out);       // a + b
    static void Subtract(const CMatrix& a, const CMatrix& b, CMatrix& out);  // a - b
    static void Transpose(const CMatrix& a, CMatrix& out);                   // a'

private:
    // Gives this matrix rows x cols elements, keeping its storage (and its
    // values) when the shape is already that; otherwise the elements are
    // uninitialised. False, leaving the matrix empty, for a size of 0 or less
    // or when the storage cannot be had.
    bool Reshape(int cols_, int rows_) {
        if (cols_ == cols && rows_ == rows && data != nullptr) return true;
        return ReshapeStorage(cols_, rows_);
    }
    bool ReshapeStorage(int cols, int rows);
    void CopyFrom(const CMatrix& other);
    void Release() {
        if (data != storage_ && data != nullptr) delete[] data;
        data = nullptr;
        cols = 0;
        rows = 0;
    }
    double At(int r, int c) const { return data[r * cols + c]; }
    bool Inverse4(CMatrix& out) const;
    static void MultiplyOther(const CMatrix& a, const CMatrix& b, CMatrix& out);

    double* data;
    std::int32_t cols;
    std::int32_t rows;
    alignas(16) double storage_[kInlineElements];
};

// m x s.
CMatrix operator*(double s, const CMatrix& m);
