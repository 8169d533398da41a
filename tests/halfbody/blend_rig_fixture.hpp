#pragma once
// The three-model rig for the blender's and head driver's tests: tracked ("robotER"), idle ("robotAnim")
// and legacy ("robotKRB") rigs and the output avatar ("robot") from the default avatar (bind pose:
// identity local rotations), with the legacy rig's visibility source and hand solvers present but
// disabled, so a test writes their published values directly. The blender binds by name on the first
// frame.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "filters/visibility_manager.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "halfbody/mo_cap_anim_blender4.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"

namespace blend_test {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

// Degrees between two rotations (q and -q count as the same), exact near zero.
inline float DegreesBetween(Quaternion a, Quaternion b) {
    const Quaternion r = Quaternion::Inverse(a.normalized()) * b.normalized();
    const double v = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
    return static_cast<float>(2.0 * std::atan2(v, std::fabs(double(r.w))) * 57.29577951308232);
}

class BlendRigTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefab = engine::AvatarPrefab::Default();
        ASSERT_NE(prefab, nullptr);
        tracked = prefab->Instantiate("robotER")->GetComponent<engine::Animator>();
        idle = prefab->Instantiate("robotAnim")->GetComponent<engine::Animator>();
        engine::GameObject* legacyRoot = prefab->Instantiate("robotKRB");
        legacy = legacyRoot->GetComponent<engine::Animator>();
        vm = legacyRoot->AddComponent<Tolvane::VisibilityManager>();
        left = legacyRoot->AddComponent<Tolvane::AvatarHandLeft>();
        right = legacyRoot->AddComponent<Tolvane::AvatarHandRight>();
        vm->SetEnabled(false);
        left->SetEnabled(false);
        right->SetEnabled(false);
        engine::GameObject* robot = prefab->Instantiate("robot");
        output = robot->GetComponent<engine::Animator>();
        blender = robot->AddComponent<MoCapAnimBlender4>();
        world.Step(0.0);
        ASSERT_TRUE(blender->IsBound());
    }

    static engine::Transform* Bone(engine::Animator* rig, HumanBodyBones b) { return rig->GetBoneTransform(b); }
    void SetVisibility(int landmark, float v) { vm->FilteredWorldPoseVisibilities[static_cast<std::size_t>(landmark)] = v; }

    engine::World world;
    std::shared_ptr<const engine::AvatarPrefab> prefab;
    engine::Animator* tracked = nullptr;
    engine::Animator* idle = nullptr;
    engine::Animator* legacy = nullptr;
    engine::Animator* output = nullptr;
    Tolvane::VisibilityManager* vm = nullptr;
    Tolvane::AvatarHandLeft* left = nullptr;
    Tolvane::AvatarHandRight* right = nullptr;
    MoCapAnimBlender4* blender = nullptr;
};

}  // namespace blend_test
