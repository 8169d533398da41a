/*
 * Checks how a driver turns the tracked rig's head and neck by a face rotation, on top of their
 * rest pose. The test hands in a rotation, and the next world step finds the blender, binds to the
 * rig it tracks and shares the turn between the two bones. Calibrate makes the current face the
 * neutral that turns are measured from. Losing the face, being disabled or changing rig must each
 * put the bones back at rest.
 */
#include "halfbody/native_face_pose_driver.hpp"

#include <gtest/gtest.h>

#include "blend_rig_fixture.hpp"

namespace blend_test {
namespace {

using B = HumanBodyBones;

class FacePoseDriverTest : public BlendRigTest {
protected:
    void SetUp() override {
        // Rest poses that are not identity, so "on top of the rest" is visible.
        BlendRigTest::SetUp();
        // The rest must be in place before the zero-length step below, on which the driver binds,
        // because the tests expect each turn to start from it.
        Bone(tracked, B::Head)->SetLocalRotation(kHeadRest);
        Bone(tracked, B::Neck)->SetLocalRotation(kNeckRest);
        driver = engine::GameObject::Create("MediaPipeInput")->AddComponent<Tolvane::NativeFacePoseDriver>();
        world.Step(0.0);
        ASSERT_EQ(driver->BoundAnimator(), tracked);
    }
    Quaternion Head(engine::Animator* rig) const { return Bone(rig, B::Head)->localRotation(); }
    Quaternion Neck(engine::Animator* rig) const { return Bone(rig, B::Neck)->localRotation(); }

    const Quaternion kHeadRest = Quaternion::Euler(8, 0, 0);
    const Quaternion kNeckRest = Quaternion::Euler(0, 0, 5);
    Tolvane::NativeFacePoseDriver* driver = nullptr;
};

// The turn from the neutral is split 70 to 30: 20 degrees gives the head 14 and the neck 6. With
// the neutral at 10, a face at 30 counts as 20. The uncalibrated rows come first because a
// neutral, once set, stays for later rows.
TEST_F(FacePoseDriverTest, HeadAndNeckShareTheTurnRelativeToTheNeutral) {
    struct Case {
        float calibrateYaw;  // NaN: no calibration
        float faceYaw, headYaw, neckYaw;
    } cases[] = {
        {NAN, 20.0f, 14.0f, 6.0f},
        {NAN, -50.0f, -35.0f, -15.0f},
        {10.0f, 10.0f, 0.0f, 0.0f},
        {10.0f, 30.0f, 14.0f, 6.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.faceYaw);
        if (!std::isnan(c.calibrateYaw)) {
            driver->SetFaceRotation(Quaternion::Euler(0, c.calibrateYaw, 0));
            driver->Calibrate();
        }
        driver->SetFaceRotation(Quaternion::Euler(0, c.faceYaw, 0));
        world.Step(1.0 / 30.0);
        EXPECT_LT(DegreesBetween(Head(tracked), kHeadRest * Quaternion::Euler(0, c.headYaw, 0)), 0.02f);
        EXPECT_LT(DegreesBetween(Neck(tracked), kNeckRest * Quaternion::Euler(0, c.neckYaw, 0)), 0.02f);
    }
}

// If the second Calibrate reset the neutral to identity, the final face at 10 degrees would turn
// the head by 7 instead of leaving it at rest.
TEST_F(FacePoseDriverTest, CalibrateWithoutAFaceKeepsTheNeutral) {
    driver->SetFaceRotation(Quaternion::Euler(0, 10, 0));
    driver->Calibrate();
    driver->ClearFaceRotation();
    driver->Calibrate();  // no face: ignored
    driver->SetFaceRotation(Quaternion::Euler(0, 10, 0));
    world.Step(1.0 / 30.0);
    EXPECT_LT(DegreesBetween(Head(tracked), kHeadRest), 0.02f);
}

TEST_F(FacePoseDriverTest, LosingTheFaceRestoresRestOnceThenLeavesTheBones) {
    driver->SetFaceRotation(Quaternion::Euler(0, 20, 0));
    world.Step(1.0 / 30.0);
    ASSERT_GT(DegreesBetween(Head(tracked), kHeadRest), 10.0f);
    driver->ClearFaceRotation();
    world.Step(1.0 / 30.0);
    EXPECT_LT(DegreesBetween(Head(tracked), kHeadRest), 1e-3f);
    EXPECT_LT(DegreesBetween(Neck(tracked), kNeckRest), 1e-3f);
    // Stands for another writer moving the head after the loss. The driver must leave it there, so
    // rest is not rewritten on every frame without a face.
    const Quaternion elsewhere = Quaternion::Euler(0, -40, 0);
    Bone(tracked, B::Head)->SetLocalRotation(elsewhere);
    world.Step(1.0 / 30.0);
    EXPECT_LT(DegreesBetween(Head(tracked), elsewhere), 1e-3f);
}

TEST_F(FacePoseDriverTest, DisablingRestoresRest) {
    driver->SetFaceRotation(Quaternion::Euler(0, 20, 0));
    world.Step(1.0 / 30.0);
    // No step follows, so SetEnabled itself must restore the bones and drop the face.
    driver->SetEnabled(false);
    EXPECT_LT(DegreesBetween(Head(tracked), kHeadRest), 1e-3f);
    EXPECT_FALSE(driver->hasFaceRotation());
}

TEST_F(FacePoseDriverTest, FollowsTheBlenderToANewTrackedRig) {
    driver->SetFaceRotation(Quaternion::Euler(0, 20, 0));
    world.Step(1.0 / 30.0);
    engine::Animator* other = prefab->Instantiate("robotER2")->GetComponent<engine::Animator>();
    const Quaternion otherRest = Quaternion::Euler(0, 0, -12);
    Bone(other, B::Head)->SetLocalRotation(otherRest);
    ASSERT_TRUE(blender->Configure(other, idle, output, vm, left, right));
    world.Step(1.0 / 30.0);
    EXPECT_EQ(driver->BoundAnimator(), other);
    EXPECT_LT(DegreesBetween(Head(tracked), kHeadRest), 1e-3f);  // old rig back at rest
    EXPECT_LT(DegreesBetween(Head(other), otherRest), 1e-3f);
    // Changing rig dropped the earlier face, as the new head at rest shows, so it has to be handed
    // in again.
    driver->SetFaceRotation(Quaternion::Euler(0, 20, 0));
    world.Step(1.0 / 30.0);
    EXPECT_LT(DegreesBetween(Head(other), otherRest * Quaternion::Euler(0, 14, 0)), 0.02f);
}

// The driver keeps the blender it found: once that blender is destroyed or its object deactivated, the
// next late pass finds the other blender and drives that blender's tracked rig.
TEST_F(FacePoseDriverTest, FindsTheNextBlenderWhenTheKeptOneGoesAway) {
    enum class Loss { Destroyed, Deactivated };
    // The rounds build on each other: the second one deactivates the blender that took over in the
    // first.
    for (Loss loss : {Loss::Destroyed, Loss::Deactivated}) {
        SCOPED_TRACE(loss == Loss::Destroyed ? "destroyed" : "deactivated");
        engine::Animator* other = prefab->Instantiate("robotER2")->GetComponent<engine::Animator>();
        engine::GameObject* robot2 = prefab->Instantiate("robot2");
        auto* second = robot2->AddComponent<MoCapAnimBlender4>();
        // This blender tracks a rig of its own, so BoundAnimator tells which blender the driver
        // follows.
        ASSERT_TRUE(second->Configure(other, idle, robot2->GetComponent<engine::Animator>(), vm, left, right));
        world.Step(1.0 / 30.0);
        ASSERT_EQ(driver->BoundAnimator(), tracked);  // the first blender is still there

        if (loss == Loss::Destroyed) {
            engine::Object::Destroy(blender->gameObject());
        } else {
            blender->gameObject()->SetActive(false);
        }
        world.Step(1.0 / 30.0);
        EXPECT_EQ(driver->BoundAnimator(), other);

        // Next round: the second blender is the one the driver keeps, its rig the one it drives.
        blender = second;
        tracked = other;
    }
}

// With no blender to find, the driver stays unbound through both steps yet keeps the face it was
// given.
TEST(FacePoseDriverUnbound, WithoutABlenderNothingIsDriven) {
    engine::World world;
    auto* driver = engine::GameObject::Create("MediaPipeInput")->AddComponent<Tolvane::NativeFacePoseDriver>();
    driver->SetFaceRotation(Quaternion::Euler(0, 20, 0));
    world.Step(0.0);
    world.Step(1.0 / 30.0);
    EXPECT_EQ(driver->BoundAnimator(), nullptr);
    EXPECT_TRUE(driver->hasFaceRotation());
}

}  // namespace
}  // namespace blend_test
