#pragma once
// Frames of the synthetic performer handed to the tracked-rig solver as the router hands them: the
// selfie (pre-mirrored) frame turned upright from its display orientation (1 portrait, or 3 landscape,
// which stores (1 - y, x) of the upright (x, y)), pose landmarks 11 to 16 into slots 2 to 7, the four
// face points with y already -(y * aspect), both hands; from a fresh tracking state and twice, so the
// moving averages hold this frame only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include "halfbody/avatar_fingers_test_support.hpp"
#include "platform/android/synthetic_performer.hpp"

namespace fingers_test {

class PerformerFramesTest : public FingersTest {
protected:
    using FI = android::FrameImage;

    // Images the performer through `camera` in display orientation `orientation` (1 or 3); the solver
    // gets the upright image's aspect (height / width).
    void MakePerformer(const android::PerformerCamera& camera, int displayOrientation) {
        ASSERT_TRUE(displayOrientation == 1 || displayOrientation == 3);
        orientation = displayOrientation;
        int width = 0, height = 0;
        camera.ImageSize(orientation, width, height);
        aspect = static_cast<float>(height) / static_cast<float>(width);
        body->SetVerticalScale(aspect);
        performer = std::make_unique<android::SyntheticPerformer>(prefab->data(), camera);
        ASSERT_TRUE(performer->ok());
        image.resize(FI::Size);
    }

    // Captures the performer in `pose` (its skeleton into `skeleton`) and feeds the frame; pose, both
    // hands and the face must be in view.
    void FeedPose(const android::PerformerPose& pose) {
        body->ResetAvatar();
        performer->SetFixedPose(pose);
        performer->SkeletonAt(0.0, skeleton);
        android::FeedRequest request;
        request.mirror = true;
        request.orientation = orientation;
        std::fill(image.begin(), image.end(), std::byte{0});
        android::PreviewImage preview;
        ASSERT_TRUE(performer->FillFrame(request, image, preview));
        const auto flags = FI::Get<std::uint32_t>(image, FI::Flags);
        ASSERT_TRUE(flags & FI::FlagPoseTracked);
        ASSERT_TRUE(flags & FI::FlagLeftHandTracked);
        ASSERT_TRUE(flags & FI::FlagRightHandTracked);
        ASSERT_TRUE(flags & FI::FlagFaceTracked);
        auto upright = [&](std::size_t block, int i) {
            const std::size_t at = block + static_cast<std::size_t>(i) * FI::LandmarkSize;
            const Vector3 stored{FI::Get<float>(image, at), FI::Get<float>(image, at + 4),
                                 FI::Get<float>(image, at + 8)};
            return orientation == 3 ? Vector3{stored.y, 1.0f - stored.x, stored.z} : stored;
        };
        std::vector<float> pose24(24, 0.0f), face(AvatarBody2::kFaceValueCount, 0.0f), left(63), right(63);
        for (int i = 0; i < 6; ++i) {
            const Vector3 p = upright(FI::PoseImage, 11 + i);
            for (int c = 0; c < 3; ++c) pose24[static_cast<std::size_t>((i + 2) * 3 + c)] = p[c];
        }
        const int facePoints[4] = {13, 14, 133, 362};
        for (int k = 0; k < 4; ++k) {
            const Vector3 p = upright(FI::FacePoints, k);
            const std::size_t at = static_cast<std::size_t>(facePoints[k]) * 3;
            face[at] = p.x;
            face[at + 1] = -p.y * aspect;
            face[at + 2] = p.z;
        }
        for (int i = 0; i < 21; ++i) {
            const Vector3 l = upright(FI::LeftHandImage, i), r = upright(FI::RightHandImage, i);
            for (int c = 0; c < 3; ++c) {
                left[static_cast<std::size_t>(3 * i + c)] = l[c];
                right[static_cast<std::size_t>(3 * i + c)] = r[c];
            }
        }
        for (int repeat = 0; repeat < 2; ++repeat) {
            ASSERT_TRUE(body->SetPoseData(pose24));
            ASSERT_TRUE(body->SetFaceLandmarkData(face));
            ASSERT_TRUE(body->SetHandData(left, true));
            ASSERT_TRUE(body->SetHandData(right, false));
            world.Step(kDt);
        }
    }

    std::unique_ptr<android::SyntheticPerformer> performer;
    android::PerformerSkeleton skeleton;
    std::vector<std::byte> image;
    int orientation = 1;
    float aspect = kAspect;
};

}  // namespace fingers_test
