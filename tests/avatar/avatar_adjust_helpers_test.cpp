// The scene-placed adjusters: the inZOI finger bend on one bone, the legs against the hips' pitch, the
// look-at, and what each does without its references.
#include <gtest/gtest.h>

#include "app/tolvane_manager.hpp"
#include "avatar/hand_pose_adjust.hpp"
#include "avatar/hip_adjust.hpp"
#include "avatar/look_at_y_axis.hpp"
#include "avatar_rig_fixtures.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::Quaternion;
using engine::Vector3;
using humanoidtest::AxisAngle;
using humanoidtest::Mul;
using rigfixture::PoseWriter;

// Euler(x, y, z) in degrees by hand: z first, then x, then y.
Quaternion Euler(double x, double y, double z) {
    // In a quaternion product the right factor acts first, so z stands last and y first.
    return Mul(AxisAngle(y, 0, 1, 0), Mul(AxisAngle(x, 1, 0, 0), AxisAngle(z, 0, 0, 1)));
}

class HandPoseAdjustTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Holds the log only while the objects are being set up. Tests that count warnings open
        // their own capture.
        engine::LogCapture quiet;
        manager = engine::GameObject::Create("TolvaneManager")->AddComponent<TolvaneManager>();
        manager->applySettingsAtStart = false;
        manager->inzoi = true;
        hand = engine::GameObject::Create("handL")->AddComponent<Tolvane::AvatarHandLeft>();
        // Disabled, so that the curl values the tests write into the hand are the ones the
        // adjuster reads.
        hand->SetEnabled(false);
        bone = engine::GameObject::Create("index1.L");
        bone->transform()->SetLocalRotation(pose);
        adjust = bone->AddComponent<HandPoseAdjust>();
        adjust->ahl = hand;
        // The bend at a curl of 1, in degrees about x; smaller curls take their share of it.
        adjust->rotationAdjustX = 30.0f;
        adjust->i = 1;
    }
    Quaternion Local() const { return bone->transform()->localRotation(); }

    // Declared before the pointers and built before SetUp runs, because the objects are created in
    // it. The pointers below do not own them.
    engine::World world;
    TolvaneManager* manager = nullptr;
    Tolvane::AvatarHandLeft* hand = nullptr;
    engine::GameObject* bone = nullptr;
    HandPoseAdjust* adjust = nullptr;
    const Quaternion pose = AxisAngle(25, 0, 0, 1);
};

TEST_F(HandPoseAdjustTest, CurlOneAddsTheFullAdjustOnTopOfThePoseOnce) {
    hand->lindex = 1.0f;
    // Several frames without a pose writer show that the bend does not pile up: adding 30 degrees
    // per frame would end at 150.
    for (int frame = 0; frame < 5; ++frame) world.Step(0.02);
    EXPECT_SAME_ROTATION(Local(), Mul(pose, AxisAngle(30, 1, 0, 0)), 1e-3);
    EXPECT_EQ(adjust->l, 1.0f);

    // With a pose writer before it, on top of each frame's pose.
    const Quaternion written = AxisAngle(-10, 0, 1, 0);
    // The order of -1 puts the writer before the adjuster in each frame, so the bend has to be
    // added to the newly written pose and not to the one remembered from earlier.
    bone->AddComponent<PoseWriter>(-1)->Set(bone->transform(), written);
    world.Step(0.02);
    world.Step(0.02);
    EXPECT_SAME_ROTATION(Local(), Mul(written, AxisAngle(30, 1, 0, 0)), 1e-3);

    // A curl of 0 adds nothing, so the written pose must come through unchanged.
    hand->lindex = 0.0f;
    world.Step(0.02);
    EXPECT_SAME_ROTATION(Local(), written, 1e-4);
}

TEST_F(HandPoseAdjustTest, CurlSelectionAndTheRightHand) {
    auto* rightHand = engine::GameObject::Create("handR")->AddComponent<Tolvane::AvatarHandRight>();
    rightHand->SetEnabled(false);
    // With the left reference empty, the curls have to come from the right hand.
    adjust->ahl = nullptr;
    adjust->ahr = rightHand;
    rightHand->lindex = 0.1f;
    rightHand->lmiddle = 0.2f;
    rightHand->lring = 0.3f;
    rightHand->lpinky = 0.4f;
    const struct {
        int i;
        float l;
    } cases[] = {{1, 0.1f}, {2, 0.2f}, {3, 0.3f}, {4, 0.4f}, {0, 0.4f}, {5, 0.4f}};
    for (const auto& c : cases) {
        adjust->i = c.i;
        world.Step(0.02);
        EXPECT_EQ(adjust->l, c.l) << "i " << c.i;
        // The bend follows the curl: at 0.2 it is 6 degrees of the 30.
        EXPECT_SAME_ROTATION(Local(), Mul(pose, AxisAngle(30 * c.l, 1, 0, 0)), 1e-3) << "i " << c.i;
    }
}

TEST_F(HandPoseAdjustTest, OutsideInZoiOrWithoutReferencesNothingChanges) {
    hand->lindex = 1.0f;
    manager->inzoi = false;
    for (int frame = 0; frame < 3; ++frame) world.Step(0.02);
    // Compared bit by bit, so even writing back a recomputed but nearly equal rotation would fail.
    EXPECT_TRUE(engine::detail::SameBits(Local(), pose));

    manager->inzoi = true;
    adjust->ahl = nullptr;
    {
        engine::LogCapture log;
        for (int frame = 0; frame < 3; ++frame) world.Step(0.02);
        // Three frames without a hand give one warning, not one per frame.
        EXPECT_EQ(log.Count(engine::LogLevel::Warning), 1u);
    }
    EXPECT_TRUE(engine::detail::SameBits(Local(), pose));

    // No manager object: one warning for the component, nothing moved.
    engine::GameObject* other = engine::GameObject::Create("index2.L");
    auto* orphan = other->AddComponent<HandPoseAdjust>();
    orphan->ahl = hand;
    orphan->rotationAdjustX = 30.0f;
    orphan->i = 1;
    // The first adjuster has already given its warning, so the single one counted below comes from
    // the new component.
    engine::Object::Destroy(manager->gameObject());
    engine::LogCapture log;
    for (int frame = 0; frame < 3; ++frame) world.Step(0.02);
    EXPECT_EQ(log.Count(engine::LogLevel::Warning), 1u);
    EXPECT_TRUE(engine::detail::SameBits(other->transform()->localRotation(), Quaternion::identity()));
}

TEST(HipAdjustTest, LegsTurnAgainstTheHipsPitchKeepingTheirOwnYawAndRoll) {
    engine::World world;
    engine::GameObject* hips = engine::GameObject::Create("hips");
    engine::GameObject* left = engine::GameObject::Create("upper_leg.L", hips->transform());
    engine::GameObject* right = engine::GameObject::Create("upper_leg.R", hips->transform());
    auto* adjust = hips->AddComponent<HipAdjust>();
    adjust->hip = hips->transform();
    adjust->leftleg = left->transform();
    adjust->rightleg = right->transform();
    const struct {
        double hipsPitch;
        float angle;       // as read back, [0, 360)
        double legPitch;   // the rotation the legs get about x
    } cases[] = {
        {10, 10.0f, -10},
        // -10 reads as 350; -350 about x is +10.
        {-10, 350.0f, 10},
        {0, 0.0f, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hipsPitch);
        // All three rotations are set again for each case, because the adjuster has overwritten
        // the legs' pitch in the one before.
        hips->transform()->SetLocalRotation(AxisAngle(c.hipsPitch, 1, 0, 0));
        left->transform()->SetLocalRotation(Euler(5, 20, 30));
        right->transform()->SetLocalRotation(Euler(-8, -15, -40));
        world.Step(0.02);
        EXPECT_NEAR(adjust->angle, c.angle, 1e-3);
        // The pitch is replaced, not added to: the left leg starts at 5 degrees and the right at
        // -8, and both end at legPitch.
        EXPECT_SAME_ROTATION(left->transform()->localRotation(), Euler(c.legPitch, 20, 30), 1e-3);
        EXPECT_SAME_ROTATION(right->transform()->localRotation(), Euler(c.legPitch, -15, -40), 1e-3);
    }

    adjust->rightleg = nullptr;
    engine::LogCapture log;
    // With one leg missing the other is left alone too, so its pitch of 5 has to survive both
    // frames.
    left->transform()->SetLocalRotation(Euler(5, 20, 30));
    world.Step(0.02);
    world.Step(0.02);
    EXPECT_EQ(log.Count(engine::LogLevel::Warning), 1u);
    EXPECT_SAME_ROTATION(left->transform()->localRotation(), Euler(5, 20, 30), 1e-4);
}

// +z turned onto the target with world up: the object's right stays horizontal.
TEST(LookAtYAxisTest, ForwardPointsAtTheTargetWithWorldUp) {
    engine::World world;
    engine::GameObject* aim = engine::GameObject::Create("target");
    engine::GameObject* plain = engine::GameObject::Create("looker");
    engine::GameObject* twin = engine::GameObject::Create("orvatLooker");
    // Both component types are driven through the same base pointer, so each case checks them side
    // by side.
    LookAtYAxis* looks[] = {plain->AddComponent<LookAtYAxis>(), twin->AddComponent<Orvat::LookAtYAxis>()};
    // Away from the origin, so that using the target's position instead of the direction to it
    // would give wrong rotations.
    const Vector3 at = {1, 2, 3};
    const struct {
        const char* what;
        Vector3 offset;
        Quaternion expected;
    } cases[] = {
        {"ahead", {0, 0, 4}, Quaternion::identity()},
        {"to the right", {2, 0, 0}, AxisAngle(90, 0, 1, 0)},
        {"behind", {0, 0, -1}, AxisAngle(180, 0, 1, 0)},
        {"up and ahead at 45 degrees", {0, 3, 3}, AxisAngle(-45, 1, 0, 0)},
        {"left, up at 45 degrees", {-1, 1, 0}, Mul(AxisAngle(-90, 0, 1, 0), AxisAngle(-45, 1, 0, 0))},
    };
    for (LookAtYAxis* look : looks) {
        look->transform()->SetPosition(at);
        look->target = aim->transform();
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        aim->transform()->SetPosition(at + c.offset);
        world.Step(0.02);
        for (LookAtYAxis* look : looks) EXPECT_SAME_ROTATION(look->transform()->rotation(), c.expected, 1e-3);
    }
    // A target on the object itself keeps the facing; no target: one warning, no turn.
    aim->transform()->SetPosition(at);
    world.Step(0.02);
    // The direction has no length here, so the rotation of the last case, left and up, must
    // remain.
    for (LookAtYAxis* look : looks) EXPECT_SAME_ROTATION(look->transform()->rotation(), cases[4].expected, 1e-3);
    engine::LogCapture log;
    for (LookAtYAxis* look : looks) look->target = nullptr;
    world.Step(0.02);
    world.Step(0.02);
    // One warning for each of the two lookers, although two frames have passed.
    EXPECT_EQ(log.Count(engine::LogLevel::Warning), 2u);
}

}  // namespace
