// Fixed-size kernels behind CMatrix's products and transposes, shared with
// the Kalman filter's six-state step so both give the same bits.
//
// All matrices are row-major arrays of doubles. In every product each element
// is the sum of its terms accumulated from 0.0 with k ascending; the kernels
// only choose the loop order (a whole row, or for a vector all rows, of sums
// at once) so the sums stay in registers. Outputs must not overlap inputs.
#pragma once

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

}  // namespace matrixkernels
