// The full-body finger driver on the default avatar: the depth stretch, the candidate guards, the
// relaxed pose, accepting and re-applying, and the solved hand against the synthetic performer's posed
// skeleton (its wrist and finger rotations are known).
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "fullbody/orvat_avatar_fingers.hpp"
#include "fullbody/smplx_finger_driver.hpp"
#include "platform/android/synthetic_motion.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/math_test_support.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using Landmarks = std::array<Vector3, 21>;

// Landmark layout used throughout: 0 is the wrist, then four points per finger from thumb to
// little, base first and tip last, so finger f starts at 1 + 4f. These six points must come
// through the stretch unchanged.
constexpr int kRoots[] = {0, 1, 5, 9, 13, 17};

bool IsRoot(int k) {
    for (int r : kRoots)
        if (r == k) return true;
    return false;
}

// Integer division groups the four points of a finger: k = 7 gives 1 + 4 * (6 / 4) = 5. The wrist
// needs its own case, because (0 - 1) / 4 truncates to 0 and would name the thumb base.
int RootOf(int k) { return k == 0 ? 0 : 1 + 4 * ((k - 1) / 4); }

// A palm in the plane spanned by `across` and `along` (unit, perpendicular), fingers along `along`, each
// finger joint lifted off the palm by 0.01 per joint along across x along.
Landmarks Palm(Vector3 across, Vector3 along) {
    // For across = x and along = y this is +z. It has the same sign as TriangleNormal(P[0], P[17],
    // P[5]), since the little base lies further along `across` than the index base.
    const Vector3 normal = Vector3::Cross(across, along);
    Landmarks P{};
    P[0] = Vector3(0.2f, -0.1f, 0.05f);
    for (int f = 0; f < 5; ++f) {
        // The bases spread from -0.04 to +0.04 across, all 0.08 ahead of the wrist. Wrist, index
        // base and little base therefore never fall on one line, which the palm normal depends on.
        const Vector3 root = P[0] + across * (0.02f * static_cast<float>(f) - 0.04f) + along * 0.08f;
        P[1 + 4 * f] = root;
        // Joint j sits 0.025 * j forward and 0.01 * j off the palm, so the tip's offset is 0.075
        // in the plane and 0.03 along the normal. The two parts can be checked apart.
        for (int j = 1; j < 4; ++j)
            P[1 + 4 * f + j] = root + along * (0.025f * static_cast<float>(j)) + normal * (0.01f * static_cast<float>(j));
    }
    return P;
}

// The expected factor at cap 2 is 1 + |n.z|: 2 with the palm square to the z axis, 1 when edge-on.
// A cap of 1 switches the stretch off, even for the palm that would otherwise double.
TEST(DepthStretch, FingerOffsetsAlongTheNormalScaleWithFacing) {
    // With along = (0, 0.5, 0.866) and across = x, the normal is (0, -0.866, 0.5). Its z part of
    // 0.5 gives the factor 1.5 in the third row.
    const float s60 = std::sin(60.0f * 3.14159265f / 180.0f), c60 = std::cos(60.0f * 3.14159265f / 180.0f);
    struct Row {
        const char* what;
        Landmarks P;
        float cap;
        float factor;  // expected scale of each joint's offset along the palm normal
    } rows[] = {
        {"facing the camera", Palm({1, 0, 0}, {0, 1, 0}), 2.0f, 2.0f},
        {"edge-on", Palm({1, 0, 0}, {0, 0, 1}), 2.0f, 1.0f},
        {"tilted 60 degrees", Palm({1, 0, 0}, {0, c60, s60}), 2.0f, 1.5f},  // |n . z| = 0.5
        {"metric depth", Palm({1, 0, 0}, {0, 1, 0}), 1.0f, 1.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Vector3 n = SmplxFingerDriver::TriangleNormal(row.P[0], row.P[17], row.P[5]);
        // Collinear points give a zero normal, and the scaling check below would then compare 0
        // with 0 and pass whatever the stretch did.
        ASSERT_NEAR(n.magnitude(), 1.0f, 1e-5);
        Landmarks out{};
        SmplxFingerDriver::DepthStretch(row.P, out, row.cap);
        for (int k = 0; k < 21; ++k) {
            SCOPED_TRACE(k);
            // Compared exactly: the base points must be copied, not recomputed, because the other
            // joints are measured from them.
            if (IsRoot(k)) {
                EXPECT_EQ(out[k].x, row.P[k].x);  // bit for bit
                EXPECT_EQ(out[k].y, row.P[k].y);
                EXPECT_EQ(out[k].z, row.P[k].z);
                continue;
            }
            // The offset is taken from the finger's own base, not from the wrist, so a tilted or
            // uneven palm does not add to what is stretched.
            const Vector3 before = row.P[k] - row.P[RootOf(k)];
            const Vector3 after = out[k] - out[RootOf(k)];
            // A tip 0.03 off the palm must end at 0.06 with factor 2, while its 0.075 along the
            // finger stays. The next check removes the normal part from both offsets and compares
            // the remainder.
            EXPECT_NEAR(Vector3::Dot(after, n), row.factor * Vector3::Dot(before, n), 1e-6);
            EXPECT_VEC3_EQ(after - n * Vector3::Dot(after, n), before - n * Vector3::Dot(before, n), 1e-6);
        }
    }
    // Short input: nothing written.
    Landmarks out{};
    // Index 5 is a base point that a normal run copies as (0.18, -0.02, 0.05). Finding zero there
    // shows that the copying, too, is skipped for 20 points.
    SmplxFingerDriver::DepthStretch(std::span(rows[0].P).first(20), out, 2.0f);
    EXPECT_VEC3_EQ(out[5], Vector3::zero(), 0.0);
}

TEST(DriverSmallFunctions, RootsSidesAndNormals) {
    const int roots[21] = {0, 1, 1, 1, 1, 5, 5, 5, 5, 9, 9, 9, 9, 13, 13, 13, 13, 17, 17, 17, 17};
    for (int k = 0; k < 21; ++k) EXPECT_EQ(SmplxFingerDriver::GetFingerRoot(k), roots[k]) << k;
    // Indices outside 0 to 20 fall back to the wrist, so a caller gets a valid array index instead
    // of one out of range.
    EXPECT_EQ(SmplxFingerDriver::GetFingerRoot(21), 0);
    EXPECT_EQ(SmplxFingerDriver::GetFingerRoot(-1), 0);
    EXPECT_TRUE(SmplxFingerDriver::IsSide(HumanBodyBones::LeftLittleDistal, true));
    EXPECT_FALSE(SmplxFingerDriver::IsSide(HumanBodyBones::LeftLittleDistal, false));
    EXPECT_TRUE(SmplxFingerDriver::IsSide(HumanBodyBones::RightHand, false));
    EXPECT_FALSE(SmplxFingerDriver::IsSide(HumanBodyBones::Hips, true));
    EXPECT_VEC3_EQ(SmplxFingerDriver::TriangleNormal({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), Vector3(0, 0, 1), 1e-6);
    // Points on one line give exactly zero, not the NaN that dividing by a zero length would
    // produce. Callers can recognise a degenerate palm by it.
    EXPECT_VEC3_EQ(SmplxFingerDriver::TriangleNormal({0, 0, 0}, {1, 0, 0}, {2, 0, 0}), Vector3::zero(), 0.0);
}

class FingerDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefab = engine::AvatarPrefab::Default();
        // A fatal failure in SetUp makes the framework skip the test body, so the tests use
        // `puppet` and `rig` without checking the prefab again.
        ASSERT_NE(prefab, nullptr);
        puppet = prefab->Instantiate("TolvaneAvatarAMode");
        rig = puppet->GetComponent<engine::Animator>();
    }
    engine::Transform* Bone(HumanBodyBones bone) const { return rig->GetBoneTransform(bone); }

    // Landmarks as the late pass submits them for a hand whose avatar-space points are P: the driver's
    // axis flip (-x, y, -z) brings them back.
    static Landmarks Submitted(const Landmarks& P) {
        Landmarks out{};
        // Negating x and z is a half turn about y. It is its own inverse, so the same formula
        // serves both directions, and being a rotation it does not turn a left hand into a right
        // one.
        for (int k = 0; k < 21; ++k) out[k] = Vector3(-P[k].x, P[k].y, -P[k].z);
        return out;
    }

    engine::World world;
    std::shared_ptr<const engine::AvatarPrefab> prefab;
    engine::GameObject* puppet = nullptr;
    engine::Animator* rig = nullptr;
    // Handed to every solve in these tests; no expectation reads it.
    FingerSolveMetadata record;
};

TEST_F(FingerDriverTest, ReadyOnAHumanoidWithTheSolverAdded) {
    SmplxFingerDriver driver(puppet);
    ASSERT_TRUE(driver.Ready());
    // Two hands plus 15 finger bones on each side make 32. The first finger bone is at index 2.
    EXPECT_EQ(driver.Driven().size(), 32u);
    EXPECT_EQ(driver.Driven()[0], HumanBodyBones::LeftHand);
    EXPECT_EQ(driver.Driven()[2], HumanBodyBones::LeftThumbProximal);
    EXPECT_NE(puppet->GetComponent<AvatarFingers>(), nullptr);

    // An object without an Animator and a null object must both construct without failing. Ready()
    // is how the caller learns that the driver cannot be used.
    SmplxFingerDriver none(engine::GameObject::Create("no rig"));
    EXPECT_FALSE(none.Ready());
    EXPECT_FALSE(SmplxFingerDriver(nullptr).Ready());
}

TEST_F(FingerDriverTest, ARigWithoutSomeFingerBonesStillWorks) {
    // Destroying the base bone takes its two descendants with it, and it happens before the driver
    // is constructed. The driver then has 32 - 3 = 29 bones.
    engine::Object::Destroy(engine::FindInDescendants(puppet->transform(), "pinky1.L")->gameObject());
    SmplxFingerDriver driver(puppet);
    ASSERT_TRUE(driver.Ready());
    EXPECT_EQ(driver.Driven().size(), 29u);
    Quaternion q;
    // The relaxed pose is offered just for bones the rig has, so a missing finger on one side does
    // not affect the same finger on the other.
    EXPECT_FALSE(driver.TryGetRelaxedRotation(HumanBodyBones::LeftLittleProximal, q));
    EXPECT_TRUE(driver.TryGetRelaxedRotation(HumanBodyBones::RightLittleProximal, q));
}

TEST_F(FingerDriverTest, RelaxedPoseIsPureCurlMirroredOnTheRight) {
    SmplxFingerDriver driver(puppet);
    Quaternion q;
    ASSERT_TRUE(driver.TryGetRelaxedRotation(HumanBodyBones::RightMiddleIntermediate, q));
    EXPECT_QUAT_EQ(q, Quaternion::Euler(0.0f, 0.0f, -32.9f), 1e-6);
    ASSERT_TRUE(driver.TryGetRelaxedRotation(HumanBodyBones::LeftMiddleIntermediate, q));
    EXPECT_QUAT_EQ(q, Quaternion::Euler(0.0f, 0.0f, 32.9f), 1e-6);
    ASSERT_TRUE(driver.TryGetRelaxedRotation(HumanBodyBones::LeftThumbProximal, q));
    EXPECT_QUAT_EQ(q, Quaternion::Euler(0.0f, 0.0f, 5.9f), 1e-6);
    // The relaxed pose covers fingers only. The hand bone has no entry, so relaxing the fingers
    // cannot turn the wrist.
    EXPECT_FALSE(driver.TryGetRelaxedRotation(HumanBodyBones::LeftHand, q));

    // One side per call: the right ring finger takes its curl, while the left one must still be
    // exactly at the identity.
    driver.ApplyRelaxedFingers(false);
    EXPECT_QUAT_EQ(Bone(HumanBodyBones::RightRingIntermediate)->localRotation(), Quaternion::Euler(0.0f, 0.0f, -34.5f),
                   1e-6);
    EXPECT_QUAT_EQ(Bone(HumanBodyBones::LeftRingIntermediate)->localRotation(), Quaternion::identity(), 0.0);
    driver.ApplyRelaxedFingers(true);
    EXPECT_QUAT_EQ(Bone(HumanBodyBones::LeftLittleDistal)->localRotation(), Quaternion::Euler(0.0f, 0.0f, 11.2f), 1e-6);

    // Blending: weight 0 is the relaxed pose, 0.999 and above leave the bones alone.
    Bone(HumanBodyBones::LeftIndexProximal)->SetLocalRotation(Quaternion::Euler(0.0f, 0.0f, 60.0f));
    driver.BlendFingersTowardRelaxed(true, 0.999f);
    EXPECT_QUAT_EQ(Bone(HumanBodyBones::LeftIndexProximal)->localRotation(), Quaternion::Euler(0.0f, 0.0f, 60.0f), 1e-6);
    // Half-way between the bone's 60 degrees and the relaxed 0.1 is (60 + 0.1) / 2 = 30.05. The
    // blend starts from the bone's current rotation, so repeated calls move it further towards the
    // relaxed pose.
    driver.BlendFingersTowardRelaxed(true, 0.5f);
    EXPECT_QUAT_EQ(Bone(HumanBodyBones::LeftIndexProximal)->localRotation(), Quaternion::Euler(0.0f, 0.0f, 30.05f), 1e-5);
    // A negative weight counts as 0. The bone goes from 30.05 to the relaxed 0.1 degrees and does
    // not overshoot past it.
    driver.BlendFingersTowardRelaxed(true, -3.0f);
    EXPECT_QUAT_EQ(Bone(HumanBodyBones::LeftIndexProximal)->localRotation(), Quaternion::Euler(0.0f, 0.0f, 0.1f), 1e-6);
}

TEST_F(FingerDriverTest, CandidateGuards) {
    SmplxFingerDriver driver(puppet);
    Quaternion hand, alternate;
    // In avatar space the fingers run along -x and their joints lift along -y. This is a valid
    // hand, and each row below spoils one thing about it.
    const Landmarks flat = Submitted(Palm({0, 0, 1}, {-1, 0, 0}));
    struct Row {
        const char* what;
        Landmarks P;
        int count;
    } rows[] = {
        {"20 landmarks", flat, 20},
        {"collinear palm", [] {
             Landmarks P = Submitted(Palm({0, 0, 1}, {-1, 0, 0}));
             P[5] = P[0] + (P[17] - P[0]) * 0.5f;  // wrist, index base and little base on one line
             return P;
         }(), 21},
        {"non-finite palm", [] {
             Landmarks P = Submitted(Palm({0, 0, 1}, {-1, 0, 0}));
             // One bad coordinate in a palm point spreads into the whole normal. Comparisons such
             // as "shorter than" are false for NaN, so a length limit written that way would not
             // catch it.
             P[17].x = std::nanf("");
             return P;
         }(), 21},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto P = std::span(row.P).first(static_cast<std::size_t>(row.count));
        // One driver serves all rows. A refused hand must leave no accepted pose and no moved
        // bone, otherwise a later row would start from a different state.
        EXPECT_FALSE(driver.Solve(true, P, record, false));
        EXPECT_FALSE(driver.CalculateCandidateInternal(true, P, record, true, false, false, hand, alternate));
        EXPECT_QUAT_EQ_SIGNED(hand, Quaternion::identity(), 0.0);
        EXPECT_FALSE(driver.HasAcceptedPose(true));
        EXPECT_QUAT_EQ_SIGNED(Bone(HumanBodyBones::LeftHand)->localRotation(), Quaternion::identity(), 0.0);
    }
    // Until a side has accepted something there is nothing to re-apply, and both calls report that
    // instead of writing identity rotations to the rig.
    EXPECT_FALSE(driver.ReapplyLastAccepted(true));
    EXPECT_FALSE(driver.ReapplyLastAcceptedFingers(true));
    // The landmarks of the first row are accepted once all 21 are passed. Its refusal came from
    // the count alone, and earlier refusals do not block a later solve.
    EXPECT_TRUE(driver.Solve(true, flat, record, false));
}

TEST_F(FingerDriverTest, AlternateAcceptNeedsAComputedAlternate) {
    SmplxFingerDriver driver(puppet);
    const Landmarks P = Submitted(Palm({0, 0, 1}, {-1, 0, 0}));
    Quaternion hand, alternate;
    // This call computes the main candidate only and moves no bone. Choice 1 in AcceptCandidate
    // means the alternate, which does not exist yet, so accepting it must fail without side
    // effects.
    ASSERT_TRUE(driver.CalculateCandidate(true, P, record, hand, false));
    EXPECT_FALSE(driver.AcceptCandidate(true, 1));
    EXPECT_FALSE(driver.HasAcceptedPose(true));
    for (HumanBodyBones bone : driver.Driven()) {
        Quaternion q;
        // The getter succeeds with the identity even before anything is accepted. HasAcceptedPose
        // is what tells a real pose from this starting value.
        ASSERT_TRUE(driver.TryGetAcceptedRotation(bone, q));
        EXPECT_QUAT_EQ_SIGNED(q, Quaternion::identity(), 0.0);
        EXPECT_QUAT_EQ_SIGNED(Bone(bone)->localRotation(), Quaternion::identity(), 0.0);
    }

    ASSERT_TRUE(driver.CalculateCandidateInternal(true, P, record, true, false, false, hand, alternate));
    ASSERT_TRUE(driver.AcceptCandidate(true, 1));
    // Accepting is the step that writes to the rig. The candidate is comparable with
    // localRotation, so it is relative to the lower arm and not a world rotation.
    EXPECT_QUAT_EQ(Bone(HumanBodyBones::LeftHand)->localRotation(), alternate, 1e-6);
    EXPECT_FALSE(driver.HasAcceptedPose(false));
    // The right side was not touched; re-applying the left restores it after the rig moved.
    Bone(HumanBodyBones::LeftHand)->SetLocalRotation(Quaternion::identity());
    Bone(HumanBodyBones::LeftIndexProximal)->SetLocalRotation(Quaternion::Euler(0.0f, 0.0f, 45.0f));
    Quaternion acceptedIndex;
    ASSERT_TRUE(driver.TryGetAcceptedRotation(HumanBodyBones::LeftIndexProximal, acceptedIndex));
    // The fingers-only call must leave the hand where the rig has it, here exactly at the
    // identity. The full call further down brings back the hand as well.
    ASSERT_TRUE(driver.ReapplyLastAcceptedFingers(true));
    EXPECT_QUAT_EQ_SIGNED(Bone(HumanBodyBones::LeftHand)->localRotation(), Quaternion::identity(), 0.0);
    EXPECT_QUAT_EQ(Bone(HumanBodyBones::LeftIndexProximal)->localRotation(), acceptedIndex, 1e-6);
    ASSERT_TRUE(driver.ReapplyLastAccepted(true));
    EXPECT_QUAT_EQ(Bone(HumanBodyBones::LeftHand)->localRotation(), alternate, 1e-6);
}

// ---- against the synthetic performer ----

struct PerformerHand {
    Landmarks points;                      // avatar space
    Quaternion lowerArm, hand;             // world rotations
    std::array<Quaternion, 15> fingers{};  // local rotations, thumb to little, proximal to distal
    std::array<Quaternion, 15> fingersWorld{};
};

PerformerHand TakeHand(const android::PerformerSkeleton& s, bool left = true) {
    PerformerHand h;
    const auto pos = [&](HumanBodyBones b) { return s.position[engine::ToIndex(b)]; };
    const auto rot = [&](HumanBodyBones b) { return s.rotation[engine::ToIndex(b)]; };
    const HumanBodyBones handBone = left ? HumanBodyBones::LeftHand : HumanBodyBones::RightHand;
    // The loops reach the other finger bones by counting up from this one, so the 15 bones of a
    // side must be consecutive in the enum, thumb to little and proximal to distal.
    const int thumb = engine::ToIndex(left ? HumanBodyBones::LeftThumbProximal : HumanBodyBones::RightThumbProximal);
    h.lowerArm = rot(left ? HumanBodyBones::LeftLowerArm : HumanBodyBones::RightLowerArm);
    h.hand = rot(handBone);
    h.points[0] = pos(handBone);
    for (int f = 0; f < 5; ++f) {
        for (int j = 0; j < 3; ++j) {
            const auto bone = static_cast<HumanBodyBones>(thumb + 3 * f + j);
            h.points[1 + 4 * f + j] = pos(bone);
            // A proximal bone hangs from the hand and any other from the enum value before it. The
            // wrong parent would give a wrong local rotation on the next line.
            const HumanBodyBones parent = j == 0 ? handBone : static_cast<HumanBodyBones>(engine::ToIndex(bone) - 1);
            h.fingers[3 * f + j] = Quaternion::Inverse(rot(parent)) * rot(bone);
            h.fingersWorld[3 * f + j] = rot(bone);
        }
        // The tip continues the distal bone by the distal's own offset (bind rotations are identity).
        const auto distal = static_cast<HumanBodyBones>(thumb + 3 * f + 2);
        const auto intermediate = static_cast<HumanBodyBones>(engine::ToIndex(distal) - 1);
        // The skeleton has no tip bone, so the last segment is made up: the distal's offset,
        // brought into the intermediate's frame, is reused in the distal's frame. The tip
        // therefore bends with the distal joint.
        const Vector3 offset = Quaternion::Inverse(rot(intermediate)) * (pos(distal) - pos(intermediate));
        h.points[4 + 4 * f] = pos(distal) + rot(distal) * offset;
    }
    return h;
}

float AngleBetween(Vector3 a, Vector3 b) { return Vector3::Angle(a, b); }

TEST_F(FingerDriverTest, SolvedHandFollowsThePerformer) {
    android::SyntheticPerformer performer;
    ASSERT_TRUE(performer.ok());
    struct Row {
        const char* what;
        void (*pose)(android::PerformerPose&);
        // With false, depth is stretched according to how far the palm faces the camera. That
        // hardly matters edge-on, but would move a turned or reaching hand's joints away from the
        // performer's, so those rows pass true.
        bool metricDepth;
    } rows[] = {
        {"edge-on, curled", [](android::PerformerPose& p) {
             p.SetRest();
             android::CurlFingers(p, true, 40.0f, 20.0f);
         }, false},
        {"edge-on, turned and curled", [](android::PerformerPose& p) {
             p.SetRest();
             p[HumanBodyBones::LeftHand] = Quaternion::Euler(0.0f, 25.0f, 15.0f);
             android::CurlFingers(p, true, 25.0f, 10.0f);
         }, true},
        {"reaching fist", [](android::PerformerPose& p) {
             p.SetRest();
             android::ReachingHandPose(p, true);
         }, true},
        {"reaching open", [](android::PerformerPose& p) {
             p.SetRest();
             android::ReachingHandPose(p, false);
         }, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        android::PerformerPose pose;
        row.pose(pose);
        performer.SetFixedPose(pose);
        android::PerformerSkeleton skeleton;
        performer.SkeletonAt(0.0, skeleton);
        const PerformerHand truth = TakeHand(skeleton);

        // A new puppet and driver for each row, so no bone rotation or accepted pose carries over
        // from the row before.
        engine::GameObject* object = prefab->Instantiate("puppet");
        engine::Animator* r = object->GetComponent<engine::Animator>();
        // The hand is stored relative to the lower arm but compared in world space below. The arm
        // has to be in the performer's pose before the solve.
        r->GetBoneTransform(HumanBodyBones::LeftLowerArm)->SetRotation(truth.lowerArm);
        SmplxFingerDriver driver(object);
        ASSERT_TRUE(driver.Ready());
        ASSERT_TRUE(driver.Solve(true, Submitted(truth.points), record, row.metricDepth));

        // Hand orientation: palm normal (-y at bind) and index direction.
        const Quaternion hand = r->GetBoneTransform(HumanBodyBones::LeftHand)->rotation();
        // One direction would leave the twist about it unchecked. The palm normal and the index
        // direction together fix the whole orientation.
        EXPECT_LT(AngleBetween(hand * Vector3::down(), truth.hand * Vector3::down()), 5.0f);
        const Vector3 index(-0.09f, 0.0f, 0.03f);
        EXPECT_LT(AngleBetween(hand * index, truth.hand * index), 5.0f);
        // Each finger bone points where the performer's does (its roll about itself is not measured), and
        // the long fingers' joints bend by as much.
        const auto& T = driver.Fingers()->FingerLocalCoord(true);
        for (int f = 0; f < 5; ++f) {
            for (int j = 0; j < 3; ++j) {
                SCOPED_TRACE(testing::Message() << "finger " << f << " joint " << j);
                const auto bone = static_cast<HumanBodyBones>(engine::ToIndex(HumanBodyBones::LeftThumbProximal) + 3 * f + j);
                const Quaternion solved = r->GetBoneTransform(bone)->localRotation();
                const Quaternion expected = truth.fingers[static_cast<std::size_t>(3 * f + j)];
                // Landmark 2 + 4f + j is the one after this bone's own joint, so this is the
                // direction in which the bone points, with the tip as target for the distal bone.
                const Vector3 child = T[static_cast<std::size_t>(2 + 4 * f + j)];
                EXPECT_LT(AngleBetween(r->GetBoneTransform(bone)->rotation() * child,
                                       truth.fingersWorld[static_cast<std::size_t>(3 * f + j)] * child),
                          5.0f);
                // This compares the size of the bend and not its axis. The thumb, f = 0, is held
                // to the pointing check alone.
                if (f > 0)
                    EXPECT_NEAR(Quaternion::Angle(Quaternion::identity(), solved),
                                Quaternion::Angle(Quaternion::identity(), expected), 5.0f);
            }
        }
    }
}

TEST_F(FingerDriverTest, FacingTheCameraTheOffsetsAreStretchedNotThePerformers) {
    android::SyntheticPerformer performer;
    ASSERT_TRUE(performer.ok());
    android::PerformerPose pose;
    pose.SetRest();
    android::ReachingHandPose(pose, true);
    performer.SetFixedPose(pose);
    android::PerformerSkeleton skeleton;
    performer.SkeletonAt(0.0, skeleton);
    const PerformerHand truth = TakeHand(skeleton);
    SmplxFingerDriver driver(puppet);
    ASSERT_TRUE(driver.Solve(true, Submitted(truth.points), record, false));

    // The palm faces the camera (+z in avatar space): every joint's offset along the palm normal doubles.
    const Landmarks& W = truth.points;
    // Built from the unstretched points in the order wrist, little base, index base. The base
    // points do not move, so the normal is the same before and after the stretch.
    Vector3 n = Vector3::Cross(W[17] - W[0], W[5] - W[0]).normalized();
    ASSERT_GT(std::fabs(n.z), 0.99f);
    const float s = 1.0f + std::fabs(n.z);
    const auto stretched = driver.Stretched(true);
    for (int k = 0; k < 21; ++k) {
        SCOPED_TRACE(k);
        const int root = RootOf(k);
        // Adding (s - 1) times the normal part makes that part s times as large: with s = 2, a
        // joint 0.02 off its base ends at 0.04. The result is in avatar space, so no axis flip is
        // applied here.
        const Vector3 expected = IsRoot(k) ? W[k] : W[k] + n * ((s - 1.0f) * Vector3::Dot(n, W[k] - W[root]));
        EXPECT_VEC3_EQ(stretched[k], expected, 1e-5);
    }
}

TEST_F(FingerDriverTest, FingersFromTheCurrentHandUseThatSidesOwnLandmarks) {
    android::SyntheticPerformer performer;
    ASSERT_TRUE(performer.ok());
    android::PerformerPose pose;
    pose.SetRest();
    android::CurlFingers(pose, true, 40.0f, 20.0f);  // the left hand curled, the right one straight
    performer.SetFixedPose(pose);
    android::PerformerSkeleton skeleton;
    performer.SkeletonAt(0.0, skeleton);
    SmplxFingerDriver driver(puppet);
    ASSERT_TRUE(driver.Solve(true, Submitted(TakeHand(skeleton, true).points), record, false));
    const Quaternion leftIndex = Bone(HumanBodyBones::LeftIndexProximal)->localRotation();
    // The bend must be clearly visible for the test to mean anything: landmarks of the straight
    // right hand would leave this finger near 0 degrees.
    ASSERT_GT(Quaternion::Angle(leftIndex, Quaternion::identity()), 30.0f);
    ASSERT_TRUE(driver.Solve(false, Submitted(TakeHand(skeleton, false).points), record, false));

    // The right solve came last; the left fingers are still solved from the left hand's landmarks.
    Bone(HumanBodyBones::LeftIndexProximal)->SetLocalRotation(Quaternion::identity());
    // The left hand bone still has its solved rotation, so solving the fingers again under it must
    // reproduce the same index rotation from the landmarks kept for that side.
    ASSERT_TRUE(driver.ApplyFingersFromCurrentHand(true));
    EXPECT_QUAT_EQ(Bone(HumanBodyBones::LeftIndexProximal)->localRotation(), leftIndex, 1e-5);
    EXPECT_LT(Quaternion::Angle(Bone(HumanBodyBones::RightIndexProximal)->localRotation(), Quaternion::identity()), 1.0f);
}

}  // namespace
}  // namespace Orvat
