/*
 * Turns a scripted or fixed pose into the frame a holistic tracker would report for an avatar seen
 * by a pinhole camera. For each request the pose at the capture time drives forward kinematics
 * over the avatar's nodes, the resulting bone transforms yield landmark points in world space, and
 * a projector maps those into image, metric and face-transform blocks. Building the skeleton comes
 * first, because later steps need the bind rotations and positions it records. Posing, point
 * collection and preview drawing share the object's working state, so they must run in that order
 * for one frame. World points keep the avatar's own left and right; mirroring is applied only when
 * they are projected and written.
 */
#include "platform/android/synthetic_performer.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "face/face_blend_shape_schema.hpp"

namespace android {
namespace {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;
using FI = FrameImage;
using Schema = Tolvane::FaceBlendShapeSchema;

// Indexes the pose's face weights when the lower lip is placed; a negative value would read before
// the start of that array, hence the compile-time check below.
constexpr int kJawOpen = Schema::IndexOf("JawOpen");
static_assert(kJawOpen >= 0);

// Partner of every weight under mirroring: "...Left" <-> "...Right" with the same stem, else itself.
constexpr std::array<int, Schema::Count> MakeWeightPartners() {
    // Starting from the identity leaves every channel without a Left/Right counterpart mapped to
    // itself, so mirrored frames copy it unchanged.
    std::array<int, Schema::Count> partner{};
    for (int i = 0; i < Schema::Count; ++i) partner[i] = i;
    for (int i = 0; i < Schema::Count; ++i) {
        const std::string_view name = Schema::Names[i];
        if (!name.ends_with("Left")) continue;
        const std::string_view stem = name.substr(0, name.size() - 4);
        for (int j = 0; j < Schema::Count; ++j) {
            const std::string_view other = Schema::Names[j];
            // The length test adds the 5 letters of "Right" to the stem, so a longer name that
            // merely shares the stem and ending is refused. "EyeBlinkLeft" gives the stem
            // "EyeBlink" (8) and accepts only a 13-letter name, "EyeBlinkRight".
            if (other.size() == stem.size() + 5 && other.starts_with(stem) && other.ends_with("Right")) {
                partner[i] = j;
                partner[j] = i;
            }
        }
    }
    return partner;
}
constexpr std::array<int, Schema::Count> kWeightPartner = MakeWeightPartners();

// Partner of a pose landmark under mirroring: the eye triples 1-3 and 4-6, then odd/even pairs from 7.
constexpr int PosePartner(int i) {
    // The mapping is its own inverse: 2 goes to 5 and back, 11 to 12 and back. Point 0 lies on the
    // midline and has no partner.
    if (i == 0) return 0;
    if (i <= 6) return i <= 3 ? i + 3 : i - 3;
    return (i % 2 == 1) ? i + 1 : i - 1;
}

// Face geometry around the head bone, in the avatar's root axes at bind (metres); own left is -x.
constexpr Vector3 kNose{0.0f, 0.045f, 0.11f};
constexpr Vector3 kEyeInner{0.017f, 0.075f, 0.09f};   // x mirrored per side
constexpr Vector3 kEyeCentre{0.032f, 0.075f, 0.085f};  // used when the avatar has no eye bones
constexpr Vector3 kEyeOuter{0.047f, 0.075f, 0.08f};
constexpr Vector3 kEar{0.075f, 0.06f, 0.0f};
constexpr Vector3 kMouthCorner{0.025f, 0.005f, 0.095f};
constexpr Vector3 kUpperLip{0.0f, 0.012f, 0.1f};
// Closed lips sit 2 mm apart in height (0.012 against 0.010), so the mouth opening measured from
// the two points is small but not zero at rest.
constexpr Vector3 kLowerLipClosed{0.0f, 0.010f, 0.098f};
constexpr float kLowerLipDropAtJawOpen = 0.035f;  // metres at JawOpen 1
// Foot points: heel below and behind the ankle, toe tip ahead of the toe bone.
constexpr Vector3 kHeel{0.0f, -0.06f, -0.04f};
constexpr Vector3 kToeTip{0.0f, 0.0f, 0.05f};
// A fingertip lies past the distal joint by this share of the distal bone's own offset.
constexpr float kTipShare = 0.8f;
constexpr float kHandednessScore = 0.97f;

// Offsets are written for the right side, where x is positive; the left side gets the same point
// reflected in the body's midline.
constexpr Vector3 Side(Vector3 v, bool left) { return {left ? -v.x : v.x, v.y, v.z}; }

HumanBodyBones Bone(int index) { return engine::HumanBoneFromIndex(index); }
// First bone of a side's finger chains (thumb proximal); fingers thumb..little, joints proximal..distal.
int FingerBone(bool left, int finger, int joint) {
    // Relies on the bone numbering keeping a side's 15 finger bones contiguous, three per finger.
    // Finger 4, joint 0 is therefore the thumb proximal index plus 12.
    return (left ? engine::ToIndex(HumanBodyBones::LeftThumbProximal)
                 : engine::ToIndex(HumanBodyBones::RightThumbProximal)) +
           finger * 3 + joint;
}
HumanBodyBones SideBone(bool left, HumanBodyBones leftBone, HumanBodyBones rightBone) {
    return left ? leftBone : rightBone;
}

// The order of the tests matters: a NaN fails the first comparison and takes the last branch,
// whereas std::clamp would hand it on.
float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }  // NaN -> 0

// Projection of world points into one frame's image, with the orientation encoding.
class Projector {
public:
    Projector(const PerformerCamera& camera, int orientation, bool mirror)
        : camera_(camera), orientation_(orientation), mirror_(mirror) {
        // The upright size depends on the orientation, so it is fixed here once and every
        // projection of the frame divides by the same width and height.
        camera_.ImageSize(orientation, width_, height_);
    }

    Vector3 Cam(Vector3 world) const { return camera_.ToCamera(world, mirror_); }
    // Camera-frame direction (x right, y up, z towards the viewer) of a world direction: the world's
    // axes, x reversed unless mirrored. The mapping is its own inverse.
    Vector3 FaceFrame(Vector3 worldDirection) const {
        // Adding the camera position cancels the subtraction inside ToCamera, so a direction
        // passes through as a pure change of axes with no translation.
        const Vector3 c = camera_.ToCamera(camera_.position + worldDirection, mirror_);
        return {c.x, -c.y, -c.z};
    }
    int width() const { return width_; }
    int height() const { return height_; }
    // Upright image position of a world point, 0 to 1 across the image (x right, y down); false when it
    // is behind the camera.
    bool Upright(Vector3 world, double& u, double& v) const {
        const Vector3 c = Cam(world);
        // The 1 cm limit also keeps the divisions below away from zero. Project clamps the depth
        // instead, because it has to return a landmark for every point.
        if (c.z <= 0.01f) return false;
        // With a focal length of 480, a point 0.3 m to the right at 1 m depth in a 640-wide image
        // gives 0.5 + 480 * 0.3 / 640 = 0.725.
        u = 0.5 + camera_.focalPixels * c.x / (c.z * width_);
        v = 0.5 + camera_.focalPixels * c.y / (c.z * height_);
        return true;
    }

    struct Point {
        float x, y, z, visibility;
        bool inside;
    };
    // The landmark of `world` with z relative to `referenceDepth` (metres from the camera).
    Point Project(Vector3 world, double referenceDepth) const {
        const Vector3 c = Cam(world);
        const double f = camera_.focalPixels;
        // Depth is held to at least 1 cm for x and y so the division stays finite; z below still
        // uses the unclamped depth.
        const double depth = std::max(static_cast<double>(c.z), 0.01);
        const double ref = std::max(referenceDepth, 0.01);
        const double u = 0.5 + f * c.x / (depth * width_);
        const double v = 0.5 + f * c.y / (depth * height_);
        // A point at 0.9 m against a reference of 1 m, focal length 480 and width 640, gives -0.1
        // * 480 / 640 = -0.075, negative because it is nearer.
        const double z = (c.z - ref) * f / (ref * width_);
        // The largest overshoot past any of the four edges, or 0 when there is none. A point
        // exactly on an edge therefore counts as inside.
        const double outside = std::max({-u, u - 1.0, -v, v - 1.0, 0.0});
        Point p{};
        // An overshoot of 0.05 gives visibility 0.5, and 0.1 or more gives 0. It is computed from
        // the upright position, so the orientation encoding below cannot change it.
        p.visibility = static_cast<float>(std::clamp(1.0 - outside / 0.1, 0.0, 1.0));
        p.inside = outside == 0.0;
        p.z = static_cast<float>(z);
        // Inverse of the adapter's upright rotation for this orientation.
        switch (orientation_) {
            // An upright point (0.2, 0.7) is stored as (0.8, 0.3) for orientation 2, (0.3, 0.2)
            // for 3 and (0.7, 0.8) for 4; any other value stores it as it is.
            case 2: p.x = static_cast<float>(1.0 - u), p.y = static_cast<float>(1.0 - v); break;
            case 3: p.x = static_cast<float>(1.0 - v), p.y = static_cast<float>(u); break;
            case 4: p.x = static_cast<float>(v), p.y = static_cast<float>(1.0 - u); break;
            default: p.x = static_cast<float>(u), p.y = static_cast<float>(v); break;
        }
        return p;
    }

private:
    // Held by reference, so the camera must outlive the projector; both users create it as a local
    // over their own camera_ member.
    const PerformerCamera& camera_;
    int orientation_;
    bool mirror_;
    int width_ = 0, height_ = 0;
};

// Preview drawing: bones of the pose landmarks and of each hand, in landmark numbering.
constexpr std::array<std::array<int, 2>, 16> kPoseBones = {{{11, 12}, {11, 13}, {13, 15}, {12, 14}, {14, 16}, {11, 23},
                                                           {12, 24}, {23, 24}, {23, 25}, {25, 27}, {24, 26}, {26, 28},
                                                           {27, 31}, {28, 32}, {9, 10}, {7, 8}}};
constexpr std::array<std::array<int, 2>, 20> kHandBones = {{{0, 1}, {1, 2}, {2, 3}, {3, 4}, {0, 5}, {5, 6}, {6, 7},
                                                           {7, 8}, {5, 9}, {9, 10}, {10, 11}, {11, 12}, {9, 13},
                                                           {13, 14}, {14, 15}, {15, 16}, {13, 17}, {0, 17},
                                                           {17, 18}, {18, 19}}};
// Preview colours are red, green, blue and alpha bytes. Capsule overwrites pixels without
// blending, so whatever is drawn later covers what was drawn before.
constexpr std::array<std::uint8_t, 4> kPreviewBackground{28, 32, 40, 255};
constexpr std::array<std::uint8_t, 4> kPreviewBone{96, 165, 250, 255};
constexpr std::array<std::uint8_t, 4> kPreviewJoint{245, 247, 250, 255};
constexpr std::array<std::uint8_t, 4> kPreviewHand{74, 222, 128, 255};
constexpr std::array<std::uint8_t, 4> kPreviewHead{71, 85, 105, 255};

// A capsule from a to b of radius r (pixels) in an RGBA image, first row on top.
void Capsule(PreviewImage& img, double ax, double ay, double bx, double by, double r, const std::array<std::uint8_t, 4>& c) {
    // The bounding box is clipped to the image. A shape wholly outside it leaves an empty range
    // and the loops write nothing.
    const int x0 = std::max(0, static_cast<int>(std::floor(std::min(ax, bx) - r)));
    const int x1 = std::min(img.width - 1, static_cast<int>(std::ceil(std::max(ax, bx) + r)));
    const int y0 = std::max(0, static_cast<int>(std::floor(std::min(ay, by) - r)));
    const int y1 = std::min(img.height - 1, static_cast<int>(std::ceil(std::max(ay, by) + r)));
    const double dx = bx - ax, dy = by - ay;
    const double len2 = dx * dx + dy * dy;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            // Distances are taken from the pixel's centre, half a pixel in from its corner.
            const double px = x + 0.5 - ax, py = y + 0.5 - ay;
            // t is the place on the segment nearest the pixel, clamped to its ends, which rounds
            // the caps. When both ends coincide the length is zero and t stays 0, so the shape is
            // a disc; joints and the head are drawn that way.
            const double t = len2 > 0.0 ? std::clamp((px * dx + py * dy) / len2, 0.0, 1.0) : 0.0;
            const double ex = px - t * dx, ey = py - t * dy;
            if (ex * ex + ey * ey > r * r) continue;
            // Rows are packed without padding at 4 bytes a pixel: in a 320-wide image, x 10 and y
            // 2 start at byte (2 * 320 + 10) * 4 = 2600.
            std::uint8_t* q = img.rgba.data() + (static_cast<std::size_t>(y) * img.width + x) * 4;
            q[0] = c[0], q[1] = c[1], q[2] = c[2], q[3] = c[3];
        }
    }
}

void PutImage(std::span<std::byte> image, std::size_t block, int index, const Projector::Point& p) {
    // One visibility value fills both of the landmark's confidence fields, so they cannot
    // disagree.
    FI::PutLandmark(image, block, static_cast<std::size_t>(index), p.x, p.y, p.z, p.visibility, p.visibility);
}
void PutWorld(std::span<std::byte> image, std::size_t block, int index, Vector3 v, float visibility) {
    FI::PutLandmark(image, block, static_cast<std::size_t>(index), v.x, v.y, v.z, visibility, visibility);
}

}  // namespace

void PerformerCamera::ImageSize(int orientation, int& width, int& height) const {
    // Every value other than 3 and 4 is treated as portrait, which agrees with Project, where
    // unknown orientations take the unrotated default branch.
    const bool landscape = orientation == 3 || orientation == 4;
    width = landscape ? longSide : shortSide;
    height = landscape ? shortSide : longSide;
}

Vector3 PerformerCamera::ToCamera(Vector3 world, bool mirror) const {
    // From the default position (0, 1.3, 1), the world point (-0.2, 1.4, 0) becomes (0.2, -0.1, 1)
    // unmirrored and (-0.2, -0.1, 1) mirrored. The performer's own left thus appears on the right
    // of an unmirrored image.
    const Vector3 d = world - position;
    // The camera faces -z: its image right is world -x (+x once the image is flipped), down is -y.
    return {mirror ? d.x : -d.x, -d.y, -d.z};
}

SyntheticPerformer::SyntheticPerformer() {
    engine::AvatarAssetData avatar;
    // When loading fails Build is not run and ok_ keeps its initial false, which later calls test
    // before touching the empty node arrays.
    if (engine::LoadAvatarAsset(engine::DefaultAvatarAssetPath(), avatar)) Build(avatar);
}

// Build reads nothing from the camera, so SetCamera can replace it later without rebuilding the
// skeleton.
SyntheticPerformer::SyntheticPerformer(const engine::AvatarAssetData& avatar, const PerformerCamera& camera)
    : camera_(camera) {
    Build(avatar);
}

// Copies the nodes, resolves each bone to a node, then evaluates the rest pose to record the bind
// transforms. ok_ is cleared at the start and set only at the end, so an early return leaves the
// performer unusable.
void SyntheticPerformer::Build(const engine::AvatarAssetData& avatar) {
    ok_ = false;
    const int count = static_cast<int>(avatar.nodes.size());
    nodes_.assign(avatar.nodes.size(), Node{});
    for (int i = 0; i < count; ++i) {
        const engine::AvatarNodeData& data = avatar.nodes[i];
        Node& node = nodes_[i];
        // A parent is accepted only when it comes earlier in the array; otherwise the node becomes
        // a root. Evaluate depends on this to finish parents before children in a single forward
        // pass.
        node.parent = data.parent >= 0 && data.parent < i ? data.parent : -1;
        node.localPosition = data.localPosition;
        node.localRotation = data.localRotation.normalized();
    }
    for (int b = 0; b < engine::kHumanBoneCount; ++b) {
        const int n = avatar.humanoid[b];
        // An index outside the node array counts as unmapped, just like a negative one.
        boneMapped_[b] = n >= 0 && n < count;
        boneNode_[b] = boneMapped_[b] ? n : -1;
        // If two bones name the same node, the one with the higher number wins here, and only its
        // pose rotation drives that node.
        if (boneMapped_[b]) nodes_[n].bone = b;
    }
    for (int b = 0; b < engine::kHumanBoneCount; ++b) {
        // This has to come before the ancestor walk below, which ends only on reaching a mapped
        // bone.
        if (engine::HumanTrait::RequiredBone(Bone(b)) && !boneMapped_[b]) return;
    }
    // Unmapped bones stand in at their nearest mapped ancestor (Hips is always mapped).
    for (int b = 0; b < engine::kHumanBoneCount; ++b) {
        HumanBodyBones a = Bone(b);
        while (!boneMapped_[engine::ToIndex(a)]) a = engine::HumanTrait::GetParentBone(a);
        boneNode_[b] = boneNode_[engine::ToIndex(a)];
    }

    // The arrays are sized before Evaluate, which writes them by node index and does not grow
    // them.
    bindInverse_.assign(nodes_.size(), Quaternion::identity());
    worldPosition_.assign(nodes_.size(), Vector3{});
    worldRotation_.assign(nodes_.size(), Quaternion::identity());
    PerformerPose rest;
    rest.SetRest();
    Evaluate(rest);
    // Must follow the rest-pose evaluation directly: any other pose in worldRotation_ would be
    // recorded as the bind and skew every later BoneDelta.
    for (std::size_t i = 0; i < nodes_.size(); ++i) bindInverse_[i] = Quaternion::Inverse(worldRotation_[i]);
    for (int b = 0; b < engine::kHumanBoneCount; ++b) bindPosition_[b] = worldPosition_[boneNode_[b]];
    ok_ = true;
}

void SyntheticPerformer::PoseAt(double seconds, PerformerPose& out) const {
    // A fixed pose takes precedence over the motion switch, and the switch over the choice of
    // script. Time matters only in the last case.
    if (fixed_) {
        out = *fixed_;
    } else if (!motion_) {
        out.SetRest();
    } else {
        const double t = std::isfinite(seconds) ? seconds : 0.0;
        if (script_ == Script::FullBody) {
            FullBodyPerformerPose(t, out);
        } else {
            ScriptedPerformerPose(t, out);
        }
    }
}

void SyntheticPerformer::Evaluate(const PerformerPose& pose) {
    // One pass in array order is enough, since Build guarantees that each parent's world transform
    // has already been computed for this pose.
    for (std::size_t i = 0; i < nodes_.size(); ++i) {
        const Node& node = nodes_[i];
        Quaternion local = node.localRotation;
        if (node.bone >= 0) {
            const Quaternion r = pose.bones[node.bone];
            // The pose rotation is multiplied on the right, so it acts in the bone's own axes
            // after its bind rotation, and an identity leaves the bind unchanged. A non-finite
            // rotation is skipped and the bone stays at its bind.
            if (r.isFinite()) local = local * r.normalized();
        }
        if (node.parent < 0) {
            worldPosition_[i] = node.localPosition;
            worldRotation_[i] = local;
        } else {
            worldPosition_[i] = worldPosition_[node.parent] + worldRotation_[node.parent] * node.localPosition;
            // Renormalising at each step stops rounding error from building up along long chains
            // such as spine to fingertip.
            worldRotation_[i] = (worldRotation_[node.parent] * local).normalized();
        }
        // Added in world axes and before any child is visited, so descendants inherit it: a
        // translation of -0.6 in z moves the whole chain below the hips 0.6 m back.
        if (node.bone == engine::ToIndex(HumanBodyBones::Hips) && pose.hipsTranslation.isFinite())
            worldPosition_[i] = worldPosition_[i] + pose.hipsTranslation;
    }
}

Vector3 SyntheticPerformer::BonePos(HumanBodyBones bone) const { return worldPosition_[boneNode_[engine::ToIndex(bone)]]; }

Quaternion SyntheticPerformer::BoneDelta(HumanBodyBones bone) const {
    const int n = boneNode_[engine::ToIndex(bone)];
    // Rotation from bind to the current pose in world axes: identity at rest, since a rotation
    // times its own inverse cancels. Offsets measured in root axes at bind can therefore be turned
    // by it directly, whatever the bone's local axes are.
    return worldRotation_[n] * bindInverse_[n];
}

void SyntheticPerformer::CollectSkeleton(PerformerSkeleton& out) const {
    for (int b = 0; b < engine::kHumanBoneCount; ++b) {
        out.position[b] = worldPosition_[boneNode_[b]];
        out.rotation[b] = worldRotation_[boneNode_[b]];
        out.mapped[b] = boneMapped_[b];
    }
}

// Overwrites the same working pose and node transforms that FillFrame uses, so the two must not
// run at the same time on one object. It does not refresh points_.
void SyntheticPerformer::SkeletonAt(double seconds, PerformerSkeleton& out) {
    if (!ok_) {
        // A performer that is not ready yields a default skeleton with every mapped flag false,
        // rather than leaving the caller's old values in place.
        out = PerformerSkeleton{};
        return;
    }
    PoseAt(seconds, pose_);
    Evaluate(pose_);
    CollectSkeleton(out);
}

// Reads bone transforms from the latest Evaluate, which must have been run with this same pose.
// The argument itself supplies only the jaw weight.
void SyntheticPerformer::CollectPoints(const PerformerPose& pose) {
    WorldPoints& w = points_;
    const Vector3 head = BonePos(HumanBodyBones::Head);
    const Quaternion headDelta = BoneDelta(HumanBodyBones::Head);
    auto onHead = [&](Vector3 offset) { return head + headDelta * offset; };
    w.headDelta = headDelta;

    Vector3 eyes[2];
    for (int s = 0; s < 2; ++s) {
        const bool left = s == 0;
        const HumanBodyBones eye = SideBone(left, HumanBodyBones::LeftEye, HumanBodyBones::RightEye);
        // For an unmapped eye BonePos would return an ancestor's position instead of a point in
        // the face, so a fixed offset from the head is used.
        eyes[s] = boneMapped_[engine::ToIndex(eye)] ? BonePos(eye) : onHead(Side(kEyeCentre, left));
    }
    w.eyesMid = (eyes[0] + eyes[1]) * 0.5f;

    w.pose[0] = onHead(kNose);
    for (int s = 0; s < 2; ++s) {
        const bool left = s == 0;
        // Eyes are numbered in triples per side, 1 to 3 left and 4 to 6 right. From 7 on the sides
        // alternate, so adding s picks the side: 11 + 0 is the left shoulder, 11 + 1 the right.
        const int eyeBase = left ? 1 : 4;
        w.pose[eyeBase] = onHead(Side(kEyeInner, left));
        w.pose[eyeBase + 1] = eyes[s];
        w.pose[eyeBase + 2] = onHead(Side(kEyeOuter, left));
        w.pose[7 + s] = onHead(Side(kEar, left));
        w.pose[9 + s] = onHead(Side(kMouthCorner, left));
        w.pose[11 + s] = BonePos(SideBone(left, HumanBodyBones::LeftUpperArm, HumanBodyBones::RightUpperArm));
        w.pose[13 + s] = BonePos(SideBone(left, HumanBodyBones::LeftLowerArm, HumanBodyBones::RightLowerArm));
        w.pose[15 + s] = BonePos(SideBone(left, HumanBodyBones::LeftHand, HumanBodyBones::RightHand));
        w.pose[17 + s] = BonePos(Bone(FingerBone(left, 4, 0)));  // little finger base
        w.pose[19 + s] = BonePos(Bone(FingerBone(left, 1, 0)));  // index finger base
        w.pose[21 + s] = BonePos(Bone(FingerBone(left, 0, 1)));  // thumb
        w.pose[23 + s] = BonePos(SideBone(left, HumanBodyBones::LeftUpperLeg, HumanBodyBones::RightUpperLeg));
        w.pose[25 + s] = BonePos(SideBone(left, HumanBodyBones::LeftLowerLeg, HumanBodyBones::RightLowerLeg));
        const HumanBodyBones foot = SideBone(left, HumanBodyBones::LeftFoot, HumanBodyBones::RightFoot);
        const HumanBodyBones toes = SideBone(left, HumanBodyBones::LeftToes, HumanBodyBones::RightToes);
        w.pose[27 + s] = BonePos(foot);
        // BoneDelta carries the offset along with the foot, so the heel swings about the ankle
        // when the foot pitches.
        w.pose[29 + s] = BonePos(foot) + BoneDelta(foot) * kHeel;
        w.pose[31 + s] = BonePos(toes) + BoneDelta(toes) * kToeTip;

        std::array<Vector3, 21>& hand = w.hands[s];
        hand[0] = BonePos(SideBone(left, HumanBodyBones::LeftHand, HumanBodyBones::RightHand));
        for (int finger = 0; finger < 5; ++finger) {
            const int proximal = FingerBone(left, finger, 0);
            const int intermediate = proximal + 1;
            const int distal = proximal + 2;
            // Point 0 is the wrist and each finger takes four points from its base outward: the
            // index finger (1) fills 5 to 8, the little finger (4) 17 to 20.
            const int base = 1 + finger * 4;
            hand[base] = BonePos(Bone(proximal));
            hand[base + 1] = BonePos(Bone(intermediate));
            hand[base + 2] = BonePos(Bone(distal));
            // The skeleton has no fingertip bone, so the last bind segment is extended: 25 mm from
            // intermediate to distal puts the tip 20 mm further on. If an unmapped distal bone
            // shares the intermediate's node, the offset is zero and the tip falls on the joint.
            const Vector3 tipOffset = (bindPosition_[distal] - bindPosition_[intermediate]) * kTipShare;
            hand[base + 3] = hand[base + 2] + BoneDelta(Bone(distal)) * tipOffset;
        }
    }

    const float jaw = Clamp01(pose.face[kJawOpen]);
    w.face[0] = onHead(kUpperLip);
    // At JawOpen 0.5 the lip's height offset is 0.010 - 0.0175 = -0.0075, which leaves 19.5 mm to
    // the upper lip. Clamping keeps the drop between 0 and 35 mm.
    w.face[1] = onHead(kLowerLipClosed - Vector3{0.0f, kLowerLipDropAtJawOpen * jaw, 0.0f});
    w.face[2] = onHead(Side(kEyeInner, false));
    w.face[3] = onHead(Side(kEyeInner, true));
}

// Writes only the blocks that are tracked and clears none of the others, so those keep whatever
// bytes the caller passed in. An unready performer or a short image returns false with the image
// untouched and the preview marked absent.
bool SyntheticPerformer::FillFrame(const FeedRequest& request, std::span<std::byte> image, PreviewImage& preview) {
    preview.present = false;
    if (!ok_ || image.size() < FI::Size) return false;
    const double t = std::isfinite(request.captureTimeSeconds) ? request.captureTimeSeconds : 0.0;
    PoseAt(t, pose_);
    Evaluate(pose_);
    CollectPoints(pose_);
    const WorldPoints& w = points_;
    const bool mirror = request.mirror;
    const Projector projector(camera_, request.orientation, mirror);
    std::uint32_t flags = 0;

    // Pose.
    const Vector3 hipCentre = (w.pose[23] + w.pose[24]) * 0.5f;
    const Vector3 hipCam = projector.Cam(hipCentre);
    std::array<Projector::Point, 33> pose{};
    // Mirroring needs both the flipped x from the camera and the swapped label. Mirrored landmark
    // 15 takes world point 16, the performer's right wrist, which keeps landmark 11 to the right
    // of 12 in either case.
    for (int i = 0; i < 33; ++i) pose[i] = projector.Project(w.pose[mirror ? PosePartner(i) : i], hipCam.z);
    // Only the shoulders decide. Other landmarks outside the image are still written, with their
    // visibility reduced.
    if (pose[11].inside && pose[12].inside) {
        flags |= FI::FlagPoseTracked;
        for (int i = 0; i < 33; ++i) {
            PutImage(image, FI::PoseImage, i, pose[i]);
            PutWorld(image, FI::PoseWorld, i, projector.Cam(w.pose[mirror ? PosePartner(i) : i]) - hipCam,
                     pose[i].visibility);
        }
    }

    // Hands: the "left" block is the imaged person's left.
    for (int block = 0; block < 2; ++block) {
        // The hand block swaps sides for the same reason as the pose labels; the point numbers
        // within a hand stay the same.
        const std::array<Vector3, 21>& hand = w.hands[mirror ? 1 - block : block];
        const Vector3 wristCam = projector.Cam(hand[0]);
        // The wrist is tested before anything is written, so a hand out of view leaves its
        // landmarks, score and flag untouched.
        if (!projector.Project(hand[0], wristCam.z).inside) continue;
        const Vector3 palm = (hand[0] + hand[5] + hand[9] + hand[13] + hand[17]) * 0.2f;
        const Vector3 palmCam = projector.Cam(palm);
        const std::size_t imageBlock = block == 0 ? FI::LeftHandImage : FI::RightHandImage;
        const std::size_t worldBlock = block == 0 ? FI::LeftHandWorld : FI::RightHandWorld;
        for (int i = 0; i < 21; ++i) {
            const Projector::Point p = projector.Project(hand[i], wristCam.z);
            PutImage(image, imageBlock, i, p);
            PutWorld(image, worldBlock, i, projector.Cam(hand[i]) - palmCam, p.visibility);
        }
        flags |= block == 0 ? FI::FlagLeftHandTracked : FI::FlagRightHandTracked;
        FI::Put<float>(image, block == 0 ? FI::LeftHandednessScore : FI::RightHandednessScore, kHandednessScore);
    }

    // Face: points 13, 14, 133 (imaged right inner eye corner), 362 (imaged left).
    const Vector3 facePoints[4] = {w.face[0], w.face[1], w.face[mirror ? 3 : 2], w.face[mirror ? 2 : 3]};
    // The mean depth of the inner eye corners is the zero of z for the four face points, so the
    // swap of corners above does not affect it.
    const double faceDepth = 0.5 * (projector.Cam(facePoints[2]).z + projector.Cam(facePoints[3]).z);
    Projector::Point face[4];
    bool faceInside = true;
    for (int i = 0; i < 4; ++i) {
        face[i] = projector.Project(facePoints[i], faceDepth);
        faceInside = faceInside && face[i].inside;
    }
    if (faceInside) {
        flags |= FI::FlagFaceTracked | FI::FlagMediaPipeFaceLandmarks;
        // Face data is all or nothing: one point outside the image withholds the points, weights
        // and transform together.
        for (int i = 0; i < 4; ++i) PutImage(image, FI::FacePoints, i, face[i]);
        for (int k = 0; k < Schema::Count; ++k) {
            FI::Put<float>(image, FI::BlendShapes + 4 * static_cast<std::size_t>(k),
                           Clamp01(pose_.face[mirror ? kWeightPartner[k] : k]));
        }
        if (comparison_) {
            flags |= FI::FlagComparisonWeights;
            for (int k = 0; k < Schema::Count; ++k)
                FI::Put<float>(image, FI::ComparisonBlendShapes + 4 * static_cast<std::size_t>(k),
                               Clamp01(pose_.face[mirror ? kWeightPartner[k] : k]));
        }
        // Rotation column c: camera axis c taken into world axes (the change of frame is its own
        // inverse), turned by the head, and back; then the translation (cm).
        const Vector3 axes[3] = {Vector3::right(), Vector3::up(), Vector3::forward()};
        for (int c = 0; c < 3; ++c) {
            // With the head at bind the two changes of frame cancel and the column is the axis
            // itself, giving an identity rotation. Applying the change on both sides also keeps
            // the result a proper rotation when the frame reverses x.
            const Vector3 column = projector.FaceFrame(w.headDelta * projector.FaceFrame(axes[c]));
            // Column c, row r lands at float 4 * c + r, so column 1, row 2 is float 6. Floats 3, 7
            // and 11 are not written here.
            for (int r = 0; r < 3; ++r) FI::Put<float>(image, FI::FaceTransform + 4 * (4 * c + r), column[r]);
        }
        // The factor 100 turns metres into centimetres: eyes at z 0.1 with the camera at z 1.0
        // give a z of -90, in front of the camera.
        const Vector3 origin = projector.FaceFrame(w.eyesMid - camera_.position) * 100.0f;
        for (int r = 0; r < 3; ++r) FI::Put<float>(image, FI::FaceTransform + 4 * (12 + r), origin[r]);
        FI::Put<float>(image, FI::FaceTransform + 4 * 15, 1.0f);
    }

    // Draws from points_, so it has to come after CollectPoints for this frame.
    DrawPreview(request, preview);

    // The sensor size is written the same for every orientation, while the preview size below
    // follows the upright image.
    FI::Put<std::int32_t>(image, FI::CameraWidth, camera_.longSide);
    FI::Put<std::int32_t>(image, FI::CameraHeight, camera_.shortSide);
    FI::Put<std::int32_t>(image, FI::PreviewWidth, projector.width());
    FI::Put<std::int32_t>(image, FI::PreviewHeight, projector.height());
    FI::Put<float>(image, FI::Uprightness, 1.0f);
    const std::uint32_t previous = FI::Get<std::uint32_t>(image, FI::Flags);
    // Bits outside FeedFlags belong to others and are kept; those inside are replaced as a whole,
    // so a tracked bit from an earlier frame cannot linger.
    FI::Put<std::uint32_t>(image, FI::Flags, (previous & ~FI::FeedFlags) | flags);
    return true;
}

void SyntheticPerformer::DrawPreview(const FeedRequest& request, PreviewImage& preview) const {
    // Writing the rate test as a negated comparison also turns away NaN, which would otherwise
    // reach the division below.
    if (request.previewMaxDimension <= 0 || request.previewFps <= 0 || !(request.rate > 0.0)) return;
    // A preview tick begins within (t - 1 / rate, t]: at most previewFps images a second.
    const double t = std::isfinite(request.captureTimeSeconds) ? request.captureTimeSeconds : 0.0;
    const double fps = request.previewFps;
    // The small addend keeps a product that rounds to just under a whole number from being counted
    // in the previous tick.
    const double tick = std::floor(t * fps + 1e-9);
    // Draws only when the tick number has risen since the previous frame. At 10 previews and 30
    // frames a second, t = 0.1 moves from tick 0 to 1 and draws; t = 0.1333 stays in tick 1 and is
    // skipped. Times at or below zero draw every time.
    if (t > 0.0 && tick <= std::floor((t - 1.0 / request.rate) * fps + 1e-9)) return;

    const Projector projector(camera_, request.orientation, request.mirror);
    const int longSide = std::max(projector.width(), projector.height());
    // Capped at 1 so the preview is never enlarged: a limit of 320 on a 640 x 480 image gives 0.5
    // and 320 x 240.
    const double scale = std::min(1.0, static_cast<double>(request.previewMaxDimension) / longSide);
    preview.width = std::max(1, static_cast<int>(std::lround(projector.width() * scale)));
    preview.height = std::max(1, static_cast<int>(std::lround(projector.height() * scale)));
    preview.orientation = request.orientation;
    const std::size_t bytes = static_cast<std::size_t>(preview.width) * preview.height * 4;
    // Resized only when the byte count changes, so a steady preview size reuses the same storage.
    if (preview.rgba.size() != bytes) preview.rgba.resize(bytes);
    for (std::size_t i = 0; i < bytes; i += 4)
        std::copy(kPreviewBackground.begin(), kPreviewBackground.end(), preview.rgba.begin() + static_cast<std::ptrdiff_t>(i));

    const double w = preview.width, h = preview.height;
    // Line widths follow the preview's size: a 320-pixel long side gives unit 2 and bones of
    // radius 3, and small previews do not go below unit 1.
    const double unit = std::max(1.0, longSide * scale / 160.0);  // line width scale
    auto draw = [&](Vector3 a, Vector3 b, double r, const std::array<std::uint8_t, 4>& c) {
        double au, av, bu, bv;
        // A line with either end behind the camera is dropped whole, since that end has no image
        // position to draw to.
        if (!projector.Upright(a, au, av) || !projector.Upright(b, bu, bv)) return;
        Capsule(preview, au * w, av * h, bu * w, bv * h, r, c);
    };
    const WorldPoints& p = points_;
    // The head first: a disc about the nose, sized by the distance of the ears.
    double lu, lv, ru, rv;
    if (projector.Upright(p.pose[7], lu, lv) && projector.Upright(p.pose[8], ru, rv)) {
        const double r = 0.75 * std::hypot((lu - ru) * w, (lv - rv) * h);
        // The lower bound keeps the head visible in profile, where the ears project close together
        // and the radius would shrink towards zero.
        draw(p.pose[0], p.pose[0], std::max(r, 3.0 * unit), kPreviewHead);
    }
    for (const auto& bone : kPoseBones) draw(p.pose[bone[0]], p.pose[bone[1]], 1.5 * unit, kPreviewBone);
    for (const auto& hand : p.hands)
        for (const auto& bone : kHandBones) draw(hand[bone[0]], hand[bone[1]], 0.8 * unit, kPreviewHand);
    // Joint discs come last and are wider than the bones, so they cover the line ends that meet
    // there.
    for (int i : {11, 12, 13, 14, 15, 16, 23, 24, 25, 26, 27, 28}) draw(p.pose[i], p.pose[i], 2.6 * unit, kPreviewJoint);
    // Set only once all pixels are written; the early returns above leave it false, as FillFrame
    // cleared it.
    preview.present = true;
}

}  // namespace android
