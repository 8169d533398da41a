#pragma once
// Landmark overlay on the camera preview: the tracker's pose and hand image landmarks as a skeleton of
// lines and dots, built as a triangle mesh of the canvas UI (it takes no pointer hits).
//
// SetFrame keeps a reference to the tracking controller's reused frame record (never a copy) with its pose
// and hand sequences, the preview orientation and the tracked bits (flags & 224); it marks the mesh dirty
// only when one of these differs, so the mesh is rebuilt per new tracker result, not per display frame.
// The mesh shows the record's content at the time of the rebuild. The record is held through
// frameOwner (the object that owns it, normally the controller) when one is set: once that object is
// gone the overlay counts as having no frame and draws nothing. Without an owner the caller keeps the
// record alive while it is held.
//
// Mesh: per line 4 vertices and 2 triangles, per dot 13 vertices and 12 triangles; the storage is
// reserved for a full frame at construction, so rebuilding allocates nothing. Main thread only.
#include <array>
#include <cstdint>
#include <utility>

#include "platform/engine/color.hpp"
#include "platform/engine/object.hpp"
#include "platform/engine/vector.hpp"
#include "platform/ui/canvas/graphic.hpp"
#include "tracking/native_frame_info.hpp"
#include "tracking/native_landmark.hpp"
#include "tracking/native_tracking_frame.hpp"

namespace Pelm::NativeHolistic {

class NativeLandmarkOverlay : public ui::MeshGraphic {
public:
    using Connection = std::pair<int, int>;
    // MediaPipe's pose (33 landmarks) and hand (21 landmarks) skeletons.
    static const std::array<Connection, 35> PoseConnections;
    static const std::array<Connection, 21> HandConnections;
    static constexpr std::uint32_t TrackedBits = 32u | 64u | 128u;  // pose, left hand, right hand
    static constexpr int CircleSegments = 12;

    float visibilityThreshold = 0.5f;
    float lineWidth = 20.0f;    // canvas units
    float pointRadius = 15.0f;  // canvas units
    engine::Color connectionColor{1.0f, 1.0f, 1.0f, 0.9f};
    engine::Color pointColor{1.0f, 0.4f, 0.2f, 0.95f};
    // Owner of the records handed to SetFrame (see the file comment).
    engine::Ref<engine::Object> frameOwner;

    NativeLandmarkOverlay();

    // With a frame: accepts it for drawing (see the file comment). Null: forgets the held frame and marks
    // the mesh dirty once; nothing when none is held.
    void SetFrame(const NativeTrackingFrame* frame, NativeDisplayOrientation previewOrientation);
    // The same with the frame's own orientation (Portrait without a frame).
    void SetFrame(const NativeTrackingFrame* frame) {
        SetFrame(frame, frame != nullptr ? frame->Info.Orientation : NativeDisplayOrientation::Portrait);
    }

    // The held frame; null when none is held or its owner is gone.
    const NativeTrackingFrame* frame() const;
    NativeDisplayOrientation orientation() const { return orientation_; }

    // x and y are numbers, presence >= threshold and, with useVisibility, visibility >= threshold.
    static bool CanDraw(const NativeLandmark& p, float threshold, bool useVisibility);
    // Normalised image point (x, y) as drawn upright for the preview orientation: PortraitUpsideDown
    // (1 - x, 1 - y), LandscapeLeft (y, 1 - x), LandscapeRight (1 - y, x), anything else (x, y).
    static engine::Vector2 DecodePreviewPoint(float x, float y, NativeDisplayOrientation orientation);
    // The point on `rect` (y up) for a decoded point: image rows run from the top down.
    static engine::Vector2 ToLocal(const ui::Rect& rect, engine::Vector2 decoded);

    // Drops a frame whose owner is gone, then rebuilds when needed.
    void LateUpdate() override;

protected:
    void OnPopulateMesh(ui::VertexHelper& vh) override;

private:
    template <std::size_t N, std::size_t C>
    void DrawLandmarkSet(ui::VertexHelper& vh, const ui::Rect& rect, const std::array<NativeLandmark, N>& points,
                         const std::array<Connection, C>& connections, bool useVisibility, std::uint32_t hiddenMask);
    void AddForearmBridge(ui::VertexHelper& vh, const ui::Rect& rect, const NativeLandmark& elbow,
                          const NativeLandmark& wrist);
    engine::Vector2 Place(const ui::Rect& rect, const NativeLandmark& p) const;
    static void AddLine(ui::VertexHelper& vh, engine::Vector2 s, engine::Vector2 e, float width, engine::Color color);
    static void AddQuad(ui::VertexHelper& vh, engine::Vector2 a, engine::Vector2 b, engine::Vector2 c,
                        engine::Vector2 d, engine::Color color);
    static void AddCircle(ui::VertexHelper& vh, engine::Vector2 centre, float radius, engine::Color color);

    const NativeTrackingFrame* frame_ = nullptr;
    bool ownedFrame_ = false;  // frame_ is held through frameOwner_
    engine::Ref<engine::Object> frameOwner_;
    std::uint64_t poseSequence_ = 0;
    std::uint64_t handSequence_ = 0;
    NativeDisplayOrientation orientation_ = NativeDisplayOrientation::Portrait;
    std::uint32_t trackingFlags_ = 0;
};

}  // namespace Pelm::NativeHolistic
