/*
 * Smooths body, face and hand landmarks, confidences and blendshape weights, one filter per slot,
 * each keeping its own history between calls. A setup call fills the banks, and each filtering
 * call then picks a slot, advances its state and returns the new estimate. Kalman noise is stored
 * inside the filters, so retuning walks the banks. Hand-landmark and blendshape settings live in
 * the manager and are passed with each call, so a change applies from the next sample. Both of
 * those paths run a dead-band ahead of the One Euro filter. Blendshapes use fixed arrays and work
 * without the setup call.
 */
#include "filters/orvat_filter_manager.hpp"

#include <string>
#include <string_view>

#include "face/live_link_tracking_data.hpp"
#include "filters/motion_clock.hpp"
#include "platform/engine/log.hpp"

namespace Orvat::Tolvane {

namespace {

constexpr int kTorsoAnchors[] = {11, 12, 23, 24};
constexpr int kWrist = 0;
constexpr int kMiddleBase = 9;
constexpr float kMinHandLength = 0.000001f;

// Eye-look slots of the 61-name table; slots beyond the table are not eye-look shapes.
constexpr std::array<bool, FilterManager::arraySize> BuildEyeLookTable() {
    // Starts all false, so slots 61 to 69, which have no name to test, stay false.
    std::array<bool, FilterManager::arraySize> table{};
    for (int i = 0; i < FilterManager::arraySize && i < LiveLinkTrackingData::Count; ++i)
        table[i] = LiveLinkTrackingData::Names[i].starts_with("EyeLook");
    return table;
}
constexpr std::array<bool, FilterManager::arraySize> kIsEyeLook = BuildEyeLookTable();

template <class List>
bool InList(const List& list, int index) {
    // An empty bank rejects every index, so this one test covers both a call before init and a bad
    // index.
    return index >= 0 && static_cast<std::size_t>(index) < list.size();
}

float Clamped(const FilterManager::Levels& table, int sensi) {
    return Sensitivity::Pick(table, sensi, SensitivityOutOfRange::Clamp);
}

}  // namespace

// ---- tables ----

float FilterManager::GetSensitivityParams(int sensi) {
    // Level 0 is treated differently here than in Clamped: it gives the noise of level 5, whereas
    // the clamped tables give their level 1 entry, for example a hand beta of 8.
    return Sensitivity::MeasurementNoise(sensi, SensitivityOutOfRange::AsLevel5);
}

void FilterManager::GetBlendshapeFilterParams(bool qesh, float& minCutoff, float& beta, float& dcutoff) const {
    minCutoff = qesh ? _bsQeshMc : _bsEbrinMc;
    beta = qesh ? _bsQeshBeta : _bsEbrinBeta;
    dcutoff = BsEuroDCutoff;
}

// The range test must come first, because it stops the table from being read outside its 70
// entries.
bool FilterManager::IsEyeLookShape(int index) { return index >= 0 && index < arraySize && kIsEyeLook[index]; }

// ---- building and tuning ----

void FilterManager::init(int sensi) {
    const float r = GetSensitivityParams(sensi);
    upperbodyR = r;

    // Filters and measurements are parallel lists joined by index: the filter holds the noise
    // settings, the measurement holds the running estimate. Keep their sizes equal. Replacing both
    // means a second init drops the estimates.
    _kalmanFilters.assign(PoseSlots, KalmanFilter(KalmanQ, r));
    measurements.assign(PoseSlots, Vector3Measurement{});

    LHeuro.assign(HandSlots, OneEuroFilter3{});
    RHeuro.assign(HandSlots, OneEuroFilter3{});
    for (auto* side : {&LHeuro, &RHeuro})
        for (OneEuroFilter3& f : *side) f.fallbackFreq = HandFallbackFreq;
    SetHandEuroParams(sensi);

    FacekalmanFilters.assign(FaceSlots, KalmanFilter(KalmanQ, r));
    Facemeasurements.assign(FaceSlots, Vector3Measurement{});

    LerpLHkalmanFilters.assign(LerpKalmanBuilt, KalmanFilter(KalmanQ, r));
    LerpLHmeasurements.assign(LerpKalmanBuilt, FloatMeasurement{});
    LerpRHkalmanFilters.assign(LerpKalmanBuilt, KalmanFilter(KalmanQ, r));
    LerpRHmeasurements.assign(LerpKalmanBuilt, FloatMeasurement{});

    _visibilitykalmanFilters.assign(PoseSlots, KalmanFilter(KalmanQ, VisibilityKalmanR));
    visibilitymeasurements.assign(PoseSlots, FloatMeasurement{});

    lowPassFilter.clear();
    for (int i = 0; i < CascadeCount; ++i) lowPassFilter.emplace_back(LowPassFilterNOrder, LowPassFilterSmooth);
    lowPassHandFilter.clear();
    for (int i = 0; i < CascadeCount; ++i) lowPassHandFilter.emplace_back(LowPassFilterNOrder, LowPassFilterSmooth);

    // Appended, not replaced: a second init leaves the first filters in front, in use.
    for (int i = 0; i < RotationFilterCount; ++i)
        rotationFilter.emplace_back(filterFrequency, filterMinCutoff, filterBeta, filterDcutoff);
    for (int i = 0; i < HandLerpFilterCount; ++i)
        handLerpFilter.emplace_back(filterFrequency, filterMinCutoff, filterBeta, filterDcutoff);
}

void FilterManager::SetHandEuroParams(int sensi) { _handEuroBeta = Clamped(HandEuroBeta, sensi); }

// Changes noise settings only and leaves the measurements alone, so estimates carry on without a
// jump. It also overwrites the torso noise set by UpdateUpperbodyParams, which has to be called
// again afterwards if it should stay in force.
void FilterManager::UpdateParams(int sensi) {
    const float r = GetSensitivityParams(sensi);
    upperbodyR = r;
    for (KalmanFilter& f : _kalmanFilters) f.paramQ = KalmanQ, f.paramR = r;
    SetHandEuroParams(sensi);
    for (auto* bank : {&FacekalmanFilters, &LerpLHkalmanFilters, &LerpRHkalmanFilters})
        for (KalmanFilter& f : *bank) f.paramQ = KalmanQ, f.paramR = r;
}

void FilterManager::UpdateUpperbodyParams() {
    // The highest torso anchor is 24, so a full bank of 33 makes all four accesses valid.
    if (_kalmanFilters.size() < static_cast<std::size_t>(PoseSlots)) return Refuse("UpdateUpperbodyParams");
    for (int i : kTorsoAnchors) _kalmanFilters[i].paramR = UpperbodyR;
}

void FilterManager::RestoreUpperbodyParams() {
    if (_kalmanFilters.size() < static_cast<std::size_t>(PoseSlots)) return Refuse("RestoreUpperbodyParams");
    for (int i : kTorsoAnchors) _kalmanFilters[i].paramR = upperbodyR;
}

// init does not call this, so the level 5 field defaults hold until it runs. Level 2, for example,
// gives Ebrin 0.5 and 8, Qesh 4 and 8.
void FilterManager::UpdateFacialParams(int sensi) {
    _bsEbrinMc = Clamped(BsEbrinMinCutoff, sensi);
    _bsEbrinBeta = Clamped(BsEbrinBeta, sensi);
    _bsQeshMc = Clamped(BsQeshMinCutoff, sensi);
    _bsQeshBeta = Clamped(BsQeshBeta, sensi);
}

// ---- filtering ----

engine::Vector3 FilterManager::UpdatePos(int part, int index, engine::Vector3 pos) {
    if (part == 0 || part == -1) {
        auto& filters = part == 0 ? _kalmanFilters : FacekalmanFilters;
        auto& states = part == 0 ? measurements : Facemeasurements;
        if (!InList(filters, index) || !InList(states, index)) {
            Refuse(part == 0 ? "UpdatePos (body)" : "UpdatePos (face)");
            return pos;
        }
        // Must be a reference: the step writes the new estimate into the stored measurement, and
        // the next call continues from it.
        Vector3Measurement& m = states[index];
        m.SetObservedValue(pos);
        filters[index].KalmanUpdate(m);
        return m.x;
    }
    const int side = part == 1 ? 0 : 1;
    auto& filters = side == 0 ? LHeuro : RHeuro;
    if (!InList(filters, index)) {
        Refuse("UpdatePos (hand)");
        return pos;
    }
    // The dead-band runs first and the One Euro filter sees only the held point, so the order
    // matters.
    const engine::Vector3 held = ApplyHandDeadband(side, index, pos);
    return filters[index].Filter(held, HandEuroMinCutoff, _handEuroBeta, HandEuroDCutoff, MotionClock::unscaledTime());
}

engine::Vector3 FilterManager::ApplyHandDeadband(int side, int index, engine::Vector3 pos) {
    // Returns before touching the held points, so they keep their old positions while the
    // dead-band is off.
    if (handDeadbandHandLenRatio <= 0.0f || suppressHandDeadbandForOffline) return pos;
    if ((side != 0 && side != 1) || index < 0 || index >= HandSlots) {
        Refuse("ApplyHandDeadband");
        return pos;
    }
    auto& held = _handDbHold[side];
    if (!_handDbInit[side]) {
        // Seeded by the wrist: the landmarks that follow in the same packet start from it.
        if (index == kWrist) {
            // Filling all 21 points makes the hand length zero until landmark 9 arrives. With
            // landmarks sent in ascending order, 1 to 9 therefore take the short-hand branch below
            // and store their own input, while 10 onward are pulled from the wrist to within the
            // radius of theirs.
            held.fill(pos);
            _handDbInit[side] = true;
        }
        held[index] = pos;
        return pos;
    }
    // Measured between held points rather than raw ones, so the radius does not jitter with the
    // input.
    const float handLength = (held[kWrist] - held[kMiddleBase]).magnitude();
    if (handLength < kMinHandLength) {
        held[index] = pos;
        return pos;
    }
    // A leash, not a smoother: inside the radius the point does not move, so the One Euro filter behind
    // it sees no noise-driven speed at rest. The radius scales with the hand's size in the image.
    const float t = handLength * handDeadbandHandLenRatio;
    const engine::Vector3 d = pos - held[index];
    const float e = d.magnitude();
    // Moves the point just far enough to sit on the radius. With hand length 0.5 the radius is
    // 0.006; an input 0.010 away moves the point 0.004 and leaves it 0.006 behind. The division is
    // sound because e exceeds a radius that is not negative.
    if (e > t) held[index] = held[index] + d * (e - t) / e;
    return held[index];
}

float FilterManager::UpdateLerp(int part, int index, float lerp) {
    auto& filters = part == -1 ? _visibilitykalmanFilters : (part == 0 ? LerpLHkalmanFilters : LerpRHkalmanFilters);
    auto& states = part == -1 ? visibilitymeasurements : (part == 0 ? LerpLHmeasurements : LerpRHmeasurements);
    if (!InList(filters, index) || !InList(states, index)) {
        Refuse("UpdateLerp");
        return lerp;
    }
    FloatMeasurement& m = states[index];
    m.SetObservedValue(lerp);
    filters[index].KalmanUpdate(m);
    return m.x;
}

float FilterManager::UpdateHandLerpOneEuro(int index, float v) {
    if (!InList(handLerpFilter, index)) {
        Refuse("UpdateHandLerpOneEuro");
        return v;
    }
    // The bank filters two-component vectors, so the scalar travels in the first and the second
    // stays zero.
    return handLerpFilter[index].Filter(engine::Vector2(v, 0.0f), -1.0f).x;
}

engine::Quaternion FilterManager::UpdateHandRotationOneEuro(int index, engine::Quaternion q) {
    if (!InList(rotationFilter, index)) {
        Refuse("UpdateHandRotationOneEuro");
        return q;
    }
    return rotationFilter[index].Filter(q, -1.0f);
}

float FilterManager::UpdateLF(int index, float v) {
    if (!InList(lowPassFilter, index)) {
        Refuse("UpdateLF");
        return v;
    }
    return lowPassFilter[index].CorrectAndPredict(v);
}

float FilterManager::UpdateBlendshape(int index, float value, bool qesh) {
    // Unlike the other operations this one bypasses Refuse, so every bad index is logged.
    if (index < 0 || index >= arraySize) {
        engine::Log::Error("Index out of range. Must be between 0 and 69.", this);
        return 0.0f;
    }
    std::optional<OneEuroFilter3>& filter = _bsEuro[index];
    // Created once per slot and shared by both parameter sets, so switching qesh keeps the
    // history.
    if (!filter) filter.emplace().fallbackFreq = HandFallbackFreq;

    float band = qesh ? bsDeadbandQesh : bsDeadbandEbrin;
    if (IsEyeLookShape(index)) {
        // With the eyes closed the tracker does not see the pupils although its output keeps moving:
        // hold the value from the start of the blink.
        if (bsEyeLookFreezeOnBlink > 0.0f && _blinkLevel > bsEyeLookFreezeOnBlink) {
            // Only the first call above the threshold stores a value. The early return also skips
            // the dead-band and One Euro stages, so both resume from their state before the blink.
            if (!_eyeLookHeld[index]) {
                _eyeLookHold[index] = value;
                _eyeLookHeld[index] = true;
            }
            return _eyeLookHold[index];
        }
        // Cleared once the level drops, so the next blink captures a fresh value.
        _eyeLookHeld[index] = false;
        band = band * bsEyeLookDeadbandMul;
    }
    if (band > 0.0f) {
        // The band keeps a still face's noise from opening the One Euro filter behind it; the leak lets
        // a slow, steady change creep through while zero-mean noise cancels out.
        if (!_bsDbInit[index]) {
            // Seeding with the first value makes the difference zero, so that value passes
            // unchanged.
            _bsDbHold[index] = value;
            _bsDbInit[index] = true;
        }
        const float h = _bsDbHold[index];
        const float d = value - h;
        float next;
        // With band 0.01 and held value 0.50, an input of 0.53 gives 0.52, trailing by the band.
        // An input of 0.505 stays inside and, at leak 0.1, gives 0.5005.
        if (d > band) {
            next = value - band;
        } else if (d < -band) {
            next = value + band;
        } else {
            next = h + d * bsDeadbandLeak;
        }
        // The output becomes the new reference, so a steady offset inside the band shrinks by the
        // leak share on each call.
        _bsDbHold[index] = next;
        value = next;
    }
    float minCutoff = 0.0f, beta = 0.0f, dcutoff = 0.0f;
    GetBlendshapeFilterParams(qesh, minCutoff, beta, dcutoff);
    return filter->Filter(engine::Vector3(value, 0.0f, 0.0f), minCutoff, beta, dcutoff, MotionClock::unscaledTime()).x;
}

void FilterManager::ResetFilters() {
    for (int i = 0; i < arraySize; ++i) {
        if (_bsEuro[i]) _bsEuro[i]->Reset();
        // The next value seeds the band again instead of being compared with the old held one.
        _bsDbInit[i] = false;
    }
    for (OneEuroFilter3& f : LHeuro) f.Reset();
    for (OneEuroFilter3& f : RHeuro) f.Reset();
    // Only the estimates restart; the Kalman filters keep their tuned noise. Face and
    // hand-confidence measurements are not touched.
    for (Vector3Measurement& m : measurements) m = Vector3Measurement{};
    for (FloatMeasurement& m : visibilitymeasurements) m = FloatMeasurement{};
    // Rebuilding reads the order and smoothing fields again, so changed values take effect here.
    lowPassFilter.clear();
    for (int i = 0; i < CascadeCount; ++i) lowPassFilter.emplace_back(LowPassFilterNOrder, LowPassFilterSmooth);
    lowPassHandFilter.clear();
    for (int i = 0; i < CascadeCount; ++i) lowPassHandFilter.emplace_back(LowPassFilterNOrder, LowPassFilterSmooth);
}

// ---- misuse ----

void FilterManager::Refuse(const char* operation) {
    // One flag serves all operations and nothing clears it, so after the first report a different
    // misuse stays silent for the life of the object.
    if (misuseReported_) return;
    misuseReported_ = true;
    engine::Log::Error(std::string("[FilterManager] ") + operation +
                           ": the bank is not built (init) or the index is outside it; the input is returned "
                           "unchanged",
                       this);
}

}  // namespace Orvat::Tolvane
