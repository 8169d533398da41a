/*
 * Converts raw face weights into published channel values once per delivered frame. Update takes
 * the head-pitch fade, normalises each channel against the calibrated neutral, smooths or passes
 * the result depending on the capture source, and writes it to the store by name. The dominant-eye
 * copy and the recorder then work on what was published. The input flags act as a handshake: the
 * producer raises them and Update lowers them at the end.
 */
#include "face/orvat_avatar_face.hpp"

#include <cmath>
#include <string_view>

#include "diagnostics/filter_tuning_probe.hpp"
#include "face/live_link_tracking_data.hpp"
#include "face/orvat_face_cap_result.hpp"
#include "filters/motion_clock.hpp"
#include "filters/orvat_filter_manager.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/mathf.hpp"

namespace Orvat::Tolvane {
namespace {

using engine::Mathf;
using Names = LiveLinkTrackingData;

// Channels whose name starts with "EyeBlink", among the solver's 55.
struct BlinkChannels {
    // Sized for the case where every channel matches; only the first `count` entries are
    // meaningful.
    std::array<int, AvatarFace::ChannelCount> index{};
    int count = 0;
};
constexpr BlinkChannels FindBlinkChannels() {
    BlinkChannels b;
    for (int i = 0; i < AvatarFace::ChannelCount; ++i)
        if (Names::Names[i].starts_with("EyeBlink")) b.index[b.count++] = i;
    return b;
}
constexpr BlinkChannels kBlinkChannels = FindBlinkChannels();

// Eye weights copied by the dominant-eye setting: (left name, right name) pairs, gaze in and out
// crossed because the eyes mirror each other.
struct EyePair {
    std::string_view left, right;
};
constexpr EyePair kEyePairs[] = {
    {"EyeLookUpLeft", "EyeLookUpRight"},   {"EyeLookDownLeft", "EyeLookDownRight"},
    {"EyeLookOutLeft", "EyeLookInRight"},  {"EyeLookInLeft", "EyeLookOutRight"},
    {"EyeBlinkLeft", "EyeBlinkRight"},     {"EyeSquintLeft", "EyeSquintRight"},
    {"EyeWideLeft", "EyeWideRight"},
};

const char* SourceName(FaceCap cap) { return cap == FaceCap::qesh ? "qesh" : "ebrin"; }

}  // namespace

float AvatarFace::Divisor(int i) const {
    const float d = 1.0f - init_bs[i];
    // A neutral of 1 leaves no range to stretch and would divide by zero, so the divisor is kept
    // tiny but positive.
    return std::fabs(d) < 0.000001f ? 0.000001f : d;
}

float AvatarFace::Coef(int i) const { return std::isfinite(arkitcoef[i]) ? arkitcoef[i] : 1.0f; }

// Rescales so that the neutral maps to 0 and a raw 1 to 1: with a neutral of 0.2, a raw 0.6 gives
// 0.4 / 0.8 = 0.5. The result is not clamped, so a raw value below the neutral comes out negative.
float AvatarFace::Normalize(int i) const {
    if (i < 0 || i >= ChannelCount) return 0.0f;
    const float v = (bsv[i] - init_bs[i]) / Divisor(i);
    return std::isfinite(v) ? v : 0.0f;
}

// The clamp follows the gain, so a normalised 0.5 with gain 1.5 gives 0.75, while gain 3 saturates
// at 1.
float AvatarFace::Weight(int i) const { return Mathf::Clamp01(Normalize(i) * Coef(i)); }

void AvatarFace::Calibrate(std::span<const float> neutral) {
    _ebrinAntiJitter.Reset();
    // A shorter span is allowed: 52 neutral weights leave the three head channels at 0.
    for (int i = 0; i < ChannelCount; ++i) init_bs[i] = i < static_cast<int>(neutral.size()) ? neutral[i] : 0.0f;
}

void AvatarFace::Calibrate() {
    _ebrinAntiJitter.Reset();
    init_bs = bsv;
}

void AvatarFace::ResetCalibration() {
    _ebrinAntiJitter.Reset();
    init_bs.fill(0.0f);
}

void AvatarFace::SetSensitivity(int sensitivity) {
    _sensitivityLevel = Mathf::Clamp(sensitivity, 1, 5);
    if (!fm && gameObject() != nullptr) {
        fm = GetComponent<FilterManager>();
        // Replaces a store that was already set, whereas Start fills only empty references.
        if (FaceCapResult* own = GetComponent<FaceCapResult>()) fcr = own;
    }
    if (FilterManager* bank = fm.get()) bank->UpdateFacialParams(sensitivity);
}

void AvatarFace::Setcoef(int i, float f) {
    if (i >= 0 && i < ChannelCount) arkitcoef[i] = f;
}

float AvatarFace::ExpressionPitchScale() {
    if (!_headBoneResolved) {
        // Set before the lookup, so the search through the parents happens once even when it finds
        // nothing.
        _headBoneResolved = true;
        if (gameObject() != nullptr) {
            if (auto* rig = GetComponentInParent<engine::Animator>()) {
                _headBone = rig->GetBoneTransform(engine::HumanBodyBones::Head);
            }
        }
        if (engine::Transform* head = _headBone.get())
            _headPitchBias = Mathf::Asin(Mathf::Clamp(head->forward().y, -1.0f, 1.0f)) * Mathf::Rad2Deg;
    }
    float factor = 1.0f;
    engine::Transform* head = _headBone.get();
    if (head == nullptr) {
        currentHeadPitchDegrees = 0.0f;
    } else {
        const bool qesh = cap == FaceCap::qesh;
        float start = qesh ? qeshFadePitchStart : ebrinFadePitchStart;
        float end = qesh ? qeshFadePitchEnd : ebrinFadePitchEnd;
        start = Mathf::Max(start, 0.0f);
        end = Mathf::Max(end, start);
        const float pitch = Mathf::Asin(Mathf::Clamp(head->forward().y, -1.0f, 1.0f)) * Mathf::Rad2Deg;
        currentHeadPitchDegrees = pitch - _headPitchBias;
        const float d = std::fabs(pitch - _headPitchBias);
        if (d <= start) {
            // With equal start and end the fade becomes a hard cut, and this test also keeps the
            // division below from having a zero range.
            factor = 1.0f;
        } else if (end <= start || d >= end) {
            factor = 0.0f;
        } else {
            // With the range 20 to 25, a deviation of 22 degrees gives 1 - 2 / 5 = 0.6.
            factor = 1.0f - (d - start) / (end - start);
        }
    }
    currentExpressionScale = factor;
    return factor;
}

void AvatarFace::Start() {
    if (!fcr) fcr = GetComponent<FaceCapResult>();
    if (!fm) fm = GetComponent<FilterManager>();
}

void AvatarFace::Update() {
    // Runs before the early return so that the pitch and scale read-outs stay current without new
    // face data.
    const float s = ExpressionPitchScale();
    if (!received) return;

    const bool probing = FilterTuningProbe::IsRecording() && (cap == FaceCap::ebrin || cap == FaceCap::qesh);
    if (probing && validInput) FeedProbeInput(SourceName(cap));

    FilterManager* bank = fm.get();
    if (bank != nullptr) {
        float blink = 0.0f;
        // Uses the weights without the fade, so a turned head does not hide a blink from the
        // filter bank.
        for (int k = 0; k < kBlinkChannels.count; ++k) blink = Mathf::Max(blink, Weight(kBlinkChannels.index[k]));
        bank->SetBlinkLevel(blink);
    }

    const float gainScale = Mathf::Max(s, 0.001f);
    if (cap == FaceCap::ebrin) {
        for (int i = 0; i < BlendShapeCount; ++i) {
            _ebrinOut[i] = validInput ? s * Weight(i) : 0.0f;
            // The slope from raw input to output, which tells the filter how strongly raw jitter
            // is amplified. With full fade and gain 1, a neutral of 0.9 gives a slope of 10 but a
            // cap of 2.
            _ebrinScale[i] = gainScale * Coef(i) / Divisor(i);
            _ebrinGainCap[i] = 2.0f * std::fabs(gainScale * Coef(i));
        }
        // Smooths _ebrinOut in place, so it must come after the loop has filled it and before the
        // store reads it.
        _ebrinAntiJitter.Process(_ebrinOut, _sensitivityLevel, _ebrinScale, _ebrinGainCap);
    }

    if (FaceCapResult* store = fcr.get()) {
        if (cap == FaceCap::qesh || cap == FaceCap::ebrin) {
            const bool qesh = cap == FaceCap::qesh;
            for (int i = 0; i < ChannelCount; ++i) {
                float out = 0.0f;
                if (i < BlendShapeCount) {
                    out = qesh ? (validInput ? s * Weight(i) : 0.0f) : _ebrinOut[i];
                } else if (bank != nullptr) {
                    out = bank->UpdateBlendshape(i, qesh && validHead ? Normalize(i) : 0.0f, qesh);
                } else {
                    // Skips the write rather than storing 0, so the head channels keep their last
                    // stored value.
                    continue;
                }
                store->SetValue(Names::Names[i], out);
            }
        }
        // Has to follow the channel loop, since it copies values that the loop has just published.
        CopyDominantEye();
    }

    if (probing) FeedProbeOutput(SourceName(cap));
    received = false;
    validInput = false;
    validHead = false;
}

void AvatarFace::CopyDominantEye() {
    FaceCapResult* store = fcr.get();
    if (store == nullptr || dominantEye == DominantEye::none) return;
    const bool right = dominantEye == DominantEye::right;
    if (!right && dominantEye != DominantEye::left) return;
    for (const EyePair& pair : kEyePairs) {
        if (right) {
            // One direction reads only right-eye names and writes only left-eye names, so no pair
            // can overwrite the source of a later one.
            store->SetValue(pair.left, store->GetValue(pair.right));
        } else {
            store->SetValue(pair.right, store->GetValue(pair.left));
        }
    }
}

void AvatarFace::FeedProbeInput(const char* source) {
    _probeBs.resize(ChannelCount);
    for (int i = 0; i < ChannelCount; ++i) _probeBs[i] = Weight(i);
    FilterTuningProbe::FeedBlendshapes(source, _probeBs, ChannelCount, MotionClock::unscaledTime());
}

void AvatarFace::FeedProbeOutput(const char* source) {
    _probeOut.resize(ChannelCount);
    const FaceCapResult* store = fcr.get();
    // Reads back from the store, so the recorded output includes the dominant-eye copy.
    for (int i = 0; i < ChannelCount; ++i) _probeOut[i] = store != nullptr ? store->GetValue(Names::Names[i]) : 0.0f;
    FilterTuningProbe::FeedBlendshapeOutput(source, _probeOut, ChannelCount, MotionClock::unscaledTime());
}

}  // namespace Orvat::Tolvane
