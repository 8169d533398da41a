#pragma once
// Scene component that drives one blendshape of a face mesh from the half-body store's JawOpen
// channel: every Update, open := JawOpen and blendshape 51 of `head` := 80 * open^3 (0..100 scale; so
// JawOpen 0.5 gives 10). Only a scene creates it and sets its references. Nothing without a store or a
// renderer; a mesh with 51 blendshapes or fewer, or a non-finite weight, is left alone (no log). Main
// thread only.
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/object.hpp"

namespace Tolvane {
class FaceCapResult;
}

class BlendShapeAdjust : public engine::Component {
public:
    static constexpr int TargetBlendShape = 51;

    engine::Ref<Tolvane::FaceCapResult> fcr;
    engine::Ref<engine::SkinnedMeshRenderer> head;
    float open = 0.0f;  // last JawOpen value

    void Update() override;
};
