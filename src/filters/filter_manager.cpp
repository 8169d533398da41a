/*
 * Owns the banks of smoothing filters for keypoints, hand rotations, blend weights and scalars,
 * and routes each value to the filter that holds its history. init builds the banks, the
 * Update...Params methods retune running filters, and the remaining calls push one sample or a
 * batch through. Filters carry state from call to call, so a signal must keep the same index.
 * Calls that meet an unbuilt bank or an index outside it hand the input back; several of them also
 * report this through Refuse, which logs once.
 */
#include "filters/filter_manager.hpp"

#include <string>

#include "filters/sensitivity.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"

namespace Tolvane {

namespace {

// This table and the next run in opposite directions: as the derivative cutoff rises, the
// averaging window shrinks, both towards a faster response.
constexpr std::array<float, Sensitivity::kLevels> kPositionDcutoff = {1.0f, 10.0f, 100.0f, 500.0f, 1000.0f};
constexpr std::array<int, Sensitivity::kLevels> kMovingAverageWindow = {9, 7, 5, 3, 2};
constexpr float kUpperbodyDepthNoise = 0.15f;
constexpr float kPositionFilterDcutoff = 1000.0f;
constexpr int kTorsoAnchors[] = {11, 12, 23, 24};

// Keypoint slot of a (part, index) pair: pose, left hand, or (any other part) right hand.
int KeypointSlot(int part, int index) {
    if (part == 0) return index;
    if (part == 1) return index + FilterManager::LeftHandSlot0;
    return index + FilterManager::RightHandSlot0;
}

// An empty list accepts no index, so this also serves as the test for a bank that has not been
// built.
template <class List>
bool InList(const List& list, int index) {
    return index >= 0 && static_cast<std::size_t>(index) < list.size();
}

}  // namespace

// ---- tables ----

void FilterManager::KeypointParams(int slot, float& minCutoff, float& beta) {
    // Tested first because the torso anchors are pose slots too and would otherwise get the
    // general pose values.
    if (IsTorsoAnchor(slot)) {
        minCutoff = TorsoMinCutoff;
        beta = TorsoBeta;
    } else if (slot < PoseSlots) {
        minCutoff = PoseMinCutoff;
        beta = PoseBeta;
    } else {
        minCutoff = HandMinCutoff;
        beta = HandBeta;
    }
}

bool FilterManager::IsTorsoAnchor(int poseIndex) {
    return poseIndex == 11 || poseIndex == 12 || poseIndex == 23 || poseIndex == 24;
}

float FilterManager::getSensitivityParams(int sensi) const {
    // A sensitivity out of range counts as level 5 here but as level 3 in the two lookups below,
    // so one bad value can select different levels for noise and window.
    return Sensitivity::MeasurementNoise(sensi, SensitivityOutOfRange::AsLevel5);
}

float FilterManager::PositionDcutoff(int sensi) {
    return Sensitivity::Pick(kPositionDcutoff, sensi, SensitivityOutOfRange::AsLevel3);
}

int FilterManager::MovingAverageWindow(int sensi) {
    return Sensitivity::Pick(kMovingAverageWindow, sensi, SensitivityOutOfRange::AsLevel3);
}

// ---- building and tuning ----

void FilterManager::init(int sensi) {
    const float r = getSensitivityParams(sensi);
    // Remembered so that RestoreUpperbodyParams can put the torso anchors back to the noise of the
    // current level.
    upperbodyR = r;

    _kalmanFilters.assign(PoseSlots, KalmanFilter(KalmanQ, r));
    LHkalmanFilters.assign(HandSlots, KalmanFilter(KalmanQ, r));
    RHkalmanFilters.assign(HandSlots, KalmanFilter(KalmanQ, r));
    FacekalmanFilters.assign(FaceSlots, KalmanFilter(KalmanQ, r));
    LerpLHkalmanFilters.assign(LerpKalmanBuilt, KalmanFilter(KalmanQ, r));
    LerpRHkalmanFilters.assign(LerpKalmanBuilt, KalmanFilter(KalmanQ, r));
    // Has its own fixed noise and is left out of UpdateParams, so sensitivity does not affect it.
    _visibilitykalmanFilters.assign(PoseSlots, KalmanFilter(KalmanQ, VisibilityKalmanR));

    lowPassFilter.clear();
    for (int i = 0; i < CascadeCount; ++i) lowPassFilter.emplace_back(LowPassFilterNOrder, LowPassFilterSmooth);
    lowPassHandFilter.clear();
    for (int i = 0; i < CascadeCount; ++i) lowPassHandFilter.emplace_back(LowPassFilterNOrder, LowPassFilterSmooth);

    // Appended, not replaced: a second init leaves the first filters in front, in use.
    for (int i = 0; i < RotationFilterCount; ++i)
        rotationFilter.emplace_back(filterFrequency, filterMinCutoff, filterBeta, filterDcutoff);
    for (int i = 0; i < PositionFilterCount; ++i)
        positionFilter.emplace_back(filterFrequency, filterMinCutoff, filterBeta, kPositionFilterDcutoff);
    for (int i = 0; i < HandLerpFilterCount; ++i)
        handLerpFilter.emplace_back(filterFrequency, filterMinCutoff, filterBeta, filterDcutoff);

    // Windows and sums grow together: MovingAverageFilter checks the index against maWindows only
    // and then uses it for both.
    for (int i = 0; i < arraySize; ++i) {
        maWindows.emplace_back();
        maSums.push_back(0.0f);
    }

    scalarLerpFilters.clear();
    for (int i = 0; i < LerpSlots; ++i)
        scalarLerpFilters.emplace_back(keypointFrequency, ScalarMinCutoff, ScalarBeta, ScalarDcutoff);

    // Cleared first because the keypoint methods require exactly KeypointSlots filters; appending
    // on a second init would make them pass every point through unfiltered.
    keypointOneEuroFilters.clear();
    for (int slot = 0; slot < KeypointSlots; ++slot) {
        float minCutoff = 0.0f, beta = 0.0f;
        KeypointParams(slot, minCutoff, beta);
        keypointOneEuroFilters.emplace_back(keypointFrequency, minCutoff, beta, KeypointDcutoff);
    }
}

void FilterManager::UpdateParams(int sensi) {
    const float r = getSensitivityParams(sensi);
    upperbodyR = r;
    // Changes the parameters in place, so the filters keep their history, whereas init replaces
    // these banks with new filters.
    for (auto* bank : {&_kalmanFilters, &LHkalmanFilters, &RHkalmanFilters, &FacekalmanFilters,
                       &LerpLHkalmanFilters, &LerpRHkalmanFilters}) {
        for (KalmanFilter& f : *bank) {
            f.paramQ = KalmanQ;
            f.paramR = r;
        }
    }
}

void FilterManager::UpdateUpperbodyParams() {
    if (_kalmanFilters.size() < static_cast<std::size_t>(PoseSlots)) return Refuse("UpdateUpperbodyParams");
    // Only the third axis gets the fixed noise; the first two stay at the current sensitivity
    // level.
    for (int i : kTorsoAnchors) _kalmanFilters[i].SetVector3ParamR(upperbodyR, upperbodyR, kUpperbodyDepthNoise);
}

void FilterManager::RestoreUpperbodyParams() {
    if (_kalmanFilters.size() < static_cast<std::size_t>(PoseSlots)) return Refuse("RestoreUpperbodyParams");
    // Uses the noise of the latest init or UpdateParams, so a level changed in the meantime is the
    // one that takes effect.
    for (int i : kTorsoAnchors) _kalmanFilters[i].SetVector3ParamR(upperbodyR, upperbodyR, upperbodyR);
}

void FilterManager::UpdateFacialParams(int sensi) {
    if (positionFilter.size() < static_cast<std::size_t>(PositionFilterCount)) return Refuse("UpdateFacialParams");
    const float d = PositionDcutoff(sensi);
    // Until the first call these filters run with kPositionFilterDcutoff from init, whatever
    // sensitivity init was given.
    for (int i = 0; i < PositionFilterCount; ++i)
        positionFilter[i].UpdateParams(filterFrequency, filterMinCutoff, filterBeta, d);
    // Reached only when the position filters exist; a refused call leaves the averaging window as
    // it was.
    SetWindowSize(MovingAverageWindow(sensi));
}

void FilterManager::UpdateOneEuroKeypointParams() {
    // Returns without a report; tuning is simply not applied to a bank that is not built.
    if (keypointOneEuroFilters.size() != static_cast<std::size_t>(KeypointSlots)) return;
    for (int slot = 0; slot < KeypointSlots; ++slot) {
        float minCutoff = 0.0f, beta = 0.0f;
        KeypointParams(slot, minCutoff, beta);
        keypointOneEuroFilters[slot].UpdateParams(keypointFrequency, minCutoff, beta, KeypointDcutoff);
    }
}

// ---- filtering ----

engine::Vector3 FilterManager::UpdatePos(int part, int index, engine::Vector3 pos) {
    if (part == -1) return pos;
    return FilterKeypoint(part, index, pos);
}

engine::Vector3 FilterManager::UpdatePosOneEuro(int part, int index, engine::Vector3 pos) {
    // The torso anchors went through UpdatePos already; filtering them again would smooth them twice.
    if (part == 0 && IsTorsoAnchor(index)) return pos;
    return FilterKeypoint(part, index, pos);
}

engine::Vector3 FilterManager::FilterKeypoint(int part, int index, engine::Vector3 pos) {
    const int slot = KeypointSlot(part, index);
    // Passes the point through silently, without Refuse, when the bank is not built or the slot is
    // outside it.
    if (keypointOneEuroFilters.size() != static_cast<std::size_t>(KeypointSlots) || slot < 0 || slot >= KeypointSlots)
        return pos;
    return keypointOneEuroFilters[slot].Filter(pos.x, pos.y, pos.z, engine::Time::time());
}

// Filters a run of consecutive keypoints of one part; `out` must hold at least as many elements as
// `in`.
void FilterManager::FilterKeypoints(int part, int first, std::span<const engine::Vector3> in,
                                    std::span<engine::Vector3> out) {
    const int count = static_cast<int>(in.size());
    if (count == 0) return;
    const int slot0 = KeypointSlot(part, first);
    if (keypointOneEuroFilters.size() != static_cast<std::size_t>(KeypointSlots) || slot0 < 0 ||
        slot0 > KeypointSlots - count) {
        // The run does not fit as a whole, so each point is judged alone: a run reaching two slots
        // past the end still has all but its last two points filtered.
        for (int i = 0; i < count; ++i) out[i] = FilterKeypoint(part, first + i, in[i]);
        return;
    }
    ::OneEuroFilter3* filters = keypointOneEuroFilters.data() + slot0;
    // Worked out once from the first filter of the run and applied to all of them, instead of once
    // per point.
    const ::OneEuroFilter3::SharedStep step = filters[0].PrepareStep(engine::Time::time());
    for (int i = 0; i < count; ++i) out[i] = filters[i].Filter(in[i], step);
}

void FilterManager::FilterPose(std::span<engine::Vector3, PoseSlots> pose) {
    if (keypointOneEuroFilters.size() != static_cast<std::size_t>(KeypointSlots)) return;
    ::OneEuroFilter3* filters = keypointOneEuroFilters.data();
    const ::OneEuroFilter3::SharedStep step = filters[0].PrepareStep(engine::Time::time());
    // The anchors are filtered here and skipped in the loop below, so every pose point passes its
    // filter exactly once per call.
    for (int i : kTorsoAnchors) pose[i] = filters[i].Filter(pose[i], step);
    for (int i = 0; i < PoseSlots; ++i)
        if (!IsTorsoAnchor(i)) pose[i] = filters[i].Filter(pose[i], step);
}

float FilterManager::UpdateLerp(int part, int index, float lerp) {
    if (part == -1) return lerp;
    // Part 0 starts at the first slot and every other part at the middle of the bank, so equal
    // indices of the two groups do not share a history.
    const int slot = part == 0 ? index : index + LerpSlots / 2;
    if (slot < 0 || scalarLerpFilters.size() != static_cast<std::size_t>(LerpSlots) || slot >= LerpSlots) return lerp;
    return scalarLerpFilters[slot].Filter(lerp, engine::Time::time());
}

float FilterManager::UpdateHandLerpOneEuro(int index, float v) {
    if (!InList(handLerpFilter, index)) {
        Refuse("UpdateHandLerpOneEuro");
        return v;
    }
    // The scalar travels as the x of a 2D vector whose y stays 0. The time argument is -1 here,
    // not the game time that the keypoint filters receive.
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

void FilterManager::UpdateLFs(std::span<const float> in, std::span<float> out) {
    // One size check covers the whole batch. If the bank is too short, UpdateLF decides per
    // element, so covered values are still filtered and the rest come back unchanged.
    if (lowPassFilter.size() < in.size()) {
        for (std::size_t i = 0; i < in.size(); ++i) out[i] = UpdateLF(static_cast<int>(i), in[i]);
        return;
    }
    for (std::size_t i = 0; i < in.size(); ++i) out[i] = lowPassFilter[i].CorrectAndPredict(in[i]);
}

float FilterManager::UpdateBSOneEuro(int index, float v) {
    if (!InList(positionFilter, index)) {
        Refuse("UpdateBSOneEuro");
        return v;
    }
    return positionFilter[index].Filter(engine::Vector2(v, 0.0f), -1.0f).x;
}

// ---- moving averages ----

void FilterManager::Window::Grow(std::size_t capacity) {
    if (capacity <= ring.size()) return;
    std::vector<float> next(capacity);
    // Unrolls the ring so that the oldest value lands at 0: with size 4 and head 3, the old slots
    // 3, 0, 1, 2 become 0 to 3. An empty ring has count 0, so the modulo by zero is never reached.
    for (std::size_t i = 0; i < count; ++i) next[i] = ring[(head + i) % ring.size()];
    ring.swap(next);
    head = 0;
}

void FilterManager::Window::Push(float v) {
    // Grows by one slot and only when full. MovingAverageFilter pushes before it pops, so a window
    // of 5 needs 6 slots and then stops allocating.
    if (count == ring.size()) Grow(count + 1);
    ring[(head + count) % ring.size()] = v;
    ++count;
}

// The window must not be empty. Both callers pop only while the count exceeds the window size.
float FilterManager::Window::PopOldest() {
    const float v = ring[head];
    head = (head + 1) % ring.size();
    --count;
    return v;
}

float FilterManager::FilterValue(float inputValue, int index) {
    if (index < 0 || index >= arraySize) {
        engine::Log::Error("Index out of range. Must be between 0 and 69.", this);
        // Yields 0 and logs on each bad call, unlike MovingAverageFilter, which returns the input
        // and reports once.
        return 0.0f;
    }
    return MovingAverageFilter(inputValue, index);
}

float FilterManager::MovingAverageFilter(float value, int index) {
    if (!InList(maWindows, index)) {
        Refuse("MovingAverageFilter");
        return value;
    }
    Window& window = maWindows[index];
    float& sum = maSums[index];
    // Keeps a running sum instead of adding up the window each time. With size 3 holding 1, 2, 3,
    // a new 7 makes the sum 13, dropping the 1 leaves 12, and the result is 4. A window still
    // filling divides by its actual count, so the first value comes back as itself.
    sum += value;
    window.Push(value);
    if (window.count > static_cast<std::size_t>(movingAverageWindowSize)) sum -= window.PopOldest();
    return sum / static_cast<float>(window.count);
}

void FilterManager::SetWindowSize(int newSize) {
    // A size of 0 would pop the value just pushed and leave a division of 0 by 0, so at least one
    // sample is kept.
    movingAverageWindowSize = newSize < 1 ? 1 : newSize;
    for (std::size_t i = 0; i < maWindows.size(); ++i) {
        // Trims right away because MovingAverageFilter drops at most one value per push: a window
        // cut from 9 to 3 would otherwise stay at 9. Each value removed also leaves the sum, which
        // must match the ring's content.
        while (maWindows[i].count > static_cast<std::size_t>(movingAverageWindowSize))
            maSums[i] -= maWindows[i].PopOldest();
    }
}

// ---- misuse ----

void FilterManager::Refuse(const char* operation) {
    // The flag is shared by all operations, so per-frame misuse cannot flood the log, but a later
    // refusal from a different method goes unreported too.
    if (misuseReported_) return;
    misuseReported_ = true;
    engine::Log::Error(std::string("[FilterManager] ") + operation +
                           ": the bank is not built (init) or the index is outside it; the input is returned "
                           "unchanged",
                       this);
}

}  // namespace Tolvane
