#pragma once
// The synthetic performer as the body model sees it: the SMPL-X block of the model's 555 joints built
// from the avatar's humanoid bones, seen by the performer's own camera, and a BodyModelFeed that hands
// it to the body-model stand-in (AModeBodyAndroid) so the full-body line gets joints consistent with the
// holistic landmarks of the same performer.
//
// Conventions:
// - Block: joints SmplxJoints::FirstJoint .. +41 of the 555, in SmplxJoints::Names order. Joints the
//   humanoid rig has no bone for are placed from nearby bones: the nose, ears, big and small toes,
//   heels and the thumb and middle finger tips (0.8 of the distal bone past the distal joint); a
//   missing UpperChest sits halfway between Chest and Neck, a missing Jaw below the eyes. Every other
//   joint of the 555 is 0.
// - joints3D: millimetres in camera space, x right in the image the model ran on (the flipped image
//   when mirrored), y down, z away from the camera (PerformerCamera::ToCamera * 1000).
// - Labels: the imaged person's sides, like the holistic landmarks: in a mirrored view "lwri" is the
//   performer's own right hand; unmirrored it is the own left.
// - joints2D and keypoints: pinhole projection in pixels of the requested frame with the camera's
//   focal length and the principal point at the frame's centre (depth clamped to at least 1 cm). When
//   the frame has the size of the holistic frame's upright image, u = landmark x * width and
//   v = landmark y * height exactly as the holistic tracker reports them.
// - Keypoints: the 17 SmplxJoints::KeypointNames points, confidence 1 inside the frame, 0 outside.
// - Person box: the projected block's bounds with a 10 px margin, clamped to the frame; detector
//   confidence 0.95.
// - A person is in view (personTracked) when both shoulders ("lsho", "rsho") project inside the frame,
//   the rule the holistic performer uses for a tracked pose.
#include <array>
#include <cstdint>
#include <string_view>

#include "platform/android/amode_body_android.hpp"
#include "platform/android/synthetic_performer.hpp"
#include "platform/engine/vector.hpp"

namespace android {

// The SMPL-X block's joint and keypoint names (the full-body line's tables, kept here so the platform
// layer does not depend on the tracking line; a test checks they agree).
struct SmplxJoints {
    static constexpr int FirstJoint = 179;
    static constexpr int Count = 42;
    static constexpr int KeypointCount = 17;

    static constexpr std::array<std::string_view, Count> Names = {
        "pelv",    "lhip",    "rhip",     "bell",     "lkne", "rkne",   "spin", "lank", "rank",    "thor", "ltoe",
        "rtoe",    "neck",    "lcla",     "rcla",     "head", "lsho",   "rsho", "lelb", "relb",    "lwri", "rwri",
        "jaw",     "leyehf",  "reyehf",   "lmiddle1", "rmiddle1", "nose", "reye", "leye", "rear",  "lear", "lto2",
        "lto3",    "lhee",    "rto2",     "rto3",     "rhee", "lthu",   "lmiddle", "rthu", "rmiddle",
    };
    static constexpr std::array<std::string_view, KeypointCount> KeypointNames = {
        "nose", "leye", "reye", "lear", "rear", "lsho", "rsho", "lelb", "relb",
        "lwri", "rwri", "lhip", "rhip", "lkne", "rkne", "lank", "rank",
    };

    // Block index of `name`, or -1.
    static constexpr int IndexOf(std::string_view name) {
        for (int i = 0; i < Count; ++i)
            if (Names[i] == name) return i;
        return -1;
    }
    // Block index of the same joint on the other side ("l..." <-> "r..."); midline joints are their own.
    static constexpr int Partner(int joint) {
        const std::string_view name = Names[joint];
        if (name.empty() || (name[0] != 'l' && name[0] != 'r')) return joint;
        for (int i = 0; i < Count; ++i) {
            const std::string_view other = Names[i];
            if (other.size() == name.size() && other[0] == (name[0] == 'l' ? 'r' : 'l') &&
                other.substr(1) == name.substr(1))
                return i;
        }
        return -1;
    }
    // Block index of each keypoint (the joint of the same name).
    static const std::array<int, KeypointCount> KeypointJoints;
};

inline constexpr std::array<int, SmplxJoints::KeypointCount> SmplxJoints::KeypointJoints = [] {
    std::array<int, KeypointCount> out{};
    for (int k = 0; k < KeypointCount; ++k) out[k] = IndexOf(KeypointNames[k]);
    return out;
}();

static_assert(SmplxJoints::FirstJoint + SmplxJoints::Count <= BodyResultImage::JointCount);
static_assert([] {
    for (int j = 0; j < SmplxJoints::Count; ++j)
        if (SmplxJoints::Partner(j) < 0 || SmplxJoints::Partner(SmplxJoints::Partner(j)) != j) return false;
    for (int k : SmplxJoints::KeypointJoints)
        if (k < 0) return false;
    return true;
}());

// The block in the performer's world (avatar root space, metres), labelled by the performer's own sides.
struct SmplxBody {
    std::array<engine::Vector3, SmplxJoints::Count> joints{};
    // Unit axes of the head: towards the performer's own left, up (eyes from the neck), forwards.
    engine::Vector3 headSide{-1.0f, 0.0f, 0.0f};
    engine::Vector3 headUp{0.0f, 1.0f, 0.0f};
    engine::Vector3 headForward{0.0f, 0.0f, 1.0f};
};

// The block of a posed skeleton. Degenerate directions (coincident bones) fall back to the avatar's
// rest axes, so the output is finite for a finite skeleton.
void MapSkeletonToSmplx(const PerformerSkeleton& skeleton, SmplxBody& out);

// The body model's view of `body` through `camera` into a frameWidth x frameHeight image, `mirror` for
// the flipped image: joints3D, joints2D, keypoints and box (always computed), personTracked by the
// shoulder rule, hasKeypoints and detectorConf only while the person is in view (else false and 0).
// Writes every field of `result` it touches and zeroes the joints outside the block. Does not allocate.
void ProjectSmplxBody(const SmplxBody& body, const PerformerCamera& camera, std::int32_t frameWidth,
                      std::int32_t frameHeight, bool mirror, BodyModelResult& result);

// The body model fed by a synthetic performer (not owned; it must outlive the feed). The camera is the
// performer's, so the joints match the holistic landmarks the same performer gives at the same time.
//
// FillResult: the performer's pose at request.captureTimeSeconds + timeOffset() (a non-finite sum is
// read as 0), projected into the request's frame size with the request's mirroring. A person out of
// view gives an untracked result with everything zero (true is still returned: the model ran and saw
// nobody); so does a frame size that is not positive. Returns false only when the performer is not ok()
// (no avatar): the model has nothing to report. Main thread; no allocation.
class SyntheticBodyModelFeed final : public BodyModelFeed {
public:
    explicit SyntheticBodyModelFeed(SyntheticPerformer& performer) : performer_(performer) {}

    // Seconds added to the body model's capture time to get the performer's time: the body model counts
    // from the moment its models are ready, the holistic tracker from its own start.
    void SetTimeOffset(double seconds) { offset_ = seconds; }
    double timeOffset() const { return offset_; }

    bool FillResult(const BodyModelRequest& request, BodyModelResult& result) override;
    // The block of the last FillResult that posed the performer (also when it was out of view).
    const SmplxBody& lastBody() const { return body_; }
    const SyntheticPerformer& performer() const { return performer_; }

private:
    SyntheticPerformer& performer_;
    PerformerSkeleton skeleton_;
    SmplxBody body_;
    double offset_ = 0.0;
};

}  // namespace android
