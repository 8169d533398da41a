/*
 * Smooths hand landmark positions sample by sample and keeps the settings of both hands' filters
 * in step with shared global values. A position passed to UpdatePos reaches its landmark's
 * SetObservedValue, which either seeds the estimate or sends the sample down the outlier or the
 * normal path; both paths change the same estimate, velocity, confidence and outlier count. Start
 * has to create the filters first, since until then positions come back unfiltered. After that,
 * Update pushes changed global settings into the filters without disturbing their estimates.
 */
#include "filters/hand_position_filter.hpp"

#include <cstdio>

#include "platform/engine/mathf.hpp"
#include "platform/engine/time.hpp"

using engine::Mathf;
using engine::Vector3;

namespace {

// Seconds. Keeps the time step positive, because ProcessNormalValue divides by it.
constexpr float kFallbackDeltaTime = 0.016f;
constexpr int kCoastingOutliers = 5;
constexpr int kOutliersBeforeRestart = 10;

}  // namespace

// Expects at most one call per frame: each call applies the whole frame delta, so a second would
// coast twice as far.
void HandPositionMeasurement::SetObservedValue(Vector3 newPosition) {
    if (!initialized_) {
        Initialize(newPosition);
        return;
    }
    const float frameDelta = engine::Time::deltaTime();
    const float dt = frameDelta > 0.0f ? frameDelta : kFallbackDeltaTime;
    // Measured per axis against the smoothed estimate, not the last sample. A move of 0.09 on all
    // three axes is about 0.156 long, yet passes a threshold of 0.1.
    const float jump = Mathf::Max(Mathf::Max(Mathf::Abs(newPosition.x - filteredValue_.x),
                                             Mathf::Abs(newPosition.y - filteredValue_.y)),
                                  Mathf::Abs(newPosition.z - filteredValue_.z));
    if (IsOutlier(newPosition, jump, dt)) {
        HandleOutlier(newPosition, dt, jump);
    } else {
        ProcessNormalValue(newPosition, dt);
    }
    // Must come after both branches: the normal path still needs the older sample to work out
    // velocity.
    previousRaw_ = newPosition;
}

void HandPositionMeasurement::SetLandmarkInfo(int handPart, int landmarkIndex) {
    handPart_ = handPart;
    landmarkIndex_ = landmarkIndex;
}

void HandPositionMeasurement::Initialize(Vector3 position) {
    filteredValue_ = position;
    previousRaw_ = position;
    velocity_ = Vector3::zero();
    confidence_ = 1.0f;
    outlierCount_ = 0;
    initialized_ = true;
}

void HandPositionMeasurement::Reset() {
    initialized_ = false;
    confidence_ = 1.0f;
    outlierCount_ = 0;
    velocity_ = Vector3::zero();
}

bool HandPositionMeasurement::IsOutlier(Vector3, float jumpDistance, float) const {
    return jumpThreshold < jumpDistance;
}

float HandPositionMeasurement::GetAdaptiveSmoothingFactor(Vector3 newPosition) const {
    // Reaches 1 at half the jump threshold. With smoothing 0.3, threshold 0.1 and full confidence,
    // a distance of 0.025 gives t = 0.5 and a factor of 0.3; from 0.05 on the factor is 0.45.
    const float t = Mathf::Clamp01((newPosition - filteredValue_).magnitude() / (jumpThreshold * 0.5f));
    const float a = Mathf::Lerp(smoothingFactor * 0.5f, smoothingFactor * 1.5f, t) * confidence_;
    return Mathf::Clamp01(a);
}

void HandPositionMeasurement::HandleOutlier(Vector3 sample, float deltaTime, float) {
    ++outlierCount_;
    // Lowered before coasting, so from confidence 1 and decay 0.9 the first outlier already moves
    // by only 0.9 of velocity times dt.
    confidence_ = Mathf::Max(confidence_ * confidenceDecay, 0.1f);
    if (outlierCount_ <= kCoastingOutliers) {
        filteredValue_ = filteredValue_ + velocity_ * deltaTime * confidence_;
    } else {
        // Smoothing 0.3 gives a pull of 0.09 per sample; the 0.1 cap takes over above about 0.33.
        const float c = Mathf::Clamp01(Mathf::Min(smoothingFactor * 0.3f, 0.1f));
        filteredValue_ = filteredValue_ + (sample - filteredValue_) * c;
        // True on the 11th outlier in a row, after its pull. The next outlier then counts as the
        // first and coasts again.
        if (outlierCount_ > kOutliersBeforeRestart) {
            outlierCount_ = 0;
            confidence_ = 0.5f;
        }
    }
    velocity_ = velocity_ * 0.8f;
}

void HandPositionMeasurement::ProcessNormalValue(Vector3 sample, float deltaTime) {
    outlierCount_ = 0;
    // Raised before the factor is computed, so this sample already benefits. With decay 0.9,
    // confidence climbs from 0.5 through 0.7 and 0.9 to 1 in three normal samples.
    confidence_ = Mathf::Min(1.0f, confidence_ + (1.0f - confidenceDecay) * 2.0f);
    const float a = GetAdaptiveSmoothingFactor(sample);
    // Uses raw samples, so the estimate's lag does not shrink the velocity. The 0.3 blend damps
    // jitter that division by a short dt magnifies.
    velocity_ = velocity_ + ((sample - previousRaw_) / deltaTime - velocity_) * 0.3f;
    filteredValue_ = filteredValue_ + (sample - filteredValue_) * Mathf::Clamp01(a);
}

const char* HandPositionMeasurement::GetLandmarkName(int index) {
    static constexpr const char* kNames[kLandmarks] = {
        "Wrist",      "Thumb_CMC",  "Thumb_MCP",  "Thumb_IP",   "Thumb_Tip", "Index_MCP", "Index_PIP",
        "Index_DIP",  "Index_Tip",  "Middle_MCP", "Middle_PIP", "Middle_DIP", "Middle_Tip", "Ring_MCP",
        "Ring_PIP",   "Ring_DIP",   "Ring_Tip",   "Pinky_MCP",  "Pinky_PIP", "Pinky_DIP", "Pinky_Tip"};
    if (index < 0 || index >= kLandmarks) return "Unknown";
    return kNames[index];
}

void HandFilterManager::Start() {
    InitializeHandFilters();
    // Matching these to the globals keeps the first Update from seeing a change and reapplying
    // everything.
    lastSmoothingFactor = globalSmoothingFactor;
    lastJumpThreshold = globalJumpThreshold;
    lastVelocityLimit = globalVelocityLimit;
}

void HandFilterManager::Update() { CheckForParameterChanges(); }

void HandFilterManager::InitializeHandFilters() {
    for (int part : {1, 2}) {
        Hand& hand = HandOf(part);
        for (int i = 0; i < kLandmarks; ++i) {
            // Existing filters keep their estimate and confidence when this runs again; just their
            // settings are overwritten.
            if (!hand[i]) hand[i].emplace();
            HandPositionMeasurement& m = *hand[i];
            m.smoothingFactor = globalSmoothingFactor;
            m.jumpThreshold = globalJumpThreshold;
            m.velocityLimit = globalVelocityLimit;
            m.SetLandmarkInfo(part, i);
        }
    }
    SetSpecializedFilterSettings();
}

void HandFilterManager::CheckForParameterChanges() {
    bool changed = false;
    // The last value moves only when a difference is noticed, so tiny drifts add up until they
    // count.
    if (!Mathf::Approximately(globalSmoothingFactor, lastSmoothingFactor)) {
        lastSmoothingFactor = globalSmoothingFactor;
        changed = true;
    }
    if (!Mathf::Approximately(globalJumpThreshold, lastJumpThreshold)) {
        lastJumpThreshold = globalJumpThreshold;
        changed = true;
    }
    if (!Mathf::Approximately(globalVelocityLimit, lastVelocityLimit)) {
        lastVelocityLimit = globalVelocityLimit;
        changed = true;
    }
    if (changed) UpdateGlobalFilterSettings();
}

void HandFilterManager::UpdateGlobalFilterSettings() {
    for (Hand* hand : {&left_, &right_}) {
        for (auto& slot : *hand) {
            if (!slot) continue;
            slot->smoothingFactor = globalSmoothingFactor;
            slot->jumpThreshold = globalJumpThreshold;
            slot->velocityLimit = globalVelocityLimit;
        }
    }
    SetSpecializedFilterSettings();
}

// Multiplies in place, so callers must restore the global values first. From globals 0.3 and 0.1,
// palm points get 0.21 and 0.08, fingertips 0.39 and 0.12; the other joints keep the globals.
void HandFilterManager::SetSpecializedFilterSettings() {
    static constexpr int kPalm[] = {0, 1, 5, 9, 13, 17};
    static constexpr int kTips[] = {4, 8, 12, 16, 20};
    for (Hand* hand : {&left_, &right_}) {
        for (int i : kPalm) {
            if (!(*hand)[i]) continue;
            (*hand)[i]->smoothingFactor *= 0.7f;
            (*hand)[i]->jumpThreshold *= 0.8f;
        }
        for (int i : kTips) {
            if (!(*hand)[i]) continue;
            (*hand)[i]->smoothingFactor *= 1.3f;
            (*hand)[i]->jumpThreshold *= 1.2f;
        }
    }
}

Vector3 HandFilterManager::UpdatePos(int part, int index, Vector3 position) {
    if (index < 0 || index >= kLandmarks) return position;
    auto& slot = HandOf(part)[index];
    if (!slot) return position;
    slot->SetObservedValue(position);
    return slot->x();
}

void HandFilterManager::ResetHandFilters() {
    for (Hand* hand : {&left_, &right_}) {
        for (auto& slot : *hand) {
            if (slot) slot->Reset();
        }
    }
}

// The pointer refers to storage inside this manager and must not outlive it.
const HandPositionMeasurement* HandFilterManager::measurement(int part, int index) const {
    if (index < 0 || index >= kLandmarks) return nullptr;
    const auto& slot = HandOf(part)[index];
    return slot ? &*slot : nullptr;
}

// Shows the landmark's own scaled settings: with default globals, index 0 reads Smooth=0.210,
// Threshold=0.080, Velocity=2.0.
std::string HandFilterManager::GetFilterStatus(int part, int index) const {
    const HandPositionMeasurement* m = measurement(part, index);
    char buffer[128];
    if (m == nullptr) {
        std::snprintf(buffer, sizeof buffer, "Index %d: Invalid", index);
    } else {
        // printf formats with the "C" locale's decimal point unless the program changes it, which this
        // application never does.
        std::snprintf(buffer, sizeof buffer, "Index %d: Smooth=%.3f, Threshold=%.3f, Velocity=%.1f", index,
                      static_cast<double>(m->smoothingFactor), static_cast<double>(m->jumpThreshold),
                      static_cast<double>(m->velocityLimit));
    }
    return buffer;
}
