// The pose feed's developer views: colour slots of tracks, and the comparison avatar kept hidden.
#include <gtest/gtest.h>

#include "fullbody/avatar_controller_smplx.hpp"
#include "fullbody/landmark_webcam_test_multi.hpp"
#include "platform/engine/world.hpp"

namespace Orvat {
namespace {

// The comparison is exact, with no tolerance, and includes alpha: two ids on the same slot must
// yield identical components.
bool SameColor(engine::Color a, engine::Color b) { return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a; }

// Id 9 keeps index 9, and the wrap to eight palette entries happens only when the colour is looked
// up, so it shares slot 1 with id 1.
TEST(PoseFeedDebugViews, ColorSlotIsTheMappedSlotElseTheIdAndNegativeIdsTakeSlotZero) {
    engine::World world;
    auto* feed = engine::GameObject::Create("OrvatRoot")->AddComponent<LandmarkWebcamTestMulti>();
    EXPECT_EQ(feed->ColorIndexFor(-3), 0);
    EXPECT_EQ(feed->ColorIndexFor(9), 9) << "no slot mapped for id 9";
    EXPECT_TRUE(SameColor(feed->PersonColor(9), feed->PersonColor(1))) << "palette slot 9 mod 8";
    EXPECT_TRUE(SameColor(feed->PersonColor(-3), feed->PersonColor(0)));
    // Id 8 wraps to slot 0 and id 9 to slot 1. Without this check a palette of one repeated colour
    // would pass the two comparisons above.
    EXPECT_FALSE(SameColor(feed->PersonColor(9), feed->PersonColor(8)));
}

TEST(PoseFeedDebugViews, TheComparisonAvatarIsHiddenEveryFrameAndIsNeverThePreviewController) {
    engine::World world;
    auto* main = engine::GameObject::Create("TolvaneAvatarAMode")->AddComponent<AvatarControllerSmplx>();
    auto* comparison = engine::GameObject::Create("comparison")->AddComponent<AvatarControllerSmplx>();
    auto* feed = engine::GameObject::Create("OrvatRoot")->AddComponent<LandmarkWebcamTestMulti>();
    // Set before the first step, so that the feed already knows which avatar to hide when it
    // starts.
    feed->guardOffPreviewController = comparison;
    world.Step(1.0 / 30.0);
    EXPECT_FALSE(comparison->gameObject()->activeSelf()) << "hidden at start";
    // Switching it back on by hand separates hiding in each frame from hiding once at start.
    comparison->gameObject()->SetActive(true);
    world.Step(1.0 / 30.0);
    EXPECT_FALSE(comparison->gameObject()->activeSelf()) << "and again the next frame";
    EXPECT_TRUE(main->gameObject()->activeSelf());
    EXPECT_EQ(feed->OfflineRawAvatarPreviewController(), main);
}

}  // namespace
}  // namespace Orvat
