/*
 * Turns the landmarks of one hand packet into quality figures and a slowly moving confidence.
 * Accumulate drives the separate measurements in a fixed order, and they pass results on through
 * member state only. The confidence reads the palm area score just filtered from the same packet,
 * but an axis rate gathered from earlier ones, because AxisRate runs last. Geometry, bone ratio
 * and palm facing are kept for queries and do not enter the confidence. Filter, ring and rate
 * lists carry over between packets, so packets have to arrive in time order.
 */
#include "fullbody/hand_quality_signals.hpp"

#include <algorithm>
#include <cmath>

namespace Orvat {
namespace {

using engine::Vector2;
using engine::Vector3;

constexpr int kBoneRatioFingers[4][3] = {{6, 7, 8}, {10, 11, 12}, {14, 15, 16}, {18, 19, 20}};

Vector2 Flat(Vector3 v) { return {v.x, v.y}; }

}  // namespace

HandQualitySignals::HandQualitySignals() {
    rateHist_.reserve(64);
    rateTime_.reserve(64);
}

float HandQualitySignals::SoftScore(float x, float lo, float hi) {
    if (x <= lo) return 1.0f;
    if (x >= hi) return 0.0f;
    return (hi - x) / (hi - lo);
}

double HandQualitySignals::SymMinEigen(double xx, double yy, double zz, double xy, double xz, double yz) {
    const double off = xy * xy + xz * xz + yz * yz;
    if (off < 1e-18) return std::min({xx, yy, zz});
    const double q = (xx + yy + zz) / 3.0;
    const double p = std::sqrt(((xx - q) * (xx - q) + (yy - q) * (yy - q) + (zz - q) * (zz - q) + 2.0 * off) / 6.0);
    if (p < 1e-12) return q;
    // B = (A - qI) / p; r = det(B) / 2.
    const double a = (xx - q) / p, b = (yy - q) / p, c = (zz - q) / p;
    const double d = xy / p, e = xz / p, f = yz / p;
    const double det = a * (b * c - f * f) - d * (d * c - f * e) + e * (d * f - b * e);
    // Rounding can push det / 2 slightly past 1 or -1, where acos would return NaN.
    const double r = std::clamp(det / 2.0, -1.0, 1.0);
    constexpr double kTwoPi = 6.283185307179586;
    // The added third of a turn selects the smallest root. For xx = yy = 2, zz = 3, xy = 1: q =
    // 7/3, p = 2/3, r = -1, the angle is pi and the result is 7/3 - 4/3 = 1.
    return q + 2.0 * p * std::cos(std::acos(r) / 3.0 + kTwoPi / 3.0);
}

float HandQualitySignals::HandAxisRate() const {
    if (rateHist_.empty()) return -1.0f;
    float sum = 0.0f;
    for (float r : rateHist_) sum += r;
    return sum / static_cast<float>(rateHist_.size());
}

void HandQualitySignals::Accumulate(std::span<const Vector3> landmarks, float now, const PalmAreaSettings& area,
                                    float bodyAxisRate) {
    // A short packet ends the axis history, so no rate is measured across it. The filtered area
    // score, the bone ratio ring and the geometry verdict stay as they were.
    if (landmarks.size() < LandmarkCount) {
        rateHist_.clear();
        rateTime_.clear();
        hasPrevAxis_ = false;
        palmFacing_ = -1.0f;
        palmAreaRaw_ = -1.0f;
        return;
    }
    Geometry(landmarks);
    BoneRatio(landmarks);
    PalmArea(landmarks, now, area);
    UpdateConfidence(now, bodyAxisRate);
    PalmFacing(landmarks);
    AxisRate(landmarks, now);
}

void HandQualitySignals::Geometry(std::span<const Vector3> l) {
    geometrySane_ = true;
    const float a = (Flat(l[9]) - Flat(l[0])).magnitude();
    const float b = (l[9] - l[0]).magnitude();
    if (a < 1e-6f || b < 1e-6f) {
        geometrySane_ = false;
        return;
    }
    constexpr int kPalm[5] = {0, 5, 9, 13, 17};
    double cx = 0, cy = 0, cz = 0;
    for (int k : kPalm) {
        cx += l[k].x;
        cy += l[k].y;
        cz += l[k].z;
    }
    cx /= 5.0;
    cy /= 5.0;
    cz /= 5.0;
    double xx = 0, yy = 0, zz = 0, xy = 0, xz = 0, yz = 0;
    for (int k : kPalm) {
        const double dx = l[k].x - cx, dy = l[k].y - cy, dz = l[k].z - cz;
        xx += dx * dx;
        yy += dy * dy;
        zz += dz * dz;
        xy += dx * dy;
        xz += dx * dz;
        yz += dy * dz;
    }
    const double lambda = SymMinEigen(xx, yy, zz, xy, xz, yz);
    // The eigenvalue is the sum of squared distances from the best-fit plane, about 0 for a flat
    // palm at any tilt. Rounding can make it slightly negative, hence the max before the root.
    const float planarity = static_cast<float>(std::sqrt(std::max(lambda, 0.0)) / b);

    Vector2 dirs[4];
    constexpr int kKnuckles[4] = {5, 9, 13, 17};
    for (int i = 0; i < 4; ++i) {
        const Vector2 d = Flat(l[kKnuckles[i]]) - Flat(l[0]);
        const float len = d.magnitude();
        dirs[i] = len < 1e-5f ? Vector2::zero() : d / len;
    }
    float minAngle = 360.0f;
    int positive = 0, negative = 0;
    for (int i = 0; i < 3; ++i) {
        const Vector2 u = dirs[i], v = dirs[i + 1];
        const float lengths = u.magnitude() * v.magnitude();
        float angle = 0.0f;
        if (lengths >= 1e-15f) {
            const float c = std::clamp(Vector2::Dot(u, v) / lengths, -1.0f, 1.0f);
            angle = static_cast<float>(std::acos(static_cast<double>(c)) * 57.29577951308232);
        }
        minAngle = std::min(minAngle, angle);
        const float cross = u.x * v.y - u.y * v.x;
        (cross >= 0.0f ? positive : negative) += 1;
    }
    // An ordered fan turns the same way at all three steps, whichever way that is, so the minority
    // is 0; one knuckle out of order makes it 1.
    const int minority = std::min(positive, negative);
    const float widthRatio = (Flat(l[5]) - Flat(l[17])).magnitude() / a;
    // A narrow or disordered fan counts only with a bent palm, since a flat palm seen edge-on also
    // collapses in 2D. A 3 degree gap fails at planarity 0.08 but passes at 0.02, unless the width
    // ratio exceeds 1.4.
    geometrySane_ = !((planarity > 0.05f && (minAngle < 4.0f || minority > 0)) || widthRatio > 1.4f);
    geomDetail_ = engine::Vector4(planarity, minAngle, static_cast<float>(minority), widthRatio);
}

void HandQualitySignals::BoneRatio(std::span<const Vector3> l) {
    float sum = 0.0f;
    int used = 0;
    for (const auto& f : kBoneRatioFingers) {
        const float d1 = (l[f[0]] - l[f[1]]).magnitude();
        const float d2 = (l[f[1]] - l[f[2]]).magnitude();
        if (d1 < 1e-6f || d2 < 1e-6f) continue;
        sum += std::log(d1 / d2);
        ++used;
    }
    // With no measurable finger the ring keeps its samples and only the flag is dropped.
    if (used == 0) {
        boneRatioBad_ = false;
        return;
    }
    boneRatioBuf_[static_cast<std::size_t>(boneRatioHead_)] = sum / static_cast<float>(used);
    boneRatioHead_ = (boneRatioHead_ + 1) % BoneRatioWindow;
    boneRatioCount_ = std::min(boneRatioCount_ + 1, BoneRatioWindow);
    if (boneRatioCount_ < BoneRatioWindow) {
        boneRatioBad_ = false;
        return;
    }
    std::array<float, BoneRatioWindow> sorted = boneRatioBuf_;
    std::sort(sorted.begin(), sorted.end());
    const float median = sorted[BoneRatioWindow / 2];
    boneRatioMedian_ = std::exp(median);
    boneRatioBad_ = median > BoneRatioLimit;
}

void HandQualitySignals::PalmArea(std::span<const Vector3> l, float now, const PalmAreaSettings& settings) {
    const float area = (l[9] - l[0]).magnitude() * (l[5] - l[17]).magnitude();
    palmAreaRaw_ = area;
    const float none = settings.noTrust;
    // Keeps the ramp's width above zero even when the two limits are equal or swapped. With the
    // default limits an area of 0.0015 scores 0.5.
    const float full = std::max(settings.fullTrust, none + 1e-6f);
    const float score = std::clamp((area - none) / (full - none), 0.0f, 1.0f);
    if (!areaHasPrev_) {
        areaFiltered_ = score;
        areaHasPrev_ = true;
    } else {
        const float dt = std::clamp(now - areaLastTime_, 0.001f, 0.2f);
        const float fc = std::max(settings.cutoffHz, MinimumCutoffHz);
        // At 1 Hz and dt = 1/30 s alpha is about 0.17. The dt cap of 0.2 s limits it to about
        // 0.56, so one packet after a long pause cannot replace the filtered score.
        const float alpha = 1.0f / (1.0f + (1.0f / (2.0f * engine::Mathf::PI * fc)) / dt);
        areaFiltered_ = alpha * score + (1.0f - alpha) * areaFiltered_;
    }
    areaLastTime_ = now;
}

void HandQualitySignals::UpdateConfidence(float now, float bodyAxisRate) {
    // The cap means that after a pause one packet can drop the confidence all the way but raise it
    // by 0.4 at most.
    const float dt = std::clamp(now - confLastTime_, 0.0f, 0.1f);
    confLastTime_ = now;
    float axisTrust = 1.0f;
    const float rate = HandAxisRate();
    if (rate >= 0.0f && bodyAxisRate >= 0.0f) {
        // The 5 keeps the divisor above zero and tolerates tracking jitter on a still arm. A hand
        // rate of 150 against a body rate of 11 gives 150 / 16 = 9.375, an axis trust of 0.5.
        const float r = rate / (bodyAxisRate + 5.0f);
        axisTrust = SoftScore(r, ConfRLo, ConfRHi);
    }
    const float target = axisTrust * PalmAreaScore();
    if (conf_ > target) {
        conf_ = std::max(target, conf_ - dt / ConfDownSeconds);
    } else {
        conf_ = std::min(target, conf_ + dt / ConfUpSeconds);
    }
}

void HandQualitySignals::PalmFacing(std::span<const Vector3> l) {
    const Vector2 u = Flat(l[5]) - Flat(l[0]);
    const Vector2 v = Flat(l[17]) - Flat(l[0]);
    const Vector2 w = Flat(l[9]) - Flat(l[0]);
    const float w2 = w.sqrMagnitude();
    palmFacing_ = w2 > 1e-10f ? std::fabs(u.x * v.y - u.y * v.x) * 0.5f / w2 : -1.0f;
}

void HandQualitySignals::AxisRate(std::span<const Vector3> l, float now) {
    Vector3 axis = l[9] - l[0];
    if (axis.sqrMagnitude() < 1e-12f) return;
    axis = axis.normalized();
    if (!hasPrevAxis_ || rateTime_.empty()) {
        rateTime_.push_back(now);
    } else {
        const float span = now - rateTime_.back();
        if (span > 1e-4f) {
            // Each rate belongs to the interval between two stored times, so rateTime_ holds one
            // entry more than rateHist_.
            rateHist_.push_back(Vector3::Angle(prevAxis_, axis) / span);
            rateTime_.push_back(now);
        }
    }
    prevAxis_ = axis;
    hasPrevAxis_ = true;
    // Dropping a time also drops the rate of the interval that starts there, which keeps the lists
    // paired. After a gap longer than the window only the newest time is left and HandAxisRate
    // returns -1.
    while (!rateTime_.empty() && now - rateTime_.front() > MpRateWindowSeconds) {
        rateTime_.erase(rateTime_.begin());
        if (!rateHist_.empty()) rateHist_.erase(rateHist_.begin());
    }
}

}  // namespace Orvat
