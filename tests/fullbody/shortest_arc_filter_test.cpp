// The output avatar's per-bone filter (exponential approach along the shortest arc, capped by a speed
// budget per body part) and the temporal resampling of full-body puppet rotations between body-model
// results. Expected steps are worked out by hand from the smoothing time, frame time and budget.
#include <gtest/gtest.h>

#include <cmath>

#include "filters/motion_clock.hpp"
#include "fullbody/mo_cap_anim_blender.hpp"
#include "halfbody/blend_rig_fixture.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

using blend_test::DegreesBetween;
using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using B = HumanBodyBones;

Quaternion AboutY(float degrees) { return Quaternion::AngleAxis(degrees, Vector3::up()); }

class ShortestArcTest : public ::testing::Test {
protected:
    void SetUp() override { blender = engine::GameObject::Create("robot")->AddComponent<MoCapAnimBlenderShortestArc>(); }
    void TearDown() override { MotionClock::ClearInjection(); }
    engine::World world;
    MoCapAnimBlenderShortestArc* blender = nullptr;
};

TEST_F(ShortestArcTest, StepIsTheLeastOfSmoothingAndBudget) {
    const float third = 1.0f - std::exp(-1.0f / 3.0f);  // 0.2835: 1/60 s at a 0.05 s smoothing time
    const struct {
        const char* what;
        HumanBodyBones bone;
        float smoothTime, dt, angle;
        bool budgets;
        float expectedStep;  // degrees moved towards the target
    } cases[] = {
        {"28.3 % of the remaining angle", B::Spine, 0.05f, 1.0f / 60.0f, 10.0f, true, 10.0f * third},
        {"the same without budgets", B::LeftHand, 0.05f, 1.0f / 60.0f, 90.0f, false, 90.0f * third},
        {"a hand 90 degrees away: 600 deg/s for 1/60 s", B::LeftHand, 0.05f, 1.0f / 60.0f, 90.0f, true, 10.0f},
        {"a stalled frame: the budget's time is capped at 1/30 s", B::RightHand, 0.05f, 0.1f, 90.0f, true, 20.0f},
        {"fingers 900 deg/s", B::LeftIndexIntermediate, 0.05f, 1.0f / 60.0f, 90.0f, true, 15.0f},
        {"toes count as feet, 720 deg/s", B::RightToes, 0.05f, 1.0f / 60.0f, 90.0f, true, 12.0f},
        {"head 480 deg/s", B::Head, 0.05f, 1.0f / 60.0f, 90.0f, true, 8.0f},
        {"smoothing time 0: at once", B::Spine, 0.0f, 1.0f / 60.0f, 5.0f, true, 5.0f},
        {"smoothing time 0, budget still caps", B::Spine, 0.0f, 1.0f / 60.0f, 45.0f, true, 6.0f},
        {"under 0.163 degrees: taken at once", B::Spine, 0.05f, 1.0f / 60.0f, 0.15f, true, 0.15f},
        {"dt 0: no change", B::Spine, 0.05f, 0.0f, 30.0f, true, 0.0f},
        {"negative dt: no change", B::Spine, 0.05f, -0.1f, 30.0f, true, 0.0f},
    };
    const Quaternion current = Quaternion::Euler(10.0f, 20.0f, 30.0f);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        blender->useAngularSpeedBudgets = c.budgets;
        const Quaternion target = current * Quaternion::AngleAxis(c.angle, Vector3(1.0f, 2.0f, 0.5f));
        blender->angularVelocities[3] = engine::Vector4(1.0f, 1.0f, 1.0f, 1.0f);
        const Quaternion r = blender->FilterJointRotation(3, c.bone, current, target, c.smoothTime, c.dt);
        // On the arc: the step from the current plus what is left adds up to the whole angle.
        EXPECT_NEAR(DegreesBetween(current, r), c.expectedStep, 2e-3f);
        EXPECT_NEAR(DegreesBetween(r, target), c.angle - c.expectedStep, 2e-3f);
        EXPECT_EQ(blender->angularVelocities[3], engine::Vector4{}) << "the component-wise velocity is dropped";
    }
}

TEST_F(ShortestArcTest, RepeatedFramesCloseTheSameShareOfWhatRemains) {
    blender->useAngularSpeedBudgets = false;
    const Quaternion target = AboutY(40.0f);
    Quaternion q = Quaternion::identity();
    float remaining = 40.0f;
    for (int frame = 0; frame < 5; ++frame) {
        q = blender->FilterJointRotation(3, B::Spine, q, target, 0.05f, 1.0f / 60.0f);
        remaining *= std::exp(-1.0f / 3.0f);  // 71.65 % left each frame
        EXPECT_NEAR(DegreesBetween(q, target), remaining, 2e-3f) << frame;
    }
}

// ---- temporal resampling ----

class ResamplingTest : public ShortestArcTest {
protected:
    Quaternion Interpolate(float time, Quaternion sample) {
        MotionClock::Inject(time, 1.0f / 60.0f);
        return blender->InterpolateAmode(7, sample);
    }
    Quaternion Extrapolate(float time, Quaternion sample) {
        MotionClock::Inject(time, 1.0f / 60.0f);
        return blender->ExtrapolateAmode(7, sample);
    }
};

TEST_F(ResamplingTest, InterpolationShowsEachResultOneIntervalLateAndExactly) {
    // Results every 0.1 s (every sixth display frame at 60 fps), 10 degrees apart.
    for (int frame = 0; frame <= 36; ++frame) {
        const int result = frame / 6;
        const float time = static_cast<float>(frame) / 60.0f;
        const Quaternion out = Interpolate(time, AboutY(10.0f * static_cast<float>(std::min(result, 4))));
        if (frame < 12) continue;  // the interval is measured from the second result on
        if (frame <= 24 && frame % 6 == 0) {
            EXPECT_LT(DegreesBetween(out, AboutY(10.0f * static_cast<float>(result - 1))), 1e-3f) << frame;
        } else if (frame <= 24 && frame % 6 == 3) {
            EXPECT_NEAR(DegreesBetween(out, AboutY(10.0f * static_cast<float>(result - 1))), 5.0f, 0.01f) << frame;
        }
    }
    // The last result (4, at 0.4 s) is reached and then held: a still bone shows its last result.
    EXPECT_LT(DegreesBetween(Interpolate(0.65f, AboutY(40.0f)), AboutY(40.0f)), 1e-4f);
    EXPECT_LT(DegreesBetween(Interpolate(2.0f, AboutY(40.0f)), AboutY(40.0f)), 1e-4f);
}

TEST_F(ResamplingTest, ExtrapolationRunsAheadHalfWayThenReturnsToTheNewestResult) {
    blender->extrapStrength = 1.0f;
    EXPECT_LT(DegreesBetween(Extrapolate(1.0f, AboutY(0.0f)), AboutY(0.0f)), 1e-4f);
    EXPECT_LT(DegreesBetween(Extrapolate(1.05f, AboutY(0.0f)), AboutY(0.0f)), 1e-4f) << "no interval yet";
    const struct {
        float time, expectedDegrees;
    } cases[] = {
        {1.1f, 10.0f},   // the new result itself
        {1.15f, 15.0f},  // half an interval on: half the last interval's 10 degrees ahead
        {1.2f, 20.0f},   // a whole interval on: the full step ahead
        {1.25f, 15.0f},  // no new result: fading back
        {1.3f, 10.0f},   // 0.2 s after the result: the result again
        {1.5f, 10.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.time);
        EXPECT_NEAR(DegreesBetween(Extrapolate(c.time, AboutY(10.0f)), Quaternion::identity()), c.expectedDegrees,
                    0.01f);
    }
    // A reset starts the bone afresh: its next sample is shown as it is.
    blender->ResetAmodeTemporalState();
    EXPECT_LT(DegreesBetween(Extrapolate(1.6f, AboutY(30.0f)), AboutY(30.0f)), 1e-4f);
    EXPECT_LT(DegreesBetween(Interpolate(1.6f, AboutY(30.0f)), AboutY(30.0f)), 1e-4f);
}

}  // namespace
}  // namespace Orvat
