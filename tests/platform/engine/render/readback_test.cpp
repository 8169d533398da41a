// Asynchronous read-back: completions in a later frame only, scripted delay and error, waiting for all.
#include <gtest/gtest.h>

#include <vector>

#include "platform/engine/render/gpu_readback.hpp"
#include "render_test_support.hpp"

namespace {

using namespace render_test;
using engine::GpuReadback;
using engine::GpuReadbackResult;

// Requests copies of the target's pixels into byte buffers and records in which frame each
// completion runs and whether it reports an error. The user pointer given with a request leads
// Completed back to a Record, whose world must be set beforehand because the frame index is read
// through it. Delay and scripted error are static state of GpuReadback, not of a test. The tests
// step the world by hand, so the expected frame numbers can be counted from the first step, which
// is frame 1.
struct Record {
    std::vector<long long> frames;  // frame index at each completion
    std::vector<bool> errors;
    engine::World* world = nullptr;
};

void Completed(void* user, const GpuReadbackResult& r) {
    auto* rec = static_cast<Record*>(user);
    rec->frames.push_back(rec->world->frameIndex());
    rec->errors.push_back(r.hasError);
}

class Readback : public RenderFixture {
protected:
    void SetUp() override {
        width = 64;
        height = 32;
        RenderFixture::SetUp();
        camera->SetBackgroundColor(engine::Color(1, 0, 0, 1));
        rec.world = &world;
        // Four bytes for each of 64 x 32 pixels, 8192 in all. The buffer has to keep its size and
        // place while a request is pending.
        pixels.assign(64 * 32 * 4, 0);
    }
    // The delay outlives a test, so it goes back to 0 for the next one. Waiting here runs leftover
    // completions while rec and pixels still exist; later they would write into a destroyed
    // fixture.
    void TearDown() override {
        GpuReadback::SetTestDelayFrames(0);
        GpuReadback::WaitAllRequests();
    }

public:
    // Public because the component inside one of the tests calls it from outside the fixture's
    // class.
    bool RequestNow() {
        return GpuReadback::Request(*target, 0, engine::TextureFormat::RGBA32, pixels, &Completed, &rec);
    }

protected:
    Record rec;
    std::vector<std::uint8_t> pixels;
};

TEST_F(Readback, CompletesInALaterFrameNeverInTheRequestsOwn) {
    world.Step(1.0 / 60.0);  // draws red
    ASSERT_TRUE(RequestNow());
    EXPECT_TRUE(rec.frames.empty());
    world.Step(1.0 / 60.0);
    ASSERT_EQ(rec.frames.size(), 1u);
    // The request was made after frame 1, so the next step completes it in frame 2.
    EXPECT_EQ(rec.frames[0], 2);
    EXPECT_FALSE(rec.errors[0]);
    EXPECT_EQ(pixels[0], 255);
    EXPECT_EQ(pixels[1], 0);
    EXPECT_EQ(pixels[3], 255);
    EXPECT_EQ(GpuReadback::pendingCount(), 0);
}

// A request from a component during the frame (LateUpdate) completes in the next frame, not in the
// render step of its own.
TEST_F(Readback, RequestInsideAFrameWaitsForTheNext) {
    struct Requester : engine::Component {
        Readback* test = nullptr;
        bool done = false;
        void LateUpdate() override {
            // Set only when the request is accepted, so later frames do not add a second one.
            if (!done) done = test->RequestNow();
        }
    };
    auto* requester = cameraObject->AddComponent<Requester>();
    requester->test = this;
    world.Step(1.0 / 60.0);  // requests in LateUpdate, before this frame's render step
    EXPECT_TRUE(requester->done);
    EXPECT_TRUE(rec.frames.empty());
    world.Step(1.0 / 60.0);
    ASSERT_EQ(rec.frames.size(), 1u);
    EXPECT_EQ(rec.frames[0], 2);
}

TEST_F(Readback, ScriptedDelayAndError) {
    world.Step(1.0 / 60.0);
    GpuReadback::SetTestDelayFrames(3);
    ASSERT_TRUE(RequestNow());  // frame 1 + 3: completes in frame 5
    // Each request keeps the delay in force when it was made, so going back to 0 does not hurry
    // the first. The scripted error likewise hits only the request that follows it.
    GpuReadback::SetTestDelayFrames(0);
    GpuReadback::ScriptErrorOnNextRequest();
    ASSERT_TRUE(RequestNow());  // error, completes in frame 2
    world.Step(1.0 / 60.0);
    ASSERT_EQ(rec.frames.size(), 1u);
    EXPECT_EQ(rec.frames[0], 2);
    EXPECT_TRUE(rec.errors[0]);
    // Frames 3 and 4 pass with the delayed request still waiting.
    for (int i = 0; i < 2; ++i) world.Step(1.0 / 60.0);
    EXPECT_EQ(rec.frames.size(), 1u);
    world.Step(1.0 / 60.0);
    ASSERT_EQ(rec.frames.size(), 2u);
    EXPECT_EQ(rec.frames[1], 5);
    EXPECT_FALSE(rec.errors[1]);
}

TEST_F(Readback, WaitAllRequestsRunsEveryCompletionInRequestOrder) {
    world.Step(1.0 / 60.0);
    // Long enough that neither request could finish by itself here; the wait has to complete them
    // without a further step.
    GpuReadback::SetTestDelayFrames(10);
    std::vector<std::uint8_t> other(pixels.size());
    Record second;
    second.world = &world;
    ASSERT_TRUE(RequestNow());
    ASSERT_TRUE(GpuReadback::Request(*target, 0, engine::TextureFormat::RGBA32, other, &Completed, &second));
    EXPECT_EQ(GpuReadback::pendingCount(), 2);
    GpuReadback::WaitAllRequests();
    EXPECT_EQ(GpuReadback::pendingCount(), 0);
    ASSERT_EQ(rec.frames.size(), 1u);
    ASSERT_EQ(second.frames.size(), 1u);
    EXPECT_EQ(other[0], 255);
}

TEST_F(Readback, RefusesWrongRequestsAndAFullPool) {
    std::vector<std::uint8_t> small(16);
    // The buffer has 16 bytes where 8192 are needed. The next three calls each change one other
    // argument of a valid request: the index, the format and the callback.
    EXPECT_FALSE(GpuReadback::Request(*target, 0, engine::TextureFormat::RGBA32, small, &Completed, &rec));
    EXPECT_FALSE(GpuReadback::Request(*target, 1, engine::TextureFormat::RGBA32, pixels, &Completed, &rec));
    EXPECT_FALSE(GpuReadback::Request(*target, 0, engine::TextureFormat::RGB24, pixels, &Completed, &rec));
    EXPECT_FALSE(GpuReadback::Request(*target, 0, engine::TextureFormat::RGBA32, pixels, nullptr, &rec));
    // The refused calls took no place in the pool, so its full capacity is still available.
    for (int i = 0; i < GpuReadback::kMaxRequests; ++i) EXPECT_TRUE(RequestNow());
    EXPECT_FALSE(RequestNow());
    GpuReadback::WaitAllRequests();
    EXPECT_EQ(rec.frames.size(), static_cast<std::size_t>(GpuReadback::kMaxRequests));
    // Completed requests give their places back. This last one stays pending until TearDown waits
    // for it.
    EXPECT_TRUE(RequestNow());
}

}  // namespace
