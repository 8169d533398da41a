/*
 * Turns the jaw-open channel into one blendshape weight on every update.
 */
#include "face/blend_shape_adjust.hpp"

#include <cmath>

#include "face/face_cap_result.hpp"

void BlendShapeAdjust::Update() {
    const Tolvane::FaceCapResult* store = fcr.get();
    engine::SkinnedMeshRenderer* renderer = head.get();
    if (store == nullptr || renderer == nullptr) return;
    open = store->GetValue("JawOpen");
    // The cube holds small openings back: 0.2 gives 0.64, while 1 gives 80.
    const float weight = 80.0f * open * open * open;
    if (TargetBlendShape < renderer->blendShapeCount() && std::isfinite(weight))
        renderer->SetBlendShapeWeight(TargetBlendShape, weight);
}
