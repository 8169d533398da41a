// The three earlier blenders on a fourth rig next to the legacy ("robotKRB") and idle ("robotAnim") rigs:
// binding by scene names, the per-position weights, what each generation converges to, generation 2's
// input rhythm, interpolation, prediction and range limit (ratio 0 included), generation 3's dead zone,
// and finiteness at a zero frame time.
#include "halfbody/mo_cap_anim_blender.hpp"
#include "halfbody/mo_cap_anim_blender2.hpp"
#include "halfbody/mo_cap_anim_blender3.hpp"
#include "halfbody/mo_cap_anim_blender4.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "blend_rig_fixture.hpp"

namespace blend_test {
namespace {

using B = HumanBodyBones;

const Vector3 kX(1.0f, 0.0f, 0.0f);

bool Finite(Quaternion q) {
    return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

// An earlier blender of type T on the rig "earlier", started in the first frame.
template <class T>
class EarlierRigTest : public BlendRigTest {
protected:
    void SetUp() override {
        BlendRigTest::SetUp();
        engine::GameObject* own = prefab->Instantiate("earlier");
        earlierRig = own->GetComponent<engine::Animator>();
        earlier = own->AddComponent<T>();
    }
    void StartEarlier() {
        world.Step(0.0);
        ASSERT_TRUE(earlier->IsBound());
    }
    // Every visibility 1 and both hands trusted: every position follows the legacy rig fully.
    void TrustEverything() {
        vm->FilteredWorldPoseVisibilities.fill(1.0f);
        left->lerp = 1.0f;
        right->lerp = 1.0f;
    }
    void Frames(int n, double dt = 1.0 / 60.0) {
        for (int i = 0; i < n; ++i) world.Step(dt);
    }
    Quaternion Out(B bone) const { return Bone(earlierRig, bone)->localRotation(); }

    engine::Animator* earlierRig = nullptr;
    T* earlier = nullptr;
};

// What every generation shares.
using Generations = ::testing::Types<MoCapAnimBlender, MoCapAnimBlender2, MoCapAnimBlender3>;
template <class T>
class EveryGeneration : public EarlierRigTest<T> {};
TYPED_TEST_SUITE(EveryGeneration, Generations);

TYPED_TEST(EveryGeneration, SettlesOnTheSlerpOfIdleAndLegacyRigsIncludingHipsAndLegs) {
    this->StartEarlier();
    // Nose 0.55 -> weight 0.5 for body, hips and legs; wrists at 0.4 -> arms on the idle rig.
    this->SetVisibility(0, 0.55f);
    this->SetVisibility(15, 0.4f);
    this->SetVisibility(16, 0.4f);
    const B bones[] = {B::Spine, B::Hips, B::LeftUpperLeg, B::RightToes, B::LeftUpperArm};
    for (B b : bones) {
        this->Bone(this->legacy, b)->SetLocalRotation(Quaternion::AngleAxis(40.0f, kX));
        this->Bone(this->idle, b)->SetLocalRotation(Quaternion::AngleAxis(-20.0f, kX));
    }
    this->Frames(240);
    // Halfway from -20 to 40 degrees is 10; the arm stays at the idle -20.
    const float expected[] = {10.0f, 10.0f, 10.0f, 10.0f, -20.0f};
    for (std::size_t i = 0; i < std::size(bones); ++i) {
        SCOPED_TRACE(static_cast<int>(bones[i]));
        EXPECT_LT(DegreesBetween(this->Out(bones[i]), Quaternion::AngleAxis(expected[i], kX)), 0.05f);
    }
}

TYPED_TEST(EveryGeneration, WithoutTheVisibilitySmootherNothingIsWritten) {
    engine::Object::Destroy(this->vm);
    this->world.Step(0.0);  // destroyed at the end of the frame
    this->StartEarlier();
    this->Bone(this->legacy, B::Spine)->SetLocalRotation(Quaternion::AngleAxis(40.0f, kX));
    this->Bone(this->idle, B::Spine)->SetLocalRotation(Quaternion::AngleAxis(40.0f, kX));
    this->Frames(30);
    EXPECT_EQ(DegreesBetween(this->Out(B::Spine), Quaternion::identity()), 0.0f);
}

TYPED_TEST(EveryGeneration, StaysUnboundWithoutAnObjectNamedExactlyHips) {
    engine::Transform* hips = this->Bone(this->legacy, B::Hips);
    ASSERT_EQ(hips->gameObject()->name(), "hips") << "the default avatar names its hips node 'hips'";
    hips->gameObject()->SetName("Hips");  // case matters here, unlike the output blender's lookup
    this->world.Step(0.0);
    EXPECT_FALSE(this->earlier->IsBound());
}

TYPED_TEST(EveryGeneration, AZeroFrameTimeKeepsEveryRotationFinite) {
    this->StartEarlier();
    this->TrustEverything();
    for (B b : {B::Spine, B::LeftHand, B::LeftIndexProximal, B::LeftFoot})
        this->Bone(this->legacy, b)->SetLocalRotation(Quaternion::AngleAxis(70.0f, Vector3(0.2f, 1.0f, 0.4f)));
    this->Frames(3);
    this->Frames(2, 0.0);  // converged components overshoot at dt = 0 unless the velocity is zeroed
    this->Bone(this->legacy, B::Spine)->SetLocalRotation(Quaternion::identity());
    this->Frames(3);
    for (std::size_t i = 0; i < MoCapAnimBlenderBase::kBoneCount; ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(Finite(this->earlier->currentJointsRotation[i]));
    }
}

// Both smoothing steps (the output blender's, used by generation 3, and the renormalising one of
// generations 1 and 2) in mid-motion: a zero or negative frame time holds the rotation and stops it.
TEST(EarlierSmoothDamp, NoFrameTimeHoldsAndZeroesTheVelocity) {
    using Step = Quaternion (*)(Quaternion, Quaternion, engine::Vector4&, float, float, float);
    const Step steps[] = {&MoCapAnimBlender4::SmoothDampQuaternion, &SmoothDampRenormalized};
    for (Step step : steps) {
        for (float noTime : {0.0f, -0.01f}) {
            engine::Vector4 v{};
            Quaternion q = Quaternion::identity();
            const Quaternion goal = Quaternion::AngleAxis(80.0f, kX);
            for (int i = 0; i < 3; ++i) q = step(q, goal, v, 0.05f, 20.0f, 1.0f / 60.0f);
            ASSERT_NE(v.x, 0.0f) << "moving before the zero-time step";
            const Quaternion held = step(q, goal, v, 0.05f, 20.0f, noTime);
            EXPECT_LT(DegreesBetween(held, q), 1e-3f);
            EXPECT_EQ(v.x, 0.0f);
            EXPECT_EQ(v.y, 0.0f);
            EXPECT_EQ(v.z, 0.0f);
            EXPECT_EQ(v.w, 0.0f);
        }
    }
}

// Weights per position, from visibilities, hand confidences and the legacy hips' world rotation.
using WeightTest = EarlierRigTest<MoCapAnimBlender>;

TEST_F(WeightTest, PositionsTakeTheirClassWeight) {
    StartEarlier();
    SetVisibility(0, 0.55f);   // nose 0.5
    SetVisibility(15, 0.4f);   // left wrist 0, but the smoother trusts the left hand at 0.8
    vm->LerpLeftHand = 0.8f;
    SetVisibility(16, 0.7f);   // right 1
    left->lerp = 0.3f;
    right->lerp = 0.6f;
    struct Case {
        float hipsYaw, hipsPitch, hipsRoll;  // legacy hips world Euler angles, degrees
        float body, leftArm, leftFinger, rightArm, rightFinger;
    } cases[] = {
        {0.0f, 0.0f, 0.0f, 0.5f, 0.8f, 0.3f, 1.0f, 0.6f},
        {4.0f, 0.0f, 0.0f, 0.5f, 0.8f, 0.3f, 1.0f, 0.6f},     // hips weight 0.2 stays below the others
        {15.0f, 0.0f, 0.0f, 0.75f, 0.8f, 0.3f, 1.0f, 0.6f},   // 0.75
        {0.0f, 0.0f, 350.0f, 0.5f, 0.8f, 0.3f, 1.0f, 0.6f},   // roll -10: 0.5
        {0.0f, 0.0f, 30.0f, 1.0f, 1.0f, 0.3f, 1.0f, 0.6f},    // fingers stay capped by the confidences
        {200.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.3f, 1.0f, 0.6f},   // yaw deviation 160
        {0.0f, 40.0f, 0.0f, 0.5f, 0.8f, 0.3f, 1.0f, 0.6f},    // pitch is not used
    };
    for (const Case& c : cases) {
        Bone(legacy, B::Hips)->SetRotation(Quaternion::Euler(c.hipsPitch, c.hipsYaw, c.hipsRoll));
        world.Step(1.0 / 60.0);
        SCOPED_TRACE(testing::Message() << c.hipsYaw << "/" << c.hipsPitch << "/" << c.hipsRoll);
        struct Expect {
            int position;
            float weight;
        } expects[] = {{0, c.body},        {2, c.body},        {5, c.body},         {44, c.body},
                       {51, c.body},       {6, c.leftArm},     {9, c.leftArm},      {10, c.leftFinger},
                       {24, c.leftFinger}, {25, c.rightArm},   {28, c.rightArm},    {29, c.rightFinger},
                       {43, c.rightFinger}};
        for (const Expect& e : expects) EXPECT_NEAR(earlier->WeightAt(e.position), e.weight, 1e-4f) << e.position;
    }
}

TEST_F(WeightTest, HipsWeightNeedsTheHipOrNoseWeight) {
    StartEarlier();
    vm->FilteredWorldPoseVisibilities.fill(0.0f);
    Bone(legacy, B::Hips)->SetRotation(Quaternion::Euler(0.0f, 30.0f, 0.0f));
    world.Step(1.0 / 60.0);
    EXPECT_EQ(earlier->hipRotationWeight, 0.0f);
    SetVisibility(23, 0.7f);
    SetVisibility(24, 0.5f);  // hip visibility 0.6 -> weight 2/3 > 0
    world.Step(1.0 / 60.0);
    EXPECT_EQ(earlier->hipRotationWeight, 1.0f);
}

// Generation 2. Smoothing made immediate, so the written rotation is the step's target.
class Generation2Test : public EarlierRigTest<MoCapAnimBlender2> {
protected:
    void Immediate() {
        earlier->useAdaptiveSmoothing = false;
        earlier->baseSmoothTime = 0.0001f;
        earlier->baseMaxAngularSpeed = 1.0e6f;
    }
    // Signed angle about x of the written left upper arm (the legacy bone only ever turns about x).
    float ArmDegrees() const {
        const Quaternion q = Out(B::LeftUpperArm);
        return 2.0f * std::atan2(q.x, q.w) * 57.29578f;
    }
    // Starts the blender (its first late pass runs in the start frame) and restarts the pass count.
    void StartAtPassZero() {
        StartEarlier();
        TrustEverything();
        earlier->Calibrate();
        ASSERT_EQ(earlier->frameCounter, 0);
    }
    void SetArm(float degrees) { Bone(legacy, B::LeftUpperArm)->SetLocalRotation(Quaternion::AngleAxis(degrees, kX)); }
};

TEST_F(Generation2Test, InputPeriodRoundsTheRateRatioHalfToEvenAndNeverBelowOne) {
    struct Case {
        float input, output;
        int period;
    } cases[] = {{30, 60, 2}, {30, 30, 1}, {30, 75, 2}, {30, 105, 4}, {30, 120, 4},
                 {60, 30, 1}, {60, 20, 1}, {0, 60, 1},  {30, 0, 1},   {30, NAN, 1}};
    for (const Case& c : cases) {
        earlier->inputFrameRate = c.input;
        earlier->outputFrameRate = c.output;
        EXPECT_EQ(earlier->InputPeriod(), c.period) << c.input << " -> " << c.output;
    }
}

TEST_F(Generation2Test, AdaptiveSmoothingScalesByTheRateRatio) {
    StartEarlier();
    EXPECT_FLOAT_EQ(earlier->adaptiveSmoothTime, 0.025f);
    EXPECT_FLOAT_EQ(earlier->adaptiveMaxAngularSpeed, 20.0f);
}

TEST_F(Generation2Test, InterpolatesAndPredictsWithinAnInputPeriod) {
    earlier->inputFrameRate = 15.0f;  // a new input on every fourth pass
    earlier->enableRangeLimiting = false;
    Immediate();
    StartAtPassZero();
    // The legacy arm turns 10 degrees per input period: 10 n during passes 4n .. 4n+3.
    float written[12] = {};
    for (int pass = 1; pass <= 11; ++pass) {
        SetArm(10.0f * static_cast<float>(pass / 4));
        world.Step(1.0 / 60.0);
        written[pass] = ArmDegrees();
        EXPECT_EQ(earlier->isNewInputFrame, pass % 4 == 0) << pass;
    }
    // Pass 4n: the previous input; 4n+1: halfway to the new one; 4n+2: the new one; 4n+3: a quarter
    // period's prediction beyond it at the last input's speed (10 degrees per period).
    const float expected[] = {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 5.0f, 10.0f, 12.5f, 10.0f, 15.0f, 20.0f, 22.5f};
    for (int pass = 4; pass <= 11; ++pass) EXPECT_NEAR(written[pass], expected[pass], 0.02f) << pass;
}

TEST_F(Generation2Test, DefaultRatesShowTheCurrentInputBetweenInputs) {
    Immediate();
    earlier->enableRangeLimiting = false;
    StartAtPassZero();
    const float script[] = {0.0f, 8.0f, 8.0f, 16.0f, 16.0f, 30.0f};  // legacy arm per pass 1..6
    // Passes 2, 4, 6 take the input and show the one before; 3 and 5 show the input just taken.
    const float expected[] = {0.0f, 0.0f, 8.0f, 8.0f, 16.0f, 16.0f};
    for (int pass = 1; pass <= 6; ++pass) {
        SetArm(script[pass - 1]);
        world.Step(1.0 / 60.0);
        EXPECT_NEAR(ArmDegrees(), expected[pass - 1], 0.02f) << pass;
    }
}

TEST_F(Generation2Test, RangeLimitCapsTheChangePerFrameByBoneType) {
    earlier->outputFrameRate = 30.0f;  // every pass is an input frame
    earlier->enableInterpolation = false;
    earlier->enablePrediction = false;
    Immediate();
    StartEarlier();
    TrustEverything();
    struct Case {
        B bone;
        float limited;
    } cases[] = {{B::Spine, 45.0f},         {B::Hips, 45.0f},          {B::Head, 45.0f},
                 {B::LeftUpperArm, 90.0f},  {B::RightHand, 90.0f},     {B::LeftLowerLeg, 90.0f},
                 {B::RightToes, 90.0f},     {B::LeftIndexProximal, 60.0f}, {B::RightLittleDistal, 60.0f}};
    for (const Case& c : cases) Bone(legacy, c.bone)->SetLocalRotation(Quaternion::AngleAxis(100.0f, kX));
    world.Step(1.0 / 30.0);
    for (const Case& c : cases)
        EXPECT_NEAR(DegreesBetween(Out(c.bone), Quaternion::identity()), c.limited, 0.05f) << static_cast<int>(c.bone);
    earlier->enableRangeLimiting = false;
    world.Step(1.0 / 30.0);
    for (const Case& c : cases)
        EXPECT_NEAR(DegreesBetween(Out(c.bone), Quaternion::identity()), 100.0f, 0.05f) << static_cast<int>(c.bone);
}

TEST_F(Generation2Test, AnOutputRateAtHalfTheInputRateTakesEveryPass) {
    earlier->inputFrameRate = 60.0f;
    earlier->outputFrameRate = 30.0f;  // ratio 0.5 rounds to 0
    StartEarlier();
    TrustEverything();
    SetArm(30.0f);
    for (int pass = 0; pass < 120; ++pass) {
        world.Step(1.0 / 30.0);
        ASSERT_TRUE(earlier->isNewInputFrame);
        ASSERT_TRUE(Finite(Out(B::LeftUpperArm)));
    }
    EXPECT_NEAR(ArmDegrees(), 30.0f, 0.05f);
}

// Generation 3's dead zone on the legacy input (threshold 0.5, soft edge 1 degree).
using Generation3Test = EarlierRigTest<MoCapAnimBlender3>;

TEST_F(Generation3Test, DeadZoneHoldsPassesAndFadesInAtTheEdge) {
    struct Case {
        bool zone;
        float change, accepted;  // degrees from the last accepted input (identity at binding)
    } cases[] = {
        {true, 0.4f, 0.0f},
        {true, 0.5f, 0.0f},               // at the threshold: weight 0
        {true, 1.0f, 0.25f},              // weight (0.5 / 1)^2
        {true, 1.25f, 1.25f * 0.5625f},  // weight 0.75^2
        {true, 1.5f, 1.5f},               // past the edge
        {true, 3.0f, 3.0f},
        {false, 0.4f, 0.4f},
    };
    StartEarlier();
    const std::size_t spine = 3;
    ASSERT_EQ(MoCapAnimBlenderBase::bonesToUse[spine], B::Spine);
    for (const Case& c : cases) {
        earlier->enableDeadZone = c.zone;
        earlier->lastAcceptedInputs[spine] = Quaternion::identity();
        Bone(legacy, B::Spine)->SetLocalRotation(Quaternion::AngleAxis(c.change, kX));
        world.Step(1.0 / 60.0);
        const Quaternion a = earlier->lastAcceptedInputs[spine];
        EXPECT_NEAR(2.0f * std::atan2(a.x, a.w) * 57.29578f, c.accepted, 5e-3f) << c.change;
    }
}

TEST_F(Generation3Test, CalibrateSeedsTheInputFromTheLegacyRigAndTheOutputFromTheOwnRig) {
    StartEarlier();
    Bone(legacy, B::Spine)->SetLocalRotation(Quaternion::AngleAxis(30.0f, kX));
    Bone(earlierRig, B::Spine)->SetLocalRotation(Quaternion::AngleAxis(12.0f, kX));
    earlier->Calibrate();
    const std::size_t spine = 3;
    EXPECT_LT(DegreesBetween(earlier->smoothedInputRotations[spine], Quaternion::AngleAxis(30.0f, kX)), 1e-3f);
    EXPECT_LT(DegreesBetween(earlier->lastAcceptedInputs[spine], Quaternion::AngleAxis(30.0f, kX)), 1e-3f);
    EXPECT_LT(DegreesBetween(earlier->currentJointsRotation[spine], Quaternion::AngleAxis(12.0f, kX)), 1e-3f);
}

}  // namespace
}  // namespace blend_test
