#pragma once
// Finger-fix components: keep a humanoid's 30 finger bones inside per-axis Euler limits, every late
// frame. `FingerFix` serves the half-body rigs (placed by the scene, default late order);
// `Orvat::FingerFix` is the full-body twin (late order 2200, after the hand late pass and before the
// full-body blender) with the extra queries that line's hand pass can make. Both are the same component
// over the one limit table of finger_limits.hpp. Header-only.
//
// Start: the Animator on the same object, else the first one below it (inactive included); without one,
// or on a rig that is not humanoid, no bone is bound and every late pass does nothing. Bones are bound
// once and not re-bound when the rig changes; bones the rig lacks are skipped. Main thread only.
#include <array>
#include <span>

#include "halfbody/finger_limits.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/object.hpp"

class FingerFixCore : public engine::Component {
public:
    using Bones = std::array<engine::Ref<engine::Transform>, finger_limits::kBoneCount>;

    // Limits in the bone order of finger_limits.hpp (left then right, thumb to little, proximal to
    // distal); scene values may replace them.
    std::array<finger_limits::Range, finger_limits::kBoneCount> limits = finger_limits::DefaultLimits();
    engine::Ref<engine::Animator> animator;
    Bones ownBones{};

    void Start() override {
        engine::Animator* found = GetComponent<engine::Animator>();
        if (found == nullptr) found = GetComponentInChildren<engine::Animator>(true);
        if (found == nullptr) return;
        animator = found;
        ownBones = ResolveBones(found);
    }
    void LateUpdate() override { ClampAll(ownBones); }

    // The 30 finger bones of a rig (humanoid ids 24..53); empty entries for bones it lacks, all empty for
    // a null or non-humanoid rig.
    static Bones ResolveBones(const engine::Animator* rig) {
        Bones out{};
        if (rig == nullptr) return out;
        for (int i = 0; i < finger_limits::kBoneCount; ++i) {
            out[static_cast<std::size_t>(i)] =
                rig->GetBoneTransform(static_cast<engine::HumanBodyBones>(finger_limits::kFirstBoneId + i));
        }
        return out;
    }
    // Clamps entry i with limits[i].
    void ClampAll(const Bones& bones) const {
        for (int i = 0; i < finger_limits::kBoneCount; ++i) {
            const auto u = static_cast<std::size_t>(i);
            ClampRotation(bones[u].get(), limits[u].min, limits[u].max);
        }
    }
    static void ClampRotation(engine::Transform* bone, engine::Vector3 minAngle, engine::Vector3 maxAngle) {
        finger_limits::ClampRotation(bone, minAngle, maxAngle);
    }
    static float NormalizeAngle(float angle) { return finger_limits::NormalizeAngle(angle); }
};

class FingerFix : public FingerFixCore {};

namespace Orvat {

class FingerFix : public FingerFixCore {
public:
    int executionOrder() const override { return 2200; }

    // Clamps another rig's fingers, resolving its bones again only when the rig differs from the cached
    // one; nothing for a null rig.
    void ClampAnimatorFingers(engine::Animator* target) {
        if (target == nullptr) return;
        if (externalAnimator.get() != target) {
            externalAnimator = target;
            externalBones = ResolveBones(target);
        }
        ClampAll(externalBones);
    }

    // Z limits of the proximal (intermediate false) or intermediate joint of finger 0 index, 1 middle,
    // 2 ring, any other value little.
    void CurlLimitsZ(bool isLeftHand, int finger, bool intermediate, float& minZ, float& maxZ) const {
        const int f = (finger >= 0 && finger <= 2) ? finger + 1 : 4;
        const finger_limits::Range& r =
            limits[static_cast<std::size_t>(finger_limits::Position(isLeftHand, f, intermediate ? 1 : 0))];
        minZ = r.min.z;
        maxZ = r.max.z;
    }

    // Counts the long fingers (index, middle, ring, little; as many as each span holds, at most four;
    // nothing when either span is empty)
    // whose proximal joint bends backwards past its z limit (below the minimum on the left hand, above the
    // maximum on the right) and whose intermediate joint curls past its z limit (above the maximum on the
    // left, below the minimum on the right). z is the local Euler z wrapped into (-180, 180].
    void CountOutOfRangeFingers(bool isLeftHand, std::span<const engine::Quaternion> proximal,
                                std::span<const engine::Quaternion> intermediate, int& hyperextended,
                                int& overCurled) const {
        hyperextended = 0;
        overCurled = 0;
        if (proximal.empty() || intermediate.empty()) return;
        for (int i = 0; i < 4; ++i) {
            float lo = 0.0f, hi = 0.0f;
            const auto u = static_cast<std::size_t>(i);
            if (u < proximal.size()) {
                CurlLimitsZ(isLeftHand, i, false, lo, hi);
                const float z = NormalizeAngle(proximal[u].eulerAngles().z);
                if (isLeftHand ? z < lo : z > hi) ++hyperextended;
            }
            if (u < intermediate.size()) {
                CurlLimitsZ(isLeftHand, i, true, lo, hi);
                const float z = NormalizeAngle(intermediate[u].eulerAngles().z);
                if (isLeftHand ? z > hi : z < lo) ++overCurled;
            }
        }
    }

    // Humanoid bone id 28, 29, 31, 32, ... 52, 53: the joints whose x and y are pinned to 0.
    static bool HasForcedZeroAxes(engine::HumanBodyBones bone) {
        return finger_limits::HasForcedZeroAxes(static_cast<int>(bone) - finger_limits::kFirstBoneId);
    }

    engine::Ref<engine::Animator> externalAnimator;
    Bones externalBones{};
};

}  // namespace Orvat
