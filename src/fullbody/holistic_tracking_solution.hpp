#pragma once
// The full-body tracking solution: runs the full-body line for every merged full-body frame.
// Stand-in: the full component comes with its own subsystem. Only its face feed is here.
//
// ApplyFaceBlendshapes(frame): nothing unless the face switch `blendshape` is on and a face solver
// `krf` is set. Otherwise the solver's received := true and validInput := false; when the frame has
// face weights, the solver's cap becomes qesh for face-rig weights and ebrin otherwise (left alone while
// it is none), bsv[0..51] is filled in schema order from the frame's weights (body-model name order,
// matched by case-insensitive name; with MirrorAvatar each channel takes its left/right partner's
// weight; 0 where no weight exists) and validInput := true. bsv[52..54] and validHead are never
// written. Main thread only.
#include <array>

#include "face/face_blend_shape_schema.hpp"
#include "platform/engine/object.hpp"
#include "tracking/amode_constants.hpp"
#include "tracking/amode_tracking_frame.hpp"

namespace Orvat {

namespace Tolvane {
class AvatarFace;
}

class HolisticTrackingSolution : public engine::Component {
public:
    static constexpr int SchemaCount = ::Orvat::Tolvane::FaceBlendShapeSchema::Count;              // 52
    static constexpr int SourceCount = AModeNative::AModeConstants::FaceBlendshapeCount;            // 53

    bool blendshape = false;    // feed the face solver (set by the manager's face-capture option)
    bool MirrorAvatar = false;  // the avatar is shown mirrored
    engine::Ref<Tolvane::AvatarFace> krf;

    // Entry k: index among the frame's face weights of schema name k (case-insensitive), or -1.
    static const std::array<int, SchemaCount>& FaceSourceIndexOfArkit();
    // Entry s: the index of the weight with the other side's name ("...Left" <-> "...Right"), or s
    // itself for "_neutral" and the unsided weights.
    static const std::array<int, SourceCount>& FacePartner();

    void ApplyFaceBlendshapes(const AModeNative::NativeTrackingFrame& frame);
};

}  // namespace Orvat
