// Fixed-size kernels behind CMatrix's products and transposes, shared with
// the Kalman filter's six-state step so both give the same bits.
//
// All matrices are row-major arrays of doubles. In every product each element
// is the sum of its terms accumulated from 0.0 with k ascending; the kernels
// only choose the loop order (a whole row, or for a vector all rows, of sums
// at once) so the sums stay in registers. Outputs must not overlap inputs.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

namespace matrixkernels {

// p (R x N) = a (R x K) times b (K x N).
template <int R, int K, int N>
inline void MultiplyExact(const double* a, const double* b, double* p) {
    if constexpr (N == 1) {
        double acc[R];
        for (int r = 0; r < R; ++r) acc[r] = 0.0;
        for (int k = 0; k < K; ++k) {
            const double bk = b[k];
            for (int r = 0; r < R; ++r) acc[r] += a[r * K + k] * bk;
        }
        for (int r = 0; r < R; ++r) p[r] = acc[r];
    } else {
        for (int r = 0; r < R; ++r) {
            double acc[N];
            for (int c = 0; c < N; ++c) acc[c] = 0.0;
            for (int k = 0; k < K; ++k) {
                const double ark = a[r * K + k];
                for (int c = 0; c < N; ++c) acc[c] += ark * b[k * N + c];
            }
            for (int c = 0; c < N; ++c) p[r * N + c] = acc[c];
        }
    }
}

// t (C x R) = transpose of a (R x C).
template <int R, int C>
inline void TransposeFixed(const double* a, double* t) {
    for (int r = 0; r < R; ++r) {
        for (int c = 0; c < C; ++c) t[c * R + r] = a[r * C + c];
    }
}

// What a model matrix is known to hold at one position: exactly zero (either
// sign), exactly one, or any value. A pattern is a class with
// `static constexpr Term At(int row, int col)`.
enum class Term { kZero, kOne, kAny };

struct DensePattern {
    static constexpr Term At(int, int) { return Term::kAny; }
};

template <class P>
struct TransposedPattern {
    static constexpr Term At(int row, int col) { return P::At(col, row); }
};

// Every element finite (no infinity, no NaN). The exponent field of each
// value plus one in its lowest bit carries into the sign bit only when the
// field is all ones; the loop is branch-free so it vectorises.
template <int N>
inline bool AllFinite(const double* v) {
    constexpr std::uint64_t kExponent = 0x7ff0000000000000u;
    constexpr std::uint64_t kExponentOne = 0x0010000000000000u;
    std::uint64_t carry = 0;
    for (int i = 0; i < N; ++i) {
        std::uint64_t bits;
        std::memcpy(&bits, v + i, sizeof bits);
        carry |= (bits & kExponent) + kExponentOne;
    }
    return (carry >> 63) == 0;
}

// p (R x N) = a (R x K) times b (K x N), a and b holding what the patterns PA
// and PB say (with TransposeB, `b` is stored as its N x K transpose and PB
// describes the K x N matrix used). The same sums as MultiplyExact, from 0.0 with k ascending, but
// a term with a known zero factor is left out and a known one factor is not
// multiplied (1.0 * x is x for every x). Gives MultiplyExact's bits when every
// element of one operand that meets a known zero of the other is finite: such
// a term is then +0.0 or -0.0, and a sum started from +0.0 is never -0.0
// (x + -x and +0.0 + -0.0 are +0.0), so adding a zero leaves it unchanged. A
// non-finite element times zero is NaN: then only MultiplyExact is right.
template <int R, int K, int N, class PA, class PB, bool TransposeB>
struct SparseProduct {
    static constexpr int BIndex(int k, int c) { return TransposeB ? c * K + k : k * N + c; }

    template <int I, int Kk>
    static inline void AddTerm(double& acc, const double* a, const double* b) {
        constexpr int r = I / N;
        constexpr int c = I % N;
        constexpr Term ta = PA::At(r, Kk);
        constexpr Term tb = PB::At(Kk, c);
        (void)a;
        (void)b;
        if constexpr (ta == Term::kZero || tb == Term::kZero) {
            (void)acc;
        } else if constexpr (ta == Term::kOne) {
            acc += b[BIndex(Kk, c)];
        } else if constexpr (tb == Term::kOne) {
            acc += a[r * K + Kk];
        } else {
            acc += a[r * K + Kk] * b[BIndex(Kk, c)];
        }
    }

    template <int I, int... Ks>
    static inline double Element(const double* a, const double* b, std::integer_sequence<int, Ks...>) {
        double acc = 0.0;
        (AddTerm<I, Ks>(acc, a, b), ...);
        return acc;
    }

    template <int... Is>
    static inline void All(const double* a, const double* b, double* p, std::integer_sequence<int, Is...>) {
        ((p[Is] = Element<Is>(a, b, std::make_integer_sequence<int, K>())), ...);
    }
};

template <int R, int K, int N, class PA, class PB, bool TransposeB = false>
inline void MultiplySparse(const double* a, const double* b, double* p) {
    SparseProduct<R, K, N, PA, PB, TransposeB>::All(a, b, p, std::make_integer_sequence<int, R * N>());
}

// True when the R x C matrix m holds exactly zero (either sign) and exactly
// one where P says so. Compares bit patterns: a zero has no bit set but the
// sign, a one is 0x3ff0000000000000.
template <int R, int C, class P>
struct PatternCheck {
    template <int I>
    static inline std::uint64_t Difference(const double* m) {
        constexpr Term t = P::At(I / C, I % C);
        std::uint64_t bits = 0;
        if constexpr (t != Term::kAny) std::memcpy(&bits, m + I, sizeof bits);
        if constexpr (t == Term::kZero) return bits << 1;
        if constexpr (t == Term::kOne) return bits ^ 0x3ff0000000000000u;
        (void)m;
        return 0;
    }

    template <int... Is>
    static inline bool All(const double* m, std::integer_sequence<int, Is...>) {
        return (Difference<Is>(m) | ...) == 0;
    }
};

template <int R, int C, class P>
inline bool Matches(const double* m) {
    return PatternCheck<R, C, P>::All(m, std::make_integer_sequence<int, R * C>());
}

}  // namespace matrixkernels
