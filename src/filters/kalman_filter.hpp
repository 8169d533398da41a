#pragma once
// Constant-position Kalman filters with one scalar gain per measurement.
//
// - `Orvat::Tolvane::KalmanFilter`: the live filter. It holds only the two noise values, so one filter can
//   serve many measurements; each `Measurement<T>` (T = float or Vector3) holds the state of one filtered
//   quantity. Fields are public: some callers seed x/predictX or apply their own gain after
//   MeasurementUpdate.
// - `Tolvane::KalmanFilter`: the half-body line's parameter holder. It is built and retuned but has no
//   update operation, so it never filters.
//
// A new measurement is all zero, so the estimate rises from 0 towards the observations (a first update
// with observation z returns z * Q / (Q + R)). Restart a measurement by replacing it with a new one.
// Single precision, main thread, no allocation. Non-finite values pass through unchanged.
#include "platform/engine/vector.hpp"

namespace Orvat::Tolvane {

class KalmanFilter {
public:
    template <class T>
    struct Measurement {
        T x{};         // current estimate (the output)
        T predictX{};  // prediction for the next step; equal to x after every update
        T z{};         // newest observation
        float P = 0.0f;  // error covariance, one value for all components
        float K = 0.0f;  // last gain, one value for all components

        void SetObservedValue(const T& val) { z = val; }
    };

    // Process noise Q and measurement noise R; callers may write both at any time.
    float paramQ;
    float paramR;

    KalmanFilter(float q, float r) : paramQ(q), paramR(r) {}

    // Gain and covariance step, with the old P:  P := R (P + Q) / (Q + (P + R)),
    // K := (P + Q) / ((P + Q) + R). The estimate is not touched.
    template <class T>
    void MeasurementUpdate(Measurement<T>& m) const {
        const float q = paramQ;
        const float r = paramR;
        const float p = m.P;
        m.P = r * (p + q) / (q + (p + r));
        m.K = (p + q) / ((p + q) + r);
    }

    // MeasurementUpdate, then x := predictX + (z - predictX) * K (per component, one gain) and
    // predictX := x.
    template <class T>
    void KalmanUpdate(Measurement<T>& m) const {
        MeasurementUpdate(m);
        m.x = m.predictX + (m.z - m.predictX) * m.K;
        m.predictX = m.x;
    }
};

}  // namespace Orvat::Tolvane

namespace Tolvane {

// Parameter holder of the half-body line (no update).
class KalmanFilter {
public:
    template <class T>
    struct Measurement {
        T x{};
        T predictX{};
        T z{};
        float P = 0.0f;
        engine::Vector3 PVector3{};
        float K = 0.0f;
        engine::Vector3 KVector3{};
    };

    float paramQ;
    float paramR;
    // Per-axis measurement noise; (r, r, r) after construction.
    engine::Vector3 paramRVector3;

    KalmanFilter(float q, float r) : paramQ(q), paramR(r), paramRVector3(r, r, r) {}

    void SetVector3ParamR(float x, float y, float z) { paramRVector3 = engine::Vector3(x, y, z); }
};

}  // namespace Tolvane
