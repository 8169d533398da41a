// The body-model Java class stand-in: result buffer layout of a composed result, copyLatest's sequence
// conventions over the model's own clock (steps, pause, models-ready delay), scripted errors and
// buffers, and the feed contract (SMPL-X block in place, other joints zero).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/android/amode_body_android.hpp"
#include "platform/android/java.hpp"

namespace {

using android::AModeBodyAndroid;
using android::BodyMember;
using android::BodyModelFeed;
using android::BodyModelRequest;
using android::BodyModelResult;
using android::BodyResultImage;
using android::JavaException;

template <class T>
T At(const android::DirectByteBuffer& b, std::size_t offset) {
    T v;
    // Copying avoids any alignment or aliasing demand on the raw bytes. The offset is not checked,
    // so the caller must keep offset + sizeof(T) within the capacity.
    std::memcpy(&v, b.address() + offset, sizeof v);
    return v;
}

// Writes only the SMPL-X block: joint j gets (j, -j, 2000 + j) mm and (j, 2j) px.
class BlockFeed : public BodyModelFeed {
public:
    bool tracked = true;
    // When false, FillResult refuses and leaves the result untouched.
    bool answer = true;
    int restarts = 0;
    std::vector<BodyModelRequest> requests;
    bool FillResult(const BodyModelRequest& request, BodyModelResult& r) override {
        // Recorded before the refusal check, so refused requests are counted as well.
        requests.push_back(request);
        if (!answer) return false;
        r.personTracked = tracked;
        // 42 joints, with three floats each in 3D and two in 2D. Joint 179 therefore fills floats
        // 537 to 539 of the 3D array and 358 to 359 of the 2D one.
        for (int j = 179; j <= 220; ++j) {
            r.joints3D[j * 3 + 0] = static_cast<float>(j);
            r.joints3D[j * 3 + 1] = static_cast<float>(-j);
            r.joints3D[j * 3 + 2] = static_cast<float>(2000 + j);
            r.joints2D[j * 2 + 0] = static_cast<float>(j);
            r.joints2D[j * 2 + 1] = static_cast<float>(2 * j);
        }
        r.hasKeypoints = true;
        for (int i = 0; i < 51; ++i) r.keypoints[i] = 0.5f + static_cast<float>(i);
        r.boxX1 = 10.0f;
        r.boxY1 = 20.0f;
        r.boxX2 = 30.0f;
        r.boxY2 = 40.0f;
        r.detectorConf = 0.75f;
        return true;
    }
    void Restart() override { ++restarts; }
};

class BodyStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        AModeBodyAndroid::ResetForTests();
        // The clock reads `now` at each call, so a test moves time by assigning to it. The lambda
        // holds `this` inside static state, which is why TearDown has to reset before the fixture
        // goes away.
        AModeBodyAndroid::Script().clock = [this] { return now; };
    }
    void TearDown() override { AModeBodyAndroid::ResetForTests(); }
    double now = 0.0;
};

TEST_F(BodyStandIn, ClassLookupAcceptsOnlyItsOwnName) {
    EXPECT_NO_THROW(AModeBodyAndroid::FindClass("tech.quenbrook.pelm.nativeholistic.AModeBodyAndroid"));
    EXPECT_THROW(AModeBodyAndroid::FindClass("tech.quenbrook.pelm.nativeholistic.NativeHolisticTracker"), JavaException);
    // A scripted throw takes effect even for the correct class name, and its text becomes the
    // exception's message.
    AModeBodyAndroid::Script().throws[BodyMember::FindClass] = "no plugin";
    try {
        AModeBodyAndroid::FindClass(AModeBodyAndroid::ClassName);
        FAIL() << "expected a throw";
    } catch (const JavaException& e) {
        EXPECT_STREQ(e.what(), "no plugin");
    }
}

TEST_F(BodyStandIn, ComposedResultLandsAtTheDocumentedOffsets) {
    BlockFeed feed;
    AModeBodyAndroid::Script().feed = &feed;
    // Set before start, so that times on the clock (5000 ms) can be told from times since the
    // start (0).
    now = 5.0;
    AModeBodyAndroid::start(android::CurrentActivity());
    EXPECT_EQ(feed.restarts, 1);
    const auto buffer = AModeBodyAndroid::getResultBuffer();
    ASSERT_TRUE(buffer);
    // A 96-byte header, 555 joints of 12 bytes, 555 joints of 8 bytes and 51 floats: 96 + 6660 +
    // 4440 + 204 = 11400.
    ASSERT_EQ(buffer->capacity(), 11400);

    ASSERT_EQ(AModeBodyAndroid::copyLatest(0), 1);
    const auto& b = *buffer;
    EXPECT_EQ(At<std::uint32_t>(b, 0), 1u + 2u + 4u + 8u);  // Running, CameraFrame, ModelsReady, PoseTracked
    EXPECT_EQ(At<std::int32_t>(b, 4), 640);
    EXPECT_EQ(At<std::int32_t>(b, 8), 480);
    EXPECT_EQ(At<std::int32_t>(b, 12), 1);
    EXPECT_EQ(At<std::int64_t>(b, 16), 1);
    EXPECT_EQ(At<std::int64_t>(b, 24), 1);     // first camera frame
    EXPECT_EQ(At<std::int64_t>(b, 32), 5000);  // captured at the start, 5 s on the clock
    EXPECT_EQ(At<std::int64_t>(b, 40), 5000);
    EXPECT_EQ(At<float>(b, 48), 30.0f);
    EXPECT_EQ(At<float>(b, 52), 30.0f);
    // The box occupies four floats from byte 68 to byte 83, so its last edge, boxY2, is at 80.
    EXPECT_EQ(At<float>(b, 68), 10.0f);
    EXPECT_EQ(At<float>(b, 80), 40.0f);
    EXPECT_EQ(At<float>(b, 84), 0.75f);
    EXPECT_EQ(At<std::int32_t>(b, 88), 1);
    // Joint 179 starts at 96 + 179 * 12 = 2244; joint 220 ends at 96 + 221 * 12 = 2748.
    EXPECT_EQ(At<float>(b, 2244), 179.0f);
    EXPECT_EQ(At<float>(b, 2248), -179.0f);
    EXPECT_EQ(At<float>(b, 2252), 2179.0f);
    // The last float of joint 220 is its z value, 2000 + 220.
    EXPECT_EQ(At<float>(b, 2748 - 4), 2220.0f);
    // ASSERT stops at the first stray value instead of reporting hundreds of them.
    for (std::size_t o = 96; o < 2244; o += 4) ASSERT_EQ(At<float>(b, o), 0.0f) << "joints before the block, byte " << o;
    for (std::size_t o = 2748; o < 6756; o += 4) ASSERT_EQ(At<float>(b, o), 0.0f) << "joints after the block, byte " << o;
    // 2D joint 179 at 6756 + 179 * 8 = 8188.
    EXPECT_EQ(At<float>(b, 8188), 179.0f);
    EXPECT_EQ(At<float>(b, 8192), 358.0f);
    // The keypoints start after the 2D joints, at 6756 + 555 * 8 = 11196. The last of the 51 is at
    // 11196 + 50 * 4 = 11396.
    EXPECT_EQ(At<float>(b, 11196), 0.5f);
    EXPECT_EQ(At<float>(b, 11396), 50.5f);

    ASSERT_EQ(feed.requests.size(), 1u);
    // The feed is given time since the start, whereas the buffer holds clock time in milliseconds.
    EXPECT_EQ(feed.requests[0].captureTimeSeconds, 0.0);
    EXPECT_EQ(feed.requests[0].frameWidth, 640);
    EXPECT_TRUE(feed.requests[0].mirror);
}

TEST_F(BodyStandIn, SequenceCountsInferencesAndPausedTimeCountsNone) {
    AModeBodyAndroid::Script().inferenceFps = 8.0;  // one inference every 0.125 s
    EXPECT_EQ(AModeBodyAndroid::copyLatest(0), 0) << "not started";
    AModeBodyAndroid::start(android::CurrentActivity());
    struct Step {
        double time;
        std::int64_t last;
        std::int64_t expected;
        const char* why;
    };
    const std::vector<Step> steps = {
        {0.0, 0, 1, "first inference at the start"},
        {0.1, 1, 0, "same inference again"},
        {0.125, 1, 2, "next inference"},
        {0.5, 2, 5, "three inferences since: the sequence steps by 3"},
        {0.5, 0, 5, "an older argument still gets the newest"},
    };
    // The steps share one run, so their times must not go backwards.
    for (const Step& s : steps) {
        now = s.time;
        EXPECT_EQ(AModeBodyAndroid::copyLatest(s.last), s.expected) << s.why;
    }
    AModeBodyAndroid::setPaused(true);
    now = 1.0;
    EXPECT_EQ(AModeBodyAndroid::copyLatest(5), 0);
    // The flags word is refreshed even though the poll returned 0.
    EXPECT_NE(At<std::uint32_t>(*AModeBodyAndroid::getResultBuffer(), 0) & 32u, 0u) << "Paused flag";
    AModeBodyAndroid::setPaused(false);
    // Active time is 0.5 s before the pause plus 0.125 s after it, so the sequence is 5 + 1 = 6.
    // Counting the pause would give 10.
    now = 1.125;
    EXPECT_EQ(AModeBodyAndroid::copyLatest(5), 6) << "only the inference after the resume counts";
}

TEST_F(BodyStandIn, ModelsReadyDelayKeepsResultsBackButTheFlagsWordIsCurrent) {
    AModeBodyAndroid::Script().modelsReadySeconds = 1.0;
    AModeBodyAndroid::start(android::CurrentActivity());
    const auto buffer = AModeBodyAndroid::getResultBuffer();
    now = 0.5;
    EXPECT_EQ(AModeBodyAndroid::copyLatest(0), 0);
    EXPECT_EQ(At<std::uint32_t>(*buffer, 0), 3u) << "Running and CameraFrame only";
    now = 1.0;
    // Numbering begins once the models are ready; the second spent waiting uses up no sequence
    // numbers.
    EXPECT_EQ(AModeBodyAndroid::copyLatest(0), 1);
    // No feed: an untracked result.
    EXPECT_EQ(At<std::uint32_t>(*buffer, 0), 7u);
    EXPECT_EQ(At<std::int32_t>(*buffer, 12), 0);
    AModeBodyAndroid::Script().errorFlag = true;
    // Still the same inference, so nothing new is returned, yet the error bit (the top bit) is
    // added to the earlier 7.
    EXPECT_EQ(AModeBodyAndroid::copyLatest(1), 0);
    EXPECT_EQ(At<std::uint32_t>(*buffer, 0), 0x80000007u);
}

TEST_F(BodyStandIn, LastErrorAndScriptedThrows) {
    EXPECT_FALSE(AModeBodyAndroid::getLastError().has_value()) << "null by default";
    AModeBodyAndroid::Script().lastError = "session lost";
    EXPECT_EQ(AModeBodyAndroid::getLastError().value_or(""), "session lost");
    AModeBodyAndroid::Script().throws[BodyMember::start] = "camera busy";
    EXPECT_THROW(AModeBodyAndroid::start(android::CurrentActivity()), JavaException);
    EXPECT_FALSE(AModeBodyAndroid::running());
    // A call that throws still counts as a call, although the run did not begin.
    EXPECT_EQ(AModeBodyAndroid::CallCount(BodyMember::start), 1);
}

TEST_F(BodyStandIn, ScriptedBufferCapacities) {
    struct Case {
        std::int64_t capacity;
        bool object;
        bool address;
    };
    // The three cases are no buffer object at all, an object with a null address, and real memory
    // that is too small for a full result.
    for (const Case c : {Case{-1, false, false}, Case{0, true, false}, Case{100, true, true}}) {
        AModeBodyAndroid::Script().resultBufferCapacity = c.capacity;
        // The capacity is scripted before start, and the stop at the end of the loop body lets
        // each case begin a new run whose first sequence is 1.
        AModeBodyAndroid::start(android::CurrentActivity());
        const auto buffer = AModeBodyAndroid::getResultBuffer();
        EXPECT_EQ(static_cast<bool>(buffer), c.object) << c.capacity;
        if (buffer) {
            EXPECT_EQ(buffer->address() != nullptr, c.address) << c.capacity;
        }
        // Polling an absent or undersized buffer writes only what fits (the sanitizer build checks it).
        EXPECT_EQ(AModeBodyAndroid::copyLatest(0), 1) << c.capacity;
        // 100 bytes hold the 96-byte header and one more float, so the width at byte 4 is present.
        if (c.capacity == 100) {
            EXPECT_EQ(At<std::int32_t>(*buffer, 4), 640) << "the header fields that fit";
        }
        AModeBodyAndroid::stop();
    }
}

TEST_F(BodyStandIn, FeedWithoutAResultPublishesNothing) {
    BlockFeed feed;
    feed.answer = false;
    AModeBodyAndroid::Script().feed = &feed;
    AModeBodyAndroid::start(android::CurrentActivity());
    EXPECT_EQ(AModeBodyAndroid::copyLatest(0), 0);
    EXPECT_EQ(AModeBodyAndroid::poseSequence(), 0);
    feed.answer = true;
    feed.tracked = false;
    // The next inference is due after 1/30 s; the extra microsecond keeps rounding from placing
    // the clock just before it.
    now = 1.0 / 30.0 + 1e-6;
    // The refused inference used no number, so the first published result is 1.
    EXPECT_EQ(AModeBodyAndroid::copyLatest(0), 1);
    const auto buffer = AModeBodyAndroid::getResultBuffer();
    EXPECT_EQ(At<std::int32_t>(*buffer, 12), 0);
    EXPECT_EQ(At<std::uint32_t>(*buffer, 0) & 8u, 0u) << "no PoseTracked for an untracked result";
}

TEST_F(BodyStandIn, StopEndsTheRunAndAHolderKeepsTheBufferMemory) {
    AModeBodyAndroid::start(android::CurrentActivity());
    // A second owner of the buffer. Stopping makes getResultBuffer return null, but the memory
    // lives as long as this pointer, and the sequence at byte 16 keeps its last value.
    std::shared_ptr<android::DirectByteBuffer> held = AModeBodyAndroid::getResultBuffer();
    ASSERT_EQ(AModeBodyAndroid::copyLatest(0), 1);
    AModeBodyAndroid::stop();
    EXPECT_FALSE(AModeBodyAndroid::running());
    EXPECT_FALSE(AModeBodyAndroid::getResultBuffer());
    EXPECT_EQ(AModeBodyAndroid::copyLatest(0), 0);
    EXPECT_EQ(At<std::int64_t>(*held, 16), 1) << "the held buffer is still readable";
}

}  // namespace
