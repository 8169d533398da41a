// Full-body filter bank: sensitivity tables, the hand dead-band and hand filters, the Kalman-based hand
// confidence, the blendshape stage (dead-band, leak, eye-look hold) and the tuning operations.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "filters/motion_clock.hpp"
#include "filters/one_euro_filter.hpp"
#include "filters/orvat_filter_manager.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace Orvat::Tolvane {
namespace {

using engine::Vector3;

void ExpectSame(Vector3 actual, Vector3 expected) {
    EXPECT_EQ(actual.x, expected.x);
    EXPECT_EQ(actual.y, expected.y);
    EXPECT_EQ(actual.z, expected.z);
}
void ExpectNear(Vector3 actual, Vector3 expected, float tolerance = 1e-6f) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

class OrvatFilterManagerTest : public ::testing::Test {
protected:
    OrvatFilterManagerTest() {
        bank = engine::GameObject::Create("TolvaneAvatarKRB")->AddComponent<FilterManager>();
        bank->init(5);
    }
    ~OrvatFilterManagerTest() override { MotionClock::ClearInjection(); }

    engine::World world;
    FilterManager* bank = nullptr;
};

// The noise counts anything outside 1..5 as 5; the hand beta and blendshape tables clamp.
TEST_F(OrvatFilterManagerTest, SensitivityTables) {
    struct Case {
        int s;
        float r, handBeta, ebrinMc, ebrinBeta, qeshMc, qeshBeta;
    };
    const Case cases[] = {
        {1, 0.12f, 8, 1.0f, 3, 0.5f, 8},      {2, 0.04f, 15, 0.5f, 8, 4, 8},
        {3, 0.0135f, 30, 0.5f, 20, 4, 20},    {4, 0.0045f, 64, 4, 20, 4, 50},
        {5, 0.0015f, 90, 4, 50, 4, 50},       {0, 0.0015f, 8, 1.0f, 3, 0.5f, 8},
        {-3, 0.0015f, 8, 1.0f, 3, 0.5f, 8},   {7, 0.0015f, 90, 4, 50, 4, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.s);
        bank->init(c.s);
        bank->UpdateFacialParams(c.s);
        EXPECT_EQ(FilterManager::GetSensitivityParams(c.s), c.r);
        EXPECT_EQ(bank->upperbodyR, c.r);
        EXPECT_EQ(bank->_kalmanFilters[0].paramR, c.r);
        EXPECT_EQ(bank->FacekalmanFilters[477].paramR, c.r);
        EXPECT_EQ(bank->LerpRHkalmanFilters[8].paramR, c.r);
        EXPECT_EQ(bank->_handEuroBeta, c.handBeta);
        float mc = 0, beta = 0, dc = 0;
        bank->GetBlendshapeFilterParams(false, mc, beta, dc);
        EXPECT_EQ(mc, c.ebrinMc);
        EXPECT_EQ(beta, c.ebrinBeta);
        EXPECT_EQ(dc, 30.0f);
        bank->GetBlendshapeFilterParams(true, mc, beta, dc);
        EXPECT_EQ(mc, c.qeshMc);
        EXPECT_EQ(beta, c.qeshBeta);
    }
}

TEST_F(OrvatFilterManagerTest, RetuningAndUpperBodyNoise) {
    bank->init(2);
    bank->UpdateUpperbodyParams();
    for (int i : {11, 12, 23, 24}) EXPECT_EQ(bank->_kalmanFilters[i].paramR, 0.15f);
    EXPECT_EQ(bank->_kalmanFilters[13].paramR, 0.04f);
    bank->RestoreUpperbodyParams();
    EXPECT_EQ(bank->_kalmanFilters[24].paramR, 0.04f);

    bank->UpdateParams(3);
    EXPECT_EQ(bank->_handEuroBeta, 30.0f);
    for (const auto* b : {&bank->_kalmanFilters, &bank->FacekalmanFilters, &bank->LerpLHkalmanFilters,
                          &bank->LerpRHkalmanFilters}) {
        for (const KalmanFilter& f : *b) {
            EXPECT_EQ(f.paramR, 0.0135f);
            EXPECT_EQ(f.paramQ, 0.001f);
        }
    }
    for (const KalmanFilter& f : bank->_visibilitykalmanFilters) EXPECT_EQ(f.paramR, 0.5f);
}

// A new measurement rises from 0: the first estimate is z * Q / (Q + R).
TEST_F(OrvatFilterManagerTest, KalmanPathsStartFromZero) {
    struct Case {
        int part, index;
        float r;
    };
    for (const Case& c : {Case{0, 0, 0.0015f}, Case{1, 8, 0.0015f}, Case{7, 2, 0.0015f}, Case{-1, 32, 0.5f}}) {
        SCOPED_TRACE(c.part);
        EXPECT_FLOAT_EQ(bank->UpdateLerp(c.part, c.index, 0.8f), 0.8f * 0.001f / (0.001f + c.r));
    }
    EXPECT_EQ(bank->LerpLHmeasurements[0].z, 0.8f);    // part 0 is the left bank
    EXPECT_EQ(bank->LerpRHmeasurements[2].z, 0.8f);    // any other part the right one
    EXPECT_EQ(bank->visibilitymeasurements[32].z, 0.8f);

    // A constant observation of 1 with R 0.0015 rises 0.4, 0.70968, 0.867.
    for (float expected : {0.4f, 0.70968f, 0.867f}) EXPECT_NEAR(bank->UpdateLerp(0, 3, 1.0f), expected, 1e-4f);
    // Body (part 0) and face (part -1) landmarks: one gain for all three components.
    ExpectNear(bank->UpdatePos(0, 5, {1.0f, 2.0f, -1.0f}), {0.4f, 0.8f, -0.4f});
    ExpectNear(bank->UpdatePos(-1, 477, {1.0f, 0.5f, 0.0f}), {0.4f, 0.2f, 0.0f});
}

// Hand landmarks: part 1 left, any other part right, filtered on the unscaled clock (0.25 s real frames
// at time scale 0.5 run at 4 Hz) with minimum cutoff 0.5, the sensitivity's beta and derivative cutoff 30.
TEST_F(OrvatFilterManagerTest, HandLandmarksFollowUnscaledTime) {
    bank->handDeadbandHandLenRatio = 0.0f;  // the dead-band alone is tested below
    world.clock().SetTimeScale(0.5f);
    struct Case {
        int part;
        bool left;
    };
    for (const Case& c : {Case{1, true}, Case{2, false}, Case{5, false}}) {
        SCOPED_TRACE(c.part);
        bank->init(2);  // beta 15
        OneEuroFilter3 reference;
        reference.fallbackFreq = 4.0f;  // timestamps -1: always at the fallback
        for (float v : {0.1f, 0.5f, 0.2f, 0.45f}) {
            world.clock().BeginFrame(0.25);
            const Vector3 p(v, 1.0f - v, 0.5f * v);
            ExpectSame(bank->UpdatePos(c.part, 7, p), reference.Filter(p, 0.5f, 15.0f, 30.0f, -1.0f));
        }
        EXPECT_EQ(bank->LHeuro[7].fx().x().HasLast(), c.left);
        EXPECT_EQ(bank->RHeuro[7].fx().x().HasLast(), !c.left);
    }
}

// The hand dead-band: a leash of 0.012 hand lengths (held wrist to held middle-finger base).
TEST_F(OrvatFilterManagerTest, HandDeadband) {
    constexpr float L = 0.1f, t = 0.012f * L;
    auto seed = [](int i) {
        if (i == 0) return Vector3(0, 0, 0);
        if (i == 9) return Vector3(0, L, 0);
        return Vector3(0.005f * static_cast<float>(i), 0.1f, 0);
    };
    // The seeding packet: the wrist seeds every held point; landmarks 1 to 9 pass (the held hand length
    // is still 0); landmarks 10 to 20 start from the wrist and come out t short of their positions.
    for (int i = 0; i < 21; ++i) {
        SCOPED_TRACE(i);
        const Vector3 p = seed(i);
        const Vector3 out = bank->ApplyHandDeadband(0, i, p);
        if (i <= 9) {
            ExpectSame(out, p);
        } else {
            ExpectNear(out, p - p.normalized() * t);
        }
    }
    // Next packet: a move below t returns the held point, a move of 0.05 hand lengths one t behind the
    // new position on the line to it.
    const Vector3 held5 = seed(5);
    ExpectSame(bank->ApplyHandDeadband(0, 5, held5 + Vector3(0.001f, 0, 0)), held5);
    ExpectSame(bank->ApplyHandDeadband(0, 5, held5 + Vector3(0, 0, -0.0011f)), held5);
    ExpectNear(bank->ApplyHandDeadband(0, 6, seed(6) + Vector3(0.005f, 0, 0)), seed(6) + Vector3(0.005f - t, 0, 0));
    // Just beyond the radius the held point is dragged by the excess only.
    ExpectNear(bank->ApplyHandDeadband(0, 7, seed(7) + Vector3(0, -0.0015f, 0)), seed(7) + Vector3(0, t - 0.0015f, 0));
    // The right side has its own held hand: not seeded yet, so it passes.
    ExpectSame(bank->ApplyHandDeadband(1, 5, held5 + Vector3(0.001f, 0, 0)), held5 + Vector3(0.001f, 0, 0));

    // Switched off: nothing is held or stored.
    for (auto off : {+[](FilterManager& b) { b.handDeadbandHandLenRatio = 0.0f; },
                     +[](FilterManager& b) { b.suppressHandDeadbandForOffline = true; }}) {
        FilterManager& b = *engine::GameObject::Create("b")->AddComponent<FilterManager>();
        off(b);
        ExpectSame(b.ApplyHandDeadband(0, 0, {1, 2, 3}), {1, 2, 3});
        EXPECT_FALSE(b._handDbInit[0]);
    }
}

// Blendshape dead-band: outside the band the value is pulled back by the band, inside it the held value
// follows a tenth of the difference.
TEST_F(OrvatFilterManagerTest, BlendshapeDeadband) {
    struct Case {
        const char* name;
        bool qesh;
        float ebrinBand, qeshBand;
        std::vector<float> values;
        std::vector<float> held;
    };
    const Case cases[] = {
        {"alternating in band", false, 0.01f, 0.01f,
         {0.5f, 0.505f, 0.5f, 0.505f}, {0.5f, 0.5005f, 0.50045f, 0.500905f}},
        {"out of band", false, 0.01f, 0.01f, {0.5f, 0.6f, 0.3f}, {0.5f, 0.59f, 0.31f}},
        {"qesh band", true, 0.01f, 0.02f, {0.5f, 0.515f}, {0.5f, 0.5015f}},
        {"ebrin band", false, 0.01f, 0.02f, {0.5f, 0.515f}, {0.5f, 0.505f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FilterManager& b = *engine::GameObject::Create("b")->AddComponent<FilterManager>();
        b.bsDeadbandEbrin = c.ebrinBand;
        b.bsDeadbandQesh = c.qeshBand;
        for (std::size_t i = 0; i < c.values.size(); ++i) {
            const float out = b.UpdateBlendshape(53, c.values[i], c.qesh);
            EXPECT_NEAR(b._bsDbHold[53], c.held[i], 1e-6f) << "step " << i;
            if (i == 0) { EXPECT_EQ(out, c.values[0]); }  // the filter passes its first sample
        }
    }
    // Band 0: no dead-band, the filter sees the raw value.
    bank->bsDeadbandEbrin = 0.0f;
    EXPECT_EQ(bank->UpdateBlendshape(54, 0.3f, false), 0.3f);
    EXPECT_FALSE(bank->_bsDbInit[54]);
}

// The blendshape filter runs on the unscaled motion clock with the parameter set of the call.
TEST_F(OrvatFilterManagerTest, BlendshapeFilterUsesMotionClockAndParameterSet) {
    bank->bsDeadbandEbrin = bank->bsDeadbandQesh = 0.0f;
    bank->UpdateFacialParams(1);  // Ebrin (1, 3), Qesh (0.5, 8)
    OneEuroFilter3 ebrin, qesh;
    ebrin.fallbackFreq = qesh.fallbackFreq = 4.0f;
    float now = 0.0f;
    for (float v : {0.2f, 0.6f, 0.4f, 0.9f}) {
        MotionClock::Inject(now, 0.25f);
        EXPECT_EQ(bank->UpdateBlendshape(52, v, false), ebrin.Filter({v, 0, 0}, 1.0f, 3.0f, 30.0f, -1.0f).x);
        EXPECT_EQ(bank->UpdateBlendshape(53, v, true), qesh.Filter({v, 0, 0}, 0.5f, 8.0f, 30.0f, -1.0f).x);
        now += 0.25f;
    }
}

// Eye-look slots get a four times wider band and hold the value from the start of a blink, unfiltered.
TEST_F(OrvatFilterManagerTest, EyeLookHoldDuringBlink) {
    const int slot = 1;
    struct Frame {
        float blink, value;
        float out;   // < 0: filtered, not checked
        float held;  // dead-band held value afterwards (unchanged while blinking)
    };
    const Frame frames[] = {
        {0.0f, 0.3f, 0.3f, 0.3f},   // seeds
        {0.6f, 0.7f, 0.7f, 0.3f},   // blink starts: held
        {0.6f, 0.9f, 0.7f, 0.3f},
        {0.5f, 0.9f, -1, 0.86f},    // 0.5 is not above the threshold: band 0.04
        {0.0f, 0.88f, -1, 0.862f},  // in the 0.04 band: leak
        {0.9f, 0.2f, 0.2f, 0.862f}, // a new blink holds anew
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(testing::Message() << "blink " << f.blink << " value " << f.value);
        bank->_blinkLevel = f.blink;
        const float out = bank->UpdateBlendshape(slot, f.value, false);
        if (f.out >= 0) { EXPECT_EQ(out, f.out); }
        EXPECT_NEAR(bank->_bsDbHold[slot], f.held, 1e-6f);
    }
    // Other shapes and a disabled hold ignore the blink.
    bank->SetBlinkLevel(0.9f);
    EXPECT_EQ(bank->UpdateBlendshape(0, 0.25f, false), 0.25f);
    EXPECT_NE(bank->UpdateBlendshape(0, 0.6f, false), 0.25f);
    bank->bsEyeLookFreezeOnBlink = 0.0f;
    EXPECT_EQ(bank->UpdateBlendshape(2, 0.4f, false), 0.4f);
    EXPECT_NE(bank->UpdateBlendshape(2, 0.8f, false), 0.4f);
}

TEST_F(OrvatFilterManagerTest, EyeLookSlotsAndRange) {
    for (int i = -1; i <= 70; ++i) {
        const bool eyeLook = (i >= 1 && i <= 4) || (i >= 8 && i <= 11);
        EXPECT_EQ(FilterManager::IsEyeLookShape(i), eyeLook) << i;
    }
    engine::LogCapture log;
    for (int index : {70, -1}) {
        log.Clear();
        EXPECT_EQ(bank->UpdateBlendshape(index, 0.5f, false), 0.0f);
        EXPECT_TRUE(log.Contains(engine::LogLevel::Error, "Index out of range. Must be between 0 and 69."));
    }
}

// Generic filters at (120, 1, 1, 10); a second init appends to their lists and the first stay in use.
TEST_F(OrvatFilterManagerTest, GenericFiltersAndSecondInit) {
    ::Orvat::OneEuroFilter<engine::Vector2> lerp(120.0f, 1.0f, 1.0f, 10.0f);
    ::Orvat::OneEuroFilter<engine::Quaternion> rotation(120.0f, 1.0f, 1.0f, 10.0f);
    const engine::Quaternion q(0.1f, 0.2f, 0.3f, 0.9f);
    EXPECT_EQ(bank->UpdateHandLerpOneEuro(15, 0.2f), lerp.Filter({0.2f, 0.0f}, -1.0f).x);
    bank->UpdateHandRotationOneEuro(16, q);
    rotation.Filter(q, -1.0f);

    bank->init(5);
    EXPECT_EQ(bank->rotationFilter.size(), 100u);
    EXPECT_EQ(bank->handLerpFilter.size(), 66u);
    EXPECT_EQ(bank->UpdateHandLerpOneEuro(15, 0.9f), lerp.Filter({0.9f, 0.0f}, -1.0f).x);
    const engine::Quaternion q2 = -engine::Quaternion(0.2f, 0.1f, 0.3f, 0.9f);  // other hemisphere
    const engine::Quaternion out = bank->UpdateHandRotationOneEuro(16, q2), expected = rotation.Filter(q2, -1.0f);
    EXPECT_EQ(out.x, expected.x);
    EXPECT_EQ(out.w, expected.w);
    EXPECT_GT(out.w, 0.0f);
}

TEST_F(OrvatFilterManagerTest, ResetFilters) {
    bank->UpdateBlendshape(52, 0.2f, false);
    bank->UpdateBlendshape(52, 0.6f, false);
    bank->_blinkLevel = 0.9f;
    bank->UpdateBlendshape(3, 0.4f, false);  // eye-look hold
    bank->_blinkLevel = 0.0f;
    bank->UpdatePos(1, 0, {0.1f, 0.1f, 0.0f});  // seeds the left hand
    bank->UpdatePos(0, 5, {1.0f, 1.0f, 1.0f});
    bank->UpdateLerp(-1, 4, 1.0f);
    for (int i = 0; i < 12; ++i) bank->UpdateLF(2, 1.0f);

    bank->ResetFilters();
    EXPECT_EQ(bank->UpdateBlendshape(52, 0.9f, false), 0.9f);  // fresh filter and dead-band seed
    EXPECT_FALSE(bank->LHeuro[0].fx().x().HasLast());
    EXPECT_TRUE(bank->_handDbInit[0]);
    EXPECT_TRUE(bank->_eyeLookHeld[3]);
    ExpectNear(bank->UpdatePos(0, 5, {1.0f, 1.0f, 1.0f}), {0.4f, 0.4f, 0.4f});
    EXPECT_FLOAT_EQ(bank->UpdateLerp(-1, 4, 1.0f), 0.001f / 0.501f);
    EXPECT_EQ(bank->UpdateLF(2, 0.3f), 0.3f);  // warm-up again
}

TEST_F(OrvatFilterManagerTest, MisuseReturnsInputAndLogsOnce) {
    engine::LogCapture log;
    EXPECT_EQ(bank->UpdateLerp(0, 9, 0.7f), 0.7f);  // slot 9 is never built
    FilterManager& fresh = *engine::GameObject::Create("fresh")->AddComponent<FilterManager>();
    ExpectSame(fresh.UpdatePos(1, 0, {1, 2, 3}), {1, 2, 3});
    ExpectSame(fresh.UpdatePos(0, 0, {1, 2, 3}), {1, 2, 3});
    EXPECT_EQ(fresh.UpdateLF(0, 0.3f), 0.3f);
    EXPECT_EQ(fresh.UpdateHandLerpOneEuro(15, 0.3f), 0.3f);
    fresh.UpdateUpperbodyParams();
    EXPECT_EQ(log.Count(engine::LogLevel::Error), 2u);  // once per bank
}

}  // namespace
}  // namespace Orvat::Tolvane
