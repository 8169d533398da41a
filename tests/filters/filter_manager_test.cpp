// Half-body filter bank: slot mapping of the keypoint and hand-confidence operations, the timestamps
// each bank runs on, sensitivity tuning, the appending second init, the moving averages and misuse.
// Reference outputs come from the primitive filters fed the same samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "filters/filter_manager.hpp"
#include "filters/generic_one_euro_filter.hpp"
#include "filters/one_euro_filter.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace Tolvane {
namespace {

using engine::Quaternion;
using engine::Vector2;
using engine::Vector3;

// Bit-for-bit equality (the engine's vector == is approximate).
void ExpectSame(Vector3 actual, Vector3 expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}
void ExpectSame(Quaternion actual, Quaternion expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
    EXPECT_EQ(actual.w, expected.w);
}

class FilterManagerTest : public ::testing::Test {
protected:
    FilterManagerTest() { bank = engine::GameObject::Create("robotKRB")->AddComponent<FilterManager>(); }

    // Slots whose keypoint filter has taken a sample.
    std::vector<int> TouchedKeypointSlots() const {
        std::vector<int> slots;
        for (int s = 0; s < FilterManager::KeypointSlots; ++s)
            if (bank->keypointOneEuroFilters[s].fx().x().hasLastRawValue()) slots.push_back(s);
        return slots;
    }
    std::vector<int> TouchedLerpSlots() const {
        std::vector<int> slots;
        for (int s = 0; s < FilterManager::LerpSlots; ++s)
            if (bank->scalarLerpFilters[s].x().hasLastRawValue()) slots.push_back(s);
        return slots;
    }

    engine::World world;
    FilterManager* bank = nullptr;
};

// Each keypoint operation lands in one slot, with that slot's parameters, or passes its input through.
TEST_F(FilterManagerTest, KeypointOperationsMapToTheirSlot) {
    enum class Op { UpdatePos, UpdatePosOneEuro, FilterKeypoint };
    struct Case {
        Op op;
        int part, index;
        int slot;               // -1: the input comes back unchanged and no filter is touched
        float minCutoff, beta;  // of the slot
    };
    const Case cases[] = {
        {Op::UpdatePos, 0, 11, 11, 3.0f, 1.0f},         // torso anchor, filtered here...
        {Op::UpdatePosOneEuro, 0, 11, -1, 0, 0},        // ...and not a second time
        {Op::UpdatePosOneEuro, 0, 24, -1, 0, 0},
        {Op::UpdatePos, 0, 23, 23, 3.0f, 1.0f},
        {Op::UpdatePos, -1, 5, -1, 0, 0},
        {Op::UpdatePosOneEuro, 0, 0, 0, 1.5f, 15.0f},
        {Op::UpdatePosOneEuro, 0, 32, 32, 1.5f, 15.0f},
        {Op::UpdatePosOneEuro, 1, 4, 37, 0.5f, 30.0f},  // only part 0 skips the anchors
        {Op::FilterKeypoint, 1, 0, 33, 0.5f, 30.0f},
        {Op::FilterKeypoint, 1, 20, 53, 0.5f, 30.0f},
        {Op::FilterKeypoint, 2, 0, 54, 0.5f, 30.0f},
        {Op::FilterKeypoint, 2, 20, 74, 0.5f, 30.0f},
        {Op::FilterKeypoint, 7, 3, 57, 0.5f, 30.0f},    // any other part is the right hand
        {Op::FilterKeypoint, 0, 12, 12, 3.0f, 1.0f},
        {Op::FilterKeypoint, 2, 21, -1, 0, 0},          // slot 75
        {Op::FilterKeypoint, 0, -1, -1, 0, 0},
        {Op::FilterKeypoint, 1, -34, -1, 0, 0},         // slot -1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(c.op) << " (" << c.part << ", " << c.index << ")");
        bank->init(3);
        auto call = [&](Vector3 p) {
            switch (c.op) {
                case Op::UpdatePos: return bank->UpdatePos(c.part, c.index, p);
                case Op::UpdatePosOneEuro: return bank->UpdatePosOneEuro(c.part, c.index, p);
                case Op::FilterKeypoint: return bank->FilterKeypoint(c.part, c.index, p);
            }
            return p;
        };
        const Vector3 samples[] = {{0.1f, 0.2f, 0.3f}, {0.4f, 0.1f, 0.35f}, {0.2f, 0.5f, 0.3f}};
        OneEuroFilter3 reference(30.0f, c.slot < 0 ? 1.0f : c.minCutoff, c.beta, 30.0f);  // unused on passthrough
        for (const Vector3& p : samples) {
            world.clock().BeginFrame(1.0 / 30.0);
            const Vector3 out = call(p);
            ExpectSame(out, c.slot < 0 ? p : reference.Filter(p.x, p.y, p.z, engine::Time::time()));
        }
        EXPECT_EQ(TouchedKeypointSlots(), c.slot < 0 ? std::vector<int>{} : std::vector<int>{c.slot});
    }
}

// The whole-frame operations equal their one-at-a-time counterparts on a twin bank, slot for slot: the
// pose (anchors once), a hand, a right-hand range running past the last slot (those pass through), also
// after a refused NaN and a retuned slot put members out of step, and on a frame interval below 0.1 ms;
// and the visibility cascades.
TEST_F(FilterManagerTest, WholeFrameOperationsEqualTheOneAtATimeOnes) {
    FilterManager* twin = engine::GameObject::Create("twin")->AddComponent<FilterManager>();
    bank->init(3);
    twin->init(3);
    const double intervals[] = {1.0 / 30.0, 1.0 / 30.0, 0.04, 0.00005, 1.0 / 30.0, 0.05};
    for (int frame = 0; frame < 6; ++frame) {
        SCOPED_TRACE(testing::Message() << "frame " << frame);
        world.clock().BeginFrame(intervals[frame]);
        const float k = static_cast<float>(frame);
        std::array<Vector3, FilterManager::PoseSlots> pose;
        for (int i = 0; i < FilterManager::PoseSlots; ++i)
            pose[i] = Vector3(0.01f * i + k, 0.5f - 0.02f * k * i, 0.1f * k);
        std::array<Vector3, FilterManager::HandSlots> hand;
        for (int i = 0; i < FilterManager::HandSlots; ++i)
            hand[i] = Vector3(0.3f + 0.01f * i * k, 0.2f * k, -0.01f * i);
        // A refused NaN, also in the pose's reference slot 0.
        if (frame == 2) pose[0].y = hand[4].z = std::numeric_limits<float>::quiet_NaN();
        if (frame == 3)
            for (FilterManager* b : {bank, twin}) b->keypointOneEuroFilters[40].UpdateParams(30.0f, 0.5f, 30.0f, 10.0f);

        std::array<Vector3, FilterManager::PoseSlots> expectedPose = pose;
        for (int i : {11, 12, 23, 24}) expectedPose[i] = twin->UpdatePos(0, i, expectedPose[i]);
        for (int i = 0; i < FilterManager::PoseSlots; ++i)
            expectedPose[i] = twin->UpdatePosOneEuro(0, i, expectedPose[i]);
        bank->FilterPose(pose);
        for (int i = 0; i < FilterManager::PoseSlots; ++i) ExpectSame(pose[i], expectedPose[i]);

        std::array<Vector3, FilterManager::HandSlots> left;
        bank->FilterKeypoints(1, 0, hand, left);
        for (int i = 0; i < FilterManager::HandSlots; ++i) ExpectSame(left[i], twin->FilterKeypoint(1, i, hand[i]));

        std::array<Vector3, 10> tail;  // right-hand slots 69..78, of which 75.. do not exist
        std::copy_n(hand.begin(), 10, tail.begin());
        bank->FilterKeypoints(2, 15, tail, tail);  // in place
        for (int i = 0; i < 10; ++i) ExpectSame(tail[i], twin->FilterKeypoint(2, 15 + i, hand[i]));

        std::array<float, FilterManager::CascadeCount> visibility;
        for (int i = 0; i < FilterManager::CascadeCount; ++i) visibility[i] = 0.5f + 0.4f * std::sin(0.3f * i + k);
        const auto raw = visibility;
        bank->UpdateLFs(visibility, visibility);
        for (int i = 0; i < FilterManager::CascadeCount; ++i) EXPECT_EQ(visibility[i], twin->UpdateLF(i, raw[i]));
    }
}

TEST_F(FilterManagerTest, HandConfidenceMapsToItsSlot) {
    struct Case {
        int part, index;
        int slot;  // -1: passthrough
    };
    const Case cases[] = {
        {0, 0, 0}, {1, 0, 10}, {5, 9, 19}, {0, 10, 10},  // part 0 indexes all twenty
        {-1, 5, -1}, {0, -1, -1}, {1, 10, -1}, {0, 20, -1}, {2, -11, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "(" << c.part << ", " << c.index << ")");
        bank->init(3);
        OneEuroFilter<> reference(30.0f, 0.5f, 20.0f, 30.0f);
        for (float v : {0.2f, 0.9f, 0.6f}) {
            world.clock().BeginFrame(0.04);
            const float out = bank->UpdateLerp(c.part, c.index, v);
            EXPECT_EQ(out, c.slot < 0 ? v : reference.Filter(v, engine::Time::time()));
        }
        EXPECT_EQ(TouchedLerpSlots(), c.slot < 0 ? std::vector<int>{} : std::vector<int>{c.slot});
    }
}

// Keypoint and hand-confidence filters follow the game (scaled) clock: frames 0.125 s of game time apart
// (0.25 s real) run at 8 Hz. The generic filters ignore the clock and stay at 120 Hz.
TEST_F(FilterManagerTest, KeypointsFollowGameTimeGenericFiltersStayAt120Hz) {
    bank->init(3);
    world.clock().SetTimeScale(0.5f);
    OneEuroFilter3 keypoint(8.0f, 1.5f, 15.0f, 30.0f);  // timestamps -1: stays at the given rate
    OneEuroFilter<> lerp(8.0f, 0.5f, 20.0f, 30.0f);
    OneEuroFilter<Vector2> handLerp(120.0f, 0.5f, 30.0f, 30.0f);
    OneEuroFilter<Vector2> bs(120.0f, 0.5f, 30.0f, 1000.0f);
    OneEuroFilter<Quaternion> rotation(120.0f, 0.5f, 30.0f, 30.0f);
    const float values[] = {0.1f, 0.6f, 0.3f, 0.8f};
    for (float v : values) {
        world.clock().BeginFrame(0.25);
        const Quaternion q(v, 0.1f, 0.2f, 0.9f);
        ExpectSame(bank->UpdatePosOneEuro(0, 3, {v, v, v}), keypoint.Filter(v, v, v, -1.0f));
        EXPECT_EQ(bank->UpdateLerp(0, 2, v), lerp.Filter(v, -1.0f));
        EXPECT_EQ(bank->UpdateHandLerpOneEuro(15, v), handLerp.Filter({v, 0.0f}, -1.0f).x);
        EXPECT_EQ(bank->UpdateBSOneEuro(7, v), bs.Filter({v, 0.0f}, -1.0f).x);
        ExpectSame(bank->UpdateHandRotationOneEuro(16, q), rotation.Filter(q, -1.0f));
    }
}

TEST_F(FilterManagerTest, SensitivityTables) {
    struct Case {
        int s;
        float r, positionDcutoff;
        int window;
    };
    const Case cases[] = {
        {1, 0.12f, 1.0f, 9},       {2, 0.04f, 10.0f, 7},     {3, 0.0135f, 100.0f, 5},
        {4, 0.0045f, 500.0f, 3},   {5, 0.0015f, 1000.0f, 2}, {0, 0.0015f, 100.0f, 5},
        {6, 0.0015f, 100.0f, 5},   {-1, 0.0015f, 100.0f, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        bank->init(c.s);
        bank->UpdateFacialParams(c.s);
        EXPECT_EQ(bank->getSensitivityParams(c.s), c.r);
        EXPECT_EQ(bank->upperbodyR, c.r);
        for (const auto* b : {&bank->_kalmanFilters, &bank->LHkalmanFilters, &bank->RHkalmanFilters,
                              &bank->FacekalmanFilters, &bank->LerpLHkalmanFilters, &bank->LerpRHkalmanFilters}) {
            EXPECT_EQ(b->front().paramR, c.r);
            EXPECT_EQ(b->back().paramQ, 0.001f);
        }
        EXPECT_EQ(bank->positionFilter[54].dcutoff(), c.positionDcutoff);
        EXPECT_EQ(bank->positionFilter[54].component(0).dcutoff(), c.positionDcutoff);
        EXPECT_EQ(bank->movingAverageWindowSize, c.window);
    }
}

// Retuning reaches the noise of the built banks only: the visibility bank keeps 0.5 and the per-axis
// noise of the torso anchors keeps what the upper-body operations set.
TEST_F(FilterManagerTest, RetuningLeavesVisibilityBankAndPerAxisNoise) {
    bank->init(1);
    EXPECT_EQ(bank->LerpLHkalmanFilters.size(), 9u);  // slot 9 of the hand-confidence banks stays empty
    EXPECT_EQ(bank->FacekalmanFilters.size(), 478u);

    bank->UpdateUpperbodyParams();
    bank->UpdateParams(4);
    for (int i : {11, 12, 23, 24}) ExpectSame(bank->_kalmanFilters[i].paramRVector3, {0.12f, 0.12f, 0.15f});
    ExpectSame(bank->_kalmanFilters[10].paramRVector3, {0.12f, 0.12f, 0.12f});
    EXPECT_EQ(bank->_kalmanFilters[11].paramR, 0.0045f);
    EXPECT_EQ(bank->LerpRHkalmanFilters[8].paramR, 0.0045f);
    for (const KalmanFilter& f : bank->_visibilitykalmanFilters) EXPECT_EQ(f.paramR, 0.5f);

    bank->RestoreUpperbodyParams();
    for (int i : {11, 12, 23, 24}) ExpectSame(bank->_kalmanFilters[i].paramRVector3, {0.0045f, 0.0045f, 0.0045f});
    bank->UpdateUpperbodyParams();
    ExpectSame(bank->_kalmanFilters[23].paramRVector3, {0.0045f, 0.0045f, 0.15f});
}

// A second init rebuilds the keypoint, hand-confidence and cascade banks but appends to the generic
// lists, whose first filters stay in use with their state.
TEST_F(FilterManagerTest, SecondInitAppendsGenericFilters) {
    bank->init(3);
    bank->UpdateHandLerpOneEuro(15, 0.2f);
    bank->UpdateHandRotationOneEuro(15, Quaternion(0.0f, 0.0f, 0.0f, 1.0f));
    bank->FilterKeypoint(1, 3, {0.5f, 0.5f, 0.5f});
    for (int i = 0; i < 12; ++i) bank->UpdateLF(0, 1.0f);

    bank->init(3);
    EXPECT_EQ(bank->rotationFilter.size(), 100u);
    EXPECT_EQ(bank->positionFilter.size(), 110u);
    EXPECT_EQ(bank->handLerpFilter.size(), 66u);
    EXPECT_EQ(bank->keypointOneEuroFilters.size(), 75u);
    EXPECT_EQ(bank->lowPassFilter.size(), 33u);

    OneEuroFilter<Vector2> continued(120.0f, 0.5f, 30.0f, 30.0f);
    continued.Filter({0.2f, 0.0f}, -1.0f);
    EXPECT_EQ(bank->UpdateHandLerpOneEuro(15, 0.8f), continued.Filter({0.8f, 0.0f}, -1.0f).x);
    ExpectSame(bank->FilterKeypoint(1, 3, {0.1f, 0.2f, 0.3f}), {0.1f, 0.2f, 0.3f});  // a fresh filter
    EXPECT_EQ(bank->UpdateLF(0, 0.25f), 0.25f);                                           // warm-up again
}

TEST_F(FilterManagerTest, MovingAverageWindows) {
    bank->init(3);
    engine::LogCapture log;
    struct Step {
        enum { Value, Resize } kind;
        float value;  // or the new size
        float mean;   // expected result of a Value step
    };
    const Step steps[] = {
        {Step::Value, 1, 1.0f},  {Step::Value, 2, 1.5f},  {Step::Value, 3, 2.0f}, {Step::Value, 4, 2.5f},
        {Step::Value, 5, 3.0f},  {Step::Value, 6, 4.0f},  // window 5: 2..6
        {Step::Resize, 2, 0},    {Step::Value, 7, 6.5f},  // trimmed to 5, 6; then 6, 7
        {Step::Resize, 0, 0},    {Step::Value, 8, 8.0f},  // size 0 counts as 1
        {Step::Resize, 3, 0},    {Step::Value, 9, 8.5f}, {Step::Value, 10, 9.0f}, {Step::Value, 11, 10.0f},
    };
    for (const Step& s : steps) {
        if (s.kind == Step::Resize) {
            bank->SetWindowSize(static_cast<int>(s.value));
            continue;
        }
        EXPECT_FLOAT_EQ(bank->FilterValue(s.value, 69), s.mean) << "value " << s.value;
    }
    EXPECT_EQ(bank->movingAverageWindowSize, 3);
    EXPECT_EQ(bank->FilterValue(4.0f, 0), 4.0f);  // windows are independent
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 0u);

    for (int index : {70, -1}) {
        log.Clear();
        EXPECT_EQ(bank->FilterValue(5.0f, index), 0.0f);
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "Index out of range. Must be between 0 and 69."));
    }
}

TEST_F(FilterManagerTest, OperationsBeforeInitReturnTheirInput) {
    engine::LogCapture log;
    ExpectSame(bank->FilterKeypoint(0, 3, {1.0f, 2.0f, 3.0f}), {1.0f, 2.0f, 3.0f});
    std::array<Vector3, FilterManager::PoseSlots> pose;
    pose.fill({1.0f, 2.0f, 3.0f});
    bank->FilterPose(pose);
    std::array<Vector3, 2> out{};
    bank->FilterKeypoints(1, 0, std::span<const Vector3>(pose).first(2), out);
    for (const Vector3& p : {pose[0], pose[32], out[0], out[1]}) ExpectSame(p, {1.0f, 2.0f, 3.0f});
    EXPECT_EQ(bank->UpdateLerp(0, 0, 0.7f), 0.7f);
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 0u);  // specified passthroughs are silent

    EXPECT_EQ(bank->UpdateLF(0, 0.3f), 0.3f);
    std::array<float, 2> visibility{0.3f, 0.6f};
    bank->UpdateLFs(visibility, visibility);
    EXPECT_EQ(visibility, (std::array<float, 2>{0.3f, 0.6f}));
    EXPECT_EQ(bank->UpdateHandLerpOneEuro(15, 0.4f), 0.4f);
    const Quaternion q(0.1f, 0.2f, 0.3f, 0.9f);
    ExpectSame(bank->UpdateHandRotationOneEuro(16, q), q);
    bank->UpdateUpperbodyParams();
    bank->UpdateFacialParams(2);
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 1u);  // once per bank

    bank->init(3);
    EXPECT_EQ(bank->UpdateLF(33, 0.3f), 0.3f);  // outside the list after init too
}

}  // namespace
}  // namespace Tolvane
