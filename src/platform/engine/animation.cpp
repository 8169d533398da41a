/*
 * Stores bone rotation curves and named clip states, and evaluates a curve at a given moment. A
 * playing time first goes through LocalTime, which wraps or clamps it to the clip, and the result
 * is then passed to Sample together with a curve from FindCurve. Lookups are linear scans in
 * insertion order.
 */
#include "platform/engine/animation.hpp"

#include <algorithm>
#include <cmath>

namespace engine {

void AnimationClip::SetCurve(HumanBodyBones bone, std::vector<RotationKey> keys) {
    for (BoneRotationCurve& c : curves_) {
        if (c.bone == bone) {
            c.keys = std::move(keys);
            return;
        }
    }
    curves_.push_back({bone, std::move(keys)});
}

// The pointer refers into the clip's own vector, so a later SetCurve that appends a bone can leave
// it dangling.
const BoneRotationCurve* AnimationClip::FindCurve(HumanBodyBones bone) const {
    for (const BoneRotationCurve& c : curves_) {
        if (c.bone == bone) return &c;
    }
    return nullptr;
}

float AnimationClip::LocalTime(double time) const {
    // Written as a negated comparison so that a NaN length also yields 0.
    if (!(length_ > 0.0f) || !std::isfinite(time)) return 0.0f;
    const double len = length_;
    if (!loop_) return static_cast<float>(std::clamp(time, 0.0, len));
    double t = std::fmod(time, len);
    // fmod keeps the sign of the time: with length 2, -0.5 stays -0.5 and becomes 1.5 here.
    if (t < 0.0) t += len;
    float f = static_cast<float>(t);
    if (f >= length_) f = 0.0f;  // rounding up to the length wraps to the start
    return f;
}

Quaternion AnimationClip::Sample(const BoneRotationCurve& curve, float t) {
    const std::vector<RotationKey>& keys = curve.keys;
    if (keys.empty()) return Quaternion::identity();
    // The negated test also sends a NaN time to the first key. Past both end checks, the search
    // below must find a key that has a predecessor.
    if (!(t > keys.front().time)) return keys.front().value;
    if (t >= keys.back().time) return keys.back().value;
    // First key strictly after t; the one before it is at or before t.
    const auto next = std::upper_bound(keys.begin(), keys.end(), t,
                                       [](float v, const RotationKey& k) { return v < k.time; });
    const RotationKey& b = *next;
    const RotationKey& a = *(next - 1);
    const float span = b.time - a.time;
    // With keys at 1.0 and 3.0, t = 1.5 gives 0.25. The span test avoids dividing by zero when two
    // keys share a time.
    const float u = span > 0.0f ? (t - a.time) / span : 0.0f;
    return Quaternion::Slerp(a.value, b.value, u);
}

void AnimatorController::AddState(std::string name, std::shared_ptr<const AnimationClip> clip) {
    states_.push_back({std::move(name), std::move(clip)});
}

// Names are not checked for duplicates when added, so the earliest state of that name is the one
// found.
int AnimatorController::FindState(std::string_view name) const {
    for (std::size_t i = 0; i < states_.size(); ++i) {
        if (states_[i].name == name) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace engine
