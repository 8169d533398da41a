/*
 * Turns a posed performer skeleton into a complete body model result. FillResult asks the
 * performer for its skeleton at the wanted time, MapSkeletonToSmplx derives the joint block from
 * the bones, and ProjectSmplxBody takes that block through the camera to fill joints, box,
 * keypoints and tracking state. The steps must run in that order, as each reads what the one
 * before wrote. The skeleton and block are members reused from call to call, so the block stays
 * readable after FillResult returns.
 */
#include "platform/android/synthetic_body_model.hpp"

#include <algorithm>
#include <cmath>

namespace android {
namespace {

using engine::HumanBodyBones;
using engine::Vector3;

constexpr float kBoxMarginPixels = 10.0f;
constexpr float kDetectorConfidence = 0.95f;
// Floor for the divisor in the projection only; the 3D output keeps the real depth, even a
// negative one. With a focal length of 500, a joint 0.1 m off axis and behind the camera lands 500
// * 0.1 / 0.01 = 5000 px from the centre instead of dividing by zero or flipping sides.
constexpr float kMinDepthMetres = 0.01f;
// A finger tip lies past the distal joint by this share of the distal bone (intermediate to distal).
constexpr float kTipShare = 0.8f;

constexpr int kLeftShoulder = SmplxJoints::IndexOf("lsho");
constexpr int kRightShoulder = SmplxJoints::IndexOf("rsho");
// IndexOf gives -1 for an unknown name, so renaming a shoulder joint stops the build here rather
// than indexing before the block at run time.
static_assert(kLeftShoulder >= 0 && kRightShoulder >= 0);

// A NaN length also fails the comparison and so yields the fallback.
Vector3 Unit(Vector3 v, Vector3 fallback) {
    const float m = v.magnitude();
    return m > 1e-6f ? v / m : fallback;
}

Vector3 Beyond(Vector3 from, Vector3 to, float factor) { return to + (to - from) * factor; }

// Both edges count as inside, and a NaN coordinate counts as outside because its comparisons are
// false.
bool Inside(float u, float v, std::int32_t width, std::int32_t height) {
    return u >= 0.0f && v >= 0.0f && u <= static_cast<float>(width) && v <= static_cast<float>(height);
}

}  // namespace

// The joint list below is positional. Leaving out an entry still compiles and shifts every later
// joint to the wrong label, so it must change together with SmplxJoints::Names.
void MapSkeletonToSmplx(const PerformerSkeleton& s, SmplxBody& out) {
    auto P = [&](HumanBodyBones b) { return s.Position(b); };
    // Body axes: side towards the own left (the avatar faces +z with its left at -x), up along the spine.
    const Vector3 bodySide = Unit(P(HumanBodyBones::LeftUpperLeg) - P(HumanBodyBones::RightUpperLeg), {-1, 0, 0});
    const Vector3 bodyUp = Unit(P(HumanBodyBones::Neck) - P(HumanBodyBones::Hips), {0, 1, 0});
    // The operand order sets the sign: up (0, 1, 0) cross side (-1, 0, 0) is (0, 0, 1), the way
    // the avatar faces. Swapped, the heels would land in front of the ankles. These torso axes
    // also direct the toe and heel offsets, so turning a foot alone does not turn them.
    const Vector3 fwd = Unit(Vector3::Cross(bodyUp, bodySide), {0, 0, 1});
    const Vector3 le = P(HumanBodyBones::LeftEye), re = P(HumanBodyBones::RightEye);
    const Vector3 eyes = (le + re) * 0.5f;
    // The head axes fall back to the torso axes, which have their own rest fallback, so coincident
    // eyes still give a usable direction.
    out.headSide = Unit(le - re, bodySide);
    out.headUp = Unit(eyes - P(HumanBodyBones::Neck), bodyUp);
    out.headForward = Unit(Vector3::Cross(out.headUp, out.headSide), fwd);
    const Vector3 side = out.headSide, up = out.headUp, forward = out.headForward;
    const Vector3 down{0, -1, 0};

    const bool upperChest = s.mapped[engine::ToIndex(HumanBodyBones::UpperChest)];
    const bool jaw = s.mapped[engine::ToIndex(HumanBodyBones::Jaw)];
    auto tip = [&](HumanBodyBones intermediate, HumanBodyBones distal) {
        return Beyond(P(intermediate), P(distal), kTipShare);
    };

    // In SmplxJoints::Names order.
    out.joints = {
        P(HumanBodyBones::Hips),
        P(HumanBodyBones::LeftUpperLeg),
        P(HumanBodyBones::RightUpperLeg),
        P(HumanBodyBones::Spine),
        P(HumanBodyBones::LeftLowerLeg),
        P(HumanBodyBones::RightLowerLeg),
        P(HumanBodyBones::Chest),
        P(HumanBodyBones::LeftFoot),
        P(HumanBodyBones::RightFoot),
        upperChest ? P(HumanBodyBones::UpperChest) : (P(HumanBodyBones::Chest) + P(HumanBodyBones::Neck)) * 0.5f,
        P(HumanBodyBones::LeftToes),
        P(HumanBodyBones::RightToes),
        P(HumanBodyBones::Neck),
        P(HumanBodyBones::LeftShoulder),
        P(HumanBodyBones::RightShoulder),
        P(HumanBodyBones::Head),
        P(HumanBodyBones::LeftUpperArm),
        P(HumanBodyBones::RightUpperArm),
        P(HumanBodyBones::LeftLowerArm),
        P(HumanBodyBones::RightLowerArm),
        P(HumanBodyBones::LeftHand),
        P(HumanBodyBones::RightHand),
        jaw ? P(HumanBodyBones::Jaw) : eyes - up * 0.08f + forward * 0.02f,
        le,
        re,
        P(HumanBodyBones::LeftMiddleProximal),
        P(HumanBodyBones::RightMiddleProximal),
        eyes + forward * 0.02f - up * 0.04f,  // nose
        re,
        le,
        re - side * 0.03f - forward * 0.07f,  // right ear
        le + side * 0.03f - forward * 0.07f,  // left ear
        P(HumanBodyBones::LeftToes) + fwd * 0.04f - bodySide * 0.02f,  // big toe (inner side)
        P(HumanBodyBones::LeftToes) + fwd * 0.03f + bodySide * 0.03f,  // small toe
        P(HumanBodyBones::LeftFoot) - fwd * 0.05f + down * 0.06f,      // heel
        P(HumanBodyBones::RightToes) + fwd * 0.04f + bodySide * 0.02f,
        P(HumanBodyBones::RightToes) + fwd * 0.03f - bodySide * 0.03f,
        P(HumanBodyBones::RightFoot) - fwd * 0.05f + down * 0.06f,
        tip(HumanBodyBones::LeftThumbIntermediate, HumanBodyBones::LeftThumbDistal),
        tip(HumanBodyBones::LeftMiddleIntermediate, HumanBodyBones::LeftMiddleDistal),
        tip(HumanBodyBones::RightThumbIntermediate, HumanBodyBones::RightThumbDistal),
        tip(HumanBodyBones::RightMiddleIntermediate, HumanBodyBones::RightMiddleDistal),
    };
}

void ProjectSmplxBody(const SmplxBody& body, const PerformerCamera& camera, std::int32_t frameWidth,
                      std::int32_t frameHeight, bool mirror, BodyModelResult& result) {
    // The loop below writes only the block, so values left from an earlier use of `result` must be
    // cleared first.
    std::fill(result.joints3D.begin(), result.joints3D.end(), 0.0f);
    std::fill(result.joints2D.begin(), result.joints2D.end(), 0.0f);
    const float f = camera.focalPixels;
    const float cx = static_cast<float>(frameWidth) * 0.5f, cy = static_cast<float>(frameHeight) * 0.5f;
    // The bounds start inverted, at the frame's opposite edges, so joints entirely off one side
    // still give an ordered box. In a 640 px wide frame, joints at u 700 to 750 leave x1 at 640
    // and x2 at 750, which become 630 and 640 after margin and clamp.
    float x1 = static_cast<float>(frameWidth), y1 = static_cast<float>(frameHeight), x2 = 0.0f, y2 = 0.0f;
    for (int j = 0; j < SmplxJoints::Count; ++j) {
        // Labels follow the imaged person: the flipped image shows the own right side as its left.
        const Vector3 c = camera.ToCamera(body.joints[mirror ? SmplxJoints::Partner(j) : j], mirror);
        // Block joint 0 is slot 179 of the full set, so its 3D values start at float 537 and its
        // 2D values at 358.
        const auto at = static_cast<std::size_t>(SmplxJoints::FirstJoint + j);
        result.joints3D[at * 3] = c.x * 1000.0f;
        result.joints3D[at * 3 + 1] = c.y * 1000.0f;
        result.joints3D[at * 3 + 2] = c.z * 1000.0f;
        const float z = std::max(c.z, kMinDepthMetres);
        const float u = f * c.x / z + cx, v = f * c.y / z + cy;
        result.joints2D[at * 2] = u;
        result.joints2D[at * 2 + 1] = v;
        x1 = std::min(x1, u);
        y1 = std::min(y1, v);
        x2 = std::max(x2, u);
        y2 = std::max(y2, v);
    }
    // std::clamp needs its upper limit to be no lower than its lower one, which a negative frame
    // size would break.
    const float w = static_cast<float>(std::max(frameWidth, 0)), h = static_cast<float>(std::max(frameHeight, 0));
    result.boxX1 = std::clamp(x1 - kBoxMarginPixels, 0.0f, w);
    result.boxY1 = std::clamp(y1 - kBoxMarginPixels, 0.0f, h);
    result.boxX2 = std::clamp(x2 + kBoxMarginPixels, 0.0f, w);
    result.boxY2 = std::clamp(y2 + kBoxMarginPixels, 0.0f, h);

    auto pixel = [&](int joint, int axis) {
        return result.joints2D[static_cast<std::size_t>(SmplxJoints::FirstJoint + joint) * 2 + axis];
    };
    // The 2D joints already carry the imaged person's labels, so keypoints are copied by name
    // without a second side swap. Points outside the frame keep their position and only lose their
    // confidence.
    for (int k = 0; k < SmplxJoints::KeypointCount; ++k) {
        const int joint = SmplxJoints::KeypointJoints[k];
        const float u = pixel(joint, 0), v = pixel(joint, 1);
        result.keypoints[k * 3] = u;
        result.keypoints[k * 3 + 1] = v;
        result.keypoints[k * 3 + 2] = Inside(u, v, frameWidth, frameHeight) ? 1.0f : 0.0f;
    }

    result.personTracked = Inside(pixel(kLeftShoulder, 0), pixel(kLeftShoulder, 1), frameWidth, frameHeight) &&
                           Inside(pixel(kRightShoulder, 0), pixel(kRightShoulder, 1), frameWidth, frameHeight);
    result.hasKeypoints = result.personTracked;
    result.detectorConf = result.personTracked ? kDetectorConfidence : 0.0f;
}

// Returning false leaves `result` untouched, while both true paths overwrite or clear it.
bool SyntheticBodyModelFeed::FillResult(const BodyModelRequest& request, BodyModelResult& result) {
    if (!performer_.ok()) return false;
    double t = request.captureTimeSeconds + offset_;
    if (!std::isfinite(t)) t = 0.0;
    if (request.frameWidth <= 0 || request.frameHeight <= 0) {
        result.Clear();
        return true;
    }
    performer_.SkeletonAt(t, skeleton_);
    MapSkeletonToSmplx(skeleton_, body_);
    ProjectSmplxBody(body_, performer_.camera(), request.frameWidth, request.frameHeight, request.mirror, result);
    // The projection fills joints and box even for a person out of view, so they are wiped here to
    // report nobody; body_ keeps the pose.
    if (!result.personTracked) result.Clear();
    return true;
}

}  // namespace android
