// The body-model Android source against the Java class stand-in, in a manual-clock World: buffer fields
// into the frame record, the results-per-second window, status from the flags word, the start failures
// (with the buffer-capacity check), stop, pause, and the iOS variant that cannot run here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/android/amode_body_android.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/world.hpp"
#include "tracking/pelm_amode_android_source.hpp"

namespace {

using android::AModeBodyAndroid;
using android::BodyMember;
using Orvat::PelmAModeAndroidSource;
using Orvat::PelmAModeIosSource;
using namespace Orvat::AModeNative;

// The value is copied byte by byte in the machine's own byte order, so an offset needs no
// alignment. T is named at the call sites because it sets the width written: a plain literal at
// offset 16 would fill 4 bytes of an 8-byte field. The offset is not checked against the span.
template <class T>
void PutAt(std::span<std::byte> b, std::size_t offset, T v) {
    std::memcpy(b.data() + offset, &v, sizeof v);
}

class AndroidSourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The script, the call counts and the source's status are static and outlive a World, so
        // they are cleared on both sides of a test.
        AModeBodyAndroid::ResetForTests();
        PelmAModeAndroidSource::ResetStatusForTests();
        world = std::make_unique<engine::World>(true);
        host = engine::GameObject::Create("FullBody");
    }
    void TearDown() override {
        // The world goes first: whatever its components do while being destroyed still reaches the
        // static state, and the resets below then wipe it.
        world.reset();
        AModeBodyAndroid::ResetForTests();
        PelmAModeAndroidSource::ResetStatusForTests();
    }
    // Adds the source to the host and counts its frame events. The start attempt is already over
    // when the handler is attached, so StartResult and LastError can be checked straight away,
    // while events begin with the first Step.
    PelmAModeAndroidSource* Add() {
        auto* source = host->AddComponent<PelmAModeAndroidSource>();
        source->AddFrameUpdated([this](const NativeTrackingFrame& f) {
            ++events;
            lastEventSequence = f.Info.PoseSequence;
        });
        return source;
    }

    std::unique_ptr<engine::World> world;
    // Not owned here; SetUp assigns it anew for each world.
    engine::GameObject* host = nullptr;
    // SetUp does not zero this, so a test that calls TearDown and SetUp by hand carries its count
    // on.
    int events = 0;
    std::uint64_t lastEventSequence = 0;
};

TEST_F(AndroidSourceTest, EveryBufferFieldLandsInTheRecord) {
    // Each field gets a value of its own type that no other field has.
    AModeBodyAndroid::Script().rawWriter = [](std::span<std::byte> b, std::int64_t) {
        PutAt<std::uint32_t>(b, 0, 4u | 8u);
        PutAt<std::int32_t>(b, 4, 1234);
        PutAt<std::int32_t>(b, 8, 567);
        PutAt<std::int32_t>(b, 12, 1);
        // All eight bytes differ in each of these four values, so a truncated read, swapped halves
        // or two exchanged fields would show in the checks.
        PutAt<std::int64_t>(b, 16, 0x0102030405060708);
        PutAt<std::int64_t>(b, 24, 0x1112131415161718);
        PutAt<std::int64_t>(b, 32, 0x2122232425262728);
        PutAt<std::int64_t>(b, 40, 0x3132333435363738);
        // Ten consecutive floats, from 48.25 at offset 48 to 84.25 at offset 84. Quarters are
        // exact in a float, which is why the checks can use plain equality.
        for (int o = 48; o <= 84; o += 4) PutAt<float>(b, o, static_cast<float>(o) + 0.25f);
        PutAt<std::int32_t>(b, 88, 1);
        PutAt<std::int32_t>(b, 92, 99);  // not read
        // The three float blocks follow each other without a gap: 96 + 4 * 1665 = 6756, 6756 + 4 *
        // 1110 = 11196, and 11196 + 4 * 51 = 11400, the smallest buffer the source accepts.
        // Positive halves, negative halves and whole numbers keep the blocks apart.
        for (int i = 0; i < 1665; ++i) PutAt<float>(b, 96 + 4 * i, static_cast<float>(i) + 0.5f);
        for (int i = 0; i < 1110; ++i) PutAt<float>(b, 6756 + 4 * i, -static_cast<float>(i) - 0.5f);
        for (int i = 0; i < 51; ++i) PutAt<float>(b, 11196 + 4 * i, 1000.0f + static_cast<float>(i));
    };
    PelmAModeAndroidSource* source = Add();
    ASSERT_EQ(source->StartResult(), NativeStartResult::Ok);
    ASSERT_TRUE(source->IsStarted());
    world->Step(0.125);
    ASSERT_EQ(events, 1);

    const NativeTrackingFrame& f = source->LatestFrame();
    const NativeFrameInfo& i = f.Info;
    // The writer never supplies this number; the source fills it in itself.
    EXPECT_EQ(i.AbiVersion, 7u);
    EXPECT_EQ(i.Flags, 12u);
    EXPECT_EQ(i.FrameWidth, 1234);
    EXPECT_EQ(i.FrameHeight, 567);
    EXPECT_EQ(i.PersonTracked, 1);
    EXPECT_EQ(i.PoseSequence, 0x0102030405060708u);
    EXPECT_EQ(i.FrameSequence, 0x1112131415161718u);
    EXPECT_EQ(i.PoseTimestampMs, 0x2122232425262728);
    EXPECT_EQ(i.FrameTimestampMs, 0x3132333435363738);
    EXPECT_EQ(i.CameraFps, 48.25f);
    EXPECT_EQ(i.PoseFps, 52.25f);
    EXPECT_EQ(i.DetectorMs, 56.25f);
    EXPECT_EQ(i.LandmarkMs, 60.25f);
    EXPECT_EQ(i.TotalMs, 64.25f);
    EXPECT_EQ(i.BoxX1, 68.25f);
    EXPECT_EQ(i.BoxY1, 72.25f);
    EXPECT_EQ(i.BoxX2, 76.25f);
    EXPECT_EQ(i.BoxY2, 80.25f);
    EXPECT_EQ(i.DetectorConf, 84.25f);
    // Stays 555 although the writer put 99 at offset 92. It matches the blocks: 3 * 555 = 1665 and
    // 2 * 555 = 1110 floats.
    EXPECT_EQ(i.JointCount, 555);
    EXPECT_EQ(i.PreviewSequence, 0u);
    EXPECT_EQ(i.PreviewWidth, 0);
    EXPECT_TRUE(f.HasKeypoints);
    for (int k = 0; k < 1665; ++k) ASSERT_EQ(f.Joints3D[k], static_cast<float>(k) + 0.5f) << k;
    for (int k = 0; k < 1110; ++k) ASSERT_EQ(f.Joints2D[k], -static_cast<float>(k) - 0.5f) << k;
    for (int k = 0; k < 51; ++k) ASSERT_EQ(f.Keypoints[k], 1000.0f + static_cast<float>(k)) << k;
}

TEST_F(AndroidSourceTest, KeypointsStayWhenANewResultHasNone) {
    bool withKeypoints = true;
    AModeBodyAndroid::Script().rawWriter = [&](std::span<std::byte> b, std::int64_t seq) {
        PutAt<std::int64_t>(b, 16, seq);
        PutAt<std::int32_t>(b, 88, withKeypoints ? 1 : 0);
        // Written even when the word at 88 is 0, so a source that copied the block without looking
        // at that word would change Keypoints[0] and fail the last check.
        PutAt<float>(b, 11196, static_cast<float>(seq));
    };
    // 8 results per second times a 0.125 s step gives one new result per poll.
    AModeBodyAndroid::Script().inferenceFps = 8.0;
    PelmAModeAndroidSource* source = Add();
    world->Step(0.125);
    // A copy of the number, since the record behind LatestFrame is updated in place by the next
    // step.
    const float first = source->LatestFrame().Keypoints[0];
    withKeypoints = false;
    world->Step(0.125);
    ASSERT_EQ(events, 2);
    EXPECT_FALSE(source->LatestFrame().HasKeypoints);
    EXPECT_EQ(source->LatestFrame().Keypoints[0], first);
}

// A result value that is not finite, or too large for the solvers' sums, makes its block absent for that
// result; one warning reports it.
TEST_F(AndroidSourceTest, ABlockWithABadValueIsAbsentInThatResult) {
    // One damaged float and what must survive it. The 2D and 3D joints stand or fall together with
    // the person; the keypoints are judged on their own.
    struct Row {
        const char* what;
        std::size_t at;
        bool person, keypoints;  // what is left
    };
    // The offsets sit on block edges, where a range check that is one off would miss them: 6756 +
    // 1109 * 4 = 11192 is the last float before the keypoints, and 11196 + 50 * 4 = 11396 is the
    // last float of the buffer. A bad detector confidence drops neither block.
    const Row rows[] = {
        {"first 3D joint", 96, false, true},
        {"last 2D joint", 6756 + 1109 * 4, false, true},
        {"keypoint confidence", 11196 + 50 * 4, true, false},
        {"detector confidence", 84, true, true},
    };
    // 3e38 is finite, just under the float maximum of about 3.4e38, so a test for finiteness alone
    // would let it through.
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3e38f};
    const Row* row = nullptr;
    float value = 0.0f;
    // Reads row and value by reference at the time of the poll. Row is null until the loop sets
    // it, so no step may run before that.
    AModeBodyAndroid::Script().rawWriter = [&](std::span<std::byte> b, std::int64_t seq) {
        PutAt<std::uint32_t>(b, 0, static_cast<std::uint32_t>(NativeFlags::PoseTracked));
        PutAt<std::int32_t>(b, 12, 1);
        PutAt<std::int64_t>(b, 16, seq);
        PutAt<std::int32_t>(b, 88, 1);
        // Fills every float field with a harmless 0.5 and skips the two integers at 88 and 92. The
        // bad value has to be written after this loop or it would be overwritten.
        for (std::size_t at = 48; at < 11400; at += 4)
            if (at != 88 && at != 92) PutAt<float>(b, at, 0.5f);
        PutAt<float>(b, row->at, value);
    };
    AModeBodyAndroid::Script().inferenceFps = 8.0;
    engine::LogCapture log;
    PelmAModeAndroidSource* source = Add();
    int results = 0;
    for (const Row& r : rows) {
        for (const float v : bad) {
            SCOPED_TRACE(std::string(r.what) + " = " + std::to_string(v));
            row = &r;
            value = v;
            world->Step(0.125);
            ASSERT_EQ(events, ++results);
            const NativeTrackingFrame& f = source->LatestFrame();
            EXPECT_EQ(f.Info.PersonTracked != 0, r.person);
            EXPECT_EQ(f.Info.Has(NativeFlags::PoseTracked), r.person);
            EXPECT_EQ(f.HasKeypoints, r.keypoints);
            // Absent joints are zeroed, not left over from the previous result. A bad 2D joint
            // clears the 3D block too.
            EXPECT_EQ(f.Joints3D[0], r.person ? 0.5f : 0.0f);
            // Holds for every row: a bad confidence must be replaced by a usable number, as it
            // takes nothing else down with it.
            EXPECT_TRUE(std::isfinite(f.Info.DetectorConf) && f.Info.DetectorConf <= 1.0f);
        }
    }
    // 4 rows with 3 values make 12 bad results in 1.5 s, well inside one report interval. The
    // first of them is a joint, which is why the text below names joints.
    EXPECT_EQ(log.Count(engine::LogLevel::Warning), 1u) << "one report per 10 s";
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning, "[AModeBody] Result "));
    EXPECT_TRUE(log.Contains(engine::LogLevel::Warning,
                             ": non-finite or out-of-range values in joints; counted as absent for this result"));
}

TEST_F(AndroidSourceTest, RateWindowCountsSkippedResultsAndNotTheFirst) {
    // 24 inferences per second polled every 0.125 s: 3 new results per poll. The source is added at
    // 0.5 s of unscaled time; its first poll (0.625 s) opens the window and takes the run's first result,
    // which counts nothing; the polls at 0.75, 0.875 and 1.0 s take 3 each; at 1.125 s the window has
    // lasted 0.5 s: 9 / 0.5 s = 18 per second.
    AModeBodyAndroid::Script().inferenceFps = 24.0;
    // Moves the clock to 0.5 s before the source exists, so the window must open at the first poll
    // and not at time zero.
    for (int k = 0; k < 4; ++k) world->Step(0.125);
    Add();
    for (int k = 0; k < 4; ++k) world->Step(0.125);
    EXPECT_EQ(PelmAModeAndroidSource::InferenceFps(), 0.0f) << "no complete window yet";
    world->Step(0.125);
    // The poll that closes the window brings 3 more results, which stay out of the sum; with them
    // it would be 12 / 0.5 s = 24.
    EXPECT_FLOAT_EQ(PelmAModeAndroidSource::InferenceFps(), 18.0f);
    // One event per poll, although each later poll moved on by 3 results: skipped results count
    // for the rate but raise no event.
    EXPECT_EQ(events, 5);
    EXPECT_TRUE(PelmAModeAndroidSource::InferenceFresh());
    EXPECT_TRUE(PelmAModeAndroidSource::ModelReady());
    EXPECT_FALSE(PelmAModeAndroidSource::ModelLoading());
}

TEST_F(AndroidSourceTest, StatusFollowsTheFlagsWordWhileNoNewResultArrives) {
    auto& script = AModeBodyAndroid::Script();
    script.modelsReadySeconds = 0.3;
    script.inferenceFps = 2.0;  // models ready at 0.3 s, then one result every 0.5 s
    script.lastError = "model file corrupt";
    PelmAModeAndroidSource* source = Add();
    EXPECT_FALSE(PelmAModeAndroidSource::ModelLoading()) << "not running before the first poll";

    world->Step(0.125);
    EXPECT_TRUE(PelmAModeAndroidSource::ModelLoading());
    EXPECT_FALSE(PelmAModeAndroidSource::ModelLoadFailed());

    script.errorFlag = true;
    world->Step(0.125);  // 0.25 s: still loading, now with the Error bit
    EXPECT_FALSE(PelmAModeAndroidSource::ModelLoading());
    EXPECT_TRUE(PelmAModeAndroidSource::ModelLoadFailed());
    EXPECT_EQ(events, 0);
    // The status calls and LastError are fed differently: the flags word is looked at on each
    // poll, the error text is fetched only along with a new result.
    EXPECT_EQ(source->LastError(), "") << "LastError is refreshed with a result, not from the flags alone";

    world->Step(0.125);  // 0.375 s: the first result, carrying the Error bit
    ASSERT_EQ(events, 1);
    EXPECT_EQ(source->LastError(), "model file corrupt");
    EXPECT_TRUE(PelmAModeAndroidSource::ModelReady());
    EXPECT_FALSE(PelmAModeAndroidSource::ModelLoadFailed()) << "a running model with the Error bit is not a load failure";

    script.errorFlag = false;
    // Copied by value because LatestFrame refers to the live record. The Error bit has just been
    // switched off in the script, so a source that refreshed the record's flags without a new
    // result would fail the comparison.
    const NativeFrameInfo before = source->LatestFrame().Info;
    world->Step(0.125);  // 0.5 s: the same result again
    EXPECT_EQ(events, 1);
    EXPECT_EQ(std::memcmp(&before, &source->LatestFrame().Info, sizeof before), 0) << "record untouched";
}

// All causes give the same InvalidArguments result; only LastError and the log tell them apart.
TEST_F(AndroidSourceTest, StartFailuresLeaveTheSourceIdleWithAReason) {
    struct Case {
        const char* name;
        // Kept as a function and run later, since SetUp resets the script and would undo anything
        // set while the table is built.
        std::function<void()> script;
        std::string lastError;
        int errorLogs;
    };
    const std::string tooSmall = "AMode result buffer too small: 11399 bytes, at least 11400 needed.";
    const std::vector<Case> cases = {
        {"start throws", [] { AModeBodyAndroid::Script().throws[BodyMember::start] = "camera busy"; },
         "AMode start failed: camera busy", 1},
        {"class missing", [] { AModeBodyAndroid::Script().throws[BodyMember::FindClass] = "no class"; },
         "AMode start failed: no class", 1},
        {"address 0", [] { AModeBodyAndroid::Script().resultBufferCapacity = 0; }, "AMode result buffer unavailable.", 0},
        {"no buffer", [] { AModeBodyAndroid::Script().resultBufferCapacity = -1; }, "AMode result buffer unavailable.", 0},
        {"buffer throws", [] { AModeBodyAndroid::Script().throws[BodyMember::getResultBuffer] = "gone"; },
         "AMode result buffer unavailable.", 1},
        {"undersized", [] { AModeBodyAndroid::Script().resultBufferCapacity = 11399; }, tooSmall, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives each case a fresh world and static state. The pair is called in this order because
        // the framework has already run SetUp once and will run TearDown at the end.
        TearDown();
        SetUp();
        c.script();
        engine::LogCapture log;
        PelmAModeAndroidSource* source = Add();
        EXPECT_EQ(source->StartResult(), NativeStartResult::InvalidArguments);
        EXPECT_FALSE(source->IsStarted());
        EXPECT_EQ(source->LastError(), c.lastError);
        EXPECT_EQ(log.Count(engine::LogLevel::Error), static_cast<std::size_t>(c.errorLogs));
        // The throwing getResultBuffer case also logs one error, but its LastError is the general
        // text, so the two are not compared.
        if (c.errorLogs == 1 && c.lastError != "AMode result buffer unavailable.") {
            EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "[AModeBody] " + c.lastError));
        }
        world->Step(0.125);
        world->Step(0.125);
        EXPECT_EQ(AModeBodyAndroid::CallCount(BodyMember::copyLatest), 0) << "an idle source never polls";
        EXPECT_EQ(events, 0);
        // A failed start leaves the component enabled; it is idle, not switched off.
        EXPECT_TRUE(source->enabled());
    }
}

TEST_F(AndroidSourceTest, ThrowingStartReportsLoadFailedAtOnceUntilDisabled) {
    AModeBodyAndroid::Script().throws[BodyMember::start] = "camera busy";
    engine::LogCapture log;
    PelmAModeAndroidSource* source = Add();
    EXPECT_TRUE(PelmAModeAndroidSource::ModelLoadFailed()) << "before any poll";
    // Disabling clears the static failure status even though this source never got started.
    source->SetEnabled(false);
    EXPECT_FALSE(PelmAModeAndroidSource::ModelLoadFailed());
}

TEST_F(AndroidSourceTest, DisableStopsTheModelAndClearsTheStatus) {
    AModeBodyAndroid::Script().inferenceFps = 24.0;
    PelmAModeAndroidSource* source = Add();
    // The first poll at 0.125 s opens the rate window and the one at 0.625 s closes it, so a rate
    // is known well before the eighth step. Each step also raises one event, 8 in all.
    for (int k = 0; k < 8; ++k) world->Step(0.125);
    ASSERT_GT(PelmAModeAndroidSource::InferenceFps(), 0.0f);
    source->SetEnabled(false);
    EXPECT_EQ(PelmAModeAndroidSource::InferenceFps(), 0.0f);
    EXPECT_FALSE(PelmAModeAndroidSource::ModelReady());
    EXPECT_FALSE(PelmAModeAndroidSource::InferenceFresh());
    EXPECT_FALSE(source->IsStarted());
    EXPECT_FALSE(AModeBodyAndroid::running());
    EXPECT_EQ(AModeBodyAndroid::CallCount(BodyMember::stop), 1);

    // Enabled again: a fresh run whose first result is taken (and counted from scratch).
    source->SetEnabled(true);
    world->Step(0.125);
    // 8 from the first run plus 1 from the new one: the handler stays attached while the source is
    // disabled.
    EXPECT_EQ(events, 9);
}

TEST_F(AndroidSourceTest, PauseIsForwardedOnlyWhileStarted) {
    Add();
    world->Pause(true);
    EXPECT_TRUE(AModeBodyAndroid::paused());
    world->Pause(false);
    EXPECT_FALSE(AModeBodyAndroid::paused());
    EXPECT_EQ(AModeBodyAndroid::CallCount(BodyMember::setPaused), 2);

    // Starts over with a buffer that cannot be used, so the source stays idle. The reset also
    // returns the call count from 2 to 0, which the last check relies on.
    TearDown();
    SetUp();
    AModeBodyAndroid::Script().resultBufferCapacity = 0;
    Add();
    world->Pause(true);
    EXPECT_EQ(AModeBodyAndroid::CallCount(BodyMember::setPaused), 0);
}

TEST_F(AndroidSourceTest, AThrowingHandlerIsLoggedAndPollingGoesOn) {
    AModeBodyAndroid::Script().inferenceFps = 8.0;
    PelmAModeAndroidSource* source = Add();
    // Attached after the counting handler from Add(), so events still rises on each poll; the
    // second event shows that the exception did not end the polling.
    source->AddFrameUpdated([](const NativeTrackingFrame&) { throw std::runtime_error("handler broke"); });
    engine::LogCapture log;
    world->Step(0.125);
    world->Step(0.125);
    EXPECT_EQ(events, 2);
    EXPECT_TRUE(log.Contains(engine::LogLevel::Exception, "handler broke"));
}

TEST_F(AndroidSourceTest, SourceTextsAndNoPreview) {
    PelmAModeAndroidSource* source = Add();
    EXPECT_EQ(source->SourceName(), "Android native AMode (ONNX Runtime, frames shared with Pelm NativeHolisticTracker)");
    // The subscription is refused with an invalid handle, as this source has no preview to
    // deliver.
    EXPECT_FALSE(source->AddPreviewUpdated([](engine::Texture*) {}).valid());
    EXPECT_EQ(source->PreviewFps(), 0.0f);
    EXPECT_TRUE(source->PreviewRow0IsTop());
}

// The iOS source sits on the same host and takes the same kind of handler, but it reports a failed
// start with a fixed reason and raises no events when the world steps.
TEST_F(AndroidSourceTest, IosVariantNeverStartsInThisBuild) {
    auto* ios = host->AddComponent<PelmAModeIosSource>();
    int iosEvents = 0;
    ios->AddFrameUpdated([&](const NativeTrackingFrame&) { ++iosEvents; });
    world->Step(0.125);
    EXPECT_EQ(ios->StartResult(), NativeStartResult::InvalidArguments);
    EXPECT_EQ(ios->LastError(), "AMode native body inference runs only in an iOS device build.");
    EXPECT_EQ(ios->SourceName(), "iOS native AMode (Core ML, frames shared with Pelm NativeHolisticTracker)");
    EXPECT_FALSE(ios->IsStarted());
    EXPECT_EQ(iosEvents, 0);
    EXPECT_FALSE(PelmAModeIosSource::InferenceFresh());
    EXPECT_EQ(AModeBodyAndroid::CallCount(BodyMember::start), 0) << "the Android class is not touched";
}

}  // namespace
