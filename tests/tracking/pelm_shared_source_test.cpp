// The shared full-body source: holistic frames from the router's raw-frame event merged with the results
// of its inner body-model source (the Java class stand-in underneath), in a manual-clock World.
// Covers event timing, frame size from the aspect, staleness, hand slots, pose, face-weight order, flags,
// the body-result branches, enable/disable and the factory.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "platform/android/amode_body_android.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"
#include "tracking/amode_source.hpp"
#include "tracking/media_pipe_input_source_controller.hpp"
#include "tracking/pelm_amode_android_source.hpp"
#include "tracking/pelm_shared_source.hpp"

namespace {

using android::AModeBodyAndroid;
using android::BodyModelFeed;
using android::BodyModelRequest;
using android::BodyModelResult;
using Orvat::PelmAModeAndroidSource;
using Orvat::PelmSharedSource;
using Router = Tolvane::MediaPipeInputSourceController;
using namespace Orvat::AModeNative;

// A person whose pelvis (joint 179) x encodes the result number; keypoints and box on every result.
class PersonFeed : public BodyModelFeed {
public:
    // The tests switch these between steps: `tracked` reports a result without a person, and
    // `answer` makes the feed deliver nothing.
    bool tracked = true;
    bool answer = true;
    int made = 0;
    bool FillResult(const BodyModelRequest&, BodyModelResult& r) override {
        if (!answer) return false;
        // Counted only for answered requests, so `made` is the number of results handed out. The
        // first one puts 1 in the 3D x of joint 179 and 10 in its 2D x.
        ++made;
        r.personTracked = tracked;
        r.joints3D[179 * 3] = static_cast<float>(made);
        r.joints2D[179 * 2] = static_cast<float>(10 * made);
        r.hasKeypoints = true;
        r.keypoints[0] = static_cast<float>(made);
        r.boxX2 = 100.0f;
        r.detectorConf = 0.9f;
        return true;
    }
};

// Storage and views of one holistic frame.
struct Holistic {
    // These arrays own the numbers, and `frame` only holds views of them. A copied Holistic would
    // still view the arrays of the original, and code that writes through the views changes these
    // arrays.
    std::array<float, 132> pose{};
    std::array<float, 63> left{};
    std::array<float, 63> right{};
    std::array<float, 52> weights{};
    Tolvane::HolisticFrame frame;

    Holistic() {
        // No value is zero, so a slot left unwritten stands out. The hands use separate ranges,
        // 0.25 to 0.312 and 0.75 to 0.812, so a value also tells which hand it came from.
        for (int i = 0; i < 132; ++i) pose[i] = 0.001f * static_cast<float>(i + 1);
        for (int i = 0; i < 63; ++i) {
            left[i] = 0.25f + 0.001f * static_cast<float>(i);
            right[i] = 0.75f + 0.001f * static_cast<float>(i);
        }
        for (int k = 0; k < 52; ++k) weights[k] = static_cast<float>(k + 1) / 100.0f;  // schema index k -> (k+1)/100
        Full();
    }
    // Points the views back at the complete arrays after a test has emptied or shortened them. The
    // array contents themselves are not restored.
    Holistic& Full() {
        frame.Clear();
        frame.pose = pose;
        frame.leftHand = left;
        frame.rightHand = right;
        frame.faceBlendShapes = weights;
        frame.yAspect = 0.75f;
        return *this;
    }
    Holistic& Bare() {
        frame.Clear();
        frame.yAspect = 0.75f;
        return *this;
    }
};

class SharedSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The scripted body model is static state shared by all tests, so it is reset first. The
        // feed and the rate must be set after the reset, and before a source is created.
        AModeBodyAndroid::ResetForTests();
        PelmAModeAndroidSource::ResetStatusForTests();
        AModeBodyAndroid::Script().feed = &feed;
        // 0.125 is exact in binary, so adding up steps gives exact times. The staleness test
        // depends on that for its boundary at 0.75 s.
        AModeBodyAndroid::Script().inferenceFps = 8.0;  // a new result every 0.125 s step
        world = std::make_unique<engine::World>(true);
        host = engine::GameObject::Create("FullBodySolution");
    }
    // Some tests call TearDown and SetUp themselves to get a new world for each case, and gtest
    // calls TearDown once more at the end, so both must stand being repeated. Pointers from before
    // the call, such as the source or the old host, are then invalid.
    void TearDown() override {
        world.reset();
        AModeBodyAndroid::ResetForTests();
        PelmAModeAndroidSource::ResetStatusForTests();
    }
    // Creates the source through the factory, as a caller would, and subscribes to its event.
    // Returns null if the factory yields another type. Script changes that affect starting must be
    // made before this call.
    PelmSharedSource* Make() {
        IAModeSource* made = AModeSources::Create(host);
        auto* shared = dynamic_cast<PelmSharedSource*>(made);
        if (shared) {
            shared->AddFrameUpdated([this](const NativeTrackingFrame& f) {
                // `seen` is the frame info as of the last event, while LatestFrame() also shows
                // changes that were merged without one. Comparing the two tells silent merges from
                // announced ones.
                ++events;
                seen = f.Info;
            });
        }
        return shared;
    }
    // Raises the router's static event directly, so no router object is needed. The listeners run
    // before this returns, which lets tests check the result on the next line.
    void Send(Holistic& h, bool preMirrored = true) { Router::RawFrameReceived().Raise(h.frame, preMirrored); }
    // The body model produces nothing in this run.
    static void NoBodyResults() { AModeBodyAndroid::Script().modelsReadySeconds = 1e6; }

    PersonFeed feed;
    std::unique_ptr<engine::World> world;
    engine::GameObject* host = nullptr;
    // Not reset by SetUp, and neither is `feed`. Tests that restart the world by hand keep the old
    // counts and feed switches.
    int events = 0;
    NativeFrameInfo seen{};
};

TEST_F(SharedSourceTest, BodyResultsBeforeTheFirstHolisticFrameAreMergedSilently) {
    PelmSharedSource* source = Make();
    ASSERT_NE(source, nullptr);
    // One step yields one body result. It shows in LatestFrame at once, but no event is raised
    // because no holistic frame has arrived yet.
    world->Step(0.125);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(source->LatestFrame().Info.PersonTracked, 1);
    EXPECT_EQ(source->LatestFrame().Info.PoseSequence, 1u);

    Holistic h;
    Send(h);
    EXPECT_EQ(events, 1) << "the first holistic frame raises the first event";
    EXPECT_EQ(seen.FrameSequence, 1u);

    // The two counters are independent: this raises PoseSequence to 2 and leaves FrameSequence at
    // 1. The two sends below then bring the events to 1 + 1 + 2 = 4.
    world->Step(0.125);  // a new body result after the first holistic frame
    EXPECT_EQ(events, 2);
    EXPECT_EQ(seen.PoseSequence, 2u);
    EXPECT_EQ(seen.FrameSequence, 1u);
    Send(h);
    Send(h);
    EXPECT_EQ(events, 4) << "one event per holistic frame";
    EXPECT_EQ(seen.FrameSequence, 3u);
}

TEST_F(SharedSourceTest, FrameSizeFromTheAspectUntilTheBodyModelReportsOne) {
    struct Case {
        float aspect;
        int width;
        int height;
        const char* why;
    };
    // The aspect is height over width, and the longer side is always 640. Up to 1 the height is
    // 640 * aspect (0.75 gives 480); above 1 the width is 640 / aspect. The fractions over 256 are
    // exact floats, so their products land precisely on .5 and show rounding to even.
    const std::vector<Case> cases = {
        {0.75f, 640, 480, "landscape 4:3"},
        {1.7778f, 360, 640, "portrait: 640 / 1.7778 = 359.99"},
        {1.0f, 640, 640, "square counts as landscape"},
        {0.0f, 640, 360, "not reported: 0.5625"},
        {std::numeric_limits<float>::quiet_NaN(), 640, 360, "not finite: 0.5625"},
        {129.0f / 256.0f, 640, 322, "640 x 129/256 = 322.5 goes to the even 322"},
        {131.0f / 256.0f, 640, 328, "640 x 131/256 = 327.5 goes to the even 328"},
        {256.0f, 2, 640, "640 / 256 = 2.5 goes to the even 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        // The size sticks once it is set, so every case needs a new source.
        TearDown();
        SetUp();
        NoBodyResults();
        PelmSharedSource* source = Make();
        Holistic h;
        h.frame.yAspect = c.aspect;
        Send(h);
        EXPECT_EQ(source->LatestFrame().Info.FrameWidth, c.width);
        EXPECT_EQ(source->LatestFrame().Info.FrameHeight, c.height);
        // For most cases 0.75 would now give another size, so an unchanged result shows that the
        // aspect is not evaluated again.
        h.frame.yAspect = 0.75f;
        Send(h);
        EXPECT_EQ(source->LatestFrame().Info.FrameWidth, c.width) << "kept once set";
    }

    TearDown();
    SetUp();
    AModeBodyAndroid::Script().frameWidth = 1280;
    AModeBodyAndroid::Script().frameHeight = 720;
    PelmSharedSource* source = Make();
    Holistic h;
    Send(h);
    // The scripted 1280 x 720 has no effect yet: no step has run, so no body result has been
    // merged and the size still comes from the aspect, 640 * 0.75 = 480.
    EXPECT_EQ(source->LatestFrame().Info.FrameHeight, 480);
    world->Step(0.125);
    Send(h);
    EXPECT_EQ(source->LatestFrame().Info.FrameWidth, 1280) << "the body model's size wins";
    EXPECT_EQ(source->LatestFrame().Info.FrameHeight, 720);
}

TEST_F(SharedSourceTest, TrackedResultOlderThanThreeQuartersOfASecondIsDropped) {
    PelmSharedSource* source = Make();
    Holistic h;
    world->Step(0.125);  // tracked result merged at 0.125 s of real time
    feed.answer = false;  // no further results
    Send(h);
    ASSERT_TRUE(seen.Flags & 8u);
    const std::uint64_t poseSequence = seen.PoseSequence;

    // Six steps bring the clock to 0.125 + 0.75 = 0.875 s. The age is then exactly the limit, and
    // the result must survive because only a greater age drops it.
    for (int k = 0; k < 6; ++k) world->Step(0.125);  // 0.875 s: exactly 0.75 s old
    Send(h);
    EXPECT_EQ(seen.PersonTracked, 1) << "not more than 0.75 s yet";
    world->Step(0.125);  // 1.0 s: 0.875 s old
    const int before = events;
    Send(h);
    EXPECT_EQ(events, before + 1) << "the frame that drops the person still raises the event";
    EXPECT_EQ(seen.PersonTracked, 0);
    EXPECT_EQ(seen.Flags & 8u, 0u);
    // Dropping the person counts as a pose change, so whoever watches PoseSequence learns of it
    // although no new body result came.
    EXPECT_EQ(seen.PoseSequence, poseSequence + 1);
    EXPECT_FALSE(source->LatestFrame().HasKeypoints);
    EXPECT_EQ(source->LatestFrame().Joints3D[179 * 3], 1.0f) << "the joints keep their last values";
    Send(h);
    EXPECT_EQ(seen.PoseSequence, poseSequence + 1) << "dropped once only";
}

TEST_F(SharedSourceTest, FlagsCombineTrackedStateModelsHandsAndFace) {
    struct Case {
        bool bodyResult;  // one tracked body result with ModelsReady was merged
        bool hands;
        bool face;
        std::uint32_t flags;
    };
    // The body result adds 4 for the models and 8 for the tracked person, hands add 512 and the
    // face 128. With all of them it is 323 + 4 + 512 + 128 + 8 = 975, which is 967 + 8.
    const std::vector<Case> cases = {
        {false, false, false, 323u},          // Running + CameraFrame + FaceSupported + HandsReady
        {false, true, true, 323u + 512u + 128u},
        {true, false, false, 327u + 8u},      // + ModelsReady, + PoseTracked
        {true, true, true, 967u + 8u},
    };
    for (const Case& c : cases) {
        TearDown();
        SetUp();
        // Has to come after SetUp, which resets the script, and before the step that would
        // otherwise produce a result.
        if (!c.bodyResult) NoBodyResults();
        Make();
        world->Step(0.125);
        Holistic h;
        if (!c.hands) h.frame.leftHand = h.frame.rightHand = {};
        if (!c.face) h.frame.faceBlendShapes = {};
        Send(h);
        EXPECT_EQ(seen.Flags, c.flags) << c.bodyResult << c.hands << c.face;
    }

    // Models ready but the person is not tracked: 967 exactly.
    TearDown();
    SetUp();
    // Stays false for the rest of the test, because SetUp does not touch the feed's switches.
    feed.tracked = false;
    Make();
    world->Step(0.125);
    Holistic h;
    Send(h);
    EXPECT_EQ(seen.Flags, 967u);
}

TEST_F(SharedSourceTest, HandsFillSlotsInOrderAndAdvanceTheirSequence) {
    NoBodyResults();
    PelmSharedSource* source = Make();
    // A reference to the source's live frame, not a snapshot. It changes with each Send, so
    // earlier values must be copied first, as `before` does below.
    const NativeTrackingFrame& f = source->LatestFrame();
    Holistic h;
    std::array<float, 62> shortHand{};  // one value short of 21 landmarks
    struct Case {
        const char* name;
        bool left, right, leftShort;
        int count;
        float slot0, slot1;  // handedness, -1 = slot empty
        bool sequenceAdvances;
    };
    // Sequence: advances when the count changes or any hand is present.
    const std::vector<Case> cases = {
        {"none", false, false, false, 0, -1, -1, false},
        {"both", true, true, false, 2, 0.0f, 1.0f, true},
        {"right only", false, true, false, 1, 1.0f, -1, true},
        {"left only", true, false, false, 1, 0.0f, -1, true},
        {"short left, right", false, true, true, 1, 1.0f, -1, true},
        {"none again", false, false, false, 0, -1, -1, true},
        {"still none", false, false, false, 0, -1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        h.Full();
        if (c.leftShort) {
            h.frame.leftHand = shortHand;
        } else if (!c.left) {
            h.frame.leftHand = {};
        }
        if (!c.right) h.frame.rightHand = {};
        const std::uint64_t before = f.HandSequence;
        Send(h);
        EXPECT_EQ(f.HandCount, c.count);
        EXPECT_EQ(f.HandSequence, before + (c.sequenceAdvances ? 1u : 0u));
        EXPECT_EQ(seen.Flags & 512u, c.count > 0 ? 512u : 0u);
        const float expected[2] = {c.slot0, c.slot1};
        for (int slot = 0; slot < 2; ++slot) {
            // A slot is 128 floats: handedness (0 left, 1 right), a constant 1, 63 landmark values
            // at 2 to 64, and zeros from 65 on.
            const float* s = f.Hands.data() + slot * 128;
            if (expected[slot] < 0.0f) {
                // A slot that is no longer used must be cleared, or the hand of an earlier case
                // would remain in it.
                for (int v = 0; v < 128; ++v) ASSERT_EQ(s[v], 0.0f) << "empty slot " << slot << " value " << v;
                continue;
            }
            EXPECT_EQ(s[0], expected[slot]);
            EXPECT_EQ(s[1], 1.0f);
            const std::array<float, 63>& hand = expected[slot] == 0.0f ? h.left : h.right;
            for (int v = 0; v < 63; ++v) ASSERT_EQ(s[2 + v], hand[v]) << "slot " << slot << " value " << v;
            for (int v = 65; v < 128; ++v) ASSERT_EQ(s[v], 0.0f) << "slot " << slot << " filler " << v;
        }
    }
}

TEST_F(SharedSourceTest, PoseGetsPresenceOneAndAnAbsentPoseKeepsTheOldValues) {
    NoBodyResults();
    PelmSharedSource* source = Make();
    const NativeTrackingFrame& f = source->LatestFrame();
    Holistic h;
    Send(h);
    ASSERT_TRUE(f.HasMpPose);
    // The input has four floats per landmark and the output five, so landmark i moves from i * 4
    // to i * 5, and the added fifth value, presence, is set to 1.
    for (int i = 0; i < 33; ++i) {
        for (int k = 0; k < 4; ++k) ASSERT_EQ(f.MpPose[i * 5 + k], h.pose[i * 4 + k]) << i << "," << k;
        ASSERT_EQ(f.MpPose[i * 5 + 4], 1.0f) << i;
    }
    const float kept = f.MpPose[5];
    h.frame.pose = {};
    Send(h);
    EXPECT_FALSE(f.HasMpPose);
    EXPECT_EQ(f.MpPose[5], kept);
    // 131 of the 132 values: one missing float rejects the whole pose instead of filling in 32
    // landmarks.
    h.frame.pose = std::span<float>(h.pose).first(131);
    Send(h);
    EXPECT_FALSE(f.HasMpPose) << "a short pose counts as absent";
    EXPECT_EQ(f.MpPose[5], kept);
}

TEST_F(SharedSourceTest, FaceWeightsGoIntoTheLowerCamelOrderByName) {
    NoBodyResults();
    PelmSharedSource* source = Make();
    const NativeTrackingFrame& f = source->LatestFrame();
    Holistic h;  // schema weight k is (k + 1) / 100
    h.frame.faceFromFaceRig = true;
    Send(h);
    EXPECT_TRUE(f.HasFaceBlendshapes);
    EXPECT_TRUE(f.FaceBlendshapesFromFaceRig);
    EXPECT_EQ(f.FaceBlendshapes[0], 0.0f) << "_neutral";
    // The output has 53 entries, with _neutral first and always 0 here, and the 52 input weights
    // are matched by name, not by position. Schema index 17 carries (17 + 1) / 100 = 0.18 and ends
    // up at 25.
    EXPECT_FLOAT_EQ(f.FaceBlendshapes[25], 0.18f) << "jawOpen <- schema 17 JawOpen";
    EXPECT_FLOAT_EQ(f.FaceBlendshapes[1], 0.42f) << "browDownLeft <- schema 41 BrowDownLeft";
    EXPECT_FLOAT_EQ(f.FaceBlendshapes[9], 0.01f) << "eyeBlinkLeft <- schema 0 EyeBlinkLeft";
    EXPECT_FLOAT_EQ(f.FaceBlendshapes[52], 0.52f) << "tongueOut <- schema 51 TongueOut";
    EXPECT_EQ(seen.Flags & 128u, 128u);

    h.frame.faceBlendShapes = {};
    h.frame.faceFromFaceRig = false;
    Send(h);
    EXPECT_FALSE(f.HasFaceBlendshapes);
    EXPECT_FALSE(f.FaceBlendshapesFromFaceRig);
    EXPECT_FLOAT_EQ(f.FaceBlendshapes[25], 0.18f) << "old weights stay";
    EXPECT_EQ(seen.Flags & 128u, 0u);

    // A short weight array: entries whose schema index lies past its end are 0.
    h.frame.faceBlendShapes = std::span<float>(h.weights).first(18);
    Send(h);
    EXPECT_FLOAT_EQ(f.FaceBlendshapes[25], 0.18f) << "schema 17 is inside";
    EXPECT_EQ(f.FaceBlendshapes[1], 0.0f) << "schema 41 is past the end";
}

TEST_F(SharedSourceTest, FrameTimestampIsMicrosecondsTruncatedToMilliseconds) {
    NoBodyResults();
    PelmSharedSource* source = Make();
    Holistic h;
    // The division truncates toward zero: -1500 gives -1, where rounding down would give -2.
    const std::vector<std::pair<std::int64_t, std::int64_t>> cases = {{1999, 1}, {2000, 2}, {-1500, -1}, {0, 0}};
    for (const auto& [us, ms] : cases) {
        h.frame.timestampMicroseconds = us;
        Send(h, false);
        EXPECT_EQ(source->LatestFrame().Info.FrameTimestampMs, ms) << us;
        EXPECT_EQ(source->LatestFrame().Info.AbiVersion, 7u);
        EXPECT_FALSE(source->SourcePreMirrored());
    }
}

TEST_F(SharedSourceTest, BodyResultBranches) {
    NoBodyResults();  // drive OnAModeFrame by hand
    PelmSharedSource* source = Make();
    const NativeTrackingFrame& f = source->LatestFrame();
    Holistic h;
    // A holistic frame has to come first, because body results before it are merged without an
    // event.
    Send(h);
    const int afterHolistic = events;

    auto body = std::make_unique<NativeTrackingFrame>();
    body->Info.Flags = 4u | 8u;  // ModelsReady, PoseTracked
    body->Info.PersonTracked = 1;
    // A number far from this source's own count, so a copied sequence would show up as 40 instead
    // of 1. The two timestamps below differ for the same reason.
    body->Info.PoseSequence = 40;
    body->Info.PoseTimestampMs = 1000;
    body->Info.FrameTimestampMs = 1010;
    body->Joints3D[0] = 5.0f;
    body->HasKeypoints = true;
    body->Keypoints[0] = 3.0f;
    source->OnAModeFrame(*body);
    EXPECT_EQ(events, afterHolistic + 1);
    EXPECT_EQ(f.Info.PoseSequence, 1u) << "this source's own counter";
    EXPECT_EQ(f.Info.PoseTimestampMs, 1000);
    EXPECT_EQ(f.Joints3D[0], 5.0f);
    EXPECT_EQ(f.Info.JointCount, 555);

    source->OnAModeFrame(*body);
    EXPECT_EQ(events, afterHolistic + 1) << "the same body sequence raises nothing";
    EXPECT_EQ(f.Info.PoseSequence, 1u);

    // Same sequence but the person is gone: dropped silently, time from the camera frame.
    body->Info.PersonTracked = 0;
    body->Info.Flags = 4u;
    // Losing the person is handled even though sequence 40 was already seen. The source's pose
    // sequence still goes to 2, but without an event.
    source->OnAModeFrame(*body);
    EXPECT_EQ(events, afterHolistic + 1);
    EXPECT_EQ(f.Info.PersonTracked, 0);
    EXPECT_EQ(f.Info.PoseSequence, 2u);
    EXPECT_EQ(f.Info.PoseTimestampMs, 1010);
    EXPECT_FALSE(f.Info.Has(NativeFlags::PoseTracked));
    EXPECT_FALSE(f.HasKeypoints);

    // A new, untracked result: the joints keep their values; tracked needs both the flag and the person.
    body->Info.PoseSequence = 41;
    body->Info.PersonTracked = 1;  // PoseTracked flag still clear
    body->Joints3D[0] = 9.0f;
    body->HasKeypoints = false;
    // A new sequence number raises the event even when the result is untracked. The joints stay at
    // 5 rather than 9, since PersonTracked alone is not enough without the PoseTracked flag.
    source->OnAModeFrame(*body);
    EXPECT_EQ(events, afterHolistic + 2);
    EXPECT_EQ(f.Info.PersonTracked, 0);
    EXPECT_EQ(f.Joints3D[0], 5.0f);
    EXPECT_EQ(f.Keypoints[0], 3.0f) << "keypoints kept when the result has none";
}

TEST_F(SharedSourceTest, DisableStopsListeningAndDestroysTheInnerSource) {
    PelmSharedSource* source = Make();
    PelmAModeAndroidSource* inner = source->innerSource();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->gameObject(), host);
    EXPECT_EQ(source->StartResult(), NativeStartResult::Ok);
    EXPECT_EQ(source->SourceName(),
              "Pelm shared (Holistic from Pelm receiver + AMode from Android native AMode (ONNX Runtime, frames shared "
              "with Pelm NativeHolisticTracker))");
    EXPECT_FALSE(source->AddPreviewUpdated([](engine::Texture*) {}).valid());
    EXPECT_EQ(source->PreviewFps(), 0.0f);
    EXPECT_TRUE(source->PreviewRow0IsTop());
    // An engine reference that reports when its object is destroyed. The raw `inner` pointer
    // dangles after the source is disabled and must not be used from then on.
    engine::Ref<PelmAModeAndroidSource> innerRef(inner);

    source->SetEnabled(false);
    EXPECT_FALSE(innerRef.alive());
    EXPECT_EQ(source->innerSource(), nullptr);
    EXPECT_FALSE(AModeBodyAndroid::running());
    EXPECT_EQ(source->StartResult(), NativeStartResult::InvalidArguments);
    EXPECT_EQ(source->LastError(), "");
    EXPECT_EQ(source->SourceName(), "Pelm shared (Holistic from Pelm receiver + AMode from none)");
    Holistic h;
    Send(h);
    EXPECT_EQ(events, 0);
    EXPECT_EQ(source->LatestFrame().Info.FrameSequence, 0u);

    // Enabling creates a new inner source. The listener added in Make() survived the disable,
    // which is why the events count again without subscribing anew.
    source->SetEnabled(true);
    ASSERT_NE(source->innerSource(), nullptr);
    EXPECT_TRUE(AModeBodyAndroid::running());
    Send(h);
    EXPECT_EQ(events, 1);
    world->Step(0.125);
    EXPECT_EQ(events, 2) << "the new inner source's first result is merged";
}

TEST_F(SharedSourceTest, InnerStartFailurePassesThrough) {
    // Must be set before Make(), because the inner source starts while the source is being
    // created.
    AModeBodyAndroid::Script().resultBufferCapacity = 64;
    engine::LogCapture log;
    PelmSharedSource* source = Make();
    EXPECT_EQ(source->StartResult(), NativeStartResult::InvalidArguments);
    EXPECT_EQ(source->LastError(), "AMode result buffer too small: 64 bytes, at least 11400 needed.");
    Holistic h;
    Send(h);
    EXPECT_EQ(events, 1) << "holistic frames still flow";
}

TEST_F(SharedSourceTest, FactoryNeedsAHost) {
    EXPECT_EQ(AModeSources::Create(nullptr), nullptr);
    IAModeSource* made = AModeSources::Create(host);
    ASSERT_NE(made, nullptr);
    // Both components are on the host as soon as Create returns; no world step is needed for the
    // inner one to be added and started.
    EXPECT_EQ(host->GetComponent<PelmSharedSource>(), dynamic_cast<PelmSharedSource*>(made));
    EXPECT_NE(host->GetComponent<PelmAModeAndroidSource>(), nullptr);
    EXPECT_EQ(made->StartResult(), NativeStartResult::Ok);
}

TEST_F(SharedSourceTest, RouterFramesArriveBeforeTheRouterMirrorsThem) {
    NoBodyResults();
    PelmSharedSource* source = Make();
    auto* routerObject = engine::GameObject::Create("Router");
    auto* router = routerObject->AddComponent<Router>();
    router->MirrorInput = true;
    Holistic h;
    // Here the frame passes through a real router instead of Send. The event is static, so the
    // source needs no link to this router object, and the `false` given here is what
    // SourcePreMirrored() then reports.
    router->ApplyPythonFrame(h.frame, false);  // a developer frame: the router mirrors it after the event
    EXPECT_EQ(events, 1);
    EXPECT_FALSE(source->SourcePreMirrored());
    const NativeTrackingFrame& f = source->LatestFrame();
    EXPECT_EQ(f.Hands[0], 0.0f) << "the left hand is in slot 0, unswapped";
    EXPECT_EQ(f.Hands[2], 0.25f) << "and unmirrored";
    EXPECT_EQ(h.frame.leftHand[0], 1.0f - 0.75f) << "the router did mirror (and swap) the frame afterwards";
}

}  // namespace
