// Finger limits on the default avatar, for the half-body component and its full-body twin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "halfbody/finger_fix.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

// Checks that finger bone angles are brought into per-joint ranges, by the same typed tests for
// both component types. A test writes a local rotation, steps the world so the component runs,
// then compares the bone with the expected angle. Further tests cover how the animator is found,
// and for the Orvat type the direct calls: clamping a given animator, counting fingers beyond
// their limits and looking up limits. Components are added before a zero-length step, and bones
// are written only after it.
float DegreesBetween(Quaternion a, Quaternion b) {
    const Quaternion r = Quaternion::Inverse(a.normalized()) * b.normalized();
    const double v = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
    // The absolute w makes q and -q, which are the same rotation, measure 0 degrees apart. atan2
    // also stays accurate for tiny angles, where an arccosine of w would lose the precision the
    // 0.01 degree tolerance needs.
    return static_cast<float>(2.0 * std::atan2(v, std::fabs(double(r.w))) * 57.29577951308232);
}

struct ClampCase {
    const char* name;
    HumanBodyBones bone;
    Vector3 in;        // local Euler angles written before the late pass
    Vector3 expected;  // local Euler angles after it
};

// Left fingers curl towards positive z and right ones towards negative z, so 0 is the lower end on
// the left and the upper end on the right. A right knuckle at -10 may read back as 350; clamped
// without wrapping it would end at 0, so that row expects -10 unchanged.
const ClampCase kClampCases[] = {
    {"left index middle joint over-bent", HumanBodyBones::LeftIndexIntermediate, {0, 0, 120}, {0, 0, 100}},
    {"left index middle joint loses its twist", HumanBodyBones::LeftIndexIntermediate, {12, -8, 50}, {0, 0, 50}},
    {"left index knuckle bent backwards", HumanBodyBones::LeftIndexProximal, {0, 0, -15}, {0, 0, 0}},
    {"right index knuckle bent backwards", HumanBodyBones::RightIndexProximal, {0, 0, 10}, {0, 0, 0}},
    {"right index knuckle read back as 350", HumanBodyBones::RightIndexProximal, {0, 0, -10}, {0, 0, -10}},
    {"left thumb base over its x range", HumanBodyBones::LeftThumbProximal, {55, 0, 0}, {40, 0, 0}},
    {"right thumb tip inside its range", HumanBodyBones::RightThumbDistal, {30, 60, -15}, {30, 60, -15}},
    {"right little tip over-curled", HumanBodyBones::RightLittleDistal, {0, 0, -95}, {0, 0, -80}},
};

// GoogleTest builds a new fixture for each test, so a bone destroyed in one test is present again
// in the next.
template <class Fix>
class FingerFixTest : public ::testing::Test {
protected:
    void SetUp() override {
        rig = engine::AvatarPrefab::Default()->Instantiate("robot");
        ASSERT_NE(rig, nullptr);
        fix = rig->AddComponent<Fix>();
        world.Step(0.0);
    }
    engine::Transform* Bone(HumanBodyBones b) const { return rig->GetComponent<engine::Animator>()->GetBoneTransform(b); }

    engine::World world;
    engine::GameObject* rig = nullptr;
    Fix* fix = nullptr;
};

using FixTypes = ::testing::Types<FingerFix, Orvat::FingerFix>;
TYPED_TEST_SUITE(FingerFixTest, FixTypes);

TYPED_TEST(FingerFixTest, ClampsEachAxisIntoTheBoneLimits) {
    for (const ClampCase& c : kClampCases) {
        SCOPED_TRACE(c.name);
        engine::Transform* bone = this->Bone(c.bone);
        ASSERT_NE(bone, nullptr);
        bone->SetLocalRotation(Quaternion::Euler(c.in));
        // The write has to come before the step, because the clamp happens during it. The rows
        // share one rig, and each overwrites whatever an earlier row left on its bone.
        this->world.Step(1.0 / 60.0);
        EXPECT_LT(DegreesBetween(bone->localRotation(), Quaternion::Euler(c.expected)), 0.01f);
    }
}

TYPED_TEST(FingerFixTest, BonesTheRigLacksAreSkipped) {
    engine::Transform* gone = this->Bone(HumanBodyBones::LeftMiddleDistal);
    engine::Transform* kept = this->Bone(HumanBodyBones::LeftMiddleIntermediate);
    engine::Object::Destroy(gone->gameObject());
    // This step runs with the fingertip already destroyed, so the component must get past the lost
    // bone and still clamp the joint next to it, from 130 to 100.
    this->world.Step(1.0 / 60.0);
    kept->SetLocalRotation(Quaternion::Euler(0, 0, 130));
    this->world.Step(1.0 / 60.0);
    EXPECT_LT(DegreesBetween(kept->localRotation(), Quaternion::Euler(0, 0, 100)), 0.01f);
}

TEST(FingerFixBinding, WithoutAnAnimatorNothingIsClamped) {
    engine::World world;
    engine::GameObject* root = engine::GameObject::Create("plain");
    // The bone-like name alone must not be enough for the finger to be clamped.
    engine::GameObject* finger = engine::GameObject::Create("index2.L", root->transform());
    root->AddComponent<FingerFix>();
    world.Step(0.0);
    const Quaternion bent = Quaternion::Euler(20, 30, 150);
    finger->transform()->SetLocalRotation(bent);
    world.Step(1.0 / 60.0);
    // Exact zero rather than a tolerance, since the rotation must be left as written.
    EXPECT_EQ(DegreesBetween(finger->transform()->localRotation(), bent), 0.0f);
}

TEST(FingerFixBinding, AnimatorBelowTheComponentIsFound) {
    engine::World world;
    engine::GameObject* holder = engine::GameObject::Create("holder");
    engine::GameObject* rig = engine::AvatarPrefab::Default()->Instantiate("robot", holder->transform());
    holder->AddComponent<FingerFix>();
    world.Step(0.0);
    engine::Transform* bone = rig->GetComponent<engine::Animator>()->GetBoneTransform(HumanBodyBones::RightRingIntermediate);
    // Positive z bends a right finger backwards, past its upper end of 0, so 20 comes back as the
    // identity.
    bone->SetLocalRotation(Quaternion::Euler(0, 0, 20));
    world.Step(1.0 / 60.0);
    EXPECT_LT(DegreesBetween(bone->localRotation(), Quaternion::identity()), 0.01f);
}

TEST(OrvatFingerFix, ClampsAnotherRigAndCountsOutOfRangeFingers) {
    engine::World world;
    engine::GameObject* own = engine::AvatarPrefab::Default()->Instantiate("own");
    engine::GameObject* other = engine::AvatarPrefab::Default()->Instantiate("other");
    auto* fix = own->AddComponent<Orvat::FingerFix>();
    world.Step(0.0);
    EXPECT_EQ(fix->executionOrder(), 2200);

    engine::Transform* bone = other->GetComponent<engine::Animator>()->GetBoneTransform(HumanBodyBones::LeftRingDistal);
    bone->SetLocalRotation(Quaternion::Euler(0, 0, 85));
    // The call clamps at once, with no world step, and acts on the rig passed in rather than the
    // component's own.
    fix->ClampAnimatorFingers(other->GetComponent<engine::Animator>());
    EXPECT_LT(DegreesBetween(bone->localRotation(), Quaternion::Euler(0, 0, 80)), 0.01f);
    fix->ClampAnimatorFingers(nullptr);  // nothing happens

    // Left: knuckle below z 0 is hyperextended, middle joint above 100 over-curled; right mirrored.
    struct Case {
        bool left;
        std::vector<float> proximalZ, intermediateZ;
        int hyper, over;
    };
    // Values on a limit are not counted. In the first row -5 and -30 are below 0, giving 2, and
    // only 101 exceeds 100, giving 1. In the last row the empty middle-joint list makes both
    // counts 0, although the knuckle is at -5.
    const Case cases[] = {
        {true, {-5, 10, 0, -30}, {101, 90, 100, 0}, 2, 1},
        {false, {5, -10, 0, 30}, {-101, -90, -100, 0}, 2, 1},
        {true, {-5, -5}, {120}, 2, 1},  // short lists count what they hold
        {true, {-5}, {}, 0, 0},         // a missing list counts nothing
    };
    for (const Case& c : cases) {
        std::vector<Quaternion> proximal, intermediate;
        for (float z : c.proximalZ) proximal.push_back(Quaternion::Euler(0, 0, z));
        for (float z : c.intermediateZ) intermediate.push_back(Quaternion::Euler(0, 0, z));
        // Starting at -1 shows that the call writes both results, even when they are 0.
        int hyper = -1, over = -1;
        fix->CountOutOfRangeFingers(c.left, proximal, intermediate, hyper, over);
        EXPECT_EQ(hyper, c.hyper);
        EXPECT_EQ(over, c.over);
    }

    float lo = 0, hi = 0;
    fix->CurlLimitsZ(false, 1, true, lo, hi);
    EXPECT_EQ(lo, -100.0f);
    EXPECT_EQ(hi, 0.0f);
    fix->CurlLimitsZ(true, 7, false, lo, hi);  // any other finger number: little
    EXPECT_EQ(lo, 0.0f);
    EXPECT_EQ(hi, 90.0f);

    const int pinned[] = {28, 29, 31, 32, 34, 35, 37, 38, 43, 44, 46, 47, 49, 50, 52, 53};
    int count = 0;
    // Walking every id from 0 to 54 also checks that the bones outside the list report false.
    for (int id = 0; id < 55; ++id) {
        const bool expected = std::find(std::begin(pinned), std::end(pinned), id) != std::end(pinned);
        EXPECT_EQ(Orvat::FingerFix::HasForcedZeroAxes(static_cast<HumanBodyBones>(id)), expected) << id;
        count += expected;
    }
    // The count adds up the expected flags, so 16 confirms that the list holds distinct ids, all
    // within the loop's range.
    EXPECT_EQ(count, 16);
}

TEST(FingerAngleWrap, WrapsIntoHalfOpenRange) {
    // Both 180 and -180 stay as they are, and only values beyond them move by full turns: 540 -
    // 360 = 180, -190 + 360 = 170, 725 - 720 = 5.
    const float cases[][2] = {{350, -10}, {180, 180}, {-180, -180}, {540, 180}, {-190, 170}, {725, 5}};
    for (const auto& c : cases) EXPECT_FLOAT_EQ(FingerFix::NormalizeAngle(c[0]), c[1]) << c[0];
}

}  // namespace
