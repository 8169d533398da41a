#pragma once
// Head and neck driver: receives the head rotation that the frame adapter derives from the tracker's face
// transform (already mirrored and in the rig's basis).
// Stand-in: the full component comes with its own subsystem.
#include "platform/engine/object.hpp"
#include "platform/engine/quaternion.hpp"

namespace Tolvane {

class NativeFacePoseDriver : public engine::Component {
public:
    // Keeps the newest face rotation (stored as given).
    virtual void SetFaceRotation(engine::Quaternion rotation);
    // Forgets it: the face is not tracked.
    virtual void ClearFaceRotation();

    bool hasFaceRotation() const { return hasFaceRotation_; }
    engine::Quaternion faceRotation() const { return faceRotation_; }

private:
    engine::Quaternion faceRotation_ = engine::Quaternion::identity();
    bool hasFaceRotation_ = false;
};

}  // namespace Tolvane
