#pragma once
// Face comparison head: a copy of the avatar's head beside it that plays the tracker's comparison
// weights (MediaPipeCompare), so the two faces can be compared on screen.
//
// Installed once per process after the first scene has loaded (object "MediaPipeCompareHead", kept across
// scene loads) and idle, one test per frame, until a frame carries comparison weights. Then it finds the
// face mapper's binding root, the first skinned mesh under it with at least MinArkitShapes resolvable
// blendshapes, and that mesh's highest ancestor (up to the root) whose name contains "TolvaneHead"; it
// copies that subtree under the same parent as "<name> (MediaPipe)" (renderers only, no behaviour) and
// places it every frame at the head's pose plus an offset of -1.2 x the copy's horizontal width along the
// camera's level right axis (the camera's left). A failed attempt is retried RetryInterval later.
//
// Weights: a new sample (Version changed) is mirrored left for right when the router mirrored the frame;
// below 25 samples a second each sample is eased in over one sample interval from the previous one,
// otherwise shown at once. Without comparison weights the copy keeps its weights for LostTimeout, then
// shows all zero. A blendshape takes clamp(weight, 0, 1) x 100. LateUpdate at order 11150, after the face
// mapper. Main thread; the idle frame allocates nothing.
#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "diagnostics/media_pipe_compare.hpp"
#include "platform/engine/mesh.hpp"
#include "platform/engine/mesh_renderer.hpp"
#include "platform/engine/object.hpp"

namespace Pelm::NativeHolistic {

class MediaPipeCompareHead : public engine::Component {
public:
    static constexpr int ExecutionOrder = 11150;
    static constexpr float RetryInterval = 2.0f;
    static constexpr float LostTimeout = 0.5f;
    static constexpr int MinArkitShapes = 30;
    using Weights = std::array<float, MediaPipeCompare::WeightCount>;

    struct Binding {
        engine::Ref<engine::SkinnedMeshRenderer> renderer;
        int targetIndex = -1;  // blendshape index in the renderer's mesh
        int sourceIndex = -1;  // index into the weights
    };

    // Every (i, j) where tracker name i ends in "Left" and name j is the same name ending in "Right".
    static const std::vector<std::pair<int, int>>& MirrorPairs();
    // Swaps the two entries of every mirror pair.
    static void Mirror(Weights& values);
    // The comparison weight a mesh blendshape name shows (the face mapper's tolerant matcher, then the
    // tracker's order); -1 when none.
    static int ResolveSourceIndex(std::string_view blendShapeName);
    static int CountArkitShapes(const engine::Mesh& mesh);

    // Creates the object and the component (once per process; see RegisterInstall).
    static void Install();
    // Makes Install run after the first scene load of this process.
    static void RegisterInstall();

    int executionOrder() const override { return ExecutionOrder; }
    void LateUpdate() override;
    void OnDestroy() override;

    engine::GameObject* clone() const { return clone_.get(); }
    engine::Transform* source() const { return source_.get(); }
    engine::Vector3 offset() const { return offset_; }
    const std::vector<Binding>& bindings() const { return bindings_; }

private:
    bool CreateClone();
    void Apply(float t);

    engine::Ref<engine::Transform> source_;
    engine::Ref<engine::GameObject> clone_;
    std::vector<Binding> bindings_;
    engine::Vector3 offset_{};
    float nextAttempt_ = 0.0f;
    std::uint64_t seenVersion_ = 0;
    Weights prev_{}, curr_{}, work_{};
    float currTime_ = -1.0f;
    float interval_ = 0.0f;
    float lastTrackedTime_ = 0.0f;
    std::vector<engine::SkinnedMeshRenderer*> search_;
};

}  // namespace Pelm::NativeHolistic
