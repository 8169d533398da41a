/*
 * Finds each Hips bone on demand and looks again only while its reference is null, then runs a
 * repeating timer that needs just the own bone.
 */
#include "diagnostics/hips_depth_probe.hpp"

#include "fullbody/mo_cap_anim_blender.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/time.hpp"

namespace Orvat {

void HipsDepthProbe::LateUpdate() {
    const MoCapAnimBlender* b = blender.get();
    if (b == nullptr) return;
    if (_hips.get() == nullptr) {
        if (const engine::Animator* own = GetComponent<engine::Animator>())
            _hips = own->GetBoneTransform(engine::HumanBodyBones::Hips);
    }
    if (_amodeHips.get() == nullptr) {
        if (const engine::Animator* amode = b->srcAnimatorAmode.get())
            _amodeHips = amode->GetBoneTransform(engine::HumanBodyBones::Hips);
    }
    const float now = engine::Time::unscaledTime();
    // Counting from now means a long frame causes one step, not a catch-up series.
    if (_hips.get() != nullptr && now >= _next) _next = now + IntervalSeconds;
}

}  // namespace Orvat
