#pragma once
// Finger pose offsets: in inZOI mode the shown output avatar's finger bones get an extra bend that grows
// with the legacy hand solvers' curls. The loader keeps one on the shown avatar while inZOI mode is on.
//
// Binding (first late frame after construction, enable or InvalidateBindings): the humanoid Animator on
// this object or its nearest ancestor; leftSource / rightSource, when unset, the first
// Tolvane::AvatarHandLeft / AvatarHandRight in the scene; per entry the rig's bone transform (none when
// the rig is missing, not humanoid or lacks the bone). Bones are not looked up again until the next
// binding.
//
// Late pass, execution order 18350: after every finger writer (the half-body blender at 0, the avatar
// retargeter at 11150, the full-body blender at 18300), so the offsets are what the avatar shows. For
// each entry in list order with a bone and a non-zero eulerPerUnit: c = the curl of the entry's finger
// on its hand's solver (0 without one; curls run 0..1), LastLerp = c, and the bone's local rotation
// becomes base * Euler(c * eulerPerUnit) (degrees). The base is the bone's current local rotation, except
// when the bone still holds exactly what this component wrote the frame before (no writer ran since):
// then the base remembered from that frame is used again, so a bone nobody rewrites keeps one offset
// instead of turning further every frame. A curl of 0 leaves a rewritten bone untouched and puts a
// bone nobody rewrote back on its base.
//
// Main thread only; the per-frame pass allocates nothing.
#include <vector>

#include "platform/engine/humanoid.hpp"
#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace Tolvane {
class AvatarHandLeft;
class AvatarHandRight;
}  // namespace Tolvane

// The rotation an offset goes onto, for a bone that may or may not be rewritten every frame: the bone's
// current local rotation, unless it still holds bit for bit what the offset wrote last time, in which
// case the base remembered then.
struct RecordedOffsetBase {
    engine::Quaternion base = engine::Quaternion::identity();
    engine::Quaternion written = engine::Quaternion::identity();
    bool hasWritten = false;

    // True when nothing rewrote the bone since the last Wrote.
    bool Unchanged(engine::Quaternion current) const;
    engine::Quaternion BaseFor(engine::Quaternion current) {
        if (!Unchanged(current)) base = current;
        return base;
    }
    void Wrote(engine::Quaternion value) {
        written = value;
        hasWritten = true;
    }
    void Forget() { hasWritten = false; }
};

class FingerPoseOffsets : public engine::Component {
public:
    static constexpr int ExecutionOrder = 18350;

    enum class Finger : int { Index = 1, Middle = 2, Ring = 3, Pinky = 4 };

    struct Entry {
        engine::HumanBodyBones bone = engine::HumanBodyBones::LeftIndexProximal;
        bool leftHand = true;
        Finger finger = Finger::Index;
        engine::Vector3 eulerPerUnit{};  // degrees per unit of curl (x, y, z)
        engine::Ref<engine::Transform> Resolved;  // filled at binding
        float LastLerp = 0.0f;                    // curl applied in the last late frame

        RecordedOffsetBase recorded;

        static Entry Make(engine::HumanBodyBones bone, bool leftHand, Finger finger, float x, float y);
    };

    // The sixteen rows of the default robot's finger adjusters (z always 0).
    static std::vector<Entry> DefaultEntries();

    FingerPoseOffsets();

    int executionOrder() const override { return ExecutionOrder; }

    // Scene-set or found at binding.
    engine::Ref<engine::Animator> targetAnimator;
    engine::Ref<Tolvane::AvatarHandLeft> leftSource;
    engine::Ref<Tolvane::AvatarHandRight> rightSource;
    // Editable table; resize it only between frames, then InvalidateBindings.
    std::vector<Entry>& Entries() { return entries; }
    std::vector<Entry> entries;

    bool resolved() const { return _resolved; }
    // The next late frame binds again.
    void InvalidateBindings() { _resolved = false; }
    void ResolveBindings();
    // The curl driving an entry: 0..1, 0 without its hand's solver.
    float LerpOf(const Entry& entry) const;

    void OnEnable() override { _resolved = false; }
    void LateUpdate() override;

private:
    bool _resolved = false;
};
