#include "face/face_cap_result.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "face/avatar_face.hpp"
#include "platform/engine/time.hpp"

namespace Tolvane {

namespace {

engine::Ref<FaceCapResult>& Registered() {
    static engine::Ref<FaceCapResult> instance;
    return instance;
}

// clamp01 with NaN counted as 0.
inline float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

// A raw weight: negative, NaN and both infinities become 0, above 1 becomes 1.
inline float SanitiseWeight(float w) { return std::isfinite(w) ? Clamp01(w) : 0.0f; }

struct NamedChannel {
    int index;
    std::string_view name;
};

// The channels in the order of their names in `values` (std::less on the bytes).
const std::array<NamedChannel, FaceCapResult::ChannelCount>& ChannelsByName() {
    static const std::array<NamedChannel, FaceCapResult::ChannelCount> order = [] {
        std::array<NamedChannel, FaceCapResult::ChannelCount> o{};
        for (int i = 0; i < FaceCapResult::ChannelCount; ++i) o[i] = {i, LiveLinkTrackingData::Names[i]};
        std::sort(o.begin(), o.end(), [](const NamedChannel& a, const NamedChannel& b) { return a.name < b.name; });
        return o;
    }();
    return order;
}

// a == b for two strings of the same length n, in word-sized steps (channel names are under 20 bytes,
// too short for a library call to pay off).
inline bool SameBytes(const char* a, const char* b, std::size_t n) {
    const auto word8 = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    const auto word4 = [](const char* p) {
        std::uint32_t w;
        std::memcpy(&w, p, sizeof w);
        return w;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 <= n; i += 8)
            if (word8(a + i) != word8(b + i)) return false;
        return word8(a + n - 8) == word8(b + n - 8);  // the tail, overlapping the last full word
    }
    if (n >= 4) return word4(a) == word4(b) && word4(a + n - 4) == word4(b + n - 4);
    for (std::size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

constexpr std::uint64_t kAllChannels = (std::uint64_t{1} << FaceCapResult::ChannelCount) - 1;

OneEuroFilter<float> NewBlendShapeFilter() {
    return OneEuroFilter<float>(FaceCapResult::BsFrequency, FaceCapResult::BsMinCutoff, FaceCapResult::BsBeta,
                                FaceCapResult::BsDcutoff);
}

}  // namespace

FaceCapResult::FaceCapResult() = default;
FaceCapResult::~FaceCapResult() = default;

FaceCapResult* FaceCapResult::ActiveInstance() { return Registered().get(); }

void FaceCapResult::Awake() { Registered() = engine::Ref<FaceCapResult>(this); }

void FaceCapResult::OnDestroy() {
    if (Registered().get() == this) Registered().reset();
}

void FaceCapResult::Start() { EnsureStorage(); }

// Idempotent. Names already present in `values` keep their value (only a consumer or a test writes
// there before set-up).
void FaceCapResult::EnsureStorage() {
    if (_storageInitialized) return;
    valuesArray.assign(ChannelCount, 0.0f);
    _bsFilters.clear();
    _bsFilters.reserve(ChannelCount);
    for (int i = 0; i < ChannelCount; ++i) _bsFilters.push_back(NewBlendShapeFilter());
    for (std::string_view name : LiveLinkTrackingData::Names) values.try_emplace(std::string(name), 0.0f);
    // Names already in `values` may hold other values than valuesArray until the store writes them.
    _valuesMirrorArray = false;
    _syncedMask = 0;
    _pendingMask = 0;
    _storageInitialized = true;
}

void FaceCapResult::ResetBlendShapeFilters() {
    for (OneEuroFilter<float>& f : _bsFilters) f = NewBlendShapeFilter();
    _lossHeld.fill(0.0f);
}

// ---- input ----

void FaceCapResult::SetExternalBlendShapeSource(bool mediaPipe) {
    if (mediaPipe == _externalIsMediaPipe) return;
    _externalIsMediaPipe = mediaPipe;
    _ebrin.Reset();
}

void FaceCapResult::SetExternalTrackingData(std::span<const float> sourceValues, bool faceTracked) {
    EnsureStorage();
    _externalInputActive = true;
    const bool tracked = faceTracked && sourceValues.size() >= static_cast<std::size_t>(BlendShapeCount);
    _externalFaceTracked = tracked;
    _externalValues.fill(0.0f);
    if (!tracked) {
        // The two samples keep their contents but are ignored until the next tracked push.
        _sampleCurrTime = -1.0f;
        _ebrin.Reset();
        return;
    }
    for (int i = 0; i < BlendShapeCount; ++i) _externalValues[i] = SanitiseWeight(sourceValues[i]);

    const float now = engine::Time::unscaledTime();
    if (_sampleCurrTime >= 0.0f) {
        _samplePrev = _sampleCurr;
        const float gap = now - _sampleCurrTime;
        _sampleInterval = gap < MinSampleInterval ? MinSampleInterval
                                                  : (gap > MaxSampleInterval ? MaxSampleInterval : gap);
    } else {
        _samplePrev = _externalValues;
        _sampleInterval = 0.0f;
    }
    _sampleCurr = _externalValues;
    _sampleCurrTime = now;
}

void FaceCapResult::ClearExternalTrackingData() {
    _externalInputActive = false;
    _externalFaceTracked = false;
    _sampleCurrTime = -1.0f;
    _ebrin.Reset();
    _externalValues.fill(0.0f);
    ResetExternalNeutralCalibration();
    ResetBlendShapeFilters();
}

// ---- calibration and tuning ----

void FaceCapResult::CalibrateExternalNeutral() {
    EnsureStorage();
    _neutralAccumulator.fill(0.0f);
    _neutralSamplesRemaining = externalNeutralSampleFrames > 1 ? externalNeutralSampleFrames : 1;
    _neutralSamplesTaken = 0;
}

void FaceCapResult::ResetExternalNeutralCalibration() {
    _hasExternalNeutral = false;
    _neutralSamplesRemaining = 0;
    _neutralSamplesTaken = 0;
    _externalNeutral.fill(0.0f);
}

void FaceCapResult::SetSensitivity(int level) { _ebrinSensitivity = level < 1 ? 1 : (level > 5 ? 5 : level); }

// ---- late frame ----

void FaceCapResult::LateUpdate() {
    EnsureStorage();
    if (_externalInputActive) {
        PublishExternalValues();
    } else {
        PublishFallbackValues();
    }
    SyncValuesMap();
}

// The newest sample, or the glide from the previous to the newest sample over one arrival interval.
const FaceCapResult::Channels& FaceCapResult::InterpolatedExternalValues() {
    if (_sampleCurrTime < 0.0f || _sampleInterval < InterpolateAboveInterval) return _externalValues;
    const float t = Clamp01((engine::Time::unscaledTime() - _sampleCurrTime) / _sampleInterval);
    for (int i = 0; i < ChannelCount; ++i) _rawInterp[i] = _samplePrev[i] + t * (_sampleCurr[i] - _samplePrev[i]);
    return _rawInterp;
}

// Counts late frames with a tracked face, so a sample that is not replaced between two frames is
// summed twice.
void FaceCapResult::AccumulateExternalNeutral() {
    if (_neutralSamplesRemaining <= 0 || !_externalFaceTracked) return;
    for (int i = 0; i < ChannelCount; ++i) _neutralAccumulator[i] += _externalValues[i];
    --_neutralSamplesRemaining;
    ++_neutralSamplesTaken;
    if (_neutralSamplesRemaining > 0) return;
    for (int i = 0; i < ChannelCount; ++i)
        _externalNeutral[i] = Clamp01(_neutralAccumulator[i] / static_cast<float>(_neutralSamplesTaken));
    _hasExternalNeutral = true;
}

// Decisions beyond the plain algorithm:
// - While the anti-jitter path is in use, the One Euro filters of channels 0 to 51 are still fed its
//   output (their result is dropped), so on face loss they continue from the face that was shown
//   instead of starting cold.
// - On an untracked frame the value entering each One Euro filter decays from the last published value
//   (time constant externalLossFadeSeconds on scaled time) rather than being 0 at once: with the
//   filter's beta of 20 a step to 0 passes almost unfiltered (a weight of 0.8 falls to about 0.01 in one
//   frame), which is not the smooth fall the face loss is meant to give.
// - The gain of each channel enters the anti-jitter's mean gain capped at 2 x strength, so one
//   saturated neutral channel (an eye shut at calibration) cannot raise the gate threshold for the whole
//   face; the per-channel gains are passed uncapped.
void FaceCapResult::PublishExternalValues() {
    AccumulateExternalNeutral();
    const float dz = Clamp01(externalNeutralDeadzone);
    const Channels& src = InterpolatedExternalValues();
    const bool tracked = _externalFaceTracked;
    const int k = _externalIsMediaPipe && tracked ? BlendShapeCount : 0;
    const float s = std::isfinite(externalStrength) ? externalStrength : 0.0f;
    const float gainCap = 2.0f * s;

    float decay = 0.0f;
    if (!tracked && std::isfinite(externalLossFadeSeconds) && externalLossFadeSeconds > 0.0f)
        decay = std::exp(-engine::Time::deltaTime() / externalLossFadeSeconds);
    const float now = engine::Time::time();

    // The value of every channel (and its gain) first, in _ebrinOut and _ebrinScale; channels below k
    // then go through the anti-jitter in place, the others straight to their One Euro filters. (Each
    // channel has its own filter, so the order across channels does not matter.)
    Channels& a = _ebrinOut;
    if (!tracked) {
        for (int i = 0; i < ChannelCount; ++i) {
            _lossHeld[i] *= decay;
            a[i] = _lossHeld[i];
            _ebrinScale[i] = s;
        }
    } else if (!_hasExternalNeutral) {
        for (int i = 0; i < ChannelCount; ++i) {
            a[i] = Clamp01(s * src[i]);
            _ebrinScale[i] = s;
        }
    } else {
        for (int i = 0; i < ChannelCount; ++i) {
            float v = src[i];
            float scale = s;
            const float n = _externalNeutral[i];
            const float c = 1.0f - n;
            if (c > 0.0001f) {
                v = (v - n) / c;
                scale = s / c;
            } else {
                v = 0.0f;
            }
            if (v <= dz) v = 0.0f;
            a[i] = Clamp01(s * v);
            _ebrinScale[i] = scale;
        }
    }
    for (int i = k; i < ChannelCount; ++i) Publish(i, ApplyAdditionalSmoothing(i, a[i], now));

    if (k > 0) {
        _ebrinGainCap.fill(gainCap);
        _ebrin.Process(_ebrinOut, _ebrinSensitivity, _ebrinScale, _ebrinGainCap);
        for (int i = 0; i < k; ++i) {
            Publish(i, _ebrinOut[i]);
            ApplyAdditionalSmoothing(i, _ebrinOut[i], now);
        }
    }
    if (tracked && valuesArray.size() == _lossHeld.size())
        std::copy(valuesArray.begin(), valuesArray.end(), _lossHeld.begin());
}

// The legacy face solver's weights against its neutral, times its strength; 0 while its input is
// invalid. Channels from min(61, legacy array lengths) on are left as they are.
void FaceCapResult::PublishFallbackValues() {
    AvatarFace* face = krf.get();
    if (face == nullptr || face->bsv.empty() || face->init_bs.empty()) return;
    _validInput = _validInput || face->validInput;
    int m = ChannelCount;
    if (static_cast<int>(face->bsv.size()) < m) m = static_cast<int>(face->bsv.size());
    if (static_cast<int>(face->init_bs.size()) < m) m = static_cast<int>(face->init_bs.size());
    const float now = engine::Time::time();
    for (int i = 0; i < m; ++i) {
        float a = 0.0f;
        const float range = 1.0f - face->init_bs[i];
        if (_validInput && range > 0.0001f)
            a = Clamp01(face->strength * (face->bsv[i] - face->init_bs[i]) / range);
        Publish(i, ApplyAdditionalSmoothing(i, a, now));
    }
    if (face->received) {
        _frameCounter = 0;
    } else if (++_frameCounter >= resetDelayFrames) {
        _validInput = false;
    }
}

// One Euro filter of the channel at `time` (scaled game time, read once per late frame); an index
// without a filter returns the value.
float FaceCapResult::ApplyAdditionalSmoothing(int index, float value, float time) {
    if (index < 0 || index >= static_cast<int>(_bsFilters.size())) return value;
    return _bsFilters[index].Filter(value, time);
}

// Writes one channel to valuesArray at once and to `values` at the end of the late frame
// (SyncValuesMap), so the map is walked once per frame instead of searched per channel.
void FaceCapResult::Publish(int index, float value) {
    if (index < static_cast<int>(valuesArray.size())) valuesArray[index] = value;
    _pending[index] = value;
    _pendingMask |= std::uint64_t{1} << index;
}

void FaceCapResult::SyncValuesMap() {
    if (_pendingMask == 0) return;
    auto it = values.begin();
    const auto end = values.end();
    for (const NamedChannel& channel : ChannelsByName()) {
        const int i = channel.index;
        if ((_pendingMask >> i & 1u) == 0) continue;
        const std::string_view name = channel.name;
        // Usually the next entry holds the name (the map holds exactly the 61 names).
        if (it != end && it->first.size() == name.size() && SameBytes(it->first.data(), name.data(), name.size())) {
            it->second = _pending[i];
            ++it;
            continue;
        }
        int order = 1;
        while (it != end && (order = std::string_view(it->first).compare(name)) < 0) ++it;
        if (it != end && order == 0) {
            it->second = _pending[i];
        } else {
            it = values.emplace_hint(it, std::string(name), _pending[i]);
        }
        ++it;
    }
    _syncedMask |= _pendingMask;
    _pendingMask = 0;
    _valuesMirrorArray = _syncedMask == kAllChannels && valuesArray.size() == static_cast<std::size_t>(ChannelCount);
}

}  // namespace Tolvane
