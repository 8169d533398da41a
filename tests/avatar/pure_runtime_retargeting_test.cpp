// Rest-offset retargeting: the hips scale from the two hips heights (and its guard), the rotation filter,
// missing bones and binding.
#include "avatar/pure_runtime_retargeting.hpp"

#include <gtest/gtest.h>

#include "avatar_rig_fixtures.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using humanoidtest::AxisAngle;
using humanoidtest::Mul;
using rigfixture::Bone;

// Default data with the hips `height` m above the avatar root (their parent).
engine::AvatarAssetData WithHipsAt(float height) {
    auto d = rigfixture::DefaultData();
    // The hips' local y is their height over the parent, the number the scale is built from; x and
    // z keep their default values.
    d.nodes[rigfixture::Node(d, "hips")].localPosition.y = height;
    return d;
}

// Holds one world and the current source and own pair. Bind overwrites both pointers without
// destroying what they pointed to, so a test that binds repeatedly has to destroy the old pair
// first.
class PureRuntimeRetargetingTest : public ::testing::Test {
protected:
    // Both fields are set before the step because the component binds during it, while the two
    // rigs still stand at rest. The source may be posed only after this returns, or its pose would
    // be taken for the rest.
    PureRuntimeRetargeting* Bind(engine::AvatarAssetData sourceData, engine::AvatarAssetData ownData, float filter) {
        source = rigs.Make(std::move(sourceData), "source");
        own = rigs.Make(std::move(ownData), "own");
        auto* r = own->AddComponent<PureRuntimeRetargeting>();
        r->srcModel = source;
        r->rotationFilter = filter;
        world.Step(0.02);
        // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void.
        EXPECT_TRUE(r->inited());
        return r;
    }
    // The step is in world space and adds to the current position, so repeated calls accumulate.
    void MoveSourceHips(Vector3 step) {
        engine::Transform* h = Bone(source, HumanBodyBones::Hips);
        h->SetPosition(h->position() + step);
    }

    // Declared before the rigs, so it is constructed first and destroyed after them.
    engine::World world;
    rigfixture::Rigs rigs;
    engine::GameObject* source = nullptr;
    engine::GameObject* own = nullptr;
};

TEST_F(PureRuntimeRetargetingTest, HipsFollowScaledByTheRatioOfHipsHeights) {
    PureRuntimeRetargeting* r = Bind(WithHipsAt(1.0f), WithHipsAt(0.5f), 1.0f);
    // Own height over source height: 0.5 / 1.0 = 0.5.
    EXPECT_FLOAT_EQ(r->scale(), 0.5f);
    const Vector3 rest = Bone(own, HumanBodyBones::Hips)->position();
    MoveSourceHips({0.2f, 0.0f, 0.0f});
    world.Step(0.02);
    // The source step of 0.2 times the scale 0.5 gives 0.1 from the own rest position.
    EXPECT_VEC_NEAR(Bone(own, HumanBodyBones::Hips)->position(), rest + Vector3(0.1f, 0.0f, 0.0f), 1e-6);
}

// Source hips level with their parent: the ratio has no denominator, so the hips follow 1:1.
TEST_F(PureRuntimeRetargetingTest, SourceHipsLevelWithTheirParentFollowUnscaledAndStayFinite) {
    // Has to exist before Bind, since the warning is logged while binding.
    engine::LogCapture log;
    PureRuntimeRetargeting* r = Bind(WithHipsAt(0.0f), WithHipsAt(0.5f), 1.0f);
    EXPECT_EQ(log.Count(engine::LogLevel::Warning), 1u);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "PureRuntimeRetargeting"));
    EXPECT_EQ(r->scale(), 1.0f);
    const Vector3 rest = Bone(own, HumanBodyBones::Hips)->position();
    MoveSourceHips({0.0f, 0.3f, 0.1f});
    world.Step(0.02);
    // The source does not move between the two steps, so the second must leave the hips where they
    // are. Adding the displacement every frame would end at (0, 0.6, 0.2).
    world.Step(0.02);
    const Vector3 hips = Bone(own, HumanBodyBones::Hips)->position();
    EXPECT_TRUE(hips.isFinite());
    EXPECT_VEC_NEAR(hips, rest + Vector3(0.0f, 0.3f, 0.1f), 1e-6);
    // Still one after two more frames: the warning belongs to binding, not to each frame.
    EXPECT_EQ(log.Count(engine::LogLevel::Warning), 1u);
}

// One frame after a source bone turns by R (both objects unrotated): filter 1 reaches R, 0.5 half of it
// (R at half the angle about the same axis), 0 stays at rest.
TEST_F(PureRuntimeRetargetingTest, RotationFilterSetsHowFarEachFrameGoes) {
    // Other proportions and turned rests on the own rig make sure the turn is applied on top of
    // its own rest, not copied from the source as an absolute rotation.
    auto ownData = rigfixture::DefaultData();
    rigfixture::Lengthen(ownData, {"forearm.L", "hand.L"}, 1.25f);
    rigfixture::TurnRest(ownData, "upper_arm.L", AxisAngle(70, 0.6, 0, 0.8));
    rigfixture::TurnRest(ownData, "head", AxisAngle(-30, 0, 1, 0));
    const struct {
        // The part of the source's turn expected after one frame: at 0.5 the arm's 60 degrees
        // become 30 and the head's 40 become 20.
        float filter;
        double share;
    } cases[] = {{1.0f, 1.0}, {0.5f, 0.5}, {0.0f, 0.0}};
    const struct {
        HumanBodyBones bone;
        double degrees, ax, ay, az;
    } turns[] = {{HumanBodyBones::LeftUpperArm, 60, 0, 0, 1}, {HumanBodyBones::Head, 40, 0.6, 0.8, 0}};
    for (const auto& c : cases) {
        for (const auto& t : turns) {
            SCOPED_TRACE(testing::Message() << "filter " << c.filter << ", " << engine::HumanBodyBonesName(t.bone));
            // ownData is copied, not moved, because all six combinations of filter and turn need
            // it.
            Bind(rigfixture::DefaultData(), ownData, c.filter);
            const Quaternion rest = Bone(own, t.bone)->rotation();
            engine::Transform* s = Bone(source, t.bone);
            // Multiplying from the left turns the bone about world axes, whatever its rest
            // rotation.
            s->SetRotation(Mul(AxisAngle(t.degrees, t.ax, t.ay, t.az), s->rotation()));
            // One step only, as the expected share is what a single frame covers.
            world.Step(0.02);
            EXPECT_SAME_ROTATION(Bone(own, t.bone)->rotation(),
                                 Mul(AxisAngle(t.degrees * c.share, t.ax, t.ay, t.az), rest), 1e-3);
            // Removes this pair so that the next combination starts with fresh rigs at rest.
            engine::Object::Destroy(source);
            engine::Object::Destroy(own);
        }
    }
}

// Filter 0 holds each bone at the root-relative rest captured at binding, also on a turned own object.
TEST_F(PureRuntimeRetargetingTest, FilterZeroHoldsTheRootRelativeRest) {
    auto ownData = rigfixture::DefaultData();
    rigfixture::TurnRest(ownData, "forearm.R", AxisAngle(50, 1, 0, 0));
    source = rigs.Make(rigfixture::DefaultData(), "source");
    own = rigs.Make(std::move(ownData), "own");
    // Bind is not used here because the own object must be turned before the component binds.
    own->transform()->SetRotation(AxisAngle(90, 0, 1, 0));
    auto* r = own->AddComponent<PureRuntimeRetargeting>();
    r->srcModel = source;
    r->rotationFilter = 0.0f;
    world.Step(0.02);
    Bone(source, HumanBodyBones::RightLowerArm)->SetRotation(AxisAngle(80, 0, 1, 0));
    world.Step(0.02);
    // The expected world rotation is the 50 degree rest alone: the object's 90 degree turn is not
    // part of it, nor is the source's 80 degree turn.
    EXPECT_SAME_ROTATION(Bone(own, HumanBodyBones::RightLowerArm)->rotation(), AxisAngle(50, 1, 0, 0), 1e-3);
    EXPECT_SAME_ROTATION(Bone(own, HumanBodyBones::Head)->rotation(), Quaternion::identity(), 1e-3);
}

TEST_F(PureRuntimeRetargetingTest, BonesEitherAvatarLacksAreSkipped) {
    auto sourceData = rigfixture::DefaultData();
    rigfixture::Unmap(sourceData, {HumanBodyBones::LeftToes, HumanBodyBones::RightToes});
    Bind(std::move(sourceData), rigfixture::DefaultData(), 1.0f);
    engine::Transform* toes = Bone(own, HumanBodyBones::LeftToes);
    // A pose away from rest, so that writing the rest to the toes would show up as well as writing
    // a source rotation.
    const Quaternion toesPose = AxisAngle(25, 1, 0, 0);
    toes->SetLocalRotation(toesPose);
    const Quaternion r = AxisAngle(-30, 1, 0, 0);
    Bone(source, HumanBodyBones::LeftFoot)->SetRotation(r);
    world.Step(0.02);
    // Both feet rest unrotated, so the own foot's rotation is r itself.
    EXPECT_SAME_ROTATION(Bone(own, HumanBodyBones::LeftFoot)->rotation(), r, 1e-3);
    EXPECT_TRUE(engine::detail::SameBits(toes->localRotation(), toesPose));
}

TEST_F(PureRuntimeRetargetingTest, BindingNeedsTwoHumanoids) {
    own = rigs.Make(rigfixture::DefaultData(), "own");
    auto* r = own->AddComponent<PureRuntimeRetargeting>();
    // srcModel is still unset, so the binding attempt in this step fails and logs the error.
    EXPECT_TRUE(rigfixture::StepLogsError(world, "PureRuntimeRetargeting requires valid source and target Humanoid Animators."));
    EXPECT_FALSE(r->inited());

    source = rigs.Make(rigfixture::DefaultData(), "source");
    ASSERT_TRUE(r->RebindSource(source->GetComponent<engine::Animator>()));
    // Rebinding takes an Animator and updates srcModel to the object that carries it.
    EXPECT_EQ(r->srcModel.get(), source);
    EXPECT_EQ(r->SourceAnimator(), source->GetComponent<engine::Animator>());

    // A failed rebind unbinds: the copy stops.
    engine::GameObject* plain = engine::GameObject::Create("plain");
    // Unlike HumanoidMotionCopy, which keeps its last good source when a rebind fails, this
    // component lets go of it.
    EXPECT_FALSE(r->RebindSource(plain->AddComponent<engine::Animator>()));
    EXPECT_FALSE(r->inited());
    Bone(source, HumanBodyBones::Head)->SetRotation(AxisAngle(30, 0, 1, 0));
    world.Step(0.02);
    EXPECT_TRUE(engine::detail::SameBits(Bone(own, HumanBodyBones::Head)->rotation(), Quaternion::identity()));

    // Rebinding to the source as it stands takes its current pose as the rest.
    ASSERT_TRUE(r->RebindSource(source->GetComponent<engine::Animator>()));
    // With filter 1 a single step reaches the full target, so the checks below need no further
    // frames.
    r->rotationFilter = 1.0f;
    world.Step(0.02);
    EXPECT_SAME_ROTATION(Bone(own, HumanBodyBones::Head)->rotation(), Quaternion::identity(), 1e-3);

    // Paused: nothing moves; resumed: the copy goes on from the same binding.
    r->go = false;
    // The rest was taken with the source head at 30 degrees, so identity is now a turn of -30 from
    // it.
    Bone(source, HumanBodyBones::Head)->SetRotation(Quaternion::identity());
    world.Step(0.02);
    EXPECT_SAME_ROTATION(Bone(own, HumanBodyBones::Head)->rotation(), Quaternion::identity(), 1e-3);
    r->go = true;
    world.Step(0.02);
    // Exactly -30 degrees shows that the pause kept the old rest; binding again on resume would
    // have given identity.
    EXPECT_SAME_ROTATION(Bone(own, HumanBodyBones::Head)->rotation(), AxisAngle(-30, 0, 1, 0), 1e-3);
}

}  // namespace
