// The retargeter on a VRM imported from a generated file (53 bones; the hand and finger nodes rest turned
// in the file).
#include <gtest/gtest.h>

#include "avatar/hand_contact_retarget_experiment.hpp"
#include "platform/vrm/vrm_import.hpp"
#include "platform/vrm/vrm_instance.hpp"
#include "retarget_rigs.hpp"
#include "vrm_fixtures.hpp"

namespace retarget_test {
namespace {

using B = HumanBodyBones;

TEST(RetargetImportedVrm, BodyAndFingersFollowTheSource) {
    engine::World world;
    engine::Animator* source = Instance(DefaultData(), "robot");
    AddBlender(source);
    const std::vector<std::uint8_t> bytes = vrmgen::RigidVrm1().doc.Pack();
    const vrm::ImportResult imported = vrm::ImportVrm(bytes);
    ASSERT_NE(imported.model, nullptr) << imported.error;
    vrm::VrmInstance* instance = vrm::Instantiate(*imported.model, {}, "VRM");
    engine::Animator* target = instance->animator();
    auto* retargeter = instance->gameObject()->AddComponent<HandContactRetargetExperiment>();
    ASSERT_TRUE(retargeter->IsBound());
    EXPECT_EQ(retargeter->FingerCount(), 30);

    Bone(source, B::Spine)->SetLocalRotation(Quaternion::AngleAxis(15.0f, Vector3::right()));
    CurlFingers(source, 30.0f);
    world.Step(1.0 / 30.0);

    // The import normalises the file's rests away (every node rests at identity), so each target
    // finger in its hand is the source finger in its hand, and the spine has the source's rotation.
    ExpectFingersFollowHands(source, target);
    EXPECT_LT(RadiansBetween(Bone(target, B::Spine)->localRotation(), Bone(source, B::Spine)->localRotation()), kRad);
}

}  // namespace
}  // namespace retarget_test
