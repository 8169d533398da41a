// Hand memory (the two saved poses of a side and what a lost side does with them) and the finger
// plausibility check of the hand intake.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "halfbody/avatar_fingers_test_support.hpp"
#include "platform/engine/time.hpp"

namespace fingers_test {
namespace {

using tracked_rig_test::DegreesBetween;

// The left side's 18 saved bones, upper arm first.
std::array<HumanBodyBones, 18> LeftSavedBones(const AvatarFingers& fingers) {
    std::array<HumanBodyBones, 18> bones{};
    bones[0] = HumanBodyBones::LeftUpperArm;
    bones[1] = HumanBodyBones::LeftLowerArm;
    bones[2] = HumanBodyBones::LeftHand;
    for (int f = 0; f < 5; ++f)
        for (int j = 0; j < 3; ++j) bones[static_cast<std::size_t>(3 + 3 * f + j)] = fingers.FingerBone(true, f, j);
    return bones;
}

// A distinct rotation per saved-bone position.
Quaternion Marker(int i) { return Quaternion::AngleAxis(3.0f * static_cast<float>(i + 1), Vector3{1.0f, 2.0f, 0.5f}); }

class MemoryTest : public FingersTest {
protected:
    void SetUp() override {
        FingersTest::SetUp();
        for (int i = 0; i < 5; ++i) world.Step(kDt);  // real time well above 0
    }
    float Now() const { return engine::Time::realtimeSinceStartup(); }
};

// Two saves at one instant define no motion: a lost side then eases to rest (here by at most 5
// degrees from the rig's current pose) instead of dividing by a zero interval.
TEST_F(MemoryTest, SavesAtOneInstantGiveNoExtrapolation) {
    auto& table = body->HumanBodyBonesRotationTable;
    const Quaternion raised = Quaternion::AngleAxis(-60.0f, Vector3::forward());
    table.Set(HumanBodyBones::LeftUpperArm, raised);
    world.Step(kDt);  // onto the rig
    const float t = Now() - 0.02f;
    fingers->SaveRotation(true, table, t);
    fingers->SaveRotation(true, table, t);

    fingers->ExtrapolateOrResetRotation(true, table, {}, true, 5.0f);
    const Quaternion upper = Entry(HumanBodyBones::LeftUpperArm);
    ASSERT_TRUE(upper.isFinite());
    const Quaternion rest = fingers->ShoulderRestRotation(true);
    EXPECT_NEAR(DegreesBetween(upper, raised), 5.0f, 0.01f);
    EXPECT_NEAR(DegreesBetween(upper, rest), DegreesBetween(raised, rest) - 5.0f, 0.01f);
}

// Within the timeout a lost side continues between its saves (here: both saves equal, so each bone
// comes back to its own saved rotation); past it, with shouldReset false, nothing moves.
TEST_F(MemoryTest, ContinuationWithinTheTimeoutOnly) {
    auto& table = body->HumanBodyBonesRotationTable;
    const auto bones = LeftSavedBones(*fingers);
    for (int i = 0; i < 18; ++i) table.Set(bones[static_cast<std::size_t>(i)], Marker(i));
    fingers->SaveRotation(true, table, Now() - 0.05f);
    fingers->SaveRotation(true, table, Now() - 0.02f);
    for (HumanBodyBones bone : bones) table.Set(bone, Quaternion::identity());

    fingers->ExtrapolateOrResetRotation(true, table, {}, false, 0.0f);
    for (int i = 0; i < 18; ++i) EXPECT_QUAT_EQ(Entry(bones[static_cast<std::size_t>(i)]), Marker(i), 1e-5f) << i;

    for (HumanBodyBones bone : bones) table.Set(bone, Quaternion::identity());
    fingers->SaveRotation(true, table, Now() - 0.12f);
    fingers->SaveRotation(true, table, Now() - 0.11f);
    for (int i = 0; i < 18; ++i) table.Set(bones[static_cast<std::size_t>(i)], Marker(i));
    fingers->ExtrapolateOrResetRotation(true, table, {}, false, 0.0f);
    for (int i = 0; i < 18; ++i) EXPECT_QUAT_EQ(Entry(bones[static_cast<std::size_t>(i)]), Marker(i), 0.0f) << i;
}

// The continuation on its own has no timeout: 0.12 s after an older save at identity and 0.01 s after
// it a newer one 2 degrees on, every bone is 24 degrees on (u = 12). Nothing moves before two saves,
// with the reset flags set or with saves at one instant.
TEST_F(MemoryTest, ExtrapolationAloneContinuesPastTheTimeout) {
    auto& table = body->HumanBodyBonesRotationTable;
    const auto bones = LeftSavedBones(*fingers);
    const Vector3 axis{1.0f, 2.0f, 0.5f};
    const auto saveTwo = [&](float olderAgo, float newerAgo) {
        for (HumanBodyBones bone : bones) table.Set(bone, Quaternion::identity());
        fingers->SaveRotation(true, table, Now() - olderAgo);
        for (HumanBodyBones bone : bones) table.Set(bone, Quaternion::AngleAxis(2.0f, axis));
        fingers->SaveRotation(true, table, Now() - newerAgo);
        for (HumanBodyBones bone : bones) table.Set(bone, Marker(0));
    };
    const auto expectAll = [&](Quaternion q, const char* what) {
        for (HumanBodyBones bone : bones) EXPECT_LT(DegreesBetween(Entry(bone), q), 0.01f) << what << " " << engine::HumanBodyBonesName(bone);
    };

    for (HumanBodyBones bone : bones) table.Set(bone, Marker(0));
    fingers->ExtrapolateRotation(true, table);
    expectAll(Marker(0), "no saves yet");

    saveTwo(0.12f, 0.11f);
    fingers->ExtrapolateRotation(true, table);
    expectAll(Quaternion::AngleAxis(24.0f, axis), "past the timeout");

    saveTwo(0.12f, 0.11f);
    fingers->SetBoneNeedsReset(true, true);
    fingers->ExtrapolateRotation(true, table);
    expectAll(Marker(0), "reset flags set");
    fingers->SetBoneNeedsReset(true, false);

    saveTwo(0.05f, 0.05f);
    fingers->ExtrapolateRotation(true, table);
    expectAll(Marker(0), "saves at one instant");
}

// The return on its own needs no saves: each bone moves by at most the given degrees from the rig's
// pose towards its rest rotation (upper arm hanging, forearm pronated, the rest identity) or, at once
// with 0, to it; a node given for a position replaces that position's rest rotation.
TEST_F(MemoryTest, ResetAloneReturnsTheSideToRestOrToTargets) {
    auto& table = body->HumanBodyBonesRotationTable;
    const auto bones = LeftSavedBones(*fingers);
    const Quaternion away = Quaternion::AngleAxis(-60.0f, Vector3::forward());
    for (HumanBodyBones bone : bones) table.Set(bone, away);
    world.Step(kDt);  // onto the rig
    const auto rest = [&](int i) {
        return i == 0 ? fingers->ShoulderRestRotation(true) : i == 1 ? fingers->ForearmRestRotation(true) : Quaternion::identity();
    };

    fingers->Reset(true, table, {}, 5.0f);
    for (int i = 0; i < 18; ++i) {
        SCOPED_TRACE(engine::HumanBodyBonesName(bones[static_cast<std::size_t>(i)]));
        const Quaternion q = Entry(bones[static_cast<std::size_t>(i)]);
        EXPECT_NEAR(DegreesBetween(q, away), 5.0f, 0.01f);
        EXPECT_NEAR(DegreesBetween(q, rest(i)), DegreesBetween(away, rest(i)) - 5.0f, 0.01f);
    }

    engine::GameObject* node = engine::GameObject::Create("target");
    node->transform()->SetLocalRotation(Quaternion::AngleAxis(30.0f, Vector3::up()));
    std::array<engine::Transform*, 3> targets{nullptr, nullptr, node->transform()};  // the hand only
    fingers->Reset(true, table, targets, 0.0f);
    for (int i = 0; i < 18; ++i) {
        const Quaternion expected = i == 2 ? node->transform()->localRotation() : rest(i);
        EXPECT_LT(DegreesBetween(Entry(bones[static_cast<std::size_t>(i)]), expected), 0.01f)
            << engine::HumanBodyBonesName(bones[static_cast<std::size_t>(i)]);
    }
}

// A rig without a thumb intermediate bone: every other bone still gets its own saved rotation back,
// and the missing bone gets none.
TEST(HandMemory, MissingRigBoneDoesNotShiftTheSavedPose) {
    engine::World world;
    const auto base = engine::AvatarPrefab::Default();
    ASSERT_NE(base, nullptr);
    engine::AvatarAssetData data = base->data();
    data.humanoid[static_cast<std::size_t>(engine::ToIndex(HumanBodyBones::LeftThumbIntermediate))] = -1;
    const auto prefab = engine::AvatarPrefab::Create(data);
    ASSERT_NE(prefab, nullptr);
    engine::GameObject* rig = prefab->Instantiate("robotER");
    auto* fingers = rig->AddComponent<AvatarFingers>();
    auto* body = rig->AddComponent<AvatarBody2>();
    for (int i = 0; i < 5; ++i) world.Step(kDt);
    ASSERT_NE(body->BoundAnimator(), nullptr);

    auto& table = body->HumanBodyBonesRotationTable;
    const auto bones = LeftSavedBones(*fingers);
    for (int i = 0; i < 18; ++i) {
        if (bones[static_cast<std::size_t>(i)] != HumanBodyBones::LeftThumbIntermediate) table.Set(bones[static_cast<std::size_t>(i)], Marker(i));
    }
    const float now = engine::Time::realtimeSinceStartup();
    fingers->SaveRotation(true, table, now - 0.05f);
    fingers->SaveRotation(true, table, now - 0.02f);
    for (int i = 0; i < 18; ++i) {
        if (bones[static_cast<std::size_t>(i)] != HumanBodyBones::LeftThumbIntermediate) table.Set(bones[static_cast<std::size_t>(i)], Quaternion::identity());
    }

    fingers->ExtrapolateOrResetRotation(true, table, {}, false, 0.0f);
    for (int i = 0; i < 18; ++i) {
        SCOPED_TRACE(engine::HumanBodyBonesName(bones[static_cast<std::size_t>(i)]));
        Quaternion q;
        const bool present = table.TryGetValue(bones[static_cast<std::size_t>(i)], q);
        if (bones[static_cast<std::size_t>(i)] == HumanBodyBones::LeftThumbIntermediate) {
            EXPECT_FALSE(present);
        } else {
            ASSERT_TRUE(present);
            EXPECT_QUAT_EQ(q, Marker(i), 1e-5f);
        }
    }
}

// Fingers are implausible when most of the bent middle joints of index to little (more than one)
// bend away from the palm. Hands built from the bind geometry in landmark space; the right hand's
// natural curl is the mirror of the left's.
TEST_F(FingersTest, FingerPlausibility) {
    struct Case {
        const char* name;
        std::array<float, 3> index, middle, ring, little;
        bool invalid;
    };
    const Case cases[] = {
        {"straight", {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, false},
        {"curled into a fist", {60, 70, 40}, {60, 80, 40}, {60, 80, 40}, {60, 70, 40}, false},
        {"two fingers bent backwards", {0, -30, -30}, {0, -30, -30}, {0, 0, 0}, {0, 0, 0}, true},
        {"one backward joint among three bent", {0, -30, 0}, {0, 40, 0}, {0, 40, 0}, {0, 0, 0}, false},
        {"a single backward joint", {0, -30, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, false},
        {"only slightly backwards (under 15 degrees)", {0, -12, -12}, {0, -12, -12}, {0, -12, -12}, {0, -12, -12}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Curls curls;
        curls.deg[1] = c.index;
        curls.deg[2] = c.middle;
        curls.deg[3] = c.ring;
        curls.deg[4] = c.little;
        for (const bool left : {true, false}) {
            SCOPED_TRACE(left ? "left" : "right");
            const Hand hand = Place(BindHand(*fingers, left, curls), Quaternion::AngleAxis(35.0f, Vector3{1, 1, 0}), {0.5f, -0.5f, 0.0f});
            EXPECT_EQ(fingers->IsDetectedFingersInvalid(hand, left), c.invalid);
        }
    }
}

}  // namespace
}  // namespace fingers_test
