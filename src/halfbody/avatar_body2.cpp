#include "halfbody/avatar_body2.hpp"

void AvatarBody2::SetVerticalScale(float value) {
    if (value > 0.0f) yScale = value;
}

void AvatarBody2::SetFaceTransform(std::span<const float>) {}

bool AvatarBody2::SetPoseData(std::span<const float> data) { return data.size() >= 24; }

bool AvatarBody2::SetFaceLandmarkData(std::span<const float> data) { return data.size() >= 1434; }

bool AvatarBody2::SetHandData(std::span<const float> data, bool) { return data.size() >= 63; }

bool AvatarBody2::IsPoseWristFallbackActive(bool) { return false; }

void AvatarBody2::ClearPoseWristFallbackHistory() {}
