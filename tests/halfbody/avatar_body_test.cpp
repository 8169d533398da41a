// Legacy body solver on the default avatar (robotKRB's rig). Landmarks are built from the rig's own bone
// positions, so a rest-pose frame must give back the rest rotations and a frame of the whole rig turned
// by R must give R times them.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "halfbody/avatar_body.hpp"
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
using Tolvane::AvatarBody;

float DegreesBetween(Quaternion a, Quaternion b) {
    const Quaternion r = Quaternion::Inverse(a.normalized()) * b.normalized();
    const double v = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
    return static_cast<float>(2.0 * std::atan2(v, std::fabs(double(r.w))) * 57.29577951308232);
}

// Pose landmark -> the rig bone it sits on (face-side landmarks are placed around the head below).
struct Anchor {
    int landmark;
    HumanBodyBones bone;
};
constexpr Anchor kAnchors[] = {
    {11, HumanBodyBones::LeftUpperArm},          {12, HumanBodyBones::RightUpperArm},
    {13, HumanBodyBones::LeftLowerArm},          {14, HumanBodyBones::RightLowerArm},
    {15, HumanBodyBones::LeftHand},              {16, HumanBodyBones::RightHand},
    {17, HumanBodyBones::LeftMiddleProximal},    {18, HumanBodyBones::RightMiddleProximal},
    {21, HumanBodyBones::LeftThumbIntermediate}, {22, HumanBodyBones::RightThumbIntermediate},
    {23, HumanBodyBones::LeftUpperLeg},          {24, HumanBodyBones::RightUpperLeg},
    {25, HumanBodyBones::LeftLowerLeg},          {26, HumanBodyBones::RightLowerLeg},
    {27, HumanBodyBones::LeftFoot},              {28, HumanBodyBones::RightFoot},
    {31, HumanBodyBones::LeftToes},              {32, HumanBodyBones::RightToes},
    {2, HumanBodyBones::LeftEye},                {5, HumanBodyBones::RightEye},
};

// Bones the solve writes on a frontal, fully visible frame without a face.
constexpr HumanBodyBones kSolved[] = {
    HumanBodyBones::Hips,          HumanBodyBones::Spine,         HumanBodyBones::Chest,
    HumanBodyBones::LeftUpperArm,  HumanBodyBones::LeftLowerArm,  HumanBodyBones::LeftHand,
    HumanBodyBones::RightUpperArm, HumanBodyBones::RightLowerArm, HumanBodyBones::RightHand,
    HumanBodyBones::LeftUpperLeg,  HumanBodyBones::LeftLowerLeg,  HumanBodyBones::LeftFoot,
    HumanBodyBones::RightUpperLeg, HumanBodyBones::RightLowerLeg, HumanBodyBones::RightFoot,
};

class LegacyBodyTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefab = engine::AvatarPrefab::Default();
        ASSERT_NE(prefab, nullptr);
        rig = prefab->Instantiate("robotKRB");
        ASSERT_NE(rig, nullptr);
        animator = rig->GetComponent<engine::Animator>();
        ASSERT_NE(animator, nullptr);
        for (HumanBodyBones b : kSolved) rest[engine::ToIndex(b)] = Node(b)->rotation();
        for (int b = 0; b < engine::kHumanBoneCount; ++b)
            if (engine::Transform* t = Node(static_cast<HumanBodyBones>(b))) restPosition[b] = t->position();
    }
    // Adds the solver (its Awake binds the rig) and the hand solvers it hands the arms to.
    void AddSolver() {
        body = rig->AddComponent<AvatarBody>();
        left = rig->AddComponent<Tolvane::AvatarHandLeft>();
        right = rig->AddComponent<Tolvane::AvatarHandRight>();
        ASSERT_TRUE(body->bound()) << body->ErrorMessage;
    }
    engine::Transform* Node(HumanBodyBones b) const { return animator->GetBoneTransform(b); }

    // The router's writes for a frame of the rig in its rest pose turned by `turn` about the hips;
    // world landmarks in camera axes (the solver flips them back), visibilities `score`.
    void WriteRestFrame(Quaternion turn, float score = 1.0f) {
        auto restAt = [&](HumanBodyBones b) { return restPosition[engine::ToIndex(b)]; };
        const Vector3 pivot = restAt(HumanBodyBones::Hips);
        auto place = [&](Vector3 p) { return -(turn * (p - pivot)); };
        for (const Anchor& a : kAnchors) body->WorldPoseLandmarks[a.landmark] = place(restAt(a.bone));
        const Vector3 headPos = restAt(HumanBodyBones::Head);
        const Vector3 offsets[][2] = {{{0, 0.05f, 0.1f}, {}}, {{-0.07f, 0.05f, 0}, {}}, {{0.07f, 0.05f, 0}, {}},
                                      {{-0.02f, 0, 0.09f}, {}}, {{0.02f, 0, 0.09f}, {}}};
        const int faceSide[] = {0, 7, 8, 9, 10};
        for (int k = 0; k < 5; ++k) body->WorldPoseLandmarks[faceSide[k]] = place(headPos + offsets[k][0]);
        body->WorldPoseVisibilities.fill(score);
        body->PoseVisibilities.fill(1.0f);
        body->PoseLandmarks[23] = Vector3(0.5f, 0.5f, 0.0f);
        body->PoseLandmarks[24] = Vector3(0.5f, 0.5f, 0.0f);
        body->received = true;
        body->validInput = true;
        body->validFaceInput = false;
    }
    void RouteRestFrame(Quaternion turn, float score = 1.0f) {
        WriteRestFrame(turn, score);
        body->FixeUpdate();
    }

    engine::World world;
    std::shared_ptr<const engine::AvatarPrefab> prefab;
    engine::GameObject* rig = nullptr;
    engine::Animator* animator = nullptr;
    AvatarBody* body = nullptr;
    Tolvane::AvatarHandLeft* left = nullptr;
    Tolvane::AvatarHandRight* right = nullptr;
    Quaternion rest[engine::kHumanBoneCount]{};
    Vector3 restPosition[engine::kHumanBoneCount]{};  // bone world positions before any solve
};

TEST_F(LegacyBodyTest, BindingDisablesShoulderPointsAndKeepsChestAndHands) {
    AddSolver();
    ASSERT_EQ(body->avatarBonePoint.size(), 32u);
    EXPECT_TRUE(body->ErrorMessage.empty());
    EXPECT_FALSE(body->avatarBonePoint[29].Enabled);
    EXPECT_FALSE(body->avatarBonePoint[30].Enabled);
    for (int i : {2, 7, 18, 22, 31}) EXPECT_TRUE(body->avatarBonePoint[i].Enabled) << i;
    EXPECT_EQ(body->avatarBonePoint[24].Transform.get(), Node(HumanBodyBones::Hips));
    EXPECT_EQ(body->avatarBonePoint[27].Child, 31);
    EXPECT_EQ(body->avatarBonePoint[17].Parent, 16);
}

// A rig turned by R in the landmarks turns every solved bone by R in world space; R = identity is the
// rest pose coming back. The hand solvers get the solved lower-arm rotations.
TEST_F(LegacyBodyTest, TurnedRestFrameTurnsEverySolvedBone) {
    AddSolver();
    const struct {
        const char* name;
        Quaternion turn;
    } cases[] = {
        {"rest", Quaternion::identity()},
        {"yaw 30", Quaternion::AngleAxis(30.0f, Vector3::up())},
        {"yaw -60", Quaternion::AngleAxis(-60.0f, Vector3::up())},
        {"lean back 20", Quaternion::AngleAxis(-20.0f, Vector3::right())},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RouteRestFrame(c.turn);
        EXPECT_FALSE(body->validInput);
        for (HumanBodyBones b : kSolved)
            EXPECT_LT(DegreesBetween(Node(b)->rotation(), c.turn * rest[engine::ToIndex(b)]), 0.5f)
                << engine::ToIndex(b);
        EXPECT_LT(DegreesBetween(left->rotFromArm, Node(HumanBodyBones::LeftLowerArm)->rotation()), 1e-3f);
        EXPECT_LT(DegreesBetween(right->rotFromArm, Node(HumanBodyBones::RightLowerArm)->rotation()), 1e-3f);
    }
}

// Mean confidence below 0.3 moves nothing and keeps the frame pending; at or above it the pose applies.
TEST_F(LegacyBodyTest, ConfidenceGate) {
    AddSolver();
    const Quaternion turn = Quaternion::AngleAxis(40.0f, Vector3::up());
    const struct {
        float score;
        bool moves;
    } cases[] = {{0.29f, false}, {0.31f, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.score);
        RouteRestFrame(turn, c.score);
        const Quaternion expected = c.moves ? turn * rest[0] : rest[0];
        EXPECT_LT(DegreesBetween(Node(HumanBodyBones::Hips)->rotation(), expected), 0.5f);
        EXPECT_EQ(body->validInput, !c.moves);
    }
}

// Root placement per capture mode with the hips at image (0.4, 0.6) against the base (0.5, 0.5); legs
// of a turned frame follow the turn unless the mode (or a hidden lower body) resets them to identity.
TEST_F(LegacyBodyTest, RootFollowsCaptureMode) {
    AddSolver();
    const Quaternion turn = Quaternion::AngleAxis(30.0f, Vector3::up());
    const struct {
        Tolvane::MoCapMode mode;
        float hipVisibility;
        Vector3 root;
        bool legsReset;
    } cases[] = {
        {Tolvane::MoCapMode::jump, 1.0f, {2.0f * 0.1f, 1.6f * -0.1f + 0.8787938f, 0.002470553f}, false},
        {Tolvane::MoCapMode::flat, 1.0f, {0.8f * 2.0f * 0.1f, 0.8787938f, 0.8f * 5.0f * 0.1f + 0.002470553f}, false},
        {Tolvane::MoCapMode::upperbody, 1.0f, {0.0f, 0.8787938f, 0.002470553f}, true},
        {Tolvane::MoCapMode::jump, 0.95f, {0.0f, 0.8787938f, 0.002470553f}, true},  // 0.95 + 0.95 is not > 1.9
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        body->SetMoCapMode(c.mode);
        WriteRestFrame(turn);
        body->PoseLandmarks[23] = Vector3(0.35f, 0.6f, 0.0f);
        body->PoseLandmarks[24] = Vector3(0.45f, 0.6f, 0.0f);
        body->PoseVisibilities[23] = body->PoseVisibilities[24] = c.hipVisibility;
        body->FixeUpdate();
        const Vector3 p = Node(HumanBodyBones::Hips)->localPosition();
        EXPECT_NEAR(p.x, c.root.x, 1e-5f);
        EXPECT_NEAR(p.y, c.root.y, 1e-5f);
        EXPECT_NEAR(p.z, c.root.z, 1e-5f);
        const Quaternion expected = c.legsReset ? Quaternion::identity() : turn * rest[engine::ToIndex(HumanBodyBones::LeftLowerLeg)];
        EXPECT_LT(DegreesBetween(Node(HumanBodyBones::LeftLowerLeg)->rotation(), expected), 0.5f);
    }
}

TEST_F(LegacyBodyTest, CalibrationRequestAndHipBase) {
    AddSolver();
    body->PoseLandmarks[23] = Vector3(0.3f, 0.7f, 0.0f);
    body->PoseLandmarks[24] = Vector3(0.5f, 0.5f, 0.0f);
    const struct {
        int status;
        float visibility23, visibility24;
        bool requested;
        float baseX, baseY;
    } cases[] = {
        {1, 1.0f, 1.0f, false, 0.4f, 0.6f},   // re-bases the hip point only
        {0, 1.0f, 1.0f, true, 0.4f, 0.6f},    // also asks the next solve to measure
        {1, 0.95f, 0.95f, false, 0.5f, 0.5f},  // lower body not visible: centre
        {1, 0.96f, 0.95f, false, 0.4f, 0.6f},
    };
    for (const auto& c : cases) {
        body->calibrate = false;
        body->PoseVisibilities[23] = c.visibility23;
        body->PoseVisibilities[24] = c.visibility24;
        body->Calibrate(c.status);
        EXPECT_EQ(body->calibrate, c.requested) << c.status;
        EXPECT_NEAR(body->baseX, c.baseX, 1e-6f);
        EXPECT_NEAR(body->baseY, c.baseY, 1e-6f);
    }
}

// Measured on an upright camera-facing frame with the lower body visible: the yaw is 0, the upper pitch
// 10 (upright counts as 360, plus the offset 10), the lower pitch 0 (360), the feet 5 (0 - 180 + 180 + 5);
// the request drops after the measuring solve.
TEST_F(LegacyBodyTest, CalibrationMeasuresOnTheNextSolve) {
    AddSolver();
    body->Calibrate(0);
    RouteRestFrame(Quaternion::identity());
    EXPECT_FALSE(body->calibrate);
    EXPECT_NEAR(body->yawdeg, 0.0f, 1e-3f);
    EXPECT_NEAR(std::fmod(body->pitchdegupper, 360.0f), 10.0f, 1e-3f);
    EXPECT_NEAR(std::fmod(body->pitchdeglower, 360.0f), 0.0f, 1e-3f);
    EXPECT_NEAR(body->pitchdegfeet, 5.0f, 1e-3f);
}

// Each solve re-levels the world landmarks (no filter bank here, so they keep the result) with the
// calibration angles as they stand: yaw(up) * (pitch(right) * p), pitch by band (upper body 0..22, legs
// 23..26); the face points with their own pair. Also when the angles change between solves and come
// back to 0, and for a -0 coordinate, which takes the rotation like any other value.
TEST_F(LegacyBodyTest, LandmarksAreRelevelledWithTheAnglesOfEachSolve) {
    AddSolver();
    const struct {
        float upper, lower, yaw, facePitch, faceYaw;
    } steps[] = {
        {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},   {10.0f, 0.0f, 0.0f, 0.0f, 0.0f}, {10.0f, -15.0f, 30.0f, 0.0f, 0.0f},
        {10.0f, -15.0f, 30.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 5.0f, -20.0f}, {0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    };
    const auto expectSame = [](Vector3 a, Vector3 e) {
        EXPECT_TRUE(std::bit_cast<std::uint32_t>(a.x) == std::bit_cast<std::uint32_t>(e.x) &&
                    std::bit_cast<std::uint32_t>(a.y) == std::bit_cast<std::uint32_t>(e.y) &&
                    std::bit_cast<std::uint32_t>(a.z) == std::bit_cast<std::uint32_t>(e.z))
            << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << e.x << ", " << e.y << ", " << e.z << ")";
    };
    for (const auto& st : steps) {
        SCOPED_TRACE(testing::Message() << st.upper << " " << st.lower << " " << st.yaw << " " << st.facePitch);
        WriteRestFrame(Quaternion::identity());
        body->WorldPoseLandmarks[13].x = -0.0f;
        body->faceLandmarks[21] = Vector3(0.2f, -0.0f, 0.4f);
        body->faceLandmarks[397] = Vector3(-0.1f, 0.3f, 0.05f);
        const auto raw = body->WorldPoseLandmarks;
        const auto rawFace = body->faceLandmarks;
        body->pitchdegupper = st.upper;
        body->pitchdeglower = st.lower;
        body->pitchdegfeet = 0.0f;
        body->yawdeg = st.yaw;
        body->facePitchDeg = st.facePitch;
        body->yawdegface = st.faceYaw;
        body->FixeUpdate();
        const auto relevel = [](Vector3 p, float pitch, float yaw) {
            return Quaternion::AngleAxis(yaw, Vector3::up()) * (Quaternion::AngleAxis(pitch, Vector3::right()) * p);
        };
        for (int i : {0, 11, 13, 16}) expectSame(body->WorldPoseLandmarks[i], relevel(raw[i], st.upper, st.yaw));
        for (int i : {23, 26}) expectSame(body->WorldPoseLandmarks[i], relevel(raw[i], st.lower, st.yaw));
        for (int i : {21, 397}) expectSame(body->faceLandmarks[i], relevel(rawFace[i], st.facePitch, st.faceYaw));
    }
}

// Upper legs level with the hips (within 0.1) are moved 0.01 below them at binding; higher ones stay.
TEST_F(LegacyBodyTest, UpperLegFixUp) {
    const float hipsY = Node(HumanBodyBones::Hips)->position().y;
    const struct {
        float above;
        float expectedY;
    } cases[] = {{0.05f, hipsY - 0.01f}, {0.2f, hipsY + 0.2f}};
    for (const auto& c : cases) {
        SetUp();
        for (HumanBodyBones leg : {HumanBodyBones::LeftUpperLeg, HumanBodyBones::RightUpperLeg}) {
            const Vector3 p = Node(leg)->position();
            Node(leg)->SetPosition(Vector3(p.x, hipsY + c.above, p.z));
        }
        AddSolver();
        for (HumanBodyBones leg : {HumanBodyBones::LeftUpperLeg, HumanBodyBones::RightUpperLeg})
            EXPECT_NEAR(Node(leg)->position().y, c.expectedY, 1e-5f) << c.above;
    }
}

// Without a face the head drifts back to identity by delta time / 0.5 of the remaining turn per solve.
TEST_F(LegacyBodyTest, HeadDriftsHomeWithoutFace) {
    AddSolver();
    // A face seen from the front, chin below the eyes (non-degenerate up vector).
    body->faceLandmarks[21] = Vector3(0.45f, 0.40f, 0.0f);
    body->faceLandmarks[251] = Vector3(0.55f, 0.40f, 0.0f);
    body->faceLandmarks[172] = Vector3(0.46f, 0.50f, 0.0f);
    body->faceLandmarks[397] = Vector3(0.54f, 0.50f, 0.0f);
    body->smoothedRotationFace = Quaternion::AngleAxis(60.0f, Vector3::up());
    world.Step(0.1);  // delta time 0.1 s: a fifth of the way home
    RouteRestFrame(Quaternion::identity());
    EXPECT_NEAR(DegreesBetween(body->lastValidRotationFace, Quaternion::identity()), 48.0f, 0.05f);
    EXPECT_LT(DegreesBetween(Node(HumanBodyBones::Head)->rotation(), body->lastValidRotationFace), 1e-3f);
    EXPECT_NEAR(DegreesBetween(Node(HumanBodyBones::Neck)->rotation(), Quaternion::identity()), 0.3f * 48.0f, 0.5f);
}

// A binding that fails logs its message and leaves the solver with no body points and no bone
// references: solves, the rest-pose restore and the point helpers then touch no bone.
TEST_F(LegacyBodyTest, FailedBindingIsLoggedAndLeavesTheSolverInert) {
    const struct {
        const char* name;
        bool boundBefore;  // bound to robotKRB first, then re-bound to a rig that is not humanoid
    } cases[] = {{"no rig on the object", false}, {"re-bound to a non-humanoid rig", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        engine::LogCapture log;
        if (c.boundBefore) {
            AddSolver();
            engine::Animator* notHuman = engine::GameObject::Create("prop")->AddComponent<engine::Animator>(nullptr);
            EXPECT_FALSE(body->MapToAvatarBone(notHuman));
        } else {
            body = engine::GameObject::Create("robotKRB")->AddComponent<AvatarBody>();
        }
        EXPECT_FALSE(body->bound());
        EXPECT_EQ(body->ErrorMessage, "Animator is not human.");
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "Animator is not human."));
        EXPECT_TRUE(body->avatarBonePoint.empty());
        for (engine::Transform* ref : {body->root.get(), body->lhip.get(), body->rtoe.get(), body->lelbow.get(),
                                       body->relbow.get(), body->neck.get(), body->head.get()})
            EXPECT_EQ(ref, nullptr);

        const Quaternion hipsBefore = Node(HumanBodyBones::Hips)->rotation();
        const Vector3 rootBefore = Node(HumanBodyBones::Hips)->localPosition();
        if (c.boundBefore) {
            WriteRestFrame(Quaternion::AngleAxis(40.0f, Vector3::up()));
        } else {
            body->received = body->validInput = true;
        }
        body->FixeUpdate();
        body->SetInitTPose();
        body->LookAt(24, 23, Vector3::up());
        body->SetDefaultRotation(24, 23, Vector3::forward());
        EXPECT_TRUE(body->validInput);  // no solve ran
        EXPECT_EQ(body->TriangleNormal(23, 0, 5), Vector3::zero());
        EXPECT_EQ(body->GetVectorAngle(5, 6, 23), 0.0f);
        EXPECT_LT(DegreesBetween(Node(HumanBodyBones::Hips)->rotation(), hipsBefore), 1e-4f);
        EXPECT_EQ(Node(HumanBodyBones::Hips)->localPosition(), rootBefore);
    }
}

}  // namespace
