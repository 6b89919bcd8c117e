// The Kalman engine of the track filter (filter/KalmanFilter.h): the general
// step on CMatrix operations, and the six-state step of the track model on the
// matrices' arrays, which gives the same bits.
#include "filter/KalmanFilter.h"

#include "filter/Matrix.h"
#include "filter/MatrixKernels.h"

namespace {

bool HasShape(const CMatrix& m, int rows, int cols) {
    return m.GetRows() == rows && m.GetCols() == cols;
}

// Gives `m` the shape rows x cols (contents unspecified) unless it has it.
void EnsureShape(CMatrix& m, int rows, int cols) {
    if (!HasShape(m, rows, cols)) m = CMatrix(nullptr, cols, rows);
}

// The elements of a matrix, row-major (rows are contiguous).
double* Elements(CMatrix& m) {
    return m[0];
}

using matrixkernels::AllFinite;
using matrixkernels::DensePattern;
using matrixkernels::Matches;
using matrixkernels::MultiplyExact;
using matrixkernels::MultiplySparse;
using matrixkernels::Term;
using matrixkernels::TransposedPattern;
using matrixkernels::TransposeFixed;

// The track model's transition: ones on the diagonal of the position and
// velocity rows and where velocity takes the acceleration, the local scales
// and the acceleration factor at their places, zeros elsewhere.
struct TrackTransition {
    static constexpr Term At(int r, int c) {
        if (r == c) return r < 4 ? Term::kOne : Term::kAny;
        if ((r == 0 && (c == 2 || c == 4)) || (r == 1 && (c == 3 || c == 5))) return Term::kAny;
        if ((r == 2 && c == 4) || (r == 3 && c == 5)) return Term::kOne;
        return Term::kZero;
    }
};

// The measurement matrix [I | 0]: the first four states are measured.
struct TrackMeasurement {
    static constexpr Term At(int r, int c) { return r == c ? Term::kOne : Term::kZero; }
};

// I - K H for H = [I | 0]: any value in the first four columns, the last two
// those of the identity.
struct GainComplement {
    static constexpr Term At(int r, int c) {
        if (c < 4) return Term::kAny;
        return r == c ? Term::kOne : Term::kZero;
    }
};

}  // namespace

CKalmanFilter::CKalmanFilter()
    : transition(nullptr),
      measurementMatrix(nullptr),
      processNoise(nullptr),
      measurementNoise(nullptr),
      measurement(nullptr) {}

bool CKalmanFilter::IsReady() const {
    return transition != nullptr && measurementMatrix != nullptr && processNoise != nullptr &&
           measurementNoise != nullptr && measurement != nullptr;
}

// The products are written into their destinations (CMatrix::Multiply and
// friends) rather than built as temporaries and copied; the grouping is the
// one given next to each step.
void CKalmanFilter::Predict() {
    if (!IsReady()) return;
    const CMatrix& a = *transition;
    if (HasShape(a, 6, 6) && HasShape(state, 6, 1) && HasShape(covariance, 6, 6) &&
        HasShape(*processNoise, 6, 6)) {
        PredictSixStates();
        return;
    }
    // x- = A x
    CMatrix::Multiply(a, state, predictedState);
    // P- = (A P) A' + Q
    CMatrix ap;
    CMatrix at;
    CMatrix apat;
    CMatrix::Multiply(a, covariance, ap);
    CMatrix::Transpose(a, at);
    CMatrix::Multiply(ap, at, apat);
    CMatrix::Add(apat, *processNoise, predictedCovariance);
}

// Predict() for the track filter's six states: the same products and sums,
// element for element, on the matrices' arrays directly (the step runs once
// per fix, and calling the general operations one by one costs more than
// their arithmetic). When A has the track model's zeros and ones, each
// product whose other operand is all finite leaves out the zero terms and
// the multiplications by one, which gives the same bits (see MultiplySparse).
void CKalmanFilter::PredictSixStates() {
    EnsureShape(predictedState, 6, 1);
    EnsureShape(predictedCovariance, 6, 6);
    const double* a = Elements(*transition);
    const double* q = Elements(*processNoise);
    const double* x = Elements(state);
    const double* p = Elements(covariance);
    const bool trackModel = Matches<6, 6, TrackTransition>(a);
    if (trackModel && AllFinite<6>(x)) {
        MultiplySparse<6, 6, 1, TrackTransition, DensePattern>(a, x, Elements(predictedState));
    } else {
        MultiplyExact<6, 6, 1>(a, x, Elements(predictedState));
    }
    double ap[36];
    double apat[36];
    if (trackModel && AllFinite<36>(p)) {
        MultiplySparse<6, 6, 6, TrackTransition, DensePattern>(a, p, ap);
    } else {
        MultiplyExact<6, 6, 6>(a, p, ap);
    }
    if (trackModel && AllFinite<36>(ap)) {
        MultiplySparse<6, 6, 6, DensePattern, TransposedPattern<TrackTransition>, true>(ap, a, apat);
    } else {
        double at[36];
        TransposeFixed<6, 6>(a, at);
        MultiplyExact<6, 6, 6>(ap, at, apat);
    }
    double* pp = Elements(predictedCovariance);
    for (int i = 0; i < 36; ++i) pp[i] = apat[i] + q[i];
}

void CKalmanFilter::Correct() {
    if (measurement == nullptr) return;
    if (measurementMatrix == nullptr || measurementNoise == nullptr) {
        measurement = nullptr;
        return;
    }
    const CMatrix& h = *measurementMatrix;
    if (HasShape(h, 4, 6) && HasShape(*measurementNoise, 4, 4) && HasShape(*measurement, 4, 1) &&
        HasShape(predictedState, 6, 1) && HasShape(predictedCovariance, 6, 6)) {
        CorrectSixStates();
        return;
    }
    // M = P- H'
    CMatrix ht;
    CMatrix m;
    CMatrix::Transpose(h, ht);
    CMatrix::Multiply(predictedCovariance, ht, m);
    // S = H M + R
    CMatrix hm;
    CMatrix s;
    CMatrix::Multiply(h, m, hm);
    CMatrix::Add(hm, *measurementNoise, s);
    CMatrix sInverse;
    if (!s.Inverse(sInverse)) {
        // No gain can be formed: keep the prediction rather than apply a
        // meaningless update.
        correctedState = predictedState;
        correctedCovariance = predictedCovariance;
    } else {
        // K = M S^-1
        CMatrix::Multiply(m, sInverse, gain);
        // x+ = x- + K (z - H x-)
        CMatrix hx;
        CMatrix innovation;
        CMatrix correction;
        CMatrix::Multiply(h, predictedState, hx);
        CMatrix::Subtract(*measurement, hx, innovation);
        CMatrix::Multiply(gain, innovation, correction);
        CMatrix::Add(predictedState, correction, correctedState);
        // P+ = (I - K H) P-, I of the order of K's rows
        CMatrix kh;
        CMatrix ikh;
        CMatrix::Multiply(gain, h, kh);
        CMatrix::Subtract(CMatrix(gain.GetRows()), kh, ikh);
        CMatrix::Multiply(ikh, predictedCovariance, correctedCovariance);
    }
    covariance = correctedCovariance;
    state = correctedState;
    measurement = nullptr;
}

// Correct() for six states and four measurements, as PredictSixStates.
void CKalmanFilter::CorrectSixStates() {
    const double* h = Elements(*measurementMatrix);
    const double* pp = Elements(predictedCovariance);
    const double* xp = Elements(predictedState);
    // With H = [I | 0] the products with H only pick elements, as long as
    // what meets H's zeros is finite (see PredictSixStates).
    const bool trackModel = Matches<4, 6, TrackMeasurement>(h);
    const bool ppFinite = trackModel && AllFinite<36>(pp);
    // M = P- H'
    double m[24];
    if (ppFinite) {
        MultiplySparse<6, 6, 4, DensePattern, TransposedPattern<TrackMeasurement>, true>(pp, h, m);
    } else {
        double ht[24];
        TransposeFixed<4, 6>(h, ht);
        MultiplyExact<6, 6, 4>(pp, ht, m);
    }
    // S = H M + R
    double hm[16];
    if (ppFinite || (trackModel && AllFinite<24>(m))) {
        MultiplySparse<4, 6, 4, TrackMeasurement, DensePattern>(h, m, hm);
    } else {
        MultiplyExact<4, 6, 4>(h, m, hm);
    }
    const double* r = Elements(*measurementNoise);
    // S and its inverse are kept between steps so their storage is reused.
    EnsureShape(innovationCovariance, 4, 4);
    double* sValues = Elements(innovationCovariance);
    for (int i = 0; i < 16; ++i) sValues[i] = hm[i] + r[i];
    CMatrix& sInverse = innovationInverse;
    if (!innovationCovariance.Inverse(sInverse)) {
        correctedState = predictedState;
        covariance = predictedCovariance;
    } else {
        // K = M S^-1
        EnsureShape(gain, 6, 4);
        double* k = Elements(gain);
        MultiplyExact<6, 4, 4>(m, Elements(sInverse), k);
        // x+ = x- + K (z - H x-)
        double hx[4];
        double innovation[4];
        double correction[6];
        if (trackModel && AllFinite<6>(xp)) {
            MultiplySparse<4, 6, 1, TrackMeasurement, DensePattern>(h, xp, hx);
        } else {
            MultiplyExact<4, 6, 1>(h, xp, hx);
        }
        const double* z = Elements(*measurement);
        for (int i = 0; i < 4; ++i) innovation[i] = z[i] - hx[i];
        MultiplyExact<6, 4, 1>(k, innovation, correction);
        EnsureShape(correctedState, 6, 1);
        double* xc = Elements(correctedState);
        for (int i = 0; i < 6; ++i) xc[i] = xp[i] + correction[i];
        // P+ = (I - K H) P-, written straight into the covariance (P- is
        // another matrix).
        double kh[36];
        double ikh[36];
        EnsureShape(covariance, 6, 6);
        double* pc = Elements(covariance);
        if (trackModel && AllFinite<24>(k)) {
            // K H is K in the first four columns and +0.0 in the last two, so
            // I - K H has the identity's last two columns.
            MultiplySparse<6, 4, 6, DensePattern, TrackMeasurement>(k, h, kh);
            for (int row = 0; row < 6; ++row) {
                for (int c = 0; c < 4; ++c) ikh[row * 6 + c] = (row == c ? 1.0 : 0.0) - kh[row * 6 + c];
            }
            if (ppFinite) {
                MultiplySparse<6, 6, 6, GainComplement, DensePattern>(ikh, pp, pc);
            } else {
                for (int row = 0; row < 6; ++row) {
                    for (int c = 4; c < 6; ++c) ikh[row * 6 + c] = (row == c ? 1.0 : 0.0) - kh[row * 6 + c];
                }
                MultiplyExact<6, 6, 6>(ikh, pp, pc);
            }
        } else {
            MultiplyExact<6, 4, 6>(k, h, kh);
            for (int i = 0; i < 36; ++i) ikh[i] = (i % 7 == 0 ? 1.0 : 0.0) - kh[i];
            MultiplyExact<6, 6, 6>(ikh, pp, pc);
        }
    }
    state = correctedState;
    measurement = nullptr;
}
