// Legacy hand solvers on the default avatar: curls from joint angles, the wrist aim, the confidence while
// tracked and after loss, the reference objects made at start, and binding failures.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "filters/filter_manager.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"

namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using Tolvane::LegacyHandSolver;

constexpr double kPi = 3.14159265358979323846;

float DegreesBetween(Quaternion a, Quaternion b) {
    const Quaternion r = Quaternion::Inverse(a.normalized()) * b.normalized();
    const double v = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
    return static_cast<float>(2.0 * std::atan2(v, std::fabs(double(r.w))) * 180.0 / kPi);
}

// A hand seen face-on in the image plane: wrist low, fingers pointing up the image. Each long finger's
// second segment bends away from the first by fingerDeg (towards the camera); the thumb's tip segment
// turns by thumbRad from the wrist-to-thumb-joint direction. palm is |wrist - middle knuckle|. mirror
// reflects x about 0.5 (the other hand).
std::array<Vector3, 21> Hand(float fingerDeg, float thumbRad, float palm = 0.09f, bool mirror = false) {
    std::array<Vector3, 21> p{};
    const Vector3 wrist(0.5f, 0.6f, 0.0f);
    const float k = palm / 0.09f;
    p[0] = wrist;
    const Vector3 knuckle[4] = {{-0.03f, -0.08f, 0.0f}, {0.0f, -0.09f, 0.0f}, {0.03f, -0.08f, 0.0f}, {0.06f, -0.07f, 0.0f}};
    const double a = fingerDeg * kPi / 180.0;
    const Vector3 d1(0.0f, -0.02f, 0.0f);
    const Vector3 d2(0.0f, static_cast<float>(-0.02 * std::cos(a)), static_cast<float>(-0.02 * std::sin(a)));
    for (int f = 0; f < 4; ++f) {
        const int b = 5 + 4 * f;
        p[b] = wrist + knuckle[f] * k;
        p[b + 1] = p[b] + d1;
        p[b + 2] = p[b + 1] + d2;
        p[b + 3] = p[b + 2] + d2;
    }
    // Thumb: wrist -> joint 2 along u, joint 3 turned by thumbRad in the image plane.
    const Vector3 u = Vector3(-0.8f, -0.6f, 0.0f);
    p[1] = wrist + u * 0.02f;
    p[2] = wrist + u * 0.04f;
    const float c = static_cast<float>(std::cos(thumbRad)), s = static_cast<float>(std::sin(thumbRad));
    p[3] = p[2] + Vector3(u.x * c - u.y * s, u.x * s + u.y * c, 0.0f) * 0.02f;
    p[4] = p[3] + (p[3] - p[2]);
    if (mirror) {
        for (Vector3& v : p) v.x = 1.0f - v.x;
    }
    return p;
}

class LegacyHandTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefab = engine::AvatarPrefab::Default();
        ASSERT_NE(prefab, nullptr);
        rig = prefab->Instantiate("robotKRB");
        ASSERT_NE(rig, nullptr);
        bank = rig->AddComponent<Tolvane::FilterManager>();
        left = rig->AddComponent<Tolvane::AvatarHandLeft>();
        right = rig->AddComponent<Tolvane::AvatarHandRight>();
        world.Step(0.0);
        bank->init(3);
        ASSERT_TRUE(left->bound());
        ASSERT_TRUE(right->bound());
    }

    engine::Transform* Bone(HumanBodyBones b) const { return rig->GetComponent<engine::Animator>()->GetBoneTransform(b); }
    LegacyHandSolver& Side(bool isLeft) const {
        return isLeft ? static_cast<LegacyHandSolver&>(*left) : static_cast<LegacyHandSolver&>(*right);
    }
    // One routed frame as the router does it: inputs, then the solve; the clock then advances a frame.
    void Route(LegacyHandSolver& hand, const std::array<Vector3, 21>* landmarks) {
        hand.received = true;
        hand.validInput = landmarks != nullptr;
        if (landmarks != nullptr) hand.landmarks = *landmarks;
        hand.FixeUpdate();
        world.Step(1.0 / 30.0);
    }

    engine::World world;
    std::shared_ptr<const engine::AvatarPrefab> prefab;
    engine::GameObject* rig = nullptr;
    Tolvane::FilterManager* bank = nullptr;
    Tolvane::AvatarHandLeft* left = nullptr;
    Tolvane::AvatarHandRight* right = nullptr;
};

TEST_F(LegacyHandTest, CurlsAndFingerBonesFollowJointAngles) {
    struct Case {
        float fingerDeg;
        float thumbRad;
        float curl;       // Remap(angle, 0, 100, 0, 1)
        float thumbCurl;  // Remap(angle, 0.2, 0.5, 0, 1)
    };
    const Case cases[] = {
        {0.0f, 0.1f, 0.0f, 0.0f},    // straight finger, thumb below the curl range
        {50.0f, 0.35f, 0.5f, 0.5f},  // half way
        {90.0f, 0.5f, 0.9f, 1.0f},   // curled; thumb at the top of its range
        {120.0f, 0.8f, 1.0f, 1.0f},  // beyond both ranges: clamped
    };
    for (bool isLeft : {true, false}) {
        const float sign = isLeft ? 1.0f : -1.0f;
        const HumanBodyBones thumb1 = isLeft ? HumanBodyBones::LeftThumbProximal : HumanBodyBones::RightThumbProximal;
        const HumanBodyBones index1 = isLeft ? HumanBodyBones::LeftIndexProximal : HumanBodyBones::RightIndexProximal;
        const HumanBodyBones index2 = isLeft ? HumanBodyBones::LeftIndexIntermediate : HumanBodyBones::RightIndexIntermediate;
        const HumanBodyBones little3 = isLeft ? HumanBodyBones::LeftLittleDistal : HumanBodyBones::RightLittleDistal;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (isLeft ? "left " : "right ") << c.fingerDeg << " deg");
            const auto hand = Hand(c.fingerDeg, c.thumbRad, 0.09f, !isLeft);
            LegacyHandSolver& solver = Side(isLeft);
            // Long enough for the keypoint filters to settle on the new hand.
            for (int i = 0; i < 90; ++i) Route(solver, &hand);
            EXPECT_NEAR(solver.lindex, c.curl, 1e-3f);
            EXPECT_NEAR(solver.lpinky, c.curl, 1e-3f);
            EXPECT_NEAR(solver.lthumb, c.thumbCurl, 1e-3f);
            EXPECT_FLOAT_EQ(solver.lerp, 1.0f);
            // Joint vectors at full curl scaled by curl (confidence 1).
            EXPECT_LT(DegreesBetween(Bone(index2)->localRotation(), Quaternion::Euler(0, 0, sign * 70 * c.curl)), 0.05f);
            EXPECT_LT(DegreesBetween(Bone(little3)->localRotation(), Quaternion::Euler(0, 0, sign * 80 * c.curl)), 0.05f);
            const Vector3 thumbFull = Vector3(-5, -18, 30) * sign;
            EXPECT_LT(DegreesBetween(Bone(thumb1)->localRotation(), Quaternion::Euler(thumbFull * c.thumbCurl)), 0.05f);
            if (c.fingerDeg == 0.0f) {
                // Straight: the proximal joint only spreads (a turn about local y).
                const Quaternion q = Bone(index1)->localRotation();
                EXPECT_NEAR(q.x, 0.0f, 1e-5f);
                EXPECT_NEAR(q.z, 0.0f, 1e-5f);
            }
        }
    }
}

// Frame after frame the finger bones carry exactly the Euler rotation of the current joint vectors
// scaled by curl and confidence: while a clamped curl holds, after the scene replaces joint vectors,
// while the confidence fades after a loss and once the hand is back.
TEST_F(LegacyHandTest, FingerBonesFollowJointVectorsAndConfidenceWhileCurlsHold) {
    for (bool isLeft : {true, false}) {
        SCOPED_TRACE(isLeft ? "left" : "right");
        LegacyHandSolver& solver = Side(isLeft);
        const auto bone = [&](HumanBodyBones l, HumanBodyBones r) { return Bone(isLeft ? l : r); };
        engine::Transform* thumb1 = bone(HumanBodyBones::LeftThumbProximal, HumanBodyBones::RightThumbProximal);
        engine::Transform* index2 = bone(HumanBodyBones::LeftIndexIntermediate, HumanBodyBones::RightIndexIntermediate);
        engine::Transform* little3 = bone(HumanBodyBones::LeftLittleDistal, HumanBodyBones::RightLittleDistal);
        const auto expectExact = [](engine::Transform* t, Vector3 euler) {
            const Quaternion q = t->localRotation(), e = Quaternion::Euler(euler);
            EXPECT_TRUE(q.x == e.x && q.y == e.y && q.z == e.z && q.w == e.w) << t->name();
        };
        const auto hand = Hand(120.0f, 0.8f, 0.09f, !isLeft);  // beyond both ranges: curls clamped at 1
        const struct Step {
            const char* what;
            bool tracked;
            Vector3 thumb1Full, index2Full;  // scene joint vectors before the frame (zero: keep)
        } steps[] = {
            {"held", true, {}, {}},         {"held again", true, {}, {}},
            {"scene joints", true, {4.0f, 8.0f, 12.0f}, {0.0f, 5.0f, 45.0f}},
            {"lost", false, {}, {}},        {"still lost", false, {}, {}},
            {"back", true, {}, {}},
        };
        for (int i = 0; i < 20; ++i) Route(solver, &hand);
        for (const Step& st : steps) {
            SCOPED_TRACE(st.what);
            if (st.thumb1Full != Vector3::zero()) solver.lthumb1 = st.thumb1Full;
            if (st.index2Full != Vector3::zero()) solver.lindex2 = st.index2Full;
            Route(solver, st.tracked ? &hand : nullptr);
            const float c = solver.lerp;
            if (st.tracked) {
                EXPECT_EQ(c, 1.0f);
                EXPECT_EQ(solver.lindex, 1.0f);
            } else {
                EXPECT_LT(c, 1.0f);
            }
            expectExact(thumb1, solver.lthumb1 * (solver.lthumb * c));
            expectExact(index2, solver.lindex2 * (solver.lindex * c));
            expectExact(little3, solver.lpinky3 * (solver.lpinky * c));
        }
    }
}

TEST_F(LegacyHandTest, WristAimsTheFingerAxisFromWristToMiddleKnuckle) {
    for (bool isLeft : {true, false}) {
        SCOPED_TRACE(isLeft ? "left" : "right");
        const auto hand = Hand(30.0f, 0.3f, 0.09f, !isLeft);
        for (int i = 0; i < 3; ++i) Route(Side(isLeft), &hand);
        // Rig space is the image flipped on every axis.
        const Vector3 toKnuckle = ((hand[0] - hand[9]) * 1.0f).normalized();
        const Vector3 normal = Vector3::Cross(-hand[0] + hand[17], -hand[0] + hand[5]).normalized();
        const Quaternion wrist = Bone(isLeft ? HumanBodyBones::LeftHand : HumanBodyBones::RightHand)->rotation();
        // The bind pose has the left fingers along -x and the right along +x.
        const Vector3 fingerAxis = wrist * Vector3(isLeft ? -1.0f : 1.0f, 0.0f, 0.0f);
        EXPECT_GT(Vector3::Dot(fingerAxis, toKnuckle), 0.9999f);
        // The palm's back turns towards the knuckle triangle's normal on the left, away on the right.
        const Vector3 back = wrist * Vector3(0.0f, isLeft ? 1.0f : -1.0f, 0.0f);
        EXPECT_GT(Vector3::Dot(back, normal), 0.9999f);
    }
}

TEST_F(LegacyHandTest, ConfidenceIsOneWhileTrackedAndFadesToTheArmAfterLoss) {
    struct Case {
        const char* name;
        float palm;  // wrist to middle knuckle, image units
    };
    const Case cases[] = {{"full palm", 0.09f}, {"tiny palm", 0.015f}};
    for (bool isLeft : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << (isLeft ? "left " : "right ") << c.name);
            LegacyHandSolver& solver = Side(isLeft);
            const Quaternion arm = Quaternion::Euler(10.0f, 20.0f, 40.0f);
            solver.rotFromArm = arm;
            const auto hand = Hand(80.0f, 0.4f, c.palm, !isLeft);
            for (int i = 0; i < 5; ++i) {
                Route(solver, &hand);
                EXPECT_FLOAT_EQ(solver.lerp, 1.0f);
            }
            EXPECT_FALSE(solver.received);
            EXPECT_FALSE(solver.validInput);
            float previous = solver.lerp;
            for (int i = 0; i < 15; ++i) {
                Route(solver, nullptr);
                EXPECT_LE(solver.lerp, previous + 1e-6f);
                previous = solver.lerp;
            }
            EXPECT_LT(solver.lerp, 0.05f);
            EXPECT_FLOAT_EQ(solver.depre, 0.0f);
            for (int i = 0; i < 30; ++i) Route(solver, nullptr);
            const HumanBodyBones handBone = isLeft ? HumanBodyBones::LeftHand : HumanBodyBones::RightHand;
            EXPECT_LT(DegreesBetween(Bone(handBone)->rotation(), arm), 1.0f);
            // The last curls stay, the finger rotations shrink with the confidence.
            EXPECT_NEAR(solver.lindex, 0.8f, 1e-3f);
            const HumanBodyBones index2 = isLeft ? HumanBodyBones::LeftIndexIntermediate : HumanBodyBones::RightIndexIntermediate;
            EXPECT_LT(DegreesBetween(Bone(index2)->localRotation(), Quaternion::identity()), 1.0f);
        }
    }
}

TEST_F(LegacyHandTest, StartMakesReferenceObjectsAtTheProximalBones) {
    const char* names[] = {"indexL", "middleL", "ringL", "pinkyL", "indexR", "middleR", "ringR", "pinkyR"};
    const char* bones[] = {"index1.L", "middle1.L", "ring1.L", "pinky1.L", "index1.R", "middle1.R", "ring1.R", "pinky1.R"};
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(names[i]);
        engine::Transform* bone = engine::FindInDescendants(rig->transform(), bones[i]);
        engine::Transform* ref = engine::FindInDescendants(rig->transform(), names[i]);
        ASSERT_NE(bone, nullptr);
        ASSERT_NE(ref, nullptr);
        EXPECT_EQ(ref->parent(), bone->parent());
        EXPECT_LT((ref->position() - bone->position()).magnitude(), 1e-6f);
    }
}

TEST(LegacyHandBinding, MissingPartsLeaveTheSolverInertAndLogged) {
    struct Case {
        const char* name;
        bool humanoid;
        const char* removeNode;  // node renamed away before start, or null
        const char* logged;
    };
    const Case cases[] = {
        {"no finger node", true, "middle1.L", "middle1.L"},
        {"not a humanoid", false, nullptr, "humanoid"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        engine::World world;
        engine::LogCapture log;
        engine::GameObject* rig = nullptr;
        if (c.humanoid) {
            rig = engine::AvatarPrefab::Default()->Instantiate("robotKRB");
            engine::FindInDescendants(rig->transform(), c.removeNode)->gameObject()->SetName("renamed");
        } else {
            rig = engine::GameObject::Create("robotKRB");
        }
        rig->AddComponent<Tolvane::FilterManager>();
        auto* hand = rig->AddComponent<Tolvane::AvatarHandLeft>();
        world.Step(0.0);
        EXPECT_FALSE(hand->bound());
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, c.logged));
        EXPECT_EQ(engine::FindInDescendants(rig->transform(), "indexL"), nullptr);

        hand->received = true;
        hand->validInput = true;
        hand->landmarks = Hand(60.0f, 0.3f);
        hand->FixeUpdate();
        EXPECT_FALSE(hand->received);
        EXPECT_FALSE(hand->validInput);
        EXPECT_EQ(hand->lerp, 0.0f);
        EXPECT_EQ(hand->lindex, 0.0f);
    }
}

}  // namespace
