// The performer's preview image: size per orientation and maximum dimension, rate, the drawn bones at
// hand-computed pixels, and storage reuse.
//
// T-pose, camera at (0, 1.2, 2.0), focal 480 px, depth of the body 1.997529447 (see
// synthetic_performer_test.cpp for the bind pose). Portrait image 480 x 640: the shoulders (y 1.3887938,
// x -+0.175) project to row 640 * (0.5 - 480 * 0.1887938 / (1.997529447 * 640)) = 274.6 and columns
// 240 -+ 480 * 0.175 / 1.997529447 = 240 -+ 42.1; the line between them crosses the centre column at
// row 274.6. The head disc (radius 0.75 x the ear distance 36 px = 27 px about the nose, row 220)
// ends above row 248.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/android/holistic_feed.hpp"
#include "platform/android/synthetic_performer.hpp"

namespace {

using android::FeedRequest;
using android::FrameImage;
using android::PreviewImage;
using android::SyntheticPerformer;

class PerformerPreviewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(performer.ok());
        android::PerformerCamera camera;
        camera.position = {0.0f, 1.2f, 2.0f};
        performer.SetCamera(camera);
        performer.SetMotionEnabled(false);
    }
    bool Fill(double t, int orientation, int maxDimension, int fps, double rate = 30.0) {
        FeedRequest request;
        request.captureTimeSeconds = t;
        request.rate = rate;
        request.orientation = orientation;
        request.previewMaxDimension = maxDimension;
        request.previewFps = fps;
        preview.present = true;
        EXPECT_TRUE(performer.FillFrame(request, image, preview));
        return preview.present;
    }
    std::array<int, 4> Pixel(int x, int y) const {
        const std::uint8_t* p = preview.rgba.data() + (static_cast<std::size_t>(y) * preview.width + x) * 4;
        return {p[0], p[1], p[2], p[3]};
    }

    SyntheticPerformer performer;
    std::vector<std::byte> image = std::vector<std::byte>(FrameImage::Size);
    PreviewImage preview;
};

TEST_F(PerformerPreviewTest, SizeFollowsTheUprightImageAndTheMaximumDimension) {
    struct Case {
        int orientation, maxDimension, w, h;
    };
    const Case cases[] = {{1, 640, 480, 640}, {3, 640, 640, 480}, {4, 320, 320, 240}, {2, 256, 192, 256}, {1, 1000, 480, 640}};
    for (const Case& c : cases) {
        ASSERT_TRUE(Fill(0.0, c.orientation, c.maxDimension, 30)) << c.orientation;
        EXPECT_EQ(preview.width, c.w) << c.orientation << " " << c.maxDimension;
        EXPECT_EQ(preview.height, c.h) << c.orientation << " " << c.maxDimension;
        EXPECT_EQ(preview.orientation, c.orientation);
        EXPECT_EQ(preview.rgba.size(), static_cast<std::size_t>(c.w * c.h * 4));
        // The frame's upright size is the unscaled one.
        EXPECT_EQ(FrameImage::Get<std::int32_t>(image, FrameImage::PreviewWidth), c.orientation >= 3 ? 640 : 480);
    }
    EXPECT_FALSE(Fill(0.0, 1, 0, 30));
    EXPECT_FALSE(Fill(0.0, 1, 640, 0));
}

TEST_F(PerformerPreviewTest, ComesAtThePreviewRate) {
    // 15 previews a second from 30 frames a second: every other frame.
    std::vector<bool> got;
    for (int i = 0; i < 6; ++i) got.push_back(Fill(i / 30.0, 1, 320, 15));
    EXPECT_EQ(got, (std::vector<bool>{true, false, true, false, true, false}));
    got.clear();
    for (int i = 0; i < 4; ++i) got.push_back(Fill(i / 30.0, 1, 320, 30));
    EXPECT_EQ(got, (std::vector<bool>{true, true, true, true}));
}

TEST_F(PerformerPreviewTest, DrawsTheBonesOnAPlainBackground) {
    ASSERT_TRUE(Fill(0.0, 1, 640, 30));
    const std::array<int, 4> background{28, 32, 40, 255};
    const std::array<int, 4> bone{96, 165, 250, 255};
    EXPECT_EQ(Pixel(0, 0), background);
    EXPECT_EQ(Pixel(479, 639), background);
    EXPECT_EQ(Pixel(240, 274), bone);  // the shoulder line at the centre column
    EXPECT_EQ(Pixel(240, 262), background);  // between the head disc and the shoulder line
    EXPECT_EQ(Pixel(100, 274), bone);        // the arm, stretched sideways at shoulder height
    EXPECT_EQ(Pixel(100, 330), background);  // below it, beside the body
}

TEST_F(PerformerPreviewTest, ReusesItsStorage) {
    ASSERT_TRUE(Fill(0.0, 3, 640, 30));
    const std::uint8_t* data = preview.rgba.data();
    for (int i = 1; i < 5; ++i) ASSERT_TRUE(Fill(i / 30.0, 3, 640, 30));
    EXPECT_EQ(preview.rgba.data(), data);
}

}  // namespace
