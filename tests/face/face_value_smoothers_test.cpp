// The scene-level face value smoothers and the mapping asset: first inputs, fast-change slowing, the
// smoother's start flag on channel 0, the three smoothing types, index bounds and resets.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "face/blend_shape_mappings.hpp"
#include "face/face_value_smoothers.hpp"
#include "face/live_link_tracking_data.hpp"
#include "platform/engine/world.hpp"

namespace {

class FaceSmoothers : public ::testing::Test {
protected:
    engine::World world;
    engine::GameObject* object = engine::GameObject::Create("face");
    Tolvane::InterpolationSmoother* interp = object->AddComponent<Tolvane::InterpolationSmoother>();
    Tolvane::SimpleDataSmoother* simple = object->AddComponent<Tolvane::SimpleDataSmoother>();
};

TEST_F(FaceSmoothers, InterpolationSmootherSlowsOnFastChanges) {
    // Defaults: speed 0.25; a step above 0.3 uses max(0.02, 0.3 * 0.25) = 0.075.
    struct Case {
        float first;
        float next;
        float expected;
    };
    const Case cases[] = {
        {0.0f, 0.2f, 0.05f},            // 0.25 of 0.2
        {0.0f, 0.5f, 0.5f * 0.075f},    // fast change
        {0.6f, 0.3f, 0.6f - 0.3f * 0.25f},  // a step of exactly 0.3 is not fast
        {0.2f, 0.2f, 0.2f},
    };
    for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
        const Case& c = cases[i];
        EXPECT_EQ(interp->ProcessValue(i, c.first), c.first) << "first input passes";
        EXPECT_NEAR(interp->ProcessValue(i, c.next), c.expected, 1e-6f) << i;
        EXPECT_NEAR(interp->GetCurrentValue(i), c.expected, 1e-6f) << i;
    }
    // The fast-change test compares with the previous input, not the smoothed value: after 0 -> 0.5
    // (value 0.0375) a further 0.5 moves at the normal speed.
    EXPECT_NEAR(interp->ProcessValue(1, 0.5f), 0.0375f + 0.25f * (0.5f - 0.0375f), 1e-6f);
    // A minimum above 0.3 * speed wins; the speed is clamped to 1.
    interp->minSmoothingOnFastChange = 0.1f;
    EXPECT_NEAR(interp->ProcessValue(3, 1.0f), 0.2f + 0.1f * 0.8f, 1e-6f);
    interp->interpolationSpeed = 4.0f;
    EXPECT_NEAR(interp->ProcessValue(0, 0.1f), 0.1f, 1e-6f);
}

TEST_F(FaceSmoothers, InterpolationSmootherBoundsAndResets) {
    for (int index : {-1, 55, 1000}) {
        EXPECT_EQ(interp->ProcessValue(index, 0.7f), 0.7f);
        EXPECT_EQ(interp->GetCurrentValue(index), 0.0f);
        interp->ResetValue(index);  // no effect, no fault
    }
    interp->ProcessValue(54, 0.4f);
    interp->ProcessValue(54, 0.8f);
    interp->ResetValue(54);
    EXPECT_FALSE(interp->isInitialized(54));
    EXPECT_EQ(interp->GetCurrentValue(54), 0.0f);
    EXPECT_EQ(interp->ProcessValue(54, 0.9f), 0.9f) << "passes again after a reset";
    interp->ProcessValue(10, 0.3f);
    interp->ResetAll();
    for (int i = 0; i < 55; ++i) EXPECT_FALSE(interp->isInitialized(i)) << i;
}

TEST_F(FaceSmoothers, SimpleSmootherStartsWithChannelZero) {
    // Until channel 0 has had a value every channel returns (and stores) its input.
    EXPECT_EQ(simple->SmoothValue(3, 0.2f), 0.2f);
    EXPECT_EQ(simple->SmoothValue(3, 0.8f), 0.8f);
    EXPECT_FALSE(simple->initialized());
    EXPECT_EQ(simple->SmoothValue(0, 0.5f), 0.5f);
    EXPECT_TRUE(simple->initialized());
    EXPECT_NEAR(simple->SmoothValue(3, 0.0f), 0.8f * 0.6f, 1e-6f) << "lerp 0.4 from the stored 0.8";
    EXPECT_EQ(simple->SmoothValue(55, 0.3f), 0.3f);
    EXPECT_EQ(simple->SmoothValue(-1, 0.3f), 0.3f);
    simple->ResetSmoothing();
    EXPECT_FALSE(simple->initialized());
    EXPECT_EQ(simple->smoothedValues()[3], 0.0f);
}

TEST_F(FaceSmoothers, SimpleSmootherTypes) {
    // From a stored 0.5 towards 1.
    struct Case {
        Tolvane::SmoothType type;
        float lerpSpeed;
        float expected;
    };
    const Case cases[] = {
        {Tolvane::SmoothType::None, 0.4f, 1.0f},
        {Tolvane::SmoothType::Lerp, 0.4f, 0.7f},
        {Tolvane::SmoothType::Lerp, 1.5f, 1.0f},  // clamped to 1
        {Tolvane::SmoothType::Exponential, 0.4f, 0.3f * 1.0f + 0.7f * 0.5f},
        {static_cast<Tolvane::SmoothType>(7), 0.4f, 1.0f},
    };
    for (const Case& c : cases) {
        simple->ResetSmoothing();
        simple->smoothType = c.type;
        simple->lerpSpeed = c.lerpSpeed;
        simple->SmoothValue(0, 0.5f);
        EXPECT_NEAR(simple->SmoothValue(0, 1.0f), c.expected, 1e-6f) << static_cast<int>(c.type);
    }
}

TEST(BlendShapeMappings, NewAssetListsTheChannelNamesWithEmptyTargets) {
    const Tolvane::BlendShapeMappings asset;
    ASSERT_EQ(asset.mappings().size(), 61u);
    for (int i = 0; i < 61; ++i) {
        EXPECT_EQ(asset.mappings()[i].from(), Tolvane::LiveLinkTrackingData::Names[i]) << i;
        EXPECT_TRUE(asset.mappings()[i].to().empty()) << i;
    }
    Tolvane::Mapping edited{"JawOpen", "mouth_open"};
    edited.SetFrom("MouthClose");
    const Tolvane::BlendShapeMappings kept({edited});
    ASSERT_EQ(kept.mappings().size(), 1u);
    EXPECT_EQ(kept.mappings()[0].from(), "MouthClose");
    EXPECT_EQ(kept.mappings()[0].to(), "mouth_open");
}

}  // namespace
