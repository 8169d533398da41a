// Input router: the fan-out call order of one frame, mirroring, presence timing, the face-weight kind,
// the pose-wrist fallback and missing references. Receivers are recording subclasses of the stand-ins.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/media_pipe_compare.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/android/permission.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/native_holistic_scene_adapter.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"

namespace Tolvane {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Router = MediaPipeInputSourceController;
using Source = Router::InputSource;
using Calls = std::vector<std::string>;

// Default stream formatting drops trailing zeros, so 0.75f prints as "0.75", where std::to_string
// would give "0.750000". The expected SetVerticalScale string depends on this.
std::string Num(float v) {
    std::ostringstream s;
    s << v;
    return s.str();
}
// An empty span prints as "none" and not as "0". World landmark counts in SubmitPoseWorld bypass
// this helper, so a missing world pose reads "(0, none, ...".
std::string Len(std::span<const float> a) { return a.empty() ? "none" : std::to_string(a.size()); }
const char* Side(bool isLeft) { return isLeft ? "left" : "right"; }

// ---- recording receivers ----

class RecAvatarBody2 : public AvatarBody2 {
public:
    // The log is borrowed, not owned, so it has to outlive the receiver. The fixture hands the
    // same log to its receivers, which is what makes call order comparable across different
    // objects.
    explicit RecAvatarBody2(Calls* calls) : calls_(calls) {}
    void SetVerticalScale(float v) override { calls_->push_back("AvatarBody2.SetVerticalScale(" + Num(v) + ")"); }
    void SetFaceTransform(std::span<const float> m) override {
        calls_->push_back("AvatarBody2.SetFaceTransform(" + Len(m) + ")");
    }
    // Copies the values, because the span only views the caller's memory and the test reads them
    // after the call has returned. The result reports whether data arrived at all.
    bool SetPoseData(std::span<const float> d) override {
        calls_->push_back("AvatarBody2.SetPoseData(" + Len(d) + ")");
        pose.assign(d.begin(), d.end());
        return !d.empty();
    }
    bool SetFaceLandmarkData(std::span<const float> d) override {
        calls_->push_back("AvatarBody2.SetFaceLandmarkData(" + Len(d) + ")");
        face.assign(d.begin(), d.end());
        return !d.empty();
    }
    // The conditional expression below yields a reference to the chosen vector, so assign writes
    // into the member itself and not into a temporary.
    bool SetHandData(std::span<const float> d, bool isLeft) override {
        calls_->push_back("AvatarBody2.SetHandData(" + Len(d) + ", " + Side(isLeft) + ")");
        (isLeft ? left : right).assign(d.begin(), d.end());
        return !d.empty();
    }
    // Logs the query and answers from a flag the test sets. With both flags at their default of
    // false, neither legacy hand solve is skipped.
    bool IsPoseWristFallbackActive(bool isLeft) override {
        calls_->push_back(std::string("AvatarBody2.IsPoseWristFallbackActive(") + Side(isLeft) + ")");
        return isLeft ? fallbackLeft : fallbackRight;
    }
    void ClearPoseWristFallbackHistory() override { calls_->push_back("AvatarBody2.ClearPoseWristFallbackHistory"); }

    bool fallbackLeft = false, fallbackRight = false;
    std::vector<float> pose, face, left, right;

private:
    Calls* calls_;
};

class RecSpine : public SpineCombiner {
public:
    explicit RecSpine(Calls* calls) : calls_(calls) {}
    // Logs sizes and the tracked flag, then keeps a copy of the landmarks for value checks.
    // Returning the flag unchanged means an untracked pose is also reported as not accepted.
    bool SubmitPoseWorld(std::span<const engine::Vector3> world, std::span<const float> worldVis,
                         std::span<const float> imageVis, bool tracked) override {
        calls_->push_back("SpineCombiner.SubmitPoseWorld(" + std::to_string(world.size()) + ", " + Len(worldVis) +
                          ", " + Len(imageVis) + ", " + (tracked ? "tracked" : "untracked") + ")");
        worldLandmarks.assign(world.begin(), world.end());
        return tracked;
    }
    // The rotation is stored and not logged, so the order tests stay independent of its value;
    // ReceiversGetTheFrameValues compares it with the rotation of the hips.
    void CompareWithLegacySource(engine::Quaternion q) override {
        calls_->push_back("SpineCombiner.CompareWithLegacySource");
        compared = q;
    }
    std::vector<engine::Vector3> worldLandmarks;
    engine::Quaternion compared;

private:
    Calls* calls_;
};

class RecFaceStore : public FaceCapResult {
public:
    explicit RecFaceStore(Calls* calls) : calls_(calls) {}
    // Besides logging, this remembers the last kind selected, so a test can preset the opposite
    // value and prove that the call really happened.
    void SetExternalBlendShapeSource(bool mp) override {
        calls_->push_back(std::string("FaceCapResult.SetExternalBlendShapeSource(") + (mp ? "mediapipe" : "facerig") +
                          ")");
        mediaPipe = mp;
    }
    // An absent array is logged as "none" and empties the stored weights, so a test cannot mistake
    // the weights of an earlier frame for new ones.
    void SetExternalTrackingData(std::span<const float> v, bool tracked) override {
        calls_->push_back("FaceCapResult.SetExternalTrackingData(" + Len(v) + ", " +
                          (tracked ? "tracked" : "untracked") + ")");
        weights.assign(v.begin(), v.end());
    }
    void ClearExternalTrackingData() override { calls_->push_back("FaceCapResult.ClearExternalTrackingData"); }
    bool mediaPipe = false;
    std::vector<float> weights;

private:
    Calls* calls_;
};

// The solves record the input flags they find, which shows the inputs were written before them.
class RecBody : public AvatarBody {
public:
    explicit RecBody(Calls* calls) : calls_(calls) {}
    // Replaces the base solve without calling it, so no bones are moved. The flags are inherited
    // fields that have to be written before this runs, otherwise a good frame would log "no pose,
    // no face".
    void FixeUpdate() override {
        calls_->push_back(std::string("AvatarBody.FixeUpdate(") + (validInput ? "pose" : "no pose") + ", " +
                          (validFaceInput ? "face" : "no face") + ")");
    }

private:
    Calls* calls_;
};

// One template serves both hand solvers. The name is passed in because the two sides would
// otherwise write identical log entries.
template <class Base>
class RecHand : public Base {
public:
    RecHand(Calls* calls, std::string name) : calls_(calls), name_(std::move(name)) {}
    void FixeUpdate() override {
        // The explicit this-> is required: validInput belongs to a base that depends on the
        // template parameter, and an unqualified name would not be looked up there.
        calls_->push_back(name_ + ".FixeUpdate(" + (this->validInput ? "hand" : "no hand") + ")");
    }

private:
    Calls* calls_;
    std::string name_;
};

class RecRecorder : public MediaPipeKeypointRecorder {
public:
    explicit RecRecorder(Calls* calls) : calls_(calls) {}
    // Sequence and timestamp are logged in full while the arrays are logged by length only, so the
    // expected string checks that the frame's identity passes through unchanged.
    void RecordPythonFrame(std::uint32_t seq, std::int64_t ts, std::span<const float> pose,
                           std::span<const float> world, std::span<const float> face, std::span<const float> left,
                           std::span<const float> right) override {
        calls_->push_back("MediaPipeKeypointRecorder.RecordPythonFrame(" + std::to_string(seq) + ", " +
                          std::to_string(ts) + ", " + Len(pose) + ", " + Len(world) + ", " + Len(face) + ", " +
                          Len(left) + ", " + Len(right) + ")");
    }

private:
    Calls* calls_;
};

// ---- one native-like frame with owned buffers ----
// pose i: (0.01 i, 0.5 + 0.001 i, -0.01 i, vis 0.5 + 0.01 i); world i: (0.02 i - 0.3, 0.01 i, 0.001 i,
// vis 0.9 - 0.01 i); left hand k: (0.2 + 0.01 k, 0.3, 0.001 k); right hand k: (0.6 + 0.01 k, 0.35, 0);
// face: only points 13, 14, 133, 362 set to (0.4 + 0.0001 p, 0.45 + 0.0002 p, 0.01); weight i: i / 100.
struct TestFrame {
    // Sizes are points times values per point: 33 * 4 = 132 for both poses, 468 * 3 = 1404 for the
    // face, 21 * 3 = 63 for a hand. The vectors start zeroed, so face points that are not set
    // below count as absent.
    std::vector<float> pose = std::vector<float>(132), world = std::vector<float>(132),
                       face = std::vector<float>(1404), left = std::vector<float>(63),
                       right = std::vector<float>(63), blend = std::vector<float>(52),
                       transform = std::vector<float>(16);
    HolisticFrame frame;

    // Copying is forbidden because the frame's members are views into these vectors. A copied
    // frame would still point into the buffers of the original and dangle once that is gone.
    TestFrame(const TestFrame&) = delete;
    TestFrame& operator=(const TestFrame&) = delete;
    // Fills the buffers first and attaches the views afterwards. Values grow with the index so
    // that a mixed-up landmark shows: image landmark 20, for example, has y 0.52 and visibility
    // 0.7.
    TestFrame() {
        for (int i = 0; i < 33; ++i) {
            float* p = &pose[i * 4];
            p[0] = 0.01f * i, p[1] = 0.5f + 0.001f * i, p[2] = -0.01f * i, p[3] = 0.5f + 0.01f * i;
            float* w = &world[i * 4];
            w[0] = 0.02f * i - 0.3f, w[1] = 0.01f * i, w[2] = 0.001f * i, w[3] = 0.9f - 0.01f * i;
        }
        for (int k = 0; k < 21; ++k) {
            left[k * 3] = 0.2f + 0.01f * k, left[k * 3 + 1] = 0.3f, left[k * 3 + 2] = 0.001f * k;
            right[k * 3] = 0.6f + 0.01f * k, right[k * 3 + 1] = 0.35f;
        }
        // Points 133 and 362 are swap partners when mirroring. Point 362 comes out at x 0.4362 and
        // y 0.5224, point 133 at x 0.4133 and y 0.4766, so the two can be told apart after a swap.
        for (int p : {13, 14, 133, 362}) {
            face[p * 3] = 0.4f + 0.0001f * p, face[p * 3 + 1] = 0.45f + 0.0002f * p, face[p * 3 + 2] = 0.01f;
        }
        for (int i = 0; i < 52; ++i) blend[i] = i / 100.0f;
        // The matrix is filled but not attached to the frame, which is why the order tests expect
        // SetFaceTransform(none). Starting at 1 avoids a zero entry, whose sign change would go
        // unnoticed.
        for (int i = 0; i < 16; ++i) transform[i] = static_cast<float>(i + 1);
        frame.sequence = 7;
        frame.timestampMicroseconds = 1234567;
        // From here on the vectors may be written to but not resized, since a reallocation would
        // leave these views pointing at freed memory.
        frame.pose = pose;
        frame.poseWorld = world;
        frame.face = face;
        frame.leftHand = left;
        frame.rightHand = right;
        frame.faceBlendShapes = blend;
        frame.yAspect = 0.75f;
    }
};

class RouterTest : public ::testing::Test {
protected:
    // Platform and comparison state are static, so they are set before any component exists and do
    // not depend on which test ran earlier.
    RouterTest() {
        engine::Application::SetPlatform(engine::RuntimePlatform::Android);
        Pelm::NativeHolistic::MediaPipeCompare::ResetForTests();
        rig = engine::GameObject::Create("rig");
        body2 = rig->AddComponent<RecAvatarBody2>(&calls);
        spine = rig->AddComponent<RecSpine>(&calls);
        store = rig->AddComponent<RecFaceStore>(&calls);
        body = rig->AddComponent<RecBody>(&calls);
        leftHand = rig->AddComponent<RecHand<AvatarHandLeft>>(&calls, "AvatarHandLeft");
        rightHand = rig->AddComponent<RecHand<AvatarHandRight>>(&calls, "AvatarHandRight");
        // This one is the real class and not a recorder. It therefore never shows up in the call
        // log, and tests read its fields instead.
        visibility = rig->AddComponent<VisibilityManager>();
        recorder = rig->AddComponent<RecRecorder>(&calls);
        hips = engine::GameObject::Create("hips", rig->transform());
        // A unit quaternion (0.36 + 0.64 = 1) that differs from the identity, so a
        // default-constructed rotation reaching the spine solver would fail the comparison.
        hips->transform()->SetLocalRotation(engine::Quaternion(0.0f, 0.6f, 0.0f, 0.8f));
        // Index 24 is used on the next line, so the list must have at least 25 entries.
        body->avatarBonePoint.resize(32);
        body->avatarBonePoint[24].Transform = hips->transform();

        // The router never starts here (no Step), so no source is applied and no adapter is added.
        router = engine::GameObject::Create("router")->AddComponent<Router>();
        // The spine solver and the face store are deliberately not assigned here: the router has
        // no reference to set for them in this fixture and finds them by lookup.
        router->avatarReceiver = body2;
        router->avatarBody = body;
        router->leftHand = leftHand;
        router->rightHand = rightHand;
        router->visibilityManager = visibility;
        router->keypointRecorder = recorder;
        // Logs into the same list as the receivers, which fixes the listener's place in the order.
        // It also samples the x of landmark 11, so a test can tell whether the listener ran before
        // or after mirroring; the empty check protects that read for frames without a pose.
        rawToken = Router::RawFrameReceived().Add([this](HolisticFrame& f, bool pre) {
            calls.push_back(std::string("RawFrameReceived(") + (pre ? "pre-mirrored" : "not pre-mirrored") + ")");
            rawLandmark11X = f.pose.empty() ? -1.0f : f.pose[11 * 4];
        });
    }
    // The event is static and its listener captures this fixture. Left registered, it would be
    // called in a later test with a dangling pointer.
    ~RouterTest() override {
        Router::RawFrameReceived().Remove(rawToken);
        engine::Application::ResetApplicationForTests();
    }

    Calls calls;
    Calls otherCalls;  // receivers outside the main list; outlives the World like `calls`
    // Declared after both logs because members are destroyed in reverse order: the world goes
    // first, while the logs its components point to still exist.
    engine::World world;
    engine::GameObject* rig = nullptr;
    engine::GameObject* hips = nullptr;
    RecAvatarBody2* body2 = nullptr;
    RecSpine* spine = nullptr;
    RecFaceStore* store = nullptr;
    RecBody* body = nullptr;
    RecHand<AvatarHandLeft>* leftHand = nullptr;
    RecHand<AvatarHandRight>* rightHand = nullptr;
    VisibilityManager* visibility = nullptr;
    RecRecorder* recorder = nullptr;
    Router* router = nullptr;
    engine::EventToken rawToken;
    // Starts at -1, a value no x in the test frame takes, so "not called" or "no pose" cannot pass
    // for a real sample.
    float rawLandmark11X = -1.0f;
    TestFrame tf;
};

// ---- fan-out order ----

TEST_F(RouterTest, OneNativeFrameFansOutInStepOrder) {
    struct Case {
        float yAspect;
        const char* scaleCall;  // null: the aspect equals the default and SetVerticalScale is not called
    };
    for (const Case& c : {Case{0.75f, "AvatarBody2.SetVerticalScale(0.75)"}, Case{0.0f, nullptr}}) {
        SCOPED_TRACE(c.yAspect);
        TestFrame frame;
        frame.frame.yAspect = c.yAspect;
        // A fresh router for each case, because an aspect of 0.75 kept from the first case could
        // influence whether the second one makes a scale call.
        Router* r = engine::GameObject::Create("r")->AddComponent<Router>();
        r->avatarReceiver = body2, r->avatarBody = body, r->leftHand = leftHand, r->rightHand = rightHand;
        r->visibilityManager = visibility, r->keypointRecorder = recorder;
        // The receivers are shared between the cases, so the entries of the previous case have to
        // go before the next frame is sent.
        calls.clear();

        // This entry point takes the frame through the recorder before the fan-out. Tests that
        // call ApplyPythonFrame directly see a list that starts with RawFrameReceived instead.
        r->SubmitExternalFrame(&frame.frame);

        Calls expected = {
            "MediaPipeKeypointRecorder.RecordPythonFrame(7, 1234567, 132, 132, 1404, 63, 63)",
            "RawFrameReceived(pre-mirrored)",
        };
        // When a scale call is expected it sits after the raw listener and before the spine, so
        // the new aspect is in place before pose and face data arrive.
        if (c.scaleCall != nullptr) expected.push_back(c.scaleCall);
        // The lengths differ from the input because the data is converted: the pose becomes 8
        // slots * 3 = 24 values and the face 478 points * 3 = 1434. Hand data goes left first, but
        // the legacy hand solves run right first.
        for (const char* call : {
                 "SpineCombiner.SubmitPoseWorld(33, 33, 33, tracked)",
                 "AvatarBody2.SetPoseData(24)",
                 "AvatarBody2.SetFaceTransform(none)",
                 "AvatarBody2.SetFaceLandmarkData(1434)",
                 "FaceCapResult.SetExternalBlendShapeSource(mediapipe)",
                 "FaceCapResult.SetExternalTrackingData(52, tracked)",
                 "AvatarBody2.SetHandData(63, left)",
                 "AvatarBody2.IsPoseWristFallbackActive(left)",
                 "AvatarBody2.SetHandData(63, right)",
                 "AvatarBody2.IsPoseWristFallbackActive(right)",
                 "AvatarBody.FixeUpdate(pose, face)",
                 "SpineCombiner.CompareWithLegacySource",
                 "AvatarHandRight.FixeUpdate(hand)",
                 "AvatarHandLeft.FixeUpdate(hand)",
             })
            expected.push_back(call);
        EXPECT_THAT(calls, ElementsAreArray(expected));
        // The frame counts as pre-mirrored and MirrorInput was left at its default, so the two
        // agree and no mirroring takes place.
        EXPECT_FALSE(Pelm::NativeHolistic::MediaPipeCompare::Mirrored);
    }
}

TEST_F(RouterTest, ReceiversGetTheFrameValues) {
    // Uses the fixture's own frame with an aspect of 0.75. The checks below recompute the expected
    // numbers from the formulas above TestFrame.
    router->SubmitExternalFrame(&tf.frame);

    // Pose slots: 0 and 1 zero, then landmarks 11..16 without visibility.
    ASSERT_EQ(body2->pose.size(), 24u);
    for (int k = 0; k < 6; ++k) EXPECT_FLOAT_EQ(body2->pose[k], 0.0f);
    for (int slot = 2; slot < 8; ++slot) {
        // Slot 2 maps to landmark 11 and slot 7 to landmark 16. Slot 2 should therefore hold
        // (0.11, 0.511, -0.11).
        const int lm = slot + 9;
        EXPECT_FLOAT_EQ(body2->pose[slot * 3], 0.01f * lm) << slot;
        EXPECT_FLOAT_EQ(body2->pose[slot * 3 + 1], 0.5f + 0.001f * lm) << slot;
        EXPECT_FLOAT_EQ(body2->pose[slot * 3 + 2], -0.01f * lm) << slot;
    }
    // Face: y scaled by the frame's aspect and negated; the iris points 468..477 zero.
    ASSERT_EQ(body2->face.size(), 1434u);
    // Point 13 has x 0.4 + 0.0013 = 0.4013 and y 0.45 + 0.0026 = 0.4526. The y is then scaled to
    // 0.33945 and negated, while x and z pass through.
    EXPECT_FLOAT_EQ(body2->face[13 * 3], 0.4013f);
    EXPECT_FLOAT_EQ(body2->face[13 * 3 + 1], -(0.4526f * 0.75f));
    EXPECT_FLOAT_EQ(body2->face[13 * 3 + 2], 0.01f);
    for (int i = 468 * 3; i < 1434; ++i) EXPECT_EQ(body2->face[i], 0.0f) << i;
    EXPECT_FLOAT_EQ(router->frameYAspect(), 0.75f);

    // Legacy body: world and image pose, face points unscaled.
    EXPECT_TRUE(body->received);
    // World landmark 5 has x 0.1 - 0.3 = -0.2 and visibility 0.9 - 0.05 = 0.85. These must come
    // from the world array: image landmark 5 has x 0.05 and visibility 0.55.
    EXPECT_FLOAT_EQ(body->WorldPoseLandmarks[5].x, -0.2f);
    EXPECT_FLOAT_EQ(body->WorldPoseVisibilities[5], 0.85f);
    EXPECT_FLOAT_EQ(body->PoseLandmarks[20].y, 0.52f);
    EXPECT_FLOAT_EQ(body->PoseVisibilities[20], 0.7f);
    // The same frame gives AvatarBody2 a scaled and negated y, but this receiver keeps 0.45 +
    // 0.0724 = 0.5224. The conversion must not write into the shared face buffer.
    EXPECT_FLOAT_EQ(body->faceLandmarks[362].y, 0.5224f);
    // Visibility manager and spine: world visibilities and landmarks.
    EXPECT_TRUE(visibility->received);
    EXPECT_TRUE(visibility->valid);
    // The last landmark, 0.9 - 0.32 = 0.58, shows that the copy covers all 33 entries.
    EXPECT_FLOAT_EQ(visibility->WorldPoseVisibilities[32], 0.58f);
    ASSERT_EQ(spine->worldLandmarks.size(), 33u);
    EXPECT_FLOAT_EQ(spine->worldLandmarks[10].x, -0.1f);
    EXPECT_EQ(spine->compared, engine::Quaternion(0.0f, 0.6f, 0.0f, 0.8f));
    // Hands and weights.
    EXPECT_FLOAT_EQ(leftHand->landmarks[20].x, 0.4f);
    EXPECT_FLOAT_EQ(rightHand->landmarks[0].y, 0.35f);
    ASSERT_EQ(store->weights.size(), 52u);
    EXPECT_FLOAT_EQ(store->weights[17], 0.17f);
}

// The two pose arrays control different things. The world array decides the tracked flag and the
// valid inputs of body and visibility manager, while the image array alone decides whether
// SetPoseData gets values.
TEST_F(RouterTest, PoseInputsFollowWhichPoseArraysArePresent) {
    struct Case {
        bool image, world;
        const char* spineCall;
        const char* poseCall;
    };
    const Case cases[] = {
        {true, true, "SpineCombiner.SubmitPoseWorld(33, 33, 33, tracked)", "AvatarBody2.SetPoseData(24)"},
        {false, true, "SpineCombiner.SubmitPoseWorld(33, 33, none, tracked)", "AvatarBody2.SetPoseData(none)"},
        {true, false, "SpineCombiner.SubmitPoseWorld(0, none, 33, untracked)", "AvatarBody2.SetPoseData(24)"},
        {false, false, "SpineCombiner.SubmitPoseWorld(0, none, none, untracked)", "AvatarBody2.SetPoseData(none)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.spineCall));
        TestFrame f;
        if (!c.image) f.frame.pose = {};
        if (!c.world) f.frame.poseWorld = {};
        f.frame.yAspect = 0.0f;  // keeps SetVerticalScale out of the list
        calls.clear();
        router->ApplyPythonFrame(f.frame, true);
        // Guards the indexing below. Entry 0 is the raw listener, 1 the spine and 2 the pose, as
        // long as no scale call slips in between.
        ASSERT_GE(calls.size(), 3u);
        EXPECT_EQ(calls[1], c.spineCall);
        EXPECT_EQ(calls[2], c.poseCall);
        EXPECT_EQ(body->validInput, c.world);
        EXPECT_EQ(visibility->valid, c.world);
        // received is true even with both arrays missing: it says that a frame came, while valid
        // says whether it held a usable pose.
        EXPECT_TRUE(visibility->received);
    }
}

TEST_F(RouterTest, AnEmptyFrameStillReachesEveryReceiverAsUntracked) {
    // A default frame has no arrays, and the expected list shows that it causes no scale call
    // either. Losing tracking must still reach the receivers, because a skipped call would leave
    // them holding the previous frame's data.
    HolisticFrame empty;
    router->ApplyPythonFrame(empty, true);
    EXPECT_THAT(calls, ElementsAre("RawFrameReceived(pre-mirrored)",
                                   "SpineCombiner.SubmitPoseWorld(0, none, none, untracked)",
                                   "AvatarBody2.SetPoseData(none)", "AvatarBody2.SetFaceTransform(none)",
                                   "AvatarBody2.SetFaceLandmarkData(none)",
                                   "FaceCapResult.SetExternalBlendShapeSource(mediapipe)",
                                   "FaceCapResult.SetExternalTrackingData(none, untracked)",
                                   "AvatarBody2.SetHandData(none, left)",
                                   "AvatarBody2.IsPoseWristFallbackActive(left)",
                                   "AvatarBody2.SetHandData(none, right)",
                                   "AvatarBody2.IsPoseWristFallbackActive(right)",
                                   "AvatarBody.FixeUpdate(no pose, no face)", "SpineCombiner.CompareWithLegacySource",
                                   "AvatarHandRight.FixeUpdate(no hand)", "AvatarHandLeft.FixeUpdate(no hand)"));
}

// The fallback is asked per side after that side's hand data was delivered, and it affects only
// the legacy solve of the same side: with the left one active, only AvatarHandRight still solves.
TEST_F(RouterTest, AnActivePoseWristFallbackSkipsThatSidesLegacyHandSolve) {
    struct Case {
        bool left, right;
        std::vector<std::string> solves;
    };
    const Case cases[] = {
        {false, false, {"AvatarHandRight.FixeUpdate(hand)", "AvatarHandLeft.FixeUpdate(hand)"}},
        {true, false, {"AvatarHandRight.FixeUpdate(hand)"}},
        {false, true, {"AvatarHandLeft.FixeUpdate(hand)"}},
        {true, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "left " << c.left << " right " << c.right);
        body2->fallbackLeft = c.left;
        body2->fallbackRight = c.right;
        TestFrame f;
        calls.clear();
        router->ApplyPythonFrame(f.frame, true);
        std::vector<std::string> solves;
        // rfind with position 0 is a prefix test. "AvatarHand" matches the two hand solvers but
        // not AvatarBody2.SetHandData, so only solves are collected, in their order.
        for (const auto& call : calls)
            if (call.rfind("AvatarHand", 0) == 0) solves.push_back(call);
        EXPECT_EQ(solves, c.solves);
    }
}

// ---- mirroring ----

TEST(RouterMirrorTables, BlendShapePairsAreTheTwentyLeftRightPairsOfTheSchema) {
    // Worked out from the schema table: the seven eye channels 0..6 against 7..13, then the side pairs.
    const std::vector<std::pair<int, int>> expected = {
        {0, 7},   {1, 8},   {2, 9},   {3, 10},  {4, 11},  {5, 12},  {6, 13},  {15, 16}, {21, 22}, {23, 24},
        {25, 26}, {27, 28}, {29, 30}, {35, 36}, {37, 38}, {39, 40}, {41, 42}, {44, 45}, {47, 48}, {49, 50},
    };
    // The comparison includes order and direction, with the lower index first. The 20 pairs cover
    // 40 of the 52 weights; the other 12, such as 14, 17 and 51, have no partner and stay where
    // they are.
    const auto pairs = Router::blendShapeMirrorPairs();
    const std::vector<std::pair<int, int>> actual(pairs.begin(), pairs.end());
    EXPECT_EQ(actual, expected);
}

TEST_F(RouterTest, MirroringFixture) {
    // Both landmarks get their own y, so the checks can tell whether the whole landmark moved to
    // its partner's slot or only its x changed.
    tf.pose[11 * 4] = 0.25f, tf.pose[11 * 4 + 1] = 0.111f;
    tf.pose[12 * 4] = 0.6f, tf.pose[12 * 4 + 1] = 0.222f;
    tf.world[11 * 4] = 0.1f, tf.world[12 * 4] = -0.3f;
    tf.face[133 * 3] = 0.25f;
    tf.face[0] = tf.face[1] = tf.face[2] = 0.0f;  // an absent point
    tf.face[1 * 3] = 0.9f;                        // a point without a partner
    // Only this test attaches the matrix, since the default frame leaves it out.
    tf.frame.faceTransform = tf.transform;
    // Remembers the buffer's address, to tell an exchange of the two views from a copy of the
    // values between them.
    float* leftBuffer = tf.left.data();
    router->MirrorInput = false;  // native frames are pre-mirrored: this one gets mirrored

    router->ApplyPythonFrame(tf.frame, true);

    // The raw listener saw the frame before mirroring.
    EXPECT_FLOAT_EQ(rawLandmark11X, 0.25f);
    EXPECT_TRUE(Pelm::NativeHolistic::MediaPipeCompare::Mirrored);
    // Pose: 11 at x = 0.25 ends as 12 at 0.75, with its other values; landmark 0 stays in place.
    EXPECT_FLOAT_EQ(tf.pose[12 * 4], 0.75f);
    // The y of 0.111 travelled from 11 to 12. Landmark 12 went the other way, with x 1 - 0.6 = 0.4
    // and y 0.222.
    EXPECT_FLOAT_EQ(tf.pose[12 * 4 + 1], 0.111f);
    EXPECT_FLOAT_EQ(tf.pose[11 * 4], 0.4f);
    EXPECT_FLOAT_EQ(tf.pose[11 * 4 + 1], 0.222f);
    // Landmark 0 has no partner: its x of 0 becomes 1, and its visibility stays 0.5.
    EXPECT_FLOAT_EQ(tf.pose[0], 1.0f);
    EXPECT_FLOAT_EQ(tf.pose[3], 0.5f);
    // World: x negated, same pairs.
    EXPECT_FLOAT_EQ(tf.world[12 * 4], -0.1f);
    EXPECT_FLOAT_EQ(tf.world[11 * 4], 0.3f);
    EXPECT_FLOAT_EQ(tf.world[0], 0.3f);
    // Hands: the views swap and x -> 1 - x; the solvers see the former left hand as the right one.
    EXPECT_EQ(tf.frame.rightHand.data(), leftBuffer);
    // The former left wrist at 0.2 lies at 0.8 in the right view, and the former right wrist at
    // 0.6 lies at 0.4 in the left one.
    EXPECT_FLOAT_EQ(tf.frame.rightHand[0], 0.8f);
    EXPECT_FLOAT_EQ(tf.frame.leftHand[0], 0.4f);
    ASSERT_EQ(body2->right.size(), 63u);
    EXPECT_FLOAT_EQ(body2->right[0], 0.8f);
    EXPECT_FLOAT_EQ(rightHand->landmarks[0].x, 0.8f);
    // Face: 133 and 362 swap after x -> 1 - x; the all-zero point stays zero.
    EXPECT_FLOAT_EQ(tf.face[362 * 3], 0.75f);
    // The former point 362 arrives here with x 1 - 0.4362 = 0.5638 and an unchanged y of 0.5224.
    EXPECT_FLOAT_EQ(tf.face[133 * 3], 1.0f - 0.4362f);
    EXPECT_FLOAT_EQ(tf.face[133 * 3 + 1], 0.45f + 0.0002f * 362);
    EXPECT_FLOAT_EQ(tf.face[1 * 3], 0.1f);
    // Zero in all three values marks an absent point. Without this exception 1 - 0 would turn it
    // into a seemingly real point at x = 1.
    EXPECT_EQ(tf.face[0], 0.0f);
    EXPECT_EQ(tf.face[1], 0.0f);
    EXPECT_EQ(tf.face[2], 0.0f);
    // Face transform: 1, 2, 3, 4, 8, 12 negated (stored values are index + 1).
    const std::vector<float> expectedTransform = {1, -2, -3, -4, -5, 6, 7, 8, -9, 10, 11, 12, -13, 14, 15, 16};
    // Mirroring x flips the first row and the first column of a 4x4 matrix. The corner entry
    // belongs to both, so it flips twice and stays 1. The set of changed indices is the same for
    // row-major and column-major storage.
    EXPECT_EQ(tf.transform, expectedTransform);
    // Weights: every pair swapped (weight i was i / 100), unpaired ones in place.
    for (const auto& [a, b] : std::vector<std::pair<int, int>>{{0, 7}, {15, 16}, {35, 36}, {49, 50}}) {
        // Index 0 should now hold 0.07 and index 7 should hold 0.
        EXPECT_FLOAT_EQ(tf.blend[a], b / 100.0f) << a;
        EXPECT_FLOAT_EQ(tf.blend[b], a / 100.0f) << b;
    }
    for (int i : {14, 17, 31, 43, 46, 51}) EXPECT_FLOAT_EQ(tf.blend[i], i / 100.0f) << i;
}

TEST_F(RouterTest, MirrorsExactlyWhenTheSourceMirroringDiffersFromTheSetting) {
    struct Case {
        bool preMirrored, mirrorInput, mirrored;
    };
    // The rule is an exclusive or: the frame is flipped exactly when preMirrored and MirrorInput
    // differ.
    for (const Case& c : {Case{true, true, false}, Case{true, false, true}, Case{false, true, true},
                          Case{false, false, false}}) {
        SCOPED_TRACE(testing::Message() << "pre " << c.preMirrored << " setting " << c.mirrorInput);
        // Mirroring changes the buffers in place, so each case needs a new frame. Reusing one
        // would flip an already mirrored frame back.
        TestFrame f;
        router->MirrorInput = c.mirrorInput;
        router->ApplyPythonFrame(f.frame, c.preMirrored);
        EXPECT_EQ(Pelm::NativeHolistic::MediaPipeCompare::Mirrored, c.mirrored);
        // Landmark 0 has x = 0 and no partner, so a flip shows directly as 1.
        EXPECT_FLOAT_EQ(f.pose[0], c.mirrored ? 1.0f : 0.0f);
    }
}

// Calls the static mirror functions directly, so it needs no world or router. Views of any length
// can arrive, and an index past the end would read foreign memory.
TEST(RouterMirrorShortArrays, ShortArraysAreMirroredOnlyWhereTheyAreLongEnough) {
    std::vector<float> pose(128, 0.25f);          // shorter than 33 landmarks: left alone
    std::vector<float> face(134 * 3, 0.0f);       // holds point 133 but not its partner 362
    std::vector<float> transform(15, 1.0f);       // shorter than 16: left alone
    // With 10 weights, pairs (0, 7), (1, 8) and (2, 9) fit, while (3, 10) reaches past the end and
    // has to be skipped as a whole.
    std::vector<float> blend(10, 0.0f);           // only pairs inside it are swapped
    face[133 * 3] = 0.25f;
    blend[0] = 1.0f;
    HolisticFrame f;
    f.pose = pose, f.face = face, f.faceTransform = transform;
    Router::MirrorGeometryInPlace(f);
    Router::MirrorBlendShapes(blend);
    // A mirrored x would read 0.75 here. The 128 values would cover 32 full landmarks, yet none is
    // touched: the pose is mirrored completely or not at all.
    EXPECT_EQ(pose, std::vector<float>(128, 0.25f));
    EXPECT_EQ(transform, std::vector<float>(15, 1.0f));
    EXPECT_FLOAT_EQ(face[133 * 3], 0.75f);  // x mirrored, no swap
    const std::vector<float> swapped = {0, 0, 0, 0, 0, 0, 0, 1, 0, 0};  // pair (0, 7) swapped
    EXPECT_EQ(blend, swapped);
}

// ---- presence ----

TEST_F(RouterTest, PersonPresentLastsQuarterSecondAfterEachPoseOnTheInjectedClock) {
    // The clock still stands at 0, so a last-pose time that simply started at 0 would wrongly
    // report a person here.
    EXPECT_FALSE(router->PersonPresent());
    HolisticFrame noPose;  // a frame without a pose does not count
    router->SubmitExternalFrame(&noPose);
    EXPECT_FALSE(router->PersonPresent());

    router->SubmitExternalFrame(&tf.frame);  // at realtime 0 on the manual clock
    EXPECT_TRUE(router->PersonPresent());
    // Steps to 0.24 and then 0.26 seconds, one on each side of the 0.25 limit. The exact limit is
    // not tested, which avoids depending on rounding.
    world.clock().AdvanceRealtime(0.24);
    EXPECT_TRUE(router->PersonPresent());
    world.clock().AdvanceRealtime(0.02);
    EXPECT_FALSE(router->PersonPresent());

    router->SubmitExternalFrame(&tf.frame);  // a new pose restarts the window
    // Now 0.46 seconds after the first pose but only 0.2 after the second, so the window is
    // measured from the latest one.
    world.clock().AdvanceRealtime(0.2);
    EXPECT_TRUE(router->PersonPresent());
}

TEST_F(RouterTest, FramesAreIgnoredWhileTheDeveloperSourceOrAnUnknownSourceIsSelected) {
    // These frames are dropped before the recorder and before presence is updated, hence an empty
    // log and no person. The null frame is tried only with sources that ignore frames.
    for (auto value : {Source::PythonMediaPipe, static_cast<Source>(4), static_cast<Source>(-1)}) {
        SCOPED_TRACE(static_cast<int>(value));
        router->inputSource = value;
        calls.clear();
        router->SubmitExternalFrame(&tf.frame);
        router->SubmitExternalFrame(nullptr);
        EXPECT_THAT(calls, IsEmpty());
        EXPECT_FALSE(router->PersonPresent());
    }
    for (auto value : {Source::EngineSolution, Source::NativeIos, Source::Auto}) {
        router->inputSource = value;
        calls.clear();
        router->SubmitExternalFrame(&tf.frame);
        EXPECT_FALSE(calls.empty()) << static_cast<int>(value);
    }
}

// ---- face-weight kind ----

TEST_F(RouterTest, WeightsTakeTheAntiJitterPathOnlyWhenNotFromTheFaceRig) {
    using engine::RuntimePlatform;
    struct Case {
        RuntimePlatform platform;
        Source source;
        bool fromFaceRig;
        bool mediaPipe;
    };
    // Weights from the face rig give false in each row that has them. Otherwise Android gives
    // true, and on the Linux player the source decides: PythonMediaPipe and 4 give true, while
    // Auto, NativeIos and -1 give false.
    const Case cases[] = {
        {RuntimePlatform::Android, Source::Auto, false, true},
        {RuntimePlatform::Android, Source::Auto, true, false},  // face-rig weights never count as MediaPipe
        {RuntimePlatform::Android, Source::PythonMediaPipe, true, false},
        {RuntimePlatform::LinuxPlayer, Source::Auto, false, false},
        {RuntimePlatform::LinuxPlayer, Source::NativeIos, false, false},
        {RuntimePlatform::LinuxPlayer, Source::PythonMediaPipe, false, true},
        {RuntimePlatform::LinuxPlayer, Source::PythonMediaPipe, true, false},
        {RuntimePlatform::LinuxPlayer, static_cast<Source>(4), false, true},
        {RuntimePlatform::LinuxPlayer, static_cast<Source>(-1), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "source " << static_cast<int>(c.source) << " rig " << c.fromFaceRig
                                        << " android " << (c.platform == RuntimePlatform::Android));
        engine::Application::SetPlatform(c.platform);
        router->inputSource = c.source;
        // Presets the opposite of the expected result, so the check fails if the router does not
        // set the kind at all.
        store->mediaPipe = !c.mediaPipe;
        TestFrame f;
        f.frame.faceFromFaceRig = c.fromFaceRig;
        // Goes straight to ApplyPythonFrame, because SubmitExternalFrame would drop frames for
        // PythonMediaPipe and the unknown sources before any weights were delivered.
        router->ApplyPythonFrame(f.frame, false);
        EXPECT_EQ(store->mediaPipe, c.mediaPipe);
    }
}

TEST_F(RouterTest, FaceStoresOnInactiveObjectsReceiveWeightsToo) {
    engine::GameObject* hidden = engine::GameObject::Create("hidden");
    // The lookup of face stores has to include inactive objects; one that only finds active
    // components would leave this store without weights.
    hidden->SetActive(false);
    // Logs to a separate list, so the two stores' identical entries can be told apart.
    auto* other = hidden->AddComponent<RecFaceStore>(&otherCalls);
    router->ApplyPythonFrame(tf.frame, true);
    EXPECT_THAT(otherCalls, ElementsAre("FaceCapResult.SetExternalBlendShapeSource(mediapipe)",
                                           "FaceCapResult.SetExternalTrackingData(52, tracked)"));
    EXPECT_EQ(other->weights.size(), 52u);
}

// ---- source switching ----

// The router's start applies the default source (Auto: the native tracker through the adapter it adds
// beside itself); every later change of inputSource is applied on the next Update. On Android the adapter
// submits its frames from its own Update, which runs after the router's (same order, created later), so
// the calls of applying a source come first and the frames the running tracker delivers are cut off.
TEST_F(RouterTest, SwitchingSourcesActivatesAndDeactivatesTheNativeAdapter) {
    // Tracker, bridge and permissions hold static state, so they are reset before and after the
    // test. Camera permission is granted up front because the active cases expect a running
    // tracker.
    android::NativeHolisticTracker::ResetForTests();
    Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
    android::Permission::ResetForTests();
    android::Permission::SetGranted(android::Permission::Camera, true);

    // Applying a known source leaves the stores switched to external weights but without data, so
    // old weights do not linger. An unknown source gets the shorter list below, which removes the
    // external input instead.
    const Calls emptied = {"AvatarBody2.ClearPoseWristFallbackHistory",
                           "FaceCapResult.SetExternalBlendShapeSource(mediapipe)",
                           "FaceCapResult.SetExternalTrackingData(none, untracked)"};
    const Calls cleared = {"AvatarBody2.ClearPoseWristFallbackHistory", "FaceCapResult.ClearExternalTrackingData"};
    struct Case {
        Source source;
        Calls calls;
        bool adapterActive;
    };
    // The rows run in order on one router, and each depends on the state left by the row before.
    // Reordering them changes what counts as a switch.
    const Case cases[] = {
        {Source::Auto, emptied, true},              // the router's start
        {Source::Auto, {}, true},                   // unchanged: nothing is applied again
        {Source::PythonMediaPipe, emptied, false},  // developer source: the tracker stops
        {Source::Auto, emptied, true},              // back: activated again
        {static_cast<Source>(5), cleared, false},   // unknown source: the stores' input is cleared
        {Source::EngineSolution, emptied, true},    // maps to the native tracker
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.source));
        router->inputSource = c.source;
        calls.clear();
        // One step with zero time is enough to run the router's start or Update and then the
        // adapter's Update.
        world.Step(0.0);
        Calls applied;
        for (const auto& call : calls) {
            // A submitted frame first reaches the recorder, so the first recorder entry marks
            // where applying the source ends and frame delivery begins.
            if (call.rfind("MediaPipeKeypointRecorder", 0) == 0) break;
            applied.push_back(call);
        }
        EXPECT_EQ(applied, c.calls);
        NativeHolisticSceneAdapter* adapter = router->nativeAdapter();
        // The adapter is kept and only deactivated, so it exists in the inactive cases too. The
        // assertion stops the test before the pointer is used below.
        ASSERT_NE(adapter, nullptr);
        EXPECT_EQ(adapter->gameObject(), router->gameObject());
        EXPECT_EQ(adapter->IsActive(), c.adapterActive);
        android::NativeHolisticTracker* tracker = android::NativeHolisticTracker::Current();
        ASSERT_NE(tracker, nullptr);
        EXPECT_EQ(tracker->running(), c.adapterActive);
    }
    std::vector<NativeHolisticSceneAdapter*> adapters;
    router->gameObject()->GetComponents(adapters);
    EXPECT_EQ(adapters.size(), 1u);  // found again, never added twice

    android::NativeHolisticTracker::ResetForTests();
    Pelm::NativeHolistic::NativeHolisticAndroid::ResetForTests();
    android::Permission::ResetForTests();
}

// ---- references ----

TEST_F(RouterTest, MissingReferencesAreLoggedAtStartAndSkipped) {
    engine::LogCapture log;
    // A source outside the known values keeps the adapter out of this test.
    router->inputSource = static_cast<Source>(5);
    // Nothing is assigned to this router. The fixture's router also starts in the same step, but
    // its references are set, so it should add no errors to the count.
    Router* bare = engine::GameObject::Create("bare")->AddComponent<Router>();
    bare->inputSource = static_cast<Source>(5);
    world.Step(0.016);
    // Only the router's own errors (the fixture's hand solvers may log their own binding errors).
    const auto routerErrors = std::count_if(log.entries().begin(), log.entries().end(), [](const engine::LogEntry& e) {
        return e.level == engine::LogLevel::Error && e.message.starts_with("[MediaPipeInput]");
    });
    // avatarBody and keypointRecorder are unset as well, yet only the four references named below
    // are expected to be reported.
    EXPECT_EQ(routerErrors, 4);
    for (const char* name : {"avatarReceiver", "leftHand", "rightHand", "visibilityManager"})
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, name)) << name;

    // Destroyed references count as missing too.
    bare->avatarReceiver = body2;
    bare->leftHand = leftHand;
    // The references were set and then destroyed, so the router has to check at frame time that a
    // receiver still exists; the check made at start is not enough.
    engine::Object::Destroy(body2);
    engine::Object::Destroy(leftHand);
    calls.clear();
    // The fixture's listener appears in the list although it was registered elsewhere, because the
    // raw event is static and shared by the routers.
    bare->ApplyPythonFrame(tf.frame, true);
    // Only the receivers found by lookup remain: the spine solver and the face store.
    EXPECT_THAT(calls, ElementsAre("RawFrameReceived(pre-mirrored)",
                                   "SpineCombiner.SubmitPoseWorld(33, 33, 33, tracked)",
                                   "FaceCapResult.SetExternalBlendShapeSource(mediapipe)",
                                   "FaceCapResult.SetExternalTrackingData(52, tracked)"));
}

TEST_F(RouterTest, AThrowingRawFrameListenerIsLoggedAndTheFanOutGoesOn) {
    engine::LogCapture log;
    // Added after the fixture's own listener. The exception must be caught around the event, or it
    // would end the frame before any receiver got its data.
    auto token = Router::RawFrameReceived().Add([](HolisticFrame&, bool) { throw std::runtime_error("listener"); });
    router->ApplyPythonFrame(tf.frame, true);
    // The event outlives this test, so a listener left behind would go on throwing in later ones.
    Router::RawFrameReceived().Remove(token);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Exception, "listener"));
    // The left hand solve is the last step of the fan-out, so finding it at the end shows that the
    // frame was carried through.
    EXPECT_EQ(calls.back(), "AvatarHandLeft.FixeUpdate(hand)");
}

}  // namespace
}  // namespace Tolvane
