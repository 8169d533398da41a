#pragma once
// Full-body face solver, a component on the full-body source rig, next to its store
// (Orvat::Tolvane::FaceCapResult) and the full-body filter bank (Orvat::Tolvane::FilterManager).
//
// Input is written directly by the full-body tracking solution each frame: `received` := true,
// `validInput` := true when the frame had face weights, written into bsv[0..51] in schema order, and
// `cap` := qesh for face-rig weights, ebrin otherwise (unless cap is none). The manager writes
// `arkitcoef` (per-channel gains), `dominantEye` and `cap`.
//
// Update, execution order 0:
//   - fade: the expression scale s is 1 while the head bone's pitch stays within the fade start of its
//     pitch when first seen, falls linearly to 0 at the fade end (degrees; the qesh pair when cap is
//     qesh, else the ebrin pair; start below 0 counts as 0, an end below the start as the start), and
//     is 1 without a humanoid head bone among the parents. Computed every frame.
//   - nothing more unless `received`. Then, with w(i) = clamp01(N(i) * coef(i)), where
//     N(i) = (bsv[i] - n) / d, n = init_bs[i], d = 1 - n (1e-6 when |1 - n| < 1e-6), a non-finite N
//     counting as 0, and coef(i) = arkitcoef[i] (1 when not finite):
//       the filter bank's blink level := the largest w over the blink channels (0 and 7);
//       qesh:  values of channels 0..51 := s * w(i) (0 without validInput), unsmoothed;
//       ebrin: channels 0..51 := the full-body anti-jitter of s * w(i) (0 without validInput), with
//              gains max(s, 0.001) * coef(i) / d at the sensitivity level; each gain entering the
//              filter's mean gain is capped at 2 x |max(s, 0.001) * coef(i)|, so that one saturated
//              neutral cannot freeze the whole face;
//       channels 52..54 := the filter bank's blendshape stage of N(i) (qesh with validHead) or of 0;
//       none:  nothing is written.
//     Then the dominant eye's seven weights are copied onto the other eye (gaze in and out swapped),
//     and the flags are cleared. Channels 55 to 60 are never written.
//   - while the filter-tuning recorder records, validInput holds and cap is ebrin or qesh, the raw
//     w(i) of all 55 channels and afterwards the 55 published values go to the recorder under the
//     source "ebrin" or "qesh", stamped with the motion clock's unscaled time.
// Without a store nothing is published; without a filter bank the blink level is not set and channels
// 52 to 54 are not written. Allocation-free per frame while the recorder is off. Main thread only.
#include <array>
#include <span>
#include <vector>

#include "face/ebrin_anti_jitter.hpp"
#include "face/face_capture_options.hpp"
#include "platform/engine/object.hpp"

namespace Orvat::Tolvane {

class FaceCapResult;
class FilterManager;

class AvatarFace : public engine::Component {
public:
    static constexpr int ChannelCount = 55;     // 52 blendshapes, then head yaw, pitch, roll
    static constexpr int BlendShapeCount = 52;

    // ---- references (found on the own object when the component starts, if not set) ----
    engine::Ref<FaceCapResult> fcr;
    engine::Ref<FilterManager> fm;

    // ---- input, written by the tracking solution and the manager ----
    bool received = false;    // a frame was delivered since the last update
    bool validInput = false;  // that frame carried face weights
    bool validHead = false;   // head angles in bsv[52..54] are valid (nothing sets it in this system)
    DominantEye dominantEye = DominantEye::none;
    FaceCap cap = FaceCap::none;
    std::array<float, ChannelCount> bsv{};        // raw weights, schema order, then head angles
    std::array<float, ChannelCount> init_bs{};    // neutral
    std::array<float, ChannelCount> arkitcoef{};  // per-channel gain

    // ---- settings (degrees) ----
    float ebrinFadePitchStart = 20.0f, ebrinFadePitchEnd = 25.0f;
    float qeshFadePitchStart = 25.0f, qeshFadePitchEnd = 30.0f;

    // ---- read-outs ----
    float currentHeadPitchDegrees = 0.0f;  // head pitch minus its first-seen pitch, up positive
    float currentExpressionScale = 1.0f;   // the current fade factor

    // Resets the anti-jitter; init_bs[i] := neutral[i] within `neutral`, else 0.
    void Calibrate(std::span<const float> neutral);
    // Resets the anti-jitter; init_bs := bsv.
    void Calibrate();
    // Resets the anti-jitter; init_bs := 0.
    void ResetCalibration();
    // Level := sensitivity clamped to 1..5. When the filter bank is missing, binds the bank and (when
    // there is one) the store of the own object; then hands the unclamped value to the bank's facial
    // parameters.
    void SetSensitivity(int sensitivity);
    // arkitcoef[i] := f; an index outside 0..54 is ignored.
    void Setcoef(int i, float f);
    void SetDominantEye(DominantEye de) { dominantEye = de; }
    int sensitivityLevel() const { return _sensitivityLevel; }

    // The normalised value N(i) of the file comment; 0 outside 0..54.
    float Normalize(int i) const;
    // Computes the fade factor (resolving the head bone on the first call) and the two read-outs.
    float ExpressionPitchScale();

    void Start() override;
    void Update() override;

private:
    float Divisor(int i) const;
    float Coef(int i) const;
    float Weight(int i) const;  // clamp01(N(i) * coef(i))
    void CopyDominantEye();
    void FeedProbeInput(const char* source);
    void FeedProbeOutput(const char* source);

    engine::Ref<engine::Transform> _headBone;
    bool _headBoneResolved = false;
    float _headPitchBias = 0.0f;
    EbrinAntiJitter _ebrinAntiJitter;
    std::array<float, BlendShapeCount> _ebrinOut{};
    std::array<float, BlendShapeCount> _ebrinScale{};
    std::array<float, BlendShapeCount> _ebrinGainCap{};
    int _sensitivityLevel = 3;
    std::vector<float> _probeBs, _probeOut;  // sized when the recorder is first fed
};

}  // namespace Orvat::Tolvane
