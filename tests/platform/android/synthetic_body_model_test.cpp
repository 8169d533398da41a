// The synthetic body model: hand-computed T-pose and hanging-arm frames in camera millimetres and
// pixels, the person box, joints outside the SMPL-X block left 0, agreement with the holistic landmarks
// the same performer gives at the same time, the person-in-view rule, invalid input, and the name
// tables against the full-body line's.
//
// Hand arithmetic uses the default avatar's bind pose (every bind rotation is identity):
//   hips (0, 0.8787938, 0.002470553); upper arms at (-+0.175, 1.3887938); forearm 0.28 and hand 0.25
//   further out, so the hands are at (-+0.705, 1.3887938); neck at y 1.4387938; eyes at y 1.6237938,
//   z + 0.085; middle finger 0.095 + 0.05 + 0.028 past the hand, z + 0.01, tip 0.8 x 0.028 further;
//   toes at y 0.0187938, z + 0.12, the big toe 0.04 further forwards.
// Camera: (0, 1.2, 2.0) looking along -z, focal 480 px, set explicitly so that the whole body is in view.
// A body point at z 0.002470553 has depth Z = 1.997529447 m.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "platform/android/holistic_feed.hpp"
#include "platform/android/synthetic_body_fixture.hpp"
#include "platform/android/synthetic_body_model.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/engine/avatar_asset.hpp"
#include "tracking/amode_constants.hpp"

namespace {

using android::BodyModelRequest;
using android::BodyModelResult;
using android::FrameImage;
using android::PerformerPose;
using android::SmplxJoints;
using android::SyntheticBodyModelFeed;
using android::SyntheticPerformer;
using engine::HumanBodyBones;
using Constants = Orvat::AModeNative::AModeConstants;

constexpr float kMmTol = 0.01f;
constexpr float kPxTol = 2e-3f;

struct Xyz {
    float x, y, z;
};
Xyz Joint3D(const BodyModelResult& r, int blockIndex) {
    const auto at = static_cast<std::size_t>(SmplxJoints::FirstJoint + blockIndex) * 3;
    return {r.joints3D[at], r.joints3D[at + 1], r.joints3D[at + 2]};
}
float Joint2D(const BodyModelResult& r, int blockIndex, int axis) {
    return r.joints2D[static_cast<std::size_t>(SmplxJoints::FirstJoint + blockIndex) * 2 + axis];
}
int J(std::string_view name) { return SmplxJoints::IndexOf(name); }

BodyModelRequest Request(double t, bool mirror, int width, int height) {
    BodyModelRequest request;
    request.captureTimeSeconds = t;
    request.mirror = mirror;
    request.frameWidth = width;
    request.frameHeight = height;
    return request;
}

// 2 m in front of the performer, 1.2 m high.
android::PerformerCamera FarCamera() {
    android::PerformerCamera camera;
    camera.position = {0.0f, 1.2f, 2.0f};
    return camera;
}

class BodyModelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(performer.ok()) << "default avatar not found";
        performer.SetCamera(FarCamera());
    }

    // The result the feed gives, from a buffer filled with garbage first (the feed must overwrite it).
    BodyModelResult& Fill(const BodyModelRequest& request, bool expectResult = true) {
        result->joints3D.fill(7.0f);
        result->joints2D.fill(std::numeric_limits<float>::quiet_NaN());
        result->keypoints.fill(7.0f);
        result->boxX1 = result->boxY1 = result->boxX2 = result->boxY2 = result->detectorConf = 7.0f;
        result->personTracked = result->hasKeypoints = !expectResult;
        EXPECT_EQ(feed.FillResult(request, *result), expectResult);
        return *result;
    }

    SyntheticPerformer performer;
    SyntheticBodyModelFeed feed{performer};
    std::unique_ptr<BodyModelResult> result = std::make_unique<BodyModelResult>();
};

TEST_F(BodyModelTest, HandComputedJointsInCameraMillimetresAndPixels) {
    // Own left arm hanging: its hand is 0.53 m below the upper arm, at (-0.175, 0.8587938).
    PerformerPose hanging;
    hanging.SetRest();
    hanging[HumanBodyBones::LeftUpperArm] = android::ArmElevation(true, 0.0f);
    PerformerPose tpose;
    tpose.SetRest();

    // Camera millimetres: x = world x (mirrored) or -x, y = -(y - 1.2), z = 2 - z. Pixels in a 480 x 640
    // frame: u = 240 + 480 x / Z, v = 320 + 480 y / Z (x, y, Z in metres).
    //   T-pose hand (+-0.705, 1.3887938): (705, -188.7938, 1997.529447) mm,
    //     u = 240 + 480 * 0.705 / 1.997529447 = 409.40927, v = 320 - 480 * 0.1887938 / 1.997529447 = 274.63345.
    //   Hanging hand (-0.175, 0.8587938): mirrored x = -175, y = 341.2062 mm,
    //     u = 240 - 480 * 0.175 / Z = 197.94805, v = 320 + 480 * 0.3412062 / Z = 401.99077.
    //     Unmirrored the own left hand has x = 175 mm, u = 240 + 480 * 0.175 / Z = 282.05195, and the own
    //     right one in T-pose x = -705 mm, u = 240 - 480 * 0.705 / Z = 70.59073.
    //   Pelvis (0, 0.8787938): (0, 321.2062, 1997.529447) mm, u = 240, v = 320 + 480 * 0.3212062 / Z = 397.18483.
    // Labels follow the imaged person: mirrored, "lwri" is the own right hand, "rwri" the own left.
    struct Case {
        const char* what;
        const PerformerPose* pose;
        bool mirror;
        const char* joint;
        Xyz mm;
        float u, v;
    };
    constexpr float Z = 1997.529447f;  // mm
    const Case cases[] = {
        {"T-pose, mirrored", &tpose, true, "lwri", {705.0f, -188.7938f, Z}, 409.40927f, 274.63345f},
        {"T-pose, unmirrored", &tpose, false, "lwri", {705.0f, -188.7938f, Z}, 409.40927f, 274.63345f},
        {"T-pose pelvis", &tpose, true, "pelv", {0.0f, 321.2062f, Z}, 240.0f, 397.18483f},
        {"hanging, mirrored: own left", &hanging, true, "rwri", {-175.0f, 341.2062f, Z}, 197.94805f, 401.99077f},
        {"hanging, mirrored: own right", &hanging, true, "lwri", {705.0f, -188.7938f, Z}, 409.40927f, 274.63345f},
        {"hanging, unmirrored: own left", &hanging, false, "lwri", {175.0f, 341.2062f, Z}, 282.05195f, 401.99077f},
        {"hanging, unmirrored: own right", &hanging, false, "rwri", {-705.0f, -188.7938f, Z}, 70.59073f, 274.63345f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        performer.SetFixedPose(*c.pose);
        const BodyModelResult& r = Fill(Request(3.0, c.mirror, 480, 640));
        ASSERT_TRUE(r.personTracked);
        const Xyz p = Joint3D(r, J(c.joint));
        EXPECT_NEAR(p.x, c.mm.x, kMmTol);
        EXPECT_NEAR(p.y, c.mm.y, kMmTol);
        EXPECT_NEAR(p.z, c.mm.z, kMmTol);
        EXPECT_NEAR(Joint2D(r, J(c.joint), 0), c.u, kPxTol);
        EXPECT_NEAR(Joint2D(r, J(c.joint), 1), c.v, kPxTol);
    }
}

TEST_F(BodyModelTest, TPoseBoxKeypointsAndConfidence) {
    performer.SetMotionEnabled(false);
    const BodyModelResult& r = Fill(Request(0.0, true, 480, 640));
    ASSERT_TRUE(r.personTracked);
    EXPECT_TRUE(r.hasKeypoints);
    EXPECT_FLOAT_EQ(r.detectorConf, 0.95f);

    // Box: projected extremes plus 10 px.
    //   Sides: middle finger tips at x +-0.9004, depth 1.987529447: 240 +- 217.45187 -+ 10 -> 12.54813, 467.45187.
    //   Top: the ears, 0.07 behind the eyes along the head's forward axis. The head's up runs from the neck
    //     (y 1.4387938, z 0.002470553) to the eyes' midpoint (y 1.6237938, z 0.087470553): (0.185, 0.085)
    //     / 0.2035927 = (0.9086768, 0.4175002) in (y, z); forward = up x side (side = own left, -x) is
    //     (-0.4175002, 0.9086768). Ear: y 1.6237938 + 0.07 * 0.4175002 = 1.6530188, z 0.087470553 - 0.07 *
    //     0.9086768 = 0.0238632, depth 1.9761368: 320 - 480 * 0.4530188 / 1.9761368 - 10 = 199.96256.
    //   Bottom: big toes at y 0.0187938, depth 1.837529447: 320 + 480 * 1.1812062 / 1.837529447 + 10 = 638.55504.
    EXPECT_NEAR(r.boxX1, 12.54813f, kPxTol);
    EXPECT_NEAR(r.boxX2, 467.45187f, kPxTol);
    EXPECT_NEAR(r.boxY1, 199.96256f, kPxTol);
    EXPECT_NEAR(r.boxY2, 638.55504f, kPxTol);

    // Keypoint 9 is "lwri": the T-pose hand above, inside the frame.
    EXPECT_NEAR(r.keypoints[9 * 3], 409.40927f, kPxTol);
    EXPECT_NEAR(r.keypoints[9 * 3 + 1], 274.63345f, kPxTol);
    EXPECT_EQ(r.keypoints[9 * 3 + 2], 1.0f);

    // In a frame too short for the legs the box is clamped and the ankles' keypoints lose confidence.
    const BodyModelResult& short_ = Fill(Request(0.0, true, 480, 400));
    ASSERT_TRUE(short_.personTracked);
    EXPECT_EQ(short_.boxY2, 400.0f);
    EXPECT_EQ(short_.keypoints[15 * 3 + 2], 0.0f);  // lank
    EXPECT_EQ(short_.keypoints[5 * 3 + 2], 1.0f);   // lsho
}

TEST_F(BodyModelTest, OnlyTheSmplxBlockIsFilled) {
    const BodyModelResult& r = Fill(Request(9.3, true, 640, 480));
    ASSERT_TRUE(r.personTracked);
    for (int j = 0; j < android::BodyResultImage::JointCount; ++j) {
        const bool inBlock = j >= 179 && j <= 220;
        const float* p3 = &r.joints3D[static_cast<std::size_t>(j) * 3];
        const float* p2 = &r.joints2D[static_cast<std::size_t>(j) * 2];
        if (inBlock) {
            // In front of the camera (about 2 m away) with finite pixels.
            ASSERT_TRUE(std::isfinite(p3[0]) && std::isfinite(p3[1]) && p3[2] > 1000.0f) << "joint " << j;
            ASSERT_TRUE(std::isfinite(p2[0]) && std::isfinite(p2[1])) << "joint " << j;
        } else {
            ASSERT_TRUE(p3[0] == 0.0f && p3[1] == 0.0f && p3[2] == 0.0f) << "joint " << j;
            ASSERT_TRUE(p2[0] == 0.0f && p2[1] == 0.0f) << "joint " << j;
        }
    }
}

// The body model and the holistic tracker see the same camera: in a frame of the holistic upright image's
// size, a joint's pixels are the landmark's normalised position times the image size, and its millimetres
// relative to the hip centre are the world landmark (metres from the hip centre) times 1000.
TEST_F(BodyModelTest, AgreesWithTheHolisticLandmarksOfTheSameTime) {
    const struct {
        const char* joint;
        int landmark;
    } pairs[] = {{"lsho", 11}, {"rsho", 12}, {"lelb", 13}, {"relb", 14}, {"lwri", 15}, {"rwri", 16}, {"lhip", 23},
                 {"rhip", 24}, {"lkne", 25}, {"rkne", 26}, {"lank", 27}, {"rank", 28}, {"leye", 2},  {"reye", 5}};
    const struct {
        double bodyTime, offset;
        bool mirror;
    } cases[] = {{1.0, 0.0, true}, {9.3, 0.0, true}, {5.1, 0.0, false}, {9.0, 0.3, true}};

    std::vector<std::byte> image(FrameImage::Size);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "t " << c.bodyTime << " offset " << c.offset << " mirror " << c.mirror);
        feed.SetTimeOffset(c.offset);
        const BodyModelResult& r = Fill(Request(c.bodyTime, c.mirror, 480, 640));
        ASSERT_TRUE(r.personTracked);

        std::fill(image.begin(), image.end(), std::byte{0});
        android::FeedRequest holistic;
        holistic.captureTimeSeconds = c.bodyTime + c.offset;
        holistic.orientation = 1;  // portrait: landmarks upright in a 480 x 640 image
        holistic.mirror = c.mirror;
        android::PreviewImage preview;
        ASSERT_TRUE(performer.FillFrame(holistic, image, preview));
        ASSERT_TRUE(FrameImage::Get<std::uint32_t>(image, FrameImage::Flags) & FrameImage::FlagPoseTracked);
        auto landmark = [&](std::size_t block, int i, int axis) {
            const std::size_t at = block + static_cast<std::size_t>(i) * FrameImage::LandmarkSize + 4 * axis;
            return FrameImage::Get<float>(image, at);
        };

        const Xyz lh = Joint3D(r, J("lhip")), rh = Joint3D(r, J("rhip"));
        const Xyz hipCentre{(lh.x + rh.x) * 0.5f, (lh.y + rh.y) * 0.5f, (lh.z + rh.z) * 0.5f};
        for (const auto& p : pairs) {
            SCOPED_TRACE(p.joint);
            const int j = J(p.joint);
            EXPECT_NEAR(Joint2D(r, j, 0), landmark(FrameImage::PoseImage, p.landmark, 0) * 480.0f, kPxTol);
            EXPECT_NEAR(Joint2D(r, j, 1), landmark(FrameImage::PoseImage, p.landmark, 1) * 640.0f, kPxTol);
            const Xyz mm = Joint3D(r, j);
            EXPECT_NEAR(mm.x - hipCentre.x, landmark(FrameImage::PoseWorld, p.landmark, 0) * 1000.0f, kMmTol);
            EXPECT_NEAR(mm.y - hipCentre.y, landmark(FrameImage::PoseWorld, p.landmark, 1) * 1000.0f, kMmTol);
            EXPECT_NEAR(mm.z - hipCentre.z, landmark(FrameImage::PoseWorld, p.landmark, 2) * 1000.0f, kMmTol);
        }
    }
}

// A person is in view while both shoulders project inside the frame; otherwise the model reports an
// untracked result with nothing in it. Shoulders at world x +-0.175: unmirrored, a camera at x = cx puts
// the own right one at u = 240 + 480 (cx - 0.175) / 1.997529447, outside for cx < -0.8238, while the
// own left one stays inside down to cx = -1.1738.
TEST_F(BodyModelTest, PersonInViewOnlyWhileBothShouldersAreInside) {
    const struct {
        float cameraX;
        int width, height;
        bool tracked;
    } cases[] = {{0.0f, 480, 640, true}, {-1.0f, 480, 640, false}, {5.0f, 480, 640, false},
                 {0.0f, 0, 640, false},  {0.0f, 480, -1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "camera x " << c.cameraX << ", frame " << c.width << " x " << c.height);
        android::PerformerCamera camera = FarCamera();
        camera.position.x = c.cameraX;
        performer.SetCamera(camera);
        const BodyModelResult& r = Fill(Request(2.0, false, c.width, c.height));
        EXPECT_EQ(r.personTracked, c.tracked);
        EXPECT_EQ(r.hasKeypoints, c.tracked);
        if (c.tracked) continue;
        EXPECT_EQ(r.detectorConf, 0.0f);
        EXPECT_EQ(r.boxX1 + r.boxY1 + r.boxX2 + r.boxY2, 0.0f);
        for (float v : r.joints3D) ASSERT_EQ(v, 0.0f);
        for (float v : r.joints2D) ASSERT_EQ(v, 0.0f);
        for (float v : r.keypoints) ASSERT_EQ(v, 0.0f);
    }
}

TEST_F(BodyModelTest, InvalidInput) {
    // A non-finite time is read as 0.
    const Xyz atZero = Joint3D(Fill(Request(0.0, true, 480, 640)), J("lwri"));
    for (double t : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        const Xyz p = Joint3D(Fill(Request(t, true, 480, 640)), J("lwri"));
        EXPECT_EQ(p.x, atZero.x);
        EXPECT_EQ(p.y, atZero.y);
        EXPECT_EQ(p.z, atZero.z);
    }
    // Without an avatar the model has no result to publish.
    SyntheticPerformer empty{engine::AvatarAssetData{}};
    ASSERT_FALSE(empty.ok());
    SyntheticBodyModelFeed emptyFeed(empty);
    EXPECT_FALSE(emptyFeed.FillResult(Request(1.0, true, 480, 640), *result));
}

TEST(SmplxJointTable, MatchesTheFullBodyLinesTables) {
    EXPECT_EQ(SmplxJoints::FirstJoint, Constants::SmplxFirstJoint);
    EXPECT_EQ(SmplxJoints::Count, Constants::SmplxJointCount);
    EXPECT_EQ(SmplxJoints::Names, Constants::SmplxJointNames);
    EXPECT_EQ(SmplxJoints::KeypointNames, Constants::KeypointNames);
    EXPECT_EQ(android::BodyResultImage::JointCount, Constants::JointCount);
    // nose, leye, reye, lear, rear, lsho, rsho, lelb, relb, lwri, rwri, lhip, rhip, lkne, rkne, lank, rank.
    const std::array<int, 17> keypointJoints = {27, 29, 28, 31, 30, 16, 17, 18, 19, 20, 21, 1, 2, 4, 5, 7, 8};
    EXPECT_EQ(SmplxJoints::KeypointJoints, keypointJoints);
}

TEST(SmplxJointTable, PartnersExchangeSides) {
    const std::array<std::array<int, 2>, 17> pairs = {{{1, 2}, {4, 5}, {7, 8}, {10, 11}, {13, 14}, {16, 17},
                                                       {18, 19}, {20, 21}, {23, 24}, {25, 26}, {28, 29}, {30, 31},
                                                       {32, 35}, {33, 36}, {34, 37}, {38, 40}, {39, 41}}};
    std::array<int, SmplxJoints::Count> expected{};
    for (int j = 0; j < SmplxJoints::Count; ++j) expected[j] = j;
    for (const auto& p : pairs) {
        expected[p[0]] = p[1];
        expected[p[1]] = p[0];
    }
    for (int j = 0; j < SmplxJoints::Count; ++j)
        EXPECT_EQ(SmplxJoints::Partner(j), expected[j]) << SmplxJoints::Names[j];
}

}  // namespace

// Squat and raised knee at the far camera, unmirrored, portrait 480 x 640: with the bind pose above
// (upper legs 0.06 below the hips, thigh and shin 0.37 each) the squat's knee sits at the hips' bind
// depth 0.37 below them, the ankle at bind, the hips 0.37 down and back.
TEST_F(BodyModelTest, HandComputedLegPoses) {
    PerformerPose squat;
    squat.SetRest();
    android::SquatPose(squat);
    PerformerPose knee;
    knee.SetRest();
    android::RaisedLeftKneePose(knee);
    const struct {
        const PerformerPose* pose;
        const char* joint;
        Xyz mm;
        float u, v;
    } cases[] = {
        {&squat, "lkne", {90.0f, 751.2062f, 1997.5294f}, 261.627f, 500.513f},
        {&squat, "lank", {90.0f, 1121.2062f, 1997.5294f}, 261.627f, 589.422f},
        {&squat, "pelv", {0.0f, 691.2062f, 2367.5294f}, 240.0f, 460.137f},
        {&knee, "lkne", {90.0f, 381.2062f, 1627.5294f}, 266.543f, 432.427f},
    };
    for (const auto& c : cases) {
        performer.SetFixedPose(*c.pose);
        const BodyModelResult& r = Fill(Request(0.0, false, 480, 640));
        const Xyz p = Joint3D(r, J(c.joint));
        EXPECT_NEAR(p.x, c.mm.x, 0.05f) << c.joint;
        EXPECT_NEAR(p.y, c.mm.y, 0.05f) << c.joint;
        EXPECT_NEAR(p.z, c.mm.z, 0.05f) << c.joint;
        EXPECT_NEAR(Joint2D(r, J(c.joint), 0), c.u, 5e-3f) << c.joint;
        EXPECT_NEAR(Joint2D(r, J(c.joint), 1), c.v, 5e-3f) << c.joint;
    }
}

// The full-body loop through its camera in the landscape frame: feet out of view at 2 m and in view at
// 2.6 m, the reaching hand's palm area about 1.2 m from the camera, crossed wrists, and the two side
// steps out of view.
TEST_F(BodyModelTest, FullBodyLoopFrames) {
    performer.SetCamera(android::FullBodyCamera());
    performer.SetScript(SyntheticPerformer::Script::FullBody);
    auto at = [&](double t) -> const BodyModelResult& { return Fill(Request(t, false, 640, 480)); };

    EXPECT_NEAR(Joint2D(at(0.0), J("lank"), 1), 509.4f, 0.5f) << "2 m: ankles below the frame";
    EXPECT_NEAR(Joint2D(at(30.8), J("ltoe"), 1), 468.9f, 0.5f) << "2.6 m: toes inside";
    EXPECT_TRUE(at(30.8).personTracked);

    // Palm area: |wrist -> middle knuckle| x |index knuckle -> little knuckle| in width units.
    auto palmArea = [&](double t) {
        android::PerformerSkeleton s;
        performer.SkeletonAt(t, s);
        const android::PerformerCamera& cam = performer.camera();
        auto uv = [&](HumanBodyBones b) {
            const engine::Vector3 c = cam.ToCamera(s.Position(b), false);
            return engine::Vector2(cam.focalPixels * c.x / c.z / 640.0f, cam.focalPixels * c.y / c.z / 640.0f);
        };
        const engine::Vector2 w = uv(HumanBodyBones::LeftHand), m = uv(HumanBodyBones::LeftMiddleProximal);
        const engine::Vector2 i = uv(HumanBodyBones::LeftIndexProximal), l = uv(HumanBodyBones::LeftLittleProximal);
        return (m - w).magnitude() * (l - i).magnitude();
    };
    const Xyz wrist = Joint3D(at(17.0), J("lwri"));
    EXPECT_NEAR(wrist.z, 1200.0f, 100.0f) << "held about 1.2 m from the camera";
    EXPECT_NEAR(palmArea(17.0), 0.0023f, 0.0003f) << "fist";
    EXPECT_NEAR(palmArea(19.0), 0.0023f, 0.0003f) << "open";
    EXPECT_LT(palmArea(19.0) * (wrist.z / 2000.0f) * (wrist.z / 2000.0f), 0.001f) << "at 2 m under the no-trust area";

    const BodyModelResult& crossed = at(28.5);
    EXPECT_LT(Joint3D(crossed, J("lwri")).x, Joint3D(crossed, J("pelv")).x) << "own left wrist past the midline";
    EXPECT_GT(Joint3D(crossed, J("rwri")).x, Joint3D(crossed, J("pelv")).x);

    EXPECT_FALSE(at(30.2).personTracked);
    EXPECT_TRUE(at(31.0).personTracked);
    EXPECT_FALSE(at(31.6).personTracked);
    EXPECT_TRUE(at(31.8).personTracked);
    EXPECT_GT(Joint3D(at(22.5), J("pelv")).z, Joint3D(at(20.9), J("pelv")).z + 300.0f) << "the squat's hips go back";
}

// The fixture's variants, each on one chosen result of the performer standing at the far camera.
TEST_F(BodyModelTest, FixtureVariantsOnChosenResults) {
    using android::BodyResultVariant;
    android::SyntheticBodyFixture fixture(performer);
    PerformerPose rest;
    rest.SetRest();
    performer.SetFixedPose(rest);
    BodyResultVariant variant = BodyResultVariant::None;
    fixture.schedule = [&](std::int64_t index) { return index == 1 ? variant : BodyResultVariant::None; };
    auto fill = [&](BodyResultVariant v) -> BodyModelResult {
        variant = v;
        fixture.Restart();
        BodyModelResult first, second;
        EXPECT_TRUE(fixture.FillResult(Request(0.0, false, 640, 480), first));
        EXPECT_TRUE(fixture.FillResult(Request(0.0, false, 640, 480), second));
        EXPECT_EQ(fixture.resultCount(), 2);
        return second;
    };
    const BodyModelResult plain = fill(BodyResultVariant::None);
    ASSERT_TRUE(plain.personTracked);
    auto length = [](const BodyModelResult& r, const char* a, const char* b) {
        const Xyz p = Joint3D(r, J(a)), q = Joint3D(r, J(b));
        return std::hypot(p.x - q.x, p.y - q.y, p.z - q.z);
    };

    const BodyModelResult zero = fill(BodyResultVariant::ZeroSizeBox);
    EXPECT_EQ(zero.boxX2, zero.boxX1);
    EXPECT_EQ(zero.boxY2, zero.boxY1);
    EXPECT_TRUE(std::isnan(fill(BodyResultVariant::NaNBox).boxX1));
    EXPECT_TRUE(std::isnan(Joint3D(fill(BodyResultVariant::NaNJoint), J("lsho")).x));
    const BodyModelResult collapsed = fill(BodyResultVariant::WristOnElbow);
    EXPECT_EQ(Joint3D(collapsed, J("lwri")).x, Joint3D(plain, J("lelb")).x);
    EXPECT_EQ(Joint3D(collapsed, J("rwri")).x, Joint3D(plain, J("rwri")).x);
    const BodyModelResult shin = fill(BodyResultVariant::ShortShin);
    EXPECT_NEAR(length(shin, "lkne", "lank") / length(shin, "rkne", "rank"), 0.55f, 1e-4f);
    const BodyModelResult swapped = fill(BodyResultVariant::LegsSwapped);
    EXPECT_EQ(Joint3D(swapped, J("lkne")).x, Joint3D(plain, J("rkne")).x);
    EXPECT_EQ(Joint3D(swapped, J("rhee")).y, Joint3D(plain, J("lhee")).y);
    EXPECT_EQ(Joint3D(swapped, J("lwri")).x, Joint3D(plain, J("lwri")).x) << "arms stay";

    // 1.2 m to the performer's right (the image's left unmirrored) and 1 m further back.
    const BodyModelResult second = fill(BodyResultVariant::SecondPerson);
    EXPECT_NEAR(Joint3D(second, J("pelv")).x, Joint3D(plain, J("pelv")).x - 1200.0f, 0.05f);
    EXPECT_NEAR(Joint3D(second, J("pelv")).z, Joint3D(plain, J("pelv")).z + 1000.0f, 0.05f);
    EXPECT_LT(second.boxX2 - second.boxX1, plain.boxX2 - plain.boxX1);
}
