#pragma once
// A generated performer for the holistic tracker stand-in: the default avatar's skeleton, posed by the
// scripted motion of synthetic_motion.hpp (or a fixed pose) through forward kinematics over the asset's
// node data, seen by a pinhole camera and written into the tracker's frame image. Every frame is a pure
// function of (capture time, orientation, mirror): the same request gives the same bytes. No scene
// objects are involved; the performer is usable outside any world.
//
// Conventions of the frames (the solvers downstream rely on them):
// - World of the performer: the avatar's root space, metres, engine axes (left-handed, y up); the
//   performer stands at the origin facing +z, its own left towards -x.
// - Camera: at camera().position, looking along -z with +y up, no tilt, no lens distortion. Focal
//   length focalPixels (480) in pixels, principal point at the image centre. The upright image is
//   480 x 640 (width x height) for the portrait orientations (1, 2, and any value outside 1 to 4) and
//   640 x 480 for the landscape ones (3, 4): a field of view of 67.4 degrees along the long side and
//   53.1 along the short one. The default position (0, 1.3, 1.0) frames a half-body user as the phone
//   on its stand sees one: 1 m in front of the performer at chest height, so that in the landscape
//   image the upper body fills the height (hips near the bottom edge, the top of the head near the
//   top) and hands stretched fully sideways or raised high above the head leave the image.
//   PreviewWidth/PreviewHeight carry that upright size (so the adapter's aspect is height / width);
//   CameraWidth/CameraHeight are 640 x 480 (the sensor).
// - Mirroring: when the request says `mirror` the frame is pre-mirrored (selfie view): everything is
//   what the tracker would report for the horizontally flipped camera image. Labels follow the person
//   as seen in the image it was run on: pose landmarks 11/13/15/17/19/21/23/..., the "left" hand
//   block, face point 362 (left inner eye corner) and every ...Left face weight belong to the imaged
//   person's left. In a mirrored frame that is the performer's own right (e.g. landmark 15 is the
//   avatar's RightHand, EyeBlinkLeft is the performer's right eye); without mirroring it is the
//   performer's own left. Either way, a performer facing the camera has landmark 11 at a larger image
//   x than landmark 12 and 362 at a larger x than 133.
// - Image landmarks (pose, hands, face points): x to the right, y down, 0 to 1 across the upright
//   image, then encoded into the tracker's image frame for the requested orientation (the inverse of
//   the frame adapter's upright rotation: orientation 3 stores (1 - y, x), 4 stores (y, 1 - x), 2
//   stores (1 - x, 1 - y) of the upright (x, y)). z is depth relative to a reference depth, in units
//   of the upright image width at that depth (so x, y * height / width and z share one scale), smaller
//   is nearer: pose landmarks relative to the hip centre's depth, hand landmarks to their own wrist,
//   face points to the midpoint of the inner eye corners.
// - World landmarks (pose and hands): metres in camera axes (x right in the image the frame shows,
//   mirrored or not; y down; z away from the camera), always upright whatever the orientation (the
//   adapter passes them on unrotated). Pose: origin at the hip centre (midpoint of the two upper-leg
//   bones). Hands: origin at the palm centre (mean of landmarks 0, 5, 9, 13, 17).
// - Visibility and presence: 1 for points inside the upright image, falling linearly to 0 at 0.1
//   image units outside it. Pose tracked when both shoulders are inside; a hand when its wrist is
//   inside; the face (weights, transform and the four points, bits FaceTracked and
//   MediaPipeFaceLandmarks) when all four face points are inside. Untracked blocks stay zero.
// - Face transform: 16 floats stored column after column, a rigid transform in the tracker's camera
//   frame (right-handed: x right in the frame's image, y up, z towards the viewer; translation in
//   centimetres, the face in front of the camera at negative z). Its rotation is that of the head
//   relative to its bind pose, as seen in the frame's image, so a face looking at the camera (head
//   at bind) gives the identity rotation, and the adapter's derivation (forward = (-m02, -m12, m22),
//   up = (m01, m11, -m21)) yields no rotation. In a mirrored frame a head turned to the performer's
//   own left turns towards the image's left (the rotation's y is positive after the derivation); the
//   adapter then hands the head driver the performer's own turn when MirrorInput is off and its mirror
//   image (the avatar turning to its right, facing the viewer like a mirror) when it is on.
//   Translation: the midpoint of the two eyes. Upright whatever the orientation.
// - Face weights: the pose's weights in channel order, with the Left/Right pairs swapped in mirrored
//   frames (see labels above). The comparison weights (bit 2048) are not produced.
// - Header: LeftHandednessScore/RightHandednessScore 0.97 for a tracked hand else 0, Uprightness 1.
// - Preview image: when the request asks for previews and a preview tick (1 / previewFps) begins within
//   this frame's tick (after the previous frame's capture time, up to this one's), the performer's bones
//   as the same camera sees them, drawn as lines and discs on a plain background: the upright image of
//   the frame's orientation (PreviewWidth x PreviewHeight) scaled down so that its long side is at most
//   previewMaxDimension, RGBA, first row the top of the image; orientation = the request's. Otherwise
//   preview.present is cleared. Its storage is reused from frame to frame.
//
// A later body-model feed takes its joints from the same performer and camera: SkeletonAt(t) gives the
// bones' world positions and camera().ToCamera(p, mirror) * 1000 gives millimetres with x right, y
// down, z away from the camera, consistent with these landmarks.
//
// The pose's hips translation moves the hips node, so every bone, landmark and joint follows.
//
// Invalid input: a non-finite capture time is read as 0; an avatar without the required humanoid bones
// (not loaded) makes ok() false and FillFrame return false. Bones the avatar does not map take the
// position and rotation of their nearest mapped humanoid ancestor. FillFrame does not allocate.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/android/holistic_feed.hpp"
#include "platform/android/synthetic_motion.hpp"
#include "platform/engine/avatar_asset.hpp"
#include "platform/engine/humanoid_bones.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/vector.hpp"

namespace android {

struct PerformerCamera {
    engine::Vector3 position{0.0f, 1.3f, 1.0f};  // world, metres; looks along -z, +y up
    float focalPixels = 480.0f;
    int longSide = 640;   // pixels
    int shortSide = 480;  // pixels

    // Upright image size for a display orientation: landscape (3, 4) is long side across.
    void ImageSize(int orientation, int& width, int& height) const;
    // Camera space of a world point, metres: x right in the image (the flipped image when `mirror`),
    // y down, z away from the camera.
    engine::Vector3 ToCamera(engine::Vector3 world, bool mirror) const;
};

// The camera of the full-body loop: 2 m in front of the performer at 1.2 m, so that standing 0.6 m
// further back the whole figure fits the landscape frame.
inline PerformerCamera FullBodyCamera() {
    PerformerCamera camera;
    camera.position = {0.0f, 1.2f, 2.0f};
    return camera;
}

// World positions and rotations of the humanoid bones of a posed skeleton (engine numbering).
struct PerformerSkeleton {
    std::array<engine::Vector3, engine::kHumanBoneCount> position{};
    std::array<engine::Quaternion, engine::kHumanBoneCount> rotation{};  // world rotation
    std::array<bool, engine::kHumanBoneCount> mapped{};  // false: copied from the nearest mapped ancestor

    engine::Vector3 Position(engine::HumanBodyBones bone) const { return position[engine::ToIndex(bone)]; }
};

class SyntheticPerformer final : public HolisticFeed {
public:
    // The default avatar from the asset folder (engine::DefaultAvatarAssetPath); ok() is false when it
    // cannot be loaded (the loader logs why).
    SyntheticPerformer();
    explicit SyntheticPerformer(const engine::AvatarAssetData& avatar, const PerformerCamera& camera = {});

    bool ok() const { return ok_; }
    const PerformerCamera& camera() const { return camera_; }
    void SetCamera(const PerformerCamera& camera) { camera_ = camera; }

    // Which scripted loop the motion plays: the 16 s half-body loop (default) or the full-body loop.
    enum class Script { HalfBody, FullBody };
    void SetScript(Script script) { script_ = script; }
    Script script() const { return script_; }
    // Off: the bind pose (T-pose) with a neutral face at every time, unless a fixed pose is set.
    void SetMotionEnabled(bool on) { motion_ = on; }
    bool motionEnabled() const { return motion_; }
    // A pose held at every time (replaces the script and the motion switch) until cleared.
    void SetFixedPose(const PerformerPose& pose) { fixed_ = pose; }
    void ClearFixedPose() { fixed_.reset(); }
    // On: every frame with the face in view also carries comparison weights (the same face weights, as a
    // second face model would give them) and the comparison flag. Off by default.
    void SetComparisonWeights(bool on) { comparison_ = on; }
    bool comparisonWeights() const { return comparison_; }

    // The pose in force at `seconds`.
    void PoseAt(double seconds, PerformerPose& out) const;
    // The posed skeleton at `seconds` (world = avatar root space, metres).
    void SkeletonAt(double seconds, PerformerSkeleton& out);

    // Writes the frame captured at request.captureTimeSeconds; always gives a frame when ok().
    bool FillFrame(const FeedRequest& request, std::span<std::byte> image, PreviewImage& preview) override;

private:
    struct Node {
        int parent = -1;
        int bone = -1;  // humanoid bone carried by the node, or -1
        engine::Vector3 localPosition{};
        engine::Quaternion localRotation{};
    };
    // One side's points in world space, labelled by the avatar's own sides (index 0 left, 1 right).
    struct WorldPoints {
        std::array<engine::Vector3, 33> pose{};  // pose landmark numbering, own-side labels
        std::array<std::array<engine::Vector3, 21>, 2> hands{};
        std::array<engine::Vector3, 4> face{};  // 13, 14, 133 (own right inner corner), 362 (own left)
        engine::Quaternion headDelta{};          // head world rotation relative to its bind
        engine::Vector3 eyesMid{};
    };

    void Build(const engine::AvatarAssetData& avatar);
    void DrawPreview(const FeedRequest& request, PreviewImage& preview) const;
    void Evaluate(const PerformerPose& pose);
    void CollectSkeleton(PerformerSkeleton& out) const;
    void CollectPoints(const PerformerPose& pose);
    engine::Vector3 BonePos(engine::HumanBodyBones bone) const;
    engine::Quaternion BoneDelta(engine::HumanBodyBones bone) const;

    bool ok_ = false;
    bool motion_ = true;
    bool comparison_ = false;
    Script script_ = Script::HalfBody;
    std::optional<PerformerPose> fixed_;
    PerformerCamera camera_;
    std::vector<Node> nodes_;
    std::array<int, engine::kHumanBoneCount> boneNode_{};  // node of each bone, or of its mapped ancestor
    std::array<bool, engine::kHumanBoneCount> boneMapped_{};
    // Per node: bind world rotation (inverse), posed world position and rotation. Sized once.
    std::vector<engine::Quaternion> bindInverse_;
    std::vector<engine::Vector3> worldPosition_;
    std::vector<engine::Quaternion> worldRotation_;
    // Bind-time root positions of the finger bones, for the fingertip offsets.
    std::array<engine::Vector3, engine::kHumanBoneCount> bindPosition_{};
    PerformerPose pose_;  // working pose of the current frame
    WorldPoints points_;
};

}  // namespace android
