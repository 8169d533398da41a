// Both visibility managers over scripted frames: pending input only, the cascade warm-up and smoothing,
// the decay of a lost pose, the named outputs and hand confidences, and missing references. Each rig is
// one object with the bank, the two hand solvers and the manager, driven by World frames.
#include <gtest/gtest.h>

#include <array>

#include "filters/filter_manager.hpp"
#include "filters/orvat_visibility_manager.hpp"
#include "filters/visibility_smoother.hpp"
#include "platform/engine/log.hpp"
#include "platform/engine/time.hpp"
#include "platform/engine/world.hpp"

namespace {

// Hand solvers of the half-body rig as the smoother sees them: components that publish `lerp`.
struct LeftHand : engine::Component {
    float lerp = 0.0f;
};
struct RightHand : engine::Component {
    float lerp = 0.0f;
};

struct HalfBody {
    using Bank = Tolvane::FilterManager;
    using Left = LeftHand;
    using Right = RightHand;
    using Manager = Tolvane::VisibilitySmoother<Bank, Left, Right, true>;
    static constexpr bool kShoulders = true;
};
struct FullBody {
    using Bank = Orvat::Tolvane::FilterManager;
    using Left = Orvat::Tolvane::AvatarHandLeft;
    using Right = Orvat::Tolvane::AvatarHandRight;
    using Manager = Orvat::Tolvane::VisibilityManager;
    static constexpr bool kShoulders = false;
};

template <class Rig>
class VisibilityManagerTest : public ::testing::Test {
protected:
    using Manager = typename Rig::Manager;

    // A rig object with the given parts; the manager binds them at its Start (the first frame).
    Manager* MakeRig(bool withBank = true, bool withHands = true) {
        engine::GameObject* rig = engine::GameObject::Create("rig");
        if (withBank) rig->AddComponent<typename Rig::Bank>()->init(3);
        if (withHands) {
            left = rig->AddComponent<typename Rig::Left>();
            right = rig->AddComponent<typename Rig::Right>();
        }
        Manager* m = rig->AddComponent<Manager>();
        world.Step(1.0 / 30.0);
        return m;
    }
    // The feeder's contract, then one frame.
    void Frame(Manager* m, float visibility, bool valid) {
        m->WorldPoseVisibilities.fill(visibility);
        m->valid = valid;
        m->received = true;
        world.Step(1.0 / 30.0);
    }

    engine::World world;
    typename Rig::Left* left = nullptr;
    typename Rig::Right* right = nullptr;
};

using Rigs = ::testing::Types<HalfBody, FullBody>;
TYPED_TEST_SUITE(VisibilityManagerTest, Rigs);

TYPED_TEST(VisibilityManagerTest, FramesWithoutNewInputChangeNothing) {
    auto* m = this->MakeRig();
    this->Frame(m, 0.6f, true);
    const auto filtered = m->FilteredWorldPoseVisibilities;
    m->WorldPoseVisibilities.fill(0.1f);  // written but not announced
    this->right->lerp = 0.9f;
    for (int i = 0; i < 40; ++i) this->world.Step(1.0 / 30.0);
    EXPECT_EQ(m->FilteredWorldPoseVisibilities, filtered);
    EXPECT_EQ(m->VisibilityNose, 0.6f);
    EXPECT_EQ(m->LerpRightHand, 0.0f);
    // The cascades did not advance: the next frame is still inside their ten-frame warm-up.
    this->Frame(m, 0.2f, true);
    EXPECT_EQ(m->VisibilityNose, 0.2f);
}

// Constant raw visibility 1 through new cascades: ten frames of 1, then smoothing that approaches 1.
TYPED_TEST(VisibilityManagerTest, ConstantInputWarmsUpThenSmooths) {
    auto* m = this->MakeRig();
    for (int frame = 1; frame <= 130; ++frame) {
        this->Frame(m, 1.0f, true);
        const float v = m->FilteredWorldPoseVisibilities[7];
        SCOPED_TRACE(frame);
        if (frame <= 10) { EXPECT_EQ(v, 1.0f); }
        if (frame == 11) { EXPECT_FLOAT_EQ(v, 0.9000036f); }
        if (frame == 60) { EXPECT_NEAR(v, 0.9237f, 5e-5f); }
        if (frame == 120) { EXPECT_NEAR(v, 0.9903f, 5e-5f); }
        EXPECT_EQ(m->FilteredWorldPoseVisibilities[32], v);
        EXPECT_FALSE(m->received);
        EXPECT_FALSE(m->valid);
    }
}

// After a long run at 0.9, frames without a valid pose decay each value through its own square; the
// raw input is ignored.
TYPED_TEST(VisibilityManagerTest, LostPoseDecays) {
    auto* m = this->MakeRig();
    for (int i = 0; i < 2000; ++i) this->Frame(m, 0.9f, true);
    EXPECT_NEAR(m->VisibilityNose, 0.9f, 1e-5f);
    for (int frame = 1; frame <= 150; ++frame) {
        this->Frame(m, 1.0f, false);  // stale raw values must not count
        const float v = m->FilteredWorldPoseVisibilities[0];
        SCOPED_TRACE(frame);
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
        if (frame == 1) { EXPECT_NEAR(v, 0.819f, 1e-4f); }
        if (frame == 2) { EXPECT_NEAR(v, 0.6937f, 1e-4f); }
        if (frame == 3) { EXPECT_NEAR(v, 0.5231f, 1e-4f); }
        if (frame >= 8 && frame <= 30) { EXPECT_NEAR(v, 0.099f, 0.002f); }  // the slow last stage holds
        if (frame == 150) { EXPECT_NEAR(v, 0.0025f, 1e-4f); }
    }
}

TYPED_TEST(VisibilityManagerTest, NamedOutputsAndHandConfidences) {
    auto* m = this->MakeRig();
    std::array<float, 33> raw{};
    for (int i = 0; i < 33; ++i) raw[i] = 0.01f * static_cast<float>(i + 1);
    raw[23] = 0.2f;
    raw[24] = 0.8f;
    m->WorldPoseVisibilities = raw;
    m->valid = true;
    m->received = true;
    this->left->lerp = 0.3f;
    this->right->lerp = 0.7f;
    this->world.Step(1.0 / 30.0);

    EXPECT_EQ(m->FilteredWorldPoseVisibilities, raw);  // first frame of the warm-up
    EXPECT_EQ(m->VisibilityNose, raw[0]);
    EXPECT_EQ(m->VisibilityLeftHand, raw[15]);
    EXPECT_EQ(m->VisiblityRightHand, raw[16]);
    EXPECT_EQ(m->VisibilityHip, 0.5f);  // the mean of the hips, not their minimum
    EXPECT_EQ(m->VisibilityLeftLeg, raw[27]);
    EXPECT_EQ(m->VisibilityRightLeg, raw[28]);
    if constexpr (TypeParam::kShoulders) {
        EXPECT_EQ(m->VisibilityLeftShoulder, raw[11]);
        EXPECT_EQ(m->VisibilityRightShoulder, raw[12]);
    }
    EXPECT_EQ(m->LerpLeftHand, 0.3f);
    EXPECT_EQ(m->LerpRightHand, 0.7f);
}

// Without the bank the step is skipped and the input stays pending; without hand solvers the hand
// confidences stay 0 and the rest runs. Each missing reference is logged once.
TYPED_TEST(VisibilityManagerTest, MissingReferences) {
    engine::LogCapture log;
    auto* noBank = this->MakeRig(false, true);
    for (int i = 0; i < 3; ++i) this->Frame(noBank, 0.5f, true);
    EXPECT_TRUE(noBank->received);
    EXPECT_EQ(noBank->VisibilityNose, 0.0f);
    EXPECT_EQ(log.Count(engine::LogLevel::Warning), 1u);

    log.Clear();
    auto* noHands = this->MakeRig(true, false);
    for (int i = 0; i < 3; ++i) this->Frame(noHands, 0.5f, true);
    EXPECT_FALSE(noHands->received);
    EXPECT_EQ(noHands->VisibilityNose, 0.5f);
    EXPECT_EQ(noHands->LerpLeftHand, 0.0f);
    EXPECT_EQ(noHands->LerpRightHand, 0.0f);
    EXPECT_EQ(log.Count(engine::LogLevel::Warning), 2u);
}

}  // namespace
