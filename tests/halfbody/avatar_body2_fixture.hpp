#pragma once
// A tracked rig for the solver's tests: the default avatar (bind pose: T-pose facing +z, identity local
// rotations) with the companion and the solver on its root, bound; plus frame builders in the router's
// layout.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "halfbody/avatar_body2.hpp"
#include "halfbody/avatar_fingers.hpp"
#include "platform/engine/avatar_asset_instance.hpp"
#include "platform/engine/humanoid.hpp"
#include "platform/engine/quaternion.hpp"
#include "platform/engine/world.hpp"

namespace tracked_rig_test {

using engine::HumanBodyBones;
using engine::Quaternion;
using engine::Vector3;

// Degrees between two rotations (either sign of a quaternion counts as the same rotation).
inline float DegreesBetween(Quaternion a, Quaternion b) {
    // Angle of the relative rotation from its vector and scalar parts: exact near zero, where the
    // arc cosine of a float dot product bottoms out at about 0.04 degrees.
    const Quaternion r = Quaternion::Inverse(a.normalized()) * b.normalized();
    const double v = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z);
    return static_cast<float>(2.0 * std::atan2(v, std::fabs(double(r.w))) * 57.29577951308232);
}

// Eight pose slots in the router's layout from image landmarks 11..16 (x, y in 0..1, z depth).
inline std::array<float, AvatarBody2::kPoseValueCount> PoseValues(const std::array<Vector3, 6>& landmarks11to16) {
    std::array<float, AvatarBody2::kPoseValueCount> v{};
    for (int i = 0; i < 6; ++i) {
        v[static_cast<std::size_t>((i + 2) * 3)] = landmarks11to16[static_cast<std::size_t>(i)].x;
        v[static_cast<std::size_t>((i + 2) * 3 + 1)] = landmarks11to16[static_cast<std::size_t>(i)].y;
        v[static_cast<std::size_t>((i + 2) * 3 + 2)] = landmarks11to16[static_cast<std::size_t>(i)].z;
    }
    return v;
}

// A frontal performer: shoulders level at image y 0.4 (landmark 11 at the larger x, as in a mirrored
// selfie frame), elbows and wrists hanging below them.
inline std::array<Vector3, 6> FrontalPose() {
    return {{{0.6f, 0.4f, 0.0f}, {0.4f, 0.4f, 0.0f}, {0.62f, 0.55f, 0.0f},
             {0.38f, 0.55f, 0.0f}, {0.63f, 0.7f, 0.0f}, {0.37f, 0.7f, 0.0f}}};
}

// 478 face points in the router's layout (y already -(y * aspect)), all zero.
inline std::vector<float> EmptyFace() { return std::vector<float>(AvatarBody2::kFaceValueCount, 0.0f); }

inline void SetFacePoint(std::vector<float>& face, int landmark, Vector3 p) {
    face[static_cast<std::size_t>(landmark) * 3] = p.x;
    face[static_cast<std::size_t>(landmark) * 3 + 1] = p.y;
    face[static_cast<std::size_t>(landmark) * 3 + 2] = p.z;
}

// The native tracker's face array: only the inner lips (13, 14) and inner eye corners (133, 362).
inline std::vector<float> NativeFace(Vector3 lip13, Vector3 lip14, Vector3 eye133, Vector3 eye362) {
    std::vector<float> face = EmptyFace();
    SetFacePoint(face, 13, lip13);
    SetFacePoint(face, 14, lip14);
    SetFacePoint(face, 133, eye133);
    SetFacePoint(face, 362, eye362);
    return face;
}

class TrackedRigTest : public ::testing::Test {
protected:
    void SetUp() override {
        prefab = engine::AvatarPrefab::Default();
        ASSERT_NE(prefab, nullptr);
        rig = prefab->Instantiate("robotER");
        ASSERT_NE(rig, nullptr);
        fingers = rig->AddComponent<AvatarFingers>();
        body = rig->AddComponent<AvatarBody2>();
        // Start binds the component's own object (no model set).
        world.Step(0.0);
        ASSERT_NE(body->BoundAnimator(), nullptr);
    }

    engine::Transform* Node(HumanBodyBones bone) const { return rig->GetComponent<engine::Animator>()->GetBoneTransform(bone); }
    bool SetPose(const std::array<Vector3, 6>& landmarks) {
        const auto values = PoseValues(landmarks);
        return body->SetPoseData(values);
    }
    Quaternion Entry(HumanBodyBones bone) const {
        Quaternion q{0.0f, 0.0f, 0.0f, 0.0f};
        body->HumanBodyBonesRotationTable.TryGetValue(bone, q);
        return q;
    }

    engine::World world;
    std::shared_ptr<const engine::AvatarPrefab> prefab;
    engine::GameObject* rig = nullptr;
    AvatarFingers* fingers = nullptr;
    AvatarBody2* body = nullptr;
};

}  // namespace tracked_rig_test
