/*
 * Checks the matrix class from plain arithmetic to storage: results and shapes of the operators,
 * determinants, cofactors and inverses, outputs that are also operands, copies and moves, and the
 * absence of allocations at the filter's sizes. The broad tests are tables whose cases hold a
 * function, run inside the test loop, and the expected result; operands used repeatedly are
 * constants built once for the file. Random tests compare the product and the order 4 inverse with
 * a plain calculation and demand equality, because faster code paths may not change the rounding.
 * Elsewhere a small tolerance is allowed where division or elimination rounds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

#include "filter/Matrix.h"
#include "support/TestSupport.h"

namespace {

// rows x cols matrix from row-major values.
CMatrix M(int rows, int cols, const std::vector<double>& values) {
    // The constructor takes the columns before the rows. The swap is made here so that the tests
    // can write rows first.
    return CMatrix(values.data(), cols, rows);
}

// Flattens the matrix row by row, the order M reads, so results compare directly with the lists in
// the tests. An empty matrix gives an empty vector.
std::vector<double> Elements(const CMatrix& m) {
    std::vector<double> out;
    for (int r = 0; r < m.GetRows(); ++r) {
        for (int c = 0; c < m.GetCols(); ++c) out.push_back(m[r][c]);
    }
    return out;
}

// Counts up in steps of one: Sequence(3) is 1, 2, 3. n must not be negative, since it becomes the
// vector's size.
std::vector<double> Sequence(int n, double first = 1.0) {
    std::vector<double> v(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) v[static_cast<std::size_t>(i)] = first + i;
    return v;
}

// Takes v by value, so the scaling leaves the caller's list as it was.
std::vector<double> Times(std::vector<double> v, double s) {
    for (double& x : v) x *= s;
    return v;
}

// The middle row is the mean of the other two, so this matrix is singular; the determinant test
// expects 0 from it.
const CMatrix kM3 = M(3, 3, Sequence(9));
const CMatrix kM6 = M(6, 6, Sequence(36));
const CMatrix kA22 = M(2, 2, {1, 2, 3, 4});
const CMatrix kB23 = M(2, 3, {1, 2, 3, 4, 5, 6});

// op runs when the loop reaches the case, not when the table is built. expected must hold rows
// times cols values.
struct OperationCase {
    const char* legend;
    std::function<CMatrix()> op;
    int rows;
    int cols;
    std::vector<double> expected;  // row-major
};

TEST(Matrix, OperationsAndShapeFallbacks) {
    const OperationCase cases[] = {
        {"default is empty", [] { return CMatrix(); }, 0, 0, {}},
        {"identity", [] { return CMatrix(2); }, 2, 2, {1, 0, 0, 1}},
        {"identity of order 0 is empty", [] { return CMatrix(0); }, 0, 0, {}},
        {"column vector", [] { return CMatrix(Sequence(3).data(), 3); }, 3, 1, {1, 2, 3}},
        {"null values give zeros, columns first", [] { return CMatrix(nullptr, 6, 4); }, 4, 6,
         std::vector<double>(24, 0.0)},
        {"negative size is empty", [] { return CMatrix(nullptr, -1, 3); }, 0, 0, {}},
        {"product", [] { return kA22 * kB23; }, 2, 3, {9, 12, 15, 19, 26, 33}},
        {"row times column is 1x1 sum",
         [] {
             // 1*4 + 2*5 + 3*6 = 32. The inner size is 3, so this is a true product and not the
             // scaling done for a 1x1 operand.
             return M(1, 3, {1, 2, 3}) * M(3, 1, {4, 5, 6});
         },
         1,
         1,
         {32}},
        {"1x1 on the left scales", [] { return M(1, 1, {2}) * kM3; }, 3, 3, Times(Sequence(9), 2)},
        {"1x1 on the right scales", [] { return kM3 * M(1, 1, {2}); }, 3, 3, Times(Sequence(9), 2)},
        {"1x1 times 1x1", [] { return M(1, 1, {2}) * M(1, 1, {3}); }, 1, 1, {6}},
        {"1x1 scales a non-fitting row",
         [] {
             return M(1, 1, {-1}) * M(1, 2, {1, 2});
         },
         1,
         2,
         {-1, -2}},
        {"mismatched product is a copy of the left", [] { return kM6 * CMatrix(nullptr, 4); }, 6, 6,
         Sequence(36)},
        {"mismatched product 2x3 by 2x2", [] { return kB23 * kA22; }, 2, 3, {1, 2, 3, 4, 5, 6}},
        {"matrix times scalar", [] { return kA22 * 0.5; }, 2, 2, {0.5, 1, 1.5, 2}},
        {"scalar times matrix", [] { return 0.5 * kA22; }, 2, 2, {0.5, 1, 1.5, 2}},
        {"sum", [] { return kA22 + kA22; }, 2, 2, {2, 4, 6, 8}},
        {"difference",
         [] {
             return kA22 - M(2, 2, {1, 1, 1, 1});
         },
         2,
         2,
         {0, 1, 2, 3}},
        {"sum of different shapes is [1]", [] { return kA22 + kB23; }, 1, 1, {1}},
        {"difference of different shapes is [1]", [] { return kA22 - kB23; }, 1, 1, {1}},
        {"transpose", [] { return kB23.Transpose(); }, 3, 2, {1, 4, 2, 5, 3, 6}},
        {"transpose of 4 rows, 6 columns", [] { return CMatrix(nullptr, 6, 4).Transpose(); }, 6, 4,
         std::vector<double>(24, 0.0)},
        {"inverse 2x2",
         [] {
             // Starts empty, so Inverse has to set the shape too. The determinant is 1*4 - 2*3 =
             // -2, and the adjugate 4, -2, -3, 1 divided by it gives the expected values.
             CMatrix inv;
             EXPECT_TRUE(kA22.Inverse(inv));
             return inv;
         },
         2,
         2,
         {-2.0, 1.0, 1.5, -0.5}},
        {"inverse 1x1",
         [] {
             CMatrix inv;
             EXPECT_TRUE(M(1, 1, {4}).Inverse(inv));
             return inv;
         },
         1,
         1,
         {0.25}},
        {"inverse 3x3 times the matrix is the identity",
         [] {
             // The determinant is 6, so the inverse holds sixths that a double cannot store
             // exactly. Multiplying back gives whole numbers to compare with.
             const CMatrix a = M(3, 3, {2, 0, 1, 1, 3, 2, 1, 1, 2});
             CMatrix inv;
             EXPECT_TRUE(a.Inverse(inv));
             return inv * a;
         },
         3,
         3,
         {1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"large matrices (heap) multiply too", [] { return CMatrix(7) * M(7, 7, Sequence(49)); }, 7, 7,
         Sequence(49)},
    };
    for (const OperationCase& c : cases) {
        const CMatrix result = c.op();
        // The shape is asserted before the elements, because the loop below indexes expected by
        // the size of the result.
        ASSERT_EQ(result.GetRows(), c.rows) << c.legend;
        ASSERT_EQ(result.GetCols(), c.cols) << c.legend;
        const std::vector<double> got = Elements(result);
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_NEAR(got[i], c.expected[i], 1e-12) << c.legend << ", element " << i;
        }
    }
}

// Like OperationCase, for functions that return one number. The loop compares these exactly,
// without a tolerance.
struct ScalarCase {
    const char* legend;
    std::function<double()> op;
    double expected;
};

TEST(Matrix, DeterminantsAndCofactors) {
    const ScalarCase cases[] = {
        {"empty", [] { return CMatrix().Determinant(); }, 0.0},
        {"1x1", [] { return M(1, 1, {-3.5}).Determinant(); }, -3.5},
        {"2x2", [] { return kA22.Determinant(); }, -2.0},
        {"3x3",
         [] {
             // Along the first row: 2*(3*2 - 2*1) - 0 + 1*(1*1 - 3*1) = 8 - 2 = 6.
             return M(3, 3, {2, 0, 1, 1, 3, 2, 1, 1, 2}).Determinant();
         },
         6.0},
        {"3x3 singular", [] { return kM3.Determinant(); }, 0.0},
        {"4x4 block",
         [] {
             // The lower block is the identity, so the determinant is that of the upper block, 1*4
             // - 2*3 = -2.
             return M(4, 4, {1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}).Determinant();
         },
         -2.0},
        {"5x5 integer",
         [] {
             // With one-digit integers each term of the expansion is a whole number far below
             // 2^53, so a double can hold the result exactly.
             return M(5, 5, {1,  -5, 3, -8, -7, 8,  -6, 2, 9,  -8, 7,  -3, -8,
                             -7, 4,  4, -7, -2, -7, 8,  4, -8, 9,  -6, -2})
                 .Determinant();
         },
         -78303.0},
        {"6x6 identity", [] { return CMatrix(6).Determinant(); }, 1.0},
        {"non-square", [] { return kB23.Determinant(); }, 0.0},
        {"cofactor (0,1) of 2x2", [] { return kA22.Cofactor(0, 1); }, -3.0},
        {"cofactor (1,1) of 2x2", [] { return kA22.Cofactor(1, 1); }, 1.0},
        {"cofactor (1,2) of 3x3",
         [] {
             // Without row 1 and column 2, the rows 2, 0 and 1, 1 remain. Their determinant is 2,
             // and the odd index sum 1 + 2 turns the sign.
             return M(3, 3, {2, 0, 1, 1, 3, 2, 1, 1, 2}).Cofactor(1, 2);
         },
         -2.0},
        {"cofactor of non-square", [] { return kB23.Cofactor(0, 0); }, 0.0},
        {"cofactor row out of range", [] { return kA22.Cofactor(2, 0); }, 0.0},
        {"cofactor column out of range", [] { return kA22.Cofactor(0, 2); }, 0.0},
        {"cofactor negative index", [] { return kA22.Cofactor(-1, 0); }, 0.0},
    };
    for (const ScalarCase& c : cases) EXPECT_EQ(c.op(), c.expected) << c.legend;
}

TEST(Matrix, LargeDeterminantByElimination) {
    const CMatrix a = M(9, 9, {9,  -8, 9, 9,  3, -8, -2, -8, 8,  -5, 0,  4,  -5, 8, -6, 9, 0, 8,  -4, -6, 9,
                               9,  -3, 2, -6, 8, -7, 9,  -8, -3, 6,  8,  4,  1,  5, 9,  5, 2, 0,  -2, -4, -2,
                               -7, 9,  0, 7,  6, 1,  5,  0,  -7, -6, 7,  4,  -4, 1, -5, 6, 4, -8, -7, 8,  9,
                               1,  1,  2, 6,  9, 5,  -7, -7, -1, 6,  -7, -8, 0,  9, 5,  0, 3, 2});
    // The tolerance is relative: 1e-9 of the value allows an error of about 9.5.
    EXPECT_NEAR(a.Determinant(), -9540594270.0, 1e-9 * 9540594270.0);
}

// Products take different code paths by shape (fixed-size kernels for the
// filter's shapes and for sizes up to 6, a general loop beyond); every one
// must sum each element's terms from 0.0 in ascending k, bit for bit.
TEST(Matrix, ProductOfEveryShapeMatchesTheTextbookSum) {
    const unsigned seed = 7u;
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> value(-1.0, 1.0);
    for (int r = 1; r <= 7; ++r) {
        for (int k = 1; k <= 7; ++k) {
            for (int n = 1; n <= 7; ++n) {
                // A 1x1 left or right operand scales instead of multiplying, which the operations
                // table covers. This skips 13 of the 343 shapes.
                if ((r == 1 && k == 1) || (k == 1 && n == 1)) continue;  // 1 x 1 operands act as scalars
                std::vector<double> av(static_cast<std::size_t>(r * k));
                std::vector<double> bv(static_cast<std::size_t>(k * n));
                for (double& x : av) x = value(random);
                for (double& x : bv) x = value(random);
                const CMatrix p = M(r, k, av) * M(k, n, bv);
                ASSERT_EQ(p.GetRows(), r);
                ASSERT_EQ(p.GetCols(), n);
                for (int i = 0; i < r; ++i) {
                    for (int j = 0; j < n; ++j) {
                        double sum = 0.0;
                        // Adds in the same order as the product must: floating-point addition is
                        // not associative, so another order could change the last bits.
                        for (int t = 0; t < k; ++t) sum += av[i * k + t] * bv[t * n + j];
                        ASSERT_EQ(p[i][j], sum)
                            << "seed " << seed << ", " << r << "x" << k << " by " << k << "x" << n;
                    }
                }
            }
        }
    }
}

// Inverse() has a fast path for order 4 (the filter inverts a 4 x 4 matrix at
// every step). It must give exactly the adjugate of Cofactor() times the
// reciprocal of Determinant(), as every other order does.
TEST(Matrix, FourByFourInverseIsTheAdjugateOverTheDeterminantExactly) {
    const unsigned seed = 20261218u;
    std::mt19937 random(seed);
    // Entries drawn from a continuous range make a singular matrix practically impossible, so each
    // inversion is expected to succeed.
    std::uniform_real_distribution<double> value(-10.0, 10.0);
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<double> v(16);
        for (double& x : v) x = value(random);
        const CMatrix a = M(4, 4, v);
        CMatrix inv;
        ASSERT_TRUE(a.Inverse(inv)) << "seed " << seed << ", trial " << trial;
        // Multiplying by the rounded reciprocal can differ in the last bit from dividing by the
        // determinant, so the expected value has to be formed in this way.
        const double reciprocal = 1.0 / a.Determinant();
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                // The cofactor's indices are swapped because the adjugate is the transpose of the
                // cofactor matrix.
                ASSERT_EQ(inv[r][c], a.Cofactor(c, r) * reciprocal)
                    << "seed " << seed << ", trial " << trial << ", element (" << r << ", " << c << ")";
            }
        }
        // Source and output are one object here, so an element overwritten too early would spoil
        // those computed after it.
        CMatrix self = a;
        ASSERT_TRUE(self.Inverse(self)) << "inverting into itself";
        EXPECT_EQ(Elements(self), Elements(inv));
    }
}

TEST(Matrix, InPlaceFormsMatchTheOperatorsAlsoWhenOutputIsAnOperand) {
    const CMatrix a = M(2, 2, {1, 2, 3, 4});
    // out starts equal to a, so the expected product is a times a: 7, 10, 15, 22. It must not
    // depend on elements already replaced.
    CMatrix out = a;
    CMatrix::Multiply(out, a, out);
    EXPECT_EQ(Elements(out), Elements(a * a));
    out = a;
    CMatrix::Add(out, out, out);
    EXPECT_EQ(Elements(out), Elements(a + a));
    out = a;
    CMatrix::Transpose(out, out);
    EXPECT_EQ(Elements(out), Elements(a.Transpose()));
    // The output has to shrink from 2x3 to 1x1 although it is also an operand.
    out = kB23;
    CMatrix::Subtract(out, a, out);  // shapes differ: [1]
    EXPECT_EQ(Elements(out), (std::vector<double>{1.0}));
    // The output has to grow from 1x1 to 2x2, and the factor 3 must be read before it is
    // overwritten.
    out = M(1, 1, {3});
    CMatrix::Multiply(out, a, out);  // 1 x 1 operand that is also the output
    EXPECT_EQ(Elements(out), Elements(a * 3.0));
}

TEST(Matrix, FailuresLeaveTheOutputAlone) {
    // None of the inputs below has this 1x2 shape, so a write to the output would show in its size
    // or its values.
    const CMatrix sentinel = M(1, 2, {7, 8});
    // Three reasons to fail: a determinant of 1*4 - 2*2 = 0, a matrix that is not square, and an
    // empty one.
    for (const CMatrix& singular : {M(2, 2, {1, 2, 2, 4}), kB23, CMatrix()}) {
        CMatrix out = sentinel;
        EXPECT_FALSE(singular.Inverse(out));
        EXPECT_EQ(Elements(out), Elements(sentinel));
        EXPECT_EQ(out.GetRows(), 1);
    }
    // A row index out of range gives a null pointer, below zero as well as at the row count, so a
    // caller must check before using the result.
    EXPECT_EQ(kB23[-1], nullptr);
    EXPECT_EQ(kB23[2], nullptr);
    EXPECT_EQ(kB23[1][0], 4.0);
}

TEST(Matrix, CopyToIsColumnMajor) {
    // The caller provides room for rows times columns, here 2 * 3 = 6 values.
    double out[6] = {};
    kB23.CopyTo(out);
    EXPECT_EQ(std::vector<double>(out, out + 6), (std::vector<double>{1, 4, 2, 5, 3, 6}));
}

TEST(Matrix, CopiesAreIndependentInlineAndOnTheHeap) {
    for (int n : {2, 7}) {  // 4 elements inline, 49 on the heap
        CMatrix a(n);
        // The write to b below must leave a at 1, which fails if both share one block of elements.
        CMatrix b = a;
        b[0][0] = 5.0;
        EXPECT_EQ(a[0][0], 1.0) << n;
        CMatrix c = M(1, 1, {3});
        // For n = 7 the target goes from one element to 49 and so from inline storage to the heap.
        c = b;  // takes the other shape
        EXPECT_EQ(c.GetRows(), n);
        EXPECT_EQ(c[0][0], 5.0);
        const CMatrix& self = c;
        c = self;  // self-assignment keeps the contents
        EXPECT_EQ(c[0][0], 5.0);
        // c is not used after this, since its contents may have been taken over.
        CMatrix moved = std::move(c);
        EXPECT_EQ(moved[0][0], 5.0);
        // Nine elements: growth from the 4 of the first round, shrinkage from the 49 of the
        // second.
        b = CMatrix(3);  // shrinking/growing between inline and heap
        EXPECT_EQ(Elements(b), Elements(CMatrix(3)));
    }
}

TEST(Matrix, FilterSizedOperationsAllocateNothing) {
    const CMatrix a = kM6;
    // A 4x6 matrix of zeros. Below, h * m is therefore zero and adding s leaves the identity,
    // which can be inverted.
    const CMatrix h = CMatrix(nullptr, 6, 4);
    const CMatrix s = CMatrix(4);
    testsupport::AllocationCounter counter;
    // These lines use the shapes of a filter step, 6x6, 6x4, 4x6 and 4x4, including their
    // temporaries. The operands exist before the counter, so their construction is not counted.
    CMatrix p = (a * a) * a.Transpose() + a;
    CMatrix m = p * h.Transpose();
    CMatrix inv;
    (void)(h * m + s).Inverse(inv);
    p = CMatrix(6) - m * h;
    EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
