#pragma once
// Tracked-rig solver: the receiver of the routed pose, face, face-transform and hand data.
// Stand-in: the full component comes with its own subsystem.
//
// Every array argument is a view that is valid during the call only (the router reuses its buffers);
// an empty view means "none". The methods are virtual so a test can record the calls.
#include <span>

#include "platform/engine/object.hpp"

class AvatarBody2 : public engine::Component {
public:
    // Height over width of the camera image; values <= 0 are ignored.
    virtual void SetVerticalScale(float value);
    // 4x4 face transform row after row (at least 16 values), or none.
    virtual void SetFaceTransform(std::span<const float> rowMajor16);
    // Eight (x, y, z) slots (24 values): slots 0 and 1 zero, 2 to 7 shoulders, elbows, wrists; or none.
    // Returns whether the pose was accepted.
    virtual bool SetPoseData(std::span<const float> data);
    // 478 points x (x, y, z) (1434 values), or none. Returns whether the face was accepted.
    virtual bool SetFaceLandmarkData(std::span<const float> data);
    // 21 landmarks x (x, y, z) of one hand, or none. Returns whether the sample was accepted.
    virtual bool SetHandData(std::span<const float> data, bool isLeftHand);
    // Whether that side's wrist currently follows the pose instead of the hand landmarks.
    virtual bool IsPoseWristFallbackActive(bool isLeftHand);
    // Forgets the hand and wrist history (the router calls it whenever it applies an input source).
    virtual void ClearPoseWristFallbackHistory();

    float yScale = 0.5625f;
};
