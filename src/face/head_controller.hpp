#pragma once
// Scene components that turn a face store's head angle channels into head (and neck) rotations. Only a
// scene creates them and sets their references; each does nothing while its store or head is missing.
// The stores publish 0 for the head channels in this system, so the bones hold their rest rotation.
//
// HeadController (half-body store), late pass: head local rotation := headOrigin * Euler(HeadPitch,
// HeadYaw, HeadRoll), the channels read as degrees (x pitch, y yaw, z roll). The neck is not moved.
// Orvat::HeadController (full-body store), late pass: the channels read as normalised amounts; head :=
// headOrigin * Euler(-45 * pitch, -45 * yaw, -45 * roll) and neck := neckOrigin * Euler(-10 * pitch,
// -10 * yaw, -10 * roll) degrees.
// Both record headOrigin and neckOrigin (the bones' local rotations) when they start. A channel the
// store does not hold reads as 0. Main thread only.
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"

namespace Tolvane {
class FaceCapResult;
}
namespace Orvat::Tolvane {
class FaceCapResult;
}

namespace face_detail {

// The fields and start of both head controllers.
class HeadControllerBase : public engine::Component {
public:
    engine::Ref<engine::Transform> head, neck;
    float headyaw = 0.0f, headpitch = 0.0f, headroll = 0.0f;  // last values read
    engine::Quaternion headOrigin = engine::Quaternion::identity();
    engine::Quaternion neckOrigin = engine::Quaternion::identity();

    void Start() override;

protected:
    HeadControllerBase() = default;
};

}  // namespace face_detail

class HeadController : public face_detail::HeadControllerBase {
public:
    engine::Ref<Tolvane::FaceCapResult> fcr;
    void LateUpdate() override;
};

namespace Orvat {

class HeadController : public face_detail::HeadControllerBase {
public:
    engine::Ref<Orvat::Tolvane::FaceCapResult> fcr;
    void LateUpdate() override;
};

}  // namespace Orvat
