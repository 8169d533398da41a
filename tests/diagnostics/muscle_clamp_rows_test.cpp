// The arm clamp's human-pose rows under a hand-stability capture, on the default avatar (identity bind
// rotations): a clamped forearm gives one row with the clamp mask, the five stages of the six arm bones
// (the pose as found, the unclamped and the clamped muscle pose, the restored pose, the final pose) and
// the muscle values before, applied and read back; a frame with nothing to clamp keeps stage 0 only.
#include <gtest/gtest.h>

#include <cmath>

#include "diagnostics/hand_stability_diagnostics.hpp"
#include "fullbody/avatar_muscle_with_preset.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using Diag = HandStabilityDiagnostics;
using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

float DegreesBetween(Quaternion a, Quaternion b) {
    const Quaternion r = Quaternion::Inverse(a.normalized()) * b.normalized();
    const double v = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
    return static_cast<float>(2.0 * std::atan2(v, std::fabs(double(r.w))) * 57.29577951308232);
}

TEST(MuscleClampRows, AClampedForearmRecordsItsStagesAndMuscles) {
    engine::World world;
    auto prefab = engine::AvatarPrefab::Default();
    ASSERT_NE(prefab, nullptr);
    engine::GameObject* rig = prefab->Instantiate("robot");
    auto* clamp = rig->AddComponent<Tolvane::AvatarMuscleWithPreset>();
    world.Step(0.0);  // Start
    auto* animator = rig->GetComponent<engine::Animator>();
    const Quaternion bent = Quaternion::AngleAxis(-20.0f, Vector3::down());
    animator->GetBoneTransform(HumanBodyBones::LeftLowerArm)->SetLocalRotation(bent);
    animator->GetBoneTransform(HumanBodyBones::RightLowerArm)->SetLocalRotation(Quaternion::AngleAxis(-20.0f, Vector3::up()));
    clamp->forearmStretchRange = {-80.0f, 0.0f};

    Diag::StartCapture(nullptr);
    world.Step(1.0 / 30.0);
    ASSERT_EQ(clamp->lastChangedMask(), 0b100100u);
    world.Step(1.0 / 30.0);  // nothing left to clamp
    Diag::StopCapture();

    const auto& table = Diag::Capture()->humanPose;
    ASSERT_EQ(table.count, 2);
    const Diag::HumanPoseRow& row = table.rows[0];
    EXPECT_EQ(row.metadata.componentId, clamp->instanceId());
    EXPECT_EQ(row.metadata.animatorId, animator->instanceId());
    EXPECT_EQ(row.metadata.clampMask, 0b100100);
    EXPECT_EQ(row.metadata.stageMask, 0b11111);
    EXPECT_EQ(row.metadata.boneMask, 0b111111);
    // LeftLowerArm is the recorder's human-pose bone 1.
    EXPECT_LT(DegreesBetween(row.local[0][1], bent), 0.01f) << "as found";
    EXPECT_LT(DegreesBetween(row.local[1][1], bent), 0.01f) << "the unclamped muscle pose";
    EXPECT_LT(DegreesBetween(row.local[3][1], bent), 0.01f) << "restored";
    const Quaternion clamped = Quaternion::AngleAxis(-70.0f, Vector3::down());
    EXPECT_LT(DegreesBetween(row.local[2][1], clamped), 0.01f) << "the clamped muscle pose";
    EXPECT_LT(DegreesBetween(row.local[4][1], clamped), 0.01f) << "final";
    EXPECT_NE(row.metadata.muscle42Before, row.metadata.muscle42Applied);
    EXPECT_NEAR(row.metadata.muscle42Applied, 0.0f, 1e-4f) << "the range's end";
    EXPECT_NEAR(row.metadata.muscle42Final, 0.0f, 1e-4f);
    EXPECT_EQ(row.metadata.muscle39Before, row.metadata.muscle39Applied) << "not clamped";

    EXPECT_EQ(table.rows[1].metadata.clampMask, 0);
    EXPECT_EQ(table.rows[1].metadata.stageMask, 0b1) << "nothing written: the pose as found only";
}

}  // namespace
}  // namespace Orvat
