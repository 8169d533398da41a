/*
 * Turns one tracking frame's pose and hand landmarks into a single mesh of lines and dots laid
 * over the camera preview. SetFrame holds a pointer to the record and marks the mesh dirty only
 * when something relevant changed; OnPopulateMesh then reads that record and appends the shapes.
 * Each point passes CanDraw, is turned by the stored orientation and is scaled into the overlay's
 * rectangle. A tracked hand takes over from the coarse pose points at that hand, and a bridge line
 * joins its wrist to the pose elbow.
 */
#include "app/ui/native_landmark_overlay.hpp"

#include <cmath>
#include <numbers>

namespace Pelm::NativeHolistic {
namespace {

// Upper bounds that size the mesh reservation. They repeat the lengths of the connection tables,
// so a longer table needs a larger number here.
constexpr int kMaxLines = 35 + 2 + 2 * 21;  // pose, two bridges, two hands
constexpr int kMaxDots = 33 + 2 * 21;

// Landmark bits of the pose points a tracked hand replaces: wrist, pinky, index, thumb.
constexpr std::uint32_t kLeftHandPosePoints = (1u << 15) | (1u << 17) | (1u << 19) | (1u << 21);
constexpr std::uint32_t kRightHandPosePoints = (1u << 16) | (1u << 18) | (1u << 20) | (1u << 22);
constexpr int kLeftElbow = 13;
constexpr int kRightElbow = 14;

// Unit-circle points, computed on the first call and shared by every dot, so drawing needs no
// trigonometry.
const std::array<engine::Vector2, NativeLandmarkOverlay::CircleSegments>& CircleOffsets() {
    static const auto offsets = [] {
        std::array<engine::Vector2, NativeLandmarkOverlay::CircleSegments> o{};
        for (int k = 0; k < NativeLandmarkOverlay::CircleSegments; ++k) {
            const double a = 2.0 * std::numbers::pi * k / NativeLandmarkOverlay::CircleSegments;
            o[k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
        }
        return o;
    }();
    return offsets;
}

// The pose has 33 points but the mask 32 bits. The range test comes first because shifting by 32
// is undefined; index 32 therefore can't be hidden.
bool Hidden(std::uint32_t mask, int index) { return index < 32 && (mask & (1u << index)) != 0; }

}  // namespace

const std::array<NativeLandmarkOverlay::Connection, 35> NativeLandmarkOverlay::PoseConnections = {{
    {0, 1},   {1, 2},   {2, 3},   {3, 7},   {0, 4},   {4, 5},   {5, 6},   {6, 8},   {9, 10},
    {11, 12}, {11, 13}, {13, 15}, {15, 17}, {15, 19}, {15, 21}, {17, 19}, {12, 14}, {14, 16},
    {16, 18}, {16, 20}, {16, 22}, {18, 20}, {11, 23}, {12, 24}, {23, 24}, {23, 25}, {24, 26},
    {25, 27}, {26, 28}, {27, 29}, {28, 30}, {29, 31}, {30, 32}, {27, 31}, {28, 32},
}};

const std::array<NativeLandmarkOverlay::Connection, 21> NativeLandmarkOverlay::HandConnections = {{
    {0, 1},  {1, 2},   {2, 3},   {3, 4},   {0, 5},   {5, 6},   {6, 7},   {7, 8},   {5, 9},   {9, 10},  {10, 11},
    {11, 12}, {9, 13}, {13, 14}, {14, 15}, {15, 16}, {13, 17}, {0, 17}, {17, 18}, {18, 19}, {19, 20},
}};

NativeLandmarkOverlay::NativeLandmarkOverlay() {
    raycastTarget = false;
    // Worst case: 79 lines give 316 vertices and 158 triangles; each of 75 dots adds a centre plus
    // its rim. The final factor 3 turns triangles into indices.
    ReserveMesh(kMaxLines * 4 + kMaxDots * (CircleSegments + 1), (kMaxLines * 2 + kMaxDots * CircleSegments) * 3);
}

// With an owner, the record counts as gone once the owner is. Without one the pointer is returned
// unchecked, so whoever supplied it must keep the record alive. ownedFrame_ tells "never had an
// owner" from "owner has died".
const NativeTrackingFrame* NativeLandmarkOverlay::frame() const {
    if (ownedFrame_ && !frameOwner_.alive()) return nullptr;
    return frame_;
}

void NativeLandmarkOverlay::SetFrame(const NativeTrackingFrame* frame, NativeDisplayOrientation previewOrientation) {
    if (frame == nullptr) {
        // Tests the raw pointer, not frame(), so a record whose owner has died is still cleared
        // and the mesh still marked dirty.
        if (frame_ == nullptr) return;
        frame_ = nullptr;
        ownedFrame_ = false;
        frameOwner_.reset();
        trackingFlags_ = 0;
        poseSequence_ = 0;
        handSequence_ = 0;
        SetVerticesDirty();
        return;
    }
    const std::uint32_t bits = frame->Info.Flags & TrackedBits;
    // The same sequences, orientation and tracked bits mean the same picture, so no rebuild.
    // Asking frame() makes a record with a dead owner count as none, and the new one is then
    // accepted even if its numbers match.
    if (this->frame() != nullptr && frame->Info.PoseSequence == poseSequence_ &&
        frame->Info.HandSequence == handSequence_ && previewOrientation == orientation_ && bits == trackingFlags_) {
        return;
    }
    frame_ = frame;
    ownedFrame_ = static_cast<bool>(frameOwner);
    frameOwner_ = frameOwner;
    poseSequence_ = frame->Info.PoseSequence;
    handSequence_ = frame->Info.HandSequence;
    orientation_ = previewOrientation;
    trackingFlags_ = bits;
    SetVerticesDirty();
}

void NativeLandmarkOverlay::LateUpdate() {
    // Drops a record whose owner has died, before the base update runs, so the old drawing doesn't
    // linger.
    if (frame_ != nullptr && frame() == nullptr) SetFrame(nullptr);
    MeshGraphic::LateUpdate();
}

bool NativeLandmarkOverlay::CanDraw(const NativeLandmark& p, float threshold, bool useVisibility) {
    // The negated comparison also rejects a NaN presence, which a plain "less than" would let
    // through.
    if (std::isnan(p.X) || std::isnan(p.Y) || !(p.Presence >= threshold)) return false;
    return !useVisibility || p.Visibility >= threshold;
}

// Works on normalised coordinates. For example (0.2, 0.3) becomes (0.3, 0.8) in LandscapeLeft and
// (0.7, 0.2) in LandscapeRight; these two turns undo each other.
engine::Vector2 NativeLandmarkOverlay::DecodePreviewPoint(float x, float y, NativeDisplayOrientation orientation) {
    switch (orientation) {
        case NativeDisplayOrientation::PortraitUpsideDown: return {1.0f - x, 1.0f - y};
        case NativeDisplayOrientation::LandscapeLeft: return {y, 1.0f - x};
        case NativeDisplayOrientation::LandscapeRight: return {1.0f - y, x};
        default: return {x, y};
    }
}

// Flips y, since image rows count downwards and the rectangle upwards. In a 200 by 100 rectangle
// at (-100, -50), (0.25, 0.2) lands at (-50, 30).
engine::Vector2 NativeLandmarkOverlay::ToLocal(const ui::Rect& rect, engine::Vector2 decoded) {
    return {rect.x + decoded.x * rect.width, rect.y + rect.height - decoded.y * rect.height};
}

engine::Vector2 NativeLandmarkOverlay::Place(const ui::Rect& rect, const NativeLandmark& p) const {
    return ToLocal(rect, DecodePreviewPoint(p.X, p.Y, orientation_));
}

void NativeLandmarkOverlay::OnPopulateMesh(ui::VertexHelper& vh) {
    const NativeTrackingFrame* f = frame();
    if (f == nullptr) return;
    const ui::RectTransform* r = rectTransform();
    const ui::Rect rect = r != nullptr ? r->rect() : ui::Rect{};
    // The record may have been refilled since it was accepted: draw what it holds now.
    const NativeFrameInfo& info = f->Info;
    const bool left = info.Has(NativeTrackingFlags::LeftHandTracked);
    const bool right = info.Has(NativeTrackingFlags::RightHandTracked);
    if (info.Has(NativeTrackingFlags::PoseTracked)) {
        const std::uint32_t hidden = (left ? kLeftHandPosePoints : 0u) | (right ? kRightHandPosePoints : 0u);
        DrawLandmarkSet(vh, rect, f->PoseImage, PoseConnections, true, hidden);
        if (left) AddForearmBridge(vh, rect, f->PoseImage[kLeftElbow], f->LeftHandImage[0]);
        if (right) AddForearmBridge(vh, rect, f->PoseImage[kRightElbow], f->RightHandImage[0]);
    }
    if (left) DrawLandmarkSet(vh, rect, f->LeftHandImage, HandConnections, false, 0u);
    if (right) DrawLandmarkSet(vh, rect, f->RightHandImage, HandConnections, false, 0u);
}

template <std::size_t N, std::size_t C>
void NativeLandmarkOverlay::DrawLandmarkSet(ui::VertexHelper& vh, const ui::Rect& rect,
                                            const std::array<NativeLandmark, N>& points,
                                            const std::array<Connection, C>& connections, bool useVisibility,
                                            std::uint32_t hiddenMask) {
    auto drawable = [&](int i) {
        return !Hidden(hiddenMask, i) && CanDraw(points[static_cast<std::size_t>(i)], visibilityThreshold, useVisibility);
    };
    for (const auto& [a, b] : connections) {
        if (!drawable(a) || !drawable(b)) continue;
        AddLine(vh, Place(rect, points[static_cast<std::size_t>(a)]), Place(rect, points[static_cast<std::size_t>(b)]),
                lineWidth, connectionColor);
    }
    for (int i = 0; i < static_cast<int>(N); ++i) {
        if (drawable(i)) AddCircle(vh, Place(rect, points[static_cast<std::size_t>(i)]), pointRadius, pointColor);
    }
}

void NativeLandmarkOverlay::AddForearmBridge(ui::VertexHelper& vh, const ui::Rect& rect, const NativeLandmark& elbow,
                                             const NativeLandmark& wrist) {
    // The elbow is a pose point and is tested for visibility; the wrist comes from the hand set,
    // which is judged by presence alone.
    if (!CanDraw(elbow, visibilityThreshold, true) || !CanDraw(wrist, visibilityThreshold, false)) return;
    AddLine(vh, Place(rect, elbow), Place(rect, wrist), lineWidth, connectionColor);
}

void NativeLandmarkOverlay::AddLine(ui::VertexHelper& vh, engine::Vector2 s, engine::Vector2 e, float width,
                                    engine::Color color) {
    const engine::Vector2 d = e - s;
    const float lengthSquared = d.sqrMagnitude();
    // Ends closer than 0.01 units give no usable direction, so nothing is added.
    if (lengthSquared < 0.0001f) return;
    const float length = std::sqrt(lengthSquared);
    const engine::Vector2 n = length > 1e-5f ? engine::Vector2(-d.y / length, d.x / length) : engine::Vector2{};
    // Half the width along the normal. From (0, 0) to (10, 0) with width 4, h is (0, 2) and the
    // corners are (0, -2), (0, 2), (10, 2), (10, -2).
    const engine::Vector2 h = n * (width * 0.5f);
    AddQuad(vh, s - h, s + h, e + h, e - h, color);
}

void NativeLandmarkOverlay::AddQuad(ui::VertexHelper& vh, engine::Vector2 a, engine::Vector2 b, engine::Vector2 c,
                                    engine::Vector2 d, engine::Color color) {
    // Indices count from the vertices already in the shared mesh. The corners must follow the
    // outline in order, as both triangles share the diagonal from a to c.
    const int first = vh.currentVertCount();
    vh.AddVert({a.x, a.y, 0.0f}, color, {0.0f, 0.0f});
    vh.AddVert({b.x, b.y, 0.0f}, color, {0.0f, 1.0f});
    vh.AddVert({c.x, c.y, 0.0f}, color, {1.0f, 1.0f});
    vh.AddVert({d.x, d.y, 0.0f}, color, {1.0f, 0.0f});
    vh.AddTriangle(first, first + 1, first + 2);
    vh.AddTriangle(first, first + 2, first + 3);
}

void NativeLandmarkOverlay::AddCircle(ui::VertexHelper& vh, engine::Vector2 centre, float radius, engine::Color color) {
    const int first = vh.currentVertCount();
    vh.AddVert({centre.x, centre.y, 0.0f}, color, {0.5f, 0.5f});
    for (const engine::Vector2& o : CircleOffsets()) {
        const engine::Vector2 p = centre + o * radius;
        vh.AddVert({p.x, p.y, 0.0f}, color, {0.5f, 0.5f});
    }
    for (int k = 0; k < CircleSegments; ++k) {
        // A fan around the centre vertex; the modulo makes the last triangle end on the first rim
        // vertex and close the circle.
        vh.AddTriangle(first, first + 1 + k, first + 1 + (k + 1) % CircleSegments);
    }
}

}  // namespace Pelm::NativeHolistic
