// The full-body tracking solution on a frame-source double: how each merged frame is sorted (pose feed,
// visibilities, hands, face), the mirroring decision and the mirrored frame, the hand slots, and the
// start routine with its failure report.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "face/orvat_avatar_face.hpp"
#include "face/orvat_face_cap_result.hpp"
#include "filters/orvat_filter_manager.hpp"
#include "filters/orvat_visibility_manager.hpp"
#include "fullbody/avatar_pose_mirror.hpp"
#include "fullbody/holistic_tracking_solution.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "fullbody/orvat_avatar_body.hpp"
#include "fullbody/tolvane_manager.hpp"
#include "hands/avatar_hand_left.hpp"
#include "hands/avatar_hand_right.hpp"
#include "platform/android/amode_body_android.hpp"
#include "platform/engine/event.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"
#include "tracking/amode_constants.hpp"
#include "tracking/holistic_frame.hpp"
#include "tracking/pelm_shared_source.hpp"

namespace Orvat {
namespace {

using AModeNative::AModeConstants;
using AModeNative::NativeFlags;
using AModeNative::NativeStartResult;
using AModeNative::NativeTrackingFrame;

// A frame source whose start result and frames the test sets.
class FakeSource : public engine::Component, public AModeNative::IAModeSource {
public:
    // Read once, when a FakeSource is constructed. The solution makes its source inside Play, so a
    // test has no instance to set up beforehand and must set these two first.
    static inline NativeStartResult nextResult = NativeStartResult::Ok;
    static inline std::string nextError;

    // Copied at construction: a later change of nextResult reaches the next source, not this one.
    NativeStartResult result = nextResult;
    std::string error = nextError;

    std::string SourceName() const override { return "fake"; }
    NativeStartResult StartResult() const override { return result; }
    std::string LastError() const override { return error; }
    engine::EventToken AddFrameUpdated(AModeNative::FrameHandler h) override { return frames.Add(std::move(h)); }
    void RemoveFrameUpdated(engine::EventToken t) override { frames.Remove(t); }
    // Previews play no part in these tests: the handler is dropped, the token is a default one,
    // and removing it does nothing.
    engine::EventToken AddPreviewUpdated(AModeNative::PreviewHandler) override { return {}; }
    void RemovePreviewUpdated(engine::EventToken) override {}
    // Runs the subscribed handlers before it returns, so a test can check the effects of a frame
    // right after raising it, without a world step.
    void Raise(const NativeTrackingFrame& f) { frames.Raise(f); }

    engine::Event<const NativeTrackingFrame&> frames;
};

// The solution under test with only its source replaced; sorting, mirroring and the start routine
// are the inherited code.
class SolutionOnFake : public HolisticTrackingSolution {
public:
    int created = 0;

protected:
    // Counts the sources made, which lets the tests tell a new start from a source that was kept.
    AModeNative::IAModeSource* CreateSource(engine::GameObject* host) override {
        ++created;
        return host->AddComponent<FakeSource>();
    }
};

class SolutionTest : public ::testing::Test {
protected:
    // The two statics outlive a test, so they are reset first; otherwise a failure result set by
    // one test would make the next test's source fail.
    void SetUp() override {
        FakeSource::nextResult = NativeStartResult::Ok;
        FakeSource::nextError.clear();
        engine::GameObject* krbObject = engine::GameObject::Create("TolvaneAvatarKRB");
        krbObject->AddComponent<Tolvane::FilterManager>();
        left = krbObject->AddComponent<Tolvane::AvatarHandLeft>();
        right = krbObject->AddComponent<Tolvane::AvatarHandRight>();
        visibility = krbObject->AddComponent<Tolvane::VisibilityManager>();
        body = krbObject->AddComponent<Tolvane::AvatarBody>();
        krbObject->AddComponent<Tolvane::FaceCapResult>();
        face = krbObject->AddComponent<Tolvane::AvatarFace>();

        engine::GameObject* root = engine::GameObject::Create("OrvatRoot");
        solution = root->AddComponent<SolutionOnFake>();
        feed = root->AddComponent<LandmarkWebcamTestMulti>();
        manager = root->AddComponent<TolvaneManager>();
        solution->lh = left;
        solution->rh = right;
        solution->krb = body;
        solution->krf = face;
        solution->multiPoseFeed = feed;
        solution->manager = manager;
        // Keeps the solution from starting by itself, so each test decides in which frame Play
        // happens.
        solution->deferAutoPlay = true;
        // Solution and manager point at each other, and both get the same body and face, so it
        // makes no difference through which of them a component is reached.
        manager->solution = solution;
        manager->krb = body;
        manager->krf = face;

        frame.Info.FrameWidth = 640;
        frame.Info.FrameHeight = 480;
        frame.HasMpPose = true;
        // Each pose landmark takes five floats with the visibility at offset 3. Landmark i gets
        // 0.01 * i, for example 0.04 for landmark 4, so a value seen later tells which landmark it
        // came from.
        for (int i = 0; i < 33; ++i) frame.MpPose[5 * i + 3] = 0.01f * static_cast<float>(i);
        frame.HasFaceBlendshapes = true;
    }

    // Play, then the start check one frame later.
    void Start() {
        // The first step lets the components start before Play is called. The source's result is
        // looked at only in the step after Play, so Running holds no earlier than that.
        world.Step(1.0 / 60.0);
        solution->Play();
        world.Step(1.0 / 60.0);
        ASSERT_TRUE(solution->Running());
    }
    // Looked up on each call instead of being kept, because every Play makes a new source; null
    // when the solution has none.
    FakeSource* Fake() const { return dynamic_cast<FakeSource*>(solution->Source()); }

    // Fills one slot: the handedness, a second value set to 1, then 21 x, y, z triples, with x
    // rising by 0.01 per landmark. HandCount and HandSequence are left alone, so the caller has to
    // set them for the slot to count as a new hand packet.
    void SetHand(int slot, float handedness, float x0) {
        float* s = frame.Hands.data() + slot * NativeTrackingFrame::HandSlotLength;
        s[0] = handedness;
        s[1] = 1.0f;
        for (int j = 0; j < 21; ++j) {
            s[2 + 3 * j] = x0 + 0.01f * static_cast<float>(j);
            s[3 + 3 * j] = 0.5f;
            s[4 + 3 * j] = -0.02f;
        }
    }

    // Declared before everything that lives in it. GameObject::Create is given no world, so this
    // one has to exist by the time SetUp runs.
    engine::World world;
    Tolvane::AvatarHandLeft* left = nullptr;
    Tolvane::AvatarHandRight* right = nullptr;
    Tolvane::VisibilityManager* visibility = nullptr;
    Tolvane::AvatarBody* body = nullptr;
    Tolvane::AvatarFace* face = nullptr;
    SolutionOnFake* solution = nullptr;
    LandmarkWebcamTestMulti* feed = nullptr;
    TolvaneManager* manager = nullptr;
    NativeTrackingFrame frame;
};

TEST_F(SolutionTest, EachFrameGoesWhereItsSequencesSay) {
    Start();
    manager->isHorizontallyFlipped = true;  // the fake source counts as pre-mirrored: no mirroring
    solution->blendshape = true;
    // The rows are one running sequence, not separate cases: what counts as new in a row depends
    // on the sequence numbers of the row before it, and the time base is carried along. Reordering
    // or inserting rows changes the expected values.
    const struct {
        const char* what;
        std::uint64_t frameSeq, poseSeq, handSeq;
        bool tracked;
        int hands;
        std::int64_t frameMs, poseMs;
        // expected
        int fed;
        bool fedTracked;
        // A tracked pose is recorded under its pose sequence, an untracked one under the holistic
        // frame sequence: the third row gives 2 from poseSeq, the sixth gives 3 and the seventh 4
        // from frameSeq.
        std::int64_t sourceFrame;
        // Seconds since the base time, which the first row sets to 1000 ms: a pose at 1050 gives
        // 0.05, an untracked frame at 1066 gives 0.066. The frame at 900 lies before the base,
        // which then moves to 900, so the result is 0 and not negative.
        double sourceTime;
        // Visibilities and face follow the holistic frame sequence alone. Hands are applied on a
        // new holistic frame or on a new hand packet, which is why the fourth row has handsApplied
        // without the other two.
        bool visibilities, face, handsApplied;
        // A side's loss generation goes up each time hands are applied without a hand for that
        // side, even if it was lost already. In the fourth row the single right hand spares the
        // right side and adds one on the left.
        int lossLeft, lossRight;
    } rows[] = {
        {"first tracked pose with its holistic frame", 1, 1, 0, true, 0, 1000, 1000, 1, true, 1, 0.0, true, true, true, 1, 1},
        {"holistic frame, same pose", 2, 1, 0, true, 0, 1033, 1000, 0, true, 1, 0.0, true, true, true, 1, 1},
        {"body pose frame, hands unchanged", 2, 2, 0, true, 0, 1033, 1050, 1, true, 2, 0.05, false, false, false, 0, 0},
        {"body pose frame with a new hand packet", 2, 3, 1, true, 1, 1033, 1100, 1, true, 3, 0.1, false, false, true, 1, 0},
        {"body pose frame, same pose again", 2, 3, 1, true, 1, 1033, 1100, 0, true, 3, 0.1, false, false, false, 0, 0},
        {"untracked holistic frame", 3, 3, 1, false, 0, 1066, 1100, 1, false, 3, 0.066, true, true, true, 1, 1},
        {"untracked, earlier timestamp moves the base", 4, 3, 1, false, 0, 900, 1100, 1, false, 4, 0.0, true, true, true, 1, 1},
    };
    // The slot stays filled for all rows. Where HandCount is 0 it must be ignored, so those rows
    // also show that leftover slot data is not taken for a hand.
    SetHand(0, 1.0f, 0.3f);
    for (const auto& r : rows) {
        frame.Info.FrameSequence = r.frameSeq;
        frame.Info.PoseSequence = r.poseSeq;
        frame.HandSequence = r.handSeq;
        frame.HandCount = r.hands;
        frame.Info.PersonTracked = r.tracked ? 1 : 0;
        frame.Info.Flags = r.tracked ? static_cast<std::uint32_t>(NativeFlags::PoseTracked) : 0u;
        frame.Info.FrameTimestampMs = r.frameMs;
        frame.Info.PoseTimestampMs = r.poseMs;
        // The flags are only ever set by a delivery, so they are cleared before each frame to show
        // what this frame alone delivered.
        visibility->received = face->received = left->received = right->received = false;
        // The feed count and the loss generations run on over the rows, so the checks compare
        // differences from here.
        const auto fedBefore = solution->LastFeed().poses;
        const auto lossL = solution->LeftHandLossGeneration(), lossR = solution->RightHandLossGeneration();

        Fake()->Raise(frame);

        const auto& fed = solution->LastFeed();
        EXPECT_EQ(fed.poses - fedBefore, static_cast<std::uint64_t>(r.fed)) << r.what;
        // Without a new pose the record still describes an earlier one, so its fields are compared
        // only when this frame fed something.
        if (r.fed == 1) {
            EXPECT_EQ(fed.tracked, r.fedTracked) << r.what;
            EXPECT_EQ(fed.sourceFrame, r.sourceFrame) << r.what;
            EXPECT_NEAR(fed.sourceTime, r.sourceTime, 1e-9) << r.what;
        }
        EXPECT_EQ(visibility->received, r.visibilities) << r.what;
        EXPECT_EQ(face->received, r.face) << r.what;
        EXPECT_EQ(left->received && right->received, r.handsApplied) << r.what;
        EXPECT_EQ(solution->LeftHandLossGeneration() - lossL, r.lossLeft) << r.what;
        EXPECT_EQ(solution->RightHandLossGeneration() - lossR, r.lossRight) << r.what;
    }
}

TEST_F(SolutionTest, VisibilitiesClampedAndTakenFromThePartnerWhenMirrored) {
    Start();
    frame.Info.FrameSequence = 1;
    // One landmark for each case: in range, above 1, below 0 and not a number. The last must come
    // out as 0, since NaN fails ordinary range comparisons and could slip through a simple clamp.
    frame.MpPose[5 * 11 + 3] = 0.2f;
    frame.MpPose[5 * 12 + 3] = 1.5f;
    frame.MpPose[5 * 13 + 3] = -0.5f;
    frame.MpPose[5 * 14 + 3] = std::nanf("");
    manager->isHorizontallyFlipped = true;  // pre-mirrored source: as is
    Fake()->Raise(frame);
    EXPECT_EQ(visibility->WorldPoseVisibilities[11], 0.2f);
    EXPECT_EQ(visibility->WorldPoseVisibilities[12], 1.0f);
    EXPECT_EQ(visibility->WorldPoseVisibilities[13], 0.0f);
    EXPECT_EQ(visibility->WorldPoseVisibilities[14], 0.0f);
    EXPECT_TRUE(visibility->valid);

    manager->isHorizontallyFlipped = false;
    // Visibilities are taken only from a new holistic frame; with the old sequence number the
    // changed mirroring would not show.
    frame.Info.FrameSequence = 2;
    Fake()->Raise(frame);
    EXPECT_EQ(visibility->WorldPoseVisibilities[11], 1.0f) << "left takes the right landmark";
    EXPECT_EQ(visibility->WorldPoseVisibilities[12], 0.2f);
    // The set-up gave landmark 4 the value 0.01 * 4.
    EXPECT_EQ(visibility->WorldPoseVisibilities[1], 0.04f) << "1 <-> 4";
    EXPECT_EQ(visibility->WorldPoseVisibilities[0], 0.0f);

    // A holistic frame without a pose clears all values instead of leaving the last ones standing,
    // and valid tells this apart from a pose whose landmarks are all unseen.
    frame.HasMpPose = false;
    frame.Info.FrameSequence = 3;
    Fake()->Raise(frame);
    EXPECT_FALSE(visibility->valid);
    for (float v : visibility->WorldPoseVisibilities) EXPECT_EQ(v, 0.0f);
}

TEST_F(SolutionTest, HandSlotsFirstPerSideAndSwappedWhenMirrored) {
    Start();
    frame.Info.FrameSequence = 1;
    frame.Info.PoseSequence = 1;
    frame.Info.PersonTracked = 1;
    frame.Info.Flags = static_cast<std::uint32_t>(NativeFlags::PoseTracked);
    frame.HandSequence = 1;
    frame.HandCount = 2;
    // Both slots lie on the right side. The second is neither used to overwrite the first nor
    // handed to the free left side.
    SetHand(0, 0.9f, 0.2f);
    SetHand(1, 0.6f, 0.4f);  // a second right hand
    manager->isHorizontallyFlipped = true;
    Fake()->Raise(frame);
    EXPECT_TRUE(right->validInput);
    EXPECT_FALSE(left->validInput);
    EXPECT_FLOAT_EQ(right->landmarks[0].x, 0.2f) << "the first right slot wins";

    manager->isHorizontallyFlipped = false;  // mirrored: the right hand drives the left side, x := 1 - x
    frame.Info.FrameSequence = 2;
    frame.HandSequence = 2;
    // The second slot still holds its data, but with a count of 1 only the first is read.
    frame.HandCount = 1;
    Fake()->Raise(frame);
    EXPECT_TRUE(left->validInput);
    EXPECT_FALSE(right->validInput);
    // Landmark 3 has x = 0.2 + 3 * 0.01 = 0.23, so its reflection is 0.77; y stays as it was.
    EXPECT_FLOAT_EQ(left->landmarks[3].x, 1.0f - 0.23f);
    EXPECT_FLOAT_EQ(left->landmarks[3].y, 0.5f);
}

TEST(AvatarPoseMirror, TablesFromTheNames) {
    const auto& p = AvatarPoseMirror::SmplxPartner();
    const struct {
        int a, b;
    } pairs[] = {{180, 181}, {183, 184}, {195, 196}, {199, 200}, {202, 203}, {204, 205},
                 {207, 208}, {209, 210}, {211, 214}, {213, 216}, {217, 219}, {218, 220}};
    // The table is indexed from 0 for joint 179, so the pair 199 and 200 means p[20] = 21 and
    // p[21] = 20. Both directions are checked, as a one-way entry would copy one side over the
    // other.
    for (const auto& pr : pairs) {
        EXPECT_EQ(p[pr.a - 179] + 179, pr.b) << pr.a;
        EXPECT_EQ(p[pr.b - 179] + 179, pr.a) << pr.b;
    }
    // Joints without a left or right counterpart must name themselves; they are then reflected but
    // not exchanged.
    for (int self : {179, 182, 185, 188, 191, 194, 201, 206}) EXPECT_EQ(p[self - 179] + 179, self) << self;

    const auto& mp = AvatarPoseMirror::MpPosePartner();
    // Landmark 0 is its own partner, 1 to 3 pair with 4 to 6, 7 with 8 and 9 with 10. From 11 on,
    // each odd index pairs with the next even one.
    const std::array<int, 11> head = {0, 4, 5, 6, 1, 2, 3, 8, 7, 10, 9};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(mp[i], head[i]) << i;
    EXPECT_EQ(mp[11], 12);
    EXPECT_EQ(mp[32], 31);

    // Gives -1 for an unknown name. The results are used as indices below, so only names from the
    // table may be passed.
    auto faceIndex = [](std::string_view name) {
        for (int s = 0; s < AModeConstants::FaceBlendshapeCount; ++s)
            if (AModeConstants::FaceBlendshapeNames[s] == name) return s;
        return -1;
    };
    const auto& f = AvatarPoseMirror::FacePartner();
    EXPECT_EQ(f[faceIndex("mouthLeft")], faceIndex("mouthRight"));
    EXPECT_EQ(f[faceIndex("mouthClose")], faceIndex("mouthClose"));
    EXPECT_EQ(f[faceIndex("_neutral")], 0);
}

TEST(AvatarPoseMirror, JointsReflectedAndSwappedInTheBlockOnly) {
    std::array<float, 1665> src{}, once{}, twice{};
    // All values are multiples of 0.25 and small, so floats hold them exactly and the reflected
    // ones can be compared with ==. For example, i = 98 gives 1 - 40 + 0.25 = -38.75.
    for (int i = 0; i < 1665; ++i) src[i] = static_cast<float>(i % 97) - 40.0f + 0.25f * static_cast<float>(i / 97);
    AvatarPoseMirror::MirrorJoints(src, once, 555);
    AvatarPoseMirror::MirrorJoints(once, twice, 555);
    EXPECT_EQ(twice, src) << "mirroring twice gives the pose back";

    auto at = [](const std::array<float, 1665>& a, int j) { return std::array<float, 3>{a[3 * j], a[3 * j + 1], a[3 * j + 2]}; };
    const std::array<float, 3> lwri = at(src, 199);
    EXPECT_EQ(at(once, 200), (std::array<float, 3>{-lwri[0], lwri[1], lwri[2]})) << "rwri takes the reflected lwri";
    const std::array<float, 3> pelv = at(src, 179);
    EXPECT_EQ(at(once, 179), (std::array<float, 3>{-pelv[0], pelv[1], pelv[2]})) << "self-partner reflected in place";
    EXPECT_EQ(at(once, 5), (std::array<float, 3>{-src[15], src[16], src[17]})) << "outside the block: reflected";

    std::array<float, 1665> short220{};
    // The swap depends on the joint count. With 220 joints, joint 199 keeps its own reflected
    // values although it has a partner, and writing stops after 660 floats.
    AvatarPoseMirror::MirrorJoints(src, short220, 220);
    EXPECT_EQ(at(short220, 199), (std::array<float, 3>{-lwri[0], lwri[1], lwri[2]})) << "220 joints: no swap";
    EXPECT_EQ(short220[3 * 220], 0.0f) << "joint 220 not written";

    std::array<float, 1665> untouched{};
    untouched.fill(7.0f);
    // A count of 0 writes nothing; the fill value 7 would show any write.
    AvatarPoseMirror::MirrorJoints(src, untouched, 0);
    EXPECT_EQ(untouched[0], 7.0f);
    // The span holds 30 floats, which is ten joints, so the count of 555 must be cut to fit.
    // Element 30 is the first one behind the span.
    AvatarPoseMirror::MirrorJoints(src, std::span<float>(untouched).first(30), 555);  // cut to the span
    EXPECT_EQ(untouched[30], 7.0f);

    // The edges change places as well as being reflected: x1 = 640 - 300 and x2 = 640 - 100, which
    // keeps x1 below x2. The y values pass through.
    const AvatarPoseMirror::Box box = AvatarPoseMirror::MirrorBox({100, 50, 300, 400}, 640);
    EXPECT_EQ(box.x1, 340);
    EXPECT_EQ(box.y1, 50);
    EXPECT_EQ(box.x2, 540);
    EXPECT_EQ(box.y2, 400);
}

TEST_F(SolutionTest, MirroredPoseAndBoxReachTheFeedRecord) {
    Start();
    manager->isHorizontallyFlipped = false;  // pre-mirrored source shown unmirrored: mirror
    frame.Info.FrameSequence = 1;
    frame.Info.PoseSequence = 1;
    frame.Info.PersonTracked = 1;
    frame.Info.Flags = static_cast<std::uint32_t>(NativeFlags::PoseTracked);
    frame.Info.BoxX1 = 100;
    frame.Info.BoxY1 = 50;
    frame.Info.BoxX2 = 300;
    frame.Info.BoxY2 = 400;
    Fake()->Raise(frame);
    // The same box as in the direct MirrorBox check, now by way of a raised frame, with the width
    // of 640 taken from the frame's own info.
    EXPECT_EQ(solution->LastFeed().box.x1, 340.0f);
    EXPECT_EQ(solution->LastFeed().box.x2, 540.0f);
}

// MirrorAvatar = isHorizontallyFlipped unless the source already mirrored the frame.
TEST(SolutionMirroring, TruthTable) {
    // The plain solution uses the platform's shared source, whose state is static, so it is reset
    // before the world is made and again at the end.
    android::AModeBodyAndroid::ResetForTests();
    engine::World world;
    engine::GameObject* root = engine::GameObject::Create("OrvatRoot");
    auto* plain = root->AddComponent<HolisticTrackingSolution>();  // makes the shared source
    auto* onFake = root->AddComponent<SolutionOnFake>();
    auto* manager = root->AddComponent<TolvaneManager>();
    plain->deferAutoPlay = onFake->deferAutoPlay = true;
    world.Step(1.0 / 60.0);
    EXPECT_FALSE(plain->MirrorAvatar()) << "no manager";
    plain->manager = onFake->manager = manager;

    // Neither solution has been played yet, so there is no source to ask and the pre-mirrored
    // default decides.
    for (bool flipped : {false, true}) {
        manager->isHorizontallyFlipped = flipped;
        EXPECT_EQ(plain->MirrorAvatar(), !flipped) << "no source counts as pre-mirrored";
    }
    onFake->Play();
    plain->Play();
    auto* shared = dynamic_cast<PelmSharedSource*>(plain->Source());
    ASSERT_NE(shared, nullptr);
    ::Tolvane::HolisticFrame holistic;
    // The outcome is an exclusive or: the avatar is mirrored exactly when preMirrored and flipped
    // differ.
    const struct {
        bool preMirrored, flipped, mirror;
    } rows[] = {{false, false, false}, {false, true, true}, {true, false, true}, {true, true, false}};
    for (const auto& r : rows) {
        // The flag comes with each holistic frame, so the shared source can change its answer
        // without a new start.
        shared->OnHolisticFrame(holistic, r.preMirrored);
        manager->isHorizontallyFlipped = r.flipped;
        EXPECT_EQ(plain->SourcePreMirrored(), r.preMirrored);
        EXPECT_EQ(plain->MirrorAvatar(), r.mirror) << r.preMirrored << r.flipped;
        EXPECT_TRUE(onFake->SourcePreMirrored()) << "any other source counts as pre-mirrored";
        EXPECT_EQ(onFake->MirrorAvatar(), !r.flipped);
    }
    // Both Play calls left their start check for the next frame; it runs here, before the shared
    // state is reset.
    world.Step(1.0 / 60.0);
    android::AModeBodyAndroid::ResetForTests();
}

TEST_F(SolutionTest, StartFailureLogsReportsAndIgnoresFramesUntilPlay) {
    const struct {
        // Kept as a number because the two cases differ in how it is logged: -3 appears by name,
        // -2 as the bare number.
        int result;
        const char* text;
    } cases[] = {{-3, "[ORVAT-Solution] 数据源启动失败:ModelMissing no model file"},
                 {-2, "[ORVAT-Solution] 数据源启动失败:-2 no model file"}};
    for (const auto& c : cases) {
        FakeSource::nextResult = static_cast<NativeStartResult>(c.result);
        FakeSource::nextError = "no model file";
        // Made anew for each case, so that the manager's message from the first failure cannot
        // satisfy the check in the second.
        engine::LogCapture log;
        solution->Play();
        // Play only opens the source; a failure is found and reported one frame later, so
        // SourceOpening is still true here even though the result is already bad.
        EXPECT_TRUE(solution->SourceOpening());
        world.Step(1.0 / 60.0);
        EXPECT_FALSE(solution->SourceOpening());
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, c.text)) << c.result;
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[ORVAT] 数据源错误 1 ")) << "reported to the manager";
        EXPECT_FALSE(solution->Running());

        // A fresh sequence number rules out the other reason for ignoring a frame, namely that it
        // was seen before.
        frame.Info.FrameSequence += 1;
        visibility->received = false;
        Fake()->Raise(frame);
        EXPECT_FALSE(visibility->received) << "frames are ignored after a failed start";
    }
    FakeSource::nextResult = NativeStartResult::Ok;
    const int before = solution->created;
    solution->Play();
    world.Step(1.0 / 60.0);
    EXPECT_EQ(solution->created, before + 1) << "every Play makes a new source";
    EXPECT_TRUE(solution->Running()) << "Play recovers";
    frame.Info.FrameSequence += 1;
    Fake()->Raise(frame);
    EXPECT_TRUE(visibility->received);

    solution->Stop();
    EXPECT_EQ(solution->Source(), nullptr);
    EXPECT_FALSE(solution->Running());
}

TEST_F(SolutionTest, AutoPlayOneFrameAfterStartUnlessDeferred) {
    // Changed before the first world step, because that step runs Start, where the solution begins
    // its wait for auto play.
    solution->deferAutoPlay = false;
    world.Step(1.0 / 60.0);  // Start
    EXPECT_EQ(solution->created, 0);
    world.Step(1.0 / 60.0);  // one frame later
    EXPECT_EQ(solution->created, 1);
    EXPECT_TRUE(solution->SourceOpening());
    world.Step(1.0 / 60.0);
    EXPECT_TRUE(solution->Running());
}

TEST_F(SolutionTest, ResetCalibrationOnTheNextSuccessfulStart) {
    body->yawdeg = 12.0f;
    // Set before the start, since the request is carried out when the start succeeds. It works
    // once: the yaw goes from 12 to 0 and the flag is cleared, so a later start leaves the
    // calibration alone.
    solution->resetCalibration = true;
    Start();
    EXPECT_EQ(body->yawdeg, 0.0f);
    EXPECT_FALSE(solution->resetCalibration);
    EXPECT_FALSE(body->poseStreamLive);
}

}  // namespace
}  // namespace Orvat
