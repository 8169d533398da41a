// The motion-blend recorder: off without a run; a BatchCapture run stores only what is added directly;
// a bounded list counts drops while the sequence keeps counting; the source clock and the bone slots.
#include "diagnostics/motion_blend_diagnostics.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using MB = MotionBlendDiagnostics;
using engine::Quaternion;

// A clock with values set by hand, so a sample's source frame and time can be told apart from the
// engine's own.
class Clock : public MB::SourceClock {
public:
    std::int64_t currentFrame() const override { return frame; }
    double currentTime() const override { return time; }
    std::int64_t frame = 0;
    double time = 0.0;
};

class MotionBlendTest : public ::testing::Test {
protected:
    // The capture state is static, so a run left open would make the next test start with
    // recording on.
    void TearDown() override { MB::StopCapture(); }
};

TEST_F(MotionBlendTest, OffWithoutARun) {
    MB::StopCapture();
    EXPECT_FALSE(MB::IsActive());
    EXPECT_FALSE(MB::IsBlendSamplingActive());
    // Compared with a count taken beforehand, so the test does not rely on the list being empty
    // after a stop.
    const std::size_t before = MB::Samples().size();
    MB::Sample s = MB::CreateBlendSample();
    MB::FinishBlendSample(s, 1, 1, 1, 1, 1);
    MB::Add(s);
    EXPECT_EQ(MB::Samples().size(), before);
}

TEST_F(MotionBlendTest, BatchCaptureIsActiveWithoutBlendSamplingAndStillStoresAddedSamples) {
    MB::StartCapture(MB::CaptureKind::BatchCapture, 8);
    EXPECT_TRUE(MB::IsActive());
    EXPECT_FALSE(MB::IsBlendSamplingActive());
    MB::Sample s = MB::CreateBlendSample();
    MB::FinishBlendSample(s, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f);
    EXPECT_EQ(MB::Samples().size(), 0u) << "the blender's finish is for blend sampling only";
    s.phase = MB::SamplePhase::Capture;
    // Add stores the sample in the same run in which FinishBlendSample did not: the kind of run
    // limits the blender's path, not direct adds.
    MB::Add(s);
    ASSERT_EQ(MB::Samples().size(), 1u);
    EXPECT_EQ(MB::Samples()[0].phase, MB::SamplePhase::Capture);
}

TEST_F(MotionBlendTest, AFullListDropsAndTheSequenceKeepsCounting) {
    MB::StartCapture(MB::CaptureKind::BatchCache, 3);
    // Five samples meet room for three: 0, 1 and 2 are stored, and 3 and 4 are counted as dropped.
    for (int i = 0; i < 5; ++i) {
        MB::Sample s = MB::CreateBlendSample();
        MB::FinishBlendSample(s, static_cast<float>(i), 0, 0, 0, 0);
    }
    EXPECT_EQ(MB::Samples().size(), 3u);
    EXPECT_EQ(MB::DroppedSamples(), 2);
    EXPECT_EQ(MB::Samples()[2].sequence, 2);
    // The number is given out when a sample is created, whether or not it is stored later, so gaps
    // in a list reveal drops.
    EXPECT_EQ(MB::CreateBlendSample().sequence, 5);
    EXPECT_EQ(MB::LastNoseVisibility(), 4.0f) << "a dropped sample still leaves its values";
}

TEST_F(MotionBlendTest, BoneSlotsZeroToFourAndTheClocks) {
    engine::World world;
    // Moves the engine clock off its start, so the comparisons below do not pass on zeros.
    world.Step(0.5);
    Clock clock;
    clock.frame = 120;
    clock.time = 4.0;
    MB::StartCapture(MB::CaptureKind::Direct, 4, &clock);
    MB::SetWarmup(true);
    MB::Sample s = MB::CreateBlendSample();
    EXPECT_EQ(s.sourceFrame, 120);
    EXPECT_EQ(s.sourceTime, 4.0);
    EXPECT_EQ(s.unityFrame, engine::Time::frameCount());
    EXPECT_EQ(s.unityTime, engine::Time::unscaledTime());
    EXPECT_EQ(s.warmup, 1);
    EXPECT_EQ(s.hasBlendStages, 1);

    // A unit quaternion (0.36 + 0.64 = 1) whose z of 0.6 is easy to recognise in the slot it lands
    // in.
    const Quaternion q{0.0f, 0.0f, 0.6f, 0.8f};
    const MB::Sample untouched = s;
    MB::SetBlendBone(s, 5, q, q, q, q, q);
    MB::SetBlendBone(s, -1, q, q, q, q, q);
    // Compares five stages in one block starting at neck, so it relies on these members lying next
    // to each other. It covers index -1 as well.
    EXPECT_EQ(0, std::memcmp(&s.neck, &untouched.neck, sizeof(MB::BoneStage) * 5)) << "index 5 changes nothing";
    // Listed in slot order: index 0 is the neck and index 4 the chest. The w value below equals
    // the index, so a swapped slot fails.
    MB::BoneStage* slots[] = {&s.neck, &s.head, &s.hips, &s.spine, &s.chest};
    for (int i = 0; i < 5; ++i) {
        MB::SetBlendBone(s, i, q, q, q, q, Quaternion{0.0f, 0.0f, 0.0f, static_cast<float>(i)});
        EXPECT_EQ(slots[i]->finalSelf.w, static_cast<float>(i));
        EXPECT_EQ(slots[i]->amodeSource.z, 0.6f);
    }

    // Without the Direct kind the source clock is not read.
    MB::StartCapture(MB::CaptureKind::BatchCache, 4, &clock);
    // The same clock is passed but ignored, so the frame is -1 and not 120.
    EXPECT_EQ(MB::CreateBlendSample().sourceFrame, -1);
}

}  // namespace
}  // namespace Orvat
