#pragma once
// Animation data: clips of humanoid-bone local rotations and a minimal controller (named states, each
// playing one clip). Scene-free; the Animator (humanoid.hpp) plays them.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/quaternion.hpp"

namespace engine {

struct RotationKey {
    float time = 0.0f;  // seconds from the clip start
    Quaternion value = Quaternion::identity();  // local rotation of the bone, unit
};

// One bone's local-rotation curve: keys in strictly ascending time.
struct BoneRotationCurve {
    HumanBodyBones bone = HumanBodyBones::LastBone;
    std::vector<RotationKey> keys;
};

// A clip of local rotations. Sampling between two keys slerps along the shorter arc; before the first
// key holds the first, after the last holds the last. A looping clip wraps time into [0, length).
class AnimationClip {
public:
    AnimationClip() = default;
    AnimationClip(std::string name, float length, bool loop) : name_(std::move(name)), length_(length), loop_(loop) {}

    const std::string& name() const { return name_; }
    void SetName(std::string name) { name_ = std::move(name); }
    // Seconds, > 0 for a clip that can be played.
    float length() const { return length_; }
    void SetLength(float seconds) { length_ = seconds; }
    bool isLooping() const { return loop_; }
    void SetLooping(bool loop) { loop_ = loop; }

    // Adds or replaces the bone's curve. Keys must be in strictly ascending time (not checked here;
    // the asset loader checks).
    void SetCurve(HumanBodyBones bone, std::vector<RotationKey> keys);
    const std::vector<BoneRotationCurve>& curves() const { return curves_; }
    // Null when the clip has no curve for the bone.
    const BoneRotationCurve* FindCurve(HumanBodyBones bone) const;

    // Clip-local time for a playing time: wrapped into [0, length) when looping (negative times wrap
    // too), clamped to [0, length] otherwise. 0 when length <= 0 or time is not finite.
    float LocalTime(double time) const;
    // The curve's value at clip-local time t (see the class comment). Identity for an empty curve.
    static Quaternion Sample(const BoneRotationCurve& curve, float t);

private:
    std::string name_;
    float length_ = 0.0f;
    bool loop_ = true;
    std::vector<BoneRotationCurve> curves_;
};

// A controller: named states, each with a clip; the first state is the default one.
class AnimatorController {
public:
    struct State {
        std::string name;
        std::shared_ptr<const AnimationClip> clip;
    };

    AnimatorController() = default;
    explicit AnimatorController(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    void AddState(std::string name, std::shared_ptr<const AnimationClip> clip);
    const std::vector<State>& states() const { return states_; }
    // Index of the state, or -1.
    int FindState(std::string_view name) const;

private:
    std::string name_;
    std::vector<State> states_;
};

}  // namespace engine
