#pragma once
// Frames for the arm, hand and finger solver tests, written in the solver's landmark space (x to the
// performer's mirrored left, y up in image widths, z towards the camera) and turned into the router's
// arrays by the inverse of the solver's intake: image x = 1 - X, image y = -Y / yScale, image z = -Z;
// face points go in as (1 - X, Y, -Z) (the router has already applied the aspect to their y).
//
// Hands are built from the rig's own bind geometry (the finger bones' local offsets), optionally curled
// joint by joint about the hand's local z (the bind curl axis: positive closes a left finger towards
// the palm, which faces -y), then turned by a world rotation and scaled into landmark units.
#include <array>
#include <cmath>
#include <vector>

#include "halfbody/avatar_body2_fixture.hpp"
#include "platform/engine/math_test_support.hpp"

namespace fingers_test {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector2;
using engine::Vector3;

using Hand = std::array<Vector3, 21>;

constexpr float kDt = 1.0f / 30.0f;
// Portrait camera image: height / width.
constexpr float kAspect = 4.0f / 3.0f;
// Landmark units per metre of the hand: the image shoulder width (0.2) over the avatar's (0.35).
constexpr float kHandScale = 0.2f / 0.35f;

// Joint curls in degrees per finger (thumb, index, middle, ring, little), proximal to distal.
struct Curls {
    std::array<std::array<float, 3>, 5> deg{};
};

// One frame in landmark space.
struct Frame {
    // Pose slots 2..7: left shoulder, right shoulder, left elbow, right elbow, left wrist, right wrist.
    std::array<Vector3, 6> pose{};
    Vector3 lip{0.5f, -0.45f, 0.0f};
    Vector3 eyeLeft{0.48f, -0.4f, 0.0f};   // the imaged person's left inner eye corner (landmark 362)
    Vector3 eyeRight{0.52f, -0.4f, 0.0f};  // landmark 133
    Hand left{}, right{};
    bool hasLeft = false, hasRight = false;
};

inline std::vector<float> PoseValues(const Frame& f, float yScale) {
    std::vector<float> v(24, 0.0f);
    for (int i = 0; i < 6; ++i) {
        const Vector3 p = f.pose[static_cast<std::size_t>(i)];
        v[static_cast<std::size_t>((i + 2) * 3)] = 1.0f - p.x;
        v[static_cast<std::size_t>((i + 2) * 3 + 1)] = -p.y / yScale;
        v[static_cast<std::size_t>((i + 2) * 3 + 2)] = -p.z;
    }
    return v;
}

inline std::vector<float> HandValues(const Hand& h, float yScale) {
    std::vector<float> v(63, 0.0f);
    for (int i = 0; i < 21; ++i) {
        v[static_cast<std::size_t>(3 * i)] = 1.0f - h[static_cast<std::size_t>(i)].x;
        v[static_cast<std::size_t>(3 * i + 1)] = -h[static_cast<std::size_t>(i)].y / yScale;
        v[static_cast<std::size_t>(3 * i + 2)] = -h[static_cast<std::size_t>(i)].z;
    }
    return v;
}

inline std::vector<float> FaceValues(const Frame& f) {
    auto image = [](Vector3 p) { return Vector3{1.0f - p.x, p.y, -p.z}; };
    const Vector3 lip = image(f.lip);
    return tracked_rig_test::NativeFace(lip, lip, image(f.eyeRight), image(f.eyeLeft));
}

// The side's hand in its bind frame (wrist at the origin, metres), fingers curled by `curls`: each joint
// turns about local z, by +deg on the left hand and -deg on the right (both close towards the palm).
inline Hand BindHand(const AvatarFingers& fingers, bool left, const Curls& curls = {}) {
    const auto& C = fingers.FingerLocalCoords(left);
    const float sign = left ? 1.0f : -1.0f;
    Hand h{};
    for (int f = 0; f < 5; ++f) {
        Vector3 p = C[static_cast<std::size_t>(1 + 4 * f)];
        h[static_cast<std::size_t>(1 + 4 * f)] = p;
        float total = 0.0f;
        for (int j = 0; j < 3; ++j) {
            total += curls.deg[static_cast<std::size_t>(f)][static_cast<std::size_t>(j)];
            p = p + Quaternion::AngleAxis(sign * total, Vector3::forward()) * C[static_cast<std::size_t>(2 + 4 * f + j)];
            h[static_cast<std::size_t>(2 + 4 * f + j)] = p;
        }
    }
    return h;
}

// `hand` turned by `rotation`, scaled into landmark units and put with its wrist at `wrist`.
inline Hand Place(const Hand& hand, Quaternion rotation, Vector3 wrist, float scale = kHandScale) {
    Hand out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = wrist + rotation * (hand[i] * scale);
    return out;
}

// Solver fixture at 30 frames per second on a portrait image. Every Feed hands one frame to the solver
// in the router's order and then steps the world, so the table is on the rig afterwards.
class FingersTest : public tracked_rig_test::TrackedRigTest {
protected:
    void SetUp() override {
        TrackedRigTest::SetUp();
        body->SetVerticalScale(kAspect);
    }

    struct Result {
        bool left = false, right = false;
    };
    Result Feed(const Frame& f) {
        Result r;
        body->SetPoseData(PoseValues(f, kAspect));
        body->SetFaceLandmarkData(FaceValues(f));
        const std::vector<float> none;
        r.left = body->SetHandData(f.hasLeft ? HandValues(f.left, kAspect) : none, true);
        r.right = body->SetHandData(f.hasRight ? HandValues(f.right, kAspect) : none, false);
        world.Step(kDt);
        return r;
    }

    Vector3 WorldPosition(HumanBodyBones bone) const { return Node(bone)->position(); }
};

}  // namespace fingers_test
