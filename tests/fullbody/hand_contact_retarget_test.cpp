// The full-body puppet's hand-contact component: what its late pass does (reset only, arms untouched),
// and its correction routines called directly: the proxy's scale, wanted hand distance and minimum arm
// length, the weights of an arm solve and the two-bone reach at full weight.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

#include "fullbody/hand_contact_retarget.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "late_pass_fixture.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Transform;
using engine::Vector3;

constexpr double kFrame = 1.0 / 30.0;

bool SameBits(Quaternion a, Quaternion b) { return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w; }

void ExpectNear(Vector3 got, Vector3 want, float tol, const char* what) {
    EXPECT_NEAR(got.x, want.x, tol) << what;
    EXPECT_NEAR(got.y, want.y, tol) << what;
    EXPECT_NEAR(got.z, want.z, tol) << what;
}

const HumanBodyBones kArmBones[] = {HumanBodyBones::LeftUpperArm,  HumanBodyBones::LeftLowerArm,
                                    HumanBodyBones::LeftHand,      HumanBodyBones::RightUpperArm,
                                    HumanBodyBones::RightLowerArm, HumanBodyBones::RightHand};

// The rig's own upper body as a capture (so the proxy scale is 1), with the spine straight above the
// pelvis.
CapturedUpperBody CaptureOf(const latepass::Puppet& p) {
    CapturedUpperBody c;
    c.pelv = p.Bone(HumanBodyBones::Hips)->position();
    c.spine = c.pelv + Vector3(0.0f, 0.2f, 0.0f);
    c.neck = p.Bone(HumanBodyBones::Neck)->position();
    c.head = p.Bone(HumanBodyBones::Head)->position();
    c.lsho = p.Bone(HumanBodyBones::LeftUpperArm)->position();
    c.lelb = p.Bone(HumanBodyBones::LeftLowerArm)->position();
    c.lwri = p.Bone(HumanBodyBones::LeftHand)->position();
    c.rsho = p.Bone(HumanBodyBones::RightUpperArm)->position();
    c.relb = p.Bone(HumanBodyBones::RightLowerArm)->position();
    c.rwri = p.Bone(HumanBodyBones::RightHand)->position();
    return c;
}

// A capture with straight sideways arms whose four segments are each `segment` long; the wrists
// `wristGap` apart in front of the chest when wristGap >= 0.
CapturedUpperBody StraightArms(float segment, float wristGap = -1.0f) {
    CapturedUpperBody c;
    c.pelv = {0.0f, 0.9f, 0.0f};
    c.spine = {0.0f, 1.05f, 0.0f};
    c.neck = {0.0f, 1.4f, 0.0f};
    c.head = {0.0f, 1.55f, 0.0f};
    c.lsho = {-0.18f, 1.38f, 0.0f};
    c.rsho = {0.18f, 1.38f, 0.0f};
    c.lelb = c.lsho + Vector3(-segment, 0.0f, 0.0f);
    c.relb = c.rsho + Vector3(segment, 0.0f, 0.0f);
    c.lwri = c.lelb + Vector3(-segment, 0.0f, 0.0f);
    c.rwri = c.relb + Vector3(segment, 0.0f, 0.0f);
    if (wristGap >= 0.0f) {
        // Elbows forward and the wrists brought together in front: the same segment lengths are not
        // needed for the hand distance, only the wrist gap.
        c.lelb = {-0.2f, 1.12f, 0.1f};
        c.relb = {0.2f, 1.12f, 0.1f};
        c.lwri = {-wristGap * 0.5f, 1.2f, 0.3f};
        c.rwri = {wristGap * 0.5f, 1.2f, 0.3f};
    }
    return c;
}

float RigArmLength(const latepass::Puppet& p) {
    auto d = [&](HumanBodyBones a, HumanBodyBones b) { return Vector3::Distance(p.Bone(a)->position(), p.Bone(b)->position()); };
    return (d(HumanBodyBones::LeftUpperArm, HumanBodyBones::LeftLowerArm) +
            d(HumanBodyBones::LeftLowerArm, HumanBodyBones::LeftHand) +
            d(HumanBodyBones::RightUpperArm, HumanBodyBones::RightLowerArm) +
            d(HumanBodyBones::RightLowerArm, HumanBodyBones::RightHand)) *
           0.5f;
}

TEST(HandContactRetarget, TheControllerAddsItAndItsLatePassOnlyResets) {
    engine::World world;
    latepass::Puppet puppet;
    ASSERT_NE(puppet.object, nullptr);
    android::SyntheticPerformer performer;
    std::array<Quaternion, 6> before{}, after{};
    auto take = [&](std::array<Quaternion, 6>& out) {
        for (int i = 0; i < 6; ++i) out[i] = puppet.Bone(kArmBones[i])->rotation();
    };
    puppet.object->AddComponent<latepass::Probe>(2040, [&] { take(before); });
    puppet.object->AddComponent<latepass::Probe>(2060, [&] { take(after); });
    latepass::PushPose(performer, latepass::CrossedArms(), *puppet.controller);
    world.Step(kFrame);  // the controller starts and adds the component

    auto* contact = puppet.object->GetComponent<HandContactRetarget>();
    ASSERT_NE(contact, nullptr);
    EXPECT_TRUE(contact->ready());
    EXPECT_EQ(contact->executionOrder(), 2050);
    EXPECT_FALSE(contact->ActiveForCurrentMode());
    EXPECT_EQ(HandContactRetarget::Ensure(*puppet.controller), contact) << "one per controller";

    CapturedUpperBody captured;
    ASSERT_TRUE(puppet.controller->TryGetCapturedUpperBody(captured));
    for (bool correction : {true, false}) {
        SCOPED_TRACE(correction ? "correction on" : "correction off");
        puppet.controller->handContactCorrection = correction;
        contact->BuildProxy(captured);
        ASSERT_TRUE(contact->proxy().valid);
        ASSERT_TRUE(contact->armRatioReady());
        contact->lastLeftWeight = contact->lastRightWeight = 0.7f;
        world.Step(kFrame);
        EXPECT_EQ(contact->lastLeftWeight, 0.0f);
        EXPECT_EQ(contact->lastRightWeight, 0.0f);
        EXPECT_FALSE(contact->goalsValid());
        EXPECT_EQ(contact->armRatioReady(), !correction) << "the ratio smoothing restarts while it is on";
        for (int i = 0; i < 6; ++i) EXPECT_TRUE(SameBits(after[i], before[i])) << "arm bone " << i;
    }
}

TEST(HandContactRetarget, TheProxyWantsTheScaledHandDistance) {
    engine::World world;
    latepass::Puppet puppet;
    auto* contact = HandContactRetarget::Ensure(*puppet.controller);
    struct Case {
        float wristGap, want;
    };
    // want = max(0, d * 1.199 - pull * 0.043), pull = 1 - clamp01((d - 0.1) / 0.1).
    const Case cases[] = {
        {0.2f, 0.2398f},    // pull 0
        {0.15f, 0.15835f},  // pull 0.5: 0.17985 - 0.0215
        {0.05f, 0.01695f},  // pull 1: 0.05995 - 0.043
        {0.02f, 0.0f},      // 0.02398 - 0.043 below 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wristGap);
        contact->BuildProxy(StraightArms(0.25f, c.wristGap));
        ASSERT_TRUE(contact->proxy().valid);
        EXPECT_NEAR(contact->wantHandDist(), c.want, 1e-6f);
        EXPECT_NEAR(Vector3::Distance(contact->proxy().handL, contact->proxy().handR), c.want, 1e-5f);
        // No push along the hand line with an explicit distance: the targets are the hands.
        ExpectNear(contact->proxy().targetL, contact->proxy().handL, 1e-6f, "left target");
    }
    contact->explicitHandDistance = false;
    contact->BuildProxy(StraightArms(0.25f, 0.2f));
    EXPECT_EQ(contact->wantHandDist(), -1.0f);
}

TEST(HandContactRetarget, NoProxyBelowATenthOfAMillimetreOfArm) {
    engine::World world;
    latepass::Puppet puppet;
    auto* contact = HandContactRetarget::Ensure(*puppet.controller);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        CapturedUpperBody capture;
        bool valid;
    };
    CapturedUpperBody withNaN = StraightArms(0.25f);
    withNaN.lwri.x = nan;
    // The arm length is the mean of the two arms: two segments each.
    const Case cases[] = {
        {"all arm joints at one point", StraightArms(0.0f), false},
        {"0.09 mm", StraightArms(0.00009f / 2.0f), false},
        {"0.2 mm", StraightArms(0.0002f / 2.0f), true},
        {"a NaN wrist", withNaN, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        contact->BuildProxy(StraightArms(0.25f));
        ASSERT_TRUE(contact->proxy().valid);
        contact->BuildProxy(c.capture);
        EXPECT_EQ(contact->proxy().valid, c.valid);
    }
}

TEST(HandContactRetarget, TheProxyTakesThePuppetsArmLengthWithSmoothing) {
    engine::World world;
    latepass::Puppet puppet;
    auto* contact = HandContactRetarget::Ensure(*puppet.controller);
    world.Step(kFrame);  // frame time 1/30 s
    const float rigLen = RigArmLength(puppet);

    // Captured arms half the puppet's: scale 2 about the pelvis.
    const CapturedUpperBody c = StraightArms(rigLen / 4.0f);
    contact->BuildProxy(c);
    ASSERT_TRUE(contact->proxy().valid);
    EXPECT_NEAR(contact->armRatioRaw(), 2.0f, 1e-5f);
    EXPECT_NEAR(contact->armRatioSmoothed(), 2.0f, 1e-5f) << "the first ratio is taken as it is";
    const auto& p = contact->proxy();
    ExpectNear(p.head, c.pelv + (c.head - c.pelv) * 2.0f, 1e-5f, "head");
    ExpectNear(p.neck, c.pelv + (c.neck - c.pelv) * 2.0f, 1e-5f, "neck");
    ExpectNear(p.upL, c.pelv + (c.lsho - c.pelv) * 2.0f, 1e-5f, "left shoulder");
    ExpectNear(p.foR, c.pelv + (c.rsho - c.pelv) * 2.0f + (c.relb - c.rsho) * 2.0f, 1e-5f, "right elbow");

    // Quarter-length arms next: raw 4, smoothed 2 + 2 * (1 - e^(-1/30)) = 2.0655678.
    contact->BuildProxy(StraightArms(rigLen / 8.0f));
    EXPECT_NEAR(contact->armRatioRaw(), 4.0f, 1e-5f);
    EXPECT_NEAR(contact->armRatioSmoothed(), 2.0655678f, 1e-5f);

    // Narrower shoulders and shorter segments in the proxy.
    contact->proxyScaleSmoothing = 0.0f;
    contact->shoulderGap = 0.5f;
    contact->armLength = 0.5f;
    contact->BuildProxy(c);
    const Vector3 mid = (c.lsho + c.rsho) * 0.5f;
    const Vector3 upL = c.pelv + ((mid - c.pelv) + (c.lsho - mid) * 0.5f) * 2.0f;
    ExpectNear(contact->proxy().upL, upL, 1e-5f, "left shoulder, half gap");
    ExpectNear(contact->proxy().foL, upL + (c.lelb - c.lsho), 1e-5f, "left elbow, half segments");
}

// The puppet at rest with the left elbow bent 60 degrees forwards, the component bound to it.
struct BentArm {
    BentArm() {
        Transform* lower = puppet.Bone(HumanBodyBones::LeftLowerArm);
        lower->SetRotation(Quaternion::AngleAxis(60.0f, Vector3::up()) * lower->rotation());
        contact = HandContactRetarget::Ensure(*puppet.controller);
        contact->explicitHandDistance = false;
    }
    engine::World world;
    latepass::Puppet puppet;
    HandContactRetarget* contact = nullptr;
};

TEST(HandContactRetarget, SolveWeightsFromFoldNeckAndClap) {
    struct Case {
        const char* name;
        float neckShare, clapShare;  // radius = distance / share; 0: radius 0 (neck) or 1e-4 (clap)
        float floor, handIK, height;
        float want;  // < 0: the fold weight of the bent arm
    };
    // Closeness is 1 - clamp01((d - r) / r): d = 1.5 r gives 0.5, d = 1.25 r gives 0.75. A goal 3 m up
    // is out of reach (fold 0).
    const Case cases[] = {
        {"neck", 1.5f, 0.0f, 0.0f, 1.0f, 3.0f, 0.5f},
        {"clap", 0.0f, 1.25f, 0.0f, 1.0f, 3.0f, 0.75f},
        {"floor", 0.0f, 0.0f, 0.3f, 1.0f, 3.0f, 0.3f},
        {"strength", 0.0f, 1.25f, 0.0f, 0.5f, 3.0f, 0.375f},
        {"fold", 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, -1.0f},
        {"nothing", 0.0f, 0.0f, 0.0f, 1.0f, 3.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BentArm rig;
        HandContactRetarget& h = *rig.contact;
        const CapturedUpperBody cap = CaptureOf(rig.puppet);
        const float dNeck = Vector3::Distance(cap.lwri, cap.neck);
        const float dHands = Vector3::Distance(cap.lwri, cap.rwri);
        h.neckRadius = c.neckShare > 0.0f ? dNeck / c.neckShare : 0.0f;
        h.clapRadius = c.clapShare > 0.0f ? dHands / c.clapShare : 1e-4f;
        h.weightFloor = c.floor;
        h.handIK = c.handIK;
        h.handHeightOffset = c.height;
        h.BuildProxy(cap);
        ASSERT_TRUE(h.proxy().valid);

        float want = c.want;
        if (want < 0.0f) {
            // The goal is the hand itself: 120 degrees inside the elbow, so |goal - s|^2 = t^2 + u^2 + tu.
            const float t = Vector3::Distance(cap.lsho, cap.lelb), u = Vector3::Distance(cap.lelb, cap.lwri);
            want = 1.0f - std::sqrt(t * t + u * u + t * u) / (t + u);
        }
        std::array<Quaternion, 3> before{};
        for (int i = 0; i < 3; ++i) before[i] = rig.puppet.Bone(kArmBones[i])->rotation();
        Vector3 goal;
        float err = -1.0f;
        EXPECT_NEAR(h.SolveHand(true, Quaternion::identity(), goal, err), want, 1e-4f);
        if (want == 0.0f) {
            for (int i = 0; i < 3; ++i) EXPECT_TRUE(SameBits(rig.puppet.Bone(kArmBones[i])->rotation(), before[i])) << i;
            EXPECT_EQ(err, 0.0f);
        }
    }
}

TEST(HandContactRetarget, AtFullWeightTheHandReachesItsGoal) {
    BentArm rig;
    HandContactRetarget& h = *rig.contact;
    h.handHeightOffset = 0.1f;  // weightFloor 1: full weight
    const CapturedUpperBody cap = CaptureOf(rig.puppet);
    h.BuildProxy(cap);
    Vector3 goal;
    float err = -1.0f;
    EXPECT_EQ(h.SolveHand(true, Quaternion::identity(), goal, err), 1.0f);
    // The head bone is the captured head, so the goal is the captured hand lifted 0.1 m up the spine.
    ExpectNear(goal, cap.lwri + Vector3(0.0f, 0.1f, 0.0f), 1e-5f, "goal");
    EXPECT_LT(err, 1e-3f);
    ExpectNear(rig.puppet.Bone(HumanBodyBones::LeftHand)->position(), goal, 1e-3f, "hand");
    EXPECT_NEAR(Vector3::Distance(rig.puppet.Bone(HumanBodyBones::LeftUpperArm)->position(),
                                  rig.puppet.Bone(HumanBodyBones::LeftLowerArm)->position()),
                Vector3::Distance(cap.lsho, cap.lelb), 1e-5f)
        << "rotations only";
}

TEST(HandContactRetarget, InertWithoutAHumanoidRigWithHeadAndArms) {
    struct Case {
        const char* name;
        void (*change)(latepass::Puppet& p);
    };
    const Case cases[] = {
        {"no rig", [](latepass::Puppet& p) { engine::Object::Destroy(p.rig); }},
        {"not humanoid", [](latepass::Puppet& p) { p.rig->SetAvatar(nullptr); }},
        {"no head", [](latepass::Puppet& p) { engine::Object::Destroy(p.Bone(HumanBodyBones::Head)->gameObject()); }},
        {"no right hand",
         [](latepass::Puppet& p) { engine::Object::Destroy(p.Bone(HumanBodyBones::RightHand)->gameObject()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::World world;
        latepass::Puppet puppet;
        const CapturedUpperBody cap = StraightArms(0.25f);
        c.change(puppet);
        auto* contact = HandContactRetarget::Ensure(*puppet.controller);
        EXPECT_FALSE(contact->ready());
        contact->BuildProxy(cap);
        EXPECT_FALSE(contact->proxy().valid);
        Vector3 goal;
        float err = 0.0f;
        EXPECT_EQ(contact->SolveHand(false, Quaternion::identity(), goal, err), 0.0f);
    }
}

TEST(HandContactRetarget, DisplayHandDistanceReadsTheBlendersAvatarOnce) {
    engine::World world;
    latepass::Puppet puppet;
    auto* contact = HandContactRetarget::Ensure(*puppet.controller);
    latepass::Puppet shown("robot", /*withController=*/false);
    shown.object->AddComponent<MoCapAnimBlender>();
    const float want = Vector3::Distance(shown.Bone(HumanBodyBones::LeftHand)->position(),
                                         shown.Bone(HumanBodyBones::RightHand)->position());
    EXPECT_NEAR(contact->DisplayHandDistance(), want, 1e-6f);

    auto* other = HandContactRetarget::Ensure(*latepass::Puppet("other").controller);
    engine::Object::Destroy(shown.object);
    EXPECT_EQ(other->DisplayHandDistance(), -1.0f) << "no blender at the first look";
    latepass::Puppet later("later", /*withController=*/false);
    later.object->AddComponent<MoCapAnimBlender>();
    EXPECT_EQ(other->DisplayHandDistance(), -1.0f) << "looked up once";
}

}  // namespace
}  // namespace Orvat
