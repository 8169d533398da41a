// The full-body source puppet's hand solvers on the default avatar with a built filter bank: the
// reliability measure, the fade of a lost hand through the bank's Kalman step, the finger curls on the
// bones, and the solve that is skipped without a bank or markers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "filters/kalman_filter.hpp"
#include "filters/motion_clock.hpp"
#include "filters/orvat_filter_manager.hpp"
#include "hands/avatar_hand_left.hpp"
#include "hands/avatar_hand_right.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/math_test_support.hpp"
#include "platform/engine/world.hpp"

namespace Orvat::Tolvane {
namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using Landmarks = std::array<Vector3, 21>;

// An open hand in normalised image coordinates, fingers up: wrist at (0.5, 0.7), the four knuckles 0.1
// above it, segments of 0.02; its x/y bounding box is 0.12 x 0.16 (diagonal 0.2) times `scale`. `bend`
// turns the index finger's middle and end segments towards +x by that many degrees (its middle-joint
// angle).
Landmarks OpenHand(float scale = 1.0f, float bend = 0.0f, Vector3 shift = {}) {
    Landmarks P{};
    const Vector3 wrist(0.5f, 0.7f, 0.0f);
    P[0] = wrist;
    const float knuckleX[5] = {0.06f, 0.045f, 0.015f, -0.015f, -0.06f};  // thumb base, index .. little
    for (int f = 0; f < 5; ++f) {
        Vector3 at = wrist + Vector3(knuckleX[f], f == 0 ? -0.05f : -0.1f, 0.0f) * scale;
        P[1 + 4 * f] = at;
        for (int j = 1; j < 4; ++j) {
            Vector3 dir(0.0f, -1.0f, 0.0f);
            if (f == 1 && j >= 2) {
                const float a = bend * 3.14159265f / 180.0f;
                dir = Vector3(std::sin(a), -std::cos(a), 0.0f);
            }
            at = at + dir * (0.02f * scale);
            P[1 + 4 * f + j] = at;
        }
    }
    for (Vector3& p : P) p = p + shift;
    return P;
}

class SourceHandSolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        MotionClock::Inject(1.0f, 1.0f / 30.0f);
        auto prefab = engine::AvatarPrefab::Default();
        ASSERT_NE(prefab, nullptr);
        puppet = prefab->Instantiate("TolvaneAvatarKRB");
        bank = puppet->AddComponent<FilterManager>();
        bank->init(5);
        // The bank's dead-band pulls the first packet's points towards the wrist; it is not under test.
        bank->handDeadbandHandLenRatio = 0.0f;
        left = puppet->AddComponent<AvatarHandLeft>();
        right = puppet->AddComponent<AvatarHandRight>();
        rig = puppet->GetComponent<engine::Animator>();
        world.Step(0.0);  // Start: binding; components added later bind on their first solve
    }
    void TearDown() override { MotionClock::ClearInjection(); }

    void Solve(SourceHandSolver* hand, const Landmarks* P) {
        if (P != nullptr) hand->landmarks = *P;
        hand->received = true;
        hand->validInput = P != nullptr;
        hand->FixeUpdate();
    }
    Quaternion Local(HumanBodyBones bone) const { return rig->GetBoneTransform(bone)->localRotation(); }

    engine::World world;
    engine::GameObject* puppet = nullptr;
    FilterManager* bank = nullptr;
    AvatarHandLeft* left = nullptr;
    AvatarHandRight* right = nullptr;
    engine::Animator* rig = nullptr;
};

TEST_F(SourceHandSolverTest, ReliabilityFromSizeAndJitter) {
    struct Row {
        const char* what;
        Landmarks first, second;
        float expected;  // of the second frame
    } rows[] = {
        {"diagonal 0.04", OpenHand(0.2f), OpenHand(0.2f), 0.0f},
        {"diagonal 0.2, still", OpenHand(), OpenHand(), 1.0f},
        {"diagonal 0.085: half", OpenHand(0.425f), OpenHand(0.425f), 0.5f},  // smoothstep(0.5)
        {"jitter 0.02", OpenHand(), OpenHand(1.0f, 0.0f, {0.02f, 0.0f, 0.0f}), 0.0f},
        {"jitter 0.012: half", OpenHand(), OpenHand(1.0f, 0.0f, {0.0f, 0.0f, 0.012f}), 0.5f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        AvatarHandLeft* hand = puppet->AddComponent<AvatarHandLeft>();
        hand->ComputeSizeReliability(row.first);
        const float r = hand->ComputeSizeReliability(row.second);
        EXPECT_NEAR(r, row.expected, 1e-4);
    }
}

TEST_F(SourceHandSolverTest, PlainGateFromTheWristToMiddleKnuckleDistance) {
    struct Row {
        float distance, expected;
    } rows[] = {{0.035f, 1.0f}, {0.02f, 0.0f}, {0.0275f, 0.125f}, {0.05f, 1.0f}, {0.01f, 0.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.distance);
        AvatarHandRight* hand = puppet->AddComponent<AvatarHandRight>();
        hand->useRobustGate = false;
        // Middle knuckle at (0.015, -0.1) x scale from the wrist.
        const float scale = row.distance / std::sqrt(0.015f * 0.015f + 0.1f * 0.1f);
        bank->ResetHandDeadband(false);
        bank->init(5);
        const Landmarks P = OpenHand(scale);
        Solve(hand, &P);
        EXPECT_NEAR(hand->l, row.expected, 1e-4);
    }
}

TEST_F(SourceHandSolverTest, LostHandFadesThroughTheKalmanStep) {
    const Landmarks P = OpenHand(0.425f);  // diagonal 0.085 and, as a first frame, still: raw reliability 0.5
    Solve(left, &P);
    const float l = left->l;
    ASSERT_NEAR(l, 0.5f, 1e-4);
    EXPECT_FLOAT_EQ(left->lastValidTime, 1.0f);

    // The same Kalman step on the same observations: l, then l x 0.9, 0.8, ..., 0, and 0 again.
    KalmanFilter reference(FilterManager::KalmanQ, FilterManager::GetSensitivityParams(5));
    KalmanFilter::Measurement<float> m;
    m.SetObservedValue(l);
    reference.KalmanUpdate(m);
    for (int k = 1; k <= 11; ++k) {
        SCOPED_TRACE(k);
        MotionClock::Inject(1.0f + 0.033f * static_cast<float>(k), 1.0f / 30.0f);
        Solve(left, nullptr);
        const float fade = std::max(0.0f, 1.0f - 0.1f * static_cast<float>(k));
        m.SetObservedValue(l * fade);
        reference.KalmanUpdate(m);
        EXPECT_NEAR(left->lerp, m.x, 1e-6);
        EXPECT_NEAR(left->depre, fade, 1e-5);
    }
    EXPECT_FLOAT_EQ(left->lastValidTime, 1.0f);
    EXPECT_FALSE(left->received);

    // Back: both smoothing steps again.
    Solve(left, &P);
    EXPECT_EQ(left->depre, 1.0f);
    EXPECT_GT(left->lerp, m.x);
}

TEST_F(SourceHandSolverTest, CurlsPoseTheFingerBones) {
    struct Row {
        float bend;
        float curl;
    } rows[] = {{0.0f, 0.0f}, {50.0f, 0.5f}, {100.0f, 1.0f}, {130.0f, 1.0f}};
    for (bool isLeft : {true, false}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(testing::Message() << (isLeft ? "left " : "right ") << row.bend);
            bank->init(5);
            bank->ResetHandDeadband(isLeft);
            SourceHandSolver* hand = isLeft ? static_cast<SourceHandSolver*>(puppet->AddComponent<AvatarHandLeft>())
                                            : puppet->AddComponent<AvatarHandRight>();
            const Landmarks P = OpenHand(1.0f, row.bend);
            // A still hand for a second: lerp rises towards 1.
            for (int k = 0; k < 30; ++k) {
                MotionClock::Inject(1.0f + static_cast<float>(k) / 30.0f, 1.0f / 30.0f);
                Solve(hand, &P);
            }
            EXPECT_NEAR(hand->lindex, row.curl, 1e-4);
            EXPECT_NEAR(hand->lmiddle, 0.0f, 1e-6);
            const float L = hand->lerp;
            ASSERT_GT(L, 0.5f);
            const float sign = isLeft ? 1.0f : -1.0f;
            const auto bone = [isLeft](HumanBodyBones l, HumanBodyBones r) { return isLeft ? l : r; };
            // Index middle and end joints: (0, 0, +-70) and (0, 0, +-80) per unit curl and lerp.
            EXPECT_QUAT_EQ(Local(bone(HumanBodyBones::LeftIndexIntermediate, HumanBodyBones::RightIndexIntermediate)),
                           Quaternion::Euler(0.0f, 0.0f, sign * 70.0f * row.curl * L), 1e-4);
            EXPECT_QUAT_EQ(Local(bone(HumanBodyBones::LeftIndexDistal, HumanBodyBones::RightIndexDistal)),
                           Quaternion::Euler(0.0f, 0.0f, sign * 80.0f * row.curl * L), 1e-4);
            // Straight fingers stay at identity.
            EXPECT_QUAT_EQ(Local(bone(HumanBodyBones::LeftRingIntermediate, HumanBodyBones::RightRingIntermediate)),
                           Quaternion::identity(), 1e-6);
            EXPECT_QUAT_EQ(Local(bone(HumanBodyBones::LeftLittleDistal, HumanBodyBones::RightLittleDistal)),
                           Quaternion::identity(), 1e-6);
            EXPECT_NEAR(hand->index, row.bend * L, 0.05f);
        }
    }
}

TEST_F(SourceHandSolverTest, RightKnuckleTablesHoldTheLastSolve) {
    const Landmarks P = OpenHand(1.0f, 100.0f);
    Solve(right, &P);
    Solve(left, &P);
    EXPECT_NEAR(right->lindex1.z, -70.0f * right->lerp, 1e-3);
    EXPECT_EQ(right->lindex1.x, 0.0f);
    EXPECT_VEC3_EQ(left->lindex1, Vector3(0.0f, 0.0f, 70.0f), 0.0);  // the left solver never writes its own
}

TEST_F(SourceHandSolverTest, WithoutReceivedNothingHappens) {
    const Landmarks P = OpenHand(1.0f);
    Solve(left, &P);
    const float lerp = left->lerp, depre = left->depre;
    left->validInput = false;
    left->FixeUpdate();  // received is false
    EXPECT_EQ(left->lerp, lerp);
    EXPECT_EQ(left->depre, depre);
}

TEST_F(SourceHandSolverTest, WithoutBankOrMarkersTheSolveIsSkippedWithOneWarning) {
    struct Row {
        const char* what;
        bool buildBank;
        bool markers;
    } rows[] = {{"bank never built", false, true}, {"no finger objects", true, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        engine::GameObject* object =
            row.markers ? engine::AvatarPrefab::Default()->Instantiate("KRB") : engine::GameObject::Create("bare");
        auto* own = object->AddComponent<FilterManager>();
        if (row.buildBank) own->init(5);
        auto* hand = object->AddComponent<AvatarHandLeft>();
        hand->lerp = 0.4f;
        engine::LogCapture log;
        const Landmarks P = OpenHand(1.0f);
        for (int k = 0; k < 3; ++k) Solve(hand, k == 1 ? nullptr : &P);
        EXPECT_EQ(hand->lerp, 0.4f);
        EXPECT_EQ(hand->lastValidTime, -999.0f);
        EXPECT_EQ(log.Count(engine::LogLevel::Warning), 1u);
        EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "[AvatarHandLeft]"));
        EXPECT_EQ(log.Count(engine::LogLevel::Error), 0u);  // the bank's misuse report never fires
    }
}

TEST_F(SourceHandSolverTest, MarkersSitAtTheProximalFingerObjects) {
    Solve(left, nullptr);
    const char* names[4] = {"indexL", "middleL", "ringL", "pinkyL"};
    const char* fingers[4] = {"index1.L", "middle1.L", "ring1.L", "pinky1.L"};
    for (int k = 0; k < 4; ++k) {
        engine::Transform* marker = left->Marker(k);
        ASSERT_NE(marker, nullptr);
        EXPECT_EQ(marker->gameObject()->name(), names[k]);
        engine::Transform* finger = engine::FindInDescendants(puppet->transform(), fingers[k]);
        ASSERT_NE(finger, nullptr);
        EXPECT_EQ(marker->parent(), finger->parent());
        EXPECT_VEC3_EQ(marker->position(), finger->position(), 1e-6);
    }
}

}  // namespace
}  // namespace Orvat::Tolvane
