// The generated performer: hand-computed frames (T-pose, one arm raised, mirrored or not, every
// orientation), the face transform through the adapter's head-rotation derivation, the scripted loop,
// determinism, finiteness over long runs, frames for every tracker tick, and invalid input.
//
// Hand arithmetic uses the default avatar's bind pose (every bind rotation is identity):
//   hips (0, 0.8787938, 0.002470553); spine +0.1, chest +0.15 (y 1.1287938); upper arms at chest
//   + (-+0.175, 0.26) (y 1.3887938); forearm 0.28 and hand 0.25 further out; upper legs at hips
//   + (-+0.09, -0.06); head at chest + 0.42 (y 1.5487938); eyes at head + (-+0.032, 0.075, 0.085);
//   middle finger: hand + (0.095, 0, 0.01), then 0.05 and 0.028 along the arm, tip 0.8 x 0.028 further.
// Camera: (0, 1.2, 2.0) looking along -z, focal 480 px, upright image 480 x 640 (portrait) or
// 640 x 480 (landscape), set explicitly so that the whole T-pose is in view (the default camera's
// half-body framing has its own test). Every body point has z = 0.002470553, so its depth is
// Z = 1.997529447.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "face/face_blend_shape_schema.hpp"
#include "platform/android/holistic_feed.hpp"
#include "platform/android/java.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/engine/avatar_asset.hpp"
#include "platform/engine/quaternion.hpp"

namespace {

using android::FeedRequest;
using android::FrameImage;
using android::PerformerPose;
using android::SyntheticPerformer;
using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using Schema = Tolvane::FaceBlendShapeSchema;

constexpr float kTol = 2e-5f;

struct Lm {
    float x, y, z, visibility, presence;
};

struct Frame {
    std::vector<std::byte> bytes = std::vector<std::byte>(FrameImage::Size);
    std::span<const std::byte> span() const { return bytes; }
    Lm At(std::size_t block, int index) const {
        Lm l;
        std::memcpy(&l, bytes.data() + block + static_cast<std::size_t>(index) * FrameImage::LandmarkSize, sizeof l);
        return l;
    }
    template <class T>
    T Get(std::size_t offset) const {
        return FrameImage::Get<T>(span(), offset);
    }
    float Weight(std::string_view name) const { return Get<float>(FrameImage::BlendShapes + 4 * Schema::IndexOf(name)); }
    std::uint32_t flags() const { return Get<std::uint32_t>(FrameImage::Flags); }
    // Face transform element at row r, column c (stored column after column).
    float M(int r, int c) const { return Get<float>(FrameImage::FaceTransform + 4 * (4 * c + r)); }
};

Frame Fill(SyntheticPerformer& performer, double t, int orientation = 1, bool mirror = true) {
    Frame frame;
    android::PreviewImage preview;
    preview.present = true;
    FeedRequest request;
    request.captureTimeSeconds = t;
    request.orientation = orientation;
    request.mirror = mirror;
    EXPECT_TRUE(performer.FillFrame(request, frame.bytes, preview));
    EXPECT_FALSE(preview.present) << "the performer gives no preview";
    return frame;
}

void ExpectXY(const Lm& l, float x, float y, const char* what) {
    EXPECT_NEAR(l.x, x, kTol) << what;
    EXPECT_NEAR(l.y, y, kTol) << what;
}

// The head rotation the frame adapter hands to the head driver, re-derived from its steps: forward from
// the third column, up from the second (axes flipped into the left-handed frame, made perpendicular),
// the look rotation of the two; then, with MirrorInput on, y and z negated; then the conjugation with a
// half turn about +z (x and y negated).
bool DriverRotation(const Frame& f, bool mirrorInput, Quaternion& out) {
    Vector3 forward{-f.M(0, 2), -f.M(1, 2), f.M(2, 2)};
    Vector3 up{f.M(0, 1), f.M(1, 1), -f.M(2, 1)};
    if (forward.sqrMagnitude() < 1e-6f || up.sqrMagnitude() < 1e-6f) return false;
    forward = forward / forward.magnitude();
    up = up - forward * Vector3::Dot(forward, up);
    if (up.sqrMagnitude() < 1e-6f) return false;
    up = up / up.magnitude();
    Quaternion q = Quaternion::LookRotation(forward, up);
    if (mirrorInput) q = {q.x, -q.y, -q.z, q.w};
    out = {-q.x, -q.y, q.z, q.w};
    return true;
}

void ExpectSameRotation(Quaternion actual, Quaternion expected, const std::string& what) {
    if (Quaternion::Dot(actual, expected) < 0.0f) actual = -actual;
    EXPECT_NEAR(actual.x, expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-5f) << what;
    EXPECT_NEAR(actual.w, expected.w, 1e-5f) << what;
}

// 2 m in front of the performer, 1.2 m high.
android::PerformerCamera FarCamera() {
    android::PerformerCamera camera;
    camera.position = {0.0f, 1.2f, 2.0f};
    return camera;
}

class PerformerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(performer.ok()) << "default avatar not found";
        performer.SetCamera(FarCamera());
    }
    SyntheticPerformer performer;
};

TEST(PerformerDefaultCamera, FramesAHalfBodyUserInLandscape) {
    // Camera (0, 1.3, 1.0), mirrored landscape image 640 x 480 stored as (1 - v, u) (orientation 3);
    // body depth Z = 0.997529447:
    //   landmark 11 (x +0.175): u = 0.5 + 480 * 0.175 / (Z * 640) = 0.6315751,
    //                           v = 0.5 + (1.3 - 1.3887938) / Z = 0.4109863;
    //   hip 23 (x +0.09, y 0.8187938): v = 0.5 + 0.4812062 / Z = 0.9823980, just inside the bottom edge;
    //   face point 362 (y 1.6237938, depth 0.9075295): v = 0.5 - 0.3237938 / 0.9075295 = 0.1432140;
    //   T-pose wrists (x +-0.705) at u = 0.5 + 0.75 * 0.705 / Z = 1.0300595: outside, no hands.
    SyntheticPerformer performer;
    ASSERT_TRUE(performer.ok());
    performer.SetMotionEnabled(false);
    const Frame tpose = Fill(performer, 0.0, 3, true);
    EXPECT_EQ(tpose.Get<std::int32_t>(FrameImage::PreviewWidth), 640);
    EXPECT_EQ(tpose.Get<std::int32_t>(FrameImage::PreviewHeight), 480);
    ExpectXY(tpose.At(FrameImage::PoseImage, 11), 1.0f - 0.4109863f, 0.6315751f, "landmark 11");
    EXPECT_NEAR(1.0f - tpose.At(FrameImage::PoseImage, 23).x, 0.9823980f, kTol) << "hip";
    EXPECT_NEAR(1.0f - tpose.At(FrameImage::FacePoints, 3).x, 0.1432140f, kTol) << "face point 362";
    EXPECT_NEAR(tpose.At(FrameImage::PoseImage, 15).y, 1.0300595f, kTol) << "wrist 15";
    EXPECT_EQ(tpose.flags(), FrameImage::FlagPoseTracked | FrameImage::FlagFaceTracked |
                                 FrameImage::FlagMediaPipeFaceLandmarks);

    // Arms hanging 10 degrees out: the wrists are in view (v = 0.5 + (1.3 - 0.8668) / Z = 0.9342271),
    // the fingers reach past the bottom edge.
    PerformerPose pose;
    pose.SetRest();
    pose[HumanBodyBones::LeftUpperArm] = android::ArmElevation(true, 10.0f);
    pose[HumanBodyBones::RightUpperArm] = android::ArmElevation(false, 10.0f);
    performer.SetFixedPose(pose);
    const Frame hanging = Fill(performer, 0.0, 3, true);
    EXPECT_TRUE(hanging.flags() & FrameImage::FlagLeftHandTracked);
    EXPECT_TRUE(hanging.flags() & FrameImage::FlagRightHandTracked);
    EXPECT_NEAR(1.0f - hanging.At(FrameImage::LeftHandImage, 0).x, 0.9342271f, kTol) << "wrist";
    EXPECT_GT(1.0f - hanging.At(FrameImage::LeftHandImage, 12).x, 1.05f) << "middle finger tip";
}

TEST_F(PerformerTest, TPoseMatchesHandComputedProjection) {
    performer.SetMotionEnabled(false);
    const Frame f = Fill(performer, 1.0);

    // Mirrored portrait. Landmark 11 (imaged left) is the avatar's right upper arm at world x +0.175:
    //   x = 0.5 + 480 * 0.175 / (1.997529447 * 480) = 0.5876082
    //   y = 0.5 + 480 * (1.2 - 1.3887938) / (1.997529447 * 640) = 0.4291148
    //   z = 0 (same depth as the hips); inside the image, so visibility and presence 1.
    // Landmark 12 is its reflection: x = 0.5 - 0.0876082 = 0.4123918.
    const Lm left = f.At(FrameImage::PoseImage, 11), right = f.At(FrameImage::PoseImage, 12);
    ExpectXY(left, 0.5876082f, 0.4291148f, "landmark 11");
    ExpectXY(right, 0.4123918f, 0.4291148f, "landmark 12");
    EXPECT_NEAR(left.z, 0.0f, kTol);
    EXPECT_EQ(left.visibility, 1.0f);
    EXPECT_EQ(left.presence, 1.0f);

    // World: metres from the hip centre (0, 0.8187938, 0.002470553), x right, y down, z away:
    //   (0.175, -(1.3887938 - 0.8187938), 0) = (0.175, -0.57, 0).
    const Lm world = f.At(FrameImage::PoseWorld, 11);
    EXPECT_NEAR(world.x, 0.175f, kTol);
    EXPECT_NEAR(world.y, -0.57f, kTol);
    EXPECT_NEAR(world.z, 0.0f, kTol);

    // Left-hand block (the avatar's right hand, mirrored), landmark 12 = middle tip at world
    // x = 0.705 + 0.095 + 0.05 + 0.028 + 0.0224 = 0.9004, z = 0.012470553, depth 1.987529447:
    //   x = 0.5 + 0.9004 / 1.987529447 = 0.9530247, y = 0.5 - 0.75 * 0.1887938 / 1.987529447 = 0.4287581,
    //   z relative to the wrist: (1.987529447 - 1.997529447) / 1.997529447 = -0.0050062.
    const Lm tip = f.At(FrameImage::LeftHandImage, 12);
    ExpectXY(tip, 0.9530247f, 0.4287581f, "middle tip");
    EXPECT_NEAR(tip.z, -0.0050062f, kTol);
    EXPECT_NEAR(f.At(FrameImage::LeftHandImage, 0).z, 0.0f, kTol) << "the wrist is the hand's depth origin";

    const std::uint32_t tracked = FrameImage::FlagPoseTracked | FrameImage::FlagLeftHandTracked |
                                  FrameImage::FlagRightHandTracked | FrameImage::FlagFaceTracked |
                                  FrameImage::FlagMediaPipeFaceLandmarks;
    EXPECT_EQ(f.flags(), tracked);
    EXPECT_EQ(f.Get<std::int32_t>(FrameImage::CameraWidth), 640);
    EXPECT_EQ(f.Get<std::int32_t>(FrameImage::CameraHeight), 480);
    EXPECT_EQ(f.Get<std::int32_t>(FrameImage::PreviewWidth), 480);
    EXPECT_EQ(f.Get<std::int32_t>(FrameImage::PreviewHeight), 640);
    for (int k = 0; k < Schema::Count; ++k)
        EXPECT_EQ(f.Get<float>(FrameImage::BlendShapes + 4 * k), 0.0f) << "neutral face, weight " << k;
}

TEST_F(PerformerTest, OneArmRaisedMirroredOrNot) {
    // The performer's own left arm straight up (a quarter turn about -z takes -x to +y) and a wink of
    // the performer's own left eye. The raised wrist is at (-0.175, 1.3887938 + 0.53 = 1.9187938):
    //   y = 0.5 - 0.75 * (1.9187938 - 1.2) / 1.997529447 = 0.2301189; elbow (0.28 up):
    //   y = 0.5 - 0.75 * 0.4687938 / 1.997529447 = 0.3239849. The other (T-pose) wrist at x +0.705:
    //   0.5 + 0.705 / 1.997529447 = 0.8529360 in the mirrored image, 0.1470640 in the camera's own.
    // World of the raised wrist from the hip centre: (-+0.175, -(1.9187938 - 0.8187938) = -1.1, 0).
    PerformerPose pose;
    pose.SetRest();
    pose[HumanBodyBones::LeftUpperArm] = Quaternion::Euler(0.0f, 0.0f, -90.0f);
    pose.face[Schema::IndexOf("EyeBlinkLeft")] = 1.0f;
    performer.SetFixedPose(pose);

    struct Case {
        bool mirror;
        int raisedWrist, raisedElbow, otherWrist;  // pose landmark numbers
        float raisedX, otherX, worldX;
        const char* winkWeight;
        std::size_t raisedHandBlock;
    };
    const Case cases[] = {
        // Mirrored: the raised arm shows on the image's left and is labelled right.
        {true, 16, 14, 15, 0.4123918f, 0.8529360f, -0.175f, "EyeBlinkRight", FrameImage::RightHandImage},
        // Camera's own view: on the image's right, labelled left.
        {false, 15, 13, 16, 0.5876082f, 0.1470640f, 0.175f, "EyeBlinkLeft", FrameImage::LeftHandImage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mirror ? "mirrored" : "not mirrored");
        const Frame f = Fill(performer, 0.0, 1, c.mirror);
        ExpectXY(f.At(FrameImage::PoseImage, c.raisedWrist), c.raisedX, 0.2301189f, "raised wrist");
        ExpectXY(f.At(FrameImage::PoseImage, c.raisedElbow), c.raisedX, 0.3239849f, "raised elbow");
        ExpectXY(f.At(FrameImage::PoseImage, c.otherWrist), c.otherX, 0.4291148f, "other wrist");
        ExpectXY(f.At(c.raisedHandBlock, 0), c.raisedX, 0.2301189f, "hand block wrist");
        const Lm world = f.At(FrameImage::PoseWorld, c.raisedWrist);
        EXPECT_NEAR(world.x, c.worldX, kTol);
        EXPECT_NEAR(world.y, -1.1f, kTol);
        EXPECT_NEAR(world.z, 0.0f, kTol);
        EXPECT_EQ(f.Weight(c.winkWeight), 1.0f);
        EXPECT_EQ(f.Weight("EyeBlinkLeft") + f.Weight("EyeBlinkRight"), 1.0f) << "only one eye closed";
        // Either way the imaged left shoulder is at the larger x, and so is the imaged left eye corner.
        EXPECT_GT(f.At(FrameImage::PoseImage, 11).x, f.At(FrameImage::PoseImage, 12).x);
        EXPECT_GT(f.At(FrameImage::FacePoints, 3).x, f.At(FrameImage::FacePoints, 2).x) << "362 vs 133";
    }
}

TEST_F(PerformerTest, OrientationEncodesTheUprightImage) {
    // Landscape upright image 640 x 480: landmark 11 at u = 0.5 + 0.75 * 0.0876082 = 0.5657062,
    // v = 0.5 - 0.1887938 / 1.997529447 = 0.4054863. Stored so that the adapter's upright rotation
    // gives (u, v) back: orientation 3 keeps (1 - v, u), 4 keeps (v, 1 - u). Portrait upside down keeps
    // (1 - u, 1 - v) of the portrait (0.5876082, 0.4291148). World landmarks stay upright.
    performer.SetMotionEnabled(false);
    struct Case {
        int orientation;
        float x, y;
        std::int32_t width, height;
    };
    const Case cases[] = {
        {1, 0.5876082f, 0.4291148f, 480, 640},
        {2, 0.4123918f, 0.5708852f, 480, 640},
        {3, 0.5945137f, 0.5657062f, 640, 480},
        {4, 0.4054863f, 0.4342938f, 640, 480},
        {0, 0.5876082f, 0.4291148f, 480, 640},  // outside 1 to 4: portrait
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const Frame f = Fill(performer, 0.0, c.orientation, true);
        ExpectXY(f.At(FrameImage::PoseImage, 11), c.x, c.y, "landmark 11");
        EXPECT_EQ(f.Get<std::int32_t>(FrameImage::PreviewWidth), c.width);
        EXPECT_EQ(f.Get<std::int32_t>(FrameImage::PreviewHeight), c.height);
        EXPECT_NEAR(f.At(FrameImage::PoseWorld, 11).y, -0.57f, kTol);
    }
}

TEST_F(PerformerTest, FaceTransformThroughTheAdapterDerivation) {
    // A frontal face is the identity rotation with the eyes' midpoint (0, 1.6237938, 0.087470553) as
    // translation, in centimetres from the camera, y up, z towards the viewer: (0, 42.37938, -191.25294).
    performer.SetMotionEnabled(false);
    for (bool mirror : {true, false}) {
        const Frame f = Fill(performer, 0.0, 1, mirror);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) EXPECT_NEAR(f.M(r, c), r == c ? 1.0f : 0.0f, 1e-6f) << r << "," << c;
        EXPECT_NEAR(f.M(0, 3), 0.0f, 1e-4f);
        EXPECT_NEAR(f.M(1, 3), 42.37938f, 1e-3f);
        EXPECT_NEAR(f.M(2, 3), -191.25294f, 1e-3f);
        EXPECT_EQ(f.M(3, 3), 1.0f);
        for (bool mirrorInput : {true, false}) {
            Quaternion q;
            ASSERT_TRUE(DriverRotation(f, mirrorInput, q));
            ExpectSameRotation(q, Quaternion::identity(), "frontal");
        }
    }

    // Turned heads in the tracker's pre-mirrored frames. With MirrorInput off the head driver gets the
    // performer's own head rotation; with it on, its mirror image (y and z negated): the avatar faces
    // the viewer like a mirror. The performer's left is -x, so a turn to the left is -30 about y, a
    // tilt to the left +15 about z, a nod down +20 about x.
    struct Case {
        const char* what;
        Quaternion head;     // the performer's own head rotation
        Quaternion mirrored;  // its mirror image
    };
    const float s15 = std::sin(15.0f * 3.14159265f / 180.0f), c15 = std::cos(15.0f * 3.14159265f / 180.0f);
    const float s10 = std::sin(10.0f * 3.14159265f / 180.0f), c10 = std::cos(10.0f * 3.14159265f / 180.0f);
    const float s75 = std::sin(7.5f * 3.14159265f / 180.0f), c75 = std::cos(7.5f * 3.14159265f / 180.0f);
    const Case cases[] = {
        {"turn left 30", {0, -s15, 0, c15}, {0, s15, 0, c15}},
        {"nod down 20", {s10, 0, 0, c10}, {s10, 0, 0, c10}},
        {"tilt left 15", {0, 0, s75, c75}, {0, 0, -s75, c75}},
    };
    for (const Case& c : cases) {
        PerformerPose pose;
        pose.SetRest();
        pose[HumanBodyBones::Head] = c.head;
        performer.SetFixedPose(pose);
        const Frame f = Fill(performer, 0.0, 1, true);
        Quaternion own, mirrored;
        ASSERT_TRUE(DriverRotation(f, false, own));
        ASSERT_TRUE(DriverRotation(f, true, mirrored));
        ExpectSameRotation(own, c.head, std::string(c.what) + ", MirrorInput off");
        ExpectSameRotation(mirrored, c.mirrored, std::string(c.what) + ", MirrorInput on");
    }
    // The turn to the left as stored: the face's z axis (third column) swings towards the performer's
    // left, the image's left when mirrored and its right otherwise: (-+sin 30, 0, cos 30).
    PerformerPose pose;
    pose.SetRest();
    pose[HumanBodyBones::Head] = cases[0].head;
    performer.SetFixedPose(pose);
    for (bool mirror : {true, false}) {
        const Frame f = Fill(performer, 0.0, 1, mirror);
        EXPECT_NEAR(f.M(0, 2), mirror ? -0.5f : 0.5f, 1e-5f) << mirror;
        EXPECT_NEAR(f.M(1, 2), 0.0f, 1e-5f) << mirror;
        EXPECT_NEAR(f.M(2, 2), 0.8660254f, 1e-5f) << mirror;
    }
}

TEST_F(PerformerTest, LoopShowsEveryScriptedMovement) {
    // Sampled at 30 Hz over one loop in the camera's own view (labels = the performer's sides).
    float highestWrist[2] = {1e9f, 1e9f};           // world y (down) of wrist minus shoulder, min
    float closestWrist[2] = {1e9f, 1e9f};           // wrist-shoulder distance, min (elbows bent)
    float maxBlink[2] = {0, 0}, maxJaw = 0, maxSmile = 0, maxFunnel = 0;
    float minYaw = 0, maxYaw = 0, minPitch = 0, maxPitch = 0;  // head, from the face transform
    int waveTurns = 0;
    float lastWaveX = 0, lastWaveStep = 0;
    for (int i = 0; i < 16 * 30; ++i) {
        const double t = i / 30.0;
        const Frame f = Fill(performer, t, 1, false);
        for (int side = 0; side < 2; ++side) {
            const Lm w = f.At(FrameImage::PoseWorld, 15 + side), s = f.At(FrameImage::PoseWorld, 11 + side);
            highestWrist[side] = std::min(highestWrist[side], w.y - s.y);
            closestWrist[side] = std::min(closestWrist[side], std::hypot(w.x - s.x, w.y - s.y, w.z - s.z));
        }
        maxBlink[0] = std::max(maxBlink[0], f.Weight("EyeBlinkLeft"));
        maxBlink[1] = std::max(maxBlink[1], f.Weight("EyeBlinkRight"));
        maxJaw = std::max(maxJaw, f.Weight("JawOpen"));
        maxSmile = std::max(maxSmile, f.Weight("MouthSmileLeft"));
        maxFunnel = std::max(maxFunnel, f.Weight("MouthFunnel"));
        const float yaw = std::asin(f.M(0, 2)) * 57.29578f, pitch = std::asin(f.M(1, 2)) * 57.29578f;
        minYaw = std::min(minYaw, yaw), maxYaw = std::max(maxYaw, yaw);
        minPitch = std::min(minPitch, pitch), maxPitch = std::max(maxPitch, pitch);
        if (t >= 9.0 && t < 11.0) {  // the wave: right wrist above its elbow, swinging sideways
            const Lm w = f.At(FrameImage::PoseImage, 16), e = f.At(FrameImage::PoseImage, 14);
            EXPECT_LT(w.y, e.y) << t;
            const float step = w.x - lastWaveX;
            if (lastWaveStep != 0 && step * lastWaveStep < 0) ++waveTurns;
            if (t > 9.0) lastWaveStep = step;
            lastWaveX = w.x;
        }
    }
    for (int side = 0; side < 2; ++side) {
        EXPECT_LT(highestWrist[side], -0.4f) << "arm raised above the shoulder, side " << side;
        EXPECT_LT(closestWrist[side], 0.35f) << "elbow bent, side " << side;
        EXPECT_GT(maxBlink[side], 0.95f) << "blink, side " << side;
    }
    EXPECT_GE(waveTurns, 4);
    EXPECT_GT(maxJaw, 0.3f);
    EXPECT_GT(maxSmile, 0.5f);
    EXPECT_GT(maxFunnel, 0.4f);
    EXPECT_LT(minYaw, -20.0f);
    EXPECT_GT(maxYaw, 20.0f);
    EXPECT_LT(minPitch, -10.0f);
    EXPECT_GT(maxPitch, 10.0f);
}

TEST_F(PerformerTest, SameTimeSameBytesAndTheLoopRepeats) {
    SyntheticPerformer other;
    other.SetCamera(FarCamera());
    for (double t : {0.0, 2.5, 9.75, 14.0}) {
        const Frame a = Fill(performer, t), b = Fill(other, t);
        Fill(performer, t + 0.3);  // a different frame in between must leave nothing behind
        const Frame c = Fill(performer, t);
        const Frame looped = Fill(performer, t + android::kPerformerLoopSeconds);
        EXPECT_EQ(a.bytes, b.bytes) << t;
        EXPECT_EQ(a.bytes, c.bytes) << t;
        EXPECT_EQ(a.bytes, looped.bytes) << t;
    }
    EXPECT_EQ(Fill(performer, NAN).bytes, Fill(performer, 0.0).bytes) << "a non-finite time reads as 0";
}

TEST_F(PerformerTest, LongRunStaysFiniteAndInRange) {
    for (int orientation : {1, 3}) {
        for (bool mirror : {true, false}) {
            for (int i = 0; i < 3 * 16 * 30; ++i) {
                const Frame f = Fill(performer, i / 30.0 - 1.0, orientation, mirror);
                ASSERT_TRUE(f.flags() & FrameImage::FlagPoseTracked) << i;
                for (std::size_t o = FrameImage::PoseImage; o < FrameImage::PreviewSequence; o += 4)
                    ASSERT_TRUE(std::isfinite(f.Get<float>(o))) << "offset " << o << " frame " << i;
                for (int k = 0; k < Schema::Count; ++k) {
                    const float w = f.Get<float>(FrameImage::BlendShapes + 4 * k);
                    ASSERT_TRUE(w >= 0.0f && w <= 1.0f) << k;
                }
                for (int p = 0; p < 33; ++p) {
                    const Lm l = f.At(FrameImage::PoseImage, p);
                    ASSERT_TRUE(l.visibility >= 0.0f && l.visibility <= 1.0f) << p;
                }
            }
        }
    }
}

TEST_F(PerformerTest, TrackerPublishesAFrameForEveryTick) {
    android::NativeHolisticTracker::ResetForTests();
    double now = 50.0;
    auto& script = android::NativeHolisticTracker::DefaultScript();
    script.clock = [&now] { return now; };
    script.feed = &performer;
    {
        android::NativeHolisticTracker tracker(android::CurrentActivity());
        ASSERT_EQ(tracker.start("m.task", 30, 640, 30, true), 0);
        auto buffer = tracker.getFrameBuffer();
        const std::span<const std::byte> bytes(buffer->address(), FrameImage::Size);
        std::uint64_t last[3] = {0, 0, 0};
        for (int k = 0; k < 90; ++k) {
            now = 50.0 + (k + 0.5) / 30.0;  // mid-tick
            ASSERT_EQ(tracker.copyLatestFrame(), 1) << k;
            const std::size_t offsets[3] = {FrameImage::PoseSequence, FrameImage::HandSequence,
                                            FrameImage::FaceSequence};
            for (int s = 0; s < 3; ++s) {
                const auto seq = FrameImage::Get<std::uint64_t>(bytes, offsets[s]);
                EXPECT_EQ(seq, last[s] + 1) << "tick " << k << " sequence " << s;
                last[s] = seq;
            }
            EXPECT_TRUE(FrameImage::Get<std::uint32_t>(bytes, FrameImage::Flags) & FrameImage::FlagPoseTracked);
        }
    }
    android::NativeHolisticTracker::ResetForTests();
}

TEST_F(PerformerTest, SkeletonAndCameraSpace) {
    // Bind: every bone where the asset's own root-space composition puts it.
    engine::AvatarAssetData avatar;
    ASSERT_TRUE(engine::LoadAvatarAsset(engine::DefaultAvatarAssetPath(), avatar));
    performer.SetMotionEnabled(false);
    android::PerformerSkeleton skeleton;
    performer.SkeletonAt(3.0, skeleton);
    for (int b = 0; b < engine::kHumanBoneCount; ++b) {
        if (avatar.humanoid[b] < 0) continue;
        const Vector3 expected = avatar.RootPosition(avatar.humanoid[b]);
        EXPECT_NEAR(Vector3::Distance(skeleton.position[b], expected), 0.0f, 1e-6f) << b;
        EXPECT_TRUE(skeleton.mapped[b]);
    }
    EXPECT_FALSE(skeleton.mapped[engine::ToIndex(HumanBodyBones::UpperChest)]);
    EXPECT_EQ(skeleton.Position(HumanBodyBones::UpperChest), skeleton.Position(HumanBodyBones::Chest))
        << "an unmapped bone stands at its nearest mapped ancestor";

    // The raised-arm pose moves the hand to (-0.175, 1.9187938, 0.002470553); in camera space
    // (metres, x right, y down, z away) that is (-+0.175, 1.2 - 1.9187938, 1.997529447).
    PerformerPose pose;
    pose.SetRest();
    pose[HumanBodyBones::LeftUpperArm] = Quaternion::Euler(0.0f, 0.0f, -90.0f);
    performer.SetFixedPose(pose);
    performer.SkeletonAt(0.0, skeleton);
    const Vector3 hand = skeleton.Position(HumanBodyBones::LeftHand);
    EXPECT_NEAR(Vector3::Distance(hand, {-0.175f, 1.9187938f, 0.002470553f}), 0.0f, 1e-6f);
    for (bool mirror : {true, false}) {
        const Vector3 c = performer.camera().ToCamera(hand, mirror);
        EXPECT_NEAR(c.x, mirror ? -0.175f : 0.175f, 1e-6f);
        EXPECT_NEAR(c.y, -0.7187938f, 1e-6f);
        EXPECT_NEAR(c.z, 1.997529447f, 1e-6f);
    }
}

TEST(PerformerInvalidInput, NoAvatarOrShortImageGivesNoFrame) {
    SyntheticPerformer empty{engine::AvatarAssetData{}};
    EXPECT_FALSE(empty.ok());
    std::vector<std::byte> image(FrameImage::Size);
    android::PreviewImage preview;
    EXPECT_FALSE(empty.FillFrame(FeedRequest{}, image, preview));
    android::PerformerSkeleton skeleton;
    empty.SkeletonAt(0.0, skeleton);
    EXPECT_FALSE(skeleton.mapped[0]);

    SyntheticPerformer performer;
    ASSERT_TRUE(performer.ok());
    std::vector<std::byte> shortImage(FrameImage::Size - 1);
    EXPECT_FALSE(performer.FillFrame(FeedRequest{}, shortImage, preview));

    // A fixed pose with a non-finite rotation keeps that bone at bind and stays finite.
    PerformerPose pose;
    pose.SetRest();
    pose[HumanBodyBones::LeftUpperArm] = {NAN, 0.0f, 0.0f, 1.0f};
    pose.face[0] = NAN;
    performer.SetFixedPose(pose);
    ASSERT_TRUE(performer.FillFrame(FeedRequest{}, image, preview));
    for (std::size_t o = FrameImage::PoseImage; o < FrameImage::PreviewSequence; o += 4)
        ASSERT_TRUE(std::isfinite(FrameImage::Get<float>(image, o))) << o;
}

}  // namespace

// Comparison weights (a second face model's estimate) are off by default; on, every frame with the face
// in view carries them, equal to the face weights, with the comparison flag.
TEST_F(PerformerTest, ComparisonWeightsOnlyWhenSwitchedOn) {
    const Frame off = Fill(performer, 1.0);
    EXPECT_EQ(off.flags() & FrameImage::FlagComparisonWeights, 0u);
    EXPECT_EQ(off.Get<float>(FrameImage::ComparisonBlendShapes), 0.0f);
    performer.SetComparisonWeights(true);
    const Frame on = Fill(performer, 1.0);
    ASSERT_NE(on.flags() & FrameImage::FlagFaceTracked, 0u);
    EXPECT_NE(on.flags() & FrameImage::FlagComparisonWeights, 0u);
    for (int k = 0; k < 52; ++k)
        EXPECT_EQ(on.Get<float>(FrameImage::ComparisonBlendShapes + 4 * static_cast<std::size_t>(k)),
                  on.Get<float>(FrameImage::BlendShapes + 4 * static_cast<std::size_t>(k)))
            << k;
}
