// Face channel store: timelines of scripted pushes against late frames. A pusher component pushes in the
// Update phase (as the router does) and the store publishes in the late pass of the same frame.
//
// Exact expectations rely on two properties of the smoothing stage: the anti-jitter passes its first
// input after a reset unchanged, and a whole-face change larger than its gate threshold passes whole.
// So "the value reaching the smoothing stage" is read off the first tracked frame after an untracked
// push, or off uniform faces.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "face/avatar_face.hpp"
#include "face/face_cap_result.hpp"
#include "face/live_link_tracking_data.hpp"
#include "platform/engine/world.hpp"

namespace {

using Tolvane::FaceCapResult;
using Tolvane::LiveLinkTrackingData;
using Weights = std::vector<float>;

constexpr double k30 = 1.0 / 30.0;
constexpr double k60 = 1.0 / 60.0;
constexpr int kBlinkLeft = 0;
constexpr int kJawOpen = 17;
constexpr int kMouthSmileLeft = 23;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// 52 weights at `base` with some channels set.
Weights Face(float base, std::initializer_list<std::pair<int, float>> set = {}) {
    Weights w(52, base);
    for (const auto& [i, v] : set) w[i] = v;
    return w;
}

// Runs a queued call in the Update phase, before the store's late pass.
class Pusher : public engine::Component {
public:
    int executionOrder() const override { return -100; }
    void Update() override {
        if (pending) std::exchange(pending, nullptr)();
    }
    std::function<void()> pending;
};

class FaceStore : public ::testing::Test {
protected:
    // One frame in which the router pushes these weights (tracked) of the given kind.
    void Push(const Weights& w, double dt = k30, bool mediaPipe = true) {
        pusher->pending = [this, w, mediaPipe] {
            store->SetExternalBlendShapeSource(mediaPipe);
            store->SetExternalTrackingData(w, true);
        };
        Step(dt);
    }
    // One frame in which the router reports the face lost (no weights).
    void Lose(double dt = k30, bool mediaPipe = true) {
        pusher->pending = [this, mediaPipe] {
            store->SetExternalBlendShapeSource(mediaPipe);
            store->SetExternalTrackingData({}, false);
        };
        Step(dt);
    }
    // One frame without a push.
    void Step(double dt = k30) {
        world.Step(dt);
        ExpectConsistent();
    }
    float Out(int channel) const { return store->valuesArray.at(channel); }

    // Both outputs agree, hold every name, and stay finite within 0..1.
    void ExpectConsistent() const {
        if (store->valuesArray.empty()) return;
        ASSERT_EQ(store->valuesArray.size(), 61u);
        for (int i = 0; i < 61; ++i) {
            float byName = -1.0f;
            ASSERT_TRUE(store->TryGetValue(LiveLinkTrackingData::Names[i], byName)) << i;
            EXPECT_EQ(byName, store->valuesArray[i]) << LiveLinkTrackingData::Names[i];
            float byIndex = -1.0f;
            ASSERT_TRUE(store->TryGetChannel(i, byIndex)) << i;
            EXPECT_EQ(byIndex, byName) << LiveLinkTrackingData::Names[i];
            EXPECT_TRUE(byName >= 0.0f && byName <= 1.0f) << LiveLinkTrackingData::Names[i] << " " << byName;
        }
    }

    engine::World world;
    engine::GameObject* rig = engine::GameObject::Create("robot");
    Pusher* pusher = rig->AddComponent<Pusher>();
    FaceCapResult* store = rig->AddComponent<FaceCapResult>();
};

TEST_F(FaceStore, NothingBeforeStartThenSixtyOneZeros) {
    EXPECT_TRUE(store->values.empty());
    EXPECT_TRUE(store->valuesArray.empty());
    float v = 1.0f;
    EXPECT_FALSE(store->TryGetValue("JawOpen", v));
    EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(store->GetValue("JawOpen"), 0.0f);

    Step();  // starts; fallback path without a legacy solver writes nothing
    EXPECT_EQ(store->values.size(), 61u);
    EXPECT_EQ(store->valuesArray, std::vector<float>(61, 0.0f));
    EXPECT_EQ(store->GetValue("NotAChannel"), 0.0f);
    EXPECT_FALSE(store->externalInputActive());
}

// Reading by channel index answers what reading by name answers, also while `values` was filled by
// hand before the store had written every channel itself.
TEST_F(FaceStore, ChannelReadsFollowTheNamesUntilTheStoreHasWrittenEveryChannel) {
    float v = 1.0f;
    EXPECT_FALSE(store->TryGetChannel(kJawOpen, v));
    EXPECT_EQ(v, 0.0f);
    store->values["JawOpen"] = 0.7f;  // by hand, before set-up: kept by it
    EXPECT_TRUE(store->TryGetChannel(kJawOpen, v));
    EXPECT_EQ(v, 0.7f);
    for (int outside : {-1, 61}) {
        v = 1.0f;
        EXPECT_FALSE(store->TryGetChannel(outside, v)) << outside;
        EXPECT_EQ(v, 0.0f);
    }

    world.Step(k30);  // set up, nothing written: valuesArray holds 0, the name still 0.7
    ASSERT_EQ(store->valuesArray.size(), 61u);
    EXPECT_EQ(store->valuesArray[kJawOpen], 0.0f);
    EXPECT_TRUE(store->TryGetChannel(kJawOpen, v));
    EXPECT_EQ(v, 0.7f);

    // The legacy solver (55 channels) writes only its own: the by-name answer of channel 60 stays.
    auto* legacy = engine::GameObject::Create("robotKRB")->AddComponent<Tolvane::AvatarFace>();
    store->krf = legacy;
    store->values["EyeRollRight"] = 0.25f;
    world.Step(k30);
    EXPECT_TRUE(store->TryGetChannel(60, v));
    EXPECT_EQ(v, 0.25f);
    EXPECT_EQ(store->valuesArray[60], 0.0f);

    // Once the external path has written all 61, both reads agree with valuesArray.
    Push(Face(0.0f, {{kJawOpen, 0.5f}}));
    EXPECT_GT(Out(kJawOpen), 0.0f);
    EXPECT_EQ(store->GetValue("EyeRollRight"), 0.0f);
}

TEST_F(FaceStore, SanitisesWeightsOnBothPaths) {
    const std::pair<float, float> cases[] = {
        {-0.1f, 0.0f}, {kNaN, 0.0f}, {kInf, 0.0f}, {-kInf, 0.0f}, {1.3f, 1.0f},
        {0.7f, 0.7f},  {1.0f, 1.0f}, {0.0f, 0.0f}, {0.25f, 0.25f},
    };
    for (bool mediaPipe : {true, false}) {
        Weights w(52, 0.0f);
        for (std::size_t i = 0; i < std::size(cases); ++i) w[i * 5] = cases[i].first;
        store->ClearExternalTrackingData();  // fresh filters: the first sample passes unchanged
        Push(w, k30, mediaPipe);
        for (std::size_t i = 0; i < std::size(cases); ++i)
            EXPECT_FLOAT_EQ(Out(static_cast<int>(i * 5)), cases[i].second)
                << (mediaPipe ? "anti-jitter" : "One Euro") << " raw " << cases[i].first;
        for (int i = 52; i < 61; ++i) EXPECT_EQ(Out(i), 0.0f) << "head and eye angles stay 0";
    }
}

TEST_F(FaceStore, TooFewWeightsOrNoneCountAsUntracked) {
    struct Case {
        const char* what;
        Weights weights;
        bool faceTracked;
    };
    const Case cases[] = {
        {"51 weights", Weights(51, 0.5f), true},
        {"no weights", {}, true},
        {"52 weights, face not tracked", Weights(52, 0.5f), false},
    };
    for (const Case& c : cases) {
        pusher->pending = [&] {
            store->SetExternalBlendShapeSource(true);
            store->SetExternalTrackingData(c.weights, c.faceTracked);
        };
        Step();
        EXPECT_TRUE(store->externalInputActive()) << c.what;
        EXPECT_FALSE(store->externalFaceTracked()) << c.what;
        EXPECT_EQ(Out(kJawOpen), 0.0f) << c.what;
    }
}

TEST_F(FaceStore, InterpolatesBetweenTheTwoNewestSamples) {
    // Each step: frame length, the uniform face pushed in it (< 0: none), the published value. Uniform
    // faces move every channel by the same step, which opens the anti-jitter fully.
    struct StepCase {
        double dt;
        float push;
        float expected;
    };
    struct Timeline {
        const char* what;
        std::vector<StepCase> steps;
    };
    const Timeline timelines[] = {
        {"0.1 s apart: one sample behind, halfway 0.05 s after the second push",
         {{0.05, 0.2f, 0.2f}, {0.05, -1, 0.2f}, {0.05, 0.6f, 0.2f}, {0.05, -1, 0.4f}, {0.05, -1, 0.6f},
          {0.05, -1, 0.6f}}},
        {"0.03 s apart: the newest sample directly", {{0.03, 0.2f, 0.2f}, {0.03, 0.6f, 0.6f}, {0.03, 0.9f, 0.9f}}},
        {"1 s apart: the interval is capped at 0.25 s",
         {{0.125, 0.2f, 0.2f}, {0.125, -1, 0.2f}, {0.125, -1, 0.2f}, {0.125, -1, 0.2f}, {0.125, -1, 0.2f},
          {0.125, -1, 0.2f}, {0.125, -1, 0.2f}, {0.125, -1, 0.2f}, {0.125, 0.6f, 0.2f}, {0.125, -1, 0.4f},
          {0.125, -1, 0.6f}}},
    };
    for (const Timeline& t : timelines) {
        world.Step(1.0);  // a fresh sample clock for each timeline: an untracked push resets it
        Lose();
        for (std::size_t k = 0; k < t.steps.size(); ++k) {
            const StepCase& s = t.steps[k];
            if (s.push >= 0.0f) {
                Push(Face(s.push), s.dt);
            } else {
                Step(s.dt);
            }
            EXPECT_NEAR(Out(kJawOpen), s.expected, 1e-5f) << t.what << ", step " << k;
            EXPECT_NEAR(Out(kBlinkLeft), s.expected, 1e-5f) << t.what << ", step " << k;
        }
    }
}

TEST_F(FaceStore, UntrackedPushRestartsTheSampleClockAndTheAntiJitter) {
    Push(Face(0.2f), 0.1);
    Push(Face(0.2f), 0.1);
    Lose(0.1);
    // Without the reset this push would glide from 0.2 over 0.1 s and the anti-jitter would hold the
    // single-channel change; both restart, so the sample arrives whole.
    Push(Face(0.2f, {{kJawOpen, 0.6f}}), 0.1);
    EXPECT_FLOAT_EQ(Out(kJawOpen), 0.6f);
    EXPECT_FLOAT_EQ(Out(kMouthSmileLeft), 0.2f);
}

TEST_F(FaceStore, NeutralIsTheMeanOverTheNextFifteenTrackedFrames) {
    Push(Face(0.0f, {{kJawOpen, 0.9f}}));
    store->CalibrateExternalNeutral();
    EXPECT_TRUE(store->IsCalibratingExternalNeutral());
    // 10 tracked frames of 0.3, an untracked one (not counted), then one push of 0.6 that stays the
    // newest sample for 5 frames: (10 * 0.3 + 5 * 0.6) / 15 = 0.4.
    for (int k = 0; k < 10; ++k) Push(Face(0.0f, {{kJawOpen, 0.3f}}));
    Lose();
    Step();
    Push(Face(0.0f, {{kJawOpen, 0.6f}}));
    for (int k = 0; k < 3; ++k) Step();
    EXPECT_TRUE(store->IsCalibratingExternalNeutral()) << "14 of 15 counted";
    EXPECT_FALSE(store->HasExternalNeutral());
    Step();
    EXPECT_FALSE(store->IsCalibratingExternalNeutral());
    ASSERT_TRUE(store->HasExternalNeutral());
    EXPECT_NEAR(store->externalNeutral()[kJawOpen], 0.4f, 1e-6f);
    EXPECT_EQ(store->externalNeutral()[kBlinkLeft], 0.0f);
    for (int i = 52; i < 61; ++i) EXPECT_EQ(store->externalNeutral()[i], 0.0f);

    // A new capture keeps the old neutral in force until it completes: 0.7 against 0.4 is 0.5.
    store->externalNeutralSampleFrames = 2;
    store->CalibrateExternalNeutral();
    Lose();
    Push(Face(0.0f, {{kJawOpen, 0.7f}}));
    EXPECT_NEAR(Out(kJawOpen), 0.5f, 1e-6f);
    EXPECT_NEAR(store->externalNeutral()[kJawOpen], 0.4f, 1e-6f);
    Step();
    EXPECT_NEAR(store->externalNeutral()[kJawOpen], 0.7f, 1e-6f);
}

TEST_F(FaceStore, SampleFramesBelowOneCaptureOverOneFrame) {
    for (int frames : {0, -5, 1}) {
        store->ResetExternalNeutralCalibration();
        store->externalNeutralSampleFrames = frames;
        store->CalibrateExternalNeutral();
        Push(Face(0.0f, {{kJawOpen, 0.25f}}));
        EXPECT_TRUE(store->HasExternalNeutral()) << frames;
        EXPECT_FALSE(store->IsCalibratingExternalNeutral()) << frames;
        EXPECT_FLOAT_EQ(store->externalNeutral()[kJawOpen], 0.25f) << frames;
    }
}

TEST_F(FaceStore, NeutralDeadZoneAndStrength) {
    // neutral < 0: none captured. The neutral is captured from a face with only JawOpen set, so every
    // other channel has neutral 0 and the dead zone applies to it too.
    struct Case {
        float neutral;
        float raw;
        float strength;
        float expected;
    };
    const Case cases[] = {
        {0.5f, 0.505f, 1.0f, 0.0f},    // (0.505 - 0.5) / 0.5 = 0.01, inside the 0.02 dead zone
        {0.5f, 0.52f, 1.0f, 0.04f},    // 0.02 / 0.5
        {-1.0f, 0.01f, 1.0f, 0.01f},   // no neutral: no dead zone
        {0.0f, 0.01f, 1.0f, 0.0f},     // a neutral of 0 still brings the dead zone
        {0.0f, 0.03f, 1.0f, 0.03f},
        {0.5f, 0.45f, 1.0f, 0.0f},     // below neutral
        {0.5f, 0.52f, 2.0f, 0.08f},
        {0.5f, 0.9f, 3.0f, 1.0f},      // 0.8 * 3 clamps
        {-1.0f, 0.4f, 0.5f, 0.2f},
        {1.0f, 1.0f, 1.0f, 0.0f},      // no range left above neutral
        {0.99995f, 1.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        store->ResetExternalNeutralCalibration();
        store->externalStrength = 1.0f;
        if (c.neutral >= 0.0f) {
            store->externalNeutralSampleFrames = 1;
            store->CalibrateExternalNeutral();
            Push(Face(0.0f, {{kJawOpen, c.neutral}}));
            ASSERT_TRUE(store->HasExternalNeutral());
        }
        store->externalStrength = c.strength;
        Lose();
        Push(Face(0.0f, {{kJawOpen, c.raw}}));
        EXPECT_NEAR(Out(kJawOpen), c.expected, 1e-6f)
            << "neutral " << c.neutral << " raw " << c.raw << " strength " << c.strength;
    }
}

TEST_F(FaceStore, EyeShutAtCalibrationDoesNotFreezeTheFace) {
    // Neutral EyeBlinkLeft 0.999 gives that channel the gain 1 / 0.001 = 1000. Capped at 2 where the
    // anti-jitter takes its mean gain, the mean is 53 / 52 and a move of MouthLeft by 1 and JawOpen by
    // 0.04 (mean change 0.02) opens the gate by 0.02 / (0.051696 * 53 / 52) = 0.3796; uncapped the mean
    // would be 20.2 and the gate 0.019.
    constexpr int kMouthLeft = 21;
    store->externalNeutralSampleFrames = 1;
    store->CalibrateExternalNeutral();
    Push(Face(0.0f, {{kBlinkLeft, 0.999f}}));
    Lose();
    Push(Face(0.0f, {{kBlinkLeft, 0.999f}}));
    Push(Face(0.0f, {{kBlinkLeft, 0.999f}, {kMouthLeft, 1.0f}, {kJawOpen, 0.04f}}));
    EXPECT_NEAR(Out(kMouthLeft), 0.3796f, 1e-4f);
}

TEST_F(FaceStore, KindChangeResetsTheAntiJitter) {
    for (int k = 0; k < 3; ++k) Push(Face(0.5f));
    // The same kind again: a small single-channel change is held by the anti-jitter.
    Push(Face(0.5f, {{kJawOpen, 0.505f}}));
    EXPECT_FLOAT_EQ(Out(kJawOpen), 0.5f);
    // Face-rig weights go through the One Euro filter, which carries on from the face shown so far
    // (a cold filter would pass its first sample, 0.52, unchanged).
    Push(Face(0.5f, {{kJawOpen, 0.52f}}), k30, false);
    EXPECT_FALSE(store->externalIsMediaPipe());
    EXPECT_GT(Out(kJawOpen), 0.5f);
    EXPECT_LT(Out(kJawOpen), 0.52f);
    // Back to MediaPipe-style: the anti-jitter restarts and passes the sample whole.
    Push(Face(0.5f, {{kJawOpen, 0.52f}}));
    EXPECT_FLOAT_EQ(Out(kJawOpen), 0.52f);
    // A change and its reversal within one frame still reset it.
    Push(Face(0.5f, {{kJawOpen, 0.51f}}));
    EXPECT_FLOAT_EQ(Out(kJawOpen), 0.52f) << "held";
    pusher->pending = [this] {
        store->SetExternalBlendShapeSource(false);
        store->SetExternalBlendShapeSource(true);
        store->SetExternalTrackingData(Face(0.5f, {{kJawOpen, 0.51f}}), true);
    };
    Step();
    EXPECT_FLOAT_EQ(Out(kJawOpen), 0.51f);
}

TEST_F(FaceStore, FaceLossFallsSmoothly) {
    // Smooth: the first untracked frame keeps more than half of the last value, the fall never rises,
    // and the value is under 0.01 within a second.
    struct Case {
        const char* what;
        double dt;
        bool mediaPipe;
    };
    const Case cases[] = {
        {"anti-jitter path, 30 fps", k30, true},
        {"anti-jitter path, 60 fps", k60, true},
        {"face-rig path, 30 fps", k30, false},
    };
    const int channels[] = {kBlinkLeft, kJawOpen, kMouthSmileLeft};
    for (const Case& c : cases) {
        engine::World local;
        auto* object = engine::GameObject::Create("robot");
        pusher = object->AddComponent<Pusher>();
        store = object->AddComponent<FaceCapResult>();
        const Weights face = Face(0.0f, {{kBlinkLeft, 0.9f}, {kJawOpen, 0.6f}, {kMouthSmileLeft, 0.3f}});
        for (int k = 0; k < 30; ++k) {
            pusher->pending = [&] {
                store->SetExternalBlendShapeSource(c.mediaPipe);
                store->SetExternalTrackingData(face, true);
            };
            local.Step(c.dt);
        }
        float last[61];
        for (int ch : channels) last[ch] = Out(ch);
        ASSERT_NEAR(last[kJawOpen], 0.6f, 1e-3f) << c.what;
        const int frames = static_cast<int>(std::lround(1.0 / c.dt));
        for (int k = 0; k < frames; ++k) {
            pusher->pending = [&] {
                store->SetExternalBlendShapeSource(c.mediaPipe);
                store->SetExternalTrackingData({}, false);
            };
            local.Step(c.dt);
            for (int ch : channels) {
                const float now = Out(ch);
                if (k == 0) {
                    EXPECT_GT(now, 0.5f * last[ch]) << c.what << ", channel " << ch;
                }
                EXPECT_LE(now, last[ch]) << c.what << ", channel " << ch << ", frame " << k;
                last[ch] = now;
            }
        }
        for (int ch : channels) EXPECT_LT(Out(ch), 0.01f) << c.what << ", channel " << ch;
        ExpectConsistent();
    }
}

TEST_F(FaceStore, LossFadeOfZeroFeedsZeroAtOnce) {
    store->externalLossFadeSeconds = 0.0f;
    for (int k = 0; k < 30; ++k) Push(Face(0.0f, {{kJawOpen, 0.8f}}));
    Lose();
    EXPECT_LT(Out(kJawOpen), 0.08f) << "a step to 0 passes the One Euro filter almost whole";
}

TEST_F(FaceStore, ClearDropsInputAndNeutralAndKeepsPublishedValues) {
    store->externalNeutralSampleFrames = 1;
    store->CalibrateExternalNeutral();
    Push(Face(0.0f, {{kJawOpen, 0.2f}}));
    Push(Face(0.0f, {{kJawOpen, 0.6f}}));
    const float shown = Out(kJawOpen);
    ASSERT_GT(shown, 0.0f);
    store->ClearExternalTrackingData();
    EXPECT_FALSE(store->externalInputActive());
    EXPECT_FALSE(store->HasExternalNeutral());
    Step();
    Step();
    EXPECT_EQ(Out(kJawOpen), shown) << "fallback without a legacy solver writes nothing";
    // Input again: no neutral, no glide from the old samples, a fresh anti-jitter.
    Push(Face(0.0f, {{kJawOpen, 0.3f}}));
    EXPECT_FLOAT_EQ(Out(kJawOpen), 0.3f);
}

TEST_F(FaceStore, FallbackReadsTheLegacySolver) {
    // Created after the store, so its late pass (which clears its flags) runs after the store's.
    auto* legacy = engine::GameObject::Create("robotKRB")->AddComponent<Tolvane::AvatarFace>();
    store->krf = legacy;
    legacy->bsv[kJawOpen] = 0.6f;
    legacy->init_bs[kJawOpen] = 0.2f;  // (0.6 - 0.2) / 0.8 = 0.5
    legacy->bsv[20] = 1.0f;
    legacy->init_bs[20] = 1.0f;  // no range: 0
    legacy->validInput = true;
    legacy->received = true;
    // One received frame keeps the input valid through resetDelayFrames (4) frames without one.
    for (int k = 0; k < 5; ++k) {
        Step();
        EXPECT_FLOAT_EQ(Out(kJawOpen), 0.5f) << k;
        EXPECT_EQ(Out(20), 0.0f);
        if (k == 0) {
            store->values["EyeRollRight"] = 0.3f;  // past the legacy arrays: never written by this path
            store->valuesArray[60] = 0.3f;
        }
    }
    Step();
    EXPECT_LT(Out(kJawOpen), 0.5f) << "invalid input: the channel falls towards 0";
    EXPECT_EQ(store->GetValue("EyeRollRight"), 0.3f);

    // A strength scales the calibrated value: 2 * 0.5 clamps to 1 (first sample of fresh filters).
    store->ClearExternalTrackingData();
    legacy->strength = 2.0f;
    legacy->validInput = true;
    legacy->received = true;
    Step();
    EXPECT_FLOAT_EQ(Out(kJawOpen), 1.0f);
}

TEST_F(FaceStore, ActiveInstanceSensitivityAndInactiveStores) {
    EXPECT_EQ(FaceCapResult::ActiveInstance(), store);
    auto* other = engine::GameObject::Create("other");
    auto* newer = other->AddComponent<FaceCapResult>();
    EXPECT_EQ(FaceCapResult::ActiveInstance(), newer) << "the newest wins";
    engine::Object::Destroy(store);
    EXPECT_EQ(FaceCapResult::ActiveInstance(), newer) << "only its own destroy clears it";
    engine::Object::Destroy(newer);
    EXPECT_EQ(FaceCapResult::ActiveInstance(), nullptr);

    auto* fresh = other->AddComponent<FaceCapResult>();
    const std::pair<int, int> levels[] = {{3, 3}, {0, 1}, {-2, 1}, {5, 5}, {9, 5}};
    EXPECT_EQ(fresh->sensitivity(), 3);
    for (const auto& [in, out] : levels) {
        fresh->SetSensitivity(in);
        EXPECT_EQ(fresh->sensitivity(), out) << in;
    }

    // An inactive store takes samples but publishes nothing until it is active again.
    other->SetActive(false);
    fresh->SetExternalBlendShapeSource(true);
    fresh->SetExternalTrackingData(Face(0.4f), true);
    EXPECT_TRUE(fresh->externalInputActive());
    world.Step(k30);
    EXPECT_EQ(fresh->valuesArray, std::vector<float>(61, 0.0f));
    other->SetActive(true);
    world.Step(k30);
    EXPECT_FLOAT_EQ(fresh->valuesArray[kJawOpen], 0.4f);
}

}  // namespace
