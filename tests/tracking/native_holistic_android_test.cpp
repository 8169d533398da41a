// The Android tracker boundary and the portable bridge, against the tracker stand-in: block copies out of
// a patterned frame buffer, return codes, preview copies, lazy creation, which exceptions are swallowed,
// the buffer-capacity check, the last-error cut and the stats record.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "diagnostics/media_pipe_compare.hpp"
#include "platform/android/holistic_feed.hpp"
#include "platform/android/java.hpp"
#include "platform/android/native_holistic_tracker.hpp"
#include "platform/engine/application.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"
#include "tracking/native_holistic_android.hpp"
#include "tracking/native_holistic_bridge.hpp"
#include "tracking/native_holistic_stats.hpp"
#include "tracking/native_tracking_frame.hpp"

namespace {

using namespace Pelm::NativeHolistic;
using android::FeedRequest;
using android::NativeHolisticTracker;
using android::PreviewImage;
using android::TrackerMember;

// 931 four-byte words. The blocks checked below lie end to end from byte 136 to byte 3488, the
// comparison weights fill bytes 3512 to 3719, and the last word, at byte 3720, holds a single
// float.
constexpr int kBufferSize = 3724;

// Every 4-byte word at byte offset o holds the float o / 4; the flags word is given separately.
std::vector<std::byte> Pattern(std::uint32_t flags) {
    std::vector<std::byte> bytes(kBufferSize);
    // A float's value tells where it came from: byte 1456 holds 364.0, byte 3720 holds 930.0. A
    // block copied from the wrong offset therefore shows up as a wrong number, not just as
    // different data.
    for (int o = 0; o < kBufferSize; o += 4) {
        const float v = static_cast<float>(o / 4);
        std::memcpy(bytes.data() + o, &v, 4);
    }
    // Written after the loop because it replaces the 1.0 that the pattern puts at byte 4. The
    // flags go in as raw integer bits, not as a float.
    std::memcpy(bytes.data() + 4, &flags, 4);
    return bytes;
}

// Serves the pattern as every frame. It ignores the request and leaves the preview alone, so a
// frame from this feed sets no preview fields.
class PatternFeed : public android::HolisticFeed {
public:
    // Read on each fill, so a test can change it between frames and the next frame carries the new
    // value.
    std::uint32_t flags = 0;
    bool FillFrame(const FeedRequest&, std::span<std::byte> image, PreviewImage&) override {
        const std::vector<std::byte> p = Pattern(flags);
        // Copies the full 3724 bytes whatever the length of the image span, so this feed must only
        // be asked to fill a buffer of at least that size.
        std::memcpy(image.data(), p.data(), p.size());
        return true;
    }
};

// A fixed 2x2 preview with every frame.
class PreviewFeed : public android::HolisticFeed {
public:
    // The image is 2 x 2 pixels of 4 bytes, hence 16 bytes. They hold 200 to 215, which fits in a
    // byte and never equals the 0 that the preview test clears its destination to.
    bool FillFrame(const FeedRequest&, std::span<std::byte>, PreviewImage& preview) override {
        preview.present = true;
        preview.width = 2;
        preview.height = 2;
        preview.orientation = 4;
        preview.rgba.resize(16);
        for (int i = 0; i < 16; ++i) preview.rgba[i] = static_cast<std::uint8_t>(200 + i);
        return true;
    }
};

class BoundaryTest : public ::testing::Test {
protected:
    void SetUp() override {
        Reset();
        // The lambda reads the fixture's member through this, so the script must not use it once
        // the fixture is gone. Tests that call Reset() themselves and still want this clock set it
        // again.
        NativeHolisticTracker::DefaultScript().clock = [this] { return now; };
    }
    void TearDown() override { Reset(); }
    static void Reset() {
        NativeHolisticAndroid::ResetForTests();
        NativeHolisticTracker::ResetForTests();
        NativeHolisticStats::ResetForTests();
        MediaPipeCompare::ResetForTests();
        // Puts the platform back as well, since the bridge test switches to a Linux player and the
        // bridge forwards only on Android.
        engine::Application::SetPlatform(engine::RuntimePlatform::Android);
    }
    // Static so that the captureless lambdas in the operation tables can call it.
    static NativeStartResult StartDefault() {
        return NativeHolisticAndroid::Start("model.task", 30, 640, 30, true);
    }
    // Dereferences the current tracker without a check. Call it only after an operation that
    // creates one, such as a start.
    static NativeHolisticTracker& Tracker() { return *NativeHolisticTracker::Current(); }

    // Returned by the scripted clock. No test here moves it.
    double now = 1.0;
};

// A frame record filled with a recognisable value, to see that nothing was written.
void FillSentinel(NativeTrackingFrame& f) {
    // Sets every byte of the header, padding included, which is what lets IsSentinel compare it
    // with memcmp.
    std::memset(static_cast<void*>(&f.Info), 0x5A, sizeof f.Info);
    f.PoseImage.fill({-1, -1, -1, -1, -1});
    f.FaceBlendShapes.fill(-1.0f);
    f.FaceTransform.fill(-1.0f);
}
// Compares the whole header but only sample elements of the arrays: the first and last float of
// the pose image, the first weight and the last transform element. The other landmark blocks are
// neither filled nor compared. The pattern has no negative floats, so -1 cannot come from a copied
// frame.
bool IsSentinel(const NativeTrackingFrame& f) {
    NativeTrackingFrame s;
    FillSentinel(s);
    return std::memcmp(&f.Info, &s.Info, sizeof f.Info) == 0 && f.PoseImage[0].X == -1.0f &&
           f.PoseImage[32].Presence == -1.0f && f.FaceBlendShapes[0] == -1.0f && f.FaceTransform[15] == -1.0f;
}

// Follows one frame from the tracker's buffer through GetLatestFrame into the caller's record, the
// stats and the comparison record. It runs once with both flag bits set and once with neither.
TEST_F(BoundaryTest, PatternedBufferLandsInEveryDestination) {
    PatternFeed feed;
    NativeHolisticTracker::DefaultScript().feed = &feed;
    NativeHolisticTracker::DefaultScript().stampHeader = false;

    struct Case {
        std::uint32_t flags;
        bool comparison;
        const char* source;
    };
    // With 2048 and 4096 both set, the source reads FR and the comparison weights are published.
    // With neither, it reads MP and the comparison record stays at zero. The bits are not tried
    // one at a time, so this does not show which one drives which result.
    const std::vector<Case> cases = {{2048u | 4096u, true, "FR"}, {0u, false, "MP"}};
    for (const Case& c : cases) {
        // Brings the counters back to zero for each case; the expected Version and call count
        // below are absolute numbers. The script is filled in again after it, before the start
        // that creates the tracker.
        Reset();
        NativeHolisticTracker::DefaultScript().clock = [this] { return now; };
        NativeHolisticTracker::DefaultScript().feed = &feed;
        NativeHolisticTracker::DefaultScript().stampHeader = false;
        feed.flags = c.flags;
        ASSERT_EQ(StartDefault(), NativeStartResult::Ok);

        NativeTrackingFrame frame;
        ASSERT_EQ(NativeHolisticAndroid::GetLatestFrame(frame), 1);
        const std::vector<std::byte> want = Pattern(c.flags);
        EXPECT_EQ(std::memcmp(&frame.Info, want.data(), 136), 0) << "header bytes 0-135";
        EXPECT_EQ(frame.Info.Flags, c.flags);
        EXPECT_EQ(frame.Info.PoseFps, 29.0f);       // byte 116
        EXPECT_EQ(frame.Info.Uprightness, 33.0f);   // byte 132

        // Destination, its length in floats, and the byte offset it must come from.
        struct Block {
            const char* name;
            const float* data;
            int floats;
            int offset;
        };
        // Each pointer is walked as a flat run of floats, which relies on a landmark being exactly
        // five packed floats. Each block starts where the one before ends: 136 + 33 x 5 x 4 = 796,
        // and 1456 + 21 x 5 x 4 = 1876.
        const std::vector<Block> blocks = {
            {"PoseImage", &frame.PoseImage[0].X, 33 * 5, 136},
            {"PoseWorld", &frame.PoseWorld[0].X, 33 * 5, 796},
            {"LeftHandImage", &frame.LeftHandImage[0].X, 21 * 5, 1456},
            {"LeftHandWorld", &frame.LeftHandWorld[0].X, 21 * 5, 1876},
            {"RightHandImage", &frame.RightHandImage[0].X, 21 * 5, 2296},
            {"RightHandWorld", &frame.RightHandWorld[0].X, 21 * 5, 2716},
            {"FaceArmImage", &frame.FaceArmImage[0].X, 4 * 5, 3136},
            {"FaceBlendShapes", frame.FaceBlendShapes.data(), 52, 3216},
            {"FaceTransform", frame.FaceTransform.data(), 16, 3424},
        };
        for (const Block& b : blocks)
            for (int k = 0; k < b.floats; ++k)
                ASSERT_EQ(b.data[k], static_cast<float>(b.offset / 4 + k)) << b.name << "[" << k << "]";

        // The same call that fills the record also publishes these, so nothing else is called in
        // between. 29 is the header float at byte 116.
        EXPECT_EQ(NativeHolisticStats::PoseFps, 29.0f);
        EXPECT_EQ(NativeHolisticStats::FaceFps, 930.0f) << "the f32 at byte 3720";
        EXPECT_EQ(NativeHolisticStats::FaceSource, c.source);
        EXPECT_EQ(MediaPipeCompare::Tracked, c.comparison);
        EXPECT_EQ(MediaPipeCompare::Version, c.comparison ? 1u : 0u);
        // 3512 / 4 = 878, and the 52nd weight is 878 + 51 = 929, the word just before the float at
        // byte 3720.
        EXPECT_EQ(MediaPipeCompare::Values[0], c.comparison ? 878.0f : 0.0f) << "byte 3512";
        EXPECT_EQ(MediaPipeCompare::Values[51], c.comparison ? 929.0f : 0.0f);

        // The same frame again: still a copy, and still published.
        ASSERT_EQ(NativeHolisticAndroid::GetLatestFrame(frame), 1);
        // The version goes up once per published frame, even when the content has not changed.
        // Without the flags it never leaves 0.
        EXPECT_EQ(MediaPipeCompare::Version, c.comparison ? 2u : 0u);
        EXPECT_EQ(Tracker().CallCount(TrackerMember::copyLatestFrame), 2);
    }
}

// Pins down the three results: 1 for a copied frame, 0 when there is none, -2 for a destination
// that is too short. A result of 0 must leave the caller's record as it was.
TEST_F(BoundaryTest, LatestFrameReturnCodes) {
    NativeTrackingFrame frame;
    FillSentinel(frame);
    EXPECT_EQ(NativeHolisticAndroid::GetLatestFrame(frame), 0) << "before any tracker";
    EXPECT_FALSE(NativeHolisticAndroid::HasTracker());
    EXPECT_TRUE(IsSentinel(frame));

    ASSERT_EQ(StartDefault(), NativeStartResult::Ok);
    NativeFrameInfo info;
    std::vector<NativeLandmark> pose(33), poseWorld(33), lh(21), lhw(21), rh(21), rhw(21), face(4);
    std::vector<float> weights(52), transform(16);
    // Captures by reference, so each call passes the vectors at the size they have at that moment.
    auto call = [&] {
        return NativeHolisticAndroid::GetLatestFrame(info, pose, poseWorld, lh, lhw, rh, rhw, face, weights, transform);
    };
    // Each destination one element short gives -2 without asking the tracker.
    const std::vector<std::function<void(int)>> resize = {
        [&](int d) { pose.resize(33 + d); },      [&](int d) { poseWorld.resize(33 + d); },
        [&](int d) { lh.resize(21 + d); },        [&](int d) { lhw.resize(21 + d); },
        [&](int d) { rh.resize(21 + d); },        [&](int d) { rhw.resize(21 + d); },
        [&](int d) { face.resize(4 + d); },       [&](int d) { weights.resize(52 + d); },
        [&](int d) { transform.resize(16 + d); },
    };
    // Shortens one destination and then restores it, so exactly one is too short per call and each
    // length check is tested on its own. The table follows the argument order, so the printed
    // index names the argument.
    for (std::size_t i = 0; i < resize.size(); ++i) {
        resize[i](-1);
        EXPECT_EQ(call(), -2) << "destination " << i;
        resize[i](0);
    }
    // Nine calls gave -2 and none reached the tracker, so the lengths are checked before a frame
    // is requested.
    EXPECT_EQ(Tracker().CallCount(TrackerMember::copyLatestFrame), 0);
    pose.resize(40);
    EXPECT_EQ(call(), 1) << "longer destinations are fine";

    // A tracker whose start failed has no frame: copyLatestFrame gives 0, the record stays untouched.
    Tracker().script().startResult = static_cast<int>(NativeStartResult::ModelMissing);
    // The existing tracker is reused, so the failing result is set on its own script, not on the
    // defaults.
    ASSERT_EQ(StartDefault(), NativeStartResult::ModelMissing);
    FillSentinel(frame);
    EXPECT_EQ(NativeHolisticAndroid::GetLatestFrame(frame), 0);
    EXPECT_TRUE(IsSentinel(frame));
}

// Covers the two preview calls. CopyPreviewRgba gives -1 when it refuses without asking the
// tracker, 0 when the tracker was asked but nothing was copied, and otherwise the number of bytes
// copied.
TEST_F(BoundaryTest, PreviewInfoAndCopy) {
    PreviewFeed feed;
    NativeHolisticTracker::DefaultScript().feed = &feed;
    std::vector<std::uint8_t> dst(64, 0);
    // The destination and capacity are valid here, so the -1 comes from the absent tracker alone.
    EXPECT_EQ(NativeHolisticAndroid::CopyPreviewRgba(dst.data(), 64, 1), -1) << "no tracker";

    ASSERT_EQ(StartDefault(), NativeStartResult::Ok);
    NativeTrackingFrame frame;
    // The feed delivers the preview along with a frame, so a frame has to be fetched before there
    // is preview info. This first one gets sequence 1, the number the cases below ask for.
    ASSERT_EQ(NativeHolisticAndroid::GetLatestFrame(frame), 1);
    NativePreviewInfo info;
    ASSERT_EQ(NativeHolisticAndroid::GetPreviewInfo(info), 1);
    EXPECT_EQ(info.Sequence, 1u);
    EXPECT_EQ(info.Width, 2);
    EXPECT_EQ(info.Height, 2);
    EXPECT_EQ(info.ByteCount, 16);
    // The feed's raw 4 arrives as LandscapeRight; the bridge test pairs LandscapeLeft with 3.
    EXPECT_EQ(info.Orientation, NativeDisplayOrientation::LandscapeRight);

    struct Case {
        const char* name;
        bool nullDestination;
        int capacity;
        std::uint64_t sequence;
        int want;
        bool asksTracker;
    };
    // The image needs 2 x 2 x 4 = 16 bytes, so 15 is one short and 16 just fits. The sequence must
    // match too: 2 is refused because the newest image is number 1.
    const std::vector<Case> cases = {
        {"capacity 0", false, 0, 1, -1, false},
        {"negative capacity", false, -5, 1, -1, false},
        {"no destination", true, 64, 1, -1, false},
        {"smaller than the image", false, 15, 1, 0, true},
        {"not the newest image", false, 64, 2, 0, true},
        {"exact", false, 16, 1, 16, true},
    };
    for (const Case& c : cases) {
        std::fill(dst.begin(), dst.end(), 0);
        // The call count keeps growing over the cases, so each one is judged by the difference.
        const int before = Tracker().CallCount(TrackerMember::copyPreview);
        EXPECT_EQ(NativeHolisticAndroid::CopyPreviewRgba(c.nullDestination ? nullptr : dst.data(), c.capacity, c.sequence),
                  c.want)
            << c.name;
        EXPECT_EQ(Tracker().CallCount(TrackerMember::copyPreview) - before, c.asksTracker ? 1 : 0) << c.name;
        if (c.want > 0)
            for (int i = 0; i < 16; ++i) EXPECT_EQ(dst[i], 200 + i) << i;
        else
            EXPECT_EQ(dst[0], 0) << c.name;
    }

    // A preview buffer smaller than what the tracker reports: nothing is copied.
    Tracker().script().previewBufferCapacity = 8;
    ASSERT_EQ(StartDefault(), NativeStartResult::Ok);
    ASSERT_EQ(NativeHolisticAndroid::GetLatestFrame(frame), 1);
    // Destination capacity is ample at 64. What stops the copy is the tracker's own 8-byte buffer,
    // which cannot hold the 16 bytes reported.
    EXPECT_EQ(NativeHolisticAndroid::CopyPreviewRgba(dst.data(), 64, 1), 0);
}

// Separates calls that work only on a tracker that already exists from those that create one on
// demand. A poll or a stop before the first start must have no side effect and give an empty
// result.
TEST_F(BoundaryTest, OnlyTheListedOperationsCreateTheTracker) {
    NativeTrackingFrame frame;
    NativePreviewInfo preview;
    std::uint8_t byte = 0;
    const std::vector<std::pair<const char*, std::function<void()>>> inert = {
        {"GetConfigSummary", [] { EXPECT_EQ(NativeHolisticAndroid::GetConfigSummary(), ""); }},
        {"GetLastError", [] { EXPECT_EQ(NativeHolisticAndroid::GetLastError(), ""); }},
        {"Stop", [] { NativeHolisticAndroid::Stop(); }},
        {"SetPaused", [] { NativeHolisticAndroid::SetPaused(true); }},
        {"SetOrientation", [] { NativeHolisticAndroid::SetOrientation(NativeDisplayOrientation::LandscapeLeft); }},
        {"GetLatestFrame", [&] { EXPECT_EQ(NativeHolisticAndroid::GetLatestFrame(frame), 0); }},
        {"GetPreviewInfo", [&] { EXPECT_EQ(NativeHolisticAndroid::GetPreviewInfo(preview), 0); }},
        {"CopyPreviewRgba", [&] { EXPECT_EQ(NativeHolisticAndroid::CopyPreviewRgba(&byte, 1, 1), -1); }},
    };
    for (const auto& [name, op] : inert) {
        op();
        // Checked after every operation without a reset, so the first one to construct a tracker
        // is the one named in the failure.
        EXPECT_EQ(NativeHolisticTracker::ConstructionCount(), 0) << name;
    }
    const std::vector<std::pair<const char*, std::function<void()>>> creating = {
        {"GetCameraAuthorizationStatus", [] { EXPECT_EQ(NativeHolisticAndroid::GetCameraAuthorizationStatus(), 3); }},
        {"GetAbiVersion", [] { EXPECT_EQ(NativeHolisticAndroid::GetAbiVersion(), 5u); }},
        {"MarkCameraPermissionDenied", [] { NativeHolisticAndroid::MarkCameraPermissionDenied(); }},
        {"SetFaceRigEnabled", [] { NativeHolisticAndroid::SetFaceRigEnabled(true); }},
        {"Start", [] { StartDefault(); }},
    };
    for (const auto& [name, op] : creating) {
        // Both resets are needed: one makes the boundary let go of its tracker, the other sets the
        // construction count back to 0. The operation then runs twice and must still count 1.
        NativeHolisticAndroid::ResetForTests();
        NativeHolisticTracker::ResetForTests();
        op();
        op();
        EXPECT_EQ(NativeHolisticTracker::ConstructionCount(), 1) << name << ": created once, then reused";
    }
}

// Two of the three are in the table, the third is OpenAppSettings further down. Everything else in
// the table must let the Java exception through with its message unchanged.
TEST_F(BoundaryTest, OnlyThreeOperationsSwallowJavaExceptions) {
    const std::string message = "java.lang.RuntimeException: tracker gone";
    struct Case {
        const char* name;
        TrackerMember member;
        std::function<void()> op;
        bool swallowed;
    };
    const std::vector<Case> cases = {
        {"MarkCameraPermissionDenied", TrackerMember::markCameraPermissionDenied,
         [] { NativeHolisticAndroid::MarkCameraPermissionDenied(); }, true},
        {"GetConfigSummary", TrackerMember::getConfigSummary,
         [] { EXPECT_EQ(NativeHolisticAndroid::GetConfigSummary(), ""); }, true},
        {"GetAbiVersion", TrackerMember::getAbiVersion, [] { NativeHolisticAndroid::GetAbiVersion(); }, false},
        {"Start", TrackerMember::start, [] { StartDefault(); }, false},
        {"Start (buffer fetch)", TrackerMember::getFrameBuffer, [] { StartDefault(); }, false},
        {"Stop", TrackerMember::stop, [] { NativeHolisticAndroid::Stop(); }, false},
        {"SetFaceRigEnabled", TrackerMember::setFaceRigEnabled, [] { NativeHolisticAndroid::SetFaceRigEnabled(true); },
         false},
        {"GetLastError", TrackerMember::getLastError, [] { NativeHolisticAndroid::GetLastError(); }, false},
        {"GetLatestFrame", TrackerMember::copyLatestFrame,
         [] {
             NativeTrackingFrame f;
             NativeHolisticAndroid::GetLatestFrame(f);
         },
         false},
    };
    for (const Case& c : cases) {
        Reset();
        // Started before the exception is scripted, so that the start succeeds and a tracker
        // exists. In the two Start cases the exception then comes from the second start.
        ASSERT_EQ(StartDefault(), NativeStartResult::Ok);
        Tracker().script().throws = {{c.member, message}};
        try {
            c.op();
            // Reached only if nothing was thrown, so it fails for the operations that should pass
            // the exception on. The handler below checks the opposite case.
            EXPECT_TRUE(c.swallowed) << c.name << " should have passed the exception on";
        } catch (const android::JavaException& e) {
            EXPECT_FALSE(c.swallowed) << c.name << " should have swallowed it";
            EXPECT_EQ(e.what(), message) << c.name;
        }
    }

    // The settings screen: a warning with the message.
    Reset();
    // No tracker exists after the reset, so the exception goes into the defaults; Tracker() would
    // have nothing to dereference.
    NativeHolisticTracker::DefaultScript().throws = {{TrackerMember::openAppSettings, "no activity"}};
    {
        engine::LogCapture capture;
        NativeHolisticAndroid::OpenAppSettings();
        ASSERT_EQ(capture.entries().size(), 1u);
        EXPECT_EQ(capture.entries()[0].level, engine::LogLevel::Warning);
        EXPECT_EQ(capture.entries()[0].message, "[NativeHolistic] OpenAppSettings failed: no activity");
    }

    // A failing construction reaches the caller and leaves no tracker; Mark swallows it too.
    NativeHolisticTracker::DefaultScript().throws = {{TrackerMember::Constructor, "no camera service"}};
    // Needs an instance and so runs the constructor. That also shows OpenAppSettings left no
    // tracker behind, or this call would reuse it and not throw.
    EXPECT_THROW(NativeHolisticAndroid::GetAbiVersion(), android::JavaException);
    EXPECT_FALSE(NativeHolisticAndroid::HasTracker());
    EXPECT_NO_THROW(NativeHolisticAndroid::MarkCameraPermissionDenied());
    NativeHolisticTracker::DefaultScript().throws.clear();
    // The failed attempts are not remembered: once the constructor stops throwing, the next call
    // creates the tracker as usual.
    EXPECT_EQ(NativeHolisticAndroid::GetAbiVersion(), 5u);
    EXPECT_TRUE(NativeHolisticAndroid::HasTracker());
}

// A frame buffer under 3724 bytes is treated like no buffer at all: the start result passes
// through unchanged, but every later poll gives 0 without reaching the tracker. Only a buffer that
// exists and is too small logs an error and adds a reason to the last error.
TEST_F(BoundaryTest, UndersizedFrameBufferCountsAsMissing) {
    struct Case {
        std::int64_t capacity;
        int startResult;
        bool errorLogged;
    };
    // 3723: one byte short; 1000: far too small; -1: no buffer at all (missing, but not an error).
    const std::vector<Case> cases = {{3723, 0, true}, {1000, -3, true}, {-1, 0, false}};
    // Declared outside the loop because the last case's tracker is started again at the end and
    // fills a frame from this feed.
    PatternFeed feed;
    for (const Case& c : cases) {
        Reset();
        NativeHolisticTracker::DefaultScript().feed = &feed;
        NativeHolisticTracker::DefaultScript().frameBufferCapacity = c.capacity;
        NativeHolisticTracker::DefaultScript().startResult = c.startResult;
        NativeHolisticTracker::DefaultScript().lastError = "camera busy";
        // Opened before the start, since that is where the error is logged, and renewed for each
        // case so the counts do not add up.
        engine::LogCapture capture;
        EXPECT_EQ(StartDefault(), static_cast<NativeStartResult>(c.startResult)) << "the start result is kept";
        EXPECT_EQ(capture.Count(engine::LogLevel::Error), c.errorLogged ? 1u : 0u) << c.capacity;

        const std::string error = NativeHolisticBridge::GetLastError();
        if (c.errorLogged) {
            // For the first case the text must contain "3723 bytes" as well as the required 3724,
            // so the message gives both the actual and the needed size.
            EXPECT_NE(error.find(std::to_string(c.capacity) + " bytes"), std::string::npos) << error;
            EXPECT_NE(error.find("3724"), std::string::npos) << error;
            EXPECT_NE(capture.entries()[0].message.find("[NativeHolistic] "), std::string::npos);
        }
        EXPECT_NE(error.find("camera busy"), std::string::npos) << "the tracker's own text follows: " << error;

        NativeTrackingFrame frame;
        FillSentinel(frame);
        NativePreviewInfo preview;
        EXPECT_EQ(NativeHolisticAndroid::GetLatestFrame(frame), 0) << c.capacity;
        EXPECT_EQ(NativeHolisticAndroid::GetPreviewInfo(preview), 0) << c.capacity;
        EXPECT_TRUE(IsSentinel(frame));
        EXPECT_EQ(Tracker().CallCount(TrackerMember::copyLatestFrame), 0);
        std::vector<NativeLandmark> lm(4, {-1, -1, -1, -1, -1});
        // Offset 0 and count 4 are valid and fit the destination, so only the missing buffer can
        // keep the -1 in place.
        NativeHolisticAndroid::CopyLandmarks(0, lm, 4);
        EXPECT_EQ(lm[0].X, -1.0f);
        EXPECT_EQ(capture.Count(engine::LogLevel::Error), c.errorLogged ? 1u : 0u) << "logged once, not per poll";
    }

    // A later start with a full-size buffer works again and drops the reason.
    Tracker().script().frameBufferCapacity = 3724;
    // With the tracker's own text cleared, an empty last error means no buffer reason is left
    // either.
    Tracker().script().lastError.reset();
    ASSERT_EQ(StartDefault(), NativeStartResult::Ok);
    EXPECT_EQ(NativeHolisticBridge::GetLastError(), "");
    NativeTrackingFrame frame;
    EXPECT_EQ(NativeHolisticAndroid::GetLatestFrame(frame), 1);
}

// A landmark is 5 floats, 20 bytes. A request is copied only if it lies wholly inside the
// 3724-byte buffer and the destination; otherwise nothing is written, not even the part that would
// fit.
TEST_F(BoundaryTest, CopyLandmarksStaysInsideBufferAndDestination) {
    PatternFeed feed;
    NativeHolisticTracker::DefaultScript().feed = &feed;
    NativeHolisticTracker::DefaultScript().stampHeader = false;
    ASSERT_EQ(StartDefault(), NativeStartResult::Ok);
    NativeTrackingFrame frame;
    // Fills the buffer. CopyLandmarks reads what the last fetched frame left there.
    ASSERT_EQ(NativeHolisticAndroid::GetLatestFrame(frame), 1);

    struct Case {
        int offset;
        int count;
        std::size_t destination;
        bool copies;
    };
    // 3704 + 20 = 3724 just fits, 3708 + 20 = 3728 does not. Five landmarks into room for four are
    // refused, not shortened to four.
    const std::vector<Case> cases = {
        {3136, 4, 4, true},    // the face points
        {3704, 1, 1, true},    // the last whole landmark: ends exactly at 3724
        {3708, 1, 1, false},   // would end past the buffer
        {136, 5, 4, false},    // more than the destination holds
        {136, -1, 4, false},
        {-20, 1, 1, false},
    };
    for (const Case& c : cases) {
        std::vector<NativeLandmark> dst(c.destination, {-1, -1, -1, -1, -1});
        NativeHolisticAndroid::CopyLandmarks(c.offset, dst, c.count);
        // A copied landmark starts with its offset divided by 4, for example 3704 / 4 = 926.
        EXPECT_EQ(dst[0].X, c.copies ? static_cast<float>(c.offset / 4) : -1.0f) << c.offset << " x " << c.count;
    }
}

// The limit counts bytes, not characters. A character split by the cut is dropped whole, while an
// invalid byte inside the text becomes U+FFFD.
TEST_F(BoundaryTest, LastErrorIsCutTo1024BytesOfUtf8) {
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    struct Case {
        const char* name;
        std::optional<std::string> text;
        std::string want;
    };
    // The expected lengths: 512 x 2 = 1024, 1 + 511 x 2 = 1023, and 341 x 3 = 1023. The last two
    // end one byte early because the next character would not fit.
    const std::vector<Case> cases = {
        {"null", std::nullopt, ""},
        {"short", "camera busy", "camera busy"},
        {"exactly 1024 ASCII", repeat("x", 1024), repeat("x", 1024)},
        {"1500 bytes of 2-byte characters", repeat("\xC3\xA9", 750), repeat("\xC3\xA9", 512)},
        // 'a' then 2-byte characters: byte 1023 starts a character whose second byte is cut off.
        {"2-byte character split", "a" + repeat("\xC3\xA9", 750), "a" + repeat("\xC3\xA9", 511)},
        // 3-byte characters: 341 whole ones fit in 1023 bytes, the 342nd is split.
        {"3-byte character split", repeat("\xE2\x82\xAC", 500), repeat("\xE2\x82\xAC", 341)},
        {"invalid byte inside", "a\xFFz", "a\xEF\xBF\xBDz"},
    };
    for (const Case& c : cases) {
        Reset();
        NativeHolisticTracker::DefaultScript().lastError = c.text;
        ASSERT_EQ(StartDefault(), NativeStartResult::Ok);
        const std::string got = NativeHolisticBridge::GetLastError();
        EXPECT_EQ(got, c.want) << c.name;
        // Two bytes of slack, because replacing one invalid byte with the 3-byte U+FFFD makes the
        // text two bytes longer.
        EXPECT_LE(got.size(), 1024u + 2u) << c.name;
    }

    NativeHolisticTracker::DefaultScript().lastError = "hello world";
    Reset();
    NativeHolisticTracker::DefaultScript().lastError = "hello world";
    ASSERT_EQ(StartDefault(), NativeStartResult::Ok);
    std::uint8_t small[5] = {};
    // The result is the number of bytes written, here the first 5 of 11. No terminator is added,
    // so the string below is built with an explicit length.
    EXPECT_EQ(NativeHolisticBridge::CopyLastError(small, 5), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(small), 5), "hello");
    EXPECT_EQ(NativeHolisticBridge::CopyLastError(small, 0), 0);
    // A null destination or a capacity of 0 yields 0, not an error code.
    EXPECT_EQ(NativeHolisticBridge::CopyLastError(nullptr, 5), 0);
}

// On Android the bridge passes calls on to the tracker. On another platform it answers with
// neutral values and never constructs one, so callers need no platform check of their own.
TEST_F(BoundaryTest, BridgeForwardsOnAndroidOnly) {
    ASSERT_EQ(NativeHolisticBridge::Start("m.task", 30, 640, 30, true), NativeStartResult::Ok);
    EXPECT_EQ(Tracker().lastStartArgs().modelPath, "m.task");
    EXPECT_EQ(NativeHolisticBridge::GetAbiVersion(), 5u);
    NativeHolisticBridge::SetOrientation(NativeDisplayOrientation::LandscapeLeft);
    EXPECT_EQ(Tracker().orientation(), 3);
    NativeHolisticBridge::SetPaused(true);
    EXPECT_TRUE(Tracker().paused());
    NativeHolisticBridge::Stop();
    EXPECT_FALSE(Tracker().running());

    NativeExternalPreviewInfo external;
    // An arbitrary non-zero mark, to show that a result of 0 leaves the record alone.
    external.Sequence = 77;
    EXPECT_EQ(NativeHolisticBridge::GetExternalPreviewInfo(external), 0);
    EXPECT_EQ(external.Sequence, 77u) << "left untouched";

    Reset();
    // Must come after Reset(), which sets the platform back to Android.
    engine::Application::SetPlatform(engine::RuntimePlatform::LinuxPlayer);
    EXPECT_EQ(NativeHolisticBridge::GetAbiVersion(), 0u);
    EXPECT_EQ(NativeHolisticBridge::GetCameraAuthorizationStatus(), 0);
    // The same arguments gave Ok on Android above, so the platform alone causes this result.
    EXPECT_EQ(NativeHolisticBridge::Start("m.task", 30, 640, 30, true), NativeStartResult::InvalidArguments);
    EXPECT_EQ(NativeHolisticBridge::GetLastError(), "");
    EXPECT_EQ(NativeHolisticTracker::ConstructionCount(), 0) << "no tracker off Android";
}

TEST_F(BoundaryTest, StatsAreFreshForOneSecondAfterTouch) {
    engine::World world(true);
    EXPECT_FALSE(NativeHolisticStats::IsFresh()) << "nothing is fresh before the first frame";
    world.Step(2.0);
    NativeHolisticStats::Touch();
    EXPECT_TRUE(NativeHolisticStats::IsFresh());
    world.Step(0.75);
    EXPECT_TRUE(NativeHolisticStats::IsFresh());
    world.Step(0.25);
    EXPECT_FALSE(NativeHolisticStats::IsFresh()) << "exactly 1 s later";
}

}  // namespace
