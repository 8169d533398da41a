#pragma once
// Quality of one tracked hand, measured on every submitted hand packet, and the hand confidence built
// from it. One instance per side; the hand late pass owns two and feeds each submitted packet.
//
// Accumulate(landmarks, now, ...) with 21 or more landmarks (x, y scaled by the aspect ratio, z) runs in
// this order:
//   (a) geometry sanity: planarity (sqrt of the smallest eigenvalue of the five palm points' scatter over
//       the 3D wrist-to-middle-knuckle length), the smallest angle and the sign minority of the knuckle
//       fan seen from the wrist in 2D, the knuckle width over the palm length in 2D;
//   (b) bone ratio: the mean log ratio of the middle over the end bone of the four long fingers goes
//       into a 15-slot ring; from the 15th usable sample on the ring's median above 1.6 marks it bad;
//   (c) palm area |L9 - L0| * |L5 - L17| ramped from `noTrust` (score 0) to `fullTrust` (score 1), the
//       first score as is, later ones through a first-order low-pass at `cutoffHz` (at least 0.05 Hz);
//   (d) confidence: target = axis trust * area score, the axis trust ramping from 1 at a ratio of
//       7.75 to 0 at 11 of this hand's axis rate (from the earlier packets) over the body model's rate + 5;
//       it falls at most 1 per 0.1 s and rises at most 4 per s (dt clamped to [0, 0.1]);
//   (e) palm facing: the wrist-index-little triangle's 2D area over the squared palm length;
//   (f) axis rate: degrees per second of the wrist-to-middle-knuckle axis between packets, kept 0.6 s.
// The packet's tracked flag is not consulted: an untracked packet that still carries 21 (stale)
// landmarks is measured like any other. Fewer than 21 landmarks forget the rate history and the last
// axis and mark area and facing unknown (-1); the confidence keeps its value.
//
// Times are seconds of the caller's clock. No allocation once the rate lists reached their size (64
// entries are reserved, about 2 s of packets at 30 Hz for a 0.6 s window). Main thread only.
#include <array>
#include <span>
#include <vector>

#include "platform/engine/vector.hpp"

namespace Orvat {

struct PalmAreaSettings {
    float fullTrust = 0.002f;  // area at and above which the area score is 1
    float noTrust = 0.001f;    // area at and below which it is 0
    float cutoffHz = 1.0f;     // low-pass cut-off; values below 0.05 count as 0.05
};

class HandQualitySignals {
public:
    static constexpr float ConfRLo = 7.75f;
    static constexpr float ConfRHi = 11.0f;
    static constexpr float ConfDownSeconds = 0.1f;
    static constexpr float ConfUpSeconds = 0.25f;
    static constexpr float MpRateWindowSeconds = 0.6f;
    static constexpr int BoneRatioWindow = 15;
    static constexpr float BoneRatioLimit = 0.47000363f;  // ln 1.6
    static constexpr float MinimumCutoffHz = 0.05f;
    static constexpr int LandmarkCount = 21;

    HandQualitySignals();

    // One packet at `now`. `bodyAxisRate` is the body model's hand-axis rate of the same side in degrees
    // per second; negative when there is no body model to compare with (the axis trust is then 1).
    void Accumulate(std::span<const engine::Vector3> landmarks, float now, const PalmAreaSettings& area,
                    float bodyAxisRate);

    float Confidence() const { return conf_; }
    float PalmAreaRaw() const { return palmAreaRaw_; }
    // The filtered area score; 1 before the first area sample.
    float PalmAreaScore() const { return areaHasPrev_ ? areaFiltered_ : 1.0f; }
    // Mean of the kept axis rates in degrees per second; -1 without any.
    float HandAxisRate() const;
    bool BoneRatioBad() const { return boneRatioBad_; }
    float BoneRatioMedian() const { return boneRatioMedian_; }
    float PalmFacingRatio() const { return palmFacing_; }
    bool GeometrySane() const { return geometrySane_; }
    // (planarity, minimum fan angle in degrees, sign minority, width ratio) of the last sane-able palm.
    engine::Vector4 GeometryDetail() const { return geomDetail_; }

    // 1 at and below lo, 0 at and above hi, linear in between.
    static float SoftScore(float x, float lo, float hi);
    // Smallest eigenvalue of the symmetric 3x3 matrix [[xx, xy, xz], [xy, yy, yz], [xz, yz, zz]] in
    // closed form (trigonometric solution of the characteristic cubic).
    static double SymMinEigen(double xx, double yy, double zz, double xy, double xz, double yz);

private:
    void Geometry(std::span<const engine::Vector3> l);
    void BoneRatio(std::span<const engine::Vector3> l);
    void PalmArea(std::span<const engine::Vector3> l, float now, const PalmAreaSettings& area);
    void UpdateConfidence(float now, float bodyAxisRate);
    void PalmFacing(std::span<const engine::Vector3> l);
    void AxisRate(std::span<const engine::Vector3> l, float now);

    float conf_ = 0.0f;
    float confLastTime_ = 0.0f;
    float areaFiltered_ = 0.0f;
    bool areaHasPrev_ = false;
    float areaLastTime_ = 0.0f;
    float palmAreaRaw_ = -1.0f;
    std::vector<float> rateHist_;
    std::vector<float> rateTime_;
    engine::Vector3 prevAxis_{};
    bool hasPrevAxis_ = false;
    float palmFacing_ = -1.0f;
    bool geometrySane_ = true;
    engine::Vector4 geomDetail_{};
    std::array<float, BoneRatioWindow> boneRatioBuf_{};
    int boneRatioCount_ = 0;
    int boneRatioHead_ = 0;
    bool boneRatioBad_ = false;
    float boneRatioMedian_ = -1.0f;
};

}  // namespace Orvat
