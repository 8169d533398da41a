// The default avatar drawn as boxes along its bones, in poses of the synthetic performer, framed as the
// main scene's camera frames it. Writes the pictures for a person to the build tree's artifacts folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/android/synthetic_motion.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/image_conversion.hpp"
#include "render_test_support.hpp"

namespace {

using namespace render_test;
using engine::Color;
using engine::HumanBodyBones;
using engine::Vector3;

class AvatarRender : public MainSceneFraming {
protected:
    void SetUp() override {
        MainSceneFraming::SetUp();
        auto prefab = engine::AvatarPrefab::Default();
        ASSERT_NE(prefab, nullptr);
        animator = prefab->Instantiate("avatar")->GetComponent<engine::Animator>();
        ASSERT_NE(animator, nullptr);
        for (int i = 0; i < engine::kHumanBoneCount; ++i) {
            if (engine::Transform* t = animator->GetBoneTransform(static_cast<HumanBodyBones>(i))) bind[i] = t->localRotation();
        }
    }

    // Pose rotations are relative to each bone's bind local rotation.
    void Apply(const android::PerformerPose& pose) {
        for (int i = 0; i < engine::kHumanBoneCount; ++i) {
            if (engine::Transform* t = animator->GetBoneTransform(static_cast<HumanBodyBones>(i))) {
                t->SetLocalRotation(bind[i] * pose.bones[i]);
            }
        }
    }

    void Write(const engine::Texture2D& t, const std::string& name) {
        const std::filesystem::path folder(TOLVANE_RENDER_ARTIFACTS);
        std::filesystem::create_directories(folder);
        const std::vector<std::uint8_t> png = engine::ImageConversion::EncodeToPNG(t);
        ASSERT_FALSE(png.empty());
        WriteBytes(folder / name, png);
    }

    // Columns holding any pixel other than the background.
    void DrawnColumns(const engine::Texture2D& t, int& left, int& right) {
        left = -1;
        right = -1;
        for (int x = 0; x < t.width(); ++x) {
            for (int y = 0; y < t.height(); ++y) {
                if (Near(Pixel(t, x, y), Bytes(background), 2)) continue;
                if (left < 0) left = x;
                right = x;
                break;
            }
        }
    }

    engine::Animator* animator = nullptr;
    engine::Quaternion bind[engine::kHumanBoneCount];
};

TEST_F(AvatarRender, TPoseWidthIsTheHandBonesProjectedSpan) {
    android::PerformerPose rest;
    rest.SetRest();
    Apply(rest);
    const engine::Texture2D& t = Frame();
    Write(t, "avatar_rest.png");

    // The outermost drawing is a finger's end cube: 4 cm, its edges along the world axes in the T-pose.
    double lo = 1e9, hi = -1e9;
    const auto consider = [&](HumanBodyBones b) {
        const Vector3 p = animator->GetBoneTransform(b)->position();
        for (int corner = 0; corner < 8; ++corner) {
            const Vector3 c = p + Vector3((corner & 1) ? 0.02f : -0.02f, (corner & 2) ? 0.02f : -0.02f,
                                          (corner & 4) ? 0.02f : -0.02f);
            lo = std::min(lo, Column(c));
            hi = std::max(hi, Column(c));
        }
    };
    consider(HumanBodyBones::LeftHand);
    consider(HumanBodyBones::RightHand);
    for (int b = engine::ToIndex(HumanBodyBones::LeftThumbProximal); b <= engine::ToIndex(HumanBodyBones::RightLittleDistal); ++b) {
        consider(static_cast<HumanBodyBones>(b));
    }
    int left = 0, right = 0;
    DrawnColumns(t, left, right);
    ASSERT_GE(left, 0);
    EXPECT_NEAR(right + 1 - left, hi - lo, 3.0);
    EXPECT_NEAR(left, lo, 3.0);
    // The background's alpha 0 is kept around the figure; the figure is opaque.
    EXPECT_EQ(Pixel(t, 5, 5).a, 0);
    const Vector3 chest = animator->GetBoneTransform(HumanBodyBones::Chest)->position();
    EXPECT_EQ(Pixel(t, static_cast<int>(Column(chest)), 360).a, 255);
}

TEST_F(AvatarRender, PerformerPosesAreDrawn) {
    struct Case {
        double seconds;
        const char* file;
    };
    for (const Case c : {Case{2.0, "avatar_arms_raised.png"}, Case{10.0, "avatar_wave.png"}}) {
        android::PerformerPose pose;
        android::ScriptedPerformerPose(c.seconds, pose);
        Apply(pose);
        const engine::Texture2D& t = Frame();
        Write(t, c.file);
        // Raised or waving arms are above the shoulders: drawing above the head's height.
        const Vector3 head = animator->GetBoneTransform(HumanBodyBones::Head)->position();
        const Vector3 hand = animator->GetBoneTransform(HumanBodyBones::RightHand)->position();
        EXPECT_GT(hand.y, head.y - 0.2f) << c.file;
        int left = 0, right = 0;
        DrawnColumns(t, left, right);
        EXPECT_GE(left, 0) << c.file;
    }
}

}  // namespace
