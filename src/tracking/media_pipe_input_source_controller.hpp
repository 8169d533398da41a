#pragma once
// The scene's single landmark-frame router.
//
// It decides which input source is effective (the native holistic tracker through the frame adapter, or
// the developer source), and takes every holistic frame along one road: the static RawFrameReceived
// event (before anything touches the frame), mirroring in place when the source's mirroring differs
// from MirrorInput, then a fixed fan-out to the half-body solvers and the face channel stores:
//    1. RawFrameReceived(frame, sourcePreMirrored)
//    2. mirror in place when sourcePreMirrored != MirrorInput
//    3. MediaPipeCompare::Mirrored := whether it mirrored
//    4. aspect: yAspect (0.5625 when <= 0 or not finite); SetVerticalScale only when it changed
//    5. pose: legacy body and visibility manager inputs, SpineCombiner::SubmitPoseWorld, SetPoseData
//    6. SetFaceTransform
//    7. face points: legacy body faceLandmarks, SetFaceLandmarkData
//    8. face weights: SetExternalBlendShapeSource then SetExternalTrackingData on every face store
//    9. hands, left then right: legacy hand inputs, SetHandData, IsPoseWristFallbackActive
//   10. legacy body FixeUpdate
//   11. SpineCombiner::CompareWithLegacySource with the legacy rig's hips (bone point 24) local rotation
//   12. legacy right-hand FixeUpdate, then left-hand, each skipped while that side's fallback is active
// It also answers PersonPresent: a frame with a pose arrived less than 0.25 s ago on the monotonic
// timer (engine::Stopwatch, which follows the test clock when that is manual).
//
// References: avatarReceiver, leftHand, rightHand and visibilityManager are required by the fan-out;
// avatarBody and keypointRecorder are optional. When the component starts it logs one error per missing
// required reference; from then on every absent (or destroyed) reference is skipped, never dereferenced.
//
// The per-frame path allocates nothing: the 24-value pose slots and the 1434-value face array handed to
// AvatarBody2 are members, reused each frame (receivers must copy what they keep). Main thread only,
// except PersonPresent and MarkPoseReceived, which are atomic and may be used from any thread.
#include <array>
#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "diagnostics/media_pipe_keypoint_recorder.hpp"
#include "face/face_blend_shape_schema.hpp"
#include "face/face_cap_result.hpp"
#include "filters/visibility_manager.hpp"
#include "halfbody/avatar_body.hpp"
#include "halfbody/avatar_body2.hpp"
#include "halfbody/avatar_hand_left.hpp"
#include "halfbody/avatar_hand_right.hpp"
#include "halfbody/spine_combiner.hpp"
#include "platform/engine/event.hpp"
#include "platform/engine/object.hpp"
#include "tracking/holistic_frame.hpp"

namespace Tolvane {

class NativeHolisticSceneAdapter;

namespace detail {
// Pairs (i, j) of schema names where names[i] ends in "Left" (ordinal) and names[j] is the same name
// with "Right" in its place; in the order of i.
struct BlendShapePairTable {
    std::array<std::pair<int, int>, FaceBlendShapeSchema::Count> pairs{};
    int count = 0;
};
constexpr BlendShapePairTable BuildBlendShapeMirrorPairs() {
    constexpr std::string_view left = "Left";
    constexpr std::string_view right = "Right";
    BlendShapePairTable table;
    const auto& names = FaceBlendShapeSchema::Names;
    for (int i = 0; i < FaceBlendShapeSchema::Count; ++i) {
        const std::string_view name = names[i];
        if (name.size() < left.size() || name.substr(name.size() - left.size()) != left) continue;
        const std::string_view stem = name.substr(0, name.size() - left.size());
        for (int j = 0; j < FaceBlendShapeSchema::Count; ++j) {
            const std::string_view other = names[j];
            if (other.size() == stem.size() + right.size() && other.substr(0, stem.size()) == stem &&
                other.substr(stem.size()) == right) {
                table.pairs[table.count++] = {i, j};
                break;
            }
        }
    }
    return table;
}
}  // namespace detail

class MediaPipeInputSourceController : public engine::Component {
public:
    using HolisticFrame = Tolvane::HolisticFrame;

    enum class InputSource : std::int32_t {
        EngineSolution = 0,
        PythonMediaPipe = 1,
        NativeIos = 2,  // the native tracker, on every platform
        Auto = 3,
    };

    static constexpr float PersonTimeoutSeconds = 0.25f;
    static constexpr float DefaultYAspect = 0.5625f;  // 9 / 16, used while a source reports none

    // Landmark pairs swapped by mirroring (MediaPipe pose indices); landmark 0 stays in place.
    static constexpr std::array<std::pair<int, int>, 16> PoseMirrorPairs = {{
        {1, 4}, {2, 5}, {3, 6}, {7, 8}, {9, 10}, {11, 12}, {13, 14}, {15, 16},
        {17, 18}, {19, 20}, {21, 22}, {23, 24}, {25, 26}, {27, 28}, {29, 30}, {31, 32},
    }};
    // Face-mesh points swapped by mirroring.
    static constexpr std::array<std::pair<int, int>, 2> FaceMirrorRowPairs = {{{133, 362}, {234, 454}}};
    // Left/right weight pairs of the schema (20 with the 52 names), derived from the names.
    static std::span<const std::pair<int, int>> blendShapeMirrorPairs();

    // Raised for every frame before anything else touches it, with sourcePreMirrored (true for native
    // frames). Listeners copy what they need during the call: the frame is mirrored in place right after.
    // An exception from a listener is logged; the fan-out goes on.
    static engine::Event<HolisticFrame&, bool>& RawFrameReceived();

    // ---- scene settings and references ----
    InputSource inputSource = InputSource::Auto;
    engine::Ref<AvatarBody2> avatarReceiver;                   // required
    engine::Ref<Tolvane::AvatarBody> avatarBody;               // optional legacy body solver
    engine::Ref<Tolvane::AvatarHandLeft> leftHand;             // required
    engine::Ref<Tolvane::AvatarHandRight> rightHand;           // required
    engine::Ref<Tolvane::VisibilityManager> visibilityManager; // required
    engine::Ref<Tolvane::MediaPipeKeypointRecorder> keypointRecorder;  // optional
    // The user's mirror setting (written by the application manager, read by the frame adapter).
    bool MirrorInput = true;

    InputSource source() const { return inputSource; }
    void SetSource(InputSource value) { inputSource = value; }
    // NativeIos for EngineSolution and Auto, else the value itself.
    InputSource EffectiveSource() const { return Effective(inputSource); }
    static InputSource Effective(InputSource value);

    // The frame adapter's entry (main thread). Ignores a null frame, and any frame while the input source
    // is PythonMediaPipe or outside 0..3. Otherwise marks presence, hands the frame to the keypoint
    // recorder (if set) and runs the fan-out as a pre-mirrored frame.
    void SubmitExternalFrame(HolisticFrame* frame);
    // The fan-out of one frame (steps 1-12 in the file comment).
    void ApplyPythonFrame(HolisticFrame& frame, bool sourcePreMirrored);

    // True when a frame with a pose arrived less than PersonTimeoutSeconds ago; false before the first.
    bool PersonPresent() const;
    // Stores the current monotonic time as the last pose arrival (when `frame` has a pose). Thread-safe.
    void MarkPoseReceived(const HolisticFrame& frame);

    // Mirrors x of the whole frame in place (see the definitions): image x -> 1 - x, world x -> -x,
    // left/right pairs and the hand views swapped, face-transform elements 1, 2, 3, 4, 8, 12 negated,
    // left/right weight pairs swapped. Short arrays are handled as each step states.
    static void MirrorGeometryInPlace(HolisticFrame& frame);
    static void MirrorBlendShapes(std::span<float> weights);

    // The aspect the last frame carried (0.5625 until a frame says otherwise).
    float frameYAspect() const { return frameYAspect_; }
    // The adapter found or added when the native source was applied (null before).
    NativeHolisticSceneAdapter* nativeAdapter() const;

    void Start() override;
    void Update() override;
    void OnDisable() override;

private:
    void ApplySource(bool force);
    void ResolveSpineCombiner();
    void ResolveFaceResults();
    void LogMissingReferences();
    void SetExternalFaceInput(std::span<const float> values, bool tracked, bool fromFaceRig);
    void ClearExternalFaceInput();
    void ApplyPose(std::span<const float> pose, std::span<const float> poseWorld);
    void ApplyFace(std::span<const float> face);
    template <class Hand>
    bool ApplyHand(Hand* hand, std::span<const float> landmarks, bool isLeftHand);
    void CompareDirectSpineWithLegacyKrb();

    std::array<engine::Vector3, HolisticFrame::PoseLandmarkCount> _directSpineWorldLandmarks{};
    std::array<float, HolisticFrame::PoseLandmarkCount> _directSpineWorldVisibilities{};
    std::array<float, HolisticFrame::PoseLandmarkCount> _directSpineImageVisibilities{};
    std::array<float, 24> _poseData{};
    std::array<float, 1434> _faceData{};
    engine::Ref<SpineCombiner> _spineCombiner;
    std::vector<engine::Ref<Tolvane::FaceCapResult>> _faceResults;
    std::vector<Tolvane::FaceCapResult*> _faceSearch;  // scratch for the scene search
    engine::Ref<NativeHolisticSceneAdapter> _nativeAdapter;
    std::int32_t _appliedSource = -1;
    float frameYAspect_ = DefaultYAspect;
    std::atomic<std::int64_t> _lastPoseTicks{0};
};

}  // namespace Tolvane
