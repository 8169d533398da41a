// Tracked-rig head and face reference points: face intake and the companion's face flag, the mouth
// and inner-eye points (window, mirroring, sign rule), and the head shared between Head and Neck from a
// face transform or a full mesh, with calibration and the head's parent frame.
#include <cmath>
#include <limits>

#include "avatar_body2_fixture.hpp"

namespace tracked_rig_test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A native face: inner lips around (0.5, -0.31) and inner eye corners at y -0.25 (router layout: y is
// already -(y * aspect), so up is positive like the pose slots).
std::vector<float> FaceA() {
    return NativeFace({0.5f, -0.30f, 0.01f}, {0.5f, -0.32f, 0.03f}, {0.45f, -0.25f, 0.0f}, {0.55f, -0.25f, 0.0f});
}
// Mouth point of FaceA in landmark space: (1 - x, y, -z) of the lips' mean.
constexpr Vector3 kMouthA{0.5f, -0.31f, -0.02f};

// Row-major face transform: a turn of `yawDegrees` about +y (engine convention), centimetres away.
std::array<float, 16> YawTransform(float yawDegrees) {
    const float a = yawDegrees * engine::Mathf::Deg2Rad;
    const float c = std::cos(a), s = std::sin(a);
    return {c, 0.0f, s, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, -s, 0.0f, c, -50.0f, 0.0f, 0.0f, 0.0f, 1.0f};
}

void ExpectNear(Vector3 actual, Vector3 expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

class FaceTest : public TrackedRigTest {
protected:
    void SetUp() override {
        TrackedRigTest::SetUp();
        ASSERT_TRUE(SetPose(FrontalPose()));  // shoulders at y -0.225: the sign reference
    }
};

TEST_F(FaceTest, IntakeNeedsAFullArrayWithFiniteMouthAndEyeCorners) {
    auto broken = [](int landmark, int axis, float value) {
        std::vector<float> face = FaceA();
        face[static_cast<std::size_t>(landmark * 3 + axis)] = value;
        return face;
    };
    const std::vector<float> full = FaceA();
    const std::vector<float> short1433(full.begin(), full.end() - 1);
    struct Case {
        const char* name;
        std::vector<float> data;
        bool accepted;
    };
    const Case cases[] = {
        {"native face", FaceA(), true},
        {"none", {}, false},
        {"1433 values", short1433, false},
        {"NaN at inner eye corner 133", broken(133, 0, kNaN), false},
        {"infinite lower lip depth", broken(14, 2, std::numeric_limits<float>::infinity()), false},
        {"NaN at eye corner 362 y", broken(362, 1, kNaN), false},
        {"NaN at the forehead (not needed)", broken(10, 1, kNaN), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(body->SetFaceLandmarkData(FaceA()));
        ASSERT_TRUE(fingers->HasValidInputFaceLandmarks());
        const Vector3 lip = body->lipPos;
        EXPECT_EQ(body->SetFaceLandmarkData(c.data), c.accepted);
        EXPECT_EQ(fingers->HasValidInputFaceLandmarks(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(body->lipPos, lip);
        }
        for (const Vector3 p : {body->lipPos, body->eyeLeftPos, body->eyeRightPos}) EXPECT_TRUE(p.isFinite());
    }
}

TEST_F(FaceTest, NativeFaceMovesTheReferencePointsAndLeavesTheHeadAlone) {
    for (int frame = 0; frame < 5; ++frame) ASSERT_TRUE(body->SetFaceLandmarkData(FaceA()));
    ExpectNear(body->lipPos, kMouthA, 1e-6f);
    // Mirrored: the left eye point is landmark 362, the right one 133, both with x as 1 - x.
    ExpectNear(body->eyeLeftPos, {0.45f, -0.25f, 0.0f}, 1e-6f);
    ExpectNear(body->eyeRightPos, {0.55f, -0.25f, 0.0f}, 1e-6f);

    // Window full: each new mouth moves the point a fifth of the way from the value that leaves.
    const std::vector<float> faceB = NativeFace({0.6f, -0.2f, 0.0f}, {0.6f, -0.2f, 0.0f}, {0.45f, -0.25f, 0.0f},
                                                {0.55f, -0.25f, 0.0f});
    const Vector3 mouthB{0.4f, -0.2f, 0.0f};
    for (int step = 1; step <= 2; ++step) {
        ASSERT_TRUE(body->SetFaceLandmarkData(faceB));
        ExpectNear(body->lipPos, kMouthA + (mouthB - kMouthA) * (0.2f * static_cast<float>(step)), 1e-5f);
    }
    EXPECT_FALSE(body->HumanBodyBonesRotationTable.Contains(HumanBodyBones::Head));
    EXPECT_FALSE(body->HumanBodyBonesRotationTable.Contains(HumanBodyBones::Neck));
    EXPECT_EQ(body->currentHeadYaw(), 0.0f);
}

TEST_F(FaceTest, FacePointsFollowThePoseSlotsUpwards) {
    struct Case {
        const char* name;
        bool withPose;
        float faceYSign;  // +1: the router's layout (up positive), -1: a source with y down
        float lipY;
    };
    const Case cases[] = {
        {"same sign as the shoulders: kept", true, 1.0f, -0.31f},
        {"opposite sign: negated", true, -1.0f, -0.31f},
        {"no pose yet (product 0): negated", false, 1.0f, 0.31f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        body->ResetTrackingState();
        if (c.withPose) {
            ASSERT_TRUE(SetPose(FrontalPose()));
        }
        std::vector<float> face = FaceA();
        for (int landmark : {13, 14, 133, 362}) face[static_cast<std::size_t>(landmark * 3 + 1)] *= c.faceYSign;
        ASSERT_TRUE(body->SetFaceLandmarkData(face));
        EXPECT_NEAR(body->lipPos.y, c.lipY, 1e-6f);
        EXPECT_NEAR(body->eyeLeftPos.y, c.lipY > 0.0f ? 0.25f : -0.25f, 1e-6f);
    }
}

// Head from a face transform. The canonical head points face -z with the chin slightly forward, so a
// transform without rotation measures yaw 0 and a pitch under a degree; a turn of the transform by yaw
// t is measured, mirrored, as -t. The head takes 0.7 and the neck 0.3 of the rotation, expressed against
// the head's parent (the neck node) as it stands.
TEST_F(FaceTest, FaceTransformTurnsHeadAndNeck) {
    struct Case {
        const char* name;
        float transformYaw;
        float neckYaw;  // another writer's neck turn (the head's parent frame)
        bool calibrated;
        float headYaw;  // expected, degrees about +y (within the pitch of under a degree)
    };
    const Case cases[] = {
        {"no rotation", 0.0f, 0.0f, false, 0.0f},
        {"turned 30", 30.0f, 0.0f, false, -21.0f},
        {"turned 30 under a neck turned 10", 30.0f, 10.0f, false, -28.0f},
        {"turned 30, calibrated there", 30.0f, 0.0f, true, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        body->ResetHeadCalibration();
        Node(HumanBodyBones::Neck)->SetLocalRotation(Quaternion::AngleAxis(c.neckYaw, Vector3::up()));
        const auto transform = YawTransform(c.transformYaw);
        body->SetFaceTransform(transform);
        ASSERT_TRUE(body->hasFaceTransform);
        ASSERT_TRUE(body->SetFaceLandmarkData(FaceA()));
        EXPECT_NEAR(body->currentHeadYaw(), -c.transformYaw, 0.1f);
        EXPECT_LT(std::fabs(body->currentHeadPitch()), 1.0f);
        if (c.calibrated) {
            body->CalibrateHead();
            EXPECT_EQ(body->headYawOffset, body->currentHeadYaw());
            ASSERT_TRUE(body->SetFaceLandmarkData(FaceA()));
        }
        EXPECT_LT(DegreesBetween(Entry(HumanBodyBones::Head), Quaternion::AngleAxis(c.headYaw, Vector3::up())), 1.0f);
        EXPECT_LT(DegreesBetween(Entry(HumanBodyBones::Neck), Quaternion::AngleAxis(c.headYaw * 3.0f / 7.0f, Vector3::up())),
                  1.0f);
    }
}

TEST_F(FaceTest, FullMeshHeadPointsGiveTheHeadWithoutATransform) {
    // Landmarks 10, 152, 234, 454 at the canonical points (scaled), stored with z negated as delivered.
    std::vector<float> face = FaceA();
    for (int k = 0; k < 4; ++k) {
        const Vector3 c = AvatarBody2::kCanonicalHeadPoints[static_cast<std::size_t>(k)] * 0.01f;
        SetFacePoint(face, AvatarBody2::kHeadLandmarks[static_cast<std::size_t>(k)], {c.x, c.y, -c.z});
    }
    body->SetFaceTransform({});
    ASSERT_TRUE(body->SetFaceLandmarkData(face));
    EXPECT_NEAR(body->currentHeadYaw(), 0.0f, 0.1f);
    EXPECT_LT(std::fabs(body->currentHeadPitch()), 1.0f);
    EXPECT_LT(DegreesBetween(Entry(HumanBodyBones::Head), Quaternion::identity()), 1.0f);

    // A head point that is not finite skips the head but not the reference points.
    body->HumanBodyBonesRotationTable.Remove(HumanBodyBones::Head);
    face[10 * 3 + 1] = kNaN;
    const Vector3 lip = body->lipPos;
    SetFacePoint(face, 13, {0.7f, -0.2f, 0.0f});
    ASSERT_TRUE(body->SetFaceLandmarkData(face));
    EXPECT_FALSE(body->HumanBodyBonesRotationTable.Contains(HumanBodyBones::Head));
    EXPECT_NE(body->lipPos, lip);
    EXPECT_TRUE(std::isfinite(body->currentHeadYaw()));
}

TEST_F(FaceTest, AFaceTransformThatIsShortOrNotFiniteCountsAsNone) {
    auto transform = YawTransform(30.0f);
    for (int bad : {0, 1}) {
        SCOPED_TRACE(bad);
        body->SetFaceTransform(transform);
        ASSERT_TRUE(body->hasFaceTransform);
        if (bad == 0) {
            body->SetFaceTransform(std::span<const float>(transform.data(), 15));
        } else {
            auto broken = transform;
            broken[5] = kNaN;
            body->SetFaceTransform(broken);
        }
        EXPECT_FALSE(body->hasFaceTransform);
        // Without the transform the native face has no head geometry: nothing is written.
        body->HumanBodyBonesRotationTable.Remove(HumanBodyBones::Head);
        ASSERT_TRUE(body->SetFaceLandmarkData(FaceA()));
        EXPECT_FALSE(body->HumanBodyBonesRotationTable.Contains(HumanBodyBones::Head));
    }
}

}  // namespace
}  // namespace tracked_rig_test
