// The full-body face solver and its store: the head-pitch fade, the gained and calibrated weights of
// both face sources, the anti-jitter path (direct call, saturated neutral, reset on calibration), the
// dominant eye, what is published when, the filter bank hooks and the filter-tuning recorder feed.
#include "face/orvat_avatar_face.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "diagnostics/filter_tuning_probe.hpp"
#include "face/ebrin_anti_jitter.hpp"
#include "face/live_link_tracking_data.hpp"
#include "face/orvat_face_cap_result.hpp"
#include "filters/motion_clock.hpp"
#include "filters/orvat_filter_manager.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/world.hpp"

namespace Orvat::Tolvane {
namespace {

using engine::GameObject;
using Names = LiveLinkTrackingData;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The solver with its store and filter bank on one object; `withRig` puts them on an instance of the
// default avatar (bind rotations identity, so a head local rotation Euler(x, 0, 0) pitches by -x).
class Solver {
public:
    // `firstPitch`: the head's pitch when the solver first looks at it.
    explicit Solver(bool withRig = true, float firstPitch = 0.0f) {
        GameObject* go = nullptr;
        if (withRig) {
            go = engine::AvatarPrefab::Default()->Instantiate("TolvaneAvatarKRB");
            head = go->GetComponent<engine::Animator>()->GetBoneTransform(engine::HumanBodyBones::Head);
            Pitch(firstPitch);
        } else {
            go = GameObject::Create("TolvaneAvatarKRB");
        }
        bank = go->AddComponent<FilterManager>();
        store = go->AddComponent<FaceCapResult>();
        face = go->AddComponent<AvatarFace>();
        world.Step(1.0 / 30.0);  // Start: the store's names, the solver's references; one update, not received
    }

    // Head pitched down by `degrees` from bind.
    void Pitch(float degrees) { head->SetLocalRotation(engine::Quaternion::Euler(degrees, 0.0f, 0.0f)); }
    // One frame with the given input delivered.
    void Frame(bool validInput = true) {
        face->received = true;
        face->validInput = validInput;
        world.Step(1.0 / 30.0);
    }
    float Out(int channel) const { return store->GetValue(Names::Names[channel]); }

    engine::World world;
    engine::Transform* head = nullptr;
    FilterManager* bank = nullptr;
    FaceCapResult* store = nullptr;
    AvatarFace* face = nullptr;
};

TEST(OrvatAvatarFace, PitchFadeTable) {
    ASSERT_NE(engine::AvatarPrefab::Default(), nullptr);
    struct Case {
        FaceCap cap;
        float start, end;   // the cap's fade pair
        float firstPitch;   // head pitch (down) when the solver first looks
        float pitch;
        float factor;
    };
    const Case cases[] = {
        {FaceCap::ebrin, 20, 25, 0, 0, 1},       {FaceCap::ebrin, 20, 25, 0, 20, 1},
        {FaceCap::ebrin, 20, 25, 0, 22.5f, 0.5f}, {FaceCap::ebrin, 20, 25, 0, -22.5f, 0.5f},
        {FaceCap::ebrin, 20, 25, 0, 25, 0},      {FaceCap::ebrin, 20, 25, 0, 40, 0},
        {FaceCap::qesh, 25, 30, 0, 25, 1},       {FaceCap::qesh, 25, 30, 0, 27.5f, 0.5f},
        {FaceCap::qesh, 25, 30, 0, 30, 0},
        {FaceCap::ebrin, -5, 25, 0, 12.5f, 0.5f},  // a negative start counts as 0
        {FaceCap::ebrin, 20, 10, 0, 19, 1},        // an end below the start: a step at the start
        {FaceCap::ebrin, 20, 10, 0, 21, 0},
        {FaceCap::ebrin, 20, 25, 10, 32.5f, 0.5f},  // measured from the pitch first seen
        {FaceCap::ebrin, 20, 25, 10, -12.5f, 0.5f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.cap) << " " << c.start << ".." << c.end << " from "
                                        << c.firstPitch << " to " << c.pitch);
        Solver solver(/*withRig=*/true, c.firstPitch);
        AvatarFace& f = *solver.face;
        f.cap = c.cap;
        (c.cap == FaceCap::qesh ? f.qeshFadePitchStart : f.ebrinFadePitchStart) = c.start;
        (c.cap == FaceCap::qesh ? f.qeshFadePitchEnd : f.ebrinFadePitchEnd) = c.end;
        f.arkitcoef.fill(1.0f);
        f.bsv[17] = 0.8f;
        solver.Pitch(c.pitch);
        solver.Frame();
        EXPECT_NEAR(f.currentExpressionScale, c.factor, 1e-4f);
        EXPECT_NEAR(f.currentHeadPitchDegrees, c.firstPitch - c.pitch, 1e-3f) << "up positive";
        if (c.cap == FaceCap::qesh) {
            EXPECT_NEAR(solver.Out(17), 0.8f * c.factor, 1e-4f);
        }
    }

    Solver noRig(/*withRig=*/false);
    noRig.face->cap = FaceCap::qesh;
    noRig.face->arkitcoef.fill(1.0f);
    noRig.face->bsv[17] = 0.8f;
    noRig.Frame();
    EXPECT_EQ(noRig.face->currentExpressionScale, 1.0f);
    EXPECT_EQ(noRig.face->currentHeadPitchDegrees, 0.0f);
    EXPECT_FLOAT_EQ(noRig.Out(17), 0.8f);
}

// qesh publishes clamp01((raw - neutral) / (1 - neutral) * gain) unsmoothed.
TEST(OrvatAvatarFace, QeshPublishesTheCalibratedGainedWeights) {
    Solver solver(/*withRig=*/false);
    AvatarFace& f = *solver.face;
    f.cap = FaceCap::qesh;
    f.arkitcoef.fill(1.0f);
    const struct {
        int channel;
        float raw, neutral, coef, out;
    } cases[] = {
        {17, 0.6f, 0.2f, 1, 0.5f},   {18, 0.6f, 0.2f, 3, 1},      {19, 0.1f, 0.2f, 1, 0},
        {20, 0.5f, 0, kNaN, 0.5f},   {24, 0.5f, 0, kInf, 0.5f},   {21, 0.5f, 1, 1, 0},
        {22, 0.5f, 0, 0, 0},         {23, 0.3f, 0, 2, 0.6f},      {25, kNaN, 0, 1, 0},
        {26, 1, 1, 1, 0},
    };
    for (const auto& c : cases) {
        f.bsv[c.channel] = c.raw;
        f.init_bs[c.channel] = c.neutral;
        f.arkitcoef[c.channel] = c.coef;
    }
    solver.Frame();
    for (const auto& c : cases) EXPECT_FLOAT_EQ(solver.Out(c.channel), c.out) << c.channel;
    EXPECT_EQ(solver.Out(0), 0.0f);

    solver.Frame(/*validInput=*/false);
    for (const auto& c : cases) EXPECT_EQ(solver.Out(c.channel), 0.0f) << c.channel;
}

TEST(OrvatAvatarFace, ZeroGainsPublishZeroOnBothSources) {
    for (FaceCap cap : {FaceCap::qesh, FaceCap::ebrin}) {
        Solver solver(/*withRig=*/false);
        solver.face->cap = cap;  // arkitcoef keeps its default of 0
        solver.face->bsv.fill(0.7f);
        solver.Frame();
        solver.Frame();
        for (int i = 0; i < 52; ++i) EXPECT_EQ(solver.Out(i), 0.0f) << static_cast<int>(cap) << " " << i;
    }
}

TEST(OrvatAvatarFace, CalibrationForms) {
    Solver solver(/*withRig=*/false);
    AvatarFace& f = *solver.face;
    f.init_bs.fill(0.9f);
    const std::vector<float> ten = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
    f.Calibrate(ten);
    for (int i = 0; i < 55; ++i) EXPECT_EQ(f.init_bs[i], i < 10 ? ten[i] : 0.0f) << i;

    for (int i = 0; i < 55; ++i) f.bsv[i] = 0.01f * i;
    f.Calibrate();
    EXPECT_EQ(f.init_bs, f.bsv);
    f.ResetCalibration();
    for (float n : f.init_bs) EXPECT_EQ(n, 0.0f);
}

// The ebrin path is the full-body anti-jitter applied to the gained weights, with gains
// coef / (1 - neutral) and the mean-gain caps 2 * coef.
TEST(OrvatAvatarFace, EbrinIsTheAntiJitterOfTheGainedWeights) {
    Solver solver(/*withRig=*/false);
    AvatarFace& f = *solver.face;
    f.cap = FaceCap::ebrin;
    f.arkitcoef.fill(1.0f);
    f.arkitcoef[17] = 1.5f;
    f.arkitcoef[43] = 0.5f;
    f.init_bs[17] = 0.2f;
    f.init_bs[0] = 0.4f;

    EbrinAntiJitter reference;
    std::array<float, 52> in{}, gain{}, cap{};
    for (int i = 0; i < 52; ++i) {
        gain[i] = f.arkitcoef[i] / (1.0f - f.init_bs[i]);
        cap[i] = 2.0f * f.arkitcoef[i];
    }
    const float frames[3][3] = {{0.5f, 0.6f, 0.3f}, {0.52f, 0.61f, 0.33f}, {0.9f, 0.2f, 0.35f}};
    for (const auto& raw : frames) {
        f.bsv[17] = raw[0];
        f.bsv[0] = raw[1];
        f.bsv[43] = raw[2];
        for (int i = 0; i < 52; ++i) {
            const float v = (f.bsv[i] - f.init_bs[i]) / (1.0f - f.init_bs[i]) * f.arkitcoef[i];
            in[i] = v < 0 ? 0 : (v > 1 ? 1 : v);
        }
        reference.Process(in, 3, gain, cap);
        solver.Frame();
        for (int i : {0, 17, 43}) EXPECT_FLOAT_EQ(solver.Out(i), in[i]) << i;
    }
}

// One channel calibrated fully open must not freeze the rest of the face through the mean gain.
TEST(OrvatAvatarFace, SaturatedNeutralLeavesTheFaceMoving) {
    Solver solver(/*withRig=*/false);
    AvatarFace& f = *solver.face;
    f.cap = FaceCap::ebrin;
    f.arkitcoef.fill(1.0f);
    f.init_bs[14] = 1.0f;  // gain 1e6 on JawForward
    f.bsv.fill(0.1f);
    solver.Frame();  // primes
    f.bsv.fill(0.4f);
    solver.Frame();
    // Mean gain (51 + 2) / 52, so T = 18 * 0.002872 * 53 / 52 = 0.0527 against a mean change of
    // 51 * 0.3 / 52 = 0.294: the gate opens fully and every dead band (at most 16 * 0.00679) is passed.
    for (int i = 0; i < 52; ++i) EXPECT_FLOAT_EQ(solver.Out(i), i == 14 ? 0.0f : 0.4f) << i;
}

TEST(OrvatAvatarFace, CalibrationResetsTheAntiJitter) {
    Solver solver(/*withRig=*/false);
    AvatarFace& f = *solver.face;
    f.cap = FaceCap::ebrin;
    f.arkitcoef.fill(1.0f);
    f.bsv.fill(0.3f);
    solver.Frame();
    f.bsv[17] = 0.305f;  // a tremble: gated to almost nothing and held by the dead band
    solver.Frame();
    EXPECT_FLOAT_EQ(solver.Out(17), 0.3f);
    for (auto reset : {+[](AvatarFace& a) { a.ResetCalibration(); },
                       +[](AvatarFace& a) { a.Calibrate(std::vector<float>{}); },
                       +[](AvatarFace& a) {
                           const auto raw = a.bsv;
                           a.bsv.fill(0.0f);
                           a.Calibrate();
                           a.bsv = raw;
                       }}) {
        reset(f);
        f.bsv[17] = f.bsv[17] == 0.31f ? 0.305f : 0.31f;
        solver.Frame();
        EXPECT_FLOAT_EQ(solver.Out(17), f.bsv[17]) << "the first frame after a reset passes unfiltered";
    }
}

TEST(OrvatAvatarFace, DominantEyeCopiesOneEyeOntoTheOther) {
    // Eye channels 0..6 left, 7..13 right: blink, look down, in, out, up, squint, wide.
    const struct {
        DominantEye eye;
        int to, from;
    } copies[] = {
        {DominantEye::right, 0, 7},  {DominantEye::right, 1, 8},  {DominantEye::right, 2, 10},
        {DominantEye::right, 3, 9},  {DominantEye::right, 4, 11}, {DominantEye::right, 5, 12},
        {DominantEye::right, 6, 13}, {DominantEye::left, 7, 0},   {DominantEye::left, 8, 1},
        {DominantEye::left, 9, 3},   {DominantEye::left, 10, 2},  {DominantEye::left, 11, 4},
        {DominantEye::left, 12, 5},  {DominantEye::left, 13, 6},
    };
    for (DominantEye eye : {DominantEye::none, DominantEye::left, DominantEye::right}) {
        Solver solver(/*withRig=*/false);
        AvatarFace& f = *solver.face;
        f.cap = FaceCap::qesh;
        f.arkitcoef.fill(1.0f);
        f.SetDominantEye(eye);
        for (int i = 0; i < 14; ++i) f.bsv[i] = 0.05f * (i + 1);
        solver.Frame();
        for (int i = 0; i < 14; ++i) {
            int from = i;
            for (const auto& c : copies)
                if (c.eye == eye && c.to == i) from = c.from;
            EXPECT_FLOAT_EQ(solver.Out(i), 0.05f * (from + 1)) << static_cast<int>(eye) << " " << i;
        }
    }

    // A wink of the left eye vanishes under a dominant right eye.
    Solver solver(/*withRig=*/false);
    solver.face->cap = FaceCap::qesh;
    solver.face->arkitcoef.fill(1.0f);
    solver.face->dominantEye = DominantEye::right;
    solver.face->bsv[0] = 1.0f;
    solver.Frame();
    EXPECT_EQ(solver.Out(0), 0.0f);
}

TEST(OrvatAvatarFace, PublishesOnlyWhatItReceivedAndNeverTheEyeAngles) {
    Solver solver(/*withRig=*/false);
    AvatarFace& f = *solver.face;
    ASSERT_EQ(solver.store->values.size(), 61u);
    for (auto& entry : solver.store->values) entry.second = 0.5f;
    f.cap = FaceCap::qesh;
    f.arkitcoef.fill(1.0f);
    f.bsv.fill(0.2f);

    solver.world.Step(1.0 / 30.0);  // nothing received
    for (const auto& entry : solver.store->values) EXPECT_EQ(entry.second, 0.5f) << entry.first;

    f.cap = FaceCap::none;
    solver.Frame();
    for (const auto& entry : solver.store->values) EXPECT_EQ(entry.second, 0.5f) << entry.first;
    EXPECT_FALSE(f.received);
    EXPECT_FALSE(f.validInput);

    f.cap = FaceCap::qesh;
    f.validHead = true;
    solver.Frame();
    EXPECT_FALSE(f.received || f.validInput || f.validHead);
    EXPECT_FLOAT_EQ(solver.Out(17), 0.2f);
    for (int i = 55; i < 61; ++i) EXPECT_EQ(solver.Out(i), 0.5f) << Names::Names[i];
}

// The head angle channels go through the filter bank's blendshape stage (whose first sample passes):
// qesh with valid head angles hands it the normalised angle, otherwise 0.
TEST(OrvatAvatarFace, HeadChannelsGoThroughTheFilterBank) {
    for (const bool validHead : {false, true}) {
        for (FaceCap cap : {FaceCap::qesh, FaceCap::ebrin}) {
            Solver solver(/*withRig=*/false);
            AvatarFace& f = *solver.face;
            f.cap = cap;
            f.bsv[52] = 0.3f;
            f.bsv[53] = 0.6f;
            f.init_bs[53] = 0.2f;
            f.validHead = validHead;
            solver.Frame();
            const bool passes = validHead && cap == FaceCap::qesh;
            EXPECT_FLOAT_EQ(solver.Out(52), passes ? 0.3f : 0.0f);
            EXPECT_FLOAT_EQ(solver.Out(53), passes ? 0.5f : 0.0f);
        }
    }

    // Without a bank the head channels are not written; the blink level needs the bank as well.
    Solver solver(/*withRig=*/false);
    engine::Object::Destroy(solver.bank);
    solver.face->fm.reset();
    solver.store->values["HeadYaw"] = 0.7f;
    solver.face->cap = FaceCap::qesh;
    solver.face->validHead = true;
    solver.face->bsv[52] = 0.3f;
    solver.Frame();
    EXPECT_EQ(solver.Out(52), 0.7f);
}

TEST(OrvatAvatarFace, BlinkLevelIsTheLargerGainedBlink) {
    Solver solver(/*withRig=*/false);
    AvatarFace& f = *solver.face;
    f.cap = FaceCap::ebrin;
    f.arkitcoef.fill(1.0f);
    f.arkitcoef[7] = 2.0f;
    f.bsv[0] = 0.6f;
    f.bsv[7] = 0.4f;
    solver.Frame();
    EXPECT_FLOAT_EQ(solver.bank->_blinkLevel, 0.8f);
    f.bsv[0] = 0.9f;
    f.bsv[7] = 0.0f;
    f.init_bs[0] = 0.5f;
    solver.Frame(/*validInput=*/false);  // the level does not depend on validInput
    EXPECT_FLOAT_EQ(solver.bank->_blinkLevel, 0.8f);
}

TEST(OrvatAvatarFace, SetSensitivityClampsAndBindsItsBank) {
    engine::World world;
    GameObject* go = GameObject::Create("TolvaneAvatarKRB");
    auto* bank = go->AddComponent<FilterManager>();
    auto* store = go->AddComponent<FaceCapResult>();
    auto* f = go->AddComponent<AvatarFace>();  // not started: no references yet
    const struct {
        int given, level;
        float ebrinMinCutoff;
    } cases[] = {{0, 1, 1.0f}, {1, 1, 1.0f}, {4, 4, 4.0f}, {9, 5, 4.0f}};
    for (const auto& c : cases) {
        f->SetSensitivity(c.given);
        EXPECT_EQ(f->sensitivityLevel(), c.level) << c.given;
        EXPECT_EQ(bank->_bsEbrinMc, c.ebrinMinCutoff) << c.given;
    }
    EXPECT_EQ(f->fm.get(), bank);
    EXPECT_EQ(f->fcr.get(), store);
}

TEST(OrvatAvatarFace, FeedsTheTuningRecorderOnlyWhileItRecords) {
    Solver solver(/*withRig=*/false);
    AvatarFace& f = *solver.face;
    f.cap = FaceCap::qesh;
    f.arkitcoef.fill(1.0f);
    f.bsv[17] = 0.4f;
    f.bsv[53] = 0.9f;
    FilterTuningProbe::Enabled = true;
    auto* probe = GameObject::Create("[FilterTuningProbe]")->AddComponent<FilterTuningProbe>();
    solver.Frame();
    EXPECT_TRUE(probe->channels().empty()) << "not recording yet";

    MotionClock::Inject(12.5f, 0.0f);
    probe->Begin();
    solver.Frame();
    f.cap = FaceCap::ebrin;
    solver.Frame(/*validInput=*/false);
    MotionClock::ClearInjection();
    FilterTuningProbe::Enabled = false;

    // One feed per channel so far: each channel holds the fed frame as its previous one.
    std::vector<std::string> names;
    for (const auto& ch : probe->channels()) names.push_back(ch->name);
    EXPECT_EQ(names, (std::vector<std::string>{"bs_qesh", "out_qesh", "out_ebrin"}))
        << "no input channel without valid input";
    for (const auto& ch : probe->channels()) {
        EXPECT_EQ(ch->pointCount, 55);
        EXPECT_EQ(ch->lastTimestamp, 12.5f);
        EXPECT_EQ(ch->banks.size(), 11u) << "the blendshape grid";
    }
    const auto& bs = probe->channels()[0]->prevRaw;
    EXPECT_FLOAT_EQ(bs[17].x, 0.4f);
    EXPECT_FLOAT_EQ(bs[53].x, 0.9f) << "the raw input of every channel";
    EXPECT_FLOAT_EQ(probe->channels()[1]->prevRaw[17].x, 0.4f);
    EXPECT_EQ(probe->channels()[2]->prevRaw[17].x, 0.0f);
}

TEST(OrvatFaceCapResult, StartsWithEveryNameAndResetKeepsThem) {
    engine::World world;
    auto* store = GameObject::Create("s")->AddComponent<FaceCapResult>();
    EXPECT_TRUE(store->values.empty());
    world.Step(1.0 / 30.0);
    ASSERT_EQ(store->values.size(), 61u);
    for (std::string_view name : Names::Names) {
        float v = -1.0f;
        EXPECT_TRUE(store->TryGetValue(name, v)) << name;
        EXPECT_EQ(v, 0.0f);
    }
    for (auto& entry : store->values) entry.second = 0.3f;
    store->Reset();
    EXPECT_EQ(store->values.size(), 61u);
    for (const auto& entry : store->values) EXPECT_EQ(entry.second, 0.0f) << entry.first;
    EXPECT_EQ(store->GetValue("NoSuchChannel"), 0.0f);
}

}  // namespace
}  // namespace Orvat::Tolvane
