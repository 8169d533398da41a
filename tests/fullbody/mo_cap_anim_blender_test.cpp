// The full-body blender on a rig of four default avatars (bind pose: identity local rotations, so every
// rest world rotation is identity): the source per bone group and mode, the weights, the MediaPipe
// wrist fade, the hemisphere, the hips and the recording.
#include "fullbody/mo_cap_anim_blender.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/diagnostics_files.hpp"
#include "filters/motion_clock.hpp"
#include "filters/orvat_visibility_manager.hpp"
#include "fullbody/orvat_avatar_body.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "halfbody/blend_rig_fixture.hpp"
#include "hands/avatar_hand_left.hpp"
#include "hands/avatar_hand_right.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

namespace fs = std::filesystem;
using blend_test::DegreesBetween;
using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using B = HumanBodyBones;

constexpr float kFrame = 1.0f / 60.0f;

// Marker rotations: what each puppet's bones are turned to, so the output shows where a bone came from.
const Quaternion kAmode = Quaternion::Euler(0.0f, 40.0f, 0.0f);
// The three markers turn about different axes by 40, 25 and 15 degrees. They lie far apart
// compared with the 0.01 degree tolerance, so a bone taken from the wrong puppet cannot pass.
const Quaternion kSource = Quaternion::Euler(25.0f, 0.0f, 0.0f);
const Quaternion kBase = Quaternion::Euler(0.0f, 0.0f, 15.0f);

// Holds the source, base, full-body and output puppets in one world. Tests turn the bones of the
// first three, step one frame and read the fourth.
class BlenderRigTest : public ::testing::Test {
protected:
    // The blender is handed the manager only. It binds the puppets itself in the first frame, so
    // they all have to exist before Bind, and a test that needs one missing must remove it before
    // then.
    void SetUp() override {
        auto prefab = engine::AvatarPrefab::Default();
        ASSERT_NE(prefab, nullptr);
        engine::GameObject* sourceObject = prefab->Instantiate("TolvaneAvatarKRB");
        source = sourceObject->GetComponent<engine::Animator>();
        vm = sourceObject->AddComponent<Tolvane::VisibilityManager>();
        left = sourceObject->AddComponent<Tolvane::AvatarHandLeft>();
        right = sourceObject->AddComponent<Tolvane::AvatarHandRight>();
        body = sourceObject->AddComponent<Tolvane::AvatarBody>();
        // Their values are written by the tests.
        vm->SetEnabled(false);
        left->SetEnabled(false);
        right->SetEnabled(false);
        body->SetEnabled(false);
        base = prefab->Instantiate("TolvaneAvatarAnim")->GetComponent<engine::Animator>();
        amode = prefab->Instantiate("TolvaneAvatarAMode")->GetComponent<engine::Animator>();
        hub = engine::GameObject::Create("Orvat")->AddComponent<TolvaneManager>();
        hub->SetEnabled(false);
        output = prefab->Instantiate("robot")->GetComponent<engine::Animator>();
        blender = output->gameObject()->AddComponent<MoCapAnimBlenderShortestArc>();
        blender->manager = hub;
    }
    // The injected clock is static and would otherwise carry over into the next test.
    void TearDown() override { MotionClock::ClearInjection(); }

    // The first frame: Start binds, then the first blend.
    void Bind() {
        // Start and the first blend use up the first-frame behaviour here, so the frames a test
        // steps afterwards are ordinary ones.
        Frame();
        ASSERT_TRUE(blender->inited);
    }
    void Frame(float dt = kFrame) { FrameAt(now + dt, dt); }
    // Sets the clock to an absolute time while the world advances by dt only. A test can thus jump
    // ahead, for example to let a hand packet grow old, without stepping through the time between.
    void FrameAt(float time, float dt = kFrame) {
        now = time;
        MotionClock::Inject(now, dt);
        world.Step(dt);
    }
    // Log entries of the blender.
    static std::size_t BlenderMessages(const engine::LogCapture& log) {
        // Counts by prefix: rfind with position 0 matches only at the start of the message, so
        // entries of other components that mention the blender are left out.
        std::size_t n = 0;
        for (const engine::LogEntry& e : log.entries())
            if (e.message.rfind("[MoCapAnimBlender]", 0) == 0) ++n;
        return n;
    }
    // The filter hands over the target at once.
    void ExactFilter() {
        // No smoothing time and no speed limit: each written rotation equals its target after one
        // frame, so the checks see source and weight without any lag.
        blender->smoothTime = 0.0f;
        blender->useAngularSpeedBudgets = false;
    }
    void SetAllVisibilities(float v) { vm->FilteredWorldPoseVisibilities.fill(v); }
    static void TurnAll(engine::Animator* rig, Quaternion q) {
        // Bones the avatar lacks are passed over. As each bone of a chain gets the same local
        // turn, world rotations pile up along it, which is why most checks compare local
        // rotations.
        for (HumanBodyBones b : MoCapAnimBlender::bonesToUse)
            if (engine::Transform* t = rig->GetBoneTransform(b)) t->SetLocalRotation(q);
    }
    static engine::Transform* Bone(engine::Animator* rig, HumanBodyBones b) { return rig->GetBoneTransform(b); }
    Quaternion OutLocal(HumanBodyBones b) const { return Bone(output, b)->localRotation(); }

    engine::World world;
    float now = 10.0f;
    engine::Animator *source = nullptr, *base = nullptr, *amode = nullptr, *output = nullptr;
    Tolvane::VisibilityManager* vm = nullptr;
    Tolvane::AvatarHandLeft* left = nullptr;
    Tolvane::AvatarHandRight* right = nullptr;
    Tolvane::AvatarBody* body = nullptr;
    TolvaneManager* hub = nullptr;
    MoCapAnimBlenderShortestArc* blender = nullptr;
};

// ---- source selection ----

enum class From { Amode, Source, Base, KeepWorld, MpWrist };

TEST_F(BlenderRigTest, SourcePerBoneGroupAndMode) {
    Bind();
    ExactFilter();
    SetAllVisibilities(1.0f);
    // Full confidence in both hand solvers, so no finger weight falls below 1 and each bone shows
    // its source unmixed.
    left->lerp = right->lerp = 1.0f;
    TurnAll(amode, kAmode);
    TurnAll(source, kSource);
    TurnAll(base, kBase);

    // E is the enhanced mode, U the upper-body mode, C copyHandSmplxFingerAnim and F
    // fingersFromAmode. Without E everything comes from the source puppet, except that U holds the
    // legs. C takes effect only with E and without U: the first and fourth rows differ in U alone,
    // yet the fingers change from the base to the full-body puppet. With F off and C not in
    // effect, wrists and fingers both follow the source puppet.
    const struct {
        bool E, U, C, F;
        From torso, legs, hands, fingers;
        bool forced;
    } cases[] = {
        {true, false, true, true, From::Amode, From::Amode, From::Amode, From::Base, true},
        {true, false, false, true, From::Amode, From::Amode, From::Amode, From::Amode, false},
        {true, false, false, false, From::Amode, From::Amode, From::MpWrist, From::Source, false},
        {true, true, true, true, From::Amode, From::KeepWorld, From::Amode, From::Amode, false},
        {true, true, true, false, From::Amode, From::KeepWorld, From::MpWrist, From::Source, false},
        {false, false, true, true, From::Source, From::Source, From::Source, From::Source, false},
        {false, true, true, true, From::Source, From::KeepWorld, From::Source, From::Source, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "E " << c.E << " U " << c.U << " C " << c.C << " F " << c.F);
        hub->enhancedmode = c.E ? 1 : 0;
        hub->flat = c.U ? Tolvane::MoCapMode::upperbody : Tolvane::MoCapMode::jump;
        blender->copyHandSmplxFingerAnim = c.C;
        blender->fingersFromAmode = c.F;
        // The blender sets this flag itself, so the true left by the first row is cleared before
        // each frame to show what this row decides.
        blender->handForcedSmplx = false;
        // Frame moves the clock on by kFrame, so this is exactly the time the blend will see and
        // the packet's age is 0.
        left->lastValidTime = right->lastValidTime = now + kFrame;  // a hand packet in this frame: full trust
        Frame();
        EXPECT_EQ(blender->handForcedSmplx, c.forced);

        for (int i = 0; i < MoCapAnimBlender::BoneCount; ++i) {
            const HumanBodyBones bone = MoCapAnimBlender::bonesToUse[static_cast<std::size_t>(i)];
            engine::Transform* out = Bone(output, bone);
            if (out == nullptr) continue;  // the default avatar has no UpperChest
            const auto group = MoCapAnimBlender::GroupOf(i);
            // The two wrists have a source of their own and are picked out by index, ahead of the
            // group they belong to.
            const bool hand = i == MoCapAnimBlender::LeftHandIndex || i == MoCapAnimBlender::RightHandIndex;
            const bool finger = group == MoCapAnimBlender::BoneGroup::LeftFingers ||
                                group == MoCapAnimBlender::BoneGroup::RightFingers;
            const From from = hand ? c.hands
                              : finger ? c.fingers
                              : group == MoCapAnimBlender::BoneGroup::Legs ? c.legs
                                                                            : c.torso;
            switch (from) {
                case From::Amode: EXPECT_LT(DegreesBetween(out->localRotation(), kAmode), 0.01f) << i; break;
                case From::Source: EXPECT_LT(DegreesBetween(out->localRotation(), kSource), 0.01f) << i; break;
                case From::Base: EXPECT_LT(DegreesBetween(out->localRotation(), kBase), 0.01f) << i; break;
                // All rest world rotations are identity.
                case From::KeepWorld:
                    // The hips above have turned, so a leg copied or left in local space would
                    // turn with them; only a corrected leg still has its rest orientation in the
                    // world.
                    EXPECT_LT(DegreesBetween(out->rotation(), Quaternion::identity()), 0.01f) << i;
                    break;
                // The world rotation the source puppet's wrist turned to since its rest.
                case From::MpWrist:
                    // Compared in world space because the two wrists hang on differently turned
                    // arms: equal local rotations would point the hands in different directions.
                    EXPECT_LT(DegreesBetween(out->rotation(), Bone(source, bone)->rotation()), 0.01f) << i;
                    break;
            }
        }
    }
}

// ---- weights ----

TEST_F(BlenderRigTest, WeightsFromVisibilitiesHandConfidenceAndHipTurn) {
    Bind();
    ExactFilter();
    blender->copyHandSmplxFingerAnim = false;  // fingers from the full-body puppet, to see their weight
    TurnAll(amode, kAmode);  // every bone 40 degrees from the base pose (identity) about Y

    // The first three rows fit a ramp from 0.4 to 0.7: 0.55 gives (0.55 - 0.4) / 0.3 = 0.5, 0.7
    // gives 1 and 0.39 gives 0. The later rows bring in the hand confidence and the hips turn,
    // which can raise a weight above what its own visibility allows.
    const struct {
        float visibility, nose, hip;  // every landmark; then the nose and both hips
        // The turn counts in proportion up to 20 degrees: 10 degrees with a visible nose give 10 /
        // 20 = 0.5. With neither nose nor hips visible the turn is ignored, as the last row shows.
        float hipsYaw, hipsRoll;      // the full-body puppet's hips turn from their rest
        // The two left values act differently: the smoother's value lifts the arm weight, the
        // solver's caps the fingers. With 0.8 and 0.6 at visibility 0 the arm gets 0.8 and the
        // fingers the smaller 0.6.
        float vmLerpLeft, lerpLeft, lerpRight;
        float torso, leftArm, leftFingers, rightFingers;  // expected weights
    } cases[] = {
        {0.55f, 0.55f, 0.55f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f},
        {0.7f, 0.7f, 0.7f, 0.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 1.0f},
        {0.39f, 0.39f, 0.39f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
        // A confident hand solver keeps the arm trusted at wrist visibility 0.
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.8f, 0.6f, 0.0f, 0.0f, 0.8f, 0.6f, 0.0f},
        // Fingers never above their solver's confidence.
        {1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.25f, 0.75f, 1.0f, 1.0f, 0.25f, 0.75f},
        {0.55f, 0.55f, 0.55f, 0.0f, 0.0f, 0.0f, 0.9f, 0.9f, 0.5f, 0.5f, 0.5f, 0.5f},
        // A 20 degree hips turn (yaw or roll) trusts every bone once the nose or the hips are seen.
        {0.0f, 0.5f, 0.0f, 20.0f, 0.0f, 0.0f, 0.25f, 0.75f, 1.0f, 1.0f, 0.25f, 0.75f},
        {0.0f, 0.0f, 0.6f, 0.0f, 25.0f, 0.0f, 0.25f, 0.75f, 1.0f, 1.0f, 0.25f, 0.75f},
        {0.0f, 0.5f, 0.0f, 10.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.5f},
        {0.0f, 0.0f, 0.0f, 20.0f, 0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "visibility " << c.visibility << " nose " << c.nose << " hip " << c.hip
                                          << " yaw " << c.hipsYaw << " roll " << c.hipsRoll);
        SetAllVisibilities(c.visibility);
        // Landmark 0 is the nose, 23 and 24 are the hips. They are written after the fill, which
        // would otherwise overwrite them.
        vm->FilteredWorldPoseVisibilities[0] = c.nose;
        vm->FilteredWorldPoseVisibilities[23] = vm->FilteredWorldPoseVisibilities[24] = c.hip;
        vm->LerpLeftHand = c.vmLerpLeft;
        vm->LerpRightHand = 0.0f;
        left->lerp = c.lerpLeft;
        right->lerp = c.lerpRight;
        const Quaternion hipsTurn = Quaternion::Euler(0.0f, c.hipsYaw, c.hipsRoll);
        // Replaces the 40 degrees that TurnAll gave the hips. Left in place, they would count as a
        // large turn and raise the weights in every row where the nose or hips are visible.
        Bone(amode, B::Hips)->SetLocalRotation(hipsTurn);
        Frame();

        // Bone i at weight w is w * 40 degrees from the base pose.
        auto weightOf = [&](HumanBodyBones b) { return DegreesBetween(OutLocal(b), Quaternion::identity()) / 40.0f; };
        EXPECT_NEAR(weightOf(B::Neck), c.torso, 1e-4f);
        EXPECT_NEAR(weightOf(B::LeftUpperLeg), c.torso, 1e-4f);
        EXPECT_NEAR(weightOf(B::LeftLowerArm), c.leftArm, 1e-4f);
        EXPECT_NEAR(weightOf(B::LeftIndexProximal), c.leftFingers, 1e-4f);
        EXPECT_NEAR(weightOf(B::RightRingDistal), c.rightFingers, 1e-4f);
        // The hips have their own turn instead of the 40 degree marker, so they are checked
        // against a blend by the torso weight.
        EXPECT_NEAR(DegreesBetween(OutLocal(B::Hips), Quaternion::Slerp(Quaternion::identity(), hipsTurn, c.torso)), 0.0f,
                    0.01f);
    }
}

TEST_F(BlenderRigTest, MediaPipeWristHoldsThenFadesToTheFullBodyWrist) {
    Bind();
    ExactFilter();
    SetAllVisibilities(1.0f);
    // These two settings together make the left wrist follow the source puppet; with either one
    // on, the wrist would come from the full-body puppet and there would be no fade to see.
    blender->copyHandSmplxFingerAnim = false;
    blender->fingersFromAmode = false;
    Bone(amode, B::LeftHand)->SetLocalRotation(kAmode);
    Bone(source, B::LeftHand)->SetLocalRotation(kSource);  // its parents at rest: world = local
    left->lastValidTime = 20.0f;

    const struct {
        // The age of the packet decides: full trust up to 0.25 s, then a straight fall to 0 at 0.5
        // s. At 20.375 the age is 0.375, halfway down, so both the trust and the mix are 0.5.
        float time, trust, towardsSource;  // towardsSource: the wrist's place from kAmode (0) to kSource (1)
    } cases[] = {{20.25f, 1.0f, 1.0f}, {20.375f, 0.5f, 0.5f}, {20.5f, 0.0f, 0.0f}, {21.0f, 0.0f, 0.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        // The clock jumps between the cases while dt stays one frame. With the exact filter the
        // result depends on the packet's age alone.
        FrameAt(c.time);
        EXPECT_FLOAT_EQ(blender->handMpTrustLeft, c.trust);
        EXPECT_LT(DegreesBetween(OutLocal(B::LeftHand), Quaternion::Slerp(kAmode, kSource, c.towardsSource)), 0.01f);
    }
}

// ---- filter and direct writes ----

TEST_F(BlenderRigTest, FarHemisphereTargetIsNegatedBeforeItIsWritten) {
    Bind();
    // A quaternion and its negative are the same rotation. A tenth of a degree keeps w close to 1,
    // so the sign of w alone tells which of the two was written.
    const Quaternion near = Quaternion::AngleAxis(0.1f, Vector3::up());
    const struct {
        const char* what;
        bool direct, shortestArc;
    } cases[] = {{"written directly", true, true}, {"shortest arc", false, true}, {"component-wise", false, false}};
    // Each case first puts the neck back to identity with a direct write, because the hemisphere
    // is judged against the rotation written last.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The output's neck at identity, then the base pose (weight 0) at the same place as `near` but
        // written with the opposite sign.
        blender->enhancedDirectNoSmooth = true;
        SetAllVisibilities(1.0f);
        Bone(base, B::Neck)->SetLocalRotation(Quaternion::identity());
        Frame();
        // The check below only means something if the last written rotation really has a positive
        // w.
        ASSERT_GT(OutLocal(B::Neck).w, 0.9999f);

        blender->enhancedDirectNoSmooth = c.direct;
        blender->useShortestArcFilter = c.shortestArc;
        // Zero visibility gives weight 0, so the target is the base pose exactly as stored, with
        // its negative sign.
        SetAllVisibilities(0.0f);
        Bone(base, B::Neck)->SetLocalRotation(-near);
        Frame();
        const Quaternion out = OutLocal(B::Neck);
        EXPECT_GT(out.w, 0.9999f) << "kept on the written rotation's hemisphere";
        // The component-wise filter is part of the way there, the others all of it.
        EXPECT_LT(DegreesBetween(out, near), c.shortestArc ? 0.01f : 0.099f);
    }
}

TEST_F(BlenderRigTest, DirectWritesTakeFullBodyBonesExactlyAndFilterTheRest) {
    Bind();
    SetAllVisibilities(1.0f);
    // Chosen because this filter keeps a velocity per bone, which is what shows below whether a
    // bone went through it.
    blender->useShortestArcFilter = false;  // the filter with velocities
    blender->enhancedDirectNoSmooth = true;
    TurnAll(amode, kAmode);
    TurnAll(base, kBase);  // the fingers' source with the defaults
    // One frame only: the filtered fingers are still on their way, while bones written directly
    // have arrived.
    Frame();
    EXPECT_LT(DegreesBetween(OutLocal(B::Spine), kAmode), 1e-3f) << "full-body source: written as is";
    EXPECT_LT(DegreesBetween(OutLocal(B::LeftHand), kAmode), 1e-3f);
    // Entry 3 belongs to the Spine. A direct write goes past the filter and leaves no velocity
    // behind that could push the bone when filtering resumes.
    EXPECT_EQ(blender->angularVelocities[3], engine::Vector4{});
    EXPECT_GT(DegreesBetween(OutLocal(B::LeftIndexProximal), kBase), 1.0f) << "base source: still filtered";
    EXPECT_NE(blender->angularVelocities[13], engine::Vector4{});
}

// ---- hips ----

TEST_F(BlenderRigTest, HipsSnapOnTheFirstEnabledFrameAndSmoothOtherwise) {
    Bind();
    SetAllVisibilities(1.0f);
    engine::Transform* amodeHips = Bone(amode, B::Hips);
    engine::Transform* outHips = Bone(output, B::Hips);
    // The output's hips position taken when the blender was bound; the displacement of the
    // full-body puppet's hips is added to it.
    const Vector3 rest = blender->selfInitPosition;
    const Vector3 origin = amodeHips->localPosition();
    const Vector3 moved(0.1f, -0.05f, 0.2f);

    amodeHips->SetLocalPosition(origin + moved);
    // Bind has already had the first enabled frame, so this one smooths: the hips end up strictly
    // between rest and the full displacement.
    Frame();
    const float smoothed = Vector3::Distance(outHips->localPosition(), rest);
    EXPECT_GT(smoothed, 0.0f);
    EXPECT_LT(smoothed, moved.magnitude()) << "smoothed towards the target";

    // Disabled for half body, then enabled with a snap, as the body-mode switch does.
    blender->SetEnabled(false);
    // The target moves while the blender is off, so a smoothed return would visibly glide over
    // from the old place.
    amodeHips->SetLocalPosition(origin + moved * 2.0f);
    Frame();
    // The request is good for the next blended frame, so it is made before that frame is stepped.
    blender->SnapPositionOnNextFrame();
    blender->SetEnabled(true);
    Frame();
    EXPECT_LT(Vector3::Distance(outHips->localPosition(), rest + moved * 2.0f), 1e-6f);

    // Calibrate re-bases on the current hips: the displacement is gone at once.
    blender->Calibrate();
    // No snap is asked for here, yet the hips must stand at rest after one frame: Calibrate has to
    // drop the smoothed displacement as well as the reference.
    Frame();
    EXPECT_LT(Vector3::Distance(outHips->localPosition(), rest), 1e-6f);

    // positionFilter scales the displacement.
    blender->positionFilter = 0.75f;
    blender->offlineDeterministicFrames = true;  // snapped every frame
    // Calibrate took the hips at twice the offset as its new reference, so three times the offset
    // is a displacement of one. A positionFilter of 0.75 takes away three quarters of it and
    // leaves 0.25 * moved.
    amodeHips->SetLocalPosition(origin + moved * 3.0f);
    Frame();
    EXPECT_LT(Vector3::Distance(outHips->localPosition(), rest + moved * 0.25f), 1e-6f);
}

TEST_F(BlenderRigTest, UpperBodyModeKeepsTheLegsWorldOrientationAndTheHipsAtRest) {
    Bind();
    ExactFilter();
    SetAllVisibilities(1.0f);
    TurnAll(amode, kAmode);
    TurnAll(source, kSource);
    hub->flat = Tolvane::MoCapMode::upperbody;
    engine::Transform* amodeHips = Bone(amode, B::Hips);
    const Vector3 moved(0.2f, -0.1f, 0.3f);
    amodeHips->SetLocalPosition(amodeHips->localPosition() + moved);

    // Only the body solver's mode changes in this loop; the manager stays in upper-body mode. So
    // the legs must hold their orientation in both rounds, while the hips position differs.
    for (Tolvane::MoCapMode bodyMode : {Tolvane::MoCapMode::upperbody, Tolvane::MoCapMode::jump}) {
        SCOPED_TRACE(static_cast<int>(bodyMode));
        body->mocapmode = bodyMode;
        // Makes the position reach its target within the single frame, so that it can be compared
        // exactly.
        blender->SnapPositionOnNextFrame();
        Frame();
        // With hips that had not turned, the legs would pass the next check without any
        // correction.
        ASSERT_GT(DegreesBetween(OutLocal(B::Hips), Quaternion::identity()), 30.0f) << "the hips turned";
        // The legs are the last bones of the list, from index 44 on.
        for (int i = 44; i < MoCapAnimBlender::BoneCount; ++i) {
            engine::Transform* leg = Bone(output, MoCapAnimBlender::bonesToUse[static_cast<std::size_t>(i)]);
            EXPECT_LT(DegreesBetween(leg->rotation(), Quaternion::identity()), 0.01f) << i;
        }
        // The hips stay at rest only when the source puppet's body solver is in upper-body mode too.
        const Vector3 expected =
            blender->selfInitPosition + (bodyMode == Tolvane::MoCapMode::upperbody ? Vector3{} : moved);
        EXPECT_LT(Vector3::Distance(Bone(output, B::Hips)->localPosition(), expected), 1e-6f);
    }
}

// ---- missing pieces ----

TEST_F(BlenderRigTest, WithoutManagerOrBaseBoneTheStepOrTheBoneIsSkippedAndLoggedOnce) {
    // Opened before Bind, since the first missing-manager message can already come from the first
    // blend.
    engine::LogCapture log;
    engine::Object::Destroy(Bone(base, B::LeftToes)->gameObject());
    // Binding does not need the manager: Bind still expects inited to be true, and only the blend
    // step is skipped until a manager is there.
    blender->manager = nullptr;
    Bind();
    ExactFilter();
    SetAllVisibilities(1.0f);
    TurnAll(amode, kAmode);
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_LT(DegreesBetween(OutLocal(B::Spine), Quaternion::identity()), 1e-4f) << "nothing written";
    // Bind and three more frames each ran into the missing manager, but it is reported once.
    EXPECT_EQ(BlenderMessages(log), 1u);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "no companion manager or visibility smoother"));

    // Can be set at any time; the blender takes it up in the next frame without binding again.
    blender->manager = hub;
    for (int i = 0; i < 3; ++i) Frame();
    EXPECT_LT(DegreesBetween(OutLocal(B::Spine), kAmode), 0.01f);
    // The other foot shows that only the bone without a base counterpart is skipped, not the whole
    // pair or the rest of the list.
    EXPECT_LT(DegreesBetween(OutLocal(B::RightToes), kAmode), 0.01f);
    EXPECT_LT(DegreesBetween(OutLocal(B::LeftToes), Quaternion::identity()), 1e-4f) << "skipped";
    // One message more than before, although the bone was missing in three frames.
    EXPECT_EQ(BlenderMessages(log), 2u);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "the base-animation puppet has no LeftToes bone"));
}

TEST_F(BlenderRigTest, MissingPuppetLeavesTheBlenderIdle) {
    engine::Object::Destroy(base->gameObject());
    engine::LogCapture log;
    // Steps the frames directly, because Bind would fail its own check on inited. The second frame
    // shows that a later try neither binds nor logs.
    Frame();
    Frame();
    EXPECT_FALSE(blender->inited);
    EXPECT_EQ(BlenderMessages(log), 0u);
}

// ---- recording ----

struct CommaDecimal : std::numpunct<char> {
    // Under this locale a stream writes 0.5 as 0,5. In a comma-separated file that would split one
    // number into two columns.
    char do_decimal_point() const override { return ','; }
};

std::vector<std::string> Split(const std::string& line, char by) {
    std::vector<std::string> parts;
    std::stringstream s(line);
    // Splits at each separator and keeps empty parts between two of them, but drops an empty part
    // at the very end: "a,b," gives two parts.
    std::string part;
    while (std::getline(s, part, by)) parts.push_back(part);
    return parts;
}

class BlenderRecordingTest : public BlenderRigTest {
protected:
    void SetUp() override {
        BlenderRigTest::SetUp();
        // The tests write below this folder, so the environment has to name it; without it the
        // set-up stops before any path is built.
        const char* home = std::getenv("XDG_DATA_HOME");
        ASSERT_NE(home, nullptr);
        // The test's name is part of the path, so two recording tests cannot find each other's
        // files.
        dataFolder = fs::path(home) / ("blender-recording-" +
                                       std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clears what an interrupted earlier run may have left, since the tests count the files.
        fs::remove_all(dataFolder);
        engine::Application::SetPersistentDataPath(dataFolder.string());
    }
    void TearDown() override {
        // The data path is set for the whole application, so it is put back before the folder it
        // names is removed.
        engine::Application::SetPersistentDataPath("");
        fs::remove_all(dataFolder);
        BlenderRigTest::TearDown();
    }
    std::vector<fs::path> Files() const {
        std::vector<fs::path> files;
        // Before the first write there is no folder to list, and iterating over a missing one
        // would throw; the result is then empty.
        if (fs::exists(dataFolder / "Diagnostics"))
            for (const auto& e : fs::directory_iterator(dataFolder / "Diagnostics")) files.push_back(e.path());
        return files;
    }
    fs::path dataFolder;
};

TEST_F(BlenderRecordingTest, KeepsTheFirstRowsAndWritesThemOnceWithInvariantNumbers) {
    Bind();
    SetAllVisibilities(1.0f);
    // Set before recording is switched on, as the row buffer gets its size when recording begins.
    blender->maxRecordFrames = 3;
    blender->recordOutput = true;
    std::vector<float> times;
    std::vector<Quaternion> spines;
    for (int i = 0; i < 5; ++i) {
        // A different turn in each frame, 0 to 40 degrees, so a row tells which frame it was taken
        // from.
        TurnAll(amode, Quaternion::Euler(0.0f, 10.0f * static_cast<float>(i), 0.0f));
        Frame();
        times.push_back(engine::Time::unscaledTime());
        spines.push_back(OutLocal(B::Spine));
    }
    // Five frames were stepped and the first three kept; later frames do not push out earlier
    // ones.
    EXPECT_EQ(blender->RecordedFrames(), 3);
    EXPECT_FALSE(blender->recordOutput) << "full: recording switched itself off";
    const Vector3 hipsRest = blender->selfInitPosition;
    // A larger capacity asked for later does not grow the buffer the rows are kept in.
    blender->maxRecordFrames = 10;
    blender->recordOutput = true;
    Frame();
    EXPECT_EQ(blender->RecordedFrames(), 3);

    // The global locale is what newly made streams pick up. The locale object takes ownership of
    // the facet and deletes it, so there is no delete here.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
    // Copied into a string at once, because the next setlocale call may overwrite the buffer it
    // returns.
    const std::string previousC = std::setlocale(LC_NUMERIC, nullptr);
    // Takes the first of these that is installed. If neither is, the C locale stays as it was and
    // the C++ one alone supplies the decimal comma.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name) != nullptr) break;
    // Quitting and destroying are both occasions to write; the step afterwards carries out the
    // destruction. The locale must still be foreign while this happens.
    world.Quit();  // the application quits: written once
    engine::Object::Destroy(blender);
    world.Step(0.0);
    // Restored before the file is read back: std::stof follows the C locale and would stop at the
    // decimal point under a comma locale.
    std::setlocale(LC_NUMERIC, previousC.c_str());
    std::locale::global(previous);

    const std::vector<fs::path> files = Files();
    ASSERT_EQ(files.size(), 1u) << "quit and destroy write one file";
    const std::string name = files[0].filename().string();
    EXPECT_EQ(name.rfind("mcab_output_", 0), 0u) << name;
    // Only the length is compared, since the time stamp in the name differs from run to run.
    EXPECT_EQ(name.size(), std::string("mcab_output_yyyyMMdd_HHmmss.csv").size()) << name;

    std::ifstream in(files[0]);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 3u + 3u) << "two comment lines, the header and exactly maxRecordFrames rows";
    EXPECT_EQ(lines[0], "# MoCapAnimBlender 混合后的最终骨骼状态(local rotation,四元数)");
    EXPECT_EQ(lines[1], "# hip 是 Hips 的世界位置");
    const std::vector<std::string> header = Split(lines[2], ',');
    // The time, three hips coordinates and four components for each of 52 bones: 4 + 4 * 52 = 212.
    ASSERT_EQ(header.size(), 212u);
    EXPECT_EQ(lines[2].rfind("time,hipX,hipY,hipZ,Neck_x,Neck_y,Neck_z,Neck_w,Head_x,", 0), 0u);
    // Bone i begins at column 4 + 4 * i, here column 44 for bone 10.
    EXPECT_EQ(header[4 + 4 * 10], "LeftThumbProximal_x");
    EXPECT_EQ(header[211], "RightToes_w");

    for (int r = 0; r < 3; ++r) {
        const std::vector<std::string> row = Split(lines[static_cast<std::size_t>(3 + r)], ',');
        ASSERT_EQ(row.size(), 212u) << r;
        EXPECT_NEAR(std::stof(row[0]), times[static_cast<std::size_t>(r)], 1e-4f) << "the earliest rows";
        // Counts from the point to the end: 5 means four decimals, as in 10.0167. The other
        // columns below have 6, which means five decimals.
        EXPECT_EQ(row[0].size() - row[0].find('.'), 5u) << row[0];
        for (std::size_t c = 1; c < row.size(); ++c) EXPECT_EQ(row[c].size() - row[c].find('.'), 6u) << row[c];
        // The Spine's local rotation x y z w (bone index 3), turning about Y over the frames.
        const Quaternion spine(std::stof(row[4 + 12]), std::stof(row[4 + 13]), std::stof(row[4 + 14]),
                               std::stof(row[4 + 15]));
        EXPECT_LT(DegreesBetween(spine, spines[static_cast<std::size_t>(r)]), 0.01f);
        EXPECT_EQ(row[4 + 4 * 5 + 3], "1.00000") << "UpperChest is missing: identity";
    }
    // The hips world position of the first row: the output stands at the origin, hips at rest.
    const std::vector<std::string> first = Split(lines[3], ',');
    // The tolerance matches the five decimals in the file, so the position can be lost to rounding
    // but not to anything larger.
    EXPECT_NEAR(std::stof(first[1]), hipsRest.x, 1e-5f);
    EXPECT_NEAR(std::stof(first[2]), hipsRest.y, 1e-5f);
    EXPECT_NEAR(std::stof(first[3]), hipsRest.z, 1e-5f);
}

TEST_F(BlenderRecordingTest, AFailedWriteIsLoggedAndTriedAgain) {
    Bind();
    // Only one of the two rows gets filled, so this also covers writing a buffer that is not yet
    // full.
    blender->maxRecordFrames = 2;
    blender->recordOutput = true;
    Frame();
    fs::create_directories(dataFolder);
    // A plain file under the folder's name, so the folder cannot be created and the write must
    // fail. The temporary stream is closed at the end of this statement.
    std::ofstream(dataFolder / "Diagnostics") << "in the way";
    {
        engine::LogCapture log;
        EXPECT_FALSE(blender->DumpRecording());
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[MoCapAnimBlender] the recording could not be written"));
    }
    // A failed write must not count as done, or the recorded rows would never reach the disk.
    EXPECT_FALSE(blender->RecordingWritten());
    fs::remove(dataFolder / "Diagnostics");
    // No frame was stepped in between, so the second try works from the rows kept since the first.
    EXPECT_TRUE(blender->DumpRecording());
    EXPECT_TRUE(blender->RecordingWritten());
    EXPECT_EQ(fs::path(blender->RecordingPath()).parent_path(), dataFolder / "Diagnostics");
    ASSERT_EQ(Files().size(), 1u);
}

}  // namespace
}  // namespace Orvat
