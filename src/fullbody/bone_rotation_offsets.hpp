#pragma once
// Fixed per-bone rotations added after the SMPL-X controller has posed the full-body puppet: the body
// model's bone directions sit a few degrees off what looks natural on the puppet (a forward-leaning
// neck, raised shoulders, knees turned in), so a short table of corrections, baked for the shipped
// puppet, is applied every frame in the late pass at order 1000, after the controller (0) and before
// the arms late pass (2000), which restores the arms so that only the shoulders keep their offsets.
//
// Each late frame, unless enableAll is off, there is no rig, or a driver is set and has no pose yet
// (the puppet then keeps its rest pose): every entry in list order that is enabled, has a non-zero
// angle and whose bone the rig has turns that bone by q = AngleAxis(angleDegrees, axis), in local space
// (local = local * q) or about the world axis (world = q * world). Entries on one bone compose in list
// order. Nothing is remembered between frames: the offsets turn whatever the bones hold, so they do not
// add up only because the controller rewrites every default bone in each frame it solves.
//
// Start binds the rig of this object and, when `driver` is empty, the controller on this object (none:
// the offsets apply every frame). Main thread only; the late pass allocates nothing.
#include <vector>

#include "platform/engine/humanoid.hpp"
#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/object.hpp"

namespace Orvat {

class AvatarControllerSmplx;

class BoneRotationOffsets : public engine::Component {
public:
    static constexpr int kExecutionOrder = 1000;
    static constexpr int kDefaultCount = 15;

    enum class Axis : int { X = 0, Y = 1, Z = 2 };

    struct Offset {
        engine::HumanBodyBones bone = engine::HumanBodyBones::LastBone;
        Axis axis = Axis::X;
        float angleDegrees = 0.0f;  // -180..180
        bool enabled = true;
        bool localSpace = true;  // about the bone's own axis; false: about the world axis
    };

    // The baked table (15 entries, all enabled, in local space).
    static std::vector<Offset> Defaults();
    // An enabled, local-space entry.
    static Offset Mk(engine::HumanBodyBones bone, Axis axis, float degrees);
    // offsets := Defaults() ("Reset offsets to baked defaults (15)").
    void ResetToDefaults() { offsets = Defaults(); }

    bool enableAll = true;
    engine::Ref<AvatarControllerSmplx> driver;
    std::vector<Offset> offsets = Defaults();

    int executionOrder() const override { return kExecutionOrder; }
    void Start() override;
    void LateUpdate() override;

private:
    engine::Ref<engine::Animator> _animator;
};

}  // namespace Orvat
